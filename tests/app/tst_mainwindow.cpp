// The main window's start-up orchestration over the runtime model on the simulated machine
// (the guest simulator program boots as the guest) and the Runner model over an in-process
// guest simulator: first page, provisioning, the one automatic start, the ready sequence, and
// what happens when hosting stops being ready.

#include "Screenshot.h"
#include "WindowHarness.h"

#include "account-ui/views/ProjectEmailView.h"
#include "account-ui/views/RunnerProtectionViews.h"
#include "account-ui/views/VelmoraView.h"
#include "app/ToastCenter.h"
#include "app/views/DetailRouter.h"
#include "app/views/SidebarView.h"
#include "assist/views/BucketLogsDetail.h"
#include "console/views/DockerShellSessionStore.h"
#include "console/views/DockerShellView.h"
#include "console/views/OstrelTerminalView.h"
#include "runner-detail/BucketDetailController.h"
#include "runner-detail/views/BucketDetail.h"
#include "runners/views/SharedVolumeApprovalSection.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTimer>

using app::SidebarSelection;
using apptest::OpenWindow;
using apptest::WindowHarness;

namespace {

constexpr int bootTimeout = 60000; // a bound for a loaded two-core machine, not a wait

const QString syncCall = u"syncGuestCodeIfStale " + apptest::bundledCodeVersion;
const QString publishCall = QStringLiteral("publishPublicHostToGuest");
const QString readyCall = QStringLiteral("onOstrelBecameReady");
const QString emailCall = QStringLiteral("refreshProjectEmail");
const QString restoreCall = QStringLiteral("restoreFromBackup");
const QString stoppingCall = QStringLiteral("onOstrelStopping");

// The loop of the running machine is not part of these tests: a refresh stands in for its first
// pass, which is what lets hosting become ready.
void bootAndRefresh(WindowHarness& harness)
{
    QTRY_VERIFY_WITH_TIMEOUT(harness.runtime->shellReady(), bootTimeout);
    testsupport::waitFor(harness.model->refresh());
}

} // namespace

class TestMainWindow final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void opensOnTheHostingPage();
    void automaticStart_data();
    void automaticStart();
    void noSecondStartWhileRunning();
    void readySequence_data();
    void readySequence();
    void leavingReadyAndStartingAgain();
    void firstStartToastLeadsToTheLogs();
    void ctrlQAsksTheApplicationToQuit();
    void runnerTerminalKeepsEachRunnersShell();
    void runnerOverviewRoutesAndDeletes();
    void longRunnerNamesEndInAnEllipsis();
    void accountPagesOpenFromTheSidebar();
};

void TestMainWindow::initTestCase()
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void TestMainWindow::opensOnTheHostingPage()
{
    WindowHarness harness(QStringLiteral("open"));
    QVERIFY(harness.listening);
    harness.setAutoStart(false);
    const OpenWindow opened = harness.open();
    MainWindow& window = *opened.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), QStringLiteral("Tarnwick"));
    QCOMPARE(window.minimumSize(), QSize(640, 420));
    window.resize(100, 100);
    QVERIFY(window.width() >= 640 && window.height() >= 420);

    // The split view: the sidebar's pane on the left, the detail column on the right.
    QCOMPARE(window.content()->widget(0), window.sidebar());
    QCOMPARE(window.sidebar()->objectName(), QStringLiteral("sidebar"));
    QCOMPARE(window.content()->widget(1), window.detail());

    // The first refresh reaches the guest, then the hosting page is chosen and titles the window.
    QTRY_COMPARE(window.state().selection(), std::optional(SidebarSelection::runtime()));
    QCOMPARE(harness.listRequests(), 1);
    QVERIFY(harness.model->serviceReachable());
    QCOMPARE(window.detail()->currentPage()->objectName(), QStringLiteral("RuntimeView"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Ostrel"));

    // Hosting is shown with the kind of machine it runs on.
    QCOMPARE(window.findChild<QWidget*>(QStringLiteral("ostrelStatusDot"))->accessibleName(),
             QStringLiteral("Ostrel status: Stopped"));
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("backendNote"))->text(),
             QStringLiteral("simulated"));
    QTRY_VERIFY(harness.runtime->provisioning().isReady());
    QVERIFY(window.startup().didAutoStartHosting());
    QCOMPARE(harness.runtime->stateText(), QStringLiteral("Stopped"));
    QVERIFY(apptest::saveScreenshot(window, QStringLiteral("mainwindow-open")));
}

