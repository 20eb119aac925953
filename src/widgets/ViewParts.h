#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QDialog;
class QFrame;
class QLabel;
class QVBoxLayout;

// The small parts many screens draw: plain-text labels, see-through colours, a sheet's header,
// a divider and the capacity bar.
namespace ViewParts {

// A label that shows `text` as it stands (names, paths and texts from the guest, the account
// service or a vendor are never read as markup), named `name` when given.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name = {});

// `color` at `alpha` (0 to 1) opacity.
QColor withAlpha(QColor color, qreal alpha);

// The light rule between a sheet's header and its body.
QFrame* divider(QWidget* parent);

// A sheet's header: an optional symbol, its title in large bold type, a close button (named
// `closeName`) that rejects the sheet, and a divider under them.
struct SheetHeader {
    QString symbol; // none when empty
    QString closeName = QStringLiteral("closeButton");
};
void addSheetHeader(QDialog* sheet, QVBoxLayout* column, QLabel* title,
                    const SheetHeader& header = {});

// A rounded bar of capacity: a pale track and, from the leading edge, the segments its layout
// gives for the bar's width.
class CapacityBar final : public QWidget {
public:
    struct Segment {
        double width = 0;
        QColor color;
    };
    using Layout = std::function<QList<Segment>(double barWidth)>;

    // `height` points tall, its track the secondary colour at `trackAlpha`.
    CapacityBar(int height, qreal trackAlpha, Layout layout, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_trackAlpha;
    Layout m_layout;
};

} // namespace ViewParts
