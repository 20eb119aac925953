/*
 * Runs a countdown on a detached thread that ends the process when it expires; nothing here
 * cancels it once armed.
 */
#include "ForceQuitBackstop.h"

#include "hosting/VMStopPolicy.h"

#include <thread>

#include <unistd.h>

namespace app {

void armForceQuitBackstop(double seconds, ForceQuitBackstopHooks hooks)
{
    // Fractions of a millisecond are dropped.
    const auto interval = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
    // The hooks move into the thread, which outlives this call.
    std::thread([interval, hooks = std::move(hooks)] {
        if (hooks.sleep)
            hooks.sleep(interval);
        else
            std::this_thread::sleep_for(interval);
        if (hooks.exitNow)
            hooks.exitNow();
        else
            _exit(0);
    }).detach();
}

double forceQuitBackstopSeconds(int dockerRunnersRunning)
{
    return hosting::VMStopPolicy::gracefulShutdownSeconds(dockerRunnersRunning) + 5.0;
}

} // namespace app
