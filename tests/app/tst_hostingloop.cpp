// The main window's hosting loop and the hooks it installs, against the real Runner model and
// guest client talking to the in-process guest simulator.

#include "app/HostingLoop.h"

#include "account-model/ProtectionModel.h"
#include "core/Detach.h"
#include "guest-sim/SimFixture.h"
#include "support/FakeVelmoraModel.h"
#include "support/ManualSleeper.h"
#include "support/SourceFolders.h"

#include <QJsonDocument>
#include <QTest>
#include <QThread>

#include <chrono>
#include <future>
#include <memory>

using namespace std::chrono_literals;
using simtest::awaitTask;
using testsupport::FakeVelmoraModel;

namespace {

const QByteArray kDataDirKey = "TARNWICK_HOST_DATA_DIR";

BucketSummary listed(const QString& id, const QString& name, std::optional<QString> type,
                     QList<qint64> ports, const QString& state = QStringLiteral("running"))
{
    BucketSummary runner;
    runner.id = id;
    runner.name = name;
    runner.type = std::move(type);
    runner.state = state;
    runner.instances = 1;
    runner.ports = std::move(ports);
    return runner;
}

VelmoraLink demoLink()
{
    VelmoraLink link;
    link.projectName = QStringLiteral("demo");
    link.publicURL = QStringLiteral("https://demo.example.net");
    link.address = QStringLiteral("10.8.0.2");
    link.connectionApplied = true;
    return link;
}

// One window's side: its account, its toasts and its loop over the shared Runner model.
struct Window {
    Window(
        AppModel& model, ProtectionModel& protection, core::Sleeper& sleeper, const bool& running,
        std::function<void()> heal = [] {})
        : loop(std::make_unique<app::HostingLoop>(
              model, account, protection, [&running] { return running; },
              [this](const app::RunnerToast& toast) { toasts.append(toast); }, sleeper,
              std::move(heal)))
    {
    }

    FakeVelmoraModel account;
    QList<app::RunnerToast> toasts;
    std::unique_ptr<app::HostingLoop> loop;
};

} // namespace

class TestHostingLoop final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void scheduleOverThirtyOnePasses();
    void stoppedMachineClearsReachabilityAndError();
    void endsWithoutAnotherRefresh_data();
    void endsWithoutAnotherRefresh();
    void slowRefreshDelaysThePass();
    void restartDuringAPassLeavesOneLoop();

    void outcomeToast_data();
    void outcomeToast();
    void releasesReservedPortsInOrder();
    void publicHostDecidesDockerStarts_data();
    void publicHostDecidesDockerStarts();
    void liveAppAndBackupSwitches();
    void lastRestartOwnsTheHooks();

    void utilityThreadIsLowPriorityWorker();

private:
    QString createRunner(const QString& name, const QString& type = QStringLiteral("static"));
    // Serves this Runner list in place of the guest's own, for every later list request.
    void serveList(const QList<BucketSummary>& runners);
    // Logs refreshes, port refreshes and heals (note) among the window's account calls.
    void recordLog(Window& window);
    void note(const QString& entry);
    void logAccountCalls();
    // The log since the last call, with the account calls made meanwhile put in their place.
    QStringList takeLog();
    static guestsim::GuestSimulator::Fault fault(const QString& path, QByteArray method = {});
    bool waitForSleep() const;
    int refreshes() const;

    std::unique_ptr<simtest::SimFixture> guest;
    testsupport::SourceFolders sourceFolders; // outlives the model
    std::unique_ptr<AppModel> model;
    std::unique_ptr<MemoryProtectionModel> protection;
    std::unique_ptr<testsupport::ManualSleeper> sleeper;
    bool running = false;
    QStringList log;
    FakeVelmoraModel* loggedAccount = nullptr;
    qsizetype accountCallsSeen = 0;
};

