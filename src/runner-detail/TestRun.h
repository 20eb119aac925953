#pragma once

#include "templates/RunnerTest.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// One run of a Runner's test command, as a row of the editor shows it: running until the result
// is stored, then a verdict and the command's trimmed output.
struct TestRun {
    QString output; // combined output, trimmed; "" while running
    RunnerTest::Verdict verdict = RunnerTest::Verdict::ran; // `ran` while running
    bool running = false;

    static TestRun started() { return {QString(), RunnerTest::Verdict::ran, true}; }
    bool operator==(const TestRun&) const = default;
};

// What a shell command printed (standard output and standard error interleaved, decoded as
// UTF-8; empty when not UTF-8) and its exit status (128 + the signal for a command a signal
// ended; 127 when the shell could not start).
struct ShellResult {
    QString output;
    qint32 status = 0;
    bool timedOut = false;
    bool operator==(const ShellResult&) const = default;
};

// The most output of a run kept in memory; of more, the beginning and the end are kept.
inline constexpr qsizetype testOutputLimit = 1024 * 1024;

// The longest a test command may run.
inline constexpr std::chrono::milliseconds testCommandDeadline = std::chrono::seconds(30);

// Runs `command` with "/bin/sh -c" and blocks until it ends; never call it on the GUI thread.
// The shell gets the application's environment, folder and input, and one pipe for both output
// streams. It runs in a session of its own: at the deadline its whole process group is
// terminated (then killed when it lingers) and reading stops, even when a background child
// still holds the pipe open.
ShellResult runShell(const QString& command,
                     std::chrono::milliseconds deadline = testCommandDeadline);

// Runs the program arguments.front() (looked up in PATH) with the other arguments as they
// stand, no shell between, under the same rules as runShell.
ShellResult runProgram(const QStringList& arguments,
                       std::chrono::milliseconds deadline = testCommandDeadline);

// Runs `command` on a thread of its own and judges it against `expect`: the finished run,
// with its output trimmed.
QCoro::Task<TestRun> runTestCommand(QString command, std::optional<QString> expect,
                                    std::chrono::milliseconds deadline = testCommandDeadline);

// The same for a program and its arguments (runProgram).
QCoro::Task<TestRun> runTestProgram(QStringList arguments, std::optional<QString> expect,
                                    std::chrono::milliseconds deadline = testCommandDeadline);
