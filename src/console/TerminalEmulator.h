#pragma once

#include "TerminalOscScanner.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

// The terminal emulation behind a terminal view: a libvterm screen with a scrollback ring of its
// own, hyperlinks and clipboard writes taken out of the stream before the library sees them, and
// the bytes it answers with (typed keys, pastes, replies to queries) collected for the far side.
// It draws nothing; a view reads its rows and cells.
//
// Rows 0 to rows()-1 are the screen; rows -1 down to -scrollbackCount() are the scrollback, -1
// being the line that left the screen last.
class TerminalEmulator final {
public:
    static constexpr int defaultScrollbackLimit = 10'000;

    // A colour as red, green and blue; the views turn it into paint.
    struct Color {
        std::uint8_t red = 0;
        std::uint8_t green = 0;
        std::uint8_t blue = 0;
        bool operator==(const Color&) const = default;
    };

    // Text attributes of a stored cell.
    enum Attribute : std::uint8_t {
        bold = 1,
        italic = 2,
        underline = 4,
        reverse = 8,
        strike = 16,
        blink = 32,
    };

    // A cell as stored: its first code point (0 for an empty cell), the rest of its code points
    // when it combines several, its width (2 for the left half of a wide character, 0 for the
    // right half), attributes, colours as the library keeps them, and its hyperlink (0: none).
    struct StoredCell {
        char32_t ch = 0;
        std::uint8_t width = 1;
        std::uint8_t attributes = 0;
        std::uint32_t fg = 0; // packed VTermColor
        std::uint32_t bg = 0;
        std::uint32_t link = 0;
    };

    // A cell as a reader sees it.
    struct Cell {
        QString text; // empty for an empty cell
        int width = 1;
        Color foreground;
        Color background;
        bool defaultBackground = true;
        std::uint8_t attributes = 0;
        QString link;
        bool operator==(const Cell&) const = default;
    };

    struct Position {
        int row = 0;
        int column = 0;
        bool operator==(const Position&) const = default;
    };

    struct Callbacks {
        // The far side asked for a bell.
        std::function<void()> bell;
        // The far side wrote to the clipboard (the decoded bytes).
        std::function<void(const QByteArray&)> clipboardWrite;
    };

    TerminalEmulator(int columns, int rows, Callbacks callbacks = {});
    ~TerminalEmulator();
    // The library's callbacks (internal).
    struct Handlers;
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;

    // Output of the far side.
    void feed(QByteArrayView bytes);
    void resize(int columns, int rows);
    // Back to the initial state: screen, scrollback, modes, links and partial sequences.
    void reset();

    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    int scrollbackCount() const { return int(m_scrollbackSize); }
    int scrollbackLimit() const { return m_scrollbackLimit; }
    void setScrollbackLimit(int lines);

    void setDefaultColors(Color foreground, Color background);
    Color defaultForeground() const { return m_defaultForeground; }
    Color defaultBackground() const { return m_defaultBackground; }

    // The row's text, wide characters once, trailing blanks dropped; empty outside the rows.
    QString lineText(int row) const;
    Cell cell(int row, int column) const;
    // The row's cells (the screen's or the scrollback's), `columns()` of them.
    void rowCells(int row, std::vector<StoredCell>& out) const;
    Color resolveForeground(std::uint32_t packed) const;
    Color resolveBackground(std::uint32_t packed, bool* isDefault = nullptr) const;
    QString linkTarget(std::uint32_t link) const { return m_links.value(link); }

    Position cursor() const;
    bool cursorVisible() const { return m_cursorVisible; }
    bool alternateScreen() const { return m_alternateScreen; }
    // The mouse reporting the far side asked for (0: none).
    int mouseMode() const { return m_mouseMode; }

    // Input, answered into the output buffer.
    void typeCharacter(char32_t c, int modifiers);
    void typeKey(int vtermKey, int modifiers);
    void paste(const QString& text);
    void mouseMove(int row, int column, int modifiers);
    void mouseButton(int button, bool pressed, int modifiers);
    void focusChanged(bool focused);
    // Everything answered since the last call, in one piece.
    QByteArray takeOutput();
    bool hasOutput() const { return !m_output.isEmpty(); }

    // Whether anything visible changed since the last call.
    bool takeChanged();

private:
    class Sink;
    friend class Sink;

    void damage(int startRow, int endRow, int startColumn, int endColumn);
    void moveRect(int destRow, int destColumn, int srcRow, int srcColumn, int rows, int columns);
    void pushLine(int columns, const void* cells);
    int popLine(int columns, void* cells);
    void command(TerminalOscScanner::Kind kind, const QByteArray& payload);
    void setUpScreen();
    void clearLinks();
    void resetLinkGrid();
    std::uint32_t validLink(int row, int column, char32_t ch) const;
    void listenToDamage(bool listen);
    const std::vector<StoredCell>& scrollbackLine(int back) const;
    StoredCell screenCell(int row, int column) const;

    VTerm* m_vt = nullptr;
    VTermScreen* m_screen = nullptr;
    VTermState* m_state = nullptr;
    int m_columns;
    int m_rows;
    Callbacks m_callbacks;
    TerminalOscScanner m_scanner;
    QByteArray m_output;
    bool m_changed = true;

    Color m_defaultForeground{255, 255, 255};
    Color m_defaultBackground{0, 0, 0};

    // Scrollback ring: m_scrollbackStart is the oldest line; line slots keep their storage.
    int m_scrollbackLimit = defaultScrollbackLimit;
    std::vector<std::vector<StoredCell>> m_scrollback;
    std::size_t m_scrollbackStart = 0;
    std::size_t m_scrollbackSize = 0;

    // Hyperlinks: the target of each link id, and the link of each screen cell.
    QHash<std::uint32_t, QString> m_links;
    std::uint32_t m_nextLink = 1;
    std::uint32_t m_activeLink = 0;
    bool m_linksOnScreen = false;
    // The link of a screen cell with the character it was written with: a cell overwritten
    // since (outside any link) no longer matches and has no link.
    struct LinkMark {
        std::uint32_t link = 0;
        char32_t ch = 0;
    };
    // One vector per screen row, so a scroll moves rows rather than cells.
    std::vector<std::vector<LinkMark>> m_linkRows;
    std::vector<char> m_rowHasLinks;
    int m_pushRow = 0;
    bool m_resizing = false;

    bool m_cursorVisible = true;
    bool m_alternateScreen = false;
    int m_mouseMode = 0;
};
