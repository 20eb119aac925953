// The list that makes rows only for the items in sight: which rows exist, what they show and
// where they stand, as the list grows, shrinks and scrolls.
#include "widgets/LazyRowList.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int rowHeight = 20;
constexpr int spacing = 4;
// Row tops are 24 pixels apart with no gap after the last row, so n rows take n * 24 - 4 pixels:
// 68 for three.
constexpr int pitch = rowHeight + spacing;
constexpr int viewportHeight = 200;

class Row final : public QLabel {
public:
    using QLabel::QLabel;
    // A fixed hint keeps the height independent of font and text, which the positions computed
    // from pitch rely on.
    QSize sizeHint() const override { return {100, rowHeight}; }
};

// A list of `count` items named "item N" in a scroll area whose viewport is 200 pixels high.
struct Harness {
    QScrollArea area;
    LazyRowList* list = nullptr;
    int made = 0;
    int bound = 0;
    QStringList items;

    explicit Harness(int count)
    {
        // The callbacks below read items by index, so the names must exist before the list gets
        // its count.
        for (int i = 0; i < count; ++i)
            items.append(QStringLiteral("item %1").arg(i));
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        list = new LazyRowList(
            [this](int index, QWidget* parent) -> QWidget* {
                ++made;
                return new Row(items[index], parent);
            },
            [this](QWidget* row, int index) {
                ++bound;
                static_cast<QLabel*>(row)->setText(items[index]);
            },
            content);
        list->setSpacing(spacing);
        layout->addWidget(list);
        // Takes the height a short list leaves over, 200 - 68 = 132 pixels for three items, so the
        // list can keep its own height.
        layout->addStretch(1);
        area.setWidget(content);
        area.setWidgetResizable(true);
        // With no frame and no horizontal scroll bar the viewport keeps the full 200 pixels that
        // checkRows counts with.
        area.setFrameShape(QFrame::NoFrame);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.resize(150, viewportHeight);
        // A list without a scroll area makes every row, as the last test shows, so the area is set
        // before the count; otherwise made could reach 1000.
        list->setScrollArea(&area);
        list->setCount(count);
        area.show();
        QCoreApplication::processEvents();
    }

    void setCount(int count)
    {
        // The names change first because the list may bind rows during its own setCount.
        items.clear();
        for (int i = 0; i < count; ++i)
            items.append(QStringLiteral("item %1").arg(i));
        list->setCount(count);
        QCoreApplication::processEvents();
    }

    void scrollTo(int value)
    {
        area.verticalScrollBar()->setValue(value);
        QCoreApplication::processEvents();
    }
};

// Every bound row shows its item and stands at its place; the rows cover the viewport.
void checkRows(const Harness& harness)
{
    const QList<QWidget*> rows = harness.list->rows();
    const int first = harness.list->firstBound();
    // endBound is one past the last bound item, and rows are expected in item order from
    // firstBound on.
    QCOMPARE(harness.list->endBound() - first, int(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const int index = first + int(i);
        QCOMPARE(static_cast<QLabel*>(rows[i])->text(), harness.items[index]);
        QCOMPARE(rows[i]->geometry(), QRect(0, index * pitch, harness.list->width(), rowHeight));
        QVERIFY(rows[i]->isVisible());
        QCOMPARE(harness.list->rowAt(index), rows[i]);
        QCOMPARE(harness.list->indexOf(rows[i]), index);
    }
    // Nothing in sight is left without a row.
    const int top = harness.area.verticalScrollBar()->value();
    // Scrolled to 12007, the first item in sight is 12007 / 24 = 500 and the last is (12007 + 199)
    // / 24 = 508. The - 1 leaves out a row that starts just below the viewport, and the minimum
    // keeps a short list within its items.
    const int firstInSight = top / pitch;
    const int lastInSight =
        std::min(int(harness.items.size()) - 1, (top + viewportHeight - 1) / pitch);
    if (!harness.items.isEmpty()) {
        QVERIFY2(first <= firstInSight, qPrintable(QString::number(first)));
        QVERIFY2(harness.list->endBound() > lastInSight, qPrintable(QString::number(lastInSight)));
    }
    // Rows out of sight are hidden.
    int shown = 0;
    // Counts the list's direct child widgets, bound or not, so a spare row left showing makes the
    // count too high.
    for (const QWidget* child : harness.list->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        shown += child->isVisible() ? 1 : 0;
    QCOMPARE(shown, int(rows.size()));
}

} // namespace

class TestLazyRowList final : public QObject {
    Q_OBJECT
private slots:
    void rowsForTheItemsInSight_data();
    void rowsForTheItemsInSight();
    void countChanges_data();
    void countChanges();
    void ensureVisibleBringsTheItem();
    void withoutScrollAreaEveryRowIsMade();
};

void TestLazyRowList::rowsForTheItemsInSight_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("scroll");
    QTest::newRow("fewer than a screenful") << 3 << 0;
    QTest::newRow("long list, top") << 1000 << 0;
    QTest::newRow("long list, middle") << 1000 << 500 * pitch + 7;
    // 24000 lies past the end: the content is 23996 high, so the scroll bar clamps the value to
    // 23796 and item 999 is the last in sight.
    QTest::newRow("long list, end") << 1000 << 1000 * pitch;
}

