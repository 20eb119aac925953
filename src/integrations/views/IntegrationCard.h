#pragma once

#include "core/Sleeper.h"

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <chrono>
#include <functional>

class QVBoxLayout;

// A card of the integration pages: its title in a bold title font, tinted (the neutral tint
// draws it in the text colour), over its content, on a rounded, lightly filled background.
class IntegrationCard final : public QWidget {
    Q_OBJECT
public:
    IntegrationCard(const QString& title, const QColor& tint = {}, QWidget* parent = nullptr);

    QVBoxLayout* content() const { return m_content; }
    QLabel* titleLabel() const { return m_title; }
    void setTitle(const QString& title, const QColor& tint = {});

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QVBoxLayout* m_content;
};

// A command or a path shown verbatim: monospaced, selectable, on a rounded box, wrapping at
// blanks and separators but never after a hyphen ("mcp-server" stays whole). What the user
// selects and copies is the text as given.
class CommandBox final : public QLabel {
    Q_OBJECT
public:
    CommandBox(const QString& text, int margin, QWidget* parent);
    void setCommand(const QString& text);
    const QString& command() const { return m_command; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The selection as the text it shows stands for.
    QString selectionAsGiven() const;

    QString m_command;
};

namespace IntegrationStyle {

QColor purple();
QColor green();
QColor orange();
QColor blue();

// Text in the secondary colour, wrapping.
QLabel* secondaryText(const QString& text, QWidget* parent);
// A command or token shown verbatim (see CommandBox).
CommandBox* commandBox(const QString& text, int margin, QWidget* parent);
// `text` with a word joiner after each hyphen, so that a line never breaks there; and back.
QString unbrokenAtHyphens(const QString& text);
QString withoutJoiners(const QString& text);
// A line of an icon and a text in one colour.
QWidget* iconLabel(const QString& symbol, const QString& text, const QColor& color,
                   const QFont& font, QWidget* parent);
// A button with a symbol.
QPushButton* button(const QString& text, const QString& symbol, QWidget* parent);
void setButton(QPushButton* button, const QString& text, const QString& symbol);
// A button drawn as a link, as wide as the widest of `labels` (the first is shown), so that
// changing between them moves nothing beside it.
QPushButton* linkButton(const QStringList& labels, QWidget* parent);
// The prominent (default) look of the main action of a row.
void makeProminent(QPushButton* button);
// The look of a destructive action.
void makeDestructive(QPushButton* button);

// Fills `host` with a scrolling page that holds one column, at most `maxWidth` wide, and gives
// the column's layout (children of the column take `layout->parentWidget()` as parent).
QVBoxLayout* scrolledColumn(QWidget* host, int maxWidth, const QString& scrollName = {});

// Puts `text` on the clipboard as plain text, replacing what was there.
void copyToClipboard(const QString& text);

// Runs `clear` after `delay` on `sleeper` (at once when the wait is cancelled), unless `guard`
// is gone by then.
void clearLater(core::Sleeper& sleeper, std::chrono::milliseconds delay, QPointer<QObject> guard,
                std::function<void()> clear);

} // namespace IntegrationStyle
