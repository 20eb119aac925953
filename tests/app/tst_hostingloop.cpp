// The main window's hosting loop, against the real Runner model and guest client talking to the
// in-process guest simulator. The hooks it installs: tst_hostinghooks.

#include "HostingLoopFixture.h"

#include "storage/EncryptedVolume.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using simtest::awaitTask;

using namespace hostingloop;

class TestHostingLoop final : public Fixture {
    Q_OBJECT
private slots:
    void init() { Fixture::init(); }
    void cleanup() { Fixture::cleanup(); }

    void scheduleOverThirtyOnePasses();
    void stoppedMachineClearsReachabilityAndError();
    void endsWithoutAnotherRefresh_data();
    void endsWithoutAnotherRefresh();
    void slowRefreshDelaysThePass();
    void aPassThatDoesNotEndIsReported();
    void aRequestGivenUpAfterTheNoticeKeepsIt();
    void restartDuringAPassLeavesOneLoop();
    void heldHealIsNotStartedAgainAndEndsWithTheLoop();
    void vanishedSpaceMarksTheRunnersUntilItIsBack();
};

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
    // A deleted Runner leaves the fleet's backup at once, not at the next switch change.
    protection->remove(QStringLiteral("deleted"));
    QCOMPARE(window.account.calls.last(), QStringLiteral("runBackup deleted on"));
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

void TestHostingLoop::aPassThatDoesNotEndIsReported()
{
    // The list request hangs (a guest that drips its answer); the window must not keep saying
    // all is well meanwhile.
    auto slow = fault(QStringLiteral("/buckets"), "GET");
    slow.delay = 5s;
    guest->sim.addFault(slow);
    running = true;
    Window window(*model, *protection, *sleeper, running);
    window.loop->setPassOverdueAfter(50ms);
    QSignalSpy overdue(window.loop.get(), &app::HostingLoop::passOverdue);
    window.loop->restart();
    QVERIFY(QTest::qWaitFor([&] { return guest->clock.pending() == 1; }));
    QTRY_COMPARE(overdue.count(), 1);
    QVERIFY(!model->serviceReachable());
    QCOMPARE(model->lastError().value_or(QString()),
             u"Ostrel is not answering: no reply for 1 second. Velmora keeps waiting for it."_qs);

    // Once the pass ends, the refresh that succeeded says so, and a pass in time is not
    // reported.
    guest->clock.runAll();
    QVERIFY(waitForSleep());
    QVERIFY(model->serviceReachable());
    QVERIFY(!model->lastError());
    QCOMPARE(overdue.count(), 1);
}

void TestHostingLoop::aRequestGivenUpAfterTheNoticeKeepsIt()
{
    // The notice comes before the guest client gives up on a request; the refresh that then
    // fails must not turn the window back to "starting" while the guest still does not answer.
    static_assert(app::HostingLoop::passOverdueAfter < BucketAPIClient::answerTimeout);
    auto late = fault(QStringLiteral("/buckets"), "GET");
    late.delay = 5s;
    late.status = 503;
    late.times = 1;
    guest->sim.addFault(late);
    running = true;
    Window window(*model, *protection, *sleeper, running);
    window.loop->setPassOverdueAfter(50ms);
    QSignalSpy overdue(window.loop.get(), &app::HostingLoop::passOverdue);
    window.loop->restart();
    QVERIFY(QTest::qWaitFor([&] { return guest->clock.pending() == 1; }));
    QTRY_COMPARE(overdue.count(), 1);
    const QString notice =
        u"Ostrel is not answering: no reply for 1 second. Velmora keeps waiting for it."_qs;

    guest->clock.runAll(); // the request fails in the end
    QVERIFY(waitForSleep());
    QVERIFY(!model->serviceReachable());
    QCOMPARE(model->lastError().value_or(QString()), notice);

    // The next pass is answered: the notice goes.
    sleeper->advance(app::HostingLoop::passInterval);
    QTRY_VERIFY(model->serviceReachable());
    QVERIFY(!model->lastError());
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

void TestHostingLoop::heldHealIsNotStartedAgainAndEndsWithTheLoop()
{
    running = true;
    Window window(*model, *protection, *sleeper, running);
    window.encryptedSpace.holdHeals = true;
    window.loop->restart();
    QVERIFY(waitForSleep());
    QCOMPARE(window.encryptedSpace.heldHeals, 1);
    QVERIFY(window.loop->isHealing());
    // Passes 1 to 5: the fifth would heal, but the first heal has not ended.
    for (int pass = 1; pass <= 5; ++pass) {
        sleeper->advance(app::HostingLoop::passInterval);
        QVERIFY(waitForSleep());
    }
    QCOMPARE(window.encryptedSpace.calls, QStringList{QStringLiteral("heal")});

    // The machine stops: the loop ends and takes the heal with it.
    running = false;
    window.loop->restart();
    QTRY_COMPARE(window.encryptedSpace.heldHeals, 0);
    QVERIFY(!window.loop->isHealing());
}

// The encrypted space goes away while hosting runs: the heal finds it gone, and the Runner
// model says so at once (its Runners no longer read as running) until the space is back.
void TestHostingLoop::vanishedSpaceMarksTheRunnersUntilItIsBack()
{
    serveList(
        {listed(QStringLiteral("web"), QStringLiteral("Web"), QStringLiteral("static"), {8080})});
    running = true;
    Window window(*model, *protection, *sleeper, running);
    window.encryptedSpace.healResult = true;
    window.encryptedSpace.healStatus = storage::EncryptedVolume::droppedStatus;
    QSignalSpy problems(model.get(), &AppModel::storageProblemChanged);
    window.loop->restart();
    QVERIFY(waitForSleep());
    QTRY_COMPARE(model->storageProblem(), std::optional(app::HostingLoop::storageUnreachableText));
    QCOMPARE(model->overall(), RollupState::degraded);

    // Five passes later the heal finds the space mounted again.
    window.encryptedSpace.healResult = false;
    window.encryptedSpace.healStatus.reset();
    for (int pass = 1; pass <= 5; ++pass) {
        sleeper->advance(app::HostingLoop::passInterval);
        QVERIFY(waitForSleep());
    }
    QTRY_COMPARE(model->storageProblem(), std::nullopt);
    QCOMPARE(model->overall(), RollupState::running);
    QCOMPARE(problems.size(), 2);
}

QTEST_GUILESS_MAIN(TestHostingLoop)

#include "tst_hostingloop.moc"
