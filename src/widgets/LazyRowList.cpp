/*
 * Shows a long list with few widgets by reusing rows that scroll away. Scrolling, resizing,
 * moving, showing and changes of the items all end in place(), which works out the range of items
 * near the viewport, passes rows between m_bound and m_spare and positions them. m_first and
 * m_bound together describe that range, and the lookups by row or index read nothing else.
 */
#include "LazyRowList.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <utility>

LazyRowList::LazyRowList(MakeRow make, BindRow bind, QWidget* parent)
    : QWidget(parent)
    , m_make(std::move(make))
    , m_bind(std::move(bind))
{
    // The height is fixed to the hint, which covers all items, so the scroll bar's range matches
    // the whole list and not just the rows that exist.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LazyRowList::setScrollArea(QScrollArea* area)
{
    if (m_area) {
        m_area->viewport()->removeEventFilter(this);
        disconnect(m_area->verticalScrollBar(), nullptr, this, nullptr);
    }
    m_area = area;
    m_viewport = area ? area->viewport() : nullptr;
    if (area) {
        area->viewport()->installEventFilter(this);
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this] { place(false); });
    }
    place(false);
}

void LazyRowList::setSpacing(int spacing)
{
    if (spacing == m_spacing)
        return;
    m_spacing = spacing;
    updateGeometry();
    place(false);
}

void LazyRowList::setCount(int count)
{
    count = std::max(0, count);
    if (count != m_count) {
        m_count = count;
        updateGeometry();
    }
    place(true);
}

void LazyRowList::rebindAll()
{
    place(true);
}

QList<QWidget*> LazyRowList::rows() const
{
    return m_bound;
}

int LazyRowList::indexOf(const QWidget* row) const
{
    for (qsizetype i = 0; i < m_bound.size(); ++i)
        if (m_bound[i] == row)
            return m_first + int(i);
    return -1;
}

QWidget* LazyRowList::rowAt(int index) const
{
    const int offset = index - m_first;
    return offset >= 0 && offset < m_bound.size() ? m_bound[offset] : nullptr;
}

void LazyRowList::ensureVisible(int index)
{
    if (!m_area || !m_area->widget() || index < 0 || index >= m_count || m_rowHeight == 0)
        return;
    // The margin of half a row plus one around the centre brings the whole row into view: at
    // height 40 the centre is 20 below the row's top and the margin 21.
    const int half = m_rowHeight / 2;
    const QPoint centre = mapTo(m_area->widget(), QPoint(0, index * pitch() + half));
    m_area->ensureVisible(centre.x(), centre.y(), 0, half + 1);
    place(false);
}

QSize LazyRowList::sizeHint() const
{
    // Three rows of 40 with spacing 8 need 3 × 48 − 8 = 136, as no gap follows the last row.
    const int height = m_count > 0 ? m_count * pitch() - m_spacing : 0;
    const int width = m_bound.isEmpty() ? 0 : m_bound.first()->sizeHint().width();
    return {width, height};
}

void LazyRowList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place(false);
}

void LazyRowList::moveEvent(QMoveEvent* event)
{
    // A sibling above that grows or shrinks shifts the list without any scrolling, and other items
    // come into sight.
    QWidget::moveEvent(event);
    place(false);
}

void LazyRowList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    place(false);
}

bool LazyRowList::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == m_viewport.data())
        place(false);
    return QWidget::eventFilter(watched, event);
}

QWidget* LazyRowList::takeRow(int index)
{
    if (!m_spare.isEmpty()) {
        QWidget* row = m_spare.takeLast();
        m_bind(row, index);
        return row;
    }
    // A new row is not bound afterwards, so the make callback must itself show the item.
    return m_make(index, this);
}

void LazyRowList::place(bool rebind)
{
    // The first row made tells the height of every row.
    if (m_rowHeight == 0 && m_count > 0) {
        QWidget* first = m_make(0, this);
        // At least 1, because the pitch is a divisor below.
        m_rowHeight = std::max(1, first->sizeHint().height());
        first->hide();
        if (m_bound.isEmpty()) {
            m_first = 0;
            m_bound.append(first); // bound to item 0, placed below
        } else {
            m_spare.append(first);
        }
        updateGeometry();
    }

    // Nothing is in sight of a hidden list; it catches up when shown.
    if (!isVisible()) {
        // Kept with "or", so that a later place(false) on the hidden list does not lose a rebind
        // already owed.
        m_pendingRebind = m_pendingRebind || rebind;
        return;
    }
    rebind = rebind || std::exchange(m_pendingRebind, false);

    // The items in sight, with half a screenful beyond on either side.
    int first = 0;
    int end = m_count;
    if (m_area && m_count > 0) {
        const QWidget* viewport = m_area->viewport();
        // The viewport's top in the list's own coordinates; negative while the list starts below
        // it.
        const int top = mapFrom(viewport, QPoint(0, 0)).y();
        const int margin = viewport->height() / 2;
        const int from = top - margin;
        const int to = top + viewport->height() + margin;
        // With pitch 48, viewport height 480 and top 960, the range runs from 720 to 1680, which
        // gives first 15 and end 35: twenty rows. The division for the end rounds up to include a
        // row partly in range, and clamping it to at least first keeps the row count from going
        // negative.
        first = std::clamp(from / pitch(), 0, m_count);
        end = std::clamp((to + pitch() - 1) / pitch(), first, m_count);
    }

    // Rows that keep their item stay; the others become spare for the items newly in sight.
    QList<QWidget*> bound(end - first, nullptr);
    for (qsizetype i = 0; i < m_bound.size(); ++i) {
        const int index = m_first + int(i);
        // After the count has shrunk, rows of items that no longer exist fail this test too and
        // become spare.
        if (index >= first && index < end)
            bound[index - first] = m_bound[i];
        else
            m_spare.append(m_bound[i]);
    }
    for (int index = first; index < end; ++index) {
        QWidget*& row = bound[index - first];
        // takeRow() returns a row already showing the item, so only rows that stayed need the
        // rebind.
        if (!row)
            row = takeRow(index);
        else if (rebind)
            m_bind(row, index);
    }
    m_first = first;
    m_bound = bound;

    // Hidden only now, after the reuse above, so a row that went straight to another item is not
    // hidden and shown again.
    for (QWidget* row : std::as_const(m_spare))
        if (!row->isHidden())
            row->hide();
    for (qsizetype i = 0; i < m_bound.size(); ++i) {
        QWidget* row = m_bound[i];
        row->setGeometry(0, (m_first + int(i)) * pitch(), width(), m_rowHeight);
        if (row->isHidden())
            row->show();
    }
}
