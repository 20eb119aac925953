#pragma once

#include <QString>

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

// Hosting starts without the user exactly when it is wanted, not running and provisioned.
bool shouldAutoStartHosting(bool enabled, bool isRunning, bool provisioningReady);
