/*
 * Turns unsuccessful runs into ProcessErrors with a readable failure text: runChecked() awaits the
 * virtual run() and hands its result to checked(), while refusal() gives the reason a run cannot
 * be started.
 */
#include "ProcessRunner.h"

#include <QDir>

namespace core {

QCoro::Task<ProcessResult> ProcessRunner::runChecked(ToolRun tool)
{
    // Built before `tool` is moved into run(), because both failure paths below still need to
    // describe the run.
    const ToolRun described{tool.title, tool.program, {}, {}, tool.timeLimit, {}, {}, false, {}};
    ProcessResult result;
    try {
        result = co_await run(std::move(tool));
    } catch (const ProcessError& error) {
        // Kind and exit code pass through unchanged; the description is rebuilt around the
        // original one.
        throw ProcessError(error.kind(), described.program,
                           failureText(described, error.description()), error.exitCode());
    }
    co_return checked(std::move(result), described);
}

std::optional<QString> refusal(const ToolRun& run)
{
    if (run.program.isEmpty())
        return QStringLiteral("no program");
    if (!QDir::isAbsolutePath(run.program))
        return u"the program is not named by an absolute path: " + run.program;
    // Zero and negative limits are refused alike.
    if (run.timeLimit <= std::chrono::milliseconds::zero())
        return QStringLiteral("no time limit");
    return std::nullopt;
}

ProcessResult checked(ProcessResult result, const ToolRun& run)
{
    if (result.succeeded())
        return result;
    // The time-out is tested first, since a process killed at its deadline can also be reported as
    // crashed.
    const ProcessError::Kind kind = result.timedOut ? ProcessError::Kind::TimedOut
                                    : result.exitStatus == ProcessResult::ExitStatus::Crashed
                                        ? ProcessError::Kind::Crashed
                                        : ProcessError::Kind::Failed;
    throw ProcessError(kind, run.program, failureText(run, result), result.exitCode);
}

} // namespace core
