#pragma once

#include "TestRun.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

class ConfigEditor;
struct TestCommand;

// The "Test this Runner" section's own state: the runs of the Runner's test commands, and the
// commands the user has seen in full and agreed to run. Runs are keyed by the command they ran
// (testId), not by its row, so a result stays with its command when the list is read again.
// Lives as long as the editor (ConfigEditor::part), on the GUI thread.
class TestsState final : public QObject {
    Q_OBJECT
public:
    explicit TestsState(ConfigEditor& editor);

    // The key of the command at `index` of `commands`: its label and command text, and how many
    // equal commands come before it.
    static QString testId(const QList<TestCommand>& commands, qsizetype index);

    ConfigEditor& editor() const { return m_editor; }
    // The section shows when the editor has a public address and the Runner test commands.
    bool isShown() const;
    // The command at `index` as it is shown, copied and run: with the public address in
    // PUBLIC_URL (RunnerTest::withPublicURL); empty without a public address or such a row.
    QString command(qsizetype index) const;

    // The run of the command at `index`, when it has one.
    std::optional<TestRun> run(qsizetype index) const;
    const QMap<QString, TestRun>& testRuns() const { return m_testRuns; }

    // The commands come from the Runner's configuration file, which a template or a repository
    // wrote: each command text runs only after the user saw it in full and agreed once.
    bool needsConfirmation(qsizetype index) const;
    void confirm(qsizetype index);

    // Starts a run of the command at `index` and returns at once; false (nothing started) while
    // it runs already, before the command was confirmed, or without a command.
    bool runTest(qsizetype index);

    // How long a command may run (tests shorten it).
    void setDeadline(std::chrono::milliseconds deadline) { m_deadline = deadline; }

signals:
    void testRunsChanged();

private:
    static QCoro::Task<void> finishRun(QPointer<TestsState> self, core::ProcessRunner& processes,
                                       QString id, QString command,
                                       std::optional<QString> expect,
                                       std::chrono::milliseconds deadline);
    void store(const QString& id, const TestRun& run);

    ConfigEditor& m_editor;
    QMap<QString, TestRun> m_testRuns;
    QSet<QString> m_confirmed;
    std::chrono::milliseconds m_deadline = testCommandDeadline;
};
