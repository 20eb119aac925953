#pragma once

#include <chrono>
#include <functional>

namespace app {

// Ends the process after a deadline, in case a held-back quit never completes (a hung guest,
// a lost controller). Runs on its own detached thread that touches no shared state, so it
// fires even while the main thread is blocked.
struct ForceQuitBackstopHooks {
    // Blocks the calling thread for the interval; std::this_thread::sleep_for when empty.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Ends the process at once with status 0, skipping termination handlers; _exit(0) when empty.
    std::function<void()> exitNow;
};

// Starts the backstop thread and returns at once.
void armForceQuitBackstop(double seconds, ForceQuitBackstopHooks hooks = {});

// The backstop delay of a held-back quit with n docker Runners running: the machine's graceful
// stop limit (20 s, or min(20 + 15·n, 90) s) plus 5 s.
double forceQuitBackstopSeconds(int dockerRunnersRunning);

} // namespace app