void TestHostingLoop::init()
{
    guest = std::make_unique<simtest::SimFixture>();
    QVERIFY(guest->listening);
    qputenv(kDataDirKey, guest->dataFolder().toUtf8());
    model = std::make_unique<AppModel>(*guest->client, sourceFolders.folders());
    protection = std::make_unique<MemoryProtectionModel>();
    sleeper = std::make_unique<testsupport::ManualSleeper>();
    running = false;
    log.clear();
    loggedAccount = nullptr;
    accountCallsSeen = 0;
}

void TestHostingLoop::cleanup()
{
    sleeper.reset();
    protection.reset();
    model.reset();
    guest.reset();
    qunsetenv(kDataDirKey);
}

QString TestHostingLoop::createRunner(const QString& name, const QString& type)
{
    const CreateBucketResponse created = awaitTask(
        guest->client->createBucket(QStringLiteral("local"), name, type, QStringLiteral("1.0.0")));
    return created.bucket.id;
}

void TestHostingLoop::serveList(const QList<BucketSummary>& runners)
{
    guest->sim.addFault({.method = "GET",
                         .path = QStringLiteral("/buckets"),
                         .status = 200,
                         .body = QJsonDocument(BucketList{runners}.toJson()).toJson()});
}

void TestHostingLoop::recordLog(Window& window)
{
    loggedAccount = &window.account;
    connect(&guest->sim, &guestsim::GuestSimulator::requestHandled, this,
            [this](const QByteArray& method, const QString& path, int) {
                if (method == "GET" && path == u"/buckets")
                    note(QStringLiteral("refresh"));
                else if (method == "GET" && path.endsWith(u"/http-ports"))
                    note(QStringLiteral("httpPorts"));
            });
    connect(model.get(), &AppModel::reservedPortsByBucketChanged, this,
            [this] { note(QStringLiteral("reservedPorts")); });
}

void TestHostingLoop::note(const QString& entry)
{
    logAccountCalls(); // the account calls made since the last entry came before this one
    log.append(entry);
}

void TestHostingLoop::logAccountCalls()
{
    while (loggedAccount && accountCallsSeen < loggedAccount->calls.size())
        log.append(loggedAccount->calls.at(accountCallsSeen++));
}

QStringList TestHostingLoop::takeLog()
{
    logAccountCalls();
    return std::exchange(log, {});
}

guestsim::GuestSimulator::Fault TestHostingLoop::fault(const QString& path, QByteArray method)
{
    guestsim::GuestSimulator::Fault out;
    out.method = std::move(method);
    out.path = path;
    return out;
}

bool TestHostingLoop::waitForSleep() const
{
    return QTest::qWaitFor([this] { return sleeper->pendingCount() == 1; });
}

int TestHostingLoop::refreshes() const
{
    int count = 0;
    for (const auto& request : guest->sim.requests())
        count += request.method == "GET" && request.path == u"/buckets" ? 1 : 0;
    return count;
}

// The loop

