/*
 * Builds the sidebar's clickable rows and its waiting spinner. SidebarClickable turns mouse and
 * key input into one clicked() signal, and SidebarRow inherits that and adds the layout, the
 * selection fill and the dimming. The row's setters compare with the stored state first, so a
 * repeated value costs no repaint. ProgressSpinner is separate: an animation feeds it an angle,
 * each new angle asks for a repaint, and showing or hiding the widget starts or stops the
 * animation.
 */
#include "SidebarWidgets.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <utility>

namespace sidebar {

QColor accentColor(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

QColor accentColor(const QPalette& palette, qreal opacity)
{
    QColor color = accentColor(palette);
    // Replaces the highlight's own alpha rather than multiplying it, so 0.15 means 15% whatever
    // the palette holds.
    color.setAlphaF(float(opacity));
    return color;
}

QColor blueColor()
{
    return ViewStyle::blue();
}

// --- SidebarClickable

SidebarClickable::SidebarClickable(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
}

void SidebarClickable::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SidebarClickable::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared on the release of any button, so a right-button release during a left press cancels
    // the click.
    const bool wasPressed = std::exchange(m_pressed, false);
    // Position and rect() are both in widget coordinates; dragging off the widget before letting
    // go gives no click.
    if (event->button() == Qt::LeftButton && wasPressed &&
        rect().contains(event->position().toPoint())) {
        event->accept();
        emit clicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SidebarClickable::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        event->accept();
        emit clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- SidebarRow

SidebarRow::SidebarRow(const Look& look, QWidget* parent)
    : SidebarClickable(parent)
    , m_layout(new QHBoxLayout(this))
    , m_titleLine(new QHBoxLayout)
    , m_opacity(new QGraphicsOpacityEffect(this))
{
    m_opacity->setOpacity(1.0);
    m_opacity->setEnabled(false); // drawn directly while fully opaque
    setGraphicsEffect(m_opacity);
    setAccessibleName(look.title);

    // The indent widens the left margin only: an indent of 16 gives 22 on the left and keeps 6 on
    // the right.
    m_layout->setContentsMargins(6 + look.indent, 4, 6, 4);
    if (look.spacing >= 0)
        m_layout->setSpacing(look.spacing);
    const QColor tint = look.tint.isValid() ? look.tint : ViewStyle::secondaryColor(palette());
    auto* symbol = new SymbolView(look.symbol, tint, 16, this);
    symbol->setObjectName(QStringLiteral("rowSymbol"));
    m_layout->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout;
    text->setSpacing(0);
    auto* title = new QLabel(look.title, this);
    title->setObjectName(QStringLiteral("rowTitle"));
    title->setTextFormat(Qt::PlainText);
    m_titleLine->setSpacing(6);
    m_titleLine->addWidget(title);
    // This stretch sits at index 1 of the title line, which setTitleAccessory relies on.
    m_titleLine->addStretch(1);
    text->addLayout(m_titleLine);
    if (!look.caption.isEmpty()) {
        auto* caption = new QLabel(look.caption, this);
        caption->setObjectName(QStringLiteral("rowCaption"));
        caption->setTextFormat(Qt::PlainText); // error texts among them
        caption->setFont(ViewStyle::captionFont());
        ViewStyle::setTextColor(caption, ViewStyle::secondaryColor(caption->palette()));
        text->addWidget(caption);
    }
    // The stretch factor gives the text column the spare width, which pushes a trailing widget to
    // the right edge.
    m_layout->addLayout(text, 1);
}

void SidebarRow::setTrailing(QWidget* widget)
{
    widget->setParent(this);
    m_layout->addWidget(widget, 0, Qt::AlignVCenter);
}

void SidebarRow::setTitleAccessory(QWidget* widget)
{
    widget->setParent(this);
    // Index 1 lies between the title and the stretch, so the accessory hugs the title. A second
    // accessory would land before the first.
    m_titleLine->insertWidget(1, widget, 0, Qt::AlignBaseline);
}

void SidebarRow::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void SidebarRow::setAvailable(bool available)
{
    if (available == m_available)
        return;
    m_available = available;
    // Qt delivers no mouse or key input to a disabled widget, so an unavailable row emits no
    // clicked() from the user.
    setEnabled(available);
    m_opacity->setOpacity(available ? 1.0 : 0.35);
    m_opacity->setEnabled(!available);
}

qreal SidebarRow::opacity() const
{
    // A disabled effect is bypassed when drawing, so its stored value doesn't count then.
    return m_opacity->isEnabled() ? m_opacity->opacity() : 1.0;
}

void SidebarRow::paintEvent(QPaintEvent*)
{
    if (!m_selected)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accentColor(palette(), 0.15));
    // Inset by 1 on the left and right: a row 200 wide gets a fill 198 wide, at full height.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 0, -1, 0), 6, 6);
}

// --- ProgressSpinner

ProgressSpinner::ProgressSpinner(QWidget* parent)
    : QWidget(parent)
    , m_turn(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(1000);
    // A negative count loops until stop() is called, which hideEvent does.
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toReal();
        update();
    });
}

void ProgressSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Running only between show and hide spares a hidden spinner the timer ticks and repaints.
    m_turn->start();
}

void ProgressSpinner::hideEvent(QHideEvent* event)
{
    m_turn->stop();
    QWidget::hideEvent(event);
}

void ProgressSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Leaves room for the 2-wide pen, half of which falls outside the circle. At 16 by 16 the side
    // is 13 and the offset 1.5, so the stroke ends 0.5 short of the edge.
    const qreal side = std::min(width(), height()) - 3;
    const QRectF circle((width() - side) / 2, (height() - side) / 2, side, side);
    QPen track(ViewStyle::tertiaryColor(palette()), 2);
    painter.setPen(track);
    painter.drawEllipse(circle);
    QPen arc(ViewStyle::secondaryColor(palette()), 2);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock, so the minus
    // sign makes the turn clockwise. At 90 degrees the start is -1440, six o'clock, and the span
    // of 1600 covers 100 degrees.
    painter.drawArc(circle, int(-m_angle * 16), 100 * 16);
}

} // namespace sidebar
