/*
 * Small building blocks for the account views: a titled card, a key and value line, a status pill
 * and a public link line. Each builds its child widgets once in its constructor, with colours
 * taken from the palette at that moment, and offers no way here to change the texts later. The
 * card and the pill paint their own rounded background behind their children. The link line
 * reports a click through a signal and handles copying itself.
 */
#include "AccountComponents.h"

#include "AccountStyle.h"
#include "widgets/SymbolView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

std::optional<QUrl> parsedLink(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

// Adding the content to the layout makes it a child of the panel, which then deletes it along with
// itself. A null content leaves a card with only the header.
Panel::Panel(const QString& title, const QString& subtitle, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
{
    setObjectName(QStringLiteral("panel"));
    // Full width, and no taller than its content.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QVBoxLayout;
    header->setSpacing(3);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("panelTitle"));
    titleLabel->setFont(AccountStyle::title3BoldFont());
    auto* subtitleLabel = new QLabel(subtitle, this);
    subtitleLabel->setObjectName(QStringLiteral("panelSubtitle"));
    subtitleLabel->setFont(AccountStyle::captionFont());
    subtitleLabel->setWordWrap(true);
    AccountStyle::setTextColor(subtitleLabel, AccountStyle::secondaryColor(palette()));
    header->addWidget(titleLabel);
    header->addWidget(subtitleLabel);
    column->addLayout(header);
    // The content gets the card's full width (a wrapping row wraps against it) and lines up
    // its own children at the leading edge.
    if (content)
        column->addWidget(content);
}

// A parent paints before its children, so the labels and the content appear on top of this fill.
void Panel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The quaternary tone of the text colour, faded further.
    QColor fill = palette().color(QPalette::WindowText);
    // The product is about 0.063, a faint tint that follows the theme because it starts from the
    // text colour.
    fill.setAlphaF(0.18f * 0.35f);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 16, 16);
    painter.fillPath(path, fill);
}

KeyValueRow::KeyValueRow(const QString& key, const QString& value, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* keyLabel = new QLabel(key, this);
    keyLabel->setObjectName(QStringLiteral("key"));
    // The fixed width lines up the values of stacked rows; PublicURLRow gives its label the same
    // 140 so both kinds of row align.
    keyLabel->setFixedWidth(140);
    AccountStyle::setTextColor(keyLabel, AccountStyle::secondaryColor(palette()));
    auto* valueLabel = new QLabel(value, this);
    valueLabel->setObjectName(QStringLiteral("value"));
    valueLabel->setFont(AccountStyle::monospacedFont());
    valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A label guesses the format by default, so a value such as "<b>x</b>" would be rendered as
    // markup instead of shown literally.
    valueLabel->setTextFormat(Qt::PlainText);
    row->addWidget(keyLabel, 0, Qt::AlignVCenter);
    row->addWidget(valueLabel, 0, Qt::AlignVCenter);
    // The stretch takes the spare width and keeps both labels at the leading edge.
    row->addStretch(1);
}

// The symbol, the title and the background all take their tone from color(), which reads m_ok; the
// initializer list sets it before the body makes the first call.
StepPill::StepPill(const QString& title, bool ok, QWidget* parent)
    : QWidget(parent)
    , m_ok(ok)
{
    setObjectName(QStringLiteral("stepPill"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(4);
    const QFont font = [] {
        QFont bold = AccountStyle::captionFont();
        bold.setBold(true);
        return bold;
    }();
    // The symbol is sized to the line height of the bold caption font, so it matches the title
    // beside it.
    auto* symbol =
        new SymbolView(ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                       color(), QFontMetrics(font).height(), this);
    symbol->setObjectName(QStringLiteral("stepSymbol"));
    auto* label = new QLabel(title, this);
    label->setObjectName(QStringLiteral("stepTitle"));
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    AccountStyle::setTextColor(label, color());
    row->addWidget(symbol);
    row->addWidget(label);
    // The layout holds the pill at its size hint, so it hugs its text and a parent layout cannot
    // stretch it.
    row->setSizeConstraint(QLayout::SetFixedSize);
}

QColor StepPill::color() const
{
    return m_ok ? AccountStyle::greenColor() : AccountStyle::secondaryColor(palette());
}

void StepPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = color();
    // Scales the colour's own alpha instead of replacing it, so a translucent tone stays
    // proportionally fainter: 0.5 becomes 0.06.
    fill.setAlphaF(fill.alphaF() * 0.12f);
    const QRectF bounds(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // A radius of half the height makes both ends semicircles.
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
}

// The text is parsed once, and the result decides whether the row shows a clickable link or plain
// text. The original string is kept as well, because it is what gets displayed and copied.
PublicURLRow::PublicURLRow(const std::optional<QString>& label, const QString& urlString,
                           QWidget* parent)
    : QWidget(parent)
    , m_urlString(urlString)
    , m_url(parsedLink(urlString))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (label) {
        auto* labelView = new QLabel(*label, this);
        labelView->setObjectName(QStringLiteral("urlLabel"));
        labelView->setFixedWidth(140);
        AccountStyle::setTextColor(labelView, AccountStyle::secondaryColor(palette()));
        row->addWidget(labelView, 0, Qt::AlignVCenter);
    }
    if (m_url) {
        auto* link = new QToolButton(this);
        link->setObjectName(QStringLiteral("publicURLLink"));
        link->setAutoRaise(true);
        link->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        link->setText(urlString);
        link->setFont(AccountStyle::monospacedFont());
        link->setIcon(SymbolView::icon(QStringLiteral("arrow.up.right.square"),
                                       palette().color(QPalette::Link)));
        link->setToolTip(QStringLiteral("Open ") + urlString);
        link->setCursor(Qt::PointingHandCursor);
        // Starts from the button's own palette so that only the text role changes.
        QPalette linkPalette = link->palette();
        linkPalette.setColor(QPalette::ButtonText, palette().color(QPalette::Link));
        link->setPalette(linkPalette);
        // This connection is made only when m_url holds a value, which the dereference relies on.
        // The row just emits the request; opening the address is left to the receiver.
        connect(link, &QToolButton::clicked, this, [this] { emit openRequested(*m_url); });
        row->addWidget(link, 0, Qt::AlignVCenter);
    } else {
        auto* text = new QLabel(urlString, this);
        text->setObjectName(QStringLiteral("publicURLText"));
        text->setTextFormat(Qt::PlainText);
        text->setFont(AccountStyle::monospacedFont());
        row->addWidget(text, 0, Qt::AlignVCenter);
    }
    // Added in both cases, so text that is not a usable link can still be copied.
    auto* copyButton = new QToolButton(this);
    copyButton->setObjectName(QStringLiteral("copyPublicURL"));
    copyButton->setIcon(
        SymbolView::icon(QStringLiteral("doc.on.doc"), palette().color(QPalette::ButtonText)));
    copyButton->setToolTip(QStringLiteral("Copy public URL"));
    copyButton->setAccessibleName(QStringLiteral("Copy public URL"));
    connect(copyButton, &QToolButton::clicked, this, [this] { copy(); });
    row->addWidget(copyButton, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

void PublicURLRow::copy() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Copies the string as given, not the parsed URL, whose text form could differ.
    clipboard->setText(m_urlString);
}
