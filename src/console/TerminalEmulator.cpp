/*
 * Runs the far side's bytes through libvterm and keeps beside it the scrollback ring, the
 * hyperlink marks and a change flag. feed() hands the bytes to the scanner: plain output enters
 * the library through Sink, extracted sequences go to command(). While the library works it calls
 * back through Handlers, so damage(), moveRect(), pushLine() and popLine() run in the middle of a
 * feed or a resize. The link grid shadows the screen's cells: damage() writes marks, moveRect()
 * shifts them, pushLine() copies them into the scrollback. Damage is listened to only for an open
 * link, so listenToDamage() and m_activeLink change together.
 */
#include "TerminalEmulator.h"

#include "TerminalCellPacking.h"

#include <vterm.h>

#include <algorithm>
#include <cstring>

using namespace terminalcells;

// The scanner's output goes to the library; the commands it takes out come back here.
class TerminalEmulator::Sink final : public TerminalOscScanner::Sink {
public:
    explicit Sink(TerminalEmulator& emulator)
        : m_emulator(emulator)
    {
    }
    void passThrough(const char* data, std::size_t size) override
    {
        // The library parses these bytes before returning, so a command that follows finds the
        // earlier text already on the screen, and a link marks only what is written after it
        // opens.
        vterm_input_write(m_emulator.m_vt, data, size);
    }
    void command(TerminalOscScanner::Kind kind, const QByteArray& payload) override
    {
        m_emulator.command(kind, payload);
    }

private:
    TerminalEmulator& m_emulator;
};

// Trampolines from the library's C callbacks to the emulator; `user` is the `this` given at
// registration. They run synchronously, inside the library call that caused them.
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
        // Nonzero says the move was dealt with. On 0 the library would report the destination as
        // damage, and an open link would then claim every moved cell.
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
        // The library keeps a new property value only if the answer is nonzero, so the ones not
        // shown are accepted too.
        self->m_changed = true;
        return 1;
    }
    static int bell(void* user)
    {
        // Runs in the middle of a feed: the callback is called before the rest of the bytes are
        // parsed.
        auto* self = static_cast<TerminalEmulator*>(user);
        if (self->m_callbacks.bell)
            self->m_callbacks.bell();
        return 1;
    }
    // Nothing to do here: TerminalEmulator::resize() stores the new size itself once
    // vterm_set_size() returns.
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
// Differs from linkCallbacks only in the null damage entry. Moves are still followed, because the
// marks of a closed link stay on the screen and must scroll with their text.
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

// Sizes below 1 become 1, so the screen and the link grid have at least one cell. The grid has no
// rows until setUpScreen() builds it; callbacks fired before that find m_linksOnScreen false and
// leave it alone.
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
    // Without this the library refuses a program's request for the alternate screen.
    vterm_screen_enable_altscreen(m_screen, 1);
    setUpScreen();
}

TerminalEmulator::~TerminalEmulator()
{
    // Frees the screen and the state as well; m_screen and m_state only point into m_vt.
    vterm_free(m_vt);
}

// Shared by the constructor and reset(). It does not touch m_activeLink, although it stops
// listening to damage, so a caller with an open link must clear that first.
void TerminalEmulator::setUpScreen()
{
    vterm_screen_reset(m_screen, 1);
    listenToDamage(false);
    VTermColor fg;
    VTermColor bg;
    vterm_color_rgb(&fg, m_defaultForeground.red, m_defaultForeground.green,
                    m_defaultForeground.blue);
    vterm_color_rgb(&bg, m_defaultBackground.red, m_defaultBackground.green,
                    m_defaultBackground.blue);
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
    // Called between two writes to the library when a link opens or closes, so the new table
    // applies from the next byte on.
    vterm_screen_set_callbacks(m_screen, listen ? &linkCallbacks : &plainCallbacks, this);
}

// A mark counts only while its cell still holds the character it was written with: a mark for 'a'
// gives 0 once the cell shows 'b'. The caller passes the cell's present character.
std::uint32_t TerminalEmulator::validLink(int row, int column, char32_t ch) const
{
    if (!m_linksOnScreen || row < 0 || row >= m_rows || column < 0 || column >= m_columns)
        return 0;
    const LinkMark& mark = m_linkRows[std::size_t(row)][std::size_t(column)];
    return mark.link && mark.ch == ch ? mark.link : 0;
}

