/*
 * Paints a rounded rectangle in a faint tint of the palette's text colour, read at each paint.
 */
#include "RoundedCard.h"

#include <QPainter>
#include <QPainterPath>

RoundedCard::RoundedCard(qreal opacity, QWidget* parent)
    : QWidget(parent)
    , m_opacity(opacity)
{
}

void RoundedCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 16, 16);
    QColor fill = palette().color(QPalette::WindowText);
    // An opacity of 0.5 gives an alpha of 0.09.
    fill.setAlphaF(float(0.18 * m_opacity));
    painter.fillPath(path, fill);
}
