#pragma once

#include "TerminalTextView.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;
class SymbolView;
class TerminalSessionModel;

// The local login-shell terminal's screen: a toolbar with the terminal's title, its state and
// the actions Interrupt, Copy, Paste and Clear above the plain-text terminal. It owns its model
// and starts the shell when it is made; the terminal's size follows the view. Children carry
// object names for tests ("terminalTitle", "terminalSubtitle", "terminalStateSymbol",
// "interruptButton", "copyButton", "pasteButton", "clearButton", "terminalTextView").
class TerminalWorkspaceView final : public QWidget {
    Q_OBJECT
public:
    // Takes `model` over.
    explicit TerminalWorkspaceView(TerminalSessionModel* model, QWidget* parent = nullptr);

    TerminalSessionModel& model() const { return *m_model; }
    // None until the first turn of the event loop after the view was made.
    TerminalTextView* terminalView() const { return m_terminalView; }

    void interrupt();
    void copy();
    void paste();
    void clearTerminal();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshHeader();
    void applyTheme();

    TerminalSessionModel* m_model;
    TerminalTextView* m_textView;
    QPointer<TerminalTextView> m_terminalView;
    QWidget* m_toolbar;
    SymbolView* m_stateSymbol;
    QLabel* m_title;
    QLabel* m_subtitle;
    QList<QToolButton*> m_buttons;
};
