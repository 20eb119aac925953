#pragma once

#include <QLayout>
#include <QList>
#include <QRectF>
#include <QSizeF>

#include <optional>

// A layout that places its children left to right at their ideal sizes and starts a new row
// when the next child would pass the available width. Rows are left-aligned and never
// stretched; the children of a row line up at their tops. The same gap separates neighbours
// in a row and the rows themselves. The first child of a row stays there even when it is wider
// than the width.
class WrapFlow final : public QLayout {
    Q_OBJECT
public:
    explicit WrapFlow(qreal spacing, QWidget* parent = nullptr);
    ~WrapFlow() override;

    qreal flowSpacing() const { return m_spacing; }

    // The size children of these ideal sizes need within `width` (none: as wide as they like,
    // so all in one row): the widest row (at most `width`) by the rows' heights and the gaps
    // between them. Zero by zero without children.
    static QSizeF sizeThatFits(const QList<QSizeF>& idealSizes, qreal spacing,
                               std::optional<qreal> width);
    // Where each child goes inside `bounds`, wrapping against the bounds' width.
    static QList<QRectF> placements(const QList<QSizeF>& idealSizes, qreal spacing,
                                    const QRectF& bounds);

    void addItem(QLayoutItem* item) override;
    // Puts `widget` in at `index` (at the end when out of range).
    void insertWidget(int index, QWidget* widget);
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QSizeF> idealSizes() const;

    qreal m_spacing;
    QList<QLayoutItem*> m_items;
};