void TestMainWindow::automaticStart_data()
{
    QTest::addColumn<int>("stored"); // 0: absent, 1: false, 2: the text "no", 3: true
    QTest::addColumn<bool>("starts");
    QTest::newRow("absent") << 0 << true;
    QTest::newRow("stored false") << 1 << false;
    QTest::newRow("the text no") << 2 << true;
    QTest::newRow("stored true") << 3 << true;
}

void TestMainWindow::automaticStart()
{
    QFETCH(int, stored);
    QFETCH(bool, starts);
    WindowHarness harness(QStringLiteral("auto"));
    if (stored == 0)
        harness.setAutoStart(std::nullopt);
    else if (stored == 2)
        harness.hosting.preferences.setText(QStringLiteral("autoStartOstrel"),
                                            QStringLiteral("no"));
    else
        harness.setAutoStart(stored == 3);
    QSignalSpy states(harness.runtime.get(), &hosting::RuntimeModel::stateTextChanged);
    const OpenWindow opened = harness.open();

    // Provisioning of the prepared folder is ready at once; the decision follows it.
    QTRY_VERIFY(harness.runtime->provisioning().isReady());
    QTRY_VERIFY(opened.window->startup().didAutoStartHosting());
    if (!starts) {
        QCOMPARE(harness.runtime->stateText(), QStringLiteral("Stopped"));
        QVERIFY(states.isEmpty());
        QTRY_COMPARE(opened.window->state().selection(),
                     std::optional(SidebarSelection::runtime()));
        return;
    }
    QVERIFY(!states.isEmpty());
    QCOMPARE(states.first().first().toString(), QStringLiteral("Starting…"));
    QTRY_VERIFY_WITH_TIMEOUT(harness.runtime->isRunning(), bootTimeout);
}

void TestMainWindow::noSecondStartWhileRunning()
{
    WindowHarness harness(QStringLiteral("running"));
    harness.setAutoStart(true);
    // Started by the user before provisioning is ready.
    harness.runtime->start();
    QTRY_VERIFY_WITH_TIMEOUT(harness.runtime->isRunning(), bootTimeout);
    QSignalSpy states(harness.runtime.get(), &hosting::RuntimeModel::stateTextChanged);

    const OpenWindow first = harness.open();
    QTRY_VERIFY(first.window->startup().didAutoStartHosting());
    // A second window opened later decides for itself, and starts nothing either.
    const OpenWindow second = harness.open();
    QTRY_VERIFY(second.window->startup().didAutoStartHosting());
    QVERIFY(states.isEmpty()); // a second start would have said "Shutdown not confirmed"
    QCOMPARE(harness.runtime->lastError(), std::nullopt);
    QVERIFY(harness.runtime->isRunning());
}

void TestMainWindow::readySequence_data()
{
    QTest::addColumn<bool>("identity");
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("runners");
    QTest::addColumn<QStringList>("afterEmail");
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<bool>("newRunner");
    // First refresh, the hosting loop's first pass, ready sequence, follow-up.
    QTest::addColumn<int>("listRequests");

    QTest::newRow("no Runners, no backup identity")
        << false << false << false << QStringList() << true << false << 3;
    QTest::newRow("no Runners, identity, no link")
        << true << false << false << QStringList() << false << true << 4;
    QTest::newRow("no Runners, identity and link")
        << true << true << false << QStringList{restoreCall} << false << true << 4;
    QTest::newRow("Runners") << false << true << true << QStringList() << false << false << 3;
}

