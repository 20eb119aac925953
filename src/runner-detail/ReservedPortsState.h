#pragma once

#include "TestRun.h"

#include "guest-api/RunnerReservedPort.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class ConfigEditor;

namespace core {
class Sleeper;
}

// One choice of the reserve form's port picker.
struct RunnerPortOption {
    QString label;
    qint64 port = 0;
    bool operator==(const RunnerPortOption&) const = default;
};

// The Runner's own ports that can be reserved: "Port P" alone without extra ports, else
// "Primary port (P)" and "Extra port i (P+i)" for i = 1 … extraPorts.
QList<RunnerPortOption> runnerPortOptions(qint64 primaryPort, qint64 extraPorts);

// A public IP address (IPv4 or IPv6) or a host name of letters, digits and hyphens (never
// starting with one), the only addresses the reachability test hands to netcat.
bool isValidReachabilityHost(const QString& host);

// netcat's arguments for the reachability test of `port`: "-z" (with "-u" for UDP), "-w", "3",
// the address and the port; nothing without a valid address or port.
std::optional<QStringList> reachabilityArguments(const RunnerReservedPort& port);

// The Reserved Ports section's own state: the reserve form, the reservation under way and the
// reachability runs, keyed by public port. Lives as long as the editor (ConfigEditor::part), on
// the GUI thread.
class ReservedPortsState final : public QObject {
    Q_OBJECT
public:
    explicit ReservedPortsState(ConfigEditor& editor);

    ConfigEditor& editor() const { return m_editor; }

    // The form's port options for this Runner (its first listed port and extra ports).
    QList<RunnerPortOption> portOptions() const;
    // "Reserve a port" is offered: the editor has onReservePort and the account is connected.
    bool canReserve() const;

    bool showReservePortForm() const { return m_showForm; }
    const std::optional<qint64>& reservePortSelection() const { return m_selection; }
    const QString& reservePortProto() const { return m_proto; }
    const QString& reservePortLabel() const { return m_label; }
    bool reservingPort() const { return m_reserving; }
    const std::optional<QString>& reservePortError() const { return m_error; }

    void setReservePortSelection(std::optional<qint64> port);
    void setReservePortProto(const QString& proto);
    void setReservePortLabel(const QString& label);

    // "Reserve a port": the form opens with the primary port chosen and no error.
    void openForm();
    // "Cancel": the form closes, its label and error are cleared.
    void cancelForm();
    // "Reserve": asks the account for a public port for the chosen Runner port. On success the
    // port is appended to the configuration file off the GUI thread (up to 8 attempts, 0.25 s
    // apart) and joins the editor's list and the Runner model's cache; when it could not be
    // written the model keeps it all the same (AppModel::addReservedPort), the setup log gets
    // one warning line and the form stays open with saveFailureText. An answer that comes
    // after the editor went is still written and kept. On failure the form shows the account's
    // error.
    QCoro::Task<void> submitReservePort();
    static QString saveFailureText(qint64 port);

    // The reachability run of the public port `port`.
    std::optional<TestRun> run(qint64 port) const;
    const QMap<qint64, TestRun>& reservedPortTestRuns() const { return m_runs; }
    // Starts the reachability test of `reserved` and returns at once; false while its port
    // runs already. An address that is not valid fails at once without running anything.
    bool runReservedPortTest(const RunnerReservedPort& reserved);

    // What the pauses between write attempts wait on: set by the page that shows the editor
    // (tests set their own), before anything is reserved. Tests also shorten the test deadline.
    void setSleeper(core::Sleeper* sleeper) { m_sleeper = sleeper; }
    void setDeadline(std::chrono::milliseconds deadline) { m_deadline = deadline; }

signals:
    // Any of the form's values, the reservation flag or the error.
    void formChanged();
    void reservedPortTestRunsChanged();

private:
    static QCoro::Task<void> finishRun(QPointer<ReservedPortsState> self,
                                       core::ProcessRunner& processes, qint64 port,
                                       QStringList arguments, std::chrono::milliseconds deadline);
    void storeRun(qint64 port, const TestRun& run);
    QCoro::Task<bool> persist(RunnerReservedPort port);

    ConfigEditor& m_editor;
    bool m_showForm = false;
    std::optional<qint64> m_selection;
    QString m_proto = QStringLiteral("tcp");
    QString m_label;
    bool m_reserving = false;
    std::optional<QString> m_error;
    QMap<qint64, TestRun> m_runs;
    core::Sleeper* m_sleeper = nullptr;
    std::chrono::milliseconds m_deadline = testCommandDeadline;
};
