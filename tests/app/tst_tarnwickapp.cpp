// The application object: what it builds before any window, its scenes and commands, and the
// whole start-up on the simulated machine with the Runner model reaching the guest through the
// local API bridge, as the application runs it.

#include "HostingFixture.h"
#include "Screenshot.h"
#include "StandardPages.h"

#include "GuestSimulator.h"
#include "account-model/ProtectionModel.h"
#include "app/LaunchReset.h"
#include "app/LaunchSteps.h"
#include "app/MainWindowState.h"
#include "app/QuitCoordinator.h"
#include "app/views/AppearanceApplier.h"
#include "app/views/MenuBarExtra.h"
#include "app/views/MenuBarView.h"
#include "app/views/SettingsWindow.h"
#include "app/views/TarnwickApp.h"
#include "app/views/UndismissableSheet.h"
#include "console/TerminalSessionModel.h"
#include "console/views/TerminalWorkspaceView.h"
#include "core/Sleeper.h"
#include "guest-api/BucketAPIClient.h"
#include "hosting/OstrelSecret.h"
#include "support/SettlingProcessRunner.h"
#include "platform/ModifierKeys.h"
#include "runner-detail/ConfigEditor.h"
#include "runner-detail/ConfigEditorStore.h"
#include "runners/AppModel.h"
#include "support/FakeDesktop.h"
#include "support/FakeVelmoraModel.h"
#include "support/ListedRunner.h"
#include "support/MemorySecretStore.h"
#include "support/PTYShell.h"
#include "support/SourceFolders.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"
#include "templates/TemplateRunLedger.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <QTimer>

using app::TarnwickApp;

namespace {

constexpr int bootTimeout = 60000; // a bound for a loaded two-core machine, not a wait

class HeldKeys final : public platform::ModifierKeys {
public:
    bool option = false;
    bool optionDown() const override { return option; }
};

class ManualController final : public platform::UpdaterController {
public:
    class ManualUpdater final : public platform::Updater {
    public:
        bool canCheckForUpdates() const override { return false; }
        void checkForUpdates() override {}
    };
    platform::Updater& updater() override { return m_updater; }

private:
    ManualUpdater m_updater;
};

// The application object over the simulated machine, with a recording account per window and
// a quit coordinator whose backstop and termination are recorded.
struct App {
    explicit App(const QString& name, TarnwickApp::Environment environment = {})
        : hosting(name)
        , quit({[this](double seconds) { backstops.append(seconds); }, [this] { ++terminations; }})
    {
        services.preferences = &hosting.preferences;
        services.secrets = std::make_shared<testsupport::MemorySecretStore>();
        services.modifierKeys = &keys;
        services.quitCoordinator = &quit;
        services.desktop = &desktop;
        services.sleeper = &sleeper;
        services.pages = apptest::standardPages(processes);
        services.startLocalShell = testsupport::ptyShell();
        services.watchFolder = testsupport::platformFolderWatcher;
        services.environment = std::move(environment);
        services.guestBaseURL = hosting.bridgeURL();
        services.runtime = hosting.environment();
        services.makeVelmoraModel = [this](QNetworkAccessManager&) {
            auto* account = new testsupport::FakeVelmoraModel;
            accounts.append(account);
            return account;
        };
        services.makeProtectionModel = [] { return new MemoryProtectionModel; };
        services.hasBackupIdentity = []() -> QCoro::Task<bool> { co_return false; };
        // Closing the window asks nothing unless a test takes the tray away.
        services.trayAvailable = [this] { return tray; };
        services.makeUpdaterController = [](bool, platform::UpdaterDelegate*) {
            return std::make_unique<ManualController>();
        };
        services.releaseHistory = [] {
            return []() -> QCoro::Task<QList<ReleaseHistoryItem>> { co_return {}; }();
        };
    }

    ~App()
    {
        app.reset();
        processes.settle();
    }

    TarnwickApp& build()
    {
        app = std::make_unique<TarnwickApp>(std::move(services));
        return *app;
    }

    apptest::SimulatedHosting hosting;
    HeldKeys keys;
    testsupport::FakeDesktop desktop;
    testsupport::SettlingProcessRunner processes;
    core::SystemSleeper sleeper;
    QList<double> backstops;
    int terminations = 0;
    bool tray = true;
    app::QuitCoordinator quit;
    QList<QPointer<testsupport::FakeVelmoraModel>> accounts;
    TarnwickApp::Services services;
    std::unique_ptr<TarnwickApp> app;
};

TarnwickApp::Environment folders(const apptest::PreparedGuest& prepared)
{
    return {{TarnwickApp::guestDirKey, prepared.guest},
            {TarnwickApp::sourceDirKey, prepared.source}};
}

} // namespace

