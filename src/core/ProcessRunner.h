#pragma once

#include "Error.h"
#include "ToolRun.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

namespace core {

struct ProcessResult {
    enum class ExitStatus { Normal, Crashed };

    int exitCode = 0; // for a crash, what the system reports (not meaningful)
    ExitStatus exitStatus = ExitStatus::Normal;
    bool timedOut = false;     // killed because the request's time-out passed
    QByteArray standardOutput; // both streams when the request merged them
    QByteArray standardError;  // empty when the request merged the streams
    bool merged = false;

    bool succeeded() const
    {
        return exitStatus == ExitStatus::Normal && exitCode == 0 && !timedOut;
    }
    // What the tool wrote about its failure: standard error, or the merged output.
    const QByteArray& errorOutput() const { return merged ? standardOutput : standardError; }

    bool operator==(const ProcessResult&) const = default;
};

class ProcessError final : public Error {
public:
    enum class Kind { FailedToStart, Failed, Crashed, TimedOut };

    ProcessError(Kind kind, QString program, QString message, int exitCode = 0)
        : m_kind(kind)
        , m_program(std::move(program))
        , m_message(std::move(message))
        , m_exitCode(exitCode)
    {
    }

    Kind kind() const { return m_kind; }
    const QString& program() const { return m_program; }
    int exitCode() const { return m_exitCode; }
    QString description() const override { return m_message; }

private:
    Kind m_kind;
    QString m_program;
    QString m_message;
    int m_exitCode;
};

// Runs child processes. The application's is platform::SpawnProcessRunner; tests use
// testsupport::FakeProcessRunner.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Starts the program, feeds it the input, drains its output while it runs and completes
    // when it has exited or its time limit passed. Throws ProcessError (Kind::FailedToStart)
    // when it cannot be started (a program not named by an absolute path, or a run without a
    // time limit, is not), naming the program and the reason; any exit, failed or not, is a
    // result.
    virtual QCoro::Task<ProcessResult> run(ToolRun run) = 0;

    // run, then checked: the result of a run that succeeded, else a ProcessError whose
    // description is the run's failure text (a program that cannot be started included).
    QCoro::Task<ProcessResult> runChecked(ToolRun run);
};

// Why `run` cannot be started as it stands, or nothing: its program must be named by an
// absolute path and it must have a time limit.
std::optional<QString> refusal(const ToolRun& run);

// Returns the result when the tool succeeded, else throws ProcessError whose description is
// failureText(run, result).
ProcessResult checked(ProcessResult result, const ToolRun& run);

} // namespace core
