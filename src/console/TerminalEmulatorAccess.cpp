// The emulator as its readers and its input see it: rows, cells, colours, the cursor, and the
// keys, pastes and mouse actions that become bytes for the far side.

#include "TerminalCellPacking.h"

#include <QString>

#include <utility>

using namespace terminalcells;

// The link comes from the grid, not the library, and is checked against the character just read. A
// position the library rejects gives an empty cell.
TerminalEmulator::StoredCell TerminalEmulator::screenCell(int row, int column) const
{
    VTermScreenCell cell;
    if (!vterm_screen_get_cell(m_screen, VTermPos{row, column}, &cell))
        return {};
    StoredCell out = stored(cell);
    out.link = validLink(row, column, out.ch);
    return out;
}

// `back` must lie between 1 and the scrollback's size; callers check this, and an empty ring would
// divide by zero. With 5 slots, start 3 and size 5, back 1 is slot 2 and back 5 is slot 3, the
// oldest. The reference points into the ring, whose slots later pushes overwrite.
const std::vector<TerminalEmulator::StoredCell>& TerminalEmulator::scrollbackLine(int back) const
{
    // back = 1 is the newest line.
    const std::size_t index =
        (m_scrollbackStart + m_scrollbackSize - std::size_t(back)) % m_scrollback.size();
    return m_scrollback[index];
}

// `out` gets exactly m_columns cells even for a row outside the range; lineText() and cell() index
// into it relying on that. Scrollback lines keep the length they were stored with, so they are cut
// or padded to the present width, not wrapped again.
void TerminalEmulator::rowCells(int row, std::vector<StoredCell>& out) const
{
    out.assign(std::size_t(m_columns), StoredCell{});
    if (row >= m_rows || row < -scrollbackCount())
        return;
    if (row >= 0) {
        for (int column = 0; column < m_columns; ++column)
            out[std::size_t(column)] = screenCell(row, column);
        return;
    }
    VTermColor fg;
    VTermColor bg;
    vterm_state_get_default_colors(m_state, &fg, &bg);
    const std::vector<StoredCell>& line = scrollbackLine(-row);
    for (int column = 0; column < m_columns; ++column) {
        if (std::size_t(column) < line.size()) {
            out[std::size_t(column)] = line[std::size_t(column)];
        } else {
            VTermColor defaultFg = fg;
            VTermColor defaultBg = bg;
            // The flag makes the padding resolve to the emulator's present default colours, like
            // any other default cell.
            defaultFg.type |= VTERM_COLOR_DEFAULT_FG;
            defaultBg.type |= VTERM_COLOR_DEFAULT_BG;
            out[std::size_t(column)].fg = pack(defaultFg);
            out[std::size_t(column)].bg = pack(defaultBg);
        }
    }
}

// The default flag is tested first, so such cells follow setDefaultColors(). Other colours may be
// palette indexes, which the library turns into red, green and blue in the local copy.
TerminalEmulator::Color TerminalEmulator::resolveForeground(std::uint32_t packed) const
{
    VTermColor color = unpack(packed);
    if (VTERM_COLOR_IS_DEFAULT_FG(&color))
        return m_defaultForeground;
    vterm_screen_convert_color_to_rgb(m_screen, &color);
    return {color.rgb.red, color.rgb.green, color.rgb.blue};
}

TerminalEmulator::Color TerminalEmulator::resolveBackground(std::uint32_t packed, bool* isDefault) const
{
    VTermColor color = unpack(packed);
    const bool isDefaultColor = VTERM_COLOR_IS_DEFAULT_BG(&color);
    // Set before the early return, so the caller gets an answer on both paths.
    if (isDefault)
        *isDefault = isDefaultColor;
    if (isDefaultColor)
        return m_defaultBackground;
    vterm_screen_convert_color_to_rgb(m_screen, &color);
    return {color.rgb.red, color.rgb.green, color.rgb.blue};
}

