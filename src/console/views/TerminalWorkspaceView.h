#pragma once

#include "TerminalTheme.h"
#include "TerminalView.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;
class SymbolView;
class TerminalSessionModel;

// The local login-shell terminal's screen: a toolbar with the terminal's title, its state and
// the actions Interrupt, Copy, Paste and Clear above the terminal, a full terminal emulator
// (colours, cursor movement, the alternate screen) since the shell is told it runs in one. It
// owns its model and starts the shell when it is made; the terminal's size follows the view.
// Children carry object names for tests ("terminalTitle", "terminalSubtitle",
// "terminalStateSymbol", "interruptButton", "copyButton", "pasteButton", "clearButton",
// "terminalTextView").
class TerminalWorkspaceView final : public QWidget {
    Q_OBJECT
public:
    // Takes `model` over.
    explicit TerminalWorkspaceView(TerminalSessionModel* model, QWidget* parent = nullptr);
    ~TerminalWorkspaceView() override;

    TerminalSessionModel& model() const { return *m_model; }
    // None until the first turn of the event loop after the view was made.
    TerminalView* terminalView() const { return m_terminalView; }
    // Everything the terminal holds as text, scrollback first, trailing blank lines dropped.
    QString transcript() const;

    void interrupt();
    void copy();
    void paste();
    void clearTerminal();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Delegate;

    void refreshHeader();
    void applyTheme();

    TerminalSessionModel* m_model;
    TerminalView* m_textView;
    Delegate* m_delegate;
    QPointer<TerminalView> m_terminalView;
    QWidget* m_toolbar;
    SymbolView* m_stateSymbol;
    QLabel* m_title;
    QLabel* m_subtitle;
    QList<QToolButton*> m_buttons;
};
