#include "TerminalEmulator.h"

#include <vterm.h>

#include <algorithm>
#include <cstring>

namespace {

// Hyperlink targets kept; a cell whose link was forgotten shows plain text.
constexpr std::uint32_t linkLimit = 4096;

std::uint32_t pack(const VTermColor& color)
{
    static_assert(sizeof(VTermColor) == sizeof(std::uint32_t));
    std::uint32_t packed;
    std::memcpy(&packed, &color, sizeof packed);
    return packed;
}

VTermColor unpack(std::uint32_t packed)
{
    VTermColor color;
    std::memcpy(&color, &packed, sizeof color);
    return color;
}

std::uint8_t attributesOf(const VTermScreenCell& cell)
{
    std::uint8_t attributes = 0;
    if (cell.attrs.bold)
        attributes |= TerminalEmulator::bold;
    if (cell.attrs.italic)
        attributes |= TerminalEmulator::italic;
    if (cell.attrs.underline)
        attributes |= TerminalEmulator::underline;
    if (cell.attrs.reverse)
        attributes |= TerminalEmulator::reverse;
    if (cell.attrs.strike)
        attributes |= TerminalEmulator::strike;
    if (cell.attrs.blink)
        attributes |= TerminalEmulator::blink;
    return attributes;
}

TerminalEmulator::StoredCell stored(const VTermScreenCell& cell)
{
    TerminalEmulator::StoredCell out;
    // The library marks the right half of a wide character with an impossible code point.
    const bool rightHalf = cell.chars[0] == 0xFFFFFFFFu;
    out.ch = rightHalf ? 0 : cell.chars[0];
    out.width = rightHalf ? 0 : std::uint8_t(cell.width);
    out.attributes = attributesOf(cell);
    out.fg = pack(cell.fg);
    out.bg = pack(cell.bg);
    return out;
}

QColor toQColor(const VTermColor& color)
{
    return QColor(color.rgb.red, color.rgb.green, color.rgb.blue);
}

} // namespace

// The scanner's output goes to the library; the commands it takes out come back here.
class TerminalEmulator::Sink final : public TerminalOscScanner::Sink {
public:
    explicit Sink(TerminalEmulator& emulator)
        : m_emulator(emulator)
    {
    }
    void passThrough(const char* data, std::size_t size) override
    {
        vterm_input_write(m_emulator.m_vt, data, size);
    }
    void command(TerminalOscScanner::Kind kind, const QByteArray& payload) override
    {
        m_emulator.command(kind, payload);
    }

private:
    TerminalEmulator& m_emulator;
};

struct TerminalEmulator::Handlers {
    static int damage(VTermRect rect, void* user)
    {
        static_cast<TerminalEmulator*>(user)->damage(rect.start_row, rect.end_row, rect.start_col,
                                                     rect.end_col);
        return 1;
    }
    static int moverect(VTermRect dest, VTermRect src, void* user)
    {
        static_cast<TerminalEmulator*>(user)->moveRect(
            dest.start_row, dest.start_col, src.start_row, src.start_col,
            dest.end_row - dest.start_row, dest.end_col - dest.start_col);
        return 1;
    }
    static int settermprop(VTermProp prop, VTermValue* value, void* user)
    {
        auto* self = static_cast<TerminalEmulator*>(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            self->m_cursorVisible = value->boolean;
            break;
        case VTERM_PROP_ALTSCREEN:
            self->m_alternateScreen = value->boolean;
            break;
        case VTERM_PROP_MOUSE:
            self->m_mouseMode = value->number;
            break;
        default: // title, icon name, cursor shape and blink: not shown
            break;
        }
        self->m_changed = true;
        return 1;
    }
    static int bell(void* user)
    {
        auto* self = static_cast<TerminalEmulator*>(user);
        if (self->m_callbacks.bell)
            self->m_callbacks.bell();
        return 1;
    }
    static int resize(int, int, void*) { return 1; }
    static int pushline(int columns, const VTermScreenCell* cells, void* user)
    {
        static_cast<TerminalEmulator*>(user)->pushLine(columns, cells);
        return 1;
    }
    static int popline(int columns, VTermScreenCell* cells, void* user)
    {
        return static_cast<TerminalEmulator*>(user)->popLine(columns, cells);
    }
    static void output(const char* bytes, size_t size, void* user)
    {
        static_cast<TerminalEmulator*>(user)->m_output.append(bytes, qsizetype(size));
    }
};

