#pragma once

#include "console/TerminalEmulator.h"

#include <QByteArrayView>
#include <QFont>
#include <QHash>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QScrollBar;
class TerminalView;

// What a terminal view tells its owner. Title, working directory, scroll position, changed rows
// and inline content are not reported: nothing uses them.
class TerminalViewDelegate {
public:
    virtual ~TerminalViewDelegate() = default;
    // Bytes for the far side: typed keys, pastes and answers to the far side's queries. One
    // call carries whole characters only.
    virtual void send(TerminalView& view, QByteArrayView bytes) = 0;
    // The grid's size changed.
    virtual void sizeChanged(TerminalView& view, int columns, int rows) = 0;
    virtual void bell(TerminalView& view) = 0;
    // The user clicked a hyperlink the far side printed.
    virtual void requestOpenLink(TerminalView& view, const QString& link,
                                 const QHash<QString, QString>& parameters) = 0;
    // The far side wrote to the clipboard.
    virtual void clipboardCopy(TerminalView& view, const QByteArray& bytes) = 0;
};

// A terminal on screen: draws a TerminalEmulator's rows with its scrollback, turns keys, pastes
// and mouse actions into bytes for the far side, selects with the mouse, and copies and pastes
// with Ctrl+Shift+C and Ctrl+Shift+V (Ctrl+C itself is the interrupt for the far side).
class TerminalView : public QWidget {
    Q_OBJECT
public:
    explicit TerminalView(const QFont& font = QFont(), QWidget* parent = nullptr);
    ~TerminalView() override;

    // Not owned; cleared by the owner before it goes.
    void setDelegate(TerminalViewDelegate* delegate) { m_delegate = delegate; }
    TerminalViewDelegate* delegate() const { return m_delegate; }

    // Output of the far side.
    void feed(QByteArrayView bytes);
    void feed(const QString& text);
    // Back to the initial state, scrollback included.
    void resetToInitialState();

    // Whether there is more to see than the screen (scrollback).
    bool canScroll() const;
    // 0 is the oldest scrollback line at the top, 1.0 the bottom.
    void scrollTo(double position);
    // Lines scrolled back from the bottom.
    int scrollOffset() const { return m_scrollOffset; }

    void setAllowMouseReporting(bool allow) { m_allowMouseReporting = allow; }
    bool allowMouseReporting() const { return m_allowMouseReporting; }
    void setScrollbackLines(int lines);
    void setColors(const QColor& foreground, const QColor& background);
    QColor foregroundColor() const { return paintColor(m_emulator.defaultForeground()); }
    QColor backgroundColor() const { return paintColor(m_emulator.defaultBackground()); }
    // The emulator's colours as paint.
    static QColor paintColor(TerminalEmulator::Color color)
    {
        return QColor(color.red, color.green, color.blue);
    }

    int columns() const { return m_emulator.columns(); }
    int rows() const { return m_emulator.rows(); }
    QSize cellSize() const { return m_cell; }

    // What tests read: a row's text (negative rows: scrollback), one cell, the cursor.
    QString lineText(int row) const { return m_emulator.lineText(row); }
    TerminalEmulator::Cell cell(int row, int column) const { return m_emulator.cell(row, column); }
    TerminalEmulator::Position cursor() const { return m_emulator.cursor(); }
    const TerminalEmulator& emulator() const { return m_emulator; }
    QString selectedText() const;

    // Copies the selection to the clipboard; pastes the clipboard's text to the far side.
    void copySelection();
    void pasteClipboard();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct GridPoint {
        int line = 0; // screen row, negative into the scrollback
        int column = 0;
        bool operator==(const GridPoint&) const = default;
    };

    void afterChange();
    void flushOutput();
    void updateGrid();
    void updateScrollBar();
    GridPoint pointAt(const QPoint& position) const;
    bool reportsMouse(Qt::KeyboardModifiers modifiers) const;
    bool isSelected(int line, int column) const;
    void paintRow(QPainter& painter, int y, int line);

    TerminalEmulator m_emulator;
    TerminalViewDelegate* m_delegate = nullptr;
    QScrollBar* m_scrollBar;
    QFont m_font;
    QFont m_boldFont;
    QSize m_cell;
    int m_scrollOffset = 0;
    bool m_allowMouseReporting = false;
    bool m_updatingScrollBar = false;

    std::optional<GridPoint> m_pressPoint;
    std::optional<GridPoint> m_selectionAnchor;
    std::optional<GridPoint> m_selectionEnd;
    bool m_mouseReporting = false;
};
