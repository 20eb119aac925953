/*
 * Runs the reserve form of a Runner's public ports and the reachability tests of the ports already
 * reserved. A reservation goes from the form to the account, then into the configuration file, the
 * application model and the editor's list, with the form updated last. Tests run detached and come
 * back through storeRun, keyed by public port. The coroutines can outlast this object, so after a
 * wait they check a QPointer before they touch a member again. A sleeper must be set before a
 * reservation is submitted.
 */
#include "ReservedPortsState.h"

#include "ConfigEditor.h"

#include "core/Detach.h"
#include "core/OffThread.h"
#include "core/Sleeper.h"
#include "hosting/SetupLog.h"
#include "runners/AppModel.h"
#include "runners/RunnerConfig.h"
#include "templates/TemplateDeploy.h"

namespace {

// Eight attempts have seven pauses between them, so the pauses add at most 7 × 250 ms = 1.75 s to
// the time the writes take.
constexpr int persistAttempts = 8;
constexpr std::chrono::milliseconds persistPause{250};

} // namespace

// The list has at least one entry, which openForm relies on when it takes the first. Primary port
// 8000 with two extra ports gives 8000, 8001 and 8002; a count of zero or less gives the single
// "Port 8000".
QList<RunnerPortOption> runnerPortOptions(qint64 primaryPort, qint64 extraPorts)
{
    const QString primary = QString::number(primaryPort);
    if (extraPorts < 1)
        return {{u"Port " + primary, primaryPort}};
    QList<RunnerPortOption> options{{u"Primary port (" + primary + u')', primaryPort}};
    for (qint64 i = 1; i <= extraPorts; ++i)
        options.append(
            {u"Extra port " + QString::number(i) + u" (" + QString::number(primaryPort + i) + u')',
             primaryPort + i});
    return options;
}

bool isValidReachabilityHost(const QString& host)
{
    return RunnerTest::isValidHost(host);
}

std::optional<QStringList> reachabilityArguments(const RunnerReservedPort& port)
{
    // The presence test comes first because the host check reads the address. The port is checked
    // here too, so neither value reaches the argument list unless both pass.
    if (!port.publicIp || !isValidReachabilityHost(*port.publicIp) ||
        RunnerTest::reservedPortProblem(port))
        return std::nullopt;
    QStringList arguments{QStringLiteral("nc"), QStringLiteral("-z")};
    // Compared without regard to case, so "UDP" gets "-u" as well; another protocol name is tested
    // as TCP. For UDP port 5353 the list is nc -z -u -w 3, the address, 5353.
    if (port.protocolName.toLower() == u"udp")
        arguments.append(QStringLiteral("-u"));
    arguments << QStringLiteral("-w") << QStringLiteral("3") << *port.publicIp
              << QString::number(port.port);
    return arguments;
}

ReservedPortsState::ReservedPortsState(ConfigEditor& editor)
    : m_editor(editor)
{
}

QList<RunnerPortOption> ReservedPortsState::portOptions() const
{
    const QList<qint64>& ports = m_editor.bucket().ports;
    // A Runner with no listed port counts as primary port 0, which keeps the option list from
    // being empty.
    return runnerPortOptions(ports.isEmpty() ? 0 : ports.first(), m_editor.runnerExtraPorts());
}

bool ReservedPortsState::canReserve() const
{
    return bool(m_editor.inputs().onReservePort) && m_editor.inputs().velmoraConnected;
}

void ReservedPortsState::setReservePortSelection(std::optional<qint64> port)
{
    // An unchanged value emits nothing, so a control that writes back what it was just given does
    // not start a round of updates. The two setters below do the same.
    if (m_selection == port)
        return;
    m_selection = port;
    emit formChanged();
}

void ReservedPortsState::setReservePortProto(const QString& proto)
{
    if (m_proto == proto)
        return;
    m_proto = proto;
    emit formChanged();
}

void ReservedPortsState::setReservePortLabel(const QString& label)
{
    if (m_label == label)
        return;
    m_label = label;
    emit formChanged();
}

void ReservedPortsState::openForm()
{
    m_error.reset();
    // The selection is set anew at each opening, because a finished reservation clears it.
    // Protocol and label stay as they were.
    m_selection = portOptions().first().port;
    m_showForm = true;
    emit formChanged();
}

