// The hosting loop tests' shared fixture.

#include "HostingLoopFixture.h"

#include <QJsonDocument>
#include <QTest>

using simtest::awaitTask;

namespace hostingloop {

// QVERIFY returns from this function on failure, so if the simulator isn't listening, the model,
// protection and sleeper are not created.
void Fixture::init()
{
    guest = std::make_unique<simtest::SimFixture>();
    QVERIFY(guest->listening);
    // The model is built on the guest's client, so the guest has to exist first.
    model = std::make_unique<AppModel>(
        *guest->client, sourceFolders.dataFolder(guest->dataFolder()), sourceFolders.folders());
    protection = std::make_unique<MemoryProtectionModel>();
    sleeper = std::make_unique<testsupport::ManualSleeper>();
    running = false;
    log.clear();
    loggedAccount = nullptr;
    accountCallsSeen = 0;
}

void Fixture::cleanup()
{
    // Released in reverse order of creation, so the model goes before the guest whose client it
    // was given.
    sleeper.reset();
    protection.reset();
    model.reset();
    guest.reset();
}

QString Fixture::createRunner(const QString& name, const QString& type)
{
    const CreateBucketResponse created = awaitTask(
        guest->client->createBucket(QStringLiteral("local"), name, type, QStringLiteral("1.0.0")));
    return created.bucket.id;
}

void Fixture::serveList(const QList<BucketSummary>& runners)
{
    guest->sim.addFault({.method = "GET",
                         .path = QStringLiteral("/buckets"),
                         .status = 200,
                         .body = QJsonDocument(BucketList{runners}.toJson()).toJson()});
}

void Fixture::recordLog(Window& window)
{
    // Only a pointer is kept, so the window must outlive the logging. Calls its account already
    // recorded are logged too, as the count starts at 0.
    loggedAccount = &window.account;
    connect(&guest->sim, &guestsim::GuestSimulator::requestHandled, this,
            [this](const QByteArray& method, const QString& path, int) {
                // The list path must match exactly, while the suffix matches any Runner's port
                // request: requests for three Runners add three entries.
                if (method == "GET" && path == u"/buckets")
                    note(QStringLiteral("refresh"));
                else if (method == "GET" && path.endsWith(u"/http-ports"))
                    note(QStringLiteral("httpPorts"));
            });
    connect(model.get(), &AppModel::reservedPortsByBucketChanged, this,
            [this] { note(QStringLiteral("reservedPorts")); });
}

void Fixture::note(const QString& entry)
{
    logAccountCalls(); // the account calls made since the last entry came before this one
    log.append(entry);
}

void Fixture::logAccountCalls()
{
    // With 2 calls seen and 5 recorded, this appends those at indexes 2, 3 and 4 and leaves the
    // count at 5, so none is logged twice.
    while (loggedAccount && accountCallsSeen < loggedAccount->calls.size())
        log.append(loggedAccount->calls.at(accountCallsSeen++));
}

QStringList Fixture::takeLog()
{
    logAccountCalls();
    // Empties the log but keeps the account call count, so the next take starts after these calls.
    return std::exchange(log, {});
}

guestsim::GuestSimulator::Fault Fixture::fault(const QString& path, QByteArray method)
{
    guestsim::GuestSimulator::Fault out;
    out.method = std::move(method);
    out.path = path;
    return out;
}

bool Fixture::waitForSleep() const
{
    // Runs the event loop until exactly one sleep is pending, and returns false on timeout.
    return QTest::qWaitFor([this] { return sleeper->pendingCount() == 1; });
}

int Fixture::refreshes() const
{
    int count = 0;
    for (const auto& request : guest->sim.requests())
        count += request.method == "GET" && request.path == u"/buckets" ? 1 : 0;
    return count;
}

} // namespace hostingloop
