/*
 * Connects a terminal emulator to a Qt widget and a delegate. Bytes from the far side enter
 * through feed and afterChange, while keys, pastes, focus changes and reported mouse events go to
 * the emulator; whatever bytes it produces are collected by flushOutput and handed to the
 * delegate. Scrolling rests on m_scrollOffset, the number of rows the view stands above the
 * bottom, with 0 as the live screen; the scroll bar counts the other way and updateScrollBar keeps
 * the two in step. Selection points use emulator lines, which are negative in the scrollback.
 */
#include "TerminalView.h"

#include <vterm_keycodes.h>

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QUrlQuery>

#include <algorithm>

namespace {

constexpr int wheelLines = 3;

// Only Shift, Alt and Ctrl are carried over; other Qt modifiers are dropped.
int vtermModifiers(Qt::KeyboardModifiers modifiers)
{
    int mod = VTERM_MOD_NONE;
    if (modifiers & Qt::ShiftModifier)
        mod |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier)
        mod |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier)
        mod |= VTERM_MOD_CTRL;
    return mod;
}

// Keys that are not text, as the emulator names them; none for the rest.
std::optional<int> vtermKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VTERM_KEY_ENTER;
    // Both become the Tab key; keyPressEvent adds Shift for Backtab, so the two stay distinct.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VTERM_KEY_TAB;
    case Qt::Key_Backspace:
        return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape:
        return VTERM_KEY_ESCAPE;
    case Qt::Key_Up:
        return VTERM_KEY_UP;
    case Qt::Key_Down:
        return VTERM_KEY_DOWN;
    case Qt::Key_Left:
        return VTERM_KEY_LEFT;
    case Qt::Key_Right:
        return VTERM_KEY_RIGHT;
    case Qt::Key_Insert:
        return VTERM_KEY_INS;
    case Qt::Key_Delete:
        return VTERM_KEY_DEL;
    case Qt::Key_Home:
        return VTERM_KEY_HOME;
    case Qt::Key_End:
        return VTERM_KEY_END;
    case Qt::Key_PageUp:
        return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown:
        return VTERM_KEY_PAGEDOWN;
    default:
        break;
    }
    // Relies on Qt's function key codes being consecutive: F5 gives F5 - F1 + 1 = 5.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1);
    return std::nullopt;
}

QHash<QString, QString> linkParameters(const QString&)
{
    return {}; // the parameters (id=…) are not used by anyone
}

} // namespace

TerminalView::TerminalView(const QFont& font, QWidget* parent)
    : QWidget(parent)
    , m_emulator(80, 24,
                 {[this] {
                      // The delegate is looked up when the bell rings, not when the view is built,
                      // so it may be set later or be absent.
                      if (m_delegate)
                          m_delegate->bell(*this);
                  },
                  [this](const QByteArray& bytes) {
                      if (m_delegate)
                          m_delegate->clipboardCopy(*this, bytes);
                  }})
    , m_scrollBar(new QScrollBar(Qt::Vertical, this))
    , m_font(font)
{
    // Drawing on a grid needs equal advances: kerning would shift glyphs out of their cells.
    m_font.setStyleHint(QFont::Monospace);
    m_font.setFixedPitch(true);
    m_font.setKerning(false);
    setFont(m_font);
    m_boldFont = m_font;
    m_boldFont.setBold(true);
    const QFontMetrics metrics(m_font);
    // Never below 1 in either direction, since updateGrid and pointAt divide by it.
    m_cell = QSize(std::max(1, metrics.horizontalAdvance(u'M')), std::max(1, metrics.height()));

    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Tells Qt not to clear the background before painting, so the paint code has to cover the
    // whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::IBeamCursor);
    m_scrollBar->setCursor(Qt::ArrowCursor);
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        // Changes made by updateScrollBar come through here too; without the guard they would
        // overwrite m_scrollOffset while the bar is half updated.
        if (m_updatingScrollBar)
            return;
        // The bar's maximum is the bottom: with a maximum of 200, a value of 150 means 50 rows up.
        m_scrollOffset = m_scrollBar->maximum() - value;
        update();
    });
    updateScrollBar();
}

TerminalView::~TerminalView() = default;

QSize TerminalView::sizeHint() const
{
    // Includes the bar's width because updateGrid subtracts it; at this size the grid comes out at
    // 80 by 24.
    return {m_cell.width() * 80 + m_scrollBar->sizeHint().width(), m_cell.height() * 24};
}

void TerminalView::feed(QByteArrayView bytes)
{
    m_emulator.feed(bytes);
    afterChange();
}

void TerminalView::feed(const QString& text)
{
    // The temporary UTF-8 array lives until this call has returned, which is as long as the view
    // of it is needed.
    feed(QByteArrayView(text.toUtf8()));
}

