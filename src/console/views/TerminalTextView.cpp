/*
 * Shows a shell session as styled plain text in a read-only text edit and passes what the user
 * types or pastes to a session model. appendTerminalText puts output at the end of the document,
 * while keyPressEvent first picks out the Ctrl+Shift commands and sends the rest through keyText
 * to the model. The model is held by a pointer that may be null, so input is dropped while there
 * is none, but the display goes on working. Resizing reports the character grid through
 * gridSizeChanged, and the theme functions at the top supply the colours applyColors puts into the
 * palette.
 */
#include "TerminalTextView.h"

#include "console/TerminalSessionModel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>

namespace TerminalTheme {

TerminalColorScheme scheme(const QPalette& palette)
{
    // Lightness runs from 0 to 255, so the split is at the middle: a window colour of #202020 has
    // lightness 32 and gives dark, #efefef has 239 and gives light.
    return palette.color(QPalette::Window).lightness() < 128 ? TerminalColorScheme::dark
                                                             : TerminalColorScheme::light;
}

QColor windowBackground(TerminalColorScheme scheme)
{
    return scheme == TerminalColorScheme::dark ? QColor::fromRgbF(0.05f, 0.06f, 0.08f)
                                               : QColor::fromRgbF(0.96f, 0.97f, 0.985f);
}

QColor headerBackground(TerminalColorScheme scheme)
{
    return scheme == TerminalColorScheme::dark ? QColor::fromRgbF(0.09f, 0.10f, 0.14f)
                                               : QColor::fromRgbF(0.985f, 0.99f, 1.0f);
}

QColor border(TerminalColorScheme scheme)
{
    // A tenth-opaque white or black, so the line takes its tint from whatever lies beneath it.
    return scheme == TerminalColorScheme::dark ? QColor::fromRgbF(1, 1, 1, 0.1f)
                                               : QColor::fromRgbF(0, 0, 0, 0.1f);
}

QColor textBackground(TerminalColorScheme scheme, const QPalette& palette)
{
    // Only the dark scheme has a fixed surface colour; the light one takes the Base colour of the
    // palette passed in.
    return scheme == TerminalColorScheme::dark ? QColor::fromRgbF(0.015f, 0.018f, 0.024f)
                                               : palette.color(QPalette::Base);
}

QColor textColor(TerminalColorScheme scheme)
{
    return scheme == TerminalColorScheme::dark ? QColor(48, 209, 88)
                                               : QColor::fromRgbF(0, 0.3f, 0.1f);
}

} // namespace TerminalTheme

namespace {

// Pixels on each side of the text. The document margin and the sums in columns() and rows() must
// use the same value, or the reported grid would not match the visible area.
constexpr int terminalInset = 14;

// Tests the two bits only, so the chord still counts when a further modifier such as Alt is held.
bool isCommandChord(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & Qt::ControlModifier) && (modifiers & Qt::ShiftModifier);
}

} // namespace

TerminalTextView::TerminalTextView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("terminalTextView"));
    setReadOnly(true);
    // Comes after setReadOnly, which sets interaction flags of its own.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Without this the document would also keep an undo history of the output appended to it.
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    document()->setDocumentMargin(terminalInset);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(12);
    setFont(font);
    // What a long session shows stays bounded.
    setMaximumBlockCount(10'000);
}

void TerminalTextView::applyColors(TerminalColorScheme scheme)
{
    QPalette colors = palette();
    const QColor background = TerminalTheme::textBackground(scheme, colors);
    const QColor text = TerminalTheme::textColor(scheme);
    colors.setColor(QPalette::Base, background);
    colors.setColor(QPalette::Window, background);
    colors.setColor(QPalette::Text, text);
    setPalette(colors);
    setAutoFillBackground(true);
    // The cursor's colour follows the text's.
    setCursorWidth(2);
}

int TerminalTextView::columns() const
{
    // One M stands for every character's width, which holds because the font is fixed-pitch. With
    // an 8-pixel M and a viewport 668 pixels wide, (668 - 28) / 8 gives 80 columns. Both the
    // divisor and the result are kept at 1 or more.
    const int width = fontMetrics().horizontalAdvance(u'M');
    return std::max(1, (viewport()->width() - 2 * terminalInset) / std::max(1, width));
}

int TerminalTextView::rows() const
{
    return std::max(1, (viewport()->height() - 2 * terminalInset) /
                           std::max(1, fontMetrics().lineSpacing()));
}

