// The composition root: the only place where real implementations are created.
#include "account-client/LiveVelmoraService.h"
#include "account-client/VelmoraCredentials.h"
#include "account-client/WebSignInCoordinator.h"
#include "account-model/LiveVelmoraModel.h"
#include "account-model/ProtectionModel.h"
#include "account-model/RunnerReadiness.h"
#include "account-ui/views/AccountPages.h"
#include "app/AccountDeletion.h"
#include "app/CrashReporter.h"
#include "app/DiagnosticsReport.h"
#include "app/KeyringItems.h"
#include "app/LaunchReset.h"
#include "app/LaunchSteps.h"
#include "app/MoveToApplications.h"
#include "app/QuitCoordinator.h"
#include "app/SingleInstance.h"
#include "app/StoredItemsCatalogue.h"
#include "app/TerminationSignalSource.h"
#include "app/views/AutomationHooks.h"
#include "app/views/DiagnosticsSettingsView.h"
#include "app/views/GuiModifierKeys.h"
#include "app/views/LaunchResetAccessory.h"
#include "app/views/MainWindow.h"
#include "app/views/MoveToApplicationsPrompt.h"
#include "app/views/StandardUpdateUserDriver.h"
#include "app/views/TarnwickApp.h"
#include "app/views/UndismissableSheet.h"
#include "assist/AIConfig.h"
#include "assist/LLMClient.h"
#include "assist/LLMKeyStore.h"
#include "assist/views/AssistPages.h"
#include "backups/BackupService.h"
#include "backups/views/BackupRecoveryView.h"
#include "compose-source/views/ComposeSourcePanels.h"
#include "console/views/ConsolePages.h"
#include "core/Clock.h"
#include "core/Detach.h"
#include "core/Sleeper.h"
#include "hosting/GuestStorage.h"
#include "hosting/MemorySettings.h"
#include "hosting/OstrelSecret.h"
#include "hosting/RuntimeProvisioning.h"
#include "hosting/SetupLog.h"
#include "integrations/views/IntegrationPages.h"
#include "library/views/LibraryServices.h"
#include "platform/FeedUpdater.h"
#include "platform/FolderWatcher.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/SystemLookups.h"
#include "platform/UrlSchemeRegistration.h"
#include "platform/linux/LibsecretStore.h"
#include "platform/linux/LinuxDesktop.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/PTYProcess.h"
#include "platform/linux/PolkitOwnerAuthentication.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "platform/linux/SpoolCrashReportClient.h"
#include "platform/vm/VirtualMachine.h"
#include "runner-detail/views/RunnerDetailPages.h"
#include "runners/VibeSourceMirror.h"
#include "storage-ui/StoreMove.h"
#include "storage/EncryptedSpaceCreation.h"
#include "storage/EncryptedVolume.h"
#include "storage-ui/StoreMove.h"
#include "storage/StoreMoveJournal.h"
#include "storage/RunnerDataFolder.h"
#include "templates/DeployTemplateCatalog.h"
#include "templates/TemplateFleetStats.h"
#include "templates/views/LogoCache.h"
#include "wizard/NewRunnerWizard.h"
#include "wizard/views/NewRunnerSheet.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QNetworkAccessManager>
#include <QTimer>

#include <csignal>

#include <memory>

