#pragma once

#include "runner-detail/TestRun.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

class ConfigEditor;
class QLabel;
class TestCommandConfirmation;
class QPushButton;
class QVBoxLayout;
class SymbolView;
class TestsState;

// A finished run's verdict: "PASS" in green, else "check the result" in orange, with the run's
// output under it when `showOutput` (at most four lines), on the verdict's colour at 10%.
class TestVerdictBox final : public QFrame {
    Q_OBJECT
public:
    TestVerdictBox(bool showOutput, QWidget* parent = nullptr);
    void setRun(const TestRun& run);
    QString verdictText() const;
    QString outputText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_showOutput;
    bool m_pass = false;
    SymbolView* m_symbol;
    QLabel* m_verdict;
    QLabel* m_output;
};

// The Copy and Run buttons beside a test command: Run turns into a busy indicator while the
// command runs. Shared by the test rows and the reachability rows of reserved ports.
class TestRunButtons final : public QWidget {
    Q_OBJECT
public:
    TestRunButtons(const QString& objectPrefix, QWidget* parent = nullptr);
    void setCommand(const QString& command) { m_command = command; }
    void setRunning(bool running);
    QPushButton* runButton() const { return m_run; }
    QPushButton* copyButton() const { return m_copy; }

signals:
    void runRequested();

private:
    QString m_command;
    QPushButton* m_copy;
    QPushButton* m_run;
    QWidget* m_busy;
};

// A command in a monospaced, selectable box of at most `maxLines` lines, shortened in the
// middle when longer; with `firstLineOnly`, its first line alone, "…" marking more, with
// control and reordering characters written out. The tooltip holds the whole command.
QLabel* makeCommandLabel(const QString& command, int maxLines, QWidget* parent,
                         bool firstLineOnly = false);

// "Test this Runner": one row per test command of the Runner's configuration file, run on
// this computer against the Runner's public address, with its verdict and output. Shows
// nothing without a public address or without test commands. A command runs only after the
// user saw it in full once (the confirmation).
class TestsSection final : public QWidget {
    Q_OBJECT
public:
    explicit TestsSection(ConfigEditor& editor, QWidget* parent = nullptr);

    // The confirmation while it is up.
    TestCommandConfirmation* confirmation() const;

private:
    void rebuild();
    void drawRuns();
    void requestRun(qsizetype index);

    ConfigEditor& m_editor;
    TestsState& m_state;
    QVBoxLayout* m_rows;
    QList<QWidget*> m_rowWidgets;
    QPointer<TestCommandConfirmation> m_confirmation;
};