class TestTarnwickApp final : public QObject {
    Q_OBJECT
private slots:
    void folderOverrides_data();
    void folderOverrides();
    void appearance_data();
    void appearance();
    void commandsAndSettings();
    void signInChecksTerminalAccessAtOnce();
    void startsUpOnTheSimulatedBackend();
    void quitWithTwoRunningDockerRunners();
    void templateRunsAreSweptByTheApplication();
    void editsAndPlaceOutliveTheWindowAndQuitAsks();
    void closingTheMainWindow_data();
    void closingTheMainWindow();
    void pagesReachTheWindowsObjects();
    void damagedPreferencesAreToldInTheWindow();
    // Last: the Option note is process-wide and never cleared.
    void optionHeldWhileBuilding();
};

void TestTarnwickApp::folderOverrides_data()
{
    QTest::addColumn<QStringList>("given"); // guest, data, source; "-" for unset
    QTest::newRow("none") << QStringList{QStringLiteral("-"), QStringLiteral("-"),
                                         QStringLiteral("-")};
    QTest::newRow("only the source")
        << QStringList{QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("/srv/source")};
    QTest::newRow("empty is unset") << QStringList{QString(), QString(), QString()};
    QTest::newRow("all three") << QStringList{
        QStringLiteral("/srv/guest"), QStringLiteral("/srv/data"), QStringLiteral("/srv/source")};
}

void TestTarnwickApp::folderOverrides()
{
    QFETCH(QStringList, given);
    TarnwickApp::Environment environment;
    const QStringList keys{TarnwickApp::guestDirKey, QStringLiteral("TARNWICK_HOST_DATA_DIR"),
                           TarnwickApp::sourceDirKey};
    for (int i = 0; i < 3; ++i)
        if (given[i] != u"-")
            environment.insert(keys[i], given[i]);
    App fixture(QStringLiteral("folders"), environment);
    const hosting::RuntimeModel& runtime = fixture.build().runtimeModel();

    // What the runtime model makes of no override is its own rule.
    hosting::RuntimeModel defaults(std::nullopt, std::nullopt, fixture.hosting.environment());
    const auto expected = [&](int i, const QString& fallback) {
        return given[i].isEmpty() || given[i] == u"-" ? fallback : given[i];
    };
    QCOMPARE(runtime.guestDir(), expected(0, defaults.guestDir()));
    QCOMPARE(runtime.sourceDir(), expected(2, defaults.sourceDir()));
    // The data folder is the one the application was given, whatever the environment says
    // (the composition root reads that once); the models follow it when it moves.
    QCOMPARE(runtime.dataDir(), fixture.hosting.dataFolder.path());
    QVERIFY(&fixture.app->model().dataFolder() == &fixture.hosting.dataFolder);
    QVERIFY(&runtime.moveGuard() == &fixture.hosting.dataFolder.moveGuard());
    const QString moved = fixture.hosting.folders.root + QStringLiteral("/moved-data");
    fixture.hosting.dataFolder.setPath(moved);
    QCOMPARE(runtime.dataDir(), moved);
}

void TestTarnwickApp::appearance_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<std::optional<ColorScheme>>("scheme");
    QTest::newRow("dark") << QStringLiteral("dark") << std::optional(ColorScheme::dark);
    QTest::newRow("light") << QStringLiteral("light") << std::optional(ColorScheme::light);
    QTest::newRow("Dark in another case") << QStringLiteral("Dark") << std::optional<ColorScheme>();
    QTest::newRow("system") << QStringLiteral("system") << std::optional<ColorScheme>();
}

void TestTarnwickApp::appearance()
{
    QFETCH(QString, stored);
    QFETCH(std::optional<ColorScheme>, scheme);
    App fixture(QStringLiteral("appearance"));
    fixture.hosting.preferences.setText(QStringLiteral("appearance"), stored);
    TarnwickApp& app = fixture.build();
    QCOMPARE(app.appearance().appliedScheme(), scheme);
    // A change applies to every window at once.
    fixture.hosting.preferences.setText(QStringLiteral("appearance"), QStringLiteral("dark"));
    QCOMPARE(app.appearance().appliedScheme(), std::optional(ColorScheme::dark));
}