void TestMainWindow::readySequence()
{
    QFETCH(bool, identity);
    QFETCH(bool, link);
    QFETCH(bool, runners);
    QFETCH(QStringList, afterEmail);
    QFETCH(bool, recovery);
    QFETCH(bool, newRunner);
    QFETCH(int, listRequests);

    WindowHarness harness(QStringLiteral("ready"));
    harness.setAutoStart(std::nullopt);
    QString docker;
    QString site;
    if (runners) {
        docker = harness.createRunner(QStringLiteral("shop"), QStringLiteral("docker"),
                                      RollupState::running);
        site = harness.createRunner(QStringLiteral("site"), QStringLiteral("static"),
                                    RollupState::running);
    }
    const OpenWindow opened = harness.open(identity);
    if (link)
        opened.account->setLink(VelmoraLink{QStringLiteral("p"),
                                            QStringLiteral("https://p.example"),
                                            QStringLiteral("10.0.0.2"),
                                            {},
                                            true,
                                            {}});
    if (runners)
        opened.protection->setLiveApp(docker, true);

    // The window starts hosting on its own; the machine boots, its shell attaches, and the
    // first refresh already reached the guest: hosting is ready and the sequence runs.
    QTRY_VERIFY_WITH_TIMEOUT(opened.window->hostingReady(), bootTimeout);
    QTRY_VERIFY(opened.account->calls.contains(emailCall));
    QTRY_COMPARE(harness.listRequests(), listRequests);
    // Turning the docker Runner's Live App switch on reached the account through the hooks
    // the window installed when it was shown.
    const QStringList switched =
        runners ? QStringList{u"setLiveApp " + docker + u" on"} : QStringList();
    QCOMPARE(opened.account->callsWithoutUpkeep(),
             switched + QStringList({syncCall, publishCall, readyCall, emailCall}) + afterEmail);
    QTRY_COMPARE(opened.window->state().showNewBucketPopover(), newRunner);
    QCOMPARE(opened.window->state().showRecovery(), recovery);
    QVERIFY(opened.window->startup().didAutoOpenNewRunner());
    QVERIFY(!opened.window->startup().pendingGenuineHostingStart());

    // The account learns the Live App Runners: the docker one has its switch on and a port.
    QCOMPARE(opened.account->lastAnyLiveAppOn, std::optional(runners));
    QCOMPARE(opened.account->lastHasDocker, std::optional(runners));
    LiveAppRunners expected;
    if (runners) {
        const BucketSummary& shop =
            *std::find_if(harness.model->buckets().cbegin(), harness.model->buckets().cend(),
                          [&docker](const BucketSummary& bucket) { return bucket.id == docker; });
        QVERIFY(!shop.ports.isEmpty());
        expected.append({docker, shop.ports.first(), QStringLiteral("docker")});
    }
    QCOMPARE(opened.account->lastLiveAppRunners, std::optional(expected));
    QCOMPARE(opened.window->currentLiveAppRunners(), expected);
    QCOMPARE(opened.window->currentLiveAppHasDocker(), runners);
    if (!runners)
        return;
    // A docker Runner whose switch is off does not make the Live App set a docker one.
    opened.protection->setLiveApp(docker, false);
    opened.protection->setLiveApp(site, true);
    QVERIFY(!opened.window->currentLiveAppHasDocker());
    QCOMPARE(opened.window->currentLiveAppRunners().size(), 1);
    QCOMPARE(opened.window->currentLiveAppRunners().first().bucketId, site);
}