namespace {

void systemLog(const QString& line)
{
    qInfo("%s", qUtf8Printable(line));
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything opens a descriptor: the soft limit is usually far below the hard one.
    platform::raiseOpenFileLimit();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("tovel.io"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Host your own web apps on your own computer."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Used by automated launch checks: show the window, then quit after this many milliseconds.
    const QCommandLineOption quitAfter(QStringLiteral("quit-after"),
                                       QStringLiteral("Quit after <ms> milliseconds."),
                                       QStringLiteral("ms"));
    parser.addOption(quitAfter);
    // Used by the launch benchmark.
    const QCommandLineOption reportShown(
        QStringLiteral("report-shown"),
        QStringLiteral("Print a line when the main window is first shown."));
    parser.addOption(reportShown);
    // Used by automated checks of the sign-in.
    const QCommandLineOption press(QStringLiteral("press"),
                                   QStringLiteral("Press the button named <name> once it can be "
                                                  "pressed (repeatable, in order)."),
                                   QStringLiteral("name"));
    parser.addOption(press);
    const QCommandLineOption reportAccount(
        QStringLiteral("report-account"),
        QStringLiteral("Print a line whenever the account's hold on the main window changes."));
    parser.addOption(reportAccount);
    parser.addPositionalArgument(QStringLiteral("url"),
                                 QStringLiteral("An address for Velmora to open."),
                                 QStringLiteral("[url...]"));
    parser.process(application);

    // One instance per user: a later launch hands its arguments to the running one and ends
    // here, before anything below reads or writes a file.
    app::SingleInstance instance;
    const app::SingleInstance::Role role = instance.claim(parser.positionalArguments());
    if (!instance.notice().isEmpty())
        qWarning("%s", qUtf8Printable(instance.notice()));
    switch (role) {
    case app::SingleInstance::Role::primary:
        break;
    case app::SingleInstance::Role::handedOver:
        return 0;
    case app::SingleInstance::Role::tooLong:
        qCritical("Velmora is already running, and the address given to it is too long to pass "
                  "on: nothing was opened.");
        return 2;
    case app::SingleInstance::Role::unreachable:
        if (instance.notice().isEmpty())
            qCritical("Velmora is already running but does not answer. Quit it (or end its "
                      "process) and open Velmora again.");
        return 1;
    }

    // The browser hands the sign-in back through a "velmora:" address: this launch is the
    // desktop's handler of the scheme, whichever copy of the application was opened last.
    if (QString reason; !platform::UrlSchemeRegistration::install(
            app::MoveToApplications::relaunchTarget(), AppleWebSignIn::callbackScheme, &reason))
        qWarning("Velmora: the \"velmora:\" address handler could not be registered: %s",
                 qUtf8Printable(reason));

    int quitAfterMs = -1;
    if (parser.isSet(quitAfter)) {
        bool ok = false;
        quitAfterMs = parser.value(quitAfter).toInt(&ok);
        if (!ok || quitAfterMs < 0) {
            qCritical("Velmora: --quit-after takes a number of milliseconds");
            return 2;
        }
    }

    // What every loop and page waits on, and what tells the time: one of each for the process.
    core::SystemSleeper sleeper;
    core::SystemClock clock;

    platform::Preferences preferences(platform::Paths::preferencesFile());
    if (const QString warning = preferences.loadWarning(); !warning.isEmpty())
        qWarning("Velmora: %s", qUtf8Printable(warning));
    // The Runners' data folder, shared with the guest ("TARNWICK_HOST_DATA_DIR" when set), with
    // the flag a move of the Runner store raises and the write locks of its files.
    const QString dataFolderPath = hosting::GuestStorage::prepareHostDataDir(
        hosting::GuestStorage::processEnvironment(), platform::Paths::applicationSupport());
    // A move of the Runner store that the last run did not see to its end is finished or
    // undone before anything uses the store.
    for (const QString& line : storage::StoreMoveJournal::recover(dataFolderPath).lines)
        qInfo("Velmora: %s", qUtf8Printable(line));
    storage::RunnerDataFolder dataFolder(dataFolderPath);
    // What a run killed mid-way left in the Runners' folders: a source-folder sync is finished
    // or undone, and half-written configuration files go, before anything reads them.
    {
        const QString runners = dataFolder.runnersFolder();
        for (const QString& line : VibeSourceMirror::recoverInterrupted(runners))
            qInfo("Velmora: %s", qUtf8Printable(line));
        VibeSourceMirror::sweepTemporaries(runners);
    }
    auto secrets = std::make_shared<platform::LibsecretStore>();
    platform::LinuxDesktop desktop;
    const platform::LinuxSystemInfo systemInfo{};
    GuiModifierKeys modifierKeys;
    // Option (Alt) may be released before launching finishes; the reset offer counts it.
    app::LaunchReset::EarlyOptionNote earlyOption;
    earlyOption.note(modifierKeys.optionDown());
    platform::SpoolCrashReportClient crashReports(
        {platform::Paths::caches() + u"/com.velmora.app/crash-reports"});

    // Every way to quit (menu, Ctrl+Q, tray, SIGTERM, SIGINT, SIGHUP) is decided here; the main
    // window hands it the runtime once shown. Closing the window is not one.
    app::QuitCoordinator quitCoordinator;
    quitCoordinator.interceptApplicationQuit(application);
    app::TerminationSignalSource terminationSignals(app::TerminationSignalSource::quitSignals());
    QObject::connect(&terminationSignals, &app::TerminationSignalSource::received, &quitCoordinator,
                     [&quitCoordinator] { quitCoordinator.requestQuit(); });

    // What the process shares: the local API secret over the keyring item, the setup log and
    // the encrypted Runner space (and the data folder above).
    const auto apiSecret = hosting::OstrelSecret::Resolver::overKeyring(secrets);
    // The secrets a diagnostics report must never hold, by their values.
    const auto reportSecrets = [apiSecret, secrets] {
        QStringList values{apiSecret->current()};
        values += app::storedKeyringValues(*secrets);
        try {
            if (const auto credentials = VelmoraCredentialStore(secrets).load();
                credentials && credentials->sessionToken)
                values.append(*credentials->sessionToken);
        } catch (const std::exception&) {
            // unreadable: the report's patterns still mask the token's usual shapes
        }
        const LLMKeyStore keys(secrets);
        for (const LLMVendor& vendor : LLMVendor::allCases()) {
            if (const std::optional<QString> key = keys.load(vendor))
                values.append(*key);
        }
        return values;
    };
    hosting::SetupLog setupLog;
    // Runs the tools the first-run setup needs (the image's unpacking), the encrypted space's
    // gocryptfs and the Runners' test commands.
    platform::SpawnProcessRunner processes;
    storage::EncryptedVolume::Dependencies volumeDependencies;
    volumeDependencies.processes = &processes;
    volumeDependencies.secrets = secrets.get();
    volumeDependencies.defaults = &preferences;
    volumeDependencies.sleeper = &sleeper;
    volumeDependencies.log = [&setupLog](const QString& line) { setupLog.log(line); };
    storage::EncryptedVolume encryptedVolume(std::move(volumeDependencies));

    // The updater reads the feed on the service's web host through this session and asks the
    // user through the standard driver.
    QNetworkAccessManager updateSession;
    StandardUpdateUserDriver updateUserDriver;

    // The New Runner sheet loads the template catalog through this session.
    QNetworkAccessManager catalogSession;
    // The app library's logos (one cache for the run, shared by every screen that shows them),
    // the fleet statistics of a template's detail page, and its links.
    QNetworkAccessManager librarySession;
    LogoCache logos(librarySession);
    LibraryServices library;
    library.logos = &logos;
    library.fleetStats = [&librarySession](QString templateId) {
        return TemplateFleetStats::fetch(librarySession, std::move(templateId),
                                         LiveVelmoraService::defaultProvisioningBaseURL());
    };
    library.openUrl = [&desktop](const QUrl& url) { desktop.openUrl(url); };

    // The cloud account: one model for the application, over the account service at the
    // configured base ("VELMORA_API_BASE" or the build's own) and the guest's hosting endpoints,
    // with the account credential in the keyring. Signing in happens in the browser, which
    // comes back through a "velmora:" address that the desktop hands to a new launch.
    const QUrl accountBase = LiveVelmoraService::defaultProvisioningBaseURL();
    WebSignInCoordinator webSignIn(desktop, accountBase, clock);

    // The AI requests of the log diagnosis go through this session and client.
    QNetworkAccessManager aiSession;
    const LLMClient llmClient(&aiSession);
    const AIConfigResolver aiConfig(preferences, secrets, llmClient);

    app::TarnwickApp::Services services;
    // The pages the features offer to the main window.
    // The move of the Runner store outlives every hosting page, so a move runs to its end.
    storage::StoreMove storeMove({&processes, &dataFolder, {}, {}});
    storage::EncryptedSpaceCreation spaceCreation(encryptedVolume, processes, preferences);
    // Asks the owner of this computer (through polkit) before the recovery phrase shows again.
    platform::PolkitOwnerAuthentication ownerAuthentication(processes);
    // A Runner's log page, with its AI diagnosis and the Runner's files in the shared folder
    // (the model's data folder).
    BucketLogsDependencies logs;
    logs.diagnosis.resolveAIConfig = [&aiConfig] { return aiConfig.resolveAIConfig(); };
    logs.diagnosis.client = &llmClient;
    // The tool integrations: the MCP Server page and the design tool's page.
    pages::IntegrationServices integrations;
    integrations.currentSecret = [apiSecret] { return apiSecret->current(); };
    integrations.regenerateSecret = [apiSecret] { return apiSecret->regenerate(); };
    integrations.resourceFolder =
        hosting::RuntimeProvisioning::bundleResourceFolder().value_or(QString());
    integrations.processes = &processes;
    // The app library, opened from the New Runner sheet and the compose editor.
    LibraryContext libraryContext;
    libraryContext.services = library;
    libraryContext.allocatedMemoryGB = [&preferences, &systemInfo] {
        return hosting::MemorySettings::storedGB(preferences, systemInfo.physicalMemoryBytes());
    };
    // A Runner's configuration page: its test commands, and the compose editor's templates,
    // AI fix and app library.
    ComposeSourceServices composePanels;
    composePanels.loadTemplates = [&catalogSession] {
        return DeployTemplateCatalog::load(catalogSession);
    };
    composePanels.composeAI.resolveAIConfig = [&aiConfig] { return aiConfig.resolveAIConfig(); };
    composePanels.composeAI.client = &llmClient;
    composePanels.library = libraryContext;
    services.pages = {
        pages::runtime(pages::storagePanels({&processes, &dataFolder, &storeMove, &spaceCreation,
                                             &sleeper, &encryptedVolume, &ownerAuthentication})),
        pages::terminal(),
        pages::bucketTerminal(),
        pages::bucket(),
        pages::bucketConfig(processes, pages::composeSource(std::move(composePanels))),
        pages::activityLog(),
        pages::bucketLogs(std::move(logs)),
        pages::velmora(),
        pages::velmoraEmail(),
        pages::mcpServer(integrations),
        pages::cavrel(integrations),
    };
    // The machines come from the backend VELMORA_VM_BACKEND names (the simulated one when
    // unset); it also tells where the guest's connections to this computer arrive.
    std::shared_ptr<const platform::VirtualMachineBackend> machineBackend;
    try {
        machineBackend = platform::makeVirtualMachineBackend();
    } catch (const platform::VirtualMachineError& error) {
        qCritical("Velmora: %s", qUtf8Printable(error.description()));
        return 2;
    }
    // Made below; the New Runner sheet reads the running machine's memory from it.
    std::unique_ptr<app::TarnwickApp> tarnwick;
    services.newRunnerSheet = [&catalogSession, &sleeper, &preferences, &setupLog, &systemInfo,
                               &tarnwick, machineBackend, libraryContext](
                                  AppModel& model, const NewRunnerSheetCallbacks& callbacks) {
        NewRunnerWizard::Dependencies dependencies;
        dependencies.network = &catalogSession;
        dependencies.sleeper = &sleeper;
        NewRunnerWizard::Dependencies::Install& install = dependencies.install;
        install.preferences = &preferences;
        install.setupLog = &setupLog;
        install.physicalMemoryBytes = [&systemInfo] { return systemInfo.physicalMemoryBytes(); };
        install.runningMemoryGB = [&tarnwick]() -> std::optional<int> {
            if (!tarnwick || !tarnwick->runtimeModel().isRunning())
                return std::nullopt;
            return tarnwick->runtimeModel().appliedMemoryGB();
        };
        install.hostingStopped = [&tarnwick] {
            return tarnwick && !tarnwick->runtimeModel().isRunning();
        };
        install.startHosting = [&tarnwick] {
            if (tarnwick)
                tarnwick->runtimeModel().start();
        };
        install.hostListeningAddress = machineBackend->hostAddressFromGuest().hostSide;
        install.reaches = [&catalogSession](QUrl url) {
            return HostOllama::defaultReaches(catalogSession, std::move(url));
        };
        return static_cast<QWidget*>(new NewRunnerSheet(
            NewRunnerWizard::create(
                model, {callbacks.onCreated, callbacks.onCancel, callbacks.onReservePort,
                        callbacks.onCreatedInBackground, callbacks.onFailedInBackground},
                dependencies),
            libraryContext));
    };
    // The restore sheet, offered on a computer without Runners or a backup identity.
    services.recoverySheet = [](const RecoverySheetCallbacks& callbacks) -> QWidget* {
        return new BackupRecoveryView(callbacks.onRecover, callbacks.onStartFresh,
                                      {callbacks.failure, callbacks.onNewKey,
                                       callbacks.keyItemDamaged, callbacks.onReplaceDamaged});
    };
    services.preferences = &preferences;
    services.secrets = secrets;
    services.modifierKeys = &modifierKeys;
    services.quitCoordinator = &quitCoordinator;
    services.crashReports = &crashReports;
    services.desktop = &desktop;
    services.sleeper = &sleeper;
    services.watchFolder = [] { return platform::createFolderWatcher(); };
    services.startLocalShell = [](const TerminalSessionModel::ShellLaunch& launch,
                                  QObject* parent) {
        return new platform::PTYProcess(launch.program, launch.arguments, launch.environment,
                                        launch.workingDirectory, launch.columns, launch.rows,
                                        parent);
    };
    services.webSignIn = &webSignIn;
    services.makeUpdaterController =
        [&updateSession, &updateUserDriver](bool start, platform::UpdaterDelegate* delegate) {
            return std::make_unique<platform::FeedUpdaterController>(
                start, delegate, platform::FeedUpdater::defaultSettings(), updateSession,
                updateUserDriver);
        };
    services.runtime.secret = apiSecret;
    services.runtime.dataFolder = &dataFolder;
    services.runtime.encryptedSpace = &encryptedVolume;
    services.runtime.provisioningTools.log = &setupLog;
    services.runtime.provisioningTools.processes = &processes;
    services.runtime.provisioningTools.sleeper = &sleeper;
    services.runtime.sleeper = &sleeper;
    services.runtime.controller.clock = &clock;
    // Each run's controller waits through the process's one sleeper, from its own thread.
    services.runtime.controller.makeSleeper = [&sleeper] {
        return std::make_unique<core::LentSleeper>(sleeper);
    };
    services.runtime.hostMemoryBytes = [&systemInfo] { return systemInfo.physicalMemoryBytes(); };
    services.makeVelmoraModel = [&preferences, &processes, &encryptedVolume, &sleeper, &clock,
                                 secrets, accountBase,
                                 apiSecret](QNetworkAccessManager& session) -> VelmoraModel* {
        LiveVelmoraService::Environment environment;
        environment.sleeper = &sleeper;
        environment.clock = &clock;
        // The encrypted cloud backup: age and age-keygen through the process runner, the
        // backup identity in the keyring, requests through the application's session.
        BackupService::Dependencies backup;
        backup.secrets = secrets;
        backup.processes = &processes;
        backup.session = &session;
        const auto backupService = std::make_shared<BackupService>(std::move(backup));
        environment.backup = backupService;
        // The standby test of the Live App fallback asks its readiness path directly.
        environment.standbyTester = [&session](QUrl base, QString secret, QStringList ids,
                                               QString pocId) {
            const ReadinessTransport live = RunnerReadinessClient::liveTransport(&session);
            return LiveAppStandbyTester::test(
                std::move(ids),
                RunnerReadinessClient(std::move(base), std::move(secret), live, live),
                std::move(pocId));
        };
        auto service = std::make_shared<LiveVelmoraService>(
            accountBase, app::TarnwickApp::defaultGuestBaseURL,
            [apiSecret] { return apiSecret->current(); }, true,
            std::make_shared<VelmoraCredentialStore>(secrets), networkTransport(&session),
            std::move(environment));
        auto* model = new LiveVelmoraModel(std::move(service), LiveVelmoraModel::defaultStorageKey,
                                           preferences, sleeper);
        // A backup also keeps the encrypted space's recovery phrase, when there is a space.
        model->setRecoveryPhraseSource(
            [&encryptedVolume] { return encryptedVolume.currentRecoveryPhrase(); });
        // The backup key as only the user may change it.
        model->setBackupKeyControl(
            {[backupService] { return backupService->startNewIdentity(); },
             [backupService] { backupService->allowReplacingDamagedIdentity(); }});
        return model;
    };
    // The Runners' Backup and Live App switches, kept across launches.
    services.makeProtectionModel = [&preferences]() -> ProtectionModel* {
        return new StoredProtectionModel(preferences);
    };
    services.settingsPages.ai = pages::aiSettings(preferences, secrets);
    // The destructive reset, offered at launch and from the Diagnostics settings.
    const auto runResetFlow = [&preferences, secrets](const app::LaunchReset::PromptCopy& copy) {
        app::LaunchResetAccessory::Dependencies dependencies;
        dependencies.preferences = &preferences;
        dependencies.systemLog = systemLog;
        dependencies.deleteAccount = [secrets] {
            return app::AccountDeletion::deleteStoredAccount(
                std::make_unique<app::HttpAccountDeleter>(
                    secrets, app::AccountDeletion::defaultProvisioningBaseURL()));
        };
        return app::LaunchResetAccessory::runDestructiveResetFlow(copy, dependencies);
    };
    const auto relaunchSelf = [] {
        app::MoveToApplications::relaunch(app::MoveToApplications::relaunchTarget());
    };
    // What the application keeps outside its folders, listed in every diagnostics report: the
    // settings with their values, the keyring items only as present or absent.
    const auto storedItemSections = [&preferences, secrets] {
        return app::DiagnosticsReport::storedItemSections(app::storedItems(), preferences,
                                                          *secrets);
    };
    services.settingsPages.diagnostics = [&preferences, &desktop, runResetFlow, relaunchSelf,
                                          reportSecrets, storedItemSections] {
        DiagnosticsSettingsView::Dependencies dependencies;
        dependencies.preferences = &preferences;
        dependencies.desktop = &desktop;
        dependencies.writeReport = [reportSecrets, storedItemSections] {
            return app::DiagnosticsReport::writeNow(std::nullopt, reportSecrets(),
                                                    storedItemSections());
        };
        dependencies.applicationSupport = platform::Paths::applicationSupport();
        dependencies.runDestructiveResetFlow = runResetFlow;
        dependencies.relaunch = relaunchSelf;
        return static_cast<QWidget*>(new DiagnosticsSettingsView(std::move(dependencies)));
    };
    // The launch steps run before any window work, and before the application's models are
    // made: an armed full reset wipes the preferences and the keyring before the account model
    // reads its snapshot from them.
    app::LaunchStepContext launch;
    launch.folders = app::AppFolders::current();
    launch.preferences = &preferences;
    launch.secrets = secrets.get();
    launch.optionObservedEarly = earlyOption.observed();
    launch.optionKeyDownNow = [&modifierKeys] { return modifierKeys.optionDown(); };
    launch.runDestructiveResetFlow = runResetFlow;
    launch.relaunchSelf = relaunchSelf;
    // After a full reset its report is written as a diagnostics report.
    // (The reset removed the stored secrets: only the report's patterns are left to mask.)
    launch.writeDiagnostics = [storedItemSections](const QString& report) {
        if (!app::DiagnosticsReport::writeNow(report, {}, storedItemSections()))
            qWarning("Velmora: the diagnostics report of the reset could not be written");
    };
    launch.systemLog = systemLog;
    launch.startMoveOffer = [&application, &desktop] {
        QTimer::singleShot(0, &application, [&desktop] {
            const std::optional<QString> bundle = app::MoveToApplications::runningBundlePath();
            if (!bundle)
                return; // only a single-file build can be installed by copying it
            core::detach(app::offerInstall(*bundle, desktop), "the install offer");
        });
    };
    // The launch steps may wait for the user (the reset offer) on the event loop; the
    // application is built once they have run. The lambda lives until main returns, so its
    // reference captures hold for the whole task. Closing a window never quits, not even the
    // reset offer's, which is the only window while it is open.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    std::unique_ptr<app::AutomationHooks> automation;
    std::optional<int> exitCode; // set when the process ends without running the application
    const auto endEarly = [&exitCode](int code) {
        exitCode = code;
        QCoreApplication::exit(code); // nothing when the event loop has not started yet
    };
    const auto launchApplication = [&]() -> QCoro::Task<void> {
        auto steps = app::runLaunchSteps(launch);
        if (co_await std::move(steps) == app::LaunchStepsResult::relaunching) {
            endEarly(0);
            co_return;
        }
        try {
            services.runtime.controller.backend = machineBackend;
            tarnwick = std::make_unique<app::TarnwickApp>(std::move(services));
        } catch (const platform::VirtualMachineError& error) {
            qCritical("Velmora: %s", qUtf8Printable(error.description()));
            endEarly(2);
            co_return;
        }

        MainWindow* window = tarnwick->showMainWindow();
        // A later launch brings the window up (a URL it carries is handled where URLs are).
        const auto bringUp = [&tarnwick] {
            MainWindow* shown = tarnwick->showMainWindow();
            shown->raise();
            shown->activateWindow();
        };
        QObject::connect(&instance, &app::SingleInstance::showWindowRequested, &application,
                         bringUp);
        // A "velmora:" address is the browser coming back from signing in; the coordinator
        // takes it only while a sign-in it started is pending.
        QObject::connect(&instance, &app::SingleInstance::urlsReceived, &application,
                         [&webSignIn, bringUp](const QList<QUrl>& urls) {
                             for (const QUrl& url : urls)
                                 if (url.scheme().compare(AppleWebSignIn::callbackScheme,
                                                          Qt::CaseInsensitive) == 0)
                                     webSignIn.callbackReceived(url);
                             bringUp();
                         });
        if (parser.isSet(reportShown))
            new app::FirstExposureReporter(window);
        if (parser.isSet(press) || parser.isSet(reportAccount))
            automation = std::make_unique<app::AutomationHooks>(
                parser.values(press), parser.isSet(reportAccount), *tarnwick);
        if (quitAfterMs >= 0)
            QTimer::singleShot(quitAfterMs, &application, &QCoreApplication::quit);
    };
    core::detach(launchApplication(), "launching");
    if (exitCode)
        return *exitCode;
    return QApplication::exec();
}