// Stored here as well as in the library, since setUpScreen() applies them again after a reset.
// Cells flagged as default are resolved from these members, so text already on screen or in the
// scrollback takes the new colours too.
void TerminalEmulator::setDefaultColors(Color foreground, Color background)
{
    m_defaultForeground = foreground;
    m_defaultBackground = background;
    VTermColor fg;
    VTermColor bg;
    vterm_color_rgb(&fg, foreground.red, foreground.green, foreground.blue);
    vterm_color_rgb(&bg, background.red, background.green, background.blue);
    vterm_state_set_default_colors(m_state, &fg, &bg);
    m_changed = true;
}

// Rebuilds the ring with its oldest line in slot 0, also when the limit grows. pushLine() appends
// slots at the vector's end, which is the right place only while m_scrollbackStart is 0.
void TerminalEmulator::setScrollbackLimit(int lines)
{
    lines = std::max(0, lines);
    if (lines == m_scrollbackLimit)
        return;
    // Keep the newest lines that fit.
    std::vector<std::vector<StoredCell>> kept;
    const std::size_t keep = std::min<std::size_t>(m_scrollbackSize, std::size_t(lines));
    kept.reserve(keep);
    // With 5 slots, start 3, size 5 and a new limit of 2, i runs over 3 and 4 and takes slots 1
    // and 2, the two newest. An empty ring never enters the loop, so there is no modulo by zero.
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
    // m_rows, m_columns and the link grid keep the old size during this call, so the bounds checks
    // in pushLine() still fit the grid it reads.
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
    // Has to come before setUpScreen(): with no active link, damage() ignores what the library's
    // reset erases.
    clearLinks();
    setUpScreen();
    // Last, so that anything the library answered during the reset is dropped together with the
    // older output.
    m_output.clear();
}

void TerminalEmulator::clearLinks()
{
    m_links.clear();
    m_activeLink = 0;
    resetLinkGrid();
}

// The only place that turns m_linksOnScreen off; once a link has been written, it stays on until a
// resize or a reset.
void TerminalEmulator::resetLinkGrid()
{
    m_linkRows.assign(std::size_t(m_rows), std::vector<LinkMark>(std::size_t(m_columns)));
    m_rowHasLinks.assign(std::size_t(m_rows), 0);
    m_linksOnScreen = false;
}

// Both ends are exclusive. Each reported cell is read back from the library, because the mark
// needs the character now in it.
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
        // Only a hint that the row may hold links: it is set even if every cell was erased.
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
        // Moving rows 1 to 3 up to 0 swaps 0 with 1, then 1 with 2, then 2 with 3, so the old row
        // 0 ends up in row 3. Going down, the order is reversed for the same reason.
        if (destRow < srcRow)
            for (int r = 0; r < rows; ++r)
                moveRow(r);
        else
            for (int r = rows - 1; r >= 0; --r)
                moveRow(r);
        return;
    }
    // Part of the columns moves: source and destination may overlap, so the marks are copied out
    // first. Source cells outside the grid leave an empty mark.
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

// Stores a line leaving the top of the screen. m_pushRow tells which link row it belongs to: a
// scroll by two lines pushes rows 0 and 1, and the moveRect() that follows sets the count back to
// 0.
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
    // A row of 80 cells holding "ls" is stored as 2 cells. Cells with a background of their own or
    // reversed are visible when empty, so they stop the trimming.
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
        // The library's width can differ from the grid's during a resize, hence the smaller of the
        // two.
        for (int i = 0; i < std::min(used, m_columns); ++i)
            if (marks[i].link && marks[i].ch == out[i].ch)
                out[i].link = marks[i].link;
    }
    ++m_pushRow;
}

// Hands the newest line back to the library, for example when the screen grows taller. The stored
// line may be shorter or longer than `columns`: missing cells become blanks in the default
// colours, surplus ones are dropped. Link ids are not carried over.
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
        // Only the first ';' separates, so a uri may contain more of them. The params are ignored.
        const QByteArray uri = payload.mid(split + 1);
        if (uri.isEmpty()) {
            if (m_activeLink)
                listenToDamage(false);
            m_activeLink = 0;
            return;
        }
        // Every opening gets a new id, even for a uri seen before. Id 4097 removes id 1, which
        // leaves 4096 targets; cells still holding id 1 then resolve to an empty target.
        const std::uint32_t id = m_nextLink++;
        if (id > linkLimit)
            m_links.remove(id - linkLimit);
        m_links.insert(id, QString::fromUtf8(uri));
        // Opening a link while another is open only changes the id; damage is already being
        // listened to.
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
    // One invalid character rejects the whole write rather than passing on a part: "c;aGk="
    // delivers "hi", while "c;a*k=" delivers nothing.
    const auto decoded =
        QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || !m_callbacks.clipboardWrite)
        return;
    m_callbacks.clipboardWrite(*decoded);
}
