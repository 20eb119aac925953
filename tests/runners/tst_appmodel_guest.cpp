// The Runner model end to end: the real guest client over HTTP against the guest simulator,
// which keeps its Runner folders in the data folder the application reads them from.

#include "guest-sim/SimFixture.h"
#include "runners/AppModel.h"
#include "support/ListedRunner.h"
#include "support/SourceFolders.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using simtest::awaitTask;

namespace {

// Filters the simulator's log by exact method and keeps the recorded order and repeats, so a
// caller can compare the result with a whole expected sequence; two creates to one path appear as
// two equal entries.
QStringList requestPaths(const guestsim::GuestSimulator& sim, const QByteArray& method)
{
    QStringList out;
    for (const auto& request : sim.requests())
        if (request.method == method)
            out.append(request.path);
    return out;
}

} // namespace

class TestAppModelGuest final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void lifecycleAgainstTheGuest();
    void failuresKeepTheList();
    void failedStartIsRecorded();
    void dockerStartNeedsThePublicHost();
    void deleteReleasesReservedPortsFromTheSharedFolder();

private:
    // Reads the model's current list at each call, so a test looks its Runner up again after an
    // operation to see the new state.
    BucketSummary find(const QString& id) const;

    // Declared before the model because members are destroyed in reverse order: the model is built
    // on this fixture's client and has to go first.
    std::unique_ptr<simtest::SimFixture> guest;
    testsupport::SourceFolders sourceFolders; // outlives the model
    std::unique_ptr<AppModel> model;
};

void TestAppModelGuest::init()
{
    // Dropped before the guest is replaced on the next line; the other order would leave a model
    // that refers to the client of a destroyed fixture.
    model.reset();
    guest = std::make_unique<simtest::SimFixture>();
    // A failure here makes Qt Test skip the test function, so no test body runs with an empty
    // model pointer.
    QVERIFY(guest->listening);
    // The app finds the Runner folders where the guest keeps them.
    model = std::make_unique<AppModel>(
        *guest->client, sourceFolders.dataFolder(guest->dataFolder()), sourceFolders.folders());
}

void TestAppModelGuest::cleanup()
{
    // Same order as in init(): first the user of the client, then its owner.
    model.reset();
    guest.reset();
}

BucketSummary TestAppModelGuest::find(const QString& id) const
{
    // A Runner that is not listed comes back as a default summary, so a comparison of its name or
    // state fails with a readable mismatch instead of reading an empty optional.
    return testsupport::listedRunner(*model, id).value_or(BucketSummary{});
}

void TestAppModelGuest::lifecycleAgainstTheGuest()
{
    awaitTask(model->refresh());
    QVERIFY(model->serviceReachable());
    QCOMPARE(model->health()->status, QStringLiteral("healthy"));
    QVERIFY(model->buckets().isEmpty());
    // With an empty list the rollup is "stopped", not a state of its own.
    QCOMPARE(model->overall(), RollupState::stopped);

    // The blanks around the name are deliberate: the listed name is compared with "Site" below, so
    // the create has to trim it.
    const auto site = awaitTask(model->createStaticBucket(QStringLiteral("  Site ")));
    QVERIFY(site);
    const auto api = awaitTask(
        model->createBucket(QStringLiteral("api"), QStringLiteral("nodejs"), std::nullopt));
    QVERIFY(api);
    // Created and listed: the create refreshed.
    QCOMPARE(model->buckets().size(), 2);
    QCOMPARE(find(site->bucket.id).name, QStringLiteral("Site"));
    QCOMPARE(find(api->bucket.id).type, QStringLiteral("nodejs"));
    QCOMPARE(model->health()->buckets, 2);
    QCOMPARE(model->overall(), RollupState::stopped);

    // Attached after the creates so that it counts from the start onwards. One start moves the
    // rollup from stopped to running, which is one signal, however many requests and refreshes lie
    // behind it.
    QSignalSpy overall(model.get(), &AppModel::overallChanged);
    awaitTask(model->start(find(site->bucket.id)));
    QCOMPARE(find(site->bucket.id).state, QStringLiteral("running"));
    QCOMPARE(model->overall(), RollupState::running);
    QCOMPARE(overall.count(), 1);
    QVERIFY(model->startErrors().isEmpty());

    awaitTask(model->restart(find(site->bucket.id)));
    QCOMPARE(find(site->bucket.id).state, QStringLiteral("running"));
    awaitTask(model->stop(find(site->bucket.id)));
    QCOMPARE(find(site->bucket.id).state, QStringLiteral("stopped"));
    QCOMPARE(model->overall(), RollupState::stopped);

    QVERIFY(awaitTask(model->deleteBucket(find(api->bucket.id))));
    QCOMPARE(model->buckets().size(), 1);
    // Asks the simulator and not the model, so a delete that merely dropped the row from the local
    // list would fail here.
    QCOMPARE(guest->sim.runnerIds(), QStringList{site->bucket.id});
    QVERIFY(!model->lastError());
    const QString sitePath = u"/poc/local/buckets/" + site->bucket.id;
    // One comparison settles number, order and targets: two creates on the collection path, then
    // start, restart and stop on the static Runner. The delete uses another method and is checked
    // separately.
    QCOMPARE(
        requestPaths(guest->sim, "POST"),
        (QStringList{QStringLiteral("/poc/local/buckets"), QStringLiteral("/poc/local/buckets"),
                     sitePath + u"/start", sitePath + u"/restart", sitePath + u"/stop"}));
    QCOMPARE(requestPaths(guest->sim, "DELETE"),
             QStringList{u"/poc/local/buckets/" + api->bucket.id});

    // The tick of the hosting loop on an unchanged guest notifies nothing.
    QSignalSpy buckets(model.get(), &AppModel::bucketsChanged);
    QSignalSpy reachable(model.get(), &AppModel::serviceReachableChanged);
    awaitTask(model->refresh());
    // Counts cannot be negative, so a sum of 0 means that neither signal was sent.
    QCOMPARE(buckets.count() + reachable.count(), 0);
}