void TestMainWindow::leavingReadyAndStartingAgain()
{
    WindowHarness harness(QStringLiteral("again"));
    harness.setAutoStart(std::nullopt);
    const QString id = harness.createRunner(QStringLiteral("shop"), QStringLiteral("docker"),
                                            RollupState::running);
    const OpenWindow opened = harness.open();
    MainWindow& window = *opened.window;
    const QStringList firstSequence{syncCall, publishCall, readyCall, emailCall};
    QTRY_VERIFY_WITH_TIMEOUT(window.hostingReady(), bootTimeout);
    QTRY_COMPARE(opened.account->callsWithoutUpkeep(), firstSequence);

    // A refresh that fails while the machine runs leaves the ready state: back to the hosting
    // page. Ready again without a new start runs no second sequence.
    window.state().setSelection(SidebarSelection::bucketConfig(id));
    guestsim::GuestSimulator::Fault fault;
    fault.method = "GET";
    fault.path = QStringLiteral("/health");
    fault.status = 500;
    harness.sim.addFault(fault);
    testsupport::waitFor(harness.model->refresh());
    QVERIFY(!window.hostingReady());
    QCOMPARE(window.state().selection(), std::optional(SidebarSelection::runtime()));
    harness.sim.clearFaults();
    testsupport::waitFor(harness.model->refresh());
    QVERIFY(window.hostingReady());
    QTest::qWait(50);
    QCOMPARE(opened.account->callsWithoutUpkeep(), firstSequence);

    // Hosting stops while a Runner's page shows: the hosting page again, the account told once.
    window.state().setSelection(SidebarSelection::bucketLogs(id));
    opened.protection->setLiveApp(id, true);
    const auto stopped = testsupport::started(harness.runtime->stop());
    QTRY_VERIFY_WITH_TIMEOUT(stopped->has_value(), bootTimeout);
    QVERIFY(!harness.runtime->isRunning());
    QCOMPARE(window.state().selection(), std::optional(SidebarSelection::runtime()));
    QTRY_COMPARE(opened.account->calls.count(stoppingCall), 1);
    QCOMPARE(opened.account->lastAnyLiveAppOn, std::optional(true));
    QCOMPARE(opened.account->lastLiveAppRunners->size(), 1);
    QCOMPARE(opened.account->lastLiveAppRunners->first().bucketId, id);
    QVERIFY(window.startup().pendingGenuineHostingStart() == false);

    // A new start: the account steps run again, the e-mail and the offer do not.
    harness.runtime->start();
    bootAndRefresh(harness);
    QTRY_VERIFY(window.hostingReady());
    const QStringList afterRestart =
        firstSequence +
        QStringList{u"setLiveApp " + id + u" on", stoppingCall, syncCall, publishCall, readyCall};
    QTRY_COMPARE(opened.account->callsWithoutUpkeep(), afterRestart);
    QTest::qWait(50);
    QCOMPARE(opened.account->calls.count(emailCall), 1);
}

void TestMainWindow::firstStartToastLeadsToTheLogs()
{
    WindowHarness harness(QStringLiteral("toast"));
    harness.animateToasts = false;
    harness.setAutoStart(false);
    const QString id =
        harness.createRunner(QStringLiteral("blog"), QStringLiteral("docker"), RollupState::failed);
    // The template-run ledger decides this Runner's first start at the first refresh.
    int sweeps = 0;
    harness.model->setTemplateRunSweep([&sweeps, id](const QList<BucketSummary>&,
                                                     const AppModel::TemplateRunReporter&,
                                                     const AppModel::RunOutcomeHandler& onOutcome) {
        if (sweeps++ == 0 && onOutcome)
            onOutcome({id, QStringLiteral("blog-template"), false});
    });
    const OpenWindow opened = harness.open();
    opened.account->setLink(VelmoraLink{QStringLiteral("p"),
                                        QStringLiteral("https://p.example"),
                                        QStringLiteral("10.0.0.2"),
                                        {},
                                        true,
                                        {}});
    opened.account->setGreen(true);
    MainWindow& window = *opened.window;
    QTRY_VERIFY(!window.contentDisabled());

    // The failed first start shows its toast over the window, with the Runner's name.
    QTRY_VERIFY(window.toastCenter().current().has_value());
    QCOMPARE(window.toastCenter().current()->title(), QStringLiteral("blog didn't start"));
    auto* action = window.findChild<QAbstractButton*>(QStringLiteral("runnerToastAction"));
    QVERIFY(action && action->isVisible());
    QCOMPARE(action->text(), QStringLiteral("View logs"));
    // It floats over the body at the bottom-trailing corner; it is not a pane of the split view.
    const auto* host = window.findChild<QWidget*>(QStringLiteral("runnerToastHost"));
    QVERIFY(host && host->parentWidget() == window.body());
    QCOMPARE(window.content()->count(), 2);
    QVERIFY(host->geometry().bottom() > window.body()->height() * 3 / 4);
    QVERIFY(host->geometry().right() > window.body()->width() * 3 / 4);
    QVERIFY(apptest::saveScreenshot(window, QStringLiteral("mainwindow-toast")));

    // Its action opens the Runner's logs and takes the toast away.
    action->click();
    QCOMPARE(window.state().selection(), std::optional(SidebarSelection::bucketLogs(id)));
    QVERIFY(!window.toastCenter().current().has_value());
    auto* logs = qobject_cast<BucketLogsDetail*>(window.detail()->currentPage());
    QVERIFY(logs);
    QCOMPARE(logs->bucket().id, id);
    QTRY_VERIFY(!logs->rawOutput().isEmpty()); // read from the guest
}

