/*
 * Draws a template either as its picture or as a symbol on a coloured tile. The constructor and
 * setTemplate() both go through startLoading(), which fills m_image at once from the cache or
 * starts a task that fills it later and asks for a repaint. Painting looks only at whether a
 * picture is present, and paintTile() is static, so the same tile can be drawn without a widget.
 */
#include "TemplateLogo.h"

#include "widgets/SymbolIcons.h"
#include "templates/views/LogoCache.h"
#include "templates/TemplateSymbols.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

QColor hsb(double hue, double saturation, double brightness, double alpha = 1.0)
{
    return QColor::fromHsvF(static_cast<float>(hue), static_cast<float>(saturation),
                            static_cast<float>(brightness), static_cast<float>(alpha));
}

QPainterPath tilePath(const QRectF& rect, qreal corner)
{
    QPainterPath path;
    path.addRoundedRect(rect, corner, corner);
    return path;
}

} // namespace

TemplateLogo::TemplateLogo(DeployTemplate deployTemplate, int size, int corner, LogoCache* logos,
                           QWidget* parent)
    : QWidget(parent)
    , m_template(std::move(deployTemplate))
    , m_size(size)
    , m_corner(corner)
    , m_logos(logos)
{
    setObjectName(QStringLiteral("template-logo"));
    setFixedSize(sizeHint());
    startLoading();
}

void TemplateLogo::setTemplate(DeployTemplate deployTemplate)
{
    // Compared before the move below overwrites the old id.
    const bool newId = deployTemplate.id != m_template.id;
    m_template = std::move(deployTemplate);
    if (newId) {
        // startLoading() does not clear the picture itself; without this the previous template's
        // logo would stay on show while the new one loads.
        m_image.reset();
        startLoading();
    }
    update();
}

QSize TemplateLogo::sizeHint() const
{
    // Room below the tile for its shadow.
    return {m_size, m_size + 6};
}

void TemplateLogo::startLoading()
{
    const QString address = m_template.logoURL.value_or(QString());
    if (address.isEmpty() || !m_logos) {
        // Both early returns reset the task, so that a load still running for an earlier template
        // does not deliver its picture here.
        m_load.reset();
        return;
    }
    if (const auto image = m_logos->cached(address)) {
        m_load.reset();
        m_image = *image;
        return;
    }
    m_load.setKey(m_template.id, [this, address](core::CancelToken token) -> QCoro::Task<void> {
        QPointer<TemplateLogo> self(this);
        QPointer<LogoCache> logos(m_logos);
        std::optional<QImage> image = co_await logos->load(address);
        // The widget may have been destroyed during the wait, so self is tested before anything
        // else. From here on only the coroutine's locals and its token are used, not the lambda's
        // captures, which live outside the coroutine's frame. Without an image the symbol tile
        // simply stays.
        if (!self || token.isCancelled() || !image)
            co_return;
        self->m_image = std::move(image);
        self->update();
    });
}

void TemplateLogo::paintTile(QPainter& painter, const DeployTemplate& deployTemplate, int side,
                             int corner, const std::optional<QImage>& picture)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF tile(0, 0, side, side);
    if (picture) {
        painter.fillPath(tilePath(tile, corner), Qt::white);
        // For a side of 100 the inset is 17 and the space 66 × 66; a 200 × 100 picture is fitted
        // to 66 × 33 and drawn at (17, 33.5).
        const qreal inset = side * 0.17;
        const QRectF space = tile.adjusted(inset, inset, -inset, -inset);
        const QSizeF fitted = QSizeF(picture->size()).scaled(space.size(), Qt::KeepAspectRatio);
        const QRectF target(space.center() - QPointF(fitted.width() / 2, fitted.height() / 2),
                            fitted);
        painter.drawImage(target, *picture);
    } else {
        const double hue = templateHue(deployTemplate.id);
        // The shadow: 40 % of a darker shade, 2 px down, softened by a few widening passes.
        const QColor shadow = hsb(hue, 0.6, 0.5, 0.4);
        // Each pass has 10 % opacity and reaches 2, 1.5, 1 and 0.5 px beyond the shifted tile, so
        // the layers add up towards the middle and fade at the rim. The lowest edge lies 4 px
        // under the tile, within the 6 px that sizeHint() adds.
        for (int pass = 4; pass >= 1; --pass) {
            QColor layer = shadow;
            layer.setAlphaF(shadow.alphaF() / 4);
            painter.fillPath(tilePath(tile.translated(0, 2).adjusted(-pass / 2.0, -pass / 2.0,
                                                                     pass / 2.0, pass / 2.0),
                                      corner + pass / 2.0),
                             layer);
        }
        QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
        gradient.setColorAt(0, hsb(hue, 0.66, 0.82));
        gradient.setColorAt(1, hsb(hue, 0.74, 0.60));
        painter.fillPath(tilePath(tile, corner), gradient);
        // A side of 40 gives a glyph of 18 drawn at offset 11. On a screen with ratio 2 it is
        // rendered at 36 × 36 and drawn into the same 18 × 18 rectangle, which keeps it sharp.
        const int glyph = qRound(side * 0.46);
        const QImage symbol =
            SymbolIcons::render(templateIcon(deployTemplate), Qt::white,
                                QSize(glyph, glyph) * painter.device()->devicePixelRatio());
        painter.drawImage(QRectF((side - glyph) / 2.0, (side - glyph) / 2.0, glyph, glyph), symbol);
    }
    painter.restore();
}

void TemplateLogo::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintTile(painter, m_template, m_size, m_corner, m_image);
}