void TestAppModelGuest::failuresKeepTheList()
{
    awaitTask(model->createStaticBucket(QStringLiteral("Site")));
    // A copy taken while things work; the failing refreshes below have to leave the model's list
    // equal to it.
    const QList<BucketSummary> list = model->buckets();
    QCOMPARE(list.size(), 1);

    // The guest refuses the list: its own error text.
    guestsim::GuestSimulator::Fault fault;
    fault.path = QStringLiteral("/buckets");
    fault.status = 500;
    // The fault is used up by one request, so the next refresh gets through without the fault
    // being removed.
    fault.times = 1;
    guest->sim.addFault(fault);
    awaitTask(model->refresh());
    QCOMPARE(model->buckets(), list);
    QVERIFY(!model->serviceReachable());
    QCOMPARE(model->lastError(), QStringLiteral("injected fault"));
    // The rollup still comes from the kept list, whose one Runner was never started.
    QCOMPARE(model->overall(), RollupState::stopped);

    // Back again.
    awaitTask(model->refresh());
    QVERIFY(model->serviceReachable());
    QVERIFY(!model->lastError());

    // A reply that is not JSON.
    fault.status.reset();
    fault.malformedBody = true;
    guest->sim.addFault(fault);
    awaitTask(model->refresh());
    QVERIFY(!model->serviceReachable());
    QVERIFY(model->lastError()->startsWith(u"decoding(\""));

    // A wrong secret: the guest's 403 text.
    awaitTask(model->refresh());
    // Changed after the refresh above, which has cleared the decoding error. The existing client
    // picks up the new value, so the model need not be rebuilt.
    guest->clientSecret = QStringLiteral("wrong");
    awaitTask(model->stop(list.first()));
    QCOMPARE(model->lastError(), QStringLiteral("Forbidden: missing or invalid X-Tarnwick-Secret"));
    // Restored so that the last case has one cause, the closed connection, and not a refused
    // secret.
    guest->clientSecret = guest->secret;

    // The guest is gone.
    guest->sim.close();
    // Nothing listens now, so there is no guest text to show; the model reports its own word for
    // that and keeps the list through this failure too.
    awaitTask(model->refresh());
    QCOMPARE(model->buckets(), list);
    QVERIFY(!model->serviceReachable());
    QCOMPARE(model->lastError(), QStringLiteral("notRunning"));
}

