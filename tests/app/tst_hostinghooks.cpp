// The hooks the main window's hosting loop installs, against the real Runner model and guest
// client talking to the in-process guest simulator.

#include "HostingLoopFixture.h"

#include "core/Detach.h"

#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using simtest::awaitTask;

using namespace hostingloop;

// None of these tests sets running to true: they need just the hooks that restart() installs, and
// drive the model and the switches themselves. Calls made by a running loop would upset the exact
// call lists compared here.
class TestHostingHooks final : public Fixture {
    Q_OBJECT
private slots:
    // Qt Test runs these two slots around every test function, and around each data row, so each
    // row starts from a fresh fixture setup.
    void init() { Fixture::init(); }
    void cleanup() { Fixture::cleanup(); }

    void outcomeToast_data();
    void outcomeToast();
    void releasesReservedPortsInOrder();
    void publicHostDecidesDockerStarts_data();
    void publicHostDecidesDockerStarts();
    void liveAppAndBackupSwitches();
    void removedRunnerLeavesTheLiveAppSetAtOnce();
    void lastRestartOwnsTheHooks();

};

// The hooks

void TestHostingHooks::outcomeToast_data()
{
    // The first four columns are the input: which Runner the outcome is for, whether it succeeded,
    // and the account's state. The last three are the toast expected from them.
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
    // Connected, with a link and ports, yet no address is offered: a failure outweighs everything
    // else.
    QTest::newRow("failed while connected")
        << "alpha" << false << true << true << shop << failed << QString();
    // Alpha Shop is served with ports 8080 and 8081. The first one goes into the host name, giving
    // 8080-demo.example.net.
    QTest::newRow("live at the first port") << "alpha" << true << true << true << shop << live
                                            << QStringLiteral("https://8080-demo.example.net");
    QTest::newRow("running without ports")
        << "bare" << true << true << true << "Bare" << noLink << QString();
    // This row and the next each take away one condition. Being connected and having a link are
    // both needed before an address is shown.
    QTest::newRow("not connected")
        << "alpha" << true << false << true << shop << noLink << QString();
    QTest::newRow("connected without a link")
        << "alpha" << true << true << false << shop << noLink << QString();
    // This id is not in the served list, so there is no name or port to look up: the toast falls
    // back to the id as its name and offers no link.
    QTest::newRow("runner left the list")
        << "gone-1" << true << true << true << "gone-1" << noLink << QString();
    QTest::newRow("runner left the list, failed")
        << "gone-1" << false << true << true << "gone-1" << failed << QString();
}

void TestHostingHooks::outcomeToast()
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
    // Stands in for the ledger: each refresh hands out this one decision. It is captured by value
    // because the model keeps the function after this scope.
    model->setTemplateRunSweep([decision](const QList<BucketSummary>&,
                                          const AppModel::TemplateRunReporter& report,
                                          const AppModel::RunOutcomeHandler& onOutcome) {
        if (onOutcome)
            onOutcome(decision);
        // The sweep is a plain function and cannot await the report, so the task is detached and
        // runs on its own.
        core::detach(report(decision.templateId, decision.ok), "template run report");
    });

    Window window(*model, *protection, *sleeper, running);
    window.account.setGreen(green);
    if (withLink)
        window.account.setLink(demoLink());
    // The hooks have to be in place before the refresh, or the outcome would reach no window.
    window.loop->restart();
    awaitTask(model->refresh());

    QCOMPARE(window.toasts.size(), 1);
    const app::RunnerToast& toast = window.toasts.first();
    QCOMPARE(toast.bucketId, bucketId);
    QCOMPARE(toast.name, name);
    QCOMPARE(int(toast.kind.kase()), kind);
    QCOMPARE(toast.kind.url(), url);
    // The report goes out once in every row, also for a failed run, a Runner that has left the
    // list and an account that is not connected.
    QCOMPARE(window.account.calls,
             QStringList{u"reportTemplateRun shop-template " +
                         (ok ? QStringLiteral("ok") : QStringLiteral("failed"))});
}

