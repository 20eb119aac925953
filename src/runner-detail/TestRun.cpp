/*
 * Runs a shell command or a program through the process runner and turns the result into text, an
 * exit status and a verdict. runShell and runTestCommand wrap the command in "/bin/sh -c" and pass
 * it to runProgram and runTestProgram; runTestProgram itself builds on runProgram. The runner is
 * passed by reference and must outlive the returned task.
 */
#include "TestRun.h"

#include <QStringDecoder>

namespace {

QString decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder converts when its result is assigned to a QString, so hasError means something
    // only after this line. One invalid sequence empties the whole text.
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// The reason in a "could not start <program>: <reason>" description.
QString startFailureReason(const core::ProcessError& error)
{
    const QString prefix = u"could not start " + error.program() + u": ";
    const QString text = error.description();
    // A description without the expected prefix is shown whole rather than cut at a wrong place.
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

} // namespace

QCoro::Task<ShellResult> runShell(core::ProcessRunner& runner, QString command,
                                  std::chrono::milliseconds deadline)
{
    return runProgram(runner, QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), command},
                      deadline);
}

QCoro::Task<ShellResult> runProgram(core::ProcessRunner& runner, QStringList arguments,
                                    std::chrono::milliseconds deadline)
{
    // takeFirst needs a non-empty list. The status is 127, the same as for a program that could
    // not be started.
    if (arguments.isEmpty())
        co_return ShellResult{QStringLiteral("Couldn't run: no program"), 127, false};
    core::ProcessRequest request;
    // Taken out of the list before the list is moved, so the program's name is not repeated among
    // its arguments.
    request.program = arguments.takeFirst();
    request.arguments = std::move(arguments);
    request.mergeOutput = true;
    request.timeout = deadline;
    request.outputLimit = testOutputLimit;
    core::ProcessResult result;
    try {
        auto running = runner.run(std::move(request));
        result = co_await std::move(running);
    } catch (const core::ProcessError& error) {
        // A failed start becomes an ordinary result, so callers judge it like a finished command;
        // other exception types pass on to the awaiting caller.
        co_return ShellResult{u"Couldn't run: " + startFailureReason(error), 127, false};
    }
    const bool signalled = result.exitStatus == core::ProcessResult::ExitStatus::Crashed;
    // A command ended by signal 9 reports 128 + 9 = 137, as a shell would.
    co_return ShellResult{decodeUtf8(result.standardOutput),
                          signalled ? 128 + result.exitCode : result.exitCode, result.timedOut};
}

QCoro::Task<TestRun> runTestCommand(core::ProcessRunner& runner, QString command,
                                    std::optional<QString> expect,
                                    std::chrono::milliseconds deadline)
{
    return runTestProgram(runner,
                          QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), command},
                          std::move(expect), deadline);
}

QCoro::Task<TestRun> runTestProgram(core::ProcessRunner& runner, QStringList arguments,
                                    std::optional<QString> expect,
                                    std::chrono::milliseconds deadline)
{
    auto running = runProgram(runner, std::move(arguments), deadline);
    const ShellResult shell = co_await std::move(running);
    TestRun run;
    // The verdict is formed from the untrimmed output; trimming is for the stored text.
    run.verdict = RunnerTest::verdict(expect, shell.output, shell.status);
    run.output = shell.output.trimmed();
    run.running = false;
    co_return run;
}