void TestAppModelGuest::failedStartIsRecorded()
{
    const auto shop = awaitTask(model->createBucket(
        QStringLiteral("shop"), QStringLiteral("docker-compose"), std::nullopt));
    QVERIFY(shop);
    const BucketSummary runner = find(shop->bucket.id);
    QCOMPARE(runner.type, QStringLiteral("docker-compose"));

    // No Docker runtime in the guest yet.
    awaitTask(model->start(runner));
    const QString text = QStringLiteral("Docker runtime is not installed");
    QCOMPARE(model->lastError(), text);
    // The text is kept twice: as the latest error and under the Runner's id. An id without an
    // entry would give an empty string and fail the comparison.
    QCOMPARE(model->startErrors().value(runner.id), text);
    QCOMPARE(find(runner.id).state, QStringLiteral("stopped"));
}

void TestAppModelGuest::dockerStartNeedsThePublicHost()
{
    const auto shop = awaitTask(model->createBucket(
        QStringLiteral("shop"), QStringLiteral("docker-compose"), std::nullopt));
    const auto site = awaitTask(model->createStaticBucket(QStringLiteral("site")));
    QVERIFY(shop && site);
    int asked = 0;
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine's frame,
    // so the stored callback has to outlive a call that is still running.
    model->setBeforeStartPublishesPublicHost([&]() -> QCoro::Task<bool> {
        ++asked;
        co_return false;
    });
    // The creates are in the log as well; without this the check for an empty log after the
    // refused start would fail.
    guest->sim.clearRequests();

    awaitTask(model->start(find(shop->bucket.id)));
    QCOMPARE(model->lastError(), AppModel::startRefusedText);
    QCOMPARE(model->startErrors().value(shop->bucket.id), AppModel::startRefusedText);
    QVERIFY(guest->sim.requests().isEmpty());

    // A static Runner starts all the same.
    awaitTask(model->start(find(site->bucket.id)));
    // The callback was asked for both Runners, yet its "false" held back the Docker one alone.
    QCOMPARE(asked, 2);
    QCOMPARE(requestPaths(guest->sim, "POST"),
             QStringList{u"/poc/local/buckets/" + site->bucket.id + u"/start"});
    QCOMPARE(find(site->bucket.id).state, QStringLiteral("running"));
    QVERIFY(!model->lastError());
}

void TestAppModelGuest::deleteReleasesReservedPortsFromTheSharedFolder()
{
    const auto shop = awaitTask(
        model->createBucket(QStringLiteral("shop"), QStringLiteral("docker"), std::nullopt));
    QVERIFY(shop);
    // The guest wrote the configuration file into the shared folder; a template install adds
    // reserved ports to it.
    const QString config =
        guest->dataFolder() + u"/buckets/" + shop->bucket.id + u"/.tovel/config.json";
    // Checked before opening, because opening for writing would create a missing file and hide a
    // wrong path.
    QVERIFY(QFile::exists(config));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"type": "docker", "version": "1.0.0",
                   "reservedPorts": [{"port": 30001, "protocolName": "tcp", "containerPort": 80}]})");
    // Closing flushes the buffer; the model reads the file through its own handle and needs the
    // complete JSON.
    file.close();

    // The HTTP ports are awaited, while the reserved ports below are read from the folder within a
    // plain call. Both maps have to be filled before the delete, or finding them empty afterwards
    // would prove nothing.
    awaitTask(model->refreshHttpPortsForVisibleBuckets());
    QVERIFY(model->httpPortsByBucket().contains(shop->bucket.id));
    model->refreshReservedPortsForVisibleBuckets();
    // The two empty optionals stand for fields that the JSON above leaves out.
    const QList<RunnerReservedPort> ports{
        RunnerReservedPort{30001, QStringLiteral("tcp"), 80, std::nullopt, std::nullopt}};
    QCOMPARE(model->reservedPortsByBucket().value(shop->bucket.id), ports);

    // One inner list per call of the releaser. Comparing with a list of one list shows that it was
    // called once and got the Runner's ports together.
    QList<QList<RunnerReservedPort>> released;
    model->setReservedPortsReleaser([&](QList<RunnerReservedPort> given) -> QCoro::Task<> {
        released.append(given);
        co_return;
    });
    QVERIFY(awaitTask(model->deleteBucket(find(shop->bucket.id))));
    QCOMPARE(released, QList<QList<RunnerReservedPort>>{ports});
    QVERIFY(model->reservedPortsByBucket().isEmpty());
    QVERIFY(model->httpPortsByBucket().isEmpty());
    QVERIFY(model->buckets().isEmpty());
    QVERIFY(!QFile::exists(config));
}

QTEST_GUILESS_MAIN(TestAppModelGuest)
#include "tst_appmodel_guest.moc"
