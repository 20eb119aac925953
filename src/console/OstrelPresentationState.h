#pragma once

#include "guest-api/BucketRecords.h"

#include <QString>

#include <optional>

class AppModel;

namespace hosting {
class RuntimeModel;
}

// The one user-facing summary of where hosting stands; the hosting page, the console page and
// the main window's sidebar, tasks and gates all key on it.
enum class OstrelPresentationState {
    stopped,
    launching,
    startingService,
    online,
    stopping,
    shutdownUnconfirmed,
};

// What the presentation is derived from.
struct OstrelPresentationInputs {
    QString stateText;             // the runtime model's status text
    bool isRunning = false;        // the machine runs
    bool shellReady = false;       // the console shell is attached
    bool hasActiveMachine = false; // the controller holds a machine
    bool serviceReachable = false; // the last refresh reached the guest service
};

// First rule that holds: "stopping" in the text; an active machine whose text mentions "error"
// or "shutdown not confirmed"; the running machine's shell and service; "starting" in the text;
// else stopped. Text tests ignore case.
OstrelPresentationState ostrelPresentationState(const OstrelPresentationInputs& inputs);
// The same, read from the models now. Without a Runner model the service counts as unreachable,
// so the state never reaches `online`. Asks the machine's controller synchronously, and only when
// the status text mentions an error or an unconfirmed shutdown.
OstrelPresentationState ostrelPresentationState(const hosting::RuntimeModel& runtime,
                                                const AppModel* appModel);

// "Stopped", "Launching Ostrel…", "Starting the Runner service…", "Online", "Stopping Ostrel…",
// "Shutdown not confirmed".
QString ostrelPresentationTitle(OstrelPresentationState state);

// The sentence under the title on the hosting page ("Ostrel is ready." …).
QString ostrelPresentationDescription(OstrelPresentationState state);

// How much a Runner-model error matters on the hosting page: the two texts that mean the
// service is still starting are warnings, everything else an error.
enum class OstrelErrorSeverity { warning, error };
OstrelErrorSeverity ostrelErrorSeverity(const QString& error);
// The Runner-model error as the hosting page words it.
QString userFriendlyOstrelError(const QString& error);

// The service error banner shows exactly when there is a Runner model with an error, the
// machine runs, the service is unreachable, and the error is not a warning.
bool showsServiceErrorBanner(const std::optional<QString>& runnerError, bool isRunning,
                             bool serviceReachable);
// The Docker warning shows exactly when hosting is online and the last health record's docker
// part says Docker does not answer (an absent answer is no warning).
bool showsDockerWarning(OstrelPresentationState state, const std::optional<Health>& health);

// A Runner's restart action is offered while it runs, degraded or not.
bool bucketRestartEnabled(RollupState rollup);

// Hosting starts without the user exactly when it is wanted, not running and provisioned.
bool shouldAutoStartHosting(bool enabled, bool isRunning, bool provisioningReady);
