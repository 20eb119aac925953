/*
 * Lays widgets out in rows that wrap at the available width. Measuring and placing both go through
 * place(), so the height promised for a width matches the rows that setGeometry produces. The
 * layout owns its items until takeAt hands one out.
 */
#include "WrapFlow.h"

#include <QWidget>

#include <algorithm>

WrapFlow::WrapFlow(int spacing, QWidget* parent)
    : QLayout(parent)
{
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

WrapFlow::~WrapFlow()
{
    // takeAt(0) gives null once the list is empty, which ends the loop. Only the layout items are
    // deleted here, not their widgets.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void WrapFlow::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

void WrapFlow::insertWidget(int index, QWidget* widget)
{
    addChildWidget(widget);
    auto* item = new QWidgetItem(widget);
    if (index < 0 || index > m_items.size())
        m_items.append(item);
    else
        m_items.insert(index, item);
    // The item went straight into the list, so sizes cached by the layout system must be dropped.
    invalidate();
}

QLayoutItem* WrapFlow::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* WrapFlow::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int WrapFlow::heightForWidth(int width) const
{
    return place(QRect(0, 0, width, 0), false);
}

QSize WrapFlow::minimumSize() const
{
    QSize size;
    // Since rows can wrap down to one item each, the widest and the tallest item set the minimum,
    // not their sum.
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize WrapFlow::sizeHint() const
{
    // One row of everything; the height follows the width given (heightForWidth).
    int width = 0, height = 0, shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (shown++ > 0 ? spacing() : 0);
        height = std::max(height, hint.height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void WrapFlow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    place(rect, true);
}

int WrapFlow::place(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x(), y = area.y(), rowHeight = 0;
    bool rowEmpty = true;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // QRect::right() is x + width - 1, hence the + 1. With width 100 and spacing 10, items of
        // 40 and 40 end at 90; a third of 30 would end at 130 and wraps, while an exact end at 100
        // stays. An item wider than the area still gets placed, because an empty row never wraps.
        if (!rowEmpty && x + spacing() + hint.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + spacing();
            rowHeight = 0;
            rowEmpty = true;
        }
        if (!rowEmpty)
            x += spacing();
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width();
        rowHeight = std::max(rowHeight, hint.height());
        rowEmpty = false;
    }
    const QMargins margins = contentsMargins();
    // y already includes the top margin, so only the bottom one is added.
    return y + rowHeight - rect.y() + margins.bottom();
}
