#include "TarnwickApp.h"

#include "AboutPanel.h"
#include "AppearanceApplier.h"
#include "CheckForUpdatesCommand.h"
#include "DeferredIconStyle.h"
#include "FirstFrame.h"
#include "MenuBarExtra.h"
#include "SupportPrompt.h"
#include "VelmoraSignInSheet.h"
#include "WindowChromeEnforcer.h"

#include "account-client/WebSignInCoordinator.h"
#include "account-model/ProtectionModel.h"
#include "account-model/VelmoraModel.h"
#include "app/KeyringItems.h"
#include "app/LaunchReset.h"
#include "app/QuitCoordinator.h"
#include "backups/BackupStoredItems.h"
#include "console/TerminalSessionModel.h"
#include "console/views/TerminalWorkspaceView.h"
#include "core/Detach.h"
#include "core/OffThread.h"
#include "core/Sleeper.h"
#include "guest-api/BucketAPIClient.h"
#include "hosting/GuestCodeSync.h"
#include "hosting/LocalAPISession.h"
#include "hosting/OstrelSecret.h"
#include "hosting/RuntimeProvisioning.h"
#include "platform/Desktop.h"
#include "platform/ModifierKeys.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"
#include "platform/vm/VirtualMachine.h"
#include "runners/AppModel.h"
#include "runners/VibeSourceStore.h"
#include "templates/TemplateRunLedger.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScreen>
#include <QSysInfo>
#include <QSystemTrayIcon>

#include <utility>