void TestHostingLoop::scheduleOverThirtyOnePasses()
{
    createRunner(QStringLiteral("Web"));
    running = true;
    Window window(*model, *protection, *sleeper, running, [this] { note(QStringLiteral("heal")); });
    recordLog(window);

    enum Job { refresh = 1, account = 2, terminal = 4, heal = 8, ports = 16 };
    struct Pass {
        int t;
        int jobs;
    };
    static constexpr Pass schedule[] = {
        {0, refresh | account | terminal | heal | ports},
        {1, refresh},
        {2, refresh},
        {3, refresh},
        {4, refresh},
        {5, refresh | heal},
        {6, refresh},
        {7, refresh},
        {8, refresh | account},
        {9, refresh},
        {10, refresh | heal | ports},
        {11, refresh},
        {12, refresh},
        {13, refresh},
        {14, refresh},
        {15, refresh | heal},
        {16, refresh | account},
        {17, refresh},
        {18, refresh},
        {19, refresh},
        {20, refresh | heal | ports},
        {21, refresh},
        {22, refresh},
        {23, refresh},
        {24, refresh | account},
        {25, refresh | heal},
        {26, refresh},
        {27, refresh},
        {28, refresh},
        {29, refresh},
        {30, refresh | terminal | heal | ports},
    };
    const auto callsOf = [](int jobs) {
        QStringList calls;
        if (jobs & refresh)
            calls << QStringLiteral("refresh");
        if (jobs & account)
            calls << QStringLiteral("pollConnection") << QStringLiteral("refreshLiveAppSync")
                  << QStringLiteral("refreshLiveAppFailbackPending");
        if (jobs & terminal)
            calls << QStringLiteral("refreshTerminalAccess");
        if (jobs & heal)
            calls << QStringLiteral("heal");
        if (jobs & ports)
            calls << QStringLiteral("httpPorts") << QStringLiteral("reservedPorts");
        return calls;
    };

    window.loop->restart();
    for (const Pass& pass : schedule) {
        QVERIFY2(waitForSleep(), qPrintable(QStringLiteral("pass %1 never slept").arg(pass.t)));
        const QStringList ran = takeLog();
        QVERIFY2(ran == callsOf(pass.jobs),
                 qPrintable(QStringLiteral("pass %1 ran: %2").arg(pass.t).arg(ran.join(u' '))));
        if (pass.t < 30) // the last pass stays asleep: nothing may run on after the test
            sleeper->advance(app::HostingLoop::passInterval);
    }
    QCOMPARE(sleeper->requests().size(), std::size(schedule));
    for (const auto requested : sleeper->requests())
        QCOMPARE(requested, 2000ms);
    QVERIFY(window.loop->isLooping());
}

void TestHostingLoop::stoppedMachineClearsReachabilityAndError()
{
    const QString id = createRunner(QStringLiteral("Web"));
    awaitTask(model->refresh());
    QVERIFY(model->serviceReachable());
    // A failure that leaves the guest reachable but a last error behind.
    auto failing = fault(u"/buckets/" + id + u"/status");
    failing.status = 500;
    guest->sim.addFault(failing);
    awaitTask(model->status(id));
    QVERIFY(model->lastError().has_value());
    QVERIFY(model->serviceReachable());
    guest->sim.clearRequests();

    running = false;
    Window window(*model, *protection, *sleeper, running);
    window.loop->restart();

    QVERIFY(!model->serviceReachable());
    QVERIFY(!model->lastError());
    QVERIFY(!window.loop->isLooping());
    QVERIFY(sleeper->requests().empty());
    QVERIFY(guest->sim.requests().isEmpty());
    QVERIFY(window.account.calls.isEmpty());
    // The hooks are installed all the same.
    protection->setBackup(id, true);
    QCOMPARE(window.account.calls, QStringList{u"runBackup " + id + u" on"});
}

void TestHostingLoop::endsWithoutAnotherRefresh_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("restart after the machine stopped") << QStringLiteral("restart");
    QTest::newRow("window closed") << QStringLiteral("destroy");
    QTest::newRow("machine stopped, no restart yet") << QStringLiteral("flag");
}

void TestHostingLoop::endsWithoutAnotherRefresh()
{
    QFETCH(QString, how);
    createRunner(QStringLiteral("Web"));
    running = true;
    Window window(*model, *protection, *sleeper, running);
    window.loop->restart();
    QVERIFY(waitForSleep());
    QCOMPARE(refreshes(), 1);
    QVERIFY(model->serviceReachable());

    running = false;
    if (how == u"restart") {
        window.loop->restart();
        QVERIFY(!model->serviceReachable()); // the new run marked it at once
        // The interrupted sleep ends the old run at its check.
        QVERIFY(QTest::qWaitFor([&] { return !window.loop->isLooping(); }));
        QCOMPARE(sleeper->pendingCount(), 0);
    } else if (how == u"destroy") {
        window.loop.reset();
        QVERIFY(QTest::qWaitFor([&] { return sleeper->pendingCount() == 0; }));
    } else {
        sleeper->advance(app::HostingLoop::passInterval);
        QVERIFY(!window.loop->isLooping());
    }
    sleeper->advance(10s);
    QTest::qWait(20); // a refresh would have reached the guest by now
    QCOMPARE(refreshes(), 1);
    QCOMPARE(sleeper->requests().size(), size_t(1));
    QCOMPARE(window.account.calls.count(QStringLiteral("pollConnection")), 1);
}