namespace {
// While a hyperlink is open every written cell is reported, so that it can be marked; otherwise
// the library reports no damage at all, which is most of the time. Cursor moves are not reported
// either: every feed counts as a change, and the cursor is read when drawing.
const VTermScreenCallbacks linkCallbacks = {
    TerminalEmulator::Handlers::damage,
    TerminalEmulator::Handlers::moverect,
    nullptr,
    TerminalEmulator::Handlers::settermprop,
    TerminalEmulator::Handlers::bell,
    TerminalEmulator::Handlers::resize,
    TerminalEmulator::Handlers::pushline,
    TerminalEmulator::Handlers::popline,
};
const VTermScreenCallbacks plainCallbacks = {
    nullptr,
    TerminalEmulator::Handlers::moverect,
    nullptr,
    TerminalEmulator::Handlers::settermprop,
    TerminalEmulator::Handlers::bell,
    TerminalEmulator::Handlers::resize,
    TerminalEmulator::Handlers::pushline,
    TerminalEmulator::Handlers::popline,
};
} // namespace

TerminalEmulator::TerminalEmulator(int columns, int rows, Callbacks callbacks)
    : m_columns(std::max(1, columns))
    , m_rows(std::max(1, rows))
    , m_callbacks(std::move(callbacks))
{
    m_vt = vterm_new(m_rows, m_columns);
    vterm_set_utf8(m_vt, 1);
    vterm_output_set_callback(m_vt, &Handlers::output, this);
    m_screen = vterm_obtain_screen(m_vt);
    m_state = vterm_obtain_state(m_vt);
    vterm_screen_set_callbacks(m_screen, &plainCallbacks, this);
    vterm_screen_enable_altscreen(m_screen, 1);
    setUpScreen();
}

TerminalEmulator::~TerminalEmulator()
{
    vterm_free(m_vt);
}

void TerminalEmulator::setUpScreen()
{
    vterm_screen_reset(m_screen, 1);
    listenToDamage(false);
    VTermColor fg;
    VTermColor bg;
    vterm_color_rgb(&fg, std::uint8_t(m_defaultForeground.red()),
                    std::uint8_t(m_defaultForeground.green()),
                    std::uint8_t(m_defaultForeground.blue()));
    vterm_color_rgb(&bg, std::uint8_t(m_defaultBackground.red()),
                    std::uint8_t(m_defaultBackground.green()),
                    std::uint8_t(m_defaultBackground.blue()));
    vterm_state_set_default_colors(m_state, &fg, &bg);
    resetLinkGrid();
    m_cursorVisible = true;
    m_alternateScreen = false;
    m_mouseMode = 0;
    m_changed = true;
}

void TerminalEmulator::listenToDamage(bool listen)
{
    // Damage comes cell by cell (the library's default, and its fastest).
    vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_CELL);
    vterm_screen_set_callbacks(m_screen, listen ? &linkCallbacks : &plainCallbacks, this);
}

std::uint32_t TerminalEmulator::validLink(int row, int column, char32_t ch) const
{
    if (!m_linksOnScreen || row < 0 || row >= m_rows || column < 0 || column >= m_columns)
        return 0;
    const LinkMark& mark = m_linkRows[std::size_t(row)][std::size_t(column)];
    return mark.link && mark.ch == ch ? mark.link : 0;
}

void TerminalEmulator::setDefaultColors(const QColor& foreground, const QColor& background)
{
    m_defaultForeground = foreground;
    m_defaultBackground = background;
    VTermColor fg;
    VTermColor bg;
    vterm_color_rgb(&fg, std::uint8_t(foreground.red()), std::uint8_t(foreground.green()),
                    std::uint8_t(foreground.blue()));
    vterm_color_rgb(&bg, std::uint8_t(background.red()), std::uint8_t(background.green()),
                    std::uint8_t(background.blue()));
    vterm_state_set_default_colors(m_state, &fg, &bg);
    m_changed = true;
}

