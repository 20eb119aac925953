/*
 * Builds small widgets that screens put together, and paints the capacity bar. Parts made with a
 * parent belong to it, so callers do not delete them. The bar keeps a layout function instead of
 * fixed segments and asks it again at every paint, which lets the segments follow the bar's
 * current width.
 */
#include "ViewParts.h"

#include "SymbolView.h"
#include "ViewStyle.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace ViewParts {

QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

QFrame* divider(QWidget* parent)
{
    // A plain line would be drawn in the text colour; the sunken one is the light rule.
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

void addSheetHeader(QDialog* sheet, QVBoxLayout* column, QLabel* title, const SheetHeader& header)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(8);
    if (!header.symbol.isEmpty())
        row->addWidget(
            new SymbolView(header.symbol, sheet->palette().color(QPalette::WindowText), 18, sheet));
    title->setFont(ViewStyle::scaledFont(1.25, QFont::Bold));
    // The stretch of 1 gives the title the spare width, which pushes the close button to the far
    // end.
    row->addWidget(title, 1);
    auto* close = new QToolButton(sheet);
    close->setObjectName(header.closeName);
    close->setAutoRaise(true);
    close->setIcon(SymbolView::icon(QStringLiteral("xmark"), ViewStyle::secondaryColor(sheet), 14));
    close->setToolTip(QStringLiteral("Close"));
    QObject::connect(close, &QToolButton::clicked, sheet, &QDialog::reject);
    row->addWidget(close);
    column->addLayout(row);
    column->addWidget(divider(sheet));
}

// `layout` must hold a callable function, because painting calls it without checking.
CapacityBar::CapacityBar(int height, qreal trackAlpha, Layout layout, QWidget* parent)
    : QWidget(parent)
    , m_trackAlpha(trackAlpha)
    , m_layout(std::move(layout))
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CapacityBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    // Half the height as radius makes the ends half circles: a bar 8 high gets a radius of 4.
    const qreal radius = height() / 2.0;
    track.addRoundedRect(QRectF(rect()), radius, radius);
    // The clip rounds the outer segments and cuts whatever runs past the track, since the widths
    // are not checked here.
    painter.setClipPath(track);
    painter.fillPath(track, withAlpha(ViewStyle::secondaryColor(this), m_trackAlpha));
    double left = 0;
    for (const Segment& segment : m_layout(width())) {
        painter.fillRect(QRectF(left, 0, segment.width, height()), segment.color);
        left += segment.width;
    }
}

} // namespace ViewParts
