/*
 * Turns the runtime's raw status into one presentation state and chooses the texts, warnings and
 * button states that go with it. One overload collects the inputs from the runtime and the app
 * model, the other decides from plain values alone. The remaining functions hold no state and work
 * only from their arguments, several by searching error texts for known words.
 */
#include "OstrelPresentationState.h"

#include "hosting/RuntimeModel.h"
#include "runners/AppModel.h"

// The first match wins, so the order matters. A text with "stopping" beats even a running machine,
// and an error counts as an unconfirmed shutdown only while a machine is still active. Running
// with the shell ready but the service unreachable gives startingService; an error text with no
// machine and nothing running ends as stopped.
OstrelPresentationState ostrelPresentationState(const OstrelPresentationInputs& inputs)
{
    const QString text = inputs.stateText.toLower();
    if (text.contains(u"stopping"))
        return OstrelPresentationState::stopping;
    if (inputs.hasActiveMachine &&
        (text.contains(u"error") || text.contains(u"shutdown not confirmed")))
        return OstrelPresentationState::shutdownUnconfirmed;
    if (inputs.isRunning) {
        if (!inputs.shellReady)
            return OstrelPresentationState::launching;
        return inputs.serviceReachable ? OstrelPresentationState::online
                                       : OstrelPresentationState::startingService;
    }
    if (text.contains(u"starting"))
        return OstrelPresentationState::launching;
    return OstrelPresentationState::stopped;
}

OstrelPresentationState ostrelPresentationState(const hosting::RuntimeModel& runtime,
                                                const AppModel* appModel)
{
    OstrelPresentationInputs inputs;
    inputs.stateText = runtime.stateText();
    inputs.isRunning = runtime.isRunning();
    inputs.shellReady = runtime.shellReady();
    // Asking for the machine waits for the controller's queue: only ask when the answer counts.
    const QString text = inputs.stateText.toLower();
    // The text test repeats the one in the overload above and has to stay in step with it. A word
    // added only there would find hasActiveMachine false here, and its state would not appear.
    inputs.hasActiveMachine =
        (text.contains(u"error") || text.contains(u"shutdown not confirmed")) &&
        runtime.hasActiveMachine();
    // Without an app model the service counts as unreachable, so a running machine stays at
    // startingService.
    inputs.serviceReachable = appModel && appModel->serviceReachable();
    return ostrelPresentationState(inputs);
}

QString ostrelPresentationTitle(OstrelPresentationState state)
{
    // There is no default case, so a compiler can warn when a new state lacks a title. Such a
    // state would get an empty string.
    switch (state) {
    case OstrelPresentationState::stopped:
        return QStringLiteral("Stopped");
    case OstrelPresentationState::launching:
        return QStringLiteral("Launching Ostrel…");
    case OstrelPresentationState::startingService:
        return QStringLiteral("Starting the Runner service…");
    case OstrelPresentationState::online:
        return QStringLiteral("Online");
    case OstrelPresentationState::stopping:
        return QStringLiteral("Stopping Ostrel…");
    case OstrelPresentationState::shutdownUnconfirmed:
        return QStringLiteral("Shutdown not confirmed");
    }
    return {};
}

bool shouldAutoStartHosting(bool enabled, bool isRunning, bool provisioningReady)
{
    return enabled && !isRunning && provisioningReady;
}

QString ostrelPresentationDescription(OstrelPresentationState state)
{
    switch (state) {
    case OstrelPresentationState::stopped:
        return QStringLiteral(
            "Start Ostrel before connecting Velmora or serving Runners from this computer.");
    case OstrelPresentationState::launching:
        return QStringLiteral("Starting up and preparing the terminal.");
    case OstrelPresentationState::startingService:
        return QStringLiteral("Almost ready. Waiting for the Runner service.");
    case OstrelPresentationState::online:
        return QStringLiteral("Ostrel is ready.");
    case OstrelPresentationState::stopping:
        return QStringLiteral("Please wait while Ostrel stops.");
    case OstrelPresentationState::shutdownUnconfirmed:
        return QStringLiteral("Ostrel still owns the virtual disk. Retry Stop; Start remains "
                              "disabled until shutdown is confirmed.");
    }
    return {};
}

// Both phrases are treated as signs of a service still coming up. "Empty reply from server" is
// thus a warning, which also keeps it out of the service error banner.
OstrelErrorSeverity ostrelErrorSeverity(const QString& error)
{
    if (error.contains(u"notRunning", Qt::CaseInsensitive) ||
        error.contains(u"Empty reply", Qt::CaseInsensitive))
        return OstrelErrorSeverity::warning;
    return OstrelErrorSeverity::error;
}

// Tested in order, with a general message when nothing matches. The first two phrases are the ones
// ostrelErrorSeverity() rates as warnings, so keep both lists alike.
QString userFriendlyOstrelError(const QString& error)
{
    if (error.contains(u"notRunning", Qt::CaseInsensitive))
        return QStringLiteral("Runner list is still starting. Try again in a few seconds.");
    if (error.contains(u"Empty reply", Qt::CaseInsensitive))
        return QStringLiteral("The Runner service is starting. Try again in a few seconds.");
    if (error.contains(u"403") || error.contains(u"forbidden", Qt::CaseInsensitive))
        return QStringLiteral("Local access key mismatch.");
    return QStringLiteral("Could not create the Runner yet.");
}

bool showsServiceErrorBanner(const std::optional<QString>& runnerError, bool isRunning,
                             bool serviceReachable)
{
    // The error is dereferenced last, after the first test has shown that there is one.
    return runnerError && isRunning && !serviceReachable &&
           ostrelErrorSeverity(*runnerError) == OstrelErrorSeverity::error;
}

bool showsDockerWarning(OstrelPresentationState state, const std::optional<Health>& health)
{
    // A missing health report or one without a docker entry gives no warning; availability has to
    // be reported as false.
    return state == OstrelPresentationState::online && health && health->docker &&
           health->docker->available == false;
}

bool bucketRestartEnabled(RollupState rollup)
{
    return rollup == RollupState::running || rollup == RollupState::degraded;
}