void TestMainWindow::ctrlQAsksTheApplicationToQuit()
{
    WindowHarness harness(QStringLiteral("quit"));
    harness.setAutoStart(false);
    const OpenWindow opened = harness.open();
    MainWindow& window = *opened.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // With a link and the guest in place no sheet holds the window: the keys reach it.
    opened.account->setLink(VelmoraLink{QStringLiteral("p"),
                                        QStringLiteral("https://p.example"),
                                        QStringLiteral("10.0.0.2"),
                                        {},
                                        true,
                                        {}});
    QTRY_VERIFY(!window.contentDisabled());
    auto* quit = window.findChild<QAction*>(QStringLiteral("quitAction"));
    QVERIFY(quit);
    QCOMPARE(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QSignalSpy triggered(quit, &QAction::triggered);

    // The quit must arrive as the application's quit event, where the quit coordinator sits.
    struct QuitCounter : QObject {
        int quits = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
                ++quits;
                QCoreApplication::exit(0); // as the coordinator would, with no machine running
                return true;
            }
            return false;
        }
    } counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    // QCoreApplication::quit() acts only inside the application's own event loop.
    QTimer::singleShot(0, &window,
                       [&window] { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); });
    QTimer::singleShot(5000, &window, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QCoreApplication::instance()->removeEventFilter(&counter);
    QCOMPARE(triggered.size(), 1);
    QCOMPARE(counter.quits, 1);
}

QTEST_MAIN(TestMainWindow)
void TestMainWindow::runnerTerminalKeepsEachRunnersShell()
{
    WindowHarness harness(QStringLiteral("shell"));
    harness.setAutoStart(false);
    const QString shop = harness.createRunner(QStringLiteral("shop"), QStringLiteral("docker"),
                                              RollupState::running);
    const QString blog = harness.createRunner(QStringLiteral("blog"), QStringLiteral("docker"),
                                              RollupState::running);
    const OpenWindow opened = harness.open();
    MainWindow& window = *opened.window;
    QTRY_COMPARE(window.state().selection(), std::optional(SidebarSelection::runtime()));
    testsupport::waitFor(harness.model->refresh());

    // The Runner's Terminal entry shows its container shell, on the Runner's own terminal.
    const auto shownShell = [&window] {
        return qobject_cast<DockerShellView*>(window.detail()->currentPage());
    };
    window.state().setSelection(SidebarSelection::bucketTerminal(shop));
    QVERIFY(shownShell());
    QCOMPARE(shownShell()->bucket().id, shop);
    DockerShellSessionState* shopShell = &window.shellSessions().session(shop);
    QCOMPARE(shownShell()->terminalView()->terminal(), shopShell->host().view());
    QTRY_VERIFY(shopShell->feed());
    shopShell->feed()(QStringLiteral("shop output"));

    window.state().setSelection(SidebarSelection::bucketTerminal(blog));
    QCOMPARE(shownShell()->bucket().id, blog);
    QVERIFY(shownShell()->terminalView()->terminal() != shopShell->host().view());

    // Back on the first Runner: a new page over the same state and terminal contents.
    window.state().setSelection(SidebarSelection::bucketTerminal(shop));
    QCOMPARE(&window.shellSessions().session(shop), shopShell);
    QCOMPARE(shownShell()->terminalView()->terminal(), shopShell->host().view());
    QVERIFY(shopShell->host().view()->lineText(0).startsWith(QStringLiteral("shop output")));
}

