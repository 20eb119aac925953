#pragma once

#include "LaunchReset.h"
#include "RuntimeReset.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace platform {
class Preferences;
class SecretStore;
} // namespace platform

namespace app {

// The steps that must run once launching has finished and before any window work: the
// Option-key reset offer, the armed full reset, the uninstaller, and the move offer.
struct LaunchStepContext {
    AppFolders folders;
    platform::Preferences* preferences = nullptr;
    platform::SecretStore* secrets = nullptr;
    // Whether Option (Alt on Linux) was seen held earlier in the launch (the application
    // object notes it while it is built).
    bool optionObservedEarly = false;
    // Whether Option (Alt on Linux) is down now.
    std::function<bool()> optionKeyDownNow;
    // Opens the reset dialog; true when a reset was armed.
    std::function<QCoro::Task<bool>(const LaunchReset::PromptCopy&)> runDestructiveResetFlow;
    // Restarts the application from its own location; in the application it never returns.
    std::function<void()> relaunchSelf;
    // Starts the move offer on a later turn of the event loop.
    std::function<void()> startMoveOffer;
    std::function<void(const QString& line)> systemLog;
    RuntimeReset::FileOperations files = RuntimeReset::FileOperations::standard();
    // Receives the reset report for a diagnostics report; optional.
    std::function<void(const QString& report)> writeDiagnostics;
};

enum class LaunchStepsResult { relaunching, continued };

// Ends at once unless the reset offer is shown, which waits for the user's answer on the event
// loop.
QCoro::Task<LaunchStepsResult> runLaunchSteps(LaunchStepContext context);

} // namespace app
