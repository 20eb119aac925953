#include "OstrelPresentationState.h"

#include "hosting/RuntimeModel.h"
#include "runners/AppModel.h"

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
    inputs.hasActiveMachine =
        (text.contains(u"error") || text.contains(u"shutdown not confirmed")) &&
        runtime.hasActiveMachine();
    inputs.serviceReachable = appModel && appModel->serviceReachable();
    return ostrelPresentationState(inputs);
}

QString ostrelPresentationTitle(OstrelPresentationState state)
{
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