void TestHostingLoop::slowRefreshDelaysThePass()
{
    auto slow = fault(QStringLiteral("/buckets"), "GET");
    slow.delay = 5s;
    guest->sim.addFault(slow);
    running = true;
    Window window(*model, *protection, *sleeper, running);
    window.loop->restart();
    QVERIFY(QTest::qWaitFor([&] { return guest->clock.pending() == 1; }));
    QTest::qWait(20);
    // Nothing else of the pass runs, and no next pass starts, while the refresh waits.
    QVERIFY(window.account.calls.isEmpty());
    QCOMPARE(sleeper->pendingCount(), 0);
    QCOMPARE(refreshes(), 1);

    guest->clock.runAll();
    QVERIFY(waitForSleep());
    QCOMPARE(window.account.calls,
             (QStringList{QStringLiteral("pollConnection"), QStringLiteral("refreshLiveAppSync"),
                          QStringLiteral("refreshLiveAppFailbackPending"),
                          QStringLiteral("refreshTerminalAccess")}));
}

void TestHostingLoop::restartDuringAPassLeavesOneLoop()
{
    // The first run's refresh is held by the guest; the second run's is answered at once.
    auto slowOnce = fault(QStringLiteral("/buckets"), "GET");
    slowOnce.delay = 5s;
    slowOnce.times = 1;
    guest->sim.addFault(slowOnce);
    running = true;
    Window window(*model, *protection, *sleeper, running);
    window.loop->restart();
    QVERIFY(QTest::qWaitFor([&] { return guest->clock.pending() == 1; }));
    window.loop->restart();
    QVERIFY(waitForSleep());
    guest->clock.runAll(); // the first run's refresh ends now, after its run was cancelled
    QVERIFY(QTest::qWaitFor([&] {
        const auto requests = guest->sim.requests();
        return std::all_of(requests.cbegin(), requests.cend(),
                           [](const auto& request) { return request.status != 0; });
    }));
    QTest::qWait(20);
    QCOMPARE(window.account.calls.count(QStringLiteral("pollConnection")), 1);
    QCOMPARE(sleeper->pendingCount(), 1);
    QVERIFY(window.loop->isLooping());
}

// The hooks

void TestHostingLoop::outcomeToast_data()
{
    QTest::addColumn<QString>("bucketId");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("green");
    QTest::addColumn<bool>("withLink");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("url");

    const int live = int(app::RunnerToastKind::Case::live);
    const int noLink = int(app::RunnerToastKind::Case::runningNoLink);
    const int failed = int(app::RunnerToastKind::Case::failed);
    const QString shop = QStringLiteral("Alpha Shop");
    QTest::newRow("failed while connected")
        << "alpha" << false << true << true << shop << failed << QString();
    QTest::newRow("live at the first port") << "alpha" << true << true << true << shop << live
                                            << QStringLiteral("https://8080-demo.example.net");
    QTest::newRow("running without ports")
        << "bare" << true << true << true << "Bare" << noLink << QString();
    QTest::newRow("not connected")
        << "alpha" << true << false << true << shop << noLink << QString();
    QTest::newRow("connected without a link")
        << "alpha" << true << true << false << shop << noLink << QString();
    QTest::newRow("runner left the list")
        << "gone-1" << true << true << true << "gone-1" << noLink << QString();
    QTest::newRow("runner left the list, failed")
        << "gone-1" << false << true << true << "gone-1" << failed << QString();
}

