#pragma once

#include "core/ProcessRunner.h"

#include <chrono>

namespace platform {

// Runs programs with posix_spawn, each in a session of its own. The run waits on a thread of its
// own (it may block until its deadline), so the caller's thread never does. At the run's time
// limit the program's whole process group is asked to stop, then killed when it lingers, and
// reading stops, even when a background child still holds the output open. A program a signal
// ended reports the signal as its exit code, with the crashed status. The output is read until
// both streams end and the program ended: a child left holding them open keeps the run going
// until the deadline.
class SpawnProcessRunner final : public core::ProcessRunner {
public:
    // How long a group asked to stop at its deadline may take before it is killed.
    static constexpr std::chrono::milliseconds stopGrace{500};

    QCoro::Task<core::ProcessResult> run(core::ToolRun request) override;

    // The same run, blocking the calling thread until the program ended or its deadline passed.
    // Throws core::ProcessError (FailedToStart) when the program cannot be started.
    static core::ProcessResult runBlocking(const core::ToolRun& request);
};

} // namespace platform