void TestTarnwickApp::signInChecksTerminalAccessAtOnce()
{
    // With the machine stopped (no hosting loop), a sign-in still learns whether the account
    // grants the Terminal; a sign-out asks nothing.
    App fixture(QStringLiteral("access"), folders(apptest::PreparedGuest(QStringLiteral("a"))));
    fixture.hosting.preferences.setBool(QStringLiteral("autoStartOstrel"), false);
    fixture.build();
    QCOMPARE(fixture.accounts.size(), 1);
    testsupport::FakeVelmoraModel* account = fixture.accounts.first();
    QVERIFY(!account->calls.contains(QStringLiteral("refreshTerminalAccess")));
    account->setLink(VelmoraLink{QStringLiteral("p"),
                                 QStringLiteral("https://p.example"),
                                 QStringLiteral("10.0.0.2"),
                                 {},
                                 true,
                                 {}});
    QTRY_COMPARE(account->calls.count(QStringLiteral("refreshTerminalAccess")), 1);
    account->setLink(std::nullopt);
    QTest::qWait(0);
    QCOMPARE(account->calls.count(QStringLiteral("refreshTerminalAccess")), 1);
}

void TestTarnwickApp::commandsAndSettings()
{
    App fixture(QStringLiteral("commands"), folders(apptest::PreparedGuest(QStringLiteral("c"))));
    fixture.hosting.preferences.setBool(QStringLiteral("autoStartOstrel"), false);
    TarnwickApp& app = fixture.build();
    // The updater is made when the main window's commands are made, not before.
    QVERIFY(!app.hasUpdater());
    MainWindow* window = app.showMainWindow();
    QVERIFY(app.hasUpdater());
    QCOMPARE(app.showMainWindow(), window); // one main window at a time

    const auto command = [window](const char* name) {
        return window->findChild<QAction*>(QString::fromLatin1(name));
    };
    QVERIFY(command("aboutAction"));
    QCOMPARE(command("aboutAction")->text(), QStringLiteral("About Velmora"));
    QVERIFY(command("checkForUpdatesAction"));
    QCOMPARE(command("checkForUpdatesAction")->text(), QStringLiteral("Check for Updates…"));
    QVERIFY(command("supportAction"));
    QCOMPARE(command("supportAction")->text(), QStringLiteral("Velmora Support…"));
    QCOMPARE(command("supportAction")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Question));

    // The local terminal opens in a window of its own, on the user's login shell.
    QVERIFY(command("localTerminalAction"));
    QCOMPARE(command("localTerminalAction")->text(), QStringLiteral("Local Terminal"));
    command("localTerminalAction")->trigger();
    QPointer<TerminalWorkspaceView> terminal;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* workspace = qobject_cast<TerminalWorkspaceView*>(widget))
            terminal = workspace;
    }
    QVERIFY(terminal);
    QVERIFY(terminal->isVisible());
    QCOMPARE(terminal->model().title(), QStringLiteral("Local Terminal"));
    QVERIFY(terminal->model().isConnected());
    terminal->close();
    QTRY_VERIFY(!terminal);

    // The settings window: four tabs in order, each with its symbol, and its sizes.
    SettingsWindow* settings = app.showSettings();
    QCOMPARE(app.showSettings(), settings);
    QTabWidget* tabs = settings->tabs();
    QCOMPARE(tabs->count(), 4);
    const QStringList titles{QStringLiteral("General"), QStringLiteral("AI"),
                             QStringLiteral("Diagnostics"), QStringLiteral("Updates")};
    const QStringList symbols{QStringLiteral("gearshape"), QStringLiteral("sparkles"),
                              QStringLiteral("ladybug"),
                              QStringLiteral("arrow.triangle.2.circlepath")};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(tabs->tabText(i), titles[i]);
        QCOMPARE(settings->tabSymbol(i), symbols[i]);
    }
    QCOMPARE(tabs->widget(0)->objectName(), QStringLiteral("generalSettingsView"));
    QCOMPARE(tabs->widget(3)->objectName(), QStringLiteral("updatesSettingsView"));
    QCOMPARE(settings->minimumSize(), QSize(500, 520));
    QCOMPARE(settings->size(), QSize(500, 560));
    // Taken away by the window system (its native window gone, then closed), the settings
    // window opens again when asked for, twice.
    for (int round = 0; round < 2; ++round) {
        QPointer<SettingsWindow> shown = app.showSettings();
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        shown->windowHandle()->destroy();
        shown->close();
        QTest::qWait(0);
        SettingsWindow* reopened = app.showSettings();
        QVERIFY(QTest::qWaitForWindowExposed(reopened));
        QVERIFY(reopened->windowHandle() && reopened->windowHandle()->isVisible());
    }

    // The menu-bar panel shows the same Runner model.
    QVERIFY(&app.menuBarExtra().panel());

    // The account model and the switches are made once, with the application, and every
    // window shows them; closing the window leaves them alive for what still runs on them.
    QCOMPARE(fixture.accounts.size(), 1);
    QCOMPARE(&window->velmoraModel(), &app.velmoraModel());
    QCOMPARE(&app.velmoraModel(), fixture.accounts.first().data());
    QCOMPARE(&window->protectionModel(), &app.protectionModel());
    AppModel* model = &app.model();
    window->close();
    QTRY_VERIFY(!app.mainWindow());
    QVERIFY(!fixture.accounts.first().isNull());
    MainWindow* again = app.showMainWindow();
    QVERIFY(again && again != window);
    QCOMPARE(fixture.accounts.size(), 1);
    QCOMPARE(&again->velmoraModel(), fixture.accounts.first().data());
    QCOMPARE(&again->protectionModel(), &app.protectionModel());
    QCOMPARE(&again->model(), model);
    QCOMPARE(&again->runtimeModel(), &app.runtimeModel());

    // The menu-bar panel's "Open Tarnwick…" brings a main window back once none is open.
    again->close();
    QTRY_VERIFY(!app.mainWindow());
    app.menuBarExtra().panel().findChild<QPushButton*>(QStringLiteral("openButton"))->click();
    QVERIFY(app.mainWindow() && app.mainWindow()->isVisible());
    QCOMPARE(&app.mainWindow()->velmoraModel(), fixture.accounts.first().data());
}