void TestHostingHooks::releasesReservedPortsInOrder()
{
    const QString id = createRunner(QStringLiteral("Shop"));
    awaitTask(model->refresh());
    // Deleting takes the summary, not the id, so the refresh above must have filled the list
    // first.
    const BucketSummary runner = model->buckets().first();
    // The ports are deliberately out of numeric order, 40003, 40001, 40002, so keeping the given
    // order can be told from sorting.
    model->setReservedPorts({{40003, QStringLiteral("tcp"), 80, {}, {}},
                             {40001, QStringLiteral("udp"), 53, {}, {}},
                             {40002, QStringLiteral("tcp"), 443, {}, {}}},
                            id);

    Window window(*model, *protection, *sleeper, running);
    // The middle release fails. The one after it must still be tried, and the delete must still
    // succeed.
    window.account.failingReleases = {40001};
    window.loop->restart();
    QVERIFY(awaitTask(model->deleteBucket(runner)));

    QCOMPARE(window.account.calls, (QStringList{QStringLiteral("releasePort 40003 tcp"),
                                                QStringLiteral("releasePort 40001 udp"),
                                                QStringLiteral("releasePort 40002 tcp")}));
    QVERIFY(model->buckets().isEmpty());
    // The reservations are dropped from the model as a whole, including the port whose release
    // failed.
    QVERIFY(!model->reservedPortsByBucket().contains(id));
}

void TestHostingHooks::publicHostDecidesDockerStarts_data()
{
    QTest::addColumn<bool>("published");
    QTest::newRow("published") << true;
    QTest::newRow("not published") << false;
}

void TestHostingHooks::publicHostDecidesDockerStarts()
{
    QFETCH(bool, published);
    const QString id = createRunner(QStringLiteral("Api"), QStringLiteral("docker-compose"));
    awaitTask(model->refresh());
    const BucketSummary runner = model->buckets().first();

    Window window(*model, *protection, *sleeper, running);
    window.account.publishAnswer = published;
    window.loop->restart();
    // Forgets the requests for creating and listing the Runner, so that only those made by the
    // start are searched.
    guest->sim.clearRequests();
    awaitTask(model->start(runner));

    // Asked exactly once, whatever the answer; the answer then decides whether a start request
    // reaches the guest.
    QCOMPARE(window.account.calls, QStringList{QStringLiteral("publishPublicHostToGuest")});
    const auto requests = guest->sim.requests();
    const bool startSent = std::any_of(requests.cbegin(), requests.cend(), [](const auto& request) {
        return request.path.endsWith(u"/start");
    });
    QCOMPARE(startSent, published);
    // Compares two truths, so it checks both rows: the refusal text must be there when publishing
    // failed and must not be there when it worked.
    QCOMPARE(model->startErrors().value(id) == AppModel::startRefusedText, !published);
}