void TerminalView::afterChange()
{
    // Answers to the far side's queries go back at once.
    flushOutput();
    // With no change reported, the selection and the scroll position are left alone and nothing is
    // repainted.
    if (!m_emulator.takeChanged())
        return;
    // New output ends a selection: the rows under it have moved.
    m_selectionAnchor.reset();
    m_selectionEnd.reset();
    // The scrollback may have shrunk, and the offset must not exceed its row count. If this lowers
    // the offset, the count differs from the bar's maximum, so the test below refreshes the bar as
    // well.
    m_scrollOffset = std::min(m_scrollOffset, m_emulator.scrollbackCount());
    if (m_scrollBar->maximum() != m_emulator.scrollbackCount() ||
        m_scrollBar->pageStep() != m_emulator.rows())
        updateScrollBar();
    update();
}

void TerminalView::flushOutput()
{
    if (!m_emulator.hasOutput())
        return;
    // Taken before the delegate is checked, so without a delegate the bytes are discarded rather
    // than kept for a later one.
    const QByteArray bytes = m_emulator.takeOutput();
    if (m_delegate)
        m_delegate->send(*this, bytes);
}

void TerminalView::resetToInitialState()
{
    m_emulator.reset();
    m_scrollOffset = 0;
    m_selectionAnchor.reset();
    m_selectionEnd.reset();
    // The result is not needed, as the bar and the display are refreshed here in any case.
    m_emulator.takeChanged();
    updateScrollBar();
    update();
}

bool TerminalView::canScroll() const
{
    return m_emulator.scrollbackCount() > 0;
}

void TerminalView::scrollTo(double position)
{
    const int total = m_emulator.scrollbackCount();
    position = std::clamp(position, 0.0, 1.0);
    // Position 0 is the oldest row and 1 the bottom. Adding 0.5 rounds to the nearest row: with
    // 200 rows, 0.25 gives 200 - 50, an offset of 150.
    m_scrollOffset = total - int(position * total + 0.5);
    updateScrollBar();
    update();
}

void TerminalView::setScrollbackLines(int lines)
{
    m_emulator.setScrollbackLimit(lines);
    // A lower limit can leave fewer rows than the view was scrolled up by.
    m_scrollOffset = std::min(m_scrollOffset, m_emulator.scrollbackCount());
    updateScrollBar();
    update();
}

void TerminalView::setColors(const QColor& foreground, const QColor& background)
{
    const auto terminalColor = [](const QColor& color) {
        // Only red, green and blue reach the emulator; any alpha is dropped.
        const QRgb rgb = color.rgb();
        return TerminalEmulator::Color{std::uint8_t(qRed(rgb)), std::uint8_t(qGreen(rgb)),
                                       std::uint8_t(qBlue(rgb))};
    };
    m_emulator.setDefaultColors(terminalColor(foreground), terminalColor(background));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::Text, foreground);
    setPalette(palette);
    update();
}

void TerminalView::updateScrollBar()
{
    // setRange and setValue can both emit valueChanged, so the flag has to span all of these
    // calls.
    m_updatingScrollBar = true;
    const int total = m_emulator.scrollbackCount();
    m_scrollBar->setRange(0, total);
    m_scrollBar->setPageStep(std::max(1, m_emulator.rows()));
    // With 200 rows of scrollback and an offset of 50 the bar stands at 150; an offset of 0 puts
    // it at the maximum.
    m_scrollBar->setValue(total - m_scrollOffset);
    m_scrollBar->setVisible(total > 0);
    m_updatingScrollBar = false;
}

void TerminalView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int barWidth = m_scrollBar->sizeHint().width();
    m_scrollBar->setGeometry(width() - barWidth, 0, barWidth, height());
    updateGrid();
}

void TerminalView::updateGrid()
{
    // The bar's width is set aside even while the bar is hidden, so the column count does not
    // change when the first row enters the scrollback.
    const int barWidth = m_scrollBar->sizeHint().width();
    const int columns = std::max(1, (width() - barWidth) / m_cell.width());
    const int rows = std::max(1, height() / m_cell.height());
    // Resizing by less than a cell ends here, so neither the emulator nor the delegate hears of
    // it.
    if (columns == m_emulator.columns() && rows == m_emulator.rows())
        return;
    // The emulator is resized and its effects handled first, so the delegate finds the new grid in
    // place when it is told.
    m_emulator.resize(columns, rows);
    afterChange();
    if (m_delegate)
        m_delegate->sizeChanged(*this, columns, rows);
}