void TestTarnwickApp::startsUpOnTheSimulatedBackend()
{
    App fixture(QStringLiteral("startup"));
    fixture.services.environment = folders(fixture.hosting.folders);
    // The application's own backup identity lookup, over a keyring that holds none.
    fixture.services.hasBackupIdentity = {};
    TarnwickApp& app = fixture.build();
    QCOMPARE(app.backendName(), QStringLiteral("simulated"));
    QSignalSpy running(&app.runtimeModel(), &hosting::RuntimeModel::isRunningChanged);
    // Whether a refresh failed: a later one may already have reached the guest when looked at.
    bool refreshFailed = false;
    connect(&app.model(), &AppModel::lastErrorChanged, this,
            [&] { refreshFailed = refreshFailed || app.model().lastError().has_value(); });

    MainWindow* window = app.showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), QStringLiteral("Tarnwick"));
    QCOMPARE(window->minimumSize(), QSize(640, 420));
    // A new window opens larger than its minimum where the screen has room, and on the screen.
    const QRect room = window->screen()->availableGeometry();
    QCOMPARE(window->size(), TarnwickApp::mainWindowOpeningSize.boundedTo(room.size() * 0.9)
                                 .expandedTo(window->minimumSize()));
    QVERIFY(window->width() > window->minimumWidth());
    QVERIFY(window->frameGeometry().width() <= room.width());
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("backendNote"))->text(),
             QStringLiteral("simulated"));

    // The first refresh ran before the guest was up (so it failed) and chose the hosting page;
    // provisioning of the prepared folder is ready and hosting starts once.
    QTRY_COMPARE(window->state().selection(), std::optional(app::SidebarSelection::runtime()));
    QVERIFY(refreshFailed);
    QTRY_VERIFY(app.runtimeModel().provisioning().isReady());
    QTRY_VERIFY_WITH_TIMEOUT(app.runtimeModel().shellReady(), bootTimeout);
    QCOMPARE(running.size(), 1);

    // Without the account's link the window is held behind the sign-in sheet.
    QTRY_VERIFY(window->signInSheet()->isVisible());
    QVERIFY(window->contentDisabled());

    // Refreshes stand in for the hosting loop's 2-second passes until the guest service is up;
    // the guest answers through the bridge with the secret the application resolved, and hosting is
    // ready: the ready sequence runs once, in order, and with no Runners and no backup identity
    // offers the recovery.
    for (int pass = 0; pass < 200 && !app.model().serviceReachable(); ++pass) {
        testsupport::waitFor(app.model().refresh());
        if (!app.model().serviceReachable())
            QTest::qWait(50); // the guest service is still coming up
    }
    QVERIFY(app.model().serviceReachable());
    QTRY_VERIFY(window->hostingReady());
    QCOMPARE(window->findChild<QWidget*>(QStringLiteral("ostrelStatusDot"))->accessibleName(),
             QStringLiteral("Ostrel status: Online"));
    testsupport::FakeVelmoraModel* account = fixture.accounts.first();
    const QStringList sequence{u"syncGuestCodeIfStale " + apptest::bundledCodeVersion,
                               QStringLiteral("publishPublicHostToGuest"),
                               QStringLiteral("onOstrelBecameReady"),
                               QStringLiteral("refreshProjectEmail")};
    QTRY_COMPARE(account->callsWithoutUpkeep(), sequence);
    QTRY_VERIFY(window->state().showRecovery());

    // The link unlocks the window.
    account->setLink(VelmoraLink{QStringLiteral("p"),
                                 QStringLiteral("https://p.example"),
                                 QStringLiteral("10.0.0.2"),
                                 {},
                                 true,
                                 {}});
    QVERIFY(!window->signInSheet()->isVisible());
    QVERIFY(!window->contentDisabled());

    // A new window while hosting is ready runs its own sequence, on the same account, and
    // starts nothing.
    window->close();
    QTRY_VERIFY(!app.mainWindow());
    MainWindow* second = app.showMainWindow();
    QTRY_COMPARE(account->callsWithoutUpkeep(), sequence + sequence);
    QCOMPARE(fixture.accounts.size(), 1);
    QTRY_VERIFY(second->startup().didAutoStartHosting());
    QCOMPARE(running.size(), 1);
    QCOMPARE(app.runtimeModel().lastError(), std::nullopt);
}

