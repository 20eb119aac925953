#pragma once

#include <QLayout>
#include <QList>

// A row layout that wraps: each item at its ideal size, left to right `spacing` apart; when
// the next item would pass the available width a new row starts, `spacing` below the tallest
// item of the row before.
class WrapFlow final : public QLayout {
public:
    explicit WrapFlow(int spacing, QWidget* parent = nullptr);
    ~WrapFlow() override;

    void addItem(QLayoutItem* item) override;
    // Puts `widget` in at `index` (at the end when out of range).
    void insertWidget(int index, QWidget* widget);
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (only measures when `apply` is false); the height used.
    int place(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
};