void TerminalEmulator::setScrollbackLimit(int lines)
{
    lines = std::max(0, lines);
    if (lines == m_scrollbackLimit)
        return;
    // Keep the newest lines that fit.
    std::vector<std::vector<StoredCell>> kept;
    const std::size_t keep = std::min<std::size_t>(m_scrollbackSize, std::size_t(lines));
    kept.reserve(keep);
    for (std::size_t i = m_scrollbackSize - keep; i < m_scrollbackSize; ++i)
        kept.push_back(std::move(m_scrollback[(m_scrollbackStart + i) % m_scrollback.size()]));
    m_scrollback = std::move(kept);
    m_scrollbackStart = 0;
    m_scrollbackSize = keep;
    m_scrollbackLimit = lines;
    m_changed = true;
}

void TerminalEmulator::feed(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    Sink sink(*this);
    m_scanner.feed(bytes.data(), std::size_t(bytes.size()), sink);
    m_changed = true;
}

void TerminalEmulator::resize(int columns, int rows)
{
    columns = std::max(1, columns);
    rows = std::max(1, rows);
    if (columns == m_columns && rows == m_rows)
        return;
    // Lines pushed to the scrollback on the way keep their links; the screen's cells lose
    // theirs (the library moves rows in ways the link grid cannot follow exactly).
    m_resizing = true;
    m_pushRow = 0;
    vterm_set_size(m_vt, rows, columns);
    m_resizing = false;
    m_columns = columns;
    m_rows = rows;
    resetLinkGrid();
    m_changed = true;
}

void TerminalEmulator::reset()
{
    m_scanner.reset();
    m_scrollbackStart = 0;
    m_scrollbackSize = 0;
    clearLinks();
    setUpScreen();
    m_output.clear();
}

void TerminalEmulator::clearLinks()
{
    m_links.clear();
    m_activeLink = 0;
    resetLinkGrid();
}

void TerminalEmulator::resetLinkGrid()
{
    m_linkRows.assign(std::size_t(m_rows), std::vector<LinkMark>(std::size_t(m_columns)));
    m_rowHasLinks.assign(std::size_t(m_rows), 0);
    m_linksOnScreen = false;
}

void TerminalEmulator::damage(int startRow, int endRow, int startColumn, int endColumn)
{
    m_changed = true;
    // Cells are marked only while a link is open (and damage then comes cell by cell).
    if (m_resizing || !m_activeLink)
        return;
    endRow = std::min(endRow, m_rows);
    endColumn = std::min(endColumn, m_columns);
    for (int row = std::max(0, startRow); row < endRow; ++row) {
        LinkMark* marks = m_linkRows[std::size_t(row)].data();
        for (int column = std::max(0, startColumn); column < endColumn; ++column) {
            VTermScreenCell cell;
            vterm_screen_get_cell(m_screen, VTermPos{row, column}, &cell);
            // An erased cell belongs to no link.
            marks[column] = cell.chars[0] != 0 && cell.chars[0] != 0xFFFFFFFFu
                                ? LinkMark{m_activeLink, cell.chars[0]}
                                : LinkMark{};
        }
        m_rowHasLinks[std::size_t(row)] = 1;
    }
    m_linksOnScreen = true;
}

void TerminalEmulator::moveRect(int destRow, int destColumn, int srcRow, int srcColumn, int rows,
                                int columns)
{
    m_changed = true;
    m_pushRow = 0;
    if (m_resizing || !m_linksOnScreen)
        return;
    const auto inside = [this](int row) { return row >= 0 && row < m_rows; };
    if (destColumn == 0 && srcColumn == 0 && columns == m_columns) {
        // Whole rows: swap them in an order that never overwrites a row still to move. The
        // rows left behind are erased (and their links cleared) by the library next.
        const auto moveRow = [&](int r) {
            if (!inside(destRow + r) || !inside(srcRow + r))
                return;
            std::swap(m_linkRows[std::size_t(destRow + r)], m_linkRows[std::size_t(srcRow + r)]);
            std::swap(m_rowHasLinks[std::size_t(destRow + r)],
                      m_rowHasLinks[std::size_t(srcRow + r)]);
        };
        if (destRow < srcRow)
            for (int r = 0; r < rows; ++r)
                moveRow(r);
        else
            for (int r = rows - 1; r >= 0; --r)
                moveRow(r);
        return;
    }
    std::vector<LinkMark> moved(std::size_t(rows) * std::size_t(columns));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            if (inside(srcRow + r) && srcColumn + c < m_columns)
                moved[std::size_t(r) * std::size_t(columns) + std::size_t(c)] =
                    m_linkRows[std::size_t(srcRow + r)][std::size_t(srcColumn + c)];
    for (int r = 0; r < rows; ++r) {
        if (!inside(destRow + r))
            continue;
        for (int c = 0; c < columns; ++c)
            if (destColumn + c < m_columns)
                m_linkRows[std::size_t(destRow + r)][std::size_t(destColumn + c)] =
                    moved[std::size_t(r) * std::size_t(columns) + std::size_t(c)];
        m_rowHasLinks[std::size_t(destRow + r)] = 1;
    }
}

