/*
 * Runs the startup steps in a fixed order as one coroutine. An accepted reset offer relaunches and
 * ends the run before the armed reset is looked at, which leaves the wipe to the next start; a
 * declined one lets the run go on. The context is taken by value, so its folders and callbacks
 * stay alive in the coroutine while the user's answer is awaited.
 */
#include "LaunchSteps.h"

#include "UninstallCommand.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"

namespace app {

QCoro::Task<LaunchStepsResult> runLaunchSteps(LaunchStepContext context)
{
    // 1. The reset offer. A key released before launching finished still counts.
    const bool optionHeld = LaunchReset::optionSignal(
        context.optionObservedEarly, context.optionKeyDownNow ? context.optionKeyDownNow() : false);
    if (LaunchReset::shouldOffer(optionHeld, context.folders.applicationSupport)) {
        auto offer = context.runDestructiveResetFlow(LaunchReset::promptCopy());
        if (co_await std::move(offer)) {
            context.relaunchSelf();
            // If relaunchSelf returns, ending here still keeps the later steps from running in
            // this process.
            co_return LaunchStepsResult::relaunching;
        }
    }

    // 2. The armed full reset.
    platform::SecretStore* secrets = context.secrets;
    platform::Preferences* preferences = context.preferences;
    // The preferences pointer is dereferenced without a test and must be set, while a null secrets
    // only skips the keyring removal.
    const bool ran = RuntimeReset::runIfArmed(
        context.folders, *preferences, context.files,
        [secrets](const QString& service) {
            if (secrets)
                secrets->removeAll(service);
        },
        [preferences](const QString&) { preferences->removeAll(); },
        [&context](const QList<RuntimeReset::Outcome>& outcomes) {
            RuntimeReset::defaultOnComplete(outcomes, context.folders.logs,
                                            QDateTime::currentDateTimeUtc(),
                                            context.writeDiagnostics);
        });
    if (ran && context.systemLog)
        context.systemLog(RuntimeReset::performedLogLine);

    // 3. The uninstaller; going on without it is fine.
    UninstallCommand::install(context.folders.applicationSupport);

    // 4. The move offer, after launching has completed.
    if (context.startMoveOffer)
        context.startMoveOffer();
    co_return LaunchStepsResult::continued;
}

} // namespace app