TerminalView::GridPoint TerminalView::pointAt(const QPoint& position) const
{
    // Clamping maps a position outside the widget, as in a drag past its edge, to the nearest
    // cell.
    const int row = std::clamp(position.y() / m_cell.height(), 0, m_emulator.rows() - 1);
    const int column = std::clamp(position.x() / m_cell.width(), 0, m_emulator.columns() - 1);
    // Screen row 10 with an offset of 50 gives line -40, a row in the scrollback; with an offset
    // of 0 the line is the screen row.
    return {row - m_scrollOffset, column};
}

bool TerminalView::isSelected(int line, int column) const
{
    if (!m_selectionAnchor || !m_selectionEnd || *m_selectionAnchor == *m_selectionEnd)
        return false;
    GridPoint start = *m_selectionAnchor;
    GridPoint end = *m_selectionEnd;
    // A drag upwards or to the left leaves the end before the anchor.
    if (std::tie(end.line, end.column) < std::tie(start.line, start.column))
        std::swap(start, end);
    const auto at = std::tie(line, column);
    return at >= std::tie(start.line, start.column) && at <= std::tie(end.line, end.column);
}

QString TerminalView::selectedText() const
{
    if (!m_selectionAnchor || !m_selectionEnd || *m_selectionAnchor == *m_selectionEnd)
        return {};
    GridPoint start = *m_selectionAnchor;
    GridPoint end = *m_selectionEnd;
    if (std::tie(end.line, end.column) < std::tie(start.line, start.column))
        std::swap(start, end);
    QStringList lines;
    std::vector<TerminalEmulator::StoredCell> cells;
    for (int line = start.line; line <= end.line; ++line) {
        m_emulator.rowCells(line, cells);
        // The first row starts at the start column, the last stops at the end column, and rows
        // between are taken whole.
        const int first = line == start.line ? start.column : 0;
        const int last = line == end.line ? end.column : m_emulator.columns() - 1;
        QString text;
        for (int column = first; column <= last && column < int(cells.size()); ++column) {
            const TerminalEmulator::StoredCell& cell = cells[std::size_t(column)];
            if (cell.width == 0)
                continue;
            // A cell without a character becomes a space, so that text after it keeps its column.
            if (cell.ch == 0)
                text.append(u' ');
            else
                text.append(QString::fromUcs4(&cell.ch, 1));
        }
        // Removes the filling up to the right edge; spaces that were really printed at the end of
        // a row go too.
        while (text.endsWith(u' '))
            text.chop(1);
        lines.append(text);
    }
    return lines.join(u'\n');
}

void TerminalView::copySelection()
{
    // Without a selection the clipboard keeps what it had.
    const QString text = selectedText();
    if (text.isEmpty())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void TerminalView::pasteClipboard()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    // The text goes through the emulator rather than straight to the delegate; flushOutput then
    // sends what it made of it.
    m_emulator.paste(text);
    flushOutput();
}

void TerminalView::keyPressEvent(QKeyEvent* event)
{
    // The keypad flag is removed because the comparisons below are exact, and keypad keys would
    // otherwise miss them. Being exact, they also leave Ctrl+Alt+Shift+C to the emulator.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool ctrlShift = modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
    if (ctrlShift && event->key() == Qt::Key_C) {
        copySelection();
        return;
    }
    if (ctrlShift && event->key() == Qt::Key_V) {
        pasteClipboard();
        return;
    }
    if (modifiers == Qt::ShiftModifier &&
        (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        // One row less than a page, so a row of the previous page stays in sight: 23 of 24.
        const int step = std::max(1, m_emulator.rows() - 1);
        m_scrollOffset =
            std::clamp(m_scrollOffset + (event->key() == Qt::Key_PageUp ? step : -step), 0,
                       m_emulator.scrollbackCount());
        updateScrollBar();
        update();
        return;
    }
    const int mod = vtermModifiers(modifiers);
    if (const std::optional<int> key = vtermKey(event->key())) {
        m_emulator.typeKey(*key, event->key() == Qt::Key_Backtab ? mod | VTERM_MOD_SHIFT : mod);
    } else if ((modifiers & Qt::ControlModifier) && event->key() >= Qt::Key_A &&
               event->key() <= Qt::Key_Z) {
        // Ctrl and a letter: the control character (Ctrl+C is the interrupt).
        m_emulator.typeCharacter(char32_t(u'a' + (event->key() - Qt::Key_A)), mod);
    } else if (!event->text().isEmpty()) {
        const int textMod = mod & ~VTERM_MOD_CTRL;
        // Full code points, so a character outside the basic plane is typed once, not as two
        // surrogate halves.
        for (char32_t c : event->text().toUcs4()) {
            if (c < 0x20 || c == 0x7f)
                continue; // control characters come from their keys
            m_emulator.typeCharacter(c, textMod);
        }
    } else {
        // Keys with no text, such as Shift alone, leave here before the scroll reset below, so
        // pressing one does not move the view.
        QWidget::keyPressEvent(event);
        return;
    }
    // Typing brings the view back to the bottom.
    if (m_scrollOffset != 0) {
        m_scrollOffset = 0;
        updateScrollBar();
        update();
    }
    flushOutput();
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event)
{
    for (char32_t c : event->commitString().toUcs4())
        m_emulator.typeCharacter(c, VTERM_MOD_NONE);
    flushOutput();
    event->accept();
}

bool TerminalView::focusNextPrevChild(bool)
{
    return false; // Tab belongs to the far side
}

void TerminalView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The emulator may have bytes to send about the focus, hence the flush straight after.
    m_emulator.focusChanged(true);
    flushOutput();
    update();
}

