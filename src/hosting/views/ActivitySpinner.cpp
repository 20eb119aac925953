/*
 * Draws a ring of twelve ticks whose brightness pattern moves on by one tick at each timeout. The
 * timer runs from show to hide, so a hidden spinner asks for no repaints. The step survives a
 * hide, and the ring goes on from where it stood.
 */
#include "ActivitySpinner.h"

#include <QPainter>

namespace hosting {

namespace {
constexpr int tickCount = 12;
}

ActivitySpinner::ActivitySpinner(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(sizeHint());
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % tickCount;
        update();
    });
}

void ActivitySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const double radius = std::min(width(), height()) / 2.0;
    QColor color = palette().color(QPalette::WindowText);
    for (int i = 0; i < tickCount; ++i) {
        // At step 3, tick 2 is brightest (0.15 + 0.85 · 11/12, about 0.93) and tick 3 faintest
        // (0.15); adding tickCount keeps the remainder from going negative.
        color.setAlphaF(0.15 + 0.85 * double((i + tickCount - m_step) % tickCount) / tickCount);
        painter.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        painter.rotate(360.0 / tickCount);
    }
}

void ActivitySpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void ActivitySpinner::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

} // namespace hosting
