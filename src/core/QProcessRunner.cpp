/*
 * Runs a child process on the calling thread's event loop, suspending the coroutine until the
 * process has finished or failed to start. The signal handlers just set flags, kill the process or
 * open the latch; the result is put together after the wait, from those flags and the process.
 * Process, timer, flags and latch live in the coroutine's frame, which is why the handlers can
 * refer to them across the suspension.
 */
#include "QProcessRunner.h"

#include "KeptOutput.h"
#include "ResumeLatch.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

namespace core {

namespace {

QProcessEnvironment environmentFor(const ProcessRequest& request)
{
    QProcessEnvironment environment = request.replaceEnvironment
                                          ? QProcessEnvironment()
                                          : QProcessEnvironment::systemEnvironment();
    // Inserted last, so a requested variable replaces an inherited one of the same name.
    for (auto it = request.environment.cbegin(); it != request.environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

} // namespace

QCoro::Task<ProcessResult> QProcessRunner::run(ProcessRequest request)
{
    QProcess process;
    process.setProgram(request.program);
    process.setArguments(request.arguments);
    // Left unset, the child inherits this process's environment.
    if (request.replaceEnvironment || !request.environment.isEmpty())
        process.setProcessEnvironment(environmentFor(request));
    if (!request.workingDirectory.isEmpty())
        process.setWorkingDirectory(request.workingDirectory);
    process.setProcessChannelMode(request.mergeOutput ? QProcess::MergedChannels
                                                      : QProcess::SeparateChannels);
    // With no input to send, the child reads end of file at once instead of waiting on an open
    // pipe.
    if (request.standardInput.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());

    // The process ends either by failing to start (no finished signal follows) or by
    // finishing; a crash or a kill also ends in finished.
    detail::ResumeLatch ended;
    bool failedToStart = false;
    QObject::connect(&process, &QProcess::finished, &process, [&ended] { ended.open(); });
    QObject::connect(&process, &QProcess::errorOccurred, &process,
                     [&ended, &failedToStart](QProcess::ProcessError error) {
                         // Other errors do not open the latch: after a crash or kill, finished
                         // does.
                         if (error == QProcess::FailedToStart) {
                             failedToStart = true;
                             ended.open();
                         }
                     });

    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &process, [&process, &timedOut] {
        // Set before the kill, so the flag already stands when finished resumes the coroutine.
        timedOut = true;
        process.kill();
    });

    process.start(QIODevice::ReadWrite);
    // A failure may be reported from within start(); the latch is then already open and the
    // co_await below does not suspend.
    if (!failedToStart) {
        if (!request.standardInput.isEmpty()) {
            process.write(request.standardInput);
            // Takes effect once the pending input is written, and gives the child its end of file.
            process.closeWriteChannel();
        }
        if (request.timeout)
            deadline.start(*request.timeout);
    }
    co_await ended;
    deadline.stop();

    if (failedToStart) {
        throw ProcessError(ProcessError::Kind::FailedToStart, request.program,
                           u"could not start " + request.program + u": " + process.errorString());
    }

    ProcessResult result;
    result.exitStatus = process.exitStatus() == QProcess::CrashExit
                            ? ProcessResult::ExitStatus::Crashed
                            : ProcessResult::ExitStatus::Normal;
    result.exitCode = process.exitCode();
    // Kept apart from the exit status, which cannot tell this kill from a crash.
    result.timedOut = timedOut;
    result.merged = request.mergeOutput;
    // Read at the end: the limit shapes the result, it does not bound what was held meanwhile.
    result.standardOutput = KeptOutput::kept(process.readAllStandardOutput(), request.outputLimit);
    // When merged, the error text is already in standardOutput, where errorOutput() looks for it.
    if (!request.mergeOutput)
        result.standardError =
            KeptOutput::kept(process.readAllStandardError(), request.outputLimit);
    co_return result;
}

} // namespace core