void ReservedPortsState::cancelForm()
{
    // The form cannot be closed while a reservation runs, since submitReservePort still writes its
    // outcome into it.
    if (m_reserving)
        return;
    m_showForm = false;
    m_error.reset();
    m_label.clear();
    emit formChanged();
}

QCoro::Task<void> ReservedPortsState::submitReservePort()
{
    // A copy, held in the coroutine's frame, so the function object lives through the wait even
    // when the editor and its inputs do not.
    const ReservePortFunction reserve = m_editor.inputs().onReservePort;
    if (!reserve || !m_selection || m_reserving)
        co_return;
    // The picker can change during the wait; the log line further down must name the port that was
    // really asked for.
    const qint64 selected = *m_selection;
    // Set before the first wait, so a second submit returns at the check above instead of
    // reserving another port.
    m_reserving = true;
    m_error.reset();
    emit formChanged();

    // Spaces and tabs only; an empty label is no label.
    QString trimmed = m_label;
    while (!trimmed.isEmpty() && (trimmed.front() == u' ' || trimmed.front() == u'\t'))
        trimmed.remove(0, 1);
    while (!trimmed.isEmpty() && (trimmed.back() == u' ' || trimmed.back() == u'\t'))
        trimmed.chop(1);
    const std::optional<QString> label =
        trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);

    // What the reservation is recorded with even when the editor goes while it runs: the
    // model (which outlives every editor) keeps the port, so deleting the Runner releases it.
    AppModel* model = &m_editor.model();
    // Copied now because the editor may be gone after the wait. The log is a plain pointer, so its
    // object has to outlive this coroutine.
    const QString bucketId = m_editor.bucket().id;
    const std::optional<RunnerConfigFile> file = m_editor.configFile();
    const hosting::SetupLog* log = m_editor.inputs().setupLog;

    QPointer self(this);
    std::optional<RunnerReservedPort> reserved;
    std::optional<QString> failure;
    try {
        auto reservation = reserve(selected, m_proto, label);
        reserved = co_await std::move(reservation);
    } catch (const core::Error& error) {
        failure = error.description();
    } catch (...) {
        // An exception of another type has no text to show; the empty string leads to the general
        // message below.
        failure = QString();
    }
    // Nothing was reserved, so neither file nor model is touched. Selection and label stay, and
    // the user can try again with the same values.
    if (!reserved) {
        if (!self)
            co_return;
        m_error =
            failure && !failure->isEmpty() ? *failure : QStringLiteral("Couldn't reserve a port.");
        m_reserving = false;
        emit formChanged();
        co_return;
    }

    bool persisted = false;
    if (self) {
        // With the editor alive the write goes through it and is retried; the other branch writes
        // once, from the copied file object, off this thread.
        auto persisting = persist(*reserved);
        persisted = co_await std::move(persisting);
    } else if (file) {
        // The editor went while the account answered: the answer is written all the same.
        const RunnerReservedPort port = *reserved;
        auto writing =
            core::offThread([file = *file, port] { return file.appendReservedPort(port); });
        persisted = co_await std::move(writing);
    }
    // Called whether or not the write succeeded, and before the check for a vanished editor, so
    // the model learns of the port in each of these cases.
    model->addReservedPort(*reserved, bucketId, persisted);
    if (!persisted && log)
        log->log(u"⚠️ Reserved port " + QString::number(reserved->port) + u"→" +
                 QString::number(selected) + u" for " + bucketId + u" but could not persist it " +
                 u"to .tovel/config.json — it will not survive a relaunch until the Runner is "
                 u"re-opened with a working config read.");
    if (!self)
        co_return;
    // A written file already brought the port into the editor's list.
    QList<RunnerReservedPort> ports = m_editor.reservedPorts();
    // Without this check a port that the file write had already brought in would be listed twice.
    if (!ports.contains(*reserved))
        ports.append(*reserved);
    m_editor.setReservedPorts(ports);
    m_reserving = false;
    // With no selection a further submit does nothing until a port is chosen again.
    m_selection.reset();
    m_label.clear();
    if (persisted) {
        m_showForm = false;
    } else {
        // The form stays open to say so; Cancel closes it.
        m_error = saveFailureText(reserved->port);
    }
    emit formChanged();
}