namespace app {

namespace {
constexpr std::chrono::seconds secretRetryInterval{30};
} // namespace

const QUrl TarnwickApp::defaultGuestBaseURL(QStringLiteral("http://127.0.0.1:5175"));

std::optional<QString> TarnwickApp::folderOverride(const Environment& environment,
                                                   const QString& key)
{
    const QString value = environment.value(key);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

namespace {

// One gate for the bridge of every run and for the application's session: requests to the
// local API leave only while the port is this application's own.
std::shared_ptr<hosting::LocalAPIGate> sharedAPIGate(TarnwickApp::Services& services)
{
    auto& gate = services.runtime.controller.apiGate;
    if (!gate)
        gate = std::make_shared<hosting::LocalAPIGate>();
    return gate;
}

// What a quit waits for once hosting stopped: the account's failover, if it still runs.
QCoro::Task<void> accountStoppingWorkSettled(QPointer<VelmoraModel> account)
{
    if (!account)
        co_return;
    auto settled = account->stoppingWorkSettled();
    co_await std::move(settled);
}

} // namespace

TarnwickApp::TarnwickApp(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_preferences(*m_services.preferences)
    , m_quit(*m_services.quitCoordinator)
    , m_session(std::make_unique<hosting::LocalAPISession>(sharedAPIGate(m_services),
                                                           m_services.runtime.apiHostPort))
{
    Q_ASSERT(m_services.preferences && m_services.secrets && m_services.modifierKeys &&
             m_services.quitCoordinator && m_services.desktop && m_services.sleeper &&
             m_services.runtime.secret && m_services.runtime.dataFolder &&
             m_services.runtime.controller.backend && m_services.makeUpdaterController &&
             m_services.startLocalShell && m_services.watchFolder && m_services.makeVelmoraModel &&
             m_services.makeProtectionModel);
    // Hidden chrome's icons (the menu bar's overflow button) load when first drawn.
    DeferredIconStyle::install();
    // The colour scheme of every window follows "appearance" from now on.
    m_appearance = std::make_unique<AppearanceApplier>(m_preferences);

    // Option (Alt) may be released before launching finishes; the reset offer counts it.
    m_earlyOption.note(m_services.modifierKeys->optionDown());

    if (m_services.crashReports)
        m_crashReportingStarted = CrashReporter::startIfEnabled(
            m_preferences, *m_services.crashReports, m_services.build, m_services.environment);

    // The local API secret comes through the keyring and is cached for the process. It is
    // resolved once the main window's first frame is on screen (resolveSecret), so a keyring
    // that is slow to answer, or a new secret being written, never delays that frame.
    // The client asks for the secret at every request, so a rotated secret reaches it.
    m_client = std::make_unique<BucketAPIClient>(
        m_services.guestBaseURL, [secret = m_services.runtime.secret] { return secret->current(); },
        m_session.get());
    m_model = std::make_unique<AppModel>(
        *m_client, *m_services.runtime.dataFolder,
        VibeSourceSync::Folders{VibeSourceStore::standard(m_preferences), m_services.watchFolder,
                                m_services.sleeper});
    // Every refresh that lists the Runners sweeps the template run ledger (once the main window
    // has installed the reporter), so each template Runner's first outcome is told once.
    m_model->setTemplateRunSweep(
        [preferences = &m_preferences](const QList<BucketSummary>& buckets,
                                       const AppModel::TemplateRunReporter& report,
                                       const AppModel::RunOutcomeHandler& onOutcome) {
            TemplateRunLedger::sweep(buckets, *preferences, report, onOutcome);
        });

    hosting::RuntimeModelEnvironment runtime = m_services.runtime;
    m_backend = runtime.controller.backend;
    if (!runtime.preferences)
        runtime.preferences = &m_preferences;
    const Environment& environment = m_services.environment;
    m_runtimeModel = std::make_unique<hosting::RuntimeModel>(
        folderOverride(environment, guestDirKey), folderOverride(environment, sourceDirKey),
        std::move(runtime));

    // The account side lives as long as the process, like the Runner model: what a window
    // started on it (the ready sequence, the hosting loop's jobs, a sheet's sign-in) finishes
    // on a live model after that window is gone.
    m_velmoraModel.reset(m_services.makeVelmoraModel(*m_session));
    // However the web sign-in's callback arrives, and whichever window is open, its outcome
    // goes to the one account model.
    if (m_services.webSignIn)
        connect(m_services.webSignIn, &WebSignInCoordinator::finished, this,
                [this](const AppleWebCallback& callback) {
                    VelmoraSignInSheet::handleWebCallback(*m_velmoraModel, callback);
                });
    // A new sign-in learns at once whether it brings the Terminal, rather than at the hosting
    // loop's next terminal-access check (and only while the machine runs).
    connect(m_velmoraModel.get(), &VelmoraModel::linkChanged, this, [this] {
        if (m_velmoraModel->link())
            core::detach(m_velmoraModel->refreshTerminalAccess(), "terminal access check");
    });
    m_protectionModel.reset(m_services.makeProtectionModel());

    // Closing the main window is no quit: hosting goes on, and the tray's "Open Tarnwick…"
    // brings a window back. Only the quit commands quit.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

TarnwickApp::~TarnwickApp()
{
    m_secretPersistence.cancel();
    // The windows go before the models they show.
    if (m_mainWindow)
        m_mainWindow->removeEventFilter(this);
    delete m_mainWindow.data();
    delete m_settings.data();
    m_menuBarExtra.reset();
}

QString TarnwickApp::backendName() const
{
    return m_backend->name();
}

MainWindow* TarnwickApp::showMainWindow()
{
    if (m_mainWindow) {
        m_mainWindow->raise();
        m_mainWindow->activateWindow();
        return m_mainWindow;
    }
    m_mainWindow = makeMainWindow();
    // Opened at its minimum size, the window squeezes the sidebar's texts and scrolls its pages
    // sideways: it opens at a comfortable size within the screen's free area instead.
    if (const QScreen* screen = m_mainWindow->screen()) {
        const QSize room = screen->availableGeometry().size() * 0.9;
        m_mainWindow->resize(
            mainWindowOpeningSize.boundedTo(room).expandedTo(m_mainWindow->minimumSize()));
    }
    m_mainWindow->show();
    if (!m_secretResolved)
        afterFirstFrame(m_mainWindow, [this] { resolveSecret(); });
    // The tray item's icon is drawn and the item registered with the desktop's tray after the
    // window is on screen: the window does not show it.
    if (!m_menuBarExtra)
        afterFirstFrame(m_mainWindow, [this] { (void)menuBarExtra(); });
    return m_mainWindow;
}

MenuBarExtra& TarnwickApp::menuBarExtra()
{
    if (m_menuBarExtra)
        return *m_menuBarExtra;
    m_menuBarExtra = std::make_unique<MenuBarExtra>(*m_model, m_preferences);
    // The panel's Quit goes the way of every quit: the application's quit event.
    connect(m_menuBarExtra.get(), &MenuBarExtra::quitRequested, this,
            [] { QCoreApplication::quit(); });
    // The panel's "Open Tarnwick…" brings the main window up, making one when none is open.
    connect(m_menuBarExtra.get(), &MenuBarExtra::openRequested, this, [this] {
        MainWindow* window = showMainWindow();
        window->raise();
        window->activateWindow();
    });
    return *m_menuBarExtra;
}

MainWindow* TarnwickApp::makeMainWindow()
{
    MainWindow::Services services;
    services.velmoraModel = m_velmoraModel.get();
    services.protectionModel = m_protectionModel.get();
    services.preferences = &m_preferences;
    services.desktop = m_services.desktop;
    services.sleeper = m_services.sleeper;
    if (m_services.hasBackupIdentity) {
        services.hasBackupIdentity = m_services.hasBackupIdentity;
    } else {
        services.hasBackupIdentity = [secrets = m_services.secrets] {
            return ::hasBackupIdentity(secrets);
        };
    }
    // The guest service code this application carries in its resources.
    const std::optional<QString> resources =
        m_services.runtime.bundleResources ? m_services.runtime.bundleResources
                                           : hosting::RuntimeProvisioning::bundleResourceFolder();
    if (resources)
        services.bundledGuestCodeVersion = hosting::GuestCodeSync::bundledVersion(*resources);
    services.backendName = backendName();
    services.signInSheetContent = m_services.signInSheetContent;
    if (!services.signInSheetContent) {
        services.signInSheetContent =
            [webSignIn = QPointer(m_services.webSignIn)](VelmoraModel& model, bool hostingReady,
                                                         VelmoraGateStep step) -> QWidget* {
            VelmoraSignInSheet::Actions actions;
            if (webSignIn) {
                actions.startWebSignIn = [webSignIn] { return webSignIn && webSignIn->start(); };
                actions.startPage = [webSignIn] {
                    return webSignIn ? webSignIn->startPage() : QUrl();
                };
            }
            auto* sheet = new VelmoraSignInSheet(model, hostingReady, step, std::move(actions));
            if (webSignIn) {
                QObject::connect(webSignIn.data(), &WebSignInCoordinator::browserFailed, sheet,
                                 &VelmoraSignInSheet::showBrowserFailure);
                QObject::connect(webSignIn.data(), &WebSignInCoordinator::finished, sheet,
                                 &VelmoraSignInSheet::hideBrowserFailure);
            }
            return sheet;
        };
    }
    services.pages = m_services.pages;
    services.newRunnerSheet = m_services.newRunnerSheet;
    services.recoverySheet = m_services.recoverySheet;

    auto* window = new MainWindow(*m_model, *m_runtimeModel, std::move(services));
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Keeps the classic title bar, whatever else changes the window.
    new WindowChromeEnforcer(window->centralWidget());
    connect(window, &MainWindow::shown, this, &TarnwickApp::mainWindowShown);
    window->installEventFilter(this); // its closing
    addCommands(*window);
    return window;
}

void TarnwickApp::resolveSecret()
{
    if (std::exchange(m_secretResolved, true))
        return;
    // Resolved once through the keyring and cached for the process. A keyring that could not
    // answer in time leaves a secret of this process's own, stored later in the background.
    const std::shared_ptr<hosting::OstrelSecret::Resolver>& secret = m_services.runtime.secret;
    (void)secret->current();
    if (secret->persistencePending())
        core::detach(hosting::OstrelSecret::persistWhenPossible(
                         secret, *m_services.sleeper, secretRetryInterval, m_secretPersistence),
                     "Storing the local API secret");
}

bool TarnwickApp::trayAvailable() const
{
    return m_services.trayAvailable ? m_services.trayAvailable()
                                    : QSystemTrayIcon::isSystemTrayAvailable();
}

bool TarnwickApp::eventFilter(QObject* watched, QEvent* event)
{
    // Without a tray item nothing would bring a closed window back: ask first.
    if (event->type() == QEvent::Close && watched == m_mainWindow && !m_closingAnswered &&
        !trayAvailable()) {
        event->ignore();
        askBeforeClosing(m_mainWindow);
        return true;
    }
    // A window closed before its first frame leaves the tray item to bring it back.
    if (event->type() == QEvent::Close && watched == m_mainWindow)
        (void)menuBarExtra();
    return QObject::eventFilter(watched, event);
}

void TarnwickApp::askBeforeClosing(MainWindow* window)
{
    if (m_closeQuestion) {
        m_closeQuestion->raise();
        return;
    }
    auto* box = new QMessageBox(window);
    box->setObjectName(QStringLiteral("closeQuestion"));
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(closeQuestionTitle);
    box->setText(closeQuestionTitle);
    box->setInformativeText(closeQuestionText);
    QPushButton* quit = box->addButton(QStringLiteral("Quit"), QMessageBox::DestructiveRole);
    quit->setObjectName(QStringLiteral("quitButton"));
    QPushButton* keep = box->addButton(QStringLiteral("Keep Hosting"), QMessageBox::AcceptRole);
    keep->setObjectName(QStringLiteral("keepHostingButton"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    box->setDefaultButton(keep);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this,
            [this, box, quit, keep, target = QPointer<MainWindow>(window)] {
                const QAbstractButton* clicked = box->clickedButton();
                box->deleteLater();
                if (clicked == quit) {
                    // The way of every quit: the application's quit event.
                    QCoreApplication::quit();
                } else if (clicked == keep && target) {
                    m_closingAnswered = true;
                    target->close();
                    m_closingAnswered = false;
                }
            });
    m_closeQuestion = box;
    box->open();
}

void TarnwickApp::mainWindowShown()
{
    // Every quit from now on may be held back for this runtime, and the grace period of its
    // stop counts the running docker Runners.
    m_quit.setRuntime(m_runtimeModel.get());
    AppModel* model = m_model.get();
    const auto running = [model] { return runningDockerRunners(model->buckets()); };
    m_quit.setDockerRunnersRunningProvider(running);
    m_runtimeModel->setDockerRunnersRunningProvider(running);
    // Hosting's stop hands the Live App Runners to the cloud fallback; a quit waits for that,
    // within its time limit.
    m_quit.setAfterStop(
        [account = QPointer<VelmoraModel>(m_velmoraModel.get())] {
            return accountStoppingWorkSettled(account);
        },
        VelmoraModel::stoppingWorkLimit);
}

void TarnwickApp::addCommands(MainWindow& window)
{
    QMenu* application = window.menuBar()->addMenu(QStringLiteral("&Velmora"));
    application->setObjectName(QStringLiteral("applicationMenu"));
    QAction* about = application->addAction(QStringLiteral("About Velmora"));
    about->setObjectName(QStringLiteral("aboutAction"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, &window, [window = &window] {
        AboutPanel* panel = AboutPanel::showForMainBundle(window);
        panel->raise();
        panel->activateWindow();
    });
    auto* check = new CheckForUpdatesCommand(updater(), application);
    check->setObjectName(QStringLiteral("checkForUpdatesAction"));
    application->addAction(check);
    application->addSeparator();
    QAction* settings = application->addAction(QStringLiteral("Settings…"));
    settings->setObjectName(QStringLiteral("settingsAction"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, [this] { showSettings(); });
    QAction* localTerminal = application->addAction(QStringLiteral("Local Terminal"));
    localTerminal->setObjectName(QStringLiteral("localTerminalAction"));
    connect(localTerminal, &QAction::triggered, this, [this] { openLocalTerminal(); });
    application->addSeparator();
    if (auto* quit = window.findChild<QAction*>(QStringLiteral("quitAction")))
        application->addAction(quit);

    QMenu* help = window.menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction* support = help->addAction(QStringLiteral("Velmora Support…"));
    support->setObjectName(QStringLiteral("supportAction"));
    support->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Question));
    connect(support, &QAction::triggered, this, &TarnwickApp::openSupport);
}

TerminalWorkspaceView* TarnwickApp::openLocalTerminal()
{
    // The user's own login shell in the home folder, in a window of its own.
    TerminalSessionModel::Options options;
    options.startShell = m_services.startLocalShell;
    options.workingDirectory = QDir::homePath();
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = QDir(QDir::homePath()).dirName();
    auto* model = new TerminalSessionModel(
        QStringLiteral("Local Terminal"), QSysInfo::machineHostName(), user, QDir::homePath(),
        TerminalSessionModel::defaultLines(), std::move(options));
    auto* window = new TerminalWorkspaceView(model);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Closing a terminal never quits the application.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->resize(760, 480);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

SettingsWindow* TarnwickApp::showSettings()
{
    if (!m_settings) {
        ReleaseHistoryView::Fetch fetch = m_services.releaseHistory
                                              ? m_services.releaseHistory
                                              : ReleaseHistoryView::liveFetch(*m_session);
        m_settings = new SettingsWindow(m_preferences, std::move(fetch), m_services.settingsPages);
        m_settings->setAttribute(Qt::WA_DeleteOnClose);
        // Closing the settings never quits the application.
        m_settings->setAttribute(Qt::WA_QuitOnClose, false);
    }
    if (m_settings->isVisible()) {
        m_settings->raise();
        m_settings->activateWindow();
    }
    m_settings->show();
    return m_settings;
}

AppUpdater& TarnwickApp::updater()
{
    if (!m_updater) {
        Q_ASSERT(m_services.makeUpdaterController);
        m_updater = std::make_unique<AppUpdater>(m_preferences, m_services.makeUpdaterController);
    }
    return *m_updater;
}

void TarnwickApp::openSupport()
{
    core::detach(app::openSupport(m_mainWindow, [this](const QUrl& url) { return openUrl(url); }),
                 "the support notice");
}

bool TarnwickApp::openUrl(const QUrl& url) const
{
    return m_services.desktop->openUrl(url);
}

} // namespace app