void TerminalView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_emulator.focusChanged(false);
    flushOutput();
    update();
}

// Mouse events are reported only at the bottom of the view, where the lines pointAt gives are
// screen rows and not negative.
bool TerminalView::reportsMouse(Qt::KeyboardModifiers modifiers) const
{
    // Shift keeps the mouse for selecting, as in other terminals.
    return m_allowMouseReporting && m_emulator.mouseMode() != 0 &&
           !(modifiers & Qt::ShiftModifier) && m_scrollOffset == 0;
}

void TerminalView::mousePressEvent(QMouseEvent* event)
{
    const GridPoint point = pointAt(event->position().toPoint());
    if (reportsMouse(event->modifiers())) {
        const int button = event->button() == Qt::LeftButton     ? 1
                           : event->button() == Qt::MiddleButton ? 2
                           : event->button() == Qt::RightButton  ? 3
                                                                 : 0;
        if (button) {
            // Remembered until the release, so the whole drag goes to the emulator even if Shift
            // is pressed on the way.
            m_mouseReporting = true;
            const int mod = vtermModifiers(event->modifiers());
            // The position goes first, because mouseButton carries none.
            m_emulator.mouseMove(point.line, point.column, mod);
            m_emulator.mouseButton(button, true, mod);
            flushOutput();
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Anchor and end start equal, which drops any earlier selection; mouseMoveEvent then moves
    // only the end.
    m_pressPoint = point;
    m_selectionAnchor = point;
    m_selectionEnd = point;
    update();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event)
{
    const GridPoint point = pointAt(event->position().toPoint());
    if (m_mouseReporting) {
        m_emulator.mouseMove(point.line, point.column, vtermModifiers(event->modifiers()));
        flushOutput();
        return;
    }
    // Without a left press that began a selection there is nothing to extend.
    if (!m_pressPoint)
        return;
    m_selectionEnd = point;
    update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event)
{
    const GridPoint point = pointAt(event->position().toPoint());
    if (m_mouseReporting) {
        const int button = event->button() == Qt::LeftButton     ? 1
                           : event->button() == Qt::MiddleButton ? 2
                           : event->button() == Qt::RightButton  ? 3
                                                                 : 0;
        if (button)
            m_emulator.mouseButton(button, false, vtermModifiers(event->modifiers()));
        flushOutput();
        m_mouseReporting = false;
        return;
    }
    // Clearing the press here stops later moves from changing the finished selection.
    const std::optional<GridPoint> pressed = std::exchange(m_pressPoint, std::nullopt);
    if (!pressed || event->button() != Qt::LeftButton)
        return;
    // Compares cells, not pixels, so a small movement within one cell still counts as a click.
    if (*pressed != point)
        return; // a selection
    // A click (no drag) on a hyperlink asks to open it.
    const TerminalEmulator::Cell cell = m_emulator.cell(point.line, point.column);
    if (!cell.link.isEmpty() && m_delegate)
        m_delegate->requestOpenLink(*this, cell.link, linkParameters(cell.link));
}

void TerminalView::wheelEvent(QWheelEvent* event)
{
    // Qt reports 120 for one notch of a common wheel, so 240 makes two steps, and upward is
    // positive.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        event->ignore();
        return;
    }
    if (reportsMouse(event->modifiers())) {
        const GridPoint point = pointAt(event->position().toPoint());
        const int mod = vtermModifiers(event->modifiers());
        m_emulator.mouseMove(point.line, point.column, mod);
        // One press of button 4 (up) or 5 (down) per notch, with no release sent.
        for (int i = 0; i < std::abs(steps); ++i)
            m_emulator.mouseButton(steps > 0 ? 4 : 5, true, mod);
        flushOutput();
        return;
    }
    // One notch up from the bottom gives an offset of 3; the clamp stops it at the oldest row and
    // at 0.
    m_scrollOffset =
        std::clamp(m_scrollOffset + steps * wheelLines, 0, m_emulator.scrollbackCount());
    updateScrollBar();
    update();
}
