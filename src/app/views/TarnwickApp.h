#pragma once

#include "MainWindow.h"
#include "ReleaseHistoryView.h"
#include "SettingsWindow.h"

#include "app/AppUpdater.h"
#include "app/CrashReporter.h"
#include "app/LaunchReset.h"
#include "console/TerminalSessionModel.h"
#include "core/CancelToken.h"
#include "hosting/RuntimeModel.h"
#include "runners/VibeSourceWatcher.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class AppModel;
class AppearanceApplier;
class BucketAPIClient;
class ConfigEditorStore;
class MenuBarExtra;
class QMessageBox;
class ProtectionModel;
class QNetworkAccessManager;
class TerminalWorkspaceView;
class VelmoraModel;
class WebSignInCoordinator;

namespace platform {
class CrashReportClient;
class Desktop;
class ModifierKeys;
class Preferences;
class SecretStore;
class VirtualMachineBackend;
} // namespace platform

namespace app {

class QuitCoordinator;

// The application object: builds, before any window exists, what lives as long as the process
// (the guest service client, the Runner model over it, the runtime model, the account model and
// the protection switches), and declares the three scenes — the main window with its commands,
// the menu-bar extra and the settings window. The quit coordinator, made before it, decides
// every quit; closing the main window is not one (see closeMainWindowRequested).
class TarnwickApp final : public QObject {
    Q_OBJECT
public:
    static inline const QString guestDirKey = QStringLiteral("TARNWICK_GUEST_DIR");
    static inline const QString sourceDirKey = QStringLiteral("TARNWICK_SOURCE_DIR");
    static const QUrl defaultGuestBaseURL; // "http://127.0.0.1:5175"

    using Environment = QMap<QString, QString>;

    // What the application runs on. Required: preferences, secrets, modifierKeys,
    // quitCoordinator, desktop, sleeper, makeVelmoraModel, makeProtectionModel,
    // makeUpdaterController, startLocalShell, watchFolder and the runtime's shared objects (see
    // `runtime`); every other member has the application's default.
    struct Services {
        platform::Preferences* preferences = nullptr;   // the standard preferences store
        std::shared_ptr<platform::SecretStore> secrets; // the keyring
        const platform::ModifierKeys* modifierKeys = nullptr;
        QuitCoordinator* quitCoordinator = nullptr;
        // Crash reports go here when reporting is on; none: reporting does not start.
        platform::CrashReportClient* crashReports = nullptr;
        BuildInfo build = BuildInfo::current();
        // The process environment: the two folder overrides and the crash-report destination.
        Environment environment = CrashReporter::processEnvironment();
        QUrl guestBaseURL = defaultGuestBaseURL;
        // The runtime model's environment; its preferences are `preferences` when none are
        // given. Its local API secret (read only after the first window's first frame), Runners'
        // data folder, setup log, host memory, machine backend and process runner are required: the
        // guest client, the windows and the pages share them.
        hosting::RuntimeModelEnvironment runtime;
        // The account model and the protection switches, each made once with the application
        // and kept by it; both required. The account model is given the application's network
        // session, through which every request to the local API must go.
        std::function<VelmoraModel*(QNetworkAccessManager& session)> makeVelmoraModel;
        std::function<ProtectionModel*()> makeProtectionModel;
        // Whether the keyring holds this computer's backup identity; empty: reads the keyring
        // item through `secrets`, off the GUI thread.
        StartupSequence::BackupIdentityLookup hasBackupIdentity;
        // Makes the updater at its first read; required.
        AppUpdater::ControllerFactory makeUpdaterController;
        // Empty: the release history read from the service's web host.
        ReleaseHistoryView::Fetch releaseHistory;
        // The browser and file manager; required.
        platform::Desktop* desktop = nullptr;
        // What the windows' loops and pages wait on; required, must outlive the application.
        core::Sleeper* sleeper = nullptr;
        SettingsWindow::Pages settingsPages;
        // The web way of signing in, whose outcome goes to the account model; none: the
        // sign-in sheet cannot start it. Must outlive the application object.
        WebSignInCoordinator* webSignIn = nullptr;
        // Empty: the sign-in sheet over the account model and `webSignIn`.
        MainWindow::SignInSheetContent signInSheetContent;
        // The detail pages the features offer; each build gets the window's page context.
        app::DetailPages pages;
        // The New Runner sheet's content; empty: a page with the sheet's title.
        SidebarView::NewRunnerSheetFactory newRunnerSheet;
        // The restore sheet's content; empty: the sheet is not offered.
        SidebarView::RecoverySheetFactory recoverySheet;
        // Whether the desktop shows the tray item; empty: asks the desktop.
        std::function<bool()> trayAvailable;
        // Starts the login shell of a local terminal window; required.
        TerminalSessionModel::StartShell startLocalShell;
        // Makes the watcher of a Runner's source folder; required.
        VibeSourceWatcher::FolderWatcherFactory watchFolder;
    };