void TerminalEmulator::pushLine(int columns, const void* cells)
{
    m_changed = true;
    if (m_scrollbackLimit == 0)
        return;
    std::vector<StoredCell>* slot;
    if (m_scrollbackSize < std::size_t(m_scrollbackLimit)) {
        if (m_scrollback.size() <= m_scrollbackSize)
            m_scrollback.emplace_back();
        slot = &m_scrollback[(m_scrollbackStart + m_scrollbackSize) % m_scrollback.size()];
        ++m_scrollbackSize;
    } else {
        // Full: the oldest line's slot takes the new one.
        slot = &m_scrollback[m_scrollbackStart];
        m_scrollbackStart = (m_scrollbackStart + 1) % m_scrollback.size();
    }
    const auto* source = static_cast<const VTermScreenCell*>(cells);
    // Trailing empty cells in the default colours are not kept.
    int used = columns;
    while (used > 0 && source[used - 1].chars[0] == 0 &&
           VTERM_COLOR_IS_DEFAULT_BG(&source[used - 1].bg) && !source[used - 1].attrs.reverse)
        --used;
    slot->resize(std::size_t(used));
    StoredCell* out = slot->data();
    const bool links =
        m_linksOnScreen && m_pushRow < m_rows && m_rowHasLinks[std::size_t(m_pushRow)];
    for (int i = 0; i < used; ++i)
        out[i] = stored(source[i]);
    if (links) {
        const LinkMark* marks = m_linkRows[std::size_t(m_pushRow)].data();
        for (int i = 0; i < std::min(used, m_columns); ++i)
            if (marks[i].link && marks[i].ch == out[i].ch)
                out[i].link = marks[i].link;
    }
    ++m_pushRow;
}

int TerminalEmulator::popLine(int columns, void* cells)
{
    if (m_scrollbackSize == 0)
        return 0;
    const std::size_t index = (m_scrollbackStart + m_scrollbackSize - 1) % m_scrollback.size();
    const std::vector<StoredCell>& line = m_scrollback[index];
    auto* target = static_cast<VTermScreenCell*>(cells);
    for (int i = 0; i < columns; ++i) {
        VTermScreenCell& cell = target[i];
        std::memset(&cell, 0, sizeof cell);
        if (std::size_t(i) < line.size()) {
            const StoredCell& source = line[std::size_t(i)];
            cell.chars[0] = source.ch;
            cell.width = char(source.width);
            cell.attrs.bold = (source.attributes & bold) != 0;
            cell.attrs.italic = (source.attributes & italic) != 0;
            cell.attrs.underline = (source.attributes & underline) != 0;
            cell.attrs.reverse = (source.attributes & reverse) != 0;
            cell.attrs.strike = (source.attributes & strike) != 0;
            cell.attrs.blink = (source.attributes & blink) != 0;
            cell.fg = unpack(source.fg);
            cell.bg = unpack(source.bg);
        } else {
            cell.width = 1;
            vterm_state_get_default_colors(m_state, &cell.fg, &cell.bg);
        }
    }
    --m_scrollbackSize;
    m_changed = true;
    return 1;
}

