/*
 * Turns a drag on a narrow strip into a column width kept within a range. A press records the
 * pointer's place and the starting width, moves and the release go through dragTo(), and the
 * release forgets the starting width so that the next drag begins from the current one.
 */
#include "ResizableDivider.h"

#include "ViewStyle.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

ResizableDivider::ResizableDivider(double width, double lower, double upper, QWidget* parent)
    : QWidget(parent)
    , m_width(width)
    , m_lower(lower)
    , m_upper(upper)
{
    setObjectName(QStringLiteral("resizableDivider"));
    setFixedWidth(6);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // The left-right resize cursor while the pointer is over the strip.
    setCursor(Qt::SplitHCursor);
}

QSize ResizableDivider::sizeHint() const
{
    return {6, 40};
}

void ResizableDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(ViewStyle::tertiaryColor(palette()));
    const int x = width() / 2;
    painter.drawLine(x, 0, x, height());
}

void ResizableDivider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The drag's translation is measured in screen terms, so it holds while the strip moves
    // with the column it resizes.
    m_pressX = event->globalPosition().x();
    // Records the starting width, and pulls a width outside the range to its nearest bound at
    // once: 500 in a range of 200 to 400 is reported as 400 on the press.
    dragTo(0);
}

void ResizableDivider::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    dragTo(event->globalPosition().x() - m_pressX);
}

void ResizableDivider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    dragTo(event->globalPosition().x() - m_pressX);
    m_dragStartWidth.reset();
}

void ResizableDivider::dragTo(double translation)
{
    if (!m_dragStartWidth)
        m_dragStartWidth = m_width;
    // Counting from the starting width keeps the edge under the pointer after an overshoot: from
    // 300 with an upper bound of 400, +150 gives 400 and going back to +50 gives 350. The lower
    // bound must not exceed the upper.
    const double width = std::clamp(*m_dragStartWidth + translation, m_lower, m_upper);
    if (width == m_width)
        return;
    // Stored before the signal, so that a slot reading boundWidth() gets the new value.
    m_width = width;
    emit widthChanged(width);
}
