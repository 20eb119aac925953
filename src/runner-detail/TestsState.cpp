/*
 * Keeps the runs of a Runner's test commands and the set of command texts the user agreed to. A
 * row index is resolved against the editor's current list at each call: command gives the text to
 * show, confirm records that text, and runTest starts it only if it was recorded. The result
 * returns through a detached coroutine to store, which signals the change.
 */
#include "TestsState.h"

#include "ConfigEditor.h"

#include "core/Detach.h"

#include <QPointer>

TestsState::TestsState(ConfigEditor& editor)
    : m_editor(editor)
{
}

QString TestsState::testId(const QList<TestCommand>& commands, qsizetype index)
{
    if (index < 0 || index >= commands.size())
        return {};
    const TestCommand& wanted = commands.at(index);
    int before = 0;
    // Equal commands are numbered by position: the first of two gets 0 and the second 1, so each
    // has a run of its own.
    for (qsizetype i = 0; i < index; ++i)
        before += commands.at(i) == wanted ? 1 : 0;
    // The separator keeps the parts apart: label "a" with command "bc" differs from "ab" with "c".
    return wanted.label + u'\x1f' + wanted.command + u'\x1f' + QString::number(before);
}

bool TestsState::isShown() const
{
    const std::optional<QString>& url = m_editor.inputs().publicURL;
    return url && !url->isEmpty() && !m_editor.testCommands().isEmpty();
}

QString TestsState::command(qsizetype index) const
{
    const std::optional<QString>& url = m_editor.inputs().publicURL;
    const QList<TestCommand>& commands = m_editor.testCommands();
    if (!url || url->isEmpty() || index < 0 || index >= commands.size())
        return {};
    return RunnerTest::withPublicURL(commands.at(index).command, *url);
}

std::optional<TestRun> TestsState::run(qsizetype index) const
{
    const auto found = m_testRuns.constFind(testId(m_editor.testCommands(), index));
    if (found == m_testRuns.constEnd())
        return std::nullopt;
    return *found;
}

bool TestsState::needsConfirmation(qsizetype index) const
{
    const QString text = command(index);
    // Agreement belongs to the final text with the public address filled in, so a text that
    // changes has to be confirmed again.
    return !text.isEmpty() && !m_confirmed.contains(text);
}

void TestsState::confirm(qsizetype index)
{
    const QString text = command(index);
    if (!text.isEmpty())
        m_confirmed.insert(text);
}

bool TestsState::runTest(qsizetype index)
{
    const QString text = command(index);
    // The confirmation is checked here as well, so no caller can start a command by skipping the
    // question. A non-empty text also proves the index in range for the at() below.
    if (text.isEmpty() || !m_confirmed.contains(text))
        return false;
    const QString id = testId(m_editor.testCommands(), index);
    if (const auto existing = m_testRuns.constFind(id);
        existing != m_testRuns.constEnd() && existing->running)
        return false;
    // Stored before the task starts, so that a quick result is not overwritten and a second call
    // finds the run under way.
    store(id, TestRun::started());
    core::detach(
        finishRun(QPointer(this), m_editor.processes(), id, text,
                  m_editor.testCommands().at(index).expect, m_deadline),
        "test command");
    return true;
}

QCoro::Task<void> TestsState::finishRun(QPointer<TestsState> self, core::ProcessRunner& processes,
                                        QString id, QString command,
                                        std::optional<QString> expect,
                                        std::chrono::milliseconds deadline)
{
    auto running = runTestCommand(processes, std::move(command), std::move(expect), deadline);
    const TestRun finished = co_await std::move(running);
    // The id was fixed at the start, so the result reaches its command even if the rows have moved
    // meanwhile.
    if (self)
        self->store(id, finished);
}

void TestsState::store(const QString& id, const TestRun& run)
{
    // A missing key yields a default TestRun, so equality alone would not prove that a run is
    // stored.
    if (m_testRuns.value(id) == run && m_testRuns.contains(id))
        return;
    m_testRuns.insert(id, run);
    emit testRunsChanged();
}
