// The composition root: the only place where real implementations are created.
#include "app/AccountDeletion.h"
#include "app/CrashReporter.h"
#include "app/LaunchReset.h"
#include "app/LaunchSteps.h"
#include "app/MoveToApplications.h"
#include "app/QuitCoordinator.h"
#include "app/TerminationSignalSource.h"
#include "app/views/LaunchResetAccessory.h"
#include "app/views/MainWindow.h"
#include "app/views/MoveToApplicationsPrompt.h"
#include "app/views/WindowChromeEnforcer.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/linux/LibsecretStore.h"
#include "platform/linux/LinuxDesktop.h"
#include "platform/linux/SpoolCrashReportClient.h"

#include <QApplication>
#include <QCommandLineParser>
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
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("tovel.io"));
    // The key may be released before launching finishes; the reset offer still counts it.
    app::LaunchReset::noteEarlyOptionState(
        QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));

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
    parser.process(application);

    platform::Preferences preferences(platform::Paths::preferencesFile());
    if (const QString warning = preferences.loadWarning(); !warning.isEmpty())
        qWarning("Velmora: %s", qUtf8Printable(warning));

    platform::SpoolCrashReportClient crashReports(
        {platform::Paths::caches() + u"/com.velmora.app/crash-reports"});
    app::CrashReporter::startIfEnabled(preferences, crashReports, app::BuildInfo::current(),
                                       app::CrashReporter::processEnvironment());

    auto secrets = std::make_shared<platform::LibsecretStore>();
    platform::LinuxDesktop desktop;

    app::LaunchStepContext launch;
    launch.folders = app::AppFolders::current();
    launch.preferences = &preferences;
    launch.secrets = secrets.get();
    launch.optionKeyDownNow = [] {
        return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
    };
    launch.runDestructiveResetFlow = [&](const app::LaunchReset::PromptCopy& copy) {
        app::LaunchResetAccessory::Dependencies dependencies;
        dependencies.preferences = &preferences;
        dependencies.systemLog = systemLog;
        dependencies.deleteAccount = [secrets] {
            const QUrl base = app::AccountDeletion::defaultProvisioningBaseURL();
            return app::AccountDeletion::deleteStoredAccountSync([secrets, base] {
                return std::make_unique<app::HttpAccountDeleter>(secrets, base);
            });
        };
        return app::LaunchResetAccessory::runDestructiveResetFlow(copy, dependencies);
    };
    launch.relaunchSelf = [] {
        app::MoveToApplications::relaunch(app::MoveToApplications::relaunchTarget());
    };
    launch.systemLog = systemLog;
    launch.startMoveOffer = [&application, &desktop] {
        QTimer::singleShot(0, &application, [&desktop] {
            const std::optional<QString> bundle = app::MoveToApplications::runningBundlePath();
            if (!bundle)
                return; // only a single-file build can be installed by copying it
            app::MoveToApplicationsPrompt prompt;
            app::MoveToApplications::promptIfNeeded(
                *bundle, platform::Paths::home(), platform::Paths::volumesRoot(), prompt, desktop,
                [](const QString& installed) { app::MoveToApplications::relaunch(installed); });
        });
    };
    if (app::runLaunchSteps(launch) == app::LaunchStepsResult::relaunching)
        return 0;

    // Every way to quit (menu, Ctrl+Q, tray, closing the last window, SIGTERM) is decided here;
    // the main window hands it the runtime once shown.
    app::QuitCoordinator quitCoordinator;
    quitCoordinator.interceptApplicationQuit(application);
    app::TerminationSignalSource terminationSignals({SIGTERM});
    QObject::connect(&terminationSignals, &app::TerminationSignalSource::received, &quitCoordinator,
                     [&quitCoordinator] { quitCoordinator.requestQuit(); });

    MainWindow window;
    new app::WindowChromeEnforcer(window.centralWidget()); // keeps the classic title bar
    window.show();

    if (parser.isSet(quitAfter)) {
        bool ok = false;
        const int ms = parser.value(quitAfter).toInt(&ok);
        if (!ok || ms < 0) {
            qCritical("Velmora: --quit-after takes a number of milliseconds");
            return 2;
        }
        QTimer::singleShot(ms, &application, &QCoreApplication::quit);
    }
    return QApplication::exec();
}
