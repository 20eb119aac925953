/*
 * Draws the status cards and fills them with content. The base class paints the translucent shape,
 * and the cards lay out their child widgets on top of it. Each constructor builds the widgets and
 * layout once and ends in setContent(), which is also the way to change a card later, so it must
 * set everything that depends on the content, including visibility, fonts and widths left over
 * from the content before.
 */
#include "StatusCards.h"

#include "LineLimitedLabel.h"
#include "SymbolView.h"
#include "ViewStyle.h"
#include "widgets/ViewStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

// The system font at a size given in pixels (the sizes the cards are drawn to).
QFont systemFont(qreal pixels, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // Points are 72 to the inch and the pixels are counted at 96, so 16 pixels become 12 points.
    font.setPointSizeF(pixels * 0.75);
    font.setWeight(weight);
    return font;
}

// An indeterminate spinner: twelve spokes, the bright one turning.
class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent)
        : QWidget(parent)
        , m_timer(new QTimer(this))
    {
        setFixedSize(32, 32);
        // Twelve steps of 80 ms make a full turn in 0.96 s.
        m_timer->setInterval(80);
        connect(m_timer, &QTimer::timeout, this, [this] {
            m_step = (m_step + 1) % spokes;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is shown, so a hidden one causes no wakeups or
    // repaints.
    void showEvent(QShowEvent*) override { m_timer->start(); }
    void hideEvent(QHideEvent*) override { m_timer->stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        const qreal outer = std::min(width(), height()) / 2.0;
        for (int i = 0; i < spokes; ++i) {
            QColor color = palette().color(QPalette::WindowText);
            // Adding spokes before the remainder keeps it from going negative. At step 3, spoke 3
            // is the faintest with 0.15 and spoke 2 the brightest with 1, so the bright spoke
            // trails just behind the step and moves on with it.
            color.setAlphaF(float(0.15 + 0.85 * ((i - m_step + spokes) % spokes) / (spokes - 1.0)));
            painter.setPen(QPen(color, outer / 5, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -outer * 0.5), QPointF(0, -outer * 0.9));
            // The same upright line is drawn each time; turning the painter by 30 degrees puts it
            // in the next spoke's place.
            painter.rotate(360.0 / spokes);
        }
    }

private:
    static constexpr int spokes = 12;
    QTimer* m_timer;
    int m_step = 0;
};

} // namespace

QColor statusTintColor(StatusTint tint)
{
    switch (tint) {
    case StatusTint::red:
        return QColor(0xff, 0x3b, 0x30);
    case StatusTint::orange:
        return ViewStyle::orange();
    case StatusTint::blue:
        return ViewStyle::blue();
    case StatusTint::green:
        // Leaves the switch for the final return, which also gives any value outside the enum a
        // colour.
        break;
    }
    return ViewStyle::green();
}

StatusCard::StatusCard(qreal radius, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
{
}

void StatusCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward, the 1 px border is centred on the outer pixels and is not clipped by
    // the widget's edge.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A capsule's ends are half circles: a card 40 high has bounds 39 high and a radius of 19.5.
    const qreal radius = m_radius < 0 ? bounds.height() / 2 : m_radius;
    QPainterPath shape;
    shape.addRoundedRect(bounds, radius, radius);
    // The thin material: the window colour, a little translucent.
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.88f);
    painter.fillPath(shape, fill);
    QColor border(Qt::white);
    border.setAlphaF(0.12f);
    painter.setPen(QPen(border, 1));
    // The painter has no brush set, so this strokes the outline and leaves the fill as it is.
    painter.drawPath(shape);
}

HUD::HUD(const QString& symbol, const QString& title, const QColor& tint, QWidget* parent)
    : StatusCard(22, parent)
    , m_symbol(new SymbolView(symbol, tint, 56, this))
    , m_title(new QLabel(this))
{
    setObjectName(QStringLiteral("statusHUD"));
    m_symbol->setObjectName(QStringLiteral("statusHUDSymbol"));
    m_title->setObjectName(QStringLiteral("statusHUDTitle"));
    // Keeps a title that contains markup from being rendered as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(systemFont(16, QFont::DemiBold));
    m_title->setAlignment(Qt::AlignCenter);
    setFixedSize(180, 180);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(14);
    // The stretches above and below keep symbol and title together in the middle of the fixed
    // height.
    column->addStretch();
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    column->addStretch();
    setContent(symbol, title, tint);
}

void HUD::setContent(const QString& symbol, const QString& title, const QColor& tint)
{
    m_symbol->setSymbol(symbol, tint);
    m_title->setText(title);
    setAccessibleName(title);
}