void TestHostingHooks::liveAppAndBackupSwitches()
{
    serveList(
        {listed(QStringLiteral("web"), QStringLiteral("Web"), QStringLiteral("nodejs"), {3000}),
         listed(QStringLiteral("bare"), QStringLiteral("Bare"), QStringLiteral("docker"), {}),
         listed(QStringLiteral("api"), QStringLiteral("Api"), QStringLiteral("docker"), {5000})});
    awaitTask(model->refresh());
    protection->setLiveApp(QStringLiteral("web"), true); // before any hook: nobody hears it

    Window window(*model, *protection, *sleeper, running);
    window.loop->restart();
    // Installing the hooks does not replay switches thrown earlier.
    QVERIFY(window.account.calls.isEmpty());

    // A docker Runner without a port is switched on: it is not listed, so no docker either.
    protection->setLiveApp(QStringLiteral("bare"), true);
    QCOMPARE(window.account.calls, QStringList{QStringLiteral("setLiveApp bare on")});
    QCOMPARE(window.account.lastAnyLiveAppOn, std::optional(true));
    QCOMPARE(window.account.lastHasDocker, std::optional(false));
    // "web" is included although it was switched on before the hooks came: each call carries the
    // whole current set, not just the change.
    QCOMPARE(
        window.account.lastLiveAppRunners,
        std::optional(LiveAppRunners{{QStringLiteral("web"), 3000, QStringLiteral("nodejs")}}));

    protection->setLiveApp(QStringLiteral("api"), true);
    QCOMPARE(window.account.calls.last(), QStringLiteral("setLiveApp api on"));
    QCOMPARE(window.account.lastHasDocker, std::optional(true));
    // "api" comes before "web", though it was both served and switched on after it, so the list
    // follows neither of those orders.
    QCOMPARE(
        window.account.lastLiveAppRunners,
        std::optional(LiveAppRunners{{QStringLiteral("api"), 5000, QStringLiteral("docker")},
                                     {QStringLiteral("web"), 3000, QStringLiteral("nodejs")}}));

    protection->setLiveApp(QStringLiteral("api"), false);
    protection->setLiveApp(QStringLiteral("web"), false);
    QCOMPARE(window.account.calls.last(), QStringLiteral("setLiveApp web off"));
    QCOMPARE(window.account.lastAnyLiveAppOn, std::optional(true)); // "bare" is still on
    // An empty list is not the same as no list: the account was told that nothing is left to
    // serve.
    QCOMPARE(window.account.lastLiveAppRunners, std::optional(LiveAppRunners{}));

    protection->setBackup(QStringLiteral("web"), true);
    QCOMPARE(window.account.calls.last(), QStringLiteral("runBackup web on"));
}

void TestHostingHooks::removedRunnerLeavesTheLiveAppSetAtOnce()
{
    serveList(
        {listed(QStringLiteral("web"), QStringLiteral("Web"), QStringLiteral("nodejs"), {3000}),
         listed(QStringLiteral("api"), QStringLiteral("Api"), QStringLiteral("docker"), {5000})});
    awaitTask(model->refresh());
    Window window(*model, *protection, *sleeper, running);
    window.loop->restart();
    protection->setLiveApp(QStringLiteral("web"), true);
    protection->setLiveApp(QStringLiteral("api"), true);
    // Docker counts here only because of "api", so it has to go when "api" does.
    QCOMPARE(window.account.lastHasDocker, std::optional(true));

    // "api" was deleted while "web" stays on: the account hears the shorter list at once.
    serveList(
        {listed(QStringLiteral("web"), QStringLiteral("Web"), QStringLiteral("nodejs"), {3000})});
    // The model must have the shorter list before the removal below, since the hook builds its set
    // from what is listed.
    awaitTask(model->refresh());
    protection->remove(QStringLiteral("api"));
    QCOMPARE(window.account.calls.last(), QStringLiteral("setLiveApp api off"));
    QCOMPARE(window.account.lastAnyLiveAppOn, std::optional(true));
    QCOMPARE(window.account.lastHasDocker, std::optional(false));
    QCOMPARE(
        window.account.lastLiveAppRunners,
        std::optional(LiveAppRunners{{QStringLiteral("web"), 3000, QStringLiteral("nodejs")}}));
}

void TestHostingHooks::lastRestartOwnsTheHooks()
{
    const QString id = createRunner(QStringLiteral("Shop"));
    awaitTask(model->refresh());
    const TemplateRunLedger::Decision decision{id, QStringLiteral("shop-template"), true};
    // This sweep ignores the reporter, so no report calls mix with the backup calls counted below.
    model->setTemplateRunSweep([decision](const QList<BucketSummary>&,
                                          const AppModel::TemplateRunReporter&,
                                          const AppModel::RunOutcomeHandler& onOutcome) {
        if (onOutcome)
            onOutcome(decision);
    });

    // Two windows share one model and one set of switches, but each has its own account and
    // toasts, which show whose hooks ran.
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

    // Restarting takes the hooks back. From here the first window's counts grow while the second's
    // stay at one.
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

// No widgets are used, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestHostingHooks)

#include "tst_hostinghooks.moc"
