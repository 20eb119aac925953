/*
 * Draws named symbols from the images SymbolIcons renders, either as a widget or as a QIcon. The
 * widget's paintEvent centres a square and hands it to paintSymbol, which renders anew for the
 * target's pixel density at each call. icon() renders once at a fixed size and gives the
 * placeholder an icon engine that reports a recognisable name.
 */
#include "SymbolView.h"

#include "SymbolIcons.h"

#include <QIconEngine>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace {

// The placeholder's pixmap under a name of its own.
class PlaceholderIconEngine final : public QIconEngine {
public:
    explicit PlaceholderIconEngine(QPixmap pixmap)
        : m_pixmap(std::move(pixmap))
    {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        painter->drawPixmap(rect, m_pixmap);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        // Keeps the proportions, so the result can be smaller than asked: a 32 by 32 pixmap
        // requested at 64 by 48 comes back as 48 by 48.
        return m_pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QIconEngine* clone() const override { return new PlaceholderIconEngine(m_pixmap); }
    // QIcon::name() takes its answer from the engine, which is how the placeholder can be
    // recognised.
    QString iconName() override { return QString::fromLatin1(SymbolView::placeholderIconName); }

private:
    QPixmap m_pixmap;
};

} // namespace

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

bool SymbolView::isPlaceholder() const
{
    return !SymbolIcons::contains(m_symbol);
}

QSize SymbolView::sizeHint() const
{
    return {m_size, m_size};
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal side = std::min(width(), height());
    paintSymbol(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side), m_symbol,
                m_color);
}

void SymbolView::paintSymbol(QPainter& painter, const QRectF& rect, const QString& symbol,
                             const QColor& color)
{
    // An area without width or height would ask for an image with no pixels.
    if (rect.isEmpty())
        return;
    // Rendered at the device's resolution, so the icon stays sharp on high-density screens.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounded up so the image has no fewer pixels than the area covers: a side of 14 at ratio 1.25
    // is 17.5, hence 18.
    const QSize pixels(static_cast<int>(std::ceil(rect.width() * ratio)),
                       static_cast<int>(std::ceil(rect.height() * ratio)));
    QImage image = SymbolIcons::render(symbol, color, pixels);
    image.setDevicePixelRatio(ratio);
    // The painter is the caller's, so the changed render hint is undone afterwards.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect, image);
    painter.restore();
}

QIcon SymbolView::icon(const QString& symbol, const QColor& color, int size)
{
    QPixmap pixmap = QPixmap::fromImage(SymbolIcons::render(symbol, color, QSize(size, size)));
    if (!SymbolIcons::contains(symbol))
        return QIcon(new PlaceholderIconEngine(std::move(pixmap)));
    return QIcon(pixmap);
}