void TestMainWindow::runnerOverviewRoutesAndDeletes()
{
    WindowHarness harness(QStringLiteral("overview"));
    harness.setAutoStart(false);
    const QString shop = harness.createRunner(QStringLiteral("Shop"), QStringLiteral("static"),
                                              RollupState::running);
    const QString blog = harness.createRunner(QStringLiteral("Blog"), QStringLiteral("nodejs"),
                                              RollupState::stopped);
    const OpenWindow opened = harness.open();
    MainWindow& window = *opened.window;
    VelmoraLink link;
    link.projectName = QStringLiteral("demo");
    link.publicURL = QStringLiteral("https://demo.example.net");
    opened.account->setLink(link); // the sign-in gate opens
    QTRY_VERIFY(harness.runtime->provisioning().isReady());
    QTRY_COMPARE(window.state().selection(), std::optional(SidebarSelection::runtime()));
    testsupport::waitFor(harness.model->refresh());
    const auto shownOverview = [&window] {
        return qobject_cast<BucketDetail*>(window.detail()->currentPage());
    };

    // A Runner's overview: its own page, titled with its name, with the approval card's place,
    // asking the guest for the Runner's status on the window's sleeper.
    window.state().setSelection(SidebarSelection::bucket(shop));
    QVERIFY(shownOverview());
    QCOMPARE(shownOverview()->controller().bucket().id, shop);
    QCOMPARE(window.windowTitle(), QStringLiteral("Shop"));
    QVERIFY(shownOverview()->findChild<SharedVolumeApprovalSection*>());
    // A static Runner's page carries the source-folder sync panel.
    QVERIFY(shownOverview()->findChild<QWidget*>(QStringLiteral("VibeSourceSyncPanel")));
    QTRY_VERIFY(shownOverview()->controller().status().has_value());
    const auto statusRequests = [&harness](const QString& id) {
        int count = 0;
        for (const auto& request : harness.sim.requests())
            count += request.path == u"/buckets/" + id + u"/status" ? 1 : 0;
        return count;
    };
    QCOMPARE(statusRequests(shop), 1);
    // The Runner's protection switches, kept in the window's switches.
    auto* protection = shownOverview()->findChild<RunnerProtectionSection*>();
    QVERIFY(protection);
    protection->backup()->toggle()->click();
    QCOMPARE(opened.protection->protection(shop), (RunnerProtection{true, false}));
    QVERIFY(apptest::saveScreenshot(window, QStringLiteral("mainwindow-runner-overview")));

    // Another Runner gets a fresh page; the old one stops asking.
    QPointer<BucketDetail> first = shownOverview();
    window.state().setSelection(SidebarSelection::bucket(blog));
    QVERIFY(shownOverview() && shownOverview() != first.data());
    QCOMPARE(window.windowTitle(), QStringLiteral("Blog"));
    QTRY_VERIFY(!first);
    QTRY_VERIFY(shownOverview()->controller().status().has_value()); // now waiting 2 s
    harness.sleeper.advance(std::chrono::seconds(4));
    QTRY_VERIFY(statusRequests(blog) >= 2);
    QCOMPARE(statusRequests(shop), 1);

    // A confirmed delete lands on the hosting page and forgets the Runner's switches.
    opened.protection->setLiveApp(blog, true);
    QTRY_VERIFY(window.body()->isEnabled());
    shownOverview()->findChild<QPushButton*>(QStringLiteral("deleteButton"))->click();
    QMessageBox* dialog = shownOverview()->deleteConfirmation();
    QVERIFY(dialog);
    QCOMPARE(dialog->text(), BucketDetailController::deleteTitle(QStringLiteral("Blog")));
    dialog->findChild<QPushButton*>(QStringLiteral("deleteRunnerButton"))->click();
    QTRY_COMPARE(window.state().selection(), std::optional(SidebarSelection::runtime()));
    QVERIFY(!harness.sim.runnerIds().contains(blog));
    QVERIFY(!opened.protection->protection(blog).liveApp);
}

