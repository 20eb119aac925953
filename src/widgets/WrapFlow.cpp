/*
 * Measures and places children in wrapping rows. The two static functions hold the arithmetic and
 * touch no widgets; the size methods and `setGeometry` feed them the ideal sizes of the visible
 * children. Qt asks `heightForWidth` for the height at a given width and later calls
 * `setGeometry`, so both functions must break rows by the same rule, or children would land
 * outside the space reserved.
 */
#include "WrapFlow.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

WrapFlow::WrapFlow(qreal spacing, QWidget* parent)
    : QLayout(parent)
    , m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// QLayout does not know this list, so the items are deleted here. The widgets behind them belong
// to their parent widget and stay.
WrapFlow::~WrapFlow()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

QSizeF WrapFlow::sizeThatFits(const QList<QSizeF>& idealSizes, qreal spacing,
                              std::optional<qreal> width)
{
    const qreal available = width.value_or(std::numeric_limits<qreal>::infinity());
    qreal x = 0;         // where the next child would start, trailing gap included
    qreal rowHeight = 0; // of the current row
    qreal y = 0;         // finished rows, each followed by a gap
    qreal widest = 0;
    for (const QSizeF& size : idealSizes) {
        // Three children of 40×20 with a gap of 8 in a width of 100: the second ends at 88 and
        // fits, the third would end at 136 and wraps, giving 88×48. The test for x > 0 keeps an
        // overwide first child from leaving an empty row above it.
        if (x > 0 && x + size.width() > available) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
        widest = std::max(widest, x - spacing);
    }
    return {std::min(available, widest), y + rowHeight};
}

QList<QRectF> WrapFlow::placements(const QList<QSizeF>& idealSizes, qreal spacing,
                                   const QRectF& bounds)
{
    QList<QRectF> out;
    out.reserve(idealSizes.size());
    qreal x = bounds.left();
    qreal y = bounds.top();
    qreal rowHeight = 0;
    for (const QSizeF& size : idealSizes) {
        // The same break rule as in `sizeThatFits`, measured from the left edge of the bounds.
        if (x > bounds.left() && x + size.width() > bounds.right()) {
            x = bounds.left();
            y += rowHeight + spacing;
            rowHeight = 0;
        }
        out.append(QRectF(QPointF(x, y), size));
        rowHeight = std::max(rowHeight, size.height());
        x += size.width() + spacing;
    }
    return out;
}

void WrapFlow::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

void WrapFlow::insertWidget(int index, QWidget* widget)
{
    // Gives the widget the layout's parent, which Qt's own addWidget would do but adding to the
    // list alone does not.
    addChildWidget(widget);
    auto* item = new QWidgetItem(widget);
    if (index < 0 || index > m_items.size())
        m_items.append(item);
    else
        m_items.insert(index, item);
    invalidate();
}

int WrapFlow::count() const
{
    return int(m_items.size());
}

QLayoutItem* WrapFlow::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

// Hands the item to the caller, who must delete it. Null past the end is what stops the
// destructor's loop.
QLayoutItem* WrapFlow::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations WrapFlow::expandingDirections() const
{
    return {};
}

bool WrapFlow::hasHeightForWidth() const
{
    return true;
}

int WrapFlow::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const qreal inner = std::max(0, width - margins.left() - margins.right());
    // Rounded up, so a fractional height never cuts the last row.
    return int(std::ceil(sizeThatFits(idealSizes(), m_spacing, inner).height())) + margins.top() +
           margins.bottom();
}

QSize WrapFlow::sizeHint() const
{
    const QSizeF size = sizeThatFits(idealSizes(), m_spacing, std::nullopt);
    const QMargins margins = contentsMargins();
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))) +
           QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize WrapFlow::minimumSize() const
{
    // As narrow as the widest child, so that no child is ever cut by the window; the height
    // comes from heightForWidth at the width given.
    QSizeF largest;
    for (const QSizeF& size : idealSizes())
        largest = largest.expandedTo(size);
    const QMargins margins = contentsMargins();
    return QSize(int(std::ceil(largest.width())), int(std::ceil(largest.height()))) +
           QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void WrapFlow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRectF bounds = rect.marginsRemoved(contentsMargins()).toRectF();
    // QRect's right() is one short of the edge; the float rectangle is exact.
    const QList<QRectF> places = placements(idealSizes(), m_spacing, bounds);
    QList<QLayoutItem*> visible;
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty())
            visible.append(item);
    // `places` has one entry per visible child, so the filter above must match the one in
    // `idealSizes`; otherwise the indexes would drift apart.
    for (qsizetype i = 0; i < visible.size(); ++i)
        visible.at(i)->setGeometry(places.at(i).toRect());
}

QList<QSizeF> WrapFlow::idealSizes() const
{
    QList<QSizeF> sizes;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty()) // hidden children take no place
            sizes.append(item->sizeHint().toSizeF());
    return sizes;
}
