/*
 * Runs the polkit command-line tools through the shared process runner and judges them by how they
 * end, not by what they print. For a prompt, the process's own subject text is built first, then
 * the check runs, then outcomeOf translates its result. Success comes only from a normal exit with
 * code 0; a subject that cannot be read or a tool that cannot be run counts as unavailable.
 */
#include "PolkitOwnerAuthentication.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

namespace platform {

PolkitOwnerAuthentication::PolkitOwnerAuthentication(core::ProcessRunner& processes,
                                                     QString actionId)
    : m_processes(processes)
    , m_actionId(std::move(actionId))
{
}

QCoro::Task<bool> PolkitOwnerAuthentication::canEvaluate()
{
    core::ToolRun request;
    request.title = QStringLiteral("Checking the owner authentication");
    request.program = pkactionProgram;
    request.arguments = {QStringLiteral("--action-id"), m_actionId};
    request.mergeOutput = true;
    request.timeLimit = std::chrono::seconds(10);
    // Nothing reads the output, so a small limit is enough.
    request.outputLimit = 4096;
    try {
        const core::ProcessResult result = co_await m_processes.run(std::move(request));
        co_return result.succeeded();
    } catch (const core::ProcessError&) {
        co_return false;
    }
}

QCoro::Task<OwnerAuthentication::Outcome> PolkitOwnerAuthentication::evaluate(QString)
{
    const std::optional<QString> subject =
        processSubject(QCoreApplication::applicationPid(), ::getuid());
    // Without a start time there is no subject to ask about, so no prompt is shown.
    if (!subject)
        co_return Outcome::unavailable;
    core::ToolRun request;
    request.title = QStringLiteral("Asking for the owner authentication");
    request.program = pkcheckProgram;
    request.arguments = {QStringLiteral("--action-id"), m_actionId, QStringLiteral("--process"),
                         *subject, QStringLiteral("--allow-user-interaction")};
    request.mergeOutput = true;
    // The person may take a while to answer the prompt; one left open for good ends here.
    request.timeLimit = std::chrono::minutes(5);
    request.outputLimit = 4096;
    try {
        const core::ProcessResult result = co_await m_processes.run(std::move(request));
        co_return outcomeOf(result);
    } catch (const core::ProcessError&) {
        co_return Outcome::unavailable;
    }
}

OwnerAuthentication::Outcome PolkitOwnerAuthentication::outcomeOf(const core::ProcessResult& result)
{
    // This test comes first because a run stopped at its deadline may also have been ended by a
    // signal, which the next test would report as unavailable.
    if (result.timedOut)
        return Outcome::failed;
    if (result.exitStatus != core::ProcessResult::ExitStatus::Normal)
        return Outcome::unavailable;
    switch (result.exitCode) {
    case 0:
        return Outcome::success;
    case 1:
        return Outcome::failed;
    case 3:
        return Outcome::cancelled;
    default: // 2: no agent could ask; 126, 127: the check itself went wrong
        return Outcome::unavailable;
    }
}

std::optional<qulonglong> PolkitOwnerAuthentication::startTimeFromStat(const QByteArray& stat)
{
    // "pid (comm) state ppid …": the command name may hold blanks and parentheses, so the
    // fields are counted from the last ")". The start time is field 22, the 20th after it.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // simplified() drops the blank after the parenthesis, so index 0 is the state, field 3, and
    // field 22 lands at index 19. For "7 (a) b) S 1 …" the cut falls after "b)", and the list
    // starts with "S".
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const qulonglong start = fields.at(19).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return start;
}

std::optional<QString> PolkitOwnerAuthentication::processSubject(qint64 pid, uint uid)
{
    QFile file(u"/proc/" + QString::number(pid) + u"/stat");
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<qulonglong> start = startTimeFromStat(file.readAll());
    if (!start)
        return std::nullopt;
    // Process 4242 of user 1000 started at tick 98765 gives "4242,98765,1000". A later process
    // that reuses the id has a different start time and does not match.
    return QString::number(pid) + u',' + QString::number(*start) + u',' + QString::number(uid);
}

} // namespace platform
