#pragma once

#include "Error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace core {

// One run of a command-line tool. The program is started directly with `arguments` as a
// list, never through a shell, so no argument is ever interpreted.
struct ProcessRequest {
    QString program;
    QStringList arguments;
    // Added to (or, with replaceEnvironment, used instead of) the application's environment.
    QMap<QString, QString> environment;
    bool replaceEnvironment = false;
    QString workingDirectory; // empty: the application's current folder
    QByteArray standardInput; // written, then the input is closed; empty: no input
    bool mergeOutput = false; // standard error goes into standardOutput
    std::optional<std::chrono::milliseconds> timeout; // killed when it runs longer
    // The most of each output stream kept; of more, the beginning and the end are kept with a
    // line counting the bytes left out (KeptOutput). None: all of it.
    std::optional<qsizetype> outputLimit;

    bool operator==(const ProcessRequest&) const = default;
};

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

// Runs child processes. The real one is QProcessRunner; tests use FakeProcessRunner.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Starts the program, feeds it the input, drains its output while it runs and completes
    // when it has exited. Throws ProcessError (Kind::FailedToStart) when it cannot be started,
    // naming the program and the reason; any exit, failed or not, is a result.
    virtual QCoro::Task<ProcessResult> run(ProcessRequest request) = 0;

    // run, then checked.
    QCoro::Task<ProcessResult> runChecked(ProcessRequest request);
};

// Returns the result when the tool succeeded, else throws ProcessError whose description is
// the tool's error output, trimmed, or when that is empty "exit " and the exit code (for a
// crash "crashed", for a time-out "timed out").
ProcessResult checked(ProcessResult result, const QString& program = {});

} // namespace core