void TestMainWindow::longRunnerNamesEndInAnEllipsis()
{
    // A name with no space to break at, as the guest allows them.
    const QString name = QStringLiteral("customer-portal-staging-environment-for-the-north-region");
    WindowHarness harness(QStringLiteral("long-name"));
    const QString id = harness.createRunner(name, QStringLiteral("static"), RollupState::running);
    const OpenWindow opened = harness.open();
    MainWindow& window = *opened.window;
    window.resize(1272, 712); // a 1280x720 screen, less the window frame
    VelmoraLink link;
    link.projectName = QStringLiteral("demo");
    link.publicURL = QStringLiteral("https://demo.example.net");
    opened.account->setLink(link);
    QTRY_VERIFY(harness.runtime->provisioning().isReady());
    testsupport::waitFor(harness.model->refresh());
    const auto shownName = [&window, &name]() -> QLabel* {
        for (QLabel* label : window.sidebar()->findChildren<QLabel*>(u"runnerName"_qs))
            if (label->property("fullText").toString() == name && label->isVisible())
                return label;
        return nullptr;
    };
    window.state().setSelection(SidebarSelection::bucket(id));
    auto* overview = qobject_cast<BucketDetail*>(window.detail()->currentPage());
    QVERIFY(overview);
    QTRY_VERIFY(overview->controller().status().has_value());
    // The overview's title does not push the sidebar narrower than it opens, and no text of
    // the window is cut without "…" (the screen check of the screenshot).
    QTRY_VERIFY_WITH_TIMEOUT(shownName(), 20000); // the sidebar lists Runners once hosting runs
    QVERIFY2(shownName()->text().endsWith(QChar(0x2026)), qPrintable(shownName()->text()));
    QCOMPARE(window.sidebar()->width(), SidebarView::sidebarIdealWidth);
    QVERIFY(apptest::saveScreenshot(window, QStringLiteral("mainwindow-long-name")));

    // The delete dialog's title keeps the name's ends and fits.
    overview->findChild<QPushButton*>(QStringLiteral("deleteButton"))->click();
    QMessageBox* dialog = overview->deleteConfirmation();
    QVERIFY(dialog);
    QVERIFY(dialog->text().contains(QChar(0x2026)));
    QVERIFY(apptest::saveScreenshot(*dialog, QStringLiteral("mainwindow-long-name-delete")));
    dialog->reject();
}

void TestMainWindow::accountPagesOpenFromTheSidebar()
{
    WindowHarness harness(QStringLiteral("account-pages"));
    harness.setAutoStart(false);
    const OpenWindow opened = harness.open();
    MainWindow& window = *opened.window;
    VelmoraLink link;
    link.projectName = QStringLiteral("demo");
    link.publicURL = QStringLiteral("https://demo.example.net");
    opened.account->setLink(link); // the sign-in gate opens
    QTRY_COMPARE(window.state().selection(), std::optional(SidebarSelection::runtime()));

    // The account entry: the account screen, titled "Velmora".
    window.state().setSelection(SidebarSelection::velmora());
    QVERIFY(qobject_cast<VelmoraView*>(window.detail()->currentPage()));
    QCOMPARE(window.windowTitle(), QStringLiteral("Velmora"));
    QVERIFY(apptest::saveScreenshot(window, QStringLiteral("mainwindow-account")));

    // The e-mail entry: the mailbox page, which fetches the record at once.
    opened.account->calls.clear();
    window.state().setSelection(SidebarSelection::velmoraEmail());
    QVERIFY(qobject_cast<ProjectEmailView*>(window.detail()->currentPage()));
    QCOMPARE(window.windowTitle(), QStringLiteral("Project Email"));
    QTRY_VERIFY(opened.account->calls.contains(emailCall));
    QVERIFY(apptest::saveScreenshot(window, QStringLiteral("mainwindow-email")));
}

#include "tst_mainwindow.moc"
