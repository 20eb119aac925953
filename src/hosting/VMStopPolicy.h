#pragma once

#include <QString>

#include <optional>

namespace hosting {

// The state a VMController reports.
class VMState final {
public:
    enum class Kind { stopped, starting, running, stopping, error };

    VMState() = default;
    static VMState stopped() { return VMState(Kind::stopped); }
    static VMState starting() { return VMState(Kind::starting); }
    static VMState running() { return VMState(Kind::running); }
    static VMState stopping() { return VMState(Kind::stopping); }
    static VMState error(QString message) { return VMState(Kind::error, std::move(message)); }

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }
    // The user text of an error; empty for the other states.
    const QString& message() const { return m_message; }

    // The case name; for an error, error("…") with the message quoted and escaped. This is the
    // status line the runtime model shows.
    QString text() const;

    bool operator==(const VMState&) const = default;

private:
    explicit VMState(Kind kind, QString message = {})
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

    Kind m_kind = Kind::stopped;
    QString m_message;
};

// How a stop sequence ended.
class VMStopOutcome final {
public:
    enum class Kind { guestConfirmed, forced, forceFailed };

    static VMStopOutcome guestConfirmed() { return VMStopOutcome(Kind::guestConfirmed); }
    static VMStopOutcome forced() { return VMStopOutcome(Kind::forced); }
    static VMStopOutcome forceFailed(QString reason)
    {
        return VMStopOutcome(Kind::forceFailed, std::move(reason));
    }

    Kind kind() const { return m_kind; }
    const QString& reason() const { return m_reason; }
    bool operator==(const VMStopOutcome&) const = default;

private:
    explicit VMStopOutcome(Kind kind, QString reason = {})
        : m_kind(kind)
        , m_reason(std::move(reason))
    {
    }

    Kind m_kind;
    QString m_reason;
};

// What an outcome means for the machine, its disk and the application.
struct VMStopResolution {
    bool reportStopped = false;       // release machine, lease, shell and bridge; report stopped
    bool recordCleanShutdown = false; // write the clean-shutdown marker
    bool safeToTerminate = false;     // handed to every waiting stop completion
    std::optional<QString> userMessage;

    bool operator==(const VMStopResolution&) const = default;
};

namespace VMStopPolicy {

// The grace period of a stop: 20 s, or with n docker Runners running min(90, 20 + 15·n).
constexpr double gracefulShutdownSeconds()
{
    return 20.0;
}
double gracefulShutdownSeconds(int dockerRunnersRunning);

VMStopResolution resolution(const VMStopOutcome& outcome);

} // namespace VMStopPolicy

} // namespace hosting
