/*
 * Draws a button whose width follows one number, m_reveal, which an animation moves between 0 and
 * 1 as the pointer enters and leaves. Each animation step asks the layout for a new size and
 * repaints; sizeHint and paintEvent apply the same padding formula to m_reveal, so a change to one
 * must be made in the other. The setters return early when nothing changes, which lets callers
 * apply a whole state repeatedly at little cost.
 */
#include "SidebarActionPill.h"

#include "SidebarWidgets.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr int symbolSize = 12;
constexpr int iconLabelSpacing = 5;
constexpr qreal cornerRadius = 7;

} // namespace

SidebarActionPill::SidebarActionPill(QString icon, const QString& label, bool isActive,
                                     std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(std::move(icon))
    , m_active(isActive)
    , m_action(std::move(action))
    , m_hoverAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("sidebarActionPill"));
    setCursor(Qt::PointingHandCursor);
    // With a fixed policy the layout gives the pill its size hint, so the hint alone drives the
    // widening.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A mouse click does not take the focus, so clicking leaves no focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    setText(label);
    setToolTip(label);
    setAccessibleName(label);
    m_hoverAnimation->setDuration(hoverMilliseconds);
    m_hoverAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) {
                m_reveal = value.toReal();
                // The layout reads sizeHint again only after being told that it changed; update()
                // alone would repaint at the old width.
                updateGeometry();
                update();
            });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void SidebarActionPill::setIconName(const QString& icon)
{
    if (icon == m_icon)
        return;
    m_icon = icon;
    update();
}

// Replaces any separate tooltip along with the label, so a caller wanting its own must set it
// afterwards. An equal label returns early and leaves such a tooltip in place.
void SidebarActionPill::setLabel(const QString& label)
{
    if (label == text())
        return;
    setText(label);
    setToolTip(label);
    setAccessibleName(label);
    updateGeometry();
    update();
}

void SidebarActionPill::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    update();
}

void SidebarActionPill::setAction(std::function<void()> action)
{
    m_action = std::move(action);
}

void SidebarActionPill::setDimmed(bool dimmed)
{
    if (dimmed == m_dimmed)
        return;
    m_dimmed = dimmed;
    update();
}

QFont SidebarActionPill::labelFont() const
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.8); // caption 2
    return font;
}

QSize SidebarActionPill::sizeHint() const
{
    // At rest the width is 2 * 7 + 12 = 26, equal to the height. With a 40 px label, full reveal
    // gives 2 * 9 + 12 + 5 + 40 = 75; halfway, the padding is 8 and the width 28 + 22.5 = 50.5,
    // rounded up to 51.
    const qreal pad = basePadding + (hoverPadding - basePadding) * m_reveal;
    qreal width = 2 * pad + symbolSize;
    if (m_reveal > 0) {
        const int labelWidth = QFontMetrics(labelFont()).horizontalAdvance(text());
        width += (iconLabelSpacing + labelWidth) * m_reveal;
    }
    return {int(std::ceil(width)), pillHeight};
}

void SidebarActionPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_dimmed)
        painter.setOpacity(0.5);
    const QRectF bounds = rect();
    QColor background;
    if (m_active) {
        background = sidebar::accentColor(palette());
    } else {
        background = ViewStyle::secondaryColor(palette());
        // Scales the alpha the colour already has instead of replacing it.
        background.setAlphaF(background.alphaF() * 0.18f);
    }
    const QColor foreground = m_active ? QColor(Qt::white) : palette().color(QPalette::WindowText);
    QPainterPath shape;
    shape.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.fillPath(shape, background);

    const qreal pad = basePadding + (hoverPadding - basePadding) * m_reveal;
    const QRectF iconRect(pad, (bounds.height() - symbolSize) / 2, symbolSize, symbolSize);
    SymbolView::paintSymbol(painter, iconRect, m_icon, foreground);
    if (m_reveal > 0) {
        // The label slides in with the widening; it is never wrapped or elided, only clipped
        // while the pill is still growing.
        painter.setClipPath(shape);
        painter.setFont(labelFont());
        painter.setPen(foreground);
        // Multiplied so that dimming still counts: a dimmed pill at half reveal draws its label at
        // 0.5 * 0.5 = 0.25.
        painter.setOpacity(painter.opacity() * m_reveal);
        const QRectF labelRect(iconRect.right() + iconLabelSpacing, 0,
                               bounds.width() - iconRect.right() - iconLabelSpacing - pad,
                               bounds.height());
        painter.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    }
    if (hasFocus()) {
        // Undoes the dimming and the label's fade, so the focus ring is drawn at full strength.
        painter.setOpacity(1);
        painter.setPen(QPen(sidebar::accentColor(palette()), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bounds.adjusted(0.75, 0.75, -0.75, -0.75), cornerRadius,
                                cornerRadius);
    }
}

void SidebarActionPill::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void SidebarActionPill::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void SidebarActionPill::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_hoverAnimation->stop();
    // Starts from the current value, so a pointer that leaves at 0.6 makes the pill shrink from
    // there without a jump. The duration stays the same however short the remaining way is.
    m_hoverAnimation->setStartValue(m_reveal);
    m_hoverAnimation->setEndValue(hovering ? 1.0 : 0.0);
    m_hoverAnimation->start();
}