    // Builds the long-lived objects in this order: Option-key note, crash reporting, the keyring
    // of the local API secret (read once the first main window's first frame is on screen),
    // guest client, Runner model, runtime model.
    explicit TarnwickApp(Services services, QObject* parent = nullptr);
    ~TarnwickApp() override;

    AppModel& model() const { return *m_model; }
    hosting::RuntimeModel& runtimeModel() const { return *m_runtimeModel; }
    const BucketAPIClient& client() const { return *m_client; }
    VelmoraModel& velmoraModel() const { return *m_velmoraModel; }
    ProtectionModel& protectionModel() const { return *m_protectionModel; }
    // "simulated" or "qemu".
    QString backendName() const;
    bool crashReportingStarted() const { return m_crashReportingStarted; }
    // Whether Option was held while this object was built; the launch steps count it.
    bool optionObservedEarly() const { return m_earlyOption.observed(); }
    const AppearanceApplier& appearance() const { return *m_appearance; }

    // The size a new main window opens at, where the screen has room for it.
    static constexpr QSize mainWindowOpeningSize{1100, 720};

    // The main window: the open one, else a new one (with its own window state), shown.
    MainWindow* showMainWindow();
    MainWindow* mainWindow() const { return m_mainWindow; }
    // The question asked when the main window is closed where the desktop shows no tray item
    // (without one nothing would bring the window back): quit, or keep hosting without a
    // window. Null while not asked.
    QMessageBox* closeQuestion() const { return m_closeQuestion; }
    // What the preferences file held that could not be read, said once over the first main
    // window. Null while not shown.
    QMessageBox* preferencesNotice() const { return m_preferencesNotice; }
    static inline const QString closeQuestionTitle = QStringLiteral("Quit Velmora?");
    static inline const QString closeQuestionText =
        QStringLiteral("Velmora can keep hosting your Runners without its window. Open Velmora "
                       "again to bring the window back.");
    // The settings window, made at its first showing.
    SettingsWindow* showSettings();
    SettingsWindow* settingsWindow() const { return m_settings; }
    // The tray item: put in the tray once the first main window's first frame is on screen,
    // or made when asked for before that.
    MenuBarExtra& menuBarExtra();
    // A new window with a login shell of the user's own on this computer (the application
    // menu's "Local Terminal"); it goes when closed.
    TerminalWorkspaceView* openLocalTerminal();

    // The updater, made at the first read (when the first main window's commands are made).
    AppUpdater& updater();
    bool hasUpdater() const { return bool(m_updater); }

    // The Help command: the support notice, then the support site.
    void openSupport();

    // The environment's text for `key`; none when it is absent or empty.
    static std::optional<QString> folderOverride(const Environment& environment,
                                                 const QString& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainWindow* makeMainWindow();
    bool trayAvailable() const;
    void askBeforeClosing(MainWindow* window);
    void tellWhatPreferencesSetAside(MainWindow* window);
    void addCommands(MainWindow& window);
    void mainWindowShown();
    // Quits ask before unsaved edits go, also when the desktop session ends.
    void askBeforeDroppingEdits();
    // Undoes the template installs an earlier process left unfinished, once the guest answers
    // (and, for those that reserved public ports, once the account can take them back).
    void undoInterruptedInstalls();
    // The local API secret from the keyring, once, after a main window's first frame.
    void resolveSecret();
    bool openUrl(const QUrl& url) const;

    Services m_services;
    platform::Preferences& m_preferences;
    QuitCoordinator& m_quit;
    // The network session first: the client uses it until it goes.
    std::unique_ptr<QNetworkAccessManager> m_session;
    std::unique_ptr<AppearanceApplier> m_appearance;
    std::unique_ptr<AppUpdater> m_updater;
    bool m_crashReportingStarted = false;
    LaunchReset::EarlyOptionNote m_earlyOption;
    std::shared_ptr<const platform::VirtualMachineBackend> m_backend;
    std::unique_ptr<BucketAPIClient> m_client;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<hosting::RuntimeModel> m_runtimeModel;
    std::unique_ptr<VelmoraModel> m_velmoraModel;
    std::unique_ptr<ProtectionModel> m_protectionModel;
    // The Runners' configuration editors and the last window's selection, for the
    // application's life: closing the window keeps unsaved edits and where the user was.
    std::unique_ptr<ConfigEditorStore> m_configEditors;
    std::optional<SidebarSelection> m_lastSelection;
    // The unfinished installs found at launch, until each is undone.
    QStringList m_interruptedInstalls;
    bool m_undoingInstalls = false;
    std::unique_ptr<MenuBarExtra> m_menuBarExtra;
    QPointer<MainWindow> m_mainWindow;
    QPointer<QMessageBox> m_closeQuestion;
    QPointer<QMessageBox> m_preferencesNotice;
    bool m_preferencesNoticeShown = false;
    // Set while the window closes after the answer "Keep Hosting".
    bool m_closingAnswered = false;
    QPointer<SettingsWindow> m_settings;
    // Ends the retries that store a secret the keyring could not take at launch.
    core::CancelToken m_secretPersistence;
    bool m_secretResolved = false;
};

} // namespace app
