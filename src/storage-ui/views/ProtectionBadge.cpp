/*
 * Paints a small capsule with a symbol and a short text that show how storage is protected. The
 * size hint and the painting use the same constants and the same textFont(), and they must change
 * together, or the text no longer fits the fixed size. One colour from colorOf() serves the fill,
 * outline, symbol and text.
 */
#include "ProtectionBadge.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr qreal symbolSize = 11;
constexpr qreal gap = 5;
constexpr qreal marginX = 8;
constexpr qreal marginY = 2.5;

} // namespace

ProtectionBadge::ProtectionBadge(storage::StorageProtection protection, QWidget* parent)
    : QWidget(parent)
    , m_protection(std::move(protection))
{
    setObjectName(QStringLiteral("protectionBadge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Reads the member, because the parameter has already been moved from.
    setToolTip(m_protection.caption());
}

QColor ProtectionBadge::colorOf(const storage::StorageProtection& protection)
{
    using Kind = storage::StorageProtection::Kind;
    switch (protection.kind()) {
    case Kind::encrypted:
        return ViewStyle::green();
    case Kind::diskEncryption:
        return ViewStyle::blue();
    // These kinds leave the switch and share the orange below, so an unknown or disconnected state
    // looks like an unprotected one.
    case Kind::notProtectedExternal:
    case Kind::notProtectedInternal:
    case Kind::undetermined:
    case Kind::disconnected:
        break;
    }
    return ViewStyle::orange();
}

QFont ProtectionBadge::textFont() const
{
    QFont font = this->font();
    font.setPointSizeF(10);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    return font;
}

// For a text 60.2 wide the sum is 8 + 11 + 5 + 60.2 + 8 = 92.2, rounded up to 93, plus 1 spare.
// The height takes the taller of symbol and text: a 13-high font gives 13 + 5 = 18.
QSize ProtectionBadge::sizeHint() const
{
    const QFontMetricsF metrics(textFont());
    const qreal width =
        marginX + symbolSize + gap + metrics.horizontalAdvance(m_protection.badgeText()) + marginX;
    const qreal height = std::max(symbolSize, metrics.height()) + 2 * marginY;
    return QSize(int(std::ceil(width)) + 1, int(std::ceil(height)));
}

void ProtectionBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = colorOf(m_protection);
    // The outline is 1 wide and centred on its path, so half a point of inset keeps it inside the
    // widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = bounds.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    QColor fill = color;
    fill.setAlphaF(0.14f);
    painter.fillPath(capsule, fill);
    QColor outline = color;
    outline.setAlphaF(0.45f);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(capsule);

    const QRectF symbol(marginX, (height() - symbolSize) / 2, symbolSize, symbolSize);
    SymbolView::paintSymbol(painter, symbol, m_protection.symbolName(), color);
    painter.setFont(textFont());
    painter.setPen(color);
    // The spare point from sizeHint() is used here: at width 94 the text gets 94 - 19 - 5 - 8 + 1
    // = 63, enough for the 60.2 measured.
    const QRectF text(symbol.right() + gap, 0, width() - symbol.right() - gap - marginX + 1,
                      height());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, m_protection.badgeText());
}