void TestTarnwickApp::quitWithTwoRunningDockerRunners()
{
    // The Runner model reaches a guest in this process, where the Runners' states are set.
    App fixture(QStringLiteral("quit"));
    guestsim::Options options;
    options.dataFolder = fixture.hosting.folders.root + QStringLiteral("/sim");
    guestsim::GuestSimulator sim(options);
    sim.setSecret(fixture.hosting.secret->current());
    QVERIFY(sim.listen());
    fixture.services.guestBaseURL = sim.baseUrl();
    fixture.services.environment = folders(fixture.hosting.folders);
    TarnwickApp& app = fixture.build();
    QNetworkAccessManager session;
    BucketAPIClient client(
        sim.baseUrl(), [secret = fixture.hosting.secret] { return secret->current(); }, &session);
    const auto create = [&](const QString& name, const QString& type, RollupState state) {
        const CreateBucketResponse created = testsupport::waitFor(
            client.createBucket(QStringLiteral("local"), name, type, QString()));
        sim.forceRunnerState(created.bucket.id, state);
    };
    create(QStringLiteral("a"), QStringLiteral("docker"), RollupState::running);
    create(QStringLiteral("b"), QStringLiteral("docker"), RollupState::running);
    create(QStringLiteral("c"), QStringLiteral("static"), RollupState::running);
    create(QStringLiteral("d"), QStringLiteral("docker"), RollupState::starting);

    // The window starts hosting; its first refresh lists the four Runners.
    app.showMainWindow();
    QTRY_VERIFY_WITH_TIMEOUT(app.runtimeModel().shellReady(), bootTimeout);
    QTRY_COMPARE(app.model().buckets().size(), 4);
    QCOMPARE(app::runningDockerRunners(app.model().buckets()), 2);

    // Held back: the backstop is the graceful limit min(20 + 15·2, 90) plus 5 seconds, plus
    // the time the account may take to hand Live App Runners to the fallback once hosting
    // stopped; the machine gets exactly the graceful limit.
    QCOMPARE(fixture.quit.requestQuit(), app::QuitCoordinator::Decision::terminateLater);
    QCOMPARE(fixture.backstops, QList<double>{55.0 + 10.0});
    QCOMPARE(fixture.quit.requestQuit(), app::QuitCoordinator::Decision::alreadyHeld);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.terminations, 1, bootTimeout);
    const auto sleeps = fixture.hosting.controllerSleeps();
    QVERIFY(std::find(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(50'000)) !=
            sleeps.end());
    QVERIFY(!app.runtimeModel().hasActiveMachine());
    QTest::qWait(50);
    QCOMPARE(fixture.terminations, 1);
    QCOMPARE(fixture.backstops.size(), 1);
}

void TestTarnwickApp::templateRunsAreSweptByTheApplication()
{
    // A Runner made from a template before the last quit comes up now: the application's own
    // refreshes decide it, once, with no test installing the sweep.
    App fixture(QStringLiteral("ledger"));
    guestsim::Options options;
    options.dataFolder = fixture.hosting.folders.root + QStringLiteral("/sim");
    guestsim::GuestSimulator sim(options);
    sim.setSecret(fixture.hosting.secret->current());
    QVERIFY(sim.listen());
    fixture.services.guestBaseURL = sim.baseUrl();
    fixture.services.environment = folders(fixture.hosting.folders);
    QNetworkAccessManager session;
    BucketAPIClient client(
        sim.baseUrl(), [secret = fixture.hosting.secret] { return secret->current(); }, &session);
    const CreateBucketResponse created = testsupport::waitFor(
        client.createBucket(QStringLiteral("local"), QStringLiteral("blog"),
                            QStringLiteral("docker"), QString()));
    sim.forceRunnerState(created.bucket.id, RollupState::running);
    const QString install = TemplateRunLedger::record(created.bucket.id, QStringLiteral("ghost"),
                                                      fixture.hosting.preferences);

    TarnwickApp& app = fixture.build();
    app.showMainWindow();
    QTRY_VERIFY_WITH_TIMEOUT(app.runtimeModel().shellReady(), bootTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(
        TemplateRunLedger::load(fixture.hosting.preferences).value(install),
        (TemplateRunLedger::Entry{QStringLiteral("ghost"), true, created.bucket.id}), bootTimeout);
}

void TestTarnwickApp::editsAndPlaceOutliveTheWindowAndQuitAsks()
{
    App fixture(QStringLiteral("edits"));
    guestsim::Options options;
    options.dataFolder = fixture.hosting.folders.root + QStringLiteral("/sim");
    guestsim::GuestSimulator sim(options);
    sim.setSecret(fixture.hosting.secret->current());
    QVERIFY(sim.listen());
    fixture.services.guestBaseURL = sim.baseUrl();
    fixture.services.environment = folders(fixture.hosting.folders);
    QNetworkAccessManager session;
    BucketAPIClient client(
        sim.baseUrl(), [secret = fixture.hosting.secret] { return secret->current(); }, &session);
    const CreateBucketResponse created = testsupport::waitFor(client.createBucket(
        QStringLiteral("local"), QStringLiteral("blog"), QStringLiteral("docker"), QString()));
    const QString id = created.bucket.id;
    TarnwickApp& app = fixture.build();
    QPointer<MainWindow> window = app.showMainWindow();
    QTRY_VERIFY_WITH_TIMEOUT(window->hostingReady(), bootTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::listedRunner(app.model(), id), bootTimeout);

    // Compose text typed on the Runner's configuration page, not saved.
    window->state().setSelection(app::SidebarSelection::bucketConfig(id));
    ConfigEditorStore* editors = window->pageContext().configEditors;
    QTRY_VERIFY(editors->find(id));
    editors->find(id)->setComposeText(QStringLiteral("services: {} # mine\n"));
    QVERIFY(editors->find(id)->hasUnsavedEdits());

    // Closed (hosting goes on) and opened again from the tray: the same place, the same text.
    window->close();
    QTRY_VERIFY(window.isNull());
    app.menuBarExtra().panel().findChild<QPushButton*>(QStringLiteral("openButton"))->click();
    window = app.mainWindow();
    QVERIFY(window);
    QCOMPARE(window->pageContext().configEditors, editors);
    QVERIFY(editors->find(id));
    QCOMPARE(editors->find(id)->composeText(), QStringLiteral("services: {} # mine\n"));
    QTRY_COMPARE_WITH_TIMEOUT(window->state().selection(),
                              std::optional(app::SidebarSelection::bucketConfig(id)), bootTimeout);

    // Ctrl+Q asks, naming the Runner; Cancel keeps everything, Discard quits.
    const auto question = [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == u"unsavedEditsQuestion" && widget->isVisible())
                return qobject_cast<QMessageBox*>(widget);
        }
        return static_cast<QMessageBox*>(nullptr);
    };
    QCOMPARE(fixture.quit.requestQuit(), app::QuitCoordinator::Decision::askedFirst);
    QTRY_VERIFY(question());
    QVERIFY(question()->informativeText().contains(u"blog"));
    QVERIFY(apptest::saveScreenshot(*question(), QStringLiteral("unsaved-edits-question")));
    question()->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    QTRY_VERIFY(!question());
    QCOMPARE(fixture.terminations, 0);
    QVERIFY(!fixture.quit.isQuitHeld());
    QCOMPARE(editors->find(id)->composeText(), QStringLiteral("services: {} # mine\n"));

    QCOMPARE(fixture.quit.requestQuit(), app::QuitCoordinator::Decision::askedFirst);
    QTRY_VERIFY(question());
    question()->findChild<QPushButton*>(QStringLiteral("discardButton"))->click();
    QTRY_VERIFY(fixture.quit.isQuitHeld()); // hosting's stop, then the end
    QTRY_COMPARE_WITH_TIMEOUT(fixture.terminations, 1, bootTimeout);
}