void TestHostingLoop::outcomeToast()
{
    QFETCH(QString, bucketId);
    QFETCH(bool, ok);
    QFETCH(bool, green);
    QFETCH(bool, withLink);
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(QString, url);

    serveList(
        {listed(QStringLiteral("alpha"), QStringLiteral("Alpha Shop"), QStringLiteral("nodejs"),
                {8080, 8081}),
         listed(QStringLiteral("bare"), QStringLiteral("Bare"), QStringLiteral("static"), {})});
    // The template-run ledger decides one outcome at the next refresh.
    const TemplateRunLedger::Decision decision{bucketId, QStringLiteral("shop-template"), ok};
    model->setTemplateRunSweep([decision](const QList<BucketSummary>&,
                                          const AppModel::TemplateRunReporter& report,
                                          const AppModel::RunOutcomeHandler& onOutcome) {
        if (onOutcome)
            onOutcome(decision);
        core::detach(report(decision.templateId, decision.ok), "template run report");
    });

    Window window(*model, *protection, *sleeper, running);
    window.account.setGreen(green);
    if (withLink)
        window.account.setLink(demoLink());
    window.loop->restart();
    awaitTask(model->refresh());

    QCOMPARE(window.toasts.size(), 1);
    const app::RunnerToast& toast = window.toasts.first();
    QCOMPARE(toast.bucketId, bucketId);
    QCOMPARE(toast.name, name);
    QCOMPARE(int(toast.kind.kase()), kind);
    QCOMPARE(toast.kind.url(), url);
    QCOMPARE(window.account.calls,
             QStringList{u"reportTemplateRun shop-template " +
                         (ok ? QStringLiteral("ok") : QStringLiteral("failed"))});
}

void TestHostingLoop::releasesReservedPortsInOrder()
{
    const QString id = createRunner(QStringLiteral("Shop"));
    awaitTask(model->refresh());
    const BucketSummary runner = model->buckets().first();
    model->setReservedPorts({{40003, QStringLiteral("tcp"), 80, {}, {}},
                             {40001, QStringLiteral("udp"), 53, {}, {}},
                             {40002, QStringLiteral("tcp"), 443, {}, {}}},
                            id);

    Window window(*model, *protection, *sleeper, running);
    window.account.failingReleases = {40001};
    window.loop->restart();
    QVERIFY(awaitTask(model->deleteBucket(runner)));

    QCOMPARE(window.account.calls, (QStringList{QStringLiteral("releasePort 40003 tcp"),
                                                QStringLiteral("releasePort 40001 udp"),
                                                QStringLiteral("releasePort 40002 tcp")}));
    QVERIFY(model->buckets().isEmpty());
    QVERIFY(!model->reservedPortsByBucket().contains(id));
}

void TestHostingLoop::publicHostDecidesDockerStarts_data()
{
    QTest::addColumn<bool>("published");
    QTest::newRow("published") << true;
    QTest::newRow("not published") << false;
}

void TestHostingLoop::publicHostDecidesDockerStarts()
{
    QFETCH(bool, published);
    const QString id = createRunner(QStringLiteral("Api"), QStringLiteral("docker-compose"));
    awaitTask(model->refresh());
    const BucketSummary runner = model->buckets().first();

    Window window(*model, *protection, *sleeper, running);
    window.account.publishAnswer = published;
    window.loop->restart();
    guest->sim.clearRequests();
    awaitTask(model->start(runner));

    QCOMPARE(window.account.calls, QStringList{QStringLiteral("publishPublicHostToGuest")});
    const auto requests = guest->sim.requests();
    const bool startSent = std::any_of(requests.cbegin(), requests.cend(), [](const auto& request) {
        return request.path.endsWith(u"/start");
    });
    QCOMPARE(startSent, published);
    QCOMPARE(model->startErrors().value(id) == AppModel::startRefusedText, !published);
}