QString TerminalEmulator::lineText(int row) const
{
    if (row >= m_rows || row < -scrollbackCount())
        return {};
    std::vector<StoredCell> cells;
    rowCells(row, cells);
    QString text;
    text.reserve(m_columns);
    for (int column = 0; column < m_columns; ++column) {
        const StoredCell& cell = cells[std::size_t(column)];
        // The second test also skips a right half whose width is not 0, so a wide character adds
        // no extra space.
        if (cell.width == 0 || (column > 0 && cells[std::size_t(column - 1)].width == 2))
            continue; // the right half of a wide character
        // A StoredCell holds only the first code point, so the library's cell is read again: an
        // 'e' with a combining accent gives both code points here, but only the 'e' from the
        // scrollback.
        if (row >= 0 && cell.ch != 0) {
            // The screen keeps combining characters too.
            VTermScreenCell full;
            vterm_screen_get_cell(m_screen, VTermPos{row, column}, &full);
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && full.chars[i]; ++i) {
                const char32_t c = full.chars[i];
                text.append(QString::fromUcs4(&c, 1));
            }
            continue;
        }
        if (cell.ch == 0)
            text.append(u' ');
        else
            text.append(QString::fromUcs4(&cell.ch, 1));
    }
    // Also drops spaces the far side really wrote at the end; a blank row gives an empty string.
    while (text.endsWith(u' '))
        text.chop(1);
    return text;
}

// Builds the whole row to return one cell, so rowCells() is cheaper for reading many. Outside the
// range the result is a default Cell.
TerminalEmulator::Cell TerminalEmulator::cell(int row, int column) const
{
    Cell out;
    if (column < 0 || column >= m_columns || row >= m_rows || row < -scrollbackCount())
        return out;
    std::vector<StoredCell> cells;
    rowCells(row, cells);
    const StoredCell& source = cells[std::size_t(column)];
    if (source.ch != 0)
        out.text = QString::fromUcs4(&source.ch, 1);
    out.width = source.width;
    out.foreground = resolveForeground(source.fg);
    out.background = resolveBackground(source.bg, &out.defaultBackground);
    out.attributes = source.attributes;
    // Ids start at 1, so 0 finds nothing; that and a forgotten link both give an empty string.
    out.link = m_links.value(source.link);
    return out;
}

TerminalEmulator::Position TerminalEmulator::cursor() const
{
    VTermPos position;
    vterm_state_get_cursorpos(m_state, &position);
    return {position.row, position.col};
}

// The library encodes the key for the modes now set and answers through the output callback before
// returning, so takeOutput() has the bytes right away. `modifiers` holds VTermModifier bits.
void TerminalEmulator::typeCharacter(char32_t c, int modifiers)
{
    vterm_keyboard_unichar(m_vt, c, VTermModifier(modifiers));
}

void TerminalEmulator::typeKey(int vtermKey, int modifiers)
{
    vterm_keyboard_key(m_vt, VTermKey(vtermKey), VTermModifier(modifiers));
}

// The library puts paste markers around the text only if the far side asked for them. "a\nb" is
// sent as a, Return, b.
void TerminalEmulator::paste(const QString& text)
{
    vterm_keyboard_start_paste(m_vt);
    for (char32_t c : text.toUcs4()) {
        if (c == U'\n')
            c = U'\r'; // lines end as the Return key ends them
        vterm_keyboard_unichar(m_vt, c, VTERM_MOD_NONE);
    }
    vterm_keyboard_end_paste(m_vt);
}

void TerminalEmulator::mouseMove(int row, int column, int modifiers)
{
    vterm_mouse_move(m_vt, row, column, VTermModifier(modifiers));
}

// Has no position of its own: the library uses the one from the last mouseMove(), so that call
// must come first.
void TerminalEmulator::mouseButton(int button, bool pressed, int modifiers)
{
    vterm_mouse_button(m_vt, button, pressed, VTermModifier(modifiers));
}

// The library sends a report only if the far side turned focus reporting on.
void TerminalEmulator::focusChanged(bool focused)
{
    if (focused)
        vterm_state_focus_in(m_state);
    else
        vterm_state_focus_out(m_state);
}

QByteArray TerminalEmulator::takeOutput()
{
    return std::exchange(m_output, {});
}

// Reading clears the flag, so it serves one reader: a second one would miss the change.
bool TerminalEmulator::takeChanged()
{
    return std::exchange(m_changed, false);
}