void TestTarnwickApp::closingTheMainWindow_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addColumn<QString>("answer"); // the button pressed in the question; none: not asked
    QTest::addColumn<bool>("windowCloses");
    QTest::addColumn<int>("quits");
    QTest::newRow("with a tray") << true << QString() << true << 0;
    QTest::newRow("no tray, keep hosting")
        << false << QStringLiteral("keepHostingButton") << true << 0;
    QTest::newRow("no tray, cancel") << false << QStringLiteral("cancelButton") << false << 0;
    QTest::newRow("no tray, quit") << false << QStringLiteral("quitButton") << false << 1;
}

void TestTarnwickApp::closingTheMainWindow()
{
    QFETCH(bool, tray);
    QFETCH(QString, answer);
    QFETCH(bool, windowCloses);
    QFETCH(int, quits);
    App fixture(QStringLiteral("close"), folders(apptest::PreparedGuest(QStringLiteral("q"))));
    fixture.hosting.preferences.setBool(QStringLiteral("autoStartOstrel"), false);
    fixture.tray = tray;
    // As in the application: Qt quits when the last window closes, and every quit event goes
    // to the coordinator.
    fixture.quit.interceptApplicationQuit(*QCoreApplication::instance());
    QGuiApplication::setQuitOnLastWindowClosed(true);
    TarnwickApp& app = fixture.build();
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    QPointer<MainWindow> window = app.showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    // Inside the application's own event loop, where quit events act; the loop ends once
    // what the close and the answer posted has run.
    bool asked = false;
    bool shot = false;
    QObject guard;
    QTimer::singleShot(0, &guard, [&] {
        window->close();
        asked = app.closeQuestion() && app.closeQuestion()->isVisible();
        if (asked)
            shot = apptest::saveScreenshot(*app.closeQuestion(), QStringLiteral("close-question"));
        if (asked && !answer.isEmpty())
            if (auto* button = app.closeQuestion()->findChild<QPushButton*>(answer))
                button->click();
        QMetaObject::invokeMethod(
            &guard, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    QTimer::singleShot(5000, &guard, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);

    QCOMPARE(asked, !tray);
    QCOMPARE(shot, asked);
    QCOMPARE(fixture.terminations, quits);
    if (windowCloses) {
        QTRY_VERIFY(window.isNull());
    } else {
        QVERIFY(window && window->isVisible());
    }
    QTRY_VERIFY(!app.closeQuestion());
    // The application and its models stay: the tray brings a window back over them.
    QVERIFY(!fixture.accounts.first().isNull());
    app.menuBarExtra().panel().findChild<QPushButton*>(QStringLiteral("openButton"))->click();
    QVERIFY(app.mainWindow() && app.mainWindow()->isVisible());
    QCOMPARE(&app.mainWindow()->velmoraModel(), fixture.accounts.first().data());
    QCOMPARE(fixture.terminations, quits);
}

void TestTarnwickApp::damagedPreferencesAreToldInTheWindow()
{
    // A preferences file cut short in its last entry: the settings before it stay, and the
    // window says what was set aside, once.
    const QString path = testsupport::scratchRoot() + u"/damaged-prefs/preferences.json";
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"autoStartOstrel": {"type": "bool", "value": false},
                      "appearance": {"type": "text", "val)");
    }
    platform::Preferences damaged(path);
    App fixture(QStringLiteral("damaged"), folders(apptest::PreparedGuest(QStringLiteral("d"))));
    fixture.services.preferences = &damaged;
    TarnwickApp& app = fixture.build();
    QPointer<MainWindow> window = app.showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY(app.preferencesNotice() && app.preferencesNotice()->isVisible());
    const QString said = app.preferencesNotice()->informativeText();
    QVERIFY2(said.contains(u"was kept as preferences.json.corrupt-"_qs), qPrintable(said));
    QVERIFY2(said.contains(u"\"appearance\", which was cut short"_qs), qPrintable(said));
    QCOMPARE(damaged.boolValue(QStringLiteral("autoStartOstrel")), std::optional<bool>(false));
    QVERIFY(apptest::saveScreenshot(*app.preferencesNotice(), QStringLiteral("preferences-notice")));

    app.preferencesNotice()->accept();
    QTRY_VERIFY(!app.preferencesNotice());
    window->close();
    QVERIFY(app.showMainWindow());
    QVERIFY(!app.preferencesNotice());
}

void TestTarnwickApp::pagesReachTheWindowsObjects()
{
    // The pages are fixed before any window exists; each build receives the window's context.
    App fixture(QStringLiteral("pages"), folders(apptest::PreparedGuest(QStringLiteral("p"))));
    fixture.hosting.preferences.setBool(QStringLiteral("autoStartOstrel"), false);
    std::optional<app::DetailPageContext> given;
    std::optional<app::DetailRoute> route;
    QString routeBucket;
    const auto record = [&](const app::DetailPageContext& context, const app::DetailRoute& r) {
        given = context;
        route = r;
        routeBucket = r.bucket ? r.bucket->id : QString();
        return new QWidget;
    };
    app::DetailPages& pages = fixture.services.pages;
    for (const char* name :
         {"runtime", "terminal", "mcpServer", "velmora", "velmoraEmail", "bucketConfig"})
        pages.add(
            {QString::fromLatin1(name), {}, {}, app::DetailPageOffer::WindowTitle::none, record});
    TarnwickApp& app = fixture.build();
    MainWindow* window = app.showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY(window->state().selection().has_value()); // the first refresh is done

    // The configuration page gets the application's account model and switches.
    BucketSummary runner;
    runner.id = QStringLiteral("r1");
    runner.name = QStringLiteral("Runner one");
    window->detail()->setBuckets({runner});
    window->state().setSelection(app::SidebarSelection::bucketConfig(runner.id));
    QVERIFY(given && route);
    QCOMPARE(given->velmoraModel, &app.velmoraModel());
    QCOMPARE(given->protection, &app.protectionModel());
    QCOMPARE(given->model, &app.model());
    QCOMPARE(given->runtimeModel, &app.runtimeModel());
    QCOMPARE(given->preferences, &fixture.hosting.preferences);
    QCOMPARE(given->desktop, &fixture.desktop);
    QCOMPARE(route->page, QStringLiteral("bucketConfig"));
    QCOMPARE(routeBucket, runner.id);
    QVERIFY(route->actions.openLogs && route->actions.deleted);

    // The account page gets every Runner and whether hosting is ready.
    window->state().setSelection(app::SidebarSelection::velmora());
    QCOMPARE(given->buckets, QList<BucketSummary>{runner});
    QCOMPARE(given->hostingReady, false);
    QCOMPARE(route->bucket, nullptr);

    // The MCP page: no public address without a link, the link's own with one, and a secret
    // rotation that reaches the runtime.
    window->state().setSelection(app::SidebarSelection::mcpServer());
    QVERIFY(given->velmoraModel && !given->velmoraModel->link());
    fixture.accounts.first()->setLink(VelmoraLink{QStringLiteral("p"),
                                                  QStringLiteral("https://p.example"),
                                                  QStringLiteral("10.0.0.2"),
                                                  {},
                                                  true,
                                                  {}});
    QCOMPARE(given->velmoraModel->link()->publicURL, QStringLiteral("https://p.example"));
    const QString before = fixture.hosting.secret->current();
    QVERIFY(given->rotateSecret);
    const QString rotated = given->rotateSecret();
    QVERIFY(!rotated.isEmpty() && rotated != before);
    QCOMPARE(fixture.hosting.secret->current(), rotated);
}

void TestTarnwickApp::optionHeldWhileBuilding()
{
    App released(QStringLiteral("option-up"));
    released.build();
    QVERIFY(!released.app->optionObservedEarly());

    // Held while the object is built, released before the launch steps: the offer still comes
    // when the project's folder exists.
    App held(QStringLiteral("option-down"));
    held.keys.option = true;
    held.build();
    held.keys.option = false;
    QVERIFY(held.app->optionObservedEarly());

    app::LaunchStepContext launch;
    launch.folders = app::AppFolders::current();
    QVERIFY(QDir().mkpath(launch.folders.applicationSupport + QStringLiteral("/Tarnwick")));
    launch.preferences = &held.hosting.preferences;
    launch.secrets = held.services.secrets.get();
    launch.optionObservedEarly = held.app->optionObservedEarly();
    launch.optionKeyDownNow = [&held] { return held.keys.optionDown(); };
    int offers = 0;
    launch.runDestructiveResetFlow =
        [&offers](const app::LaunchReset::PromptCopy&) -> QCoro::Task<bool> {
        ++offers;
        co_return false;
    };
    launch.relaunchSelf = [] {};
    launch.startMoveOffer = [] {};
    launch.systemLog = [](const QString&) {};
    QCOMPARE(testsupport::waitFor(app::runLaunchSteps(launch)), app::LaunchStepsResult::continued);
    QCOMPARE(offers, 1);
}

QTEST_MAIN(TestTarnwickApp)
#include "tst_tarnwickapp.moc"
