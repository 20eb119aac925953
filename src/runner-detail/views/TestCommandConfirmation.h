#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// A command's text with what a reader could not see made visible: control characters as their
// symbols (U+2400…), invisible format characters (direction overrides, zero-width spaces) and
// line or paragraph separators as "<U+XXXX>". Line feeds stay line breaks.
QString visibleCommandText(const QString& command);

// The lines a shell runs of `command`: trailing empty lines do not count, nor does an empty
// command count as more than one.
int commandLineCount(const QString& command);

// "Run this test command?": the whole command, in a scrollable monospaced box, before it first
// runs. A command of several lines says so above the box, since every line runs. The sheet
// keeps to the screen however long the command is. Run is never the default button.
class TestCommandConfirmation final : public QDialog {
    Q_OBJECT
public:
    explicit TestCommandConfirmation(const QString& command, QWidget* parent = nullptr);

    // The command as it stands in the configuration (not the visible form).
    QString command() const { return m_command; }

signals:
    void runRequested();

private:
    QString m_command;
};