void TestHostingLoop::liveAppAndBackupSwitches()
{
    serveList(
        {listed(QStringLiteral("web"), QStringLiteral("Web"), QStringLiteral("nodejs"), {3000}),
         listed(QStringLiteral("bare"), QStringLiteral("Bare"), QStringLiteral("docker"), {}),
         listed(QStringLiteral("api"), QStringLiteral("Api"), QStringLiteral("docker"), {5000})});
    awaitTask(model->refresh());
    protection->setLiveApp(QStringLiteral("web"), true); // before any hook: nobody hears it

    Window window(*model, *protection, *sleeper, running);
    window.loop->restart();
    QVERIFY(window.account.calls.isEmpty());

    // A docker Runner without a port is switched on: it is not listed, so no docker either.
    protection->setLiveApp(QStringLiteral("bare"), true);
    QCOMPARE(window.account.calls, QStringList{QStringLiteral("setLiveApp bare on")});
    QCOMPARE(window.account.lastAnyLiveAppOn, std::optional(true));
    QCOMPARE(window.account.lastHasDocker, std::optional(false));
    QCOMPARE(
        window.account.lastLiveAppRunners,
        std::optional(LiveAppRunners{{QStringLiteral("web"), 3000, QStringLiteral("nodejs")}}));

    protection->setLiveApp(QStringLiteral("api"), true);
    QCOMPARE(window.account.calls.last(), QStringLiteral("setLiveApp api on"));
    QCOMPARE(window.account.lastHasDocker, std::optional(true));
    QCOMPARE(
        window.account.lastLiveAppRunners,
        std::optional(LiveAppRunners{{QStringLiteral("api"), 5000, QStringLiteral("docker")},
                                     {QStringLiteral("web"), 3000, QStringLiteral("nodejs")}}));

    protection->setLiveApp(QStringLiteral("api"), false);
    protection->setLiveApp(QStringLiteral("web"), false);
    QCOMPARE(window.account.calls.last(), QStringLiteral("setLiveApp web off"));
    QCOMPARE(window.account.lastAnyLiveAppOn, std::optional(true)); // "bare" is still on
    QCOMPARE(window.account.lastLiveAppRunners, std::optional(LiveAppRunners{}));

    protection->setBackup(QStringLiteral("web"), true);
    QCOMPARE(window.account.calls.last(), QStringLiteral("runBackup web on"));
}

void TestHostingLoop::lastRestartOwnsTheHooks()
{
    const QString id = createRunner(QStringLiteral("Shop"));
    awaitTask(model->refresh());
    const TemplateRunLedger::Decision decision{id, QStringLiteral("shop-template"), true};
    model->setTemplateRunSweep([decision](const QList<BucketSummary>&,
                                          const AppModel::TemplateRunReporter&,
                                          const AppModel::RunOutcomeHandler& onOutcome) {
        if (onOutcome)
            onOutcome(decision);
    });

    Window first(*model, *protection, *sleeper, running);
    Window second(*model, *protection, *sleeper, running);
    first.loop->restart();
    second.loop->restart();
    awaitTask(model->refresh());
    protection->setBackup(id, true);
    QCOMPARE(first.toasts.size(), 0);
    QCOMPARE(second.toasts.size(), 1);
    QVERIFY(first.account.calls.isEmpty());
    QCOMPARE(second.account.calls, QStringList{u"runBackup " + id + u" on"});

    first.loop->restart();
    protection->setBackup(id, false);
    awaitTask(model->refresh());
    QCOMPARE(first.account.calls, QStringList{u"runBackup " + id + u" off"});
    QCOMPARE(first.toasts.size(), 1);
    QCOMPARE(second.toasts.size(), 1);

    // The owner's window closes: its hooks fall silent until another window restarts.
    first.loop.reset();
    protection->setBackup(id, true);
    awaitTask(model->refresh());
    QCOMPARE(first.account.calls.size(), 1);
    QCOMPARE(second.account.calls.size(), 1);
    QCOMPARE(first.toasts.size() + second.toasts.size(), 2);
}

void TestHostingLoop::utilityThreadIsLowPriorityWorker()
{
    std::promise<std::pair<QThread*, QThread::Priority>> ran;
    auto result = ran.get_future();
    app::HostingLoop::startOnUtilityThread([&ran] {
        ran.set_value({QThread::currentThread(), QThread::currentThread()->priority()});
    });
    QCOMPARE(result.wait_for(5s), std::future_status::ready);
    const auto [thread, priority] = result.get();
    QVERIFY(thread != QThread::currentThread());
    QCOMPARE(priority, QThread::LowPriority);
}

QTEST_GUILESS_MAIN(TestHostingLoop)
#include "tst_hostingloop.moc"
