#include "SymbolView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

SymbolView::SymbolView(QString symbol, QColor color, int size, QWidget* parent)
    : QWidget(parent)
    , m_symbol(std::move(symbol))
    , m_color(std::move(color))
    , m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& symbol, const QColor& color)
{
    if (symbol == m_symbol && color == m_color)
        return;
    m_symbol = symbol;
    m_color = color;
    update();
}

QSize SymbolView::sizeHint() const
{
    return {m_size, m_size};
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal side = std::min(width(), height());
    paintSymbol(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                m_symbol, m_color);
}

namespace {

void drawCentredText(QPainter& painter, const QRectF& rect, const QString& text, const QColor& on)
{
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(std::max(1, static_cast<int>(rect.height() * 0.7)));
    painter.setFont(font);
    painter.setPen(on);
    painter.drawText(rect, Qt::AlignCenter, text);
}

} // namespace

void SymbolView::paintSymbol(QPainter& painter, const QRectF& bounds, const QString& symbol,
                             const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect = bounds.adjusted(1, 1, -1, -1);
    const QColor cutout = Qt::white;
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    if (symbol == u"circle.fill") {
        painter.drawEllipse(rect);
    } else if (symbol == u"clock.fill") {
        painter.drawEllipse(rect);
        QPen hands(cutout, std::max(1.0, rect.width() / 10));
        hands.setCapStyle(Qt::RoundCap);
        painter.setPen(hands);
        const QPointF centre = rect.center();
        painter.drawLine(centre, QPointF(centre.x(), rect.top() + rect.height() * 0.22));
        painter.drawLine(centre, QPointF(rect.left() + rect.width() * 0.74, centre.y()));
    } else if (symbol == u"exclamationmark.triangle.fill") {
        QPainterPath triangle;
        triangle.moveTo(rect.center().x(), rect.top());
        triangle.lineTo(rect.bottomRight());
        triangle.lineTo(rect.bottomLeft());
        triangle.closeSubpath();
        painter.drawPath(triangle);
        drawCentredText(painter, rect.adjusted(0, rect.height() * 0.25, 0, 0), QStringLiteral("!"),
                        cutout);
    } else if (symbol == u"xmark.octagon.fill") {
        QPolygonF octagon;
        for (int i = 0; i < 8; ++i) {
            const double angle = std::numbers::pi / 8 + i * std::numbers::pi / 4;
            octagon << rect.center() + QPointF(std::cos(angle) * rect.width() / 2,
                                               std::sin(angle) * rect.height() / 2);
        }
        painter.drawPolygon(octagon);
        drawCentredText(painter, rect, QStringLiteral("\u00d7"), cutout);
    } else if (symbol == u"wifi.slash") {
        QPen pen(color, std::max(1.0, rect.width() / 12));
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        for (int ring = 1; ring <= 3; ++ring) {
            const qreal r = rect.width() * ring / 6.5;
            const QPointF base(rect.center().x(), rect.bottom() - rect.height() * 0.1);
            painter.drawArc(QRectF(base.x() - r, base.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
        }
        painter.drawLine(rect.topLeft(), rect.bottomRight());
    } else if (symbol == u"shippingbox.fill") {
        const QRectF box = rect.adjusted(0, rect.height() * 0.15, 0, 0);
        painter.drawRoundedRect(box, rect.width() / 10, rect.width() / 10);
        painter.setBrush(cutout);
        painter.drawRect(QRectF(box.left(), box.top() + box.height() * 0.3, box.width(),
                                std::max(1.0, box.height() / 14)));
        painter.drawRect(QRectF(box.center().x() - box.width() / 10, box.top(), box.width() / 5,
                                box.height() * 0.45));
    } else {
        painter.drawEllipse(rect);
        drawCentredText(painter, rect, QStringLiteral("?"), cutout);
    }
    painter.restore();
}

QIcon SymbolView::icon(const QString& symbol, const QColor& color, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSymbol(painter, QRectF(0, 0, size, size), symbol, color);
    painter.end();
    return QIcon(pixmap);
}
