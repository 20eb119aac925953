/*
 * Supplies the widgets and styling from which the integration pages are put together: a card that
 * paints its own background, a box for commands, and free functions for labels, buttons, the
 * scrolling column and the clipboard. The command box shows its text with invisible joiners after
 * the hyphens, and its copy key, context menu and mouse selection go through one function that
 * takes them out again. A button's timed feedback runs as a detached coroutine, which checks that
 * its owner still exists before it touches anything. The pages own the widgets through Qt's parent
 * tree; nothing here keeps state between calls.
 */
#include "IntegrationCard.h"

#include "core/CancelToken.h"
#include "core/Detach.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewParts.h"
#include "widgets/ViewStyle.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

IntegrationCard::IntegrationCard(const QString& title, const QColor& tint, QWidget* parent)
    : QWidget(parent)
    , m_title(new QLabel(this))
    , m_content(new QVBoxLayout)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    m_title->setFont(ViewStyle::scaledFont(1.25, QFont::Bold));
    // Plain text keeps Qt from detecting markup, so a title such as "<b>x</b>" shows its angle
    // brackets.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setObjectName(QStringLiteral("cardTitle"));
    layout->addWidget(m_title);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(12);
    // The content layout was made without a parent; adding it here hands it to the card, which
    // then lays out and deletes it.
    layout->addLayout(m_content);
    setTitle(title, tint);
    // As tall as its content needs, never squeezed: the pages scroll instead.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// An invalid tint, the default argument, falls back to the palette's text colour, so a later call
// without a tint also undoes an earlier one.
void IntegrationCard::setTitle(const QString& title, const QColor& tint)
{
    m_title->setText(title);
    ViewStyle::setTextColor(m_title, tint.isValid() ? tint : palette().color(QPalette::WindowText));
}

// Derives the fill from the text colour, so it is a dark veil on a light theme and a light one on
// a dark theme. The alpha is 0.35 * 0.18 = 0.063, about 16 of 255.
void IntegrationCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.35 * 0.18);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
}

namespace {

// Unicode's word joiner has no width and forbids a line break where it stands. It fits into one
// UTF-16 unit, so a single QChar holds it.
constexpr char16_t wordJoiner = 0x2060;

} // namespace

CommandBox::CommandBox(const QString& text, int margin, QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(QApplication::font().pointSizeF() * 0.95);
    setFont(font);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The alpha of 41 out of 255 gives a grey of about 16 percent. A margin of 10 turns the last
    // rule into "padding: 10px".
    setStyleSheet(QStringLiteral("QLabel { background: rgba(128, 128, 128, 41); "
                                 "border-radius: 8px; padding: %1px; }")
                      .arg(margin));
    setCommand(text);
}

// Keeps the text as given beside the displayed one, so that command() never returns joiners.
void CommandBox::setCommand(const QString& text)
{
    m_command = text;
    setText(IntegrationStyle::unbrokenAtHyphens(text));
}

// With "a-b" and "c" on two lines selected, the label reports a joiner after the hyphen and a
// paragraph separator between the lines; the result is "a-b", a newline and "c".
QString CommandBox::selectionAsGiven() const
{
    // A selection across lines reads them apart with paragraph separators.
    return IntegrationStyle::withoutJoiners(selectedText())
        .replace(QChar(QChar::ParagraphSeparator), u'\n');
}

// Only a copy with a selection is handled here. The base class would copy the displayed text,
// joiners included, so it gets the other keys and a copy with nothing selected.
void CommandBox::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy && hasSelectedText()) {
        QGuiApplication::clipboard()->setText(selectionAsGiven());
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void CommandBox::contextMenuEvent(QContextMenuEvent* event)
{
    // popup() returns at once, so the menu cannot live on the stack; it deletes itself when it
    // closes.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(tr("Copy"));
    copy->setEnabled(hasSelectedText());
    connect(copy, &QAction::triggered, this, [this] {
        QGuiApplication::clipboard()->setText(selectionAsGiven());
    });
    QAction* all = menu->addAction(tr("Select All"));
    // The length is that of the displayed text, not of the command: "mcp-server" has 10 characters
    // but is shown with 11, and counting 10 would leave the last one unselected.
    connect(all, &QAction::triggered, this, [this] { setSelection(0, int(text().size())); });
    menu->popup(event->globalPos());
    event->accept();
}

void CommandBox::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class goes first because it puts the displayed text into the selection clipboard on
    // release; the text written below then replaces it.
    QLabel::mouseReleaseEvent(event);
    // The selection the platform pastes with the middle button, as given too.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && hasSelectedText())
        clipboard->setText(selectionAsGiven(), QClipboard::Selection);
}