ProgressHUD::ProgressHUD(const QString& title,
                         const std::optional<ComposeStartProgress>& composeProgress,
                         QWidget* parent)
    : StatusCard(22, parent)
    , m_bar(new QProgressBar(this))
    , m_spinner(new Spinner(this))
    , m_text(new LineLimitedLabel(4, 200, this))
{
    setObjectName(QStringLiteral("statusProgress"));
    m_bar->setObjectName(QStringLiteral("statusProgressBar"));
    m_spinner->setObjectName(QStringLiteral("statusProgressSpinner"));
    m_text->setObjectName(QStringLiteral("statusProgressText"));
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(160);
    m_text->setAlignment(Qt::AlignCenter);
    setFixedSize(220, 180);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addStretch();
    // Bar and spinner share the column, but setContent() shows just one of them, and a hidden
    // widget takes no room in the layout.
    column->addWidget(m_bar, 0, Qt::AlignHCenter);
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    column->addWidget(m_text, 0, Qt::AlignHCenter);
    column->addStretch();
    setContent(title, composeProgress);
}

void ProgressHUD::setContent(const QString& title,
                             const std::optional<ComposeStartProgress>& composeProgress)
{
    // The bar branch reads composeProgress without a further check, so progressShowsBar() must be
    // true only when there is a record.
    const bool bar = progressShowsBar(composeProgress);
    m_bar->setVisible(bar);
    m_spinner->setVisible(!bar);
    // Starts from the card's own text colour on each call, so a text turned orange by a stall goes
    // back once the stall is over.
    QColor color = palette().color(QPalette::WindowText);
    if (bar) {
        // Clamped while still 64 bits wide, before the narrowing to int: 130 shows as 100 and -5
        // as 0.
        m_bar->setValue(int(std::clamp<qint64>(composeProgress->percent, 0, 100)));
        m_text->setFont(systemFont(12.5, QFont::Medium));
        m_text->setMaxWidth(200);
        if (composeProgress->stalled)
            color = statusTintColor(StatusTint::orange);
    } else {
        m_text->setFont(systemFont(14, QFont::DemiBold));
        m_text->setMaxWidth(160);
    }
    m_text->setFullText(displayText(title, composeProgress));
    ViewStyle::setTextColor(m_text, color);
    // The whole text, so that assistive tools also get what the label has cut.
    setAccessibleName(m_text->fullText());
}

Toast::Toast(const QString& symbol, const QString& message, const QColor& tint,
             const std::optional<QString>& actionTitle, std::function<void()> action,
             QWidget* parent)
    : StatusCard(-1, parent)
    , m_symbol(new SymbolView(symbol, tint, 15, this))
    , m_message(new LineLimitedLabel(2, maxWidth, this))
    , m_divider(new QWidget(this))
    , m_button(new QPushButton(this))
{
    setObjectName(QStringLiteral("statusToast"));
    m_symbol->setObjectName(QStringLiteral("statusToastSymbol"));
    m_message->setObjectName(QStringLiteral("statusToastMessage"));
    m_divider->setObjectName(QStringLiteral("statusToastDivider"));
    m_button->setObjectName(QStringLiteral("statusToastAction"));
    m_message->setFont(systemFont(13.5, QFont::Medium));

    m_divider->setFixedSize(1, 16);
    // A plain widget paints no background by default; with this it fills itself with the palette's
    // Window colour, which is set to the separator colour below.
    m_divider->setAutoFillBackground(true);
    QPalette dividerPalette = m_divider->palette();
    QColor separator = palette().color(QPalette::WindowText);
    separator.setAlphaF(0.2f);
    dividerPalette.setColor(QPalette::Window, separator);
    m_divider->setPalette(dividerPalette);

    m_button->setFlat(true);
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFont(systemFont(13, QFont::DemiBold));
    m_button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
            .arg(palette().color(QPalette::Highlight).name()));
    connect(m_button, &QPushButton::clicked, this, [this] {
        // The action may replace this card's content; run a copy.
        if (auto run = m_action)
            run();
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(10);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_message, 0, Qt::AlignVCenter);
    row->addWidget(m_divider, 0, Qt::AlignVCenter);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    // Fixes the toast to its layout's size hint, so the capsule grows and shrinks with the message
    // and the button.
    row->setSizeConstraint(QLayout::SetFixedSize);
    setContent(symbol, message, tint, actionTitle, std::move(action));
}

void Toast::setContent(const QString& symbol, const QString& message, const QColor& tint,
                       const std::optional<QString>& actionTitle, std::function<void()> action)
{
    m_symbol->setSymbol(symbol, tint);
    // The parameter is empty after the move, so the check below has to look at m_action.
    m_action = std::move(action);
    const bool hasButton = actionTitle.has_value() && bool(m_action);
    m_divider->setVisible(hasButton);
    m_button->setVisible(hasButton);
    // Set before the width is worked out, because the button's size hint depends on its text.
    m_button->setText(actionTitle.value_or(QString()));
    // Whatever the symbol and the button leave of the card's greatest width.
    int room = maxWidth - 16 - 16 - m_symbol->sizeHint().width() - 10;
    if (hasButton)
        room -= 10 + m_divider->width() + 10 + m_button->sizeHint().width();
    // A long button title could use up the room or make it negative; the message keeps at least 40
    // px, even if the card then exceeds maxWidth.
    m_message->setMaxWidth(std::max(40, room));
    m_message->setFullText(message);
    setAccessibleName(message);
}

} // namespace app