QString ReservedPortsState::saveFailureText(qint64 port)
{
    return u"Port " + QString::number(port) + u" is reserved, but it could not be saved to " +
           ConfigEditor::configFileName +
           u". It stays listed, and is released when the Runner is deleted, until Velmora "
           u"quits.";
}

QCoro::Task<bool> ReservedPortsState::persist(RunnerReservedPort port)
{
    // Without a configuration file there is nothing to retry, so this fails at once and the caller
    // reports the port as unsaved.
    if (!m_editor.configFile())
        co_return false;
    Q_ASSERT(m_sleeper);
    // Bound before the first wait, so the pauses do not go through a member of this object.
    core::Sleeper& sleeper = *m_sleeper;
    QPointer self(this);
    for (int attempt = 1; attempt <= persistAttempts; ++attempt) {
        // Through the editor, which serialises the file's writers and lets its raw text and
        // port list follow the new file. A missing file starts from an empty object; one that
        // exists but cannot be read is left alone (the editor refuses it before asking).
        auto change =
            [port](const std::optional<QByteArray>& current) -> std::optional<QByteArray> {
            // The port is added to the content handed over at this attempt, not to a copy from an
            // earlier one, so a retry builds on what the file holds by then.
            return TemplateDeploy::addReservedPort(port, current.value_or(QByteArrayLiteral("{}")));
        };
        bool written = false;
        try {
            auto attemptTask = m_editor.changeConfigFile(std::move(change));
            written = co_await std::move(attemptTask);
        } catch (const core::Error&) {
            // An error counts as a failed attempt and is retried like a refused write.
            written = false;
        }
        if (!self)
            co_return false;
        if (written)
            co_return true;
        // No pause follows the last attempt, as nothing is left to wait for.
        if (attempt < persistAttempts) {
            auto pause = sleeper.sleep(persistPause);
            co_await std::move(pause);
            if (!self)
                co_return false;
        }
    }
    co_return false;
}

std::optional<TestRun> ReservedPortsState::run(qint64 port) const
{
    const auto found = m_runs.constFind(port);
    if (found == m_runs.constEnd())
        return std::nullopt;
    return *found;
}

bool ReservedPortsState::runReservedPortTest(const RunnerReservedPort& reserved)
{
    if (const auto existing = m_runs.constFind(reserved.port);
        existing != m_runs.constEnd() && existing->running)
        return false;
    const std::optional<QStringList> arguments = reachabilityArguments(reserved);
    // When reservedPortProblem finds nothing wrong, the address was the reason for the refusal.
    // The result is stored as a finished failed run, and true is returned because there is a new
    // result to show.
    if (!arguments) {
        // Never handed to a program: the run says why.
        const QString why = RunnerTest::reservedPortProblem(reserved).value_or(
            QStringLiteral("The address is neither an IP address nor a host name."));
        storeRun(reserved.port, {u"Not tested: " + why, RunnerTest::Verdict::fail, false});
        return true;
    }
    // Stored before the task begins: a QCoro task starts running at the call, and a quick result
    // would otherwise be overwritten by "running". It also makes a second call for this port
    // return false.
    storeRun(reserved.port, TestRun::started());
    core::detach(
        finishRun(QPointer(this), m_editor.processes(), reserved.port, *arguments, m_deadline),
        "reachability test");
    return true;
}

// Static, with its values copied into the coroutine's frame, so the test can finish after the
// state object is gone; its result is then dropped. The process runner is held by reference and
// must live until the test ends.
QCoro::Task<void> ReservedPortsState::finishRun(QPointer<ReservedPortsState> self,
                                                core::ProcessRunner& processes, qint64 port,
                                                QStringList arguments,
                                                std::chrono::milliseconds deadline)
{
    auto running = runTestProgram(processes, std::move(arguments), std::nullopt, deadline);
    const TestRun finished = co_await std::move(running);
    if (self)
        self->storeRun(port, finished);
}

void ReservedPortsState::storeRun(qint64 port, const TestRun& run)
{
    // QMap::value gives a default TestRun for a missing key, so contains is needed to tell "no
    // run" from a stored run equal to the default. An equal run is not signalled again.
    if (m_runs.contains(port) && m_runs.value(port) == run)
        return;
    m_runs.insert(port, run);
    emit reservedPortTestRunsChanged();
}