namespace IntegrationStyle {

QString unbrokenAtHyphens(const QString& text)
{
    QString out;
    // One extra unit for each hyphen: "--flag" has 6 characters and grows to 8, without
    // reallocating on the way.
    out.reserve(text.size() + text.count(u'-'));
    for (QChar c : text) {
        out += c;
        if (c == u'-')
            out += QChar(wordJoiner);
    }
    return out;
}

// Removes every word joiner, so it reverses unbrokenAtHyphens() exactly only for text that had
// none of its own.
QString withoutJoiners(const QString& text)
{
    QString out = text;
    out.remove(QChar(wordJoiner));
    return out;
}

// This colour is fixed here, while the three below follow ViewStyle and change with it.
QColor purple()
{
    return QColor(0xAF, 0x52, 0xDE);
}

QColor green()
{
    return ViewStyle::green();
}

QColor orange()
{
    return ViewStyle::orange();
}

QColor blue()
{
    return ViewStyle::blue();
}

// Nests host, scroll area, page and column, and returns the innermost layout. The host must not
// have a layout yet, since Qt refuses a second one.
QVBoxLayout* scrolledColumn(QWidget* host, int maxWidth, const QString& scrollName)
{
    auto* outer = new QVBoxLayout(host);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(host);
    scroll->setObjectName(scrollName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the width for the text the same whether or not the content
    // overflows, so wrapped lines do not move when cards appear or vanish.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(24, 24, 24, 24);
    auto* column = new QWidget(page);
    column->setMaximumWidth(maxWidth);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    // The column takes the width first. Once it reaches maxWidth, the empty stretch gets the rest,
    // which keeps the column at the leading edge instead of centring it.
    pageLayout->addWidget(column, 1);
    pageLayout->addStretch(0); // beyond the column's widest
    scroll->setWidget(page);
    return layout;
}

QLabel* secondaryText(const QString& text, QWidget* parent)
{
    auto* label = ViewParts::plainLabel(text, parent);
    label->setWordWrap(true);
    ViewStyle::setTextColor(label, ViewStyle::secondaryColor(parent));
    return label;
}

CommandBox* commandBox(const QString& text, int margin, QWidget* parent)
{
    return new CommandBox(text, margin, parent);
}

QWidget* iconLabel(const QString& symbol, const QString& text, const QColor& color,
                   const QFont& font, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The icon is as tall as one line of the font and aligned to the top, so it stays beside the
    // first line when the text wraps.
    const int size = QFontMetrics(font).height();
    layout->addWidget(new SymbolView(symbol, color, size, row), 0, Qt::AlignTop);
    auto* label = new QLabel(text, row);
    // MCPServerView::refresh() looks the label up by this name to change its text; renaming it
    // here breaks that lookup.
    label->setObjectName(QStringLiteral("text"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    ViewStyle::setTextColor(label, color);
    layout->addWidget(label, 1);
    return row;
}

QPushButton* button(const QString& text, const QString& symbol, QWidget* parent)
{
    auto* pushButton = new QPushButton(parent);
    setButton(pushButton, text, symbol);
    return pushButton;
}

// An empty symbol leaves the present icon in place. The icon's colour is read from the button's
// palette at the time of the call, so a palette changed later needs another call.
void setButton(QPushButton* button, const QString& text, const QString& symbol)
{
    button->setText(text);
    if (!symbol.isEmpty())
        button->setIcon(SymbolView::icon(
            symbol, button->palette().color(QPalette::ButtonText), 32));
}

QPushButton* linkButton(const QStringList& labels, QWidget* parent)
{
    auto* link = new QPushButton(parent);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; padding: 0px 2px; color: palette(link); text-align: left; }"
        "QPushButton:hover { text-decoration: underline; }"
        "QPushButton:disabled { color: rgba(128, 128, 128, 160); }"));
    // Applies the style sheet now; otherwise the size hints below could be measured without its
    // padding and border.
    link->ensurePolished();
    int width = 0;
    // Sets each label in turn to measure it. With hints of 60 and 75 pixels the button is fixed at
    // 75 and keeps that width for both.
    for (const QString& label : labels) {
        link->setText(label);
        width = std::max(width, link->sizeHint().width());
    }
    // value(0) yields an empty string for an empty list, where indexing would be out of range.
    link->setText(labels.value(0));
    link->setFixedWidth(width);
    return link;
}

void makeProminent(QPushButton* button)
{
    button->setDefault(true);
    button->setAutoDefault(false);
    QFont font = button->font();
    font.setBold(true);
    button->setFont(font);
}

void makeDestructive(QPushButton* button)
{
    // Starts from the button's own palette and replaces one role, so its other colours stay as
    // they were.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, ViewStyle::failureRed());
    button->setPalette(palette);
}

// Writes the ordinary clipboard only; the middle-button selection is left alone.
void copyToClipboard(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

namespace {

// The guard and the callback are taken by value and so live in the coroutine's frame during the
// wait. The sleeper is only a reference and must outlive it.
QCoro::Task<void> clearAfter(core::Sleeper& sleeper, std::chrono::milliseconds delay,
                             QPointer<QObject> guard, std::function<void()> clear)
{
    try {
        co_await sleeper.sleep(delay);
    } catch (const core::CancelledError&) {
        // A cancelled wait clears all the same.
    }
    // Checked after the wait, since the object may have been destroyed meanwhile; the callback
    // usually captures it as a bare pointer.
    if (guard)
        clear();
}

} // namespace

// Returns without waiting for the delay. The detached task has no owner that could stop it, which
// is why the guard is needed.
void clearLater(core::Sleeper& sleeper, std::chrono::milliseconds delay, QPointer<QObject> guard,
                std::function<void()> clear)
{
    core::detach(clearAfter(sleeper, delay, std::move(guard), std::move(clear)),
                 "clearing a copied mark");
}

} // namespace IntegrationStyle
