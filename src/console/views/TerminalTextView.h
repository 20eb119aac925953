#pragma once

#include "console/TerminalSessionModel.h"

#include <QColor>
#include <QPlainTextEdit>
#include <QPointer>

// The local terminal's colour schemes, and the colours of the chrome around it.
enum class TerminalColorScheme { light, dark };

namespace TerminalTheme {

// The scheme a palette stands for: dark when its window colour is dark.
TerminalColorScheme scheme(const QPalette& palette);
QColor windowBackground(TerminalColorScheme scheme);
QColor headerBackground(TerminalColorScheme scheme);
QColor border(TerminalColorScheme scheme);
// The terminal surface itself.
QColor textBackground(TerminalColorScheme scheme, const QPalette& palette);
QColor textColor(TerminalColorScheme scheme);

} // namespace TerminalTheme

// The local terminal's surface: plain, non-editable text that is only ever appended to, lines
// never wrapped, and keys turned into what a shell expects (Return sends CR, Backspace DEL,
// arrows their escape sequences, Control combinations their control character). Ctrl+Shift+C
// copies the whole transcript, Ctrl+Shift+V pastes, Ctrl+Shift+K clears. Holds its model
// weakly.
class TerminalTextView final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TerminalTextView(QWidget* parent = nullptr);

    void setModel(TerminalSessionModel* model) { m_model = model; }
    TerminalSessionModel* model() const { return m_model; }

    void appendTerminalText(const QString& text);
    // The whole text (not the selection) onto the clipboard.
    void copyTranscript();
    // The clipboard's text to the shell.
    void pasteIntoTerminal();
    // Empties the display and takes the focus; then the model's clear.
    void clearTerminal();
    void applyColors(TerminalColorScheme scheme);

    // The grid the view shows, in characters.
    int columns() const;
    int rows() const;

    // The bytes a key press sends; empty when it sends nothing.
    static QString keyText(int key, Qt::KeyboardModifiers modifiers, const QString& text);

signals:
    void gridSizeChanged(int columns, int rows);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QPointer<TerminalSessionModel> m_model;
};
