#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;

// A vertical list of rows of one height inside a scroll area that makes widgets only for the
// rows in sight (and a screenful beyond, so that scrolling finds them ready). Rows that leave
// the sight are kept and bound to other items, so a list of thousands costs what a screenful
// costs: to build, to lay out and to paint. Any list that can grow long (Runners, templates,
// log lines, archived copies) can stand on it.
//
// The list takes as much room as all its rows would (with `spacing` between them) and the row
// height from the first row it makes. A hidden list binds nothing; it catches up when shown. Items
// are addressed by index; what an index shows is the owner's business, told through the two
// callbacks.
class LazyRowList final : public QWidget {
    Q_OBJECT
public:
    // Makes a row for item `index`.
    using MakeRow = std::function<QWidget*(int index, QWidget* parent)>;
    // Shows item `index` on a row made earlier (for this or another item).
    using BindRow = std::function<void(QWidget* row, int index)>;

    LazyRowList(MakeRow make, BindRow bind, QWidget* parent = nullptr);

    // The scroll area whose viewport decides what is in sight; none: every row is in sight.
    void setScrollArea(QScrollArea* area);
    void setSpacing(int spacing);
    int spacing() const { return m_spacing; }

    int count() const { return m_count; }
    // The number of items changed, or the items themselves: every row in sight is bound
    // again (binding an unchanged item is the owner's to make cheap).
    void setCount(int count);
    void rebindAll();

    // The rows bound to items now, in item order, and their items.
    QList<QWidget*> rows() const;
    int indexOf(const QWidget* row) const;
    QWidget* rowAt(int index) const;
    // The first and one past the last item in sight (with the screenful beyond).
    int firstBound() const { return m_first; }
    int endBound() const { return m_first + int(m_bound.size()); }
    // Scrolls so that item `index` is in sight.
    void ensureVisible(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int pitch() const { return m_rowHeight + m_spacing; }
    // Binds rows to the items in sight; `rebind` binds even rows that keep their item.
    void place(bool rebind);
    QWidget* takeRow(int index);

    MakeRow m_make;
    BindRow m_bind;
    QPointer<QScrollArea> m_area;
    // The area's viewport, compared by address alone: the area may be half destroyed when
    // its viewport's last events arrive.
    QPointer<QWidget> m_viewport;
    int m_spacing = 0;
    int m_count = 0;
    int m_rowHeight = 0;
    int m_first = 0;
    bool m_pendingRebind = false; // items changed while the list was hidden
    QList<QWidget*> m_bound;      // rows for items m_first, m_first + 1, …
    QList<QWidget*> m_spare;      // rows out of sight, hidden, ready to be bound again
};