void TerminalTextView::appendTerminalText(const QString& text)
{
    if (text.isEmpty())
        return;
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A cursor made here edits the document directly, which the widget's read-only state does not
    // prevent, and the widget's own cursor is not used for it.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // Font and colour are written into the inserted text, so it carries those in force at this
    // call.
    QTextCharFormat format;
    format.setFont(font());
    format.setForeground(palette().color(QPalette::Text));
    end.insertText(shown, format);
    // Goes to the bottom after each append, also when the user had scrolled up.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TerminalTextView::copyTranscript()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(toPlainText());
}

// An empty clipboard, or one without text, changes nothing, not even the focus. With text the
// focus moves here even if there is no model.
void TerminalTextView::pasteIntoTerminal()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    if (m_model)
        m_model->insertInput(text);
    setFocus(Qt::OtherFocusReason);
}

void TerminalTextView::clearTerminal()
{
    clear();
    setFocus(Qt::OtherFocusReason);
    if (m_model)
        m_model->clear();
}

QString TerminalTextView::keyText(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    // These keys are settled before the modifiers are looked at, so Ctrl+Backspace still sends DEL
    // and Ctrl+Left the plain arrow sequence.
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("\r");
    case Qt::Key_Tab:
        return QStringLiteral("\t");
    case Qt::Key_Backspace:
        return QString(QChar(0x7f));
    case Qt::Key_Escape:
        return QString(QChar(0x1b));
    case Qt::Key_Left:
        return QStringLiteral("\x1b[D");
    case Qt::Key_Right:
        return QStringLiteral("\x1b[C");
    case Qt::Key_Down:
        return QStringLiteral("\x1b[B");
    case Qt::Key_Up:
        return QStringLiteral("\x1b[A");
    default:
        break;
    }
    if (modifiers & Qt::ControlModifier) {
        // Control combinations send their control character, whatever text the platform gave.
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return QString(QChar(char16_t(key - Qt::Key_A + 1)));
        switch (key) {
        case Qt::Key_At:
        case Qt::Key_Space:
            // A string holding one NUL character, not an empty string, so the isEmpty test in
            // keyPressEvent lets it through.
            return QString(QChar(0));
        case Qt::Key_BracketLeft:
            return QString(QChar(0x1b));
        case Qt::Key_Backslash:
            return QString(QChar(0x1c));
        case Qt::Key_BracketRight:
            return QString(QChar(0x1d));
        case Qt::Key_AsciiCircum:
            return QString(QChar(0x1e));
        case Qt::Key_Underscore:
            return QString(QChar(0x1f));
        default:
            break;
        }
    }
    return text;
}

void TerminalTextView::keyPressEvent(QKeyEvent* event)
{
    // Has to come before keyText, which would turn Ctrl+Shift+C into character 3 (C is the third
    // letter) and send it to the shell. Chords not listed here do go on to keyText.
    if (isCommandChord(event->modifiers())) {
        switch (event->key()) {
        case Qt::Key_V:
            pasteIntoTerminal();
            return;
        case Qt::Key_C:
            copyTranscript();
            return;
        case Qt::Key_K:
            clearTerminal();
            return;
        default:
            break;
        }
    }
    const QString bytes = keyText(event->key(), event->modifiers(), event->text());
    if (!bytes.isEmpty() && m_model)
        m_model->sendKey(bytes);
    // The base class is not called, so the text edit's own key handling does not run, and the
    // event counts as handled even if nothing was sent.
    event->accept();
}

void TerminalTextView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    QPlainTextEdit::mousePressEvent(event);
}

void TerminalTextView::contextMenuEvent(QContextMenuEvent* event)
{
    // popup() returns at once, so the menu must outlive this method: it is allocated on the heap
    // and deletes itself on closing, or goes with the view, its parent.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Copy"), this, &TerminalTextView::copyTranscript);
    menu->addAction(QStringLiteral("Paste"), this, &TerminalTextView::pasteIntoTerminal);
    menu->popup(event->globalPos());
}

void TerminalTextView::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    // Sent on every resize, even when the grid is the same as before, so receivers may get equal
    // values in a row.
    emit gridSizeChanged(columns(), rows());
}

bool TerminalTextView::focusNextPrevChild(bool)
{
    return false; // Tab goes to the shell
}
