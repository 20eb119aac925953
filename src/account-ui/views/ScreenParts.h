#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QFrame;
class QPushButton;
class QBoxLayout;

// Small parts the account screens draw with: plain-text labels in the screens' fonts and
// colours, dots, dividers, and the deferred redraw every screen uses.
namespace ScreenParts {

QColor red();
QColor orange();
QColor green();
QColor blue();
QColor accent(const QWidget* widget);
QColor secondary(const QWidget* widget);
// The secondary colour at 40 % opacity.
QColor dimmed(const QWidget* widget);

QFont headline();
QFont callout(QFont::Weight weight = QFont::Normal);
QFont caption(QFont::Weight weight = QFont::Normal);
QFont caption2(QFont::Weight weight = QFont::Normal);
QFont largeTitle();
QFont monospaced(bool caption);

// A plain-text label (what it shows is never read as markup).
QLabel* label(const QString& text, const QFont& font, const std::optional<QColor>& color, bool wrap,
              QWidget* parent);

// A filled circle of `size` points.
class Dot final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color)
public:
    Dot(const QColor& color, int size, QWidget* parent = nullptr);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// A thin horizontal line between rows.
QFrame* divider(QWidget* parent);

// A row: the symbol in `color` then the text in `color`, wrapping; for warnings.
QWidget* symbolText(const QString& symbol, const QString& text, const QColor& color,
                    const QFont& font, QWidget* parent);

// Clears the clipboard, then puts `text` on it as plain text.
void copyToClipboard(const QString& text);

// Empties a layout, deleting its widgets and nested layouts.
void clear(QBoxLayout* layout);
// Shows at once the widgets just added to a layout of a widget on screen (else they appear
// only once the event loop ran).
void showAdded(QBoxLayout* layout);

// Runs `redraw` once from the event loop however often it is asked before, so a screen that
// follows many values redraws once per change, never inside the handler of one of its own
// buttons.
class DeferredRedraw final {
public:
    DeferredRedraw(QObject* owner, std::function<void()> redraw);
    void request();

private:
    QObject* m_owner;
    std::function<void()> m_redraw;
    bool m_pending = false;
};

} // namespace ScreenParts