void TestLazyRowList::rowsForTheItemsInSight()
{
    QFETCH(int, count);
    QFETCH(int, scroll);
    Harness harness(count);
    // As tall as all its rows, whatever is made.
    QCOMPARE(harness.list->sizeHint().height(), count * pitch - spacing);
    // The hint is right at once, but the real height comes with a layout pass, so it is polled.
    QTRY_COMPARE(harness.list->height(), count * pitch - spacing);
    harness.scrollTo(scroll);
    checkRows(harness);
    // A screenful and a half at most either way: about 3 screenfuls of rows.
    QVERIFY2(harness.made <= 2 * viewportHeight / pitch + 4,
             qPrintable(QString::number(harness.made)));
}

void TestLazyRowList::countChanges_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("scroll");
    QTest::addColumn<int>("after");
    QTest::newRow("grows") << 2 << 0 << 500;
    // Five rows need only 116 pixels, so the place scrolled to, 7200, no longer exists and the
    // scroll bar has to return to 0.
    QTest::newRow("shrinks under the scrolled place") << 500 << 300 * pitch << 5;
    QTest::newRow("empties") << 500 << 40 * pitch << 0;
    QTest::newRow("fills again") << 0 << 0 << 50;
}

void TestLazyRowList::countChanges()
{
    QFETCH(int, before);
    QFETCH(int, scroll);
    QFETCH(int, after);
    Harness harness(before);
    harness.scrollTo(scroll);
    const int madeBefore = harness.made;
    harness.setCount(after);
    // An empty list has height 0; the formula alone would give -4.
    QTRY_COMPARE(harness.list->height(), after > 0 ? after * pitch - spacing : 0);
    checkRows(harness);
    if (after == 0)
        QVERIFY(harness.list->rows().isEmpty());
    // Rows that left the sight are bound again rather than made anew.
    if (before > 0 && after > 0)
        QVERIFY(harness.made <= std::max(madeBefore, 2 * viewportHeight / pitch + 4));
}

void TestLazyRowList::ensureVisibleBringsTheItem()
{
    Harness harness(1000);
    // Far jumps in both directions, including both ends, so each item starts out of sight.
    for (const int index : {700, 3, 999, 0}) {
        harness.list->ensureVisible(index);
        QCoreApplication::processEvents();
        QWidget* row = harness.list->rowAt(index);
        QVERIFY(row);
        QCOMPARE(static_cast<QLabel*>(row)->text(), harness.items[index]);
        const QRect inViewport(row->mapTo(harness.area.viewport(), QPoint(0, 0)), row->size());
        QVERIFY(harness.area.viewport()->rect().contains(inViewport));
        checkRows(harness);
    }
}

void TestLazyRowList::withoutScrollAreaEveryRowIsMade()
{
    QStringList items = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* list = new LazyRowList(
        [&items](int index, QWidget* parent) -> QWidget* { return new Row(items[index], parent); },
        [&items](QWidget* row, int index) { static_cast<QLabel*>(row)->setText(items[index]); },
        &window);
    layout->addWidget(list);
    list->setCount(3);
    window.show();
    QCoreApplication::processEvents();
    QCOMPARE(list->rows().size(), 3);
    // The binder holds items by reference, so finding "y" in row 1 proves that setCount binds the
    // remaining rows again and does not merely drop the third.
    items = {QStringLiteral("x"), QStringLiteral("y")};
    list->setCount(2);
    QCOMPARE(list->rows().size(), 2);
    QCOMPARE(static_cast<QLabel*>(list->rowAt(1))->text(), QStringLiteral("y"));
}

QTEST_MAIN(TestLazyRowList)
#include "tst_lazyrowlist.moc"
