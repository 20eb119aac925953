// Drawing of the terminal view: runs of cells with the same look are drawn together.

#include "TerminalView.h"

#include <QPaintEvent>
#include <QPainter>

namespace {

// What decides how a cell is painted, compared as a whole: neighbouring cells are drawn in one run
// only while all these fields are equal.
struct Look {
    QColor foreground;
    QColor background;
    // True while the ground is the colour paintEvent has already filled, so paintRow need not fill
    // it again.
    bool defaultBackground = true;
    std::uint8_t attributes = 0;
    bool link = false;
    bool operator==(const Look&) const = default;
};

} // namespace

void TerminalView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), paintColor(m_emulator.defaultBackground()));
    // Only rows the dirty rectangle touches are painted: with cells 20 pixels high, y 45 to 99
    // gives rows 2 to 4. The clamps matter when the widget is taller than its grid.
    const int firstRow = std::max(0, event->rect().top() / m_cell.height());
    const int lastRow = std::min(m_emulator.rows() - 1, event->rect().bottom() / m_cell.height());
    // Scrolling shifts the line, not the place on screen: with an offset of 3, row 0 shows line -3
    // of the scrollback.
    for (int row = firstRow; row <= lastRow; ++row)
        paintRow(painter, row * m_cell.height(), row - m_scrollOffset);

    // The cursor, on the screen only: a block with focus, an outline without.
    if (m_scrollOffset + m_emulator.cursor().row < m_emulator.rows() &&
        m_emulator.cursorVisible()) {
        // The cursor moves down as the view scrolls back. With 24 rows and an offset of 3, a
        // cursor on row 20 is drawn at row 23, and one on row 21 is already out of sight.
        const TerminalEmulator::Position cursor = m_emulator.cursor();
        const QRect box((cursor.column) * m_cell.width(),
                        (cursor.row + m_scrollOffset) * m_cell.height(), m_cell.width(),
                        m_cell.height());
        QColor color = paintColor(m_emulator.defaultForeground());
        if (hasFocus()) {
            // The block is painted over the finished text, so it must let the character show
            // through.
            color.setAlpha(160);
            painter.fillRect(box, color);
        } else {
            painter.setPen(color);
            // A one-pixel outline reaches one pixel past the rectangle's width and height;
            // shrinking it keeps the outline inside the cell.
            painter.drawRect(box.adjusted(0, 0, -1, -1));
        }
    }
}

void TerminalView::paintRow(QPainter& painter, int y, int line)
{
    std::vector<TerminalEmulator::StoredCell> cells;
    m_emulator.rowCells(line, cells);
    const int columns = int(cells.size());
    int column = 0;
    while (column < columns) {
        // One run: the cells from `column` that look the same, wide characters alone.
        const auto lookOf = [&](int at) {
            const TerminalEmulator::StoredCell& cell = cells[std::size_t(at)];
            Look look;
            look.foreground = paintColor(m_emulator.resolveForeground(cell.fg));
            look.background =
                paintColor(m_emulator.resolveBackground(cell.bg, &look.defaultBackground));
            look.attributes = cell.attributes;
            look.link = cell.link != 0 && !m_emulator.linkTarget(cell.link).isEmpty();
            // Reversal comes before selection so that the selection's colours win. The swapped
            // ground is no longer the one already filled, hence the cleared flag.
            if (look.attributes & TerminalEmulator::reverse) {
                std::swap(look.foreground, look.background);
                look.defaultBackground = false;
            }
            if (isSelected(line, at)) {
                look.background = palette().color(QPalette::Highlight);
                look.foreground = palette().color(QPalette::HighlightedText);
                look.defaultBackground = false;
            }
            return look;
        };
        const Look look = lookOf(column);
        QString text;
        int end = column;
        while (end < columns) {
            const TerminalEmulator::StoredCell& cell = cells[std::size_t(end)];
            // The first cell is taken without this test, so each pass moves on by at least one
            // cell and the outer loop ends.
            if (end > column && (cell.width == 2 || lookOf(end) != look))
                break;
            // A cell without a character becomes a space, which keeps later characters of the run
            // in their columns.
            if (cell.width != 0)
                text.append(cell.ch ? QString::fromUcs4(&cell.ch, 1) : QStringLiteral(" "));
            ++end;
            if (cell.width == 2) {
                if (end < columns)
                    ++end; // its right half
                break;
            }
        }
        const QRect box(column * m_cell.width(), y, (end - column) * m_cell.width(),
                        m_cell.height());
        if (!look.defaultBackground)
            painter.fillRect(box, look.background);
        if (!text.trimmed().isEmpty()) {
            QFont font = (look.attributes & TerminalEmulator::bold) ? m_boldFont : m_font;
            font.setItalic(look.attributes & TerminalEmulator::italic);
            font.setUnderline((look.attributes & TerminalEmulator::underline) || look.link);
            font.setStrikeOut(look.attributes & TerminalEmulator::strike);
            painter.setFont(font);
            painter.setPen(look.foreground);
            // Each run starts at its own column's pixel, so differences between glyph widths and
            // cell widths do not add up across runs.
            painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, text);
        }
        column = end;
    }
}