void TerminalEmulator::command(TerminalOscScanner::Kind kind, const QByteArray& payload)
{
    if (kind == TerminalOscScanner::Kind::hyperlink) {
        // "params;uri": an empty uri closes the open link.
        const qsizetype split = payload.indexOf(';');
        if (split < 0)
            return;
        const QByteArray uri = payload.mid(split + 1);
        if (uri.isEmpty()) {
            if (m_activeLink)
                listenToDamage(false);
            m_activeLink = 0;
            return;
        }
        const std::uint32_t id = m_nextLink++;
        if (id > linkLimit)
            m_links.remove(id - linkLimit);
        m_links.insert(id, QString::fromUtf8(uri));
        if (!m_activeLink)
            listenToDamage(true);
        m_activeLink = id;
        return;
    }
    // "selections;data": base64 data is a write; "?" asks to read the clipboard, which the far
    // side is never allowed to do.
    const qsizetype split = payload.indexOf(';');
    if (split < 0)
        return;
    const QByteArray data = payload.mid(split + 1);
    if (data == "?")
        return;
    const auto decoded =
        QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || !m_callbacks.clipboardWrite)
        return;
    m_callbacks.clipboardWrite(*decoded);
}

TerminalEmulator::StoredCell TerminalEmulator::screenCell(int row, int column) const
{
    VTermScreenCell cell;
    if (!vterm_screen_get_cell(m_screen, VTermPos{row, column}, &cell))
        return {};
    StoredCell out = stored(cell);
    out.link = validLink(row, column, out.ch);
    return out;
}

const std::vector<TerminalEmulator::StoredCell>& TerminalEmulator::scrollbackLine(int back) const
{
    // back = 1 is the newest line.
    const std::size_t index =
        (m_scrollbackStart + m_scrollbackSize - std::size_t(back)) % m_scrollback.size();
    return m_scrollback[index];
}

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
            defaultFg.type |= VTERM_COLOR_DEFAULT_FG;
            defaultBg.type |= VTERM_COLOR_DEFAULT_BG;
            out[std::size_t(column)].fg = pack(defaultFg);
            out[std::size_t(column)].bg = pack(defaultBg);
        }
    }
}

QColor TerminalEmulator::resolveForeground(std::uint32_t packed) const
{
    VTermColor color = unpack(packed);
    if (VTERM_COLOR_IS_DEFAULT_FG(&color))
        return m_defaultForeground;
    vterm_screen_convert_color_to_rgb(m_screen, &color);
    return toQColor(color);
}

QColor TerminalEmulator::resolveBackground(std::uint32_t packed, bool* isDefault) const
{
    VTermColor color = unpack(packed);
    const bool isDefaultColor = VTERM_COLOR_IS_DEFAULT_BG(&color);
    if (isDefault)
        *isDefault = isDefaultColor;
    if (isDefaultColor)
        return m_defaultBackground;
    vterm_screen_convert_color_to_rgb(m_screen, &color);
    return toQColor(color);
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
        if (cell.width == 0 || (column > 0 && cells[std::size_t(column - 1)].width == 2))
            continue; // the right half of a wide character
        if (row >= 0 && cell.ch != 0) {
            // The screen keeps combining characters too.
            VTermScreenCell full;
            vterm_screen_get_cell(m_screen, VTermPos{row, column}, &full);
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && full.chars[i]; ++i)
                text.append(
                    QString::fromUcs4(reinterpret_cast<const char32_t*>(&full.chars[i]), 1));
            continue;
        }
        if (cell.ch == 0)
            text.append(u' ');
        else
            text.append(QString::fromUcs4(&cell.ch, 1));
    }
    while (text.endsWith(u' '))
        text.chop(1);
    return text;
}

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
    out.link = m_links.value(source.link);
    return out;
}

TerminalEmulator::Position TerminalEmulator::cursor() const
{
    VTermPos position;
    vterm_state_get_cursorpos(m_state, &position);
    return {position.row, position.col};
}

void TerminalEmulator::typeCharacter(char32_t c, int modifiers)
{
    vterm_keyboard_unichar(m_vt, c, VTermModifier(modifiers));
}

void TerminalEmulator::typeKey(int vtermKey, int modifiers)
{
    vterm_keyboard_key(m_vt, VTermKey(vtermKey), VTermModifier(modifiers));
}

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

void TerminalEmulator::mouseButton(int button, bool pressed, int modifiers)
{
    vterm_mouse_button(m_vt, button, pressed, VTermModifier(modifiers));
}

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

bool TerminalEmulator::takeChanged()
{
    return std::exchange(m_changed, false);
}
