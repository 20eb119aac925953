/*
 * Floats a card over a content widget and moves it in and out, driven by one number, the presence,
 * from 0 (gone) to 1 (in place). present() and withdraw() flip m_presented first and then animate;
 * each animation value goes through setPresence() to the effect, for opacity and scale, and to
 * relayout(), for position. Resizes of the content and layout requests around the card also end in
 * relayout(), which works out the place afresh from the current sizes. The effect renders host and
 * card as one pixmap and lays a blurred black copy of its alpha beneath.
 */
#include "OverlayCardHost.h"

#include <QEvent>
#include <QGraphicsEffect>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <vector>

namespace app {

namespace {

// Three box blurs, close to a gaussian, over an alpha channel of w × h values.
void boxBlur(std::vector<int>& alpha, int w, int h, int radius)
{
    std::vector<int> line(size_t(std::max(w, h)));
    const auto pass = [&](int count, int length, auto at) {
        for (int i = 0; i < count; ++i) {
            int sum = 0;
            for (int k = -radius; k <= radius; ++k)
                sum += at(i, std::clamp(k, 0, length - 1));
            for (int j = 0; j < length; ++j) {
                // The result waits in a separate line because the window must still subtract the
                // unblurred values behind it.
                line[size_t(j)] = sum / (2 * radius + 1);
                sum += at(i, std::min(j + radius + 1, length - 1)) - at(i, std::max(j - radius, 0));
            }
            for (int j = 0; j < length; ++j)
                at(i, j) = line[size_t(j)];
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(h, w, [&](int y, int x) -> int& { return alpha[size_t(y * w + x)]; });
        pass(w, h, [&](int x, int y) -> int& { return alpha[size_t(y * w + x)]; });
    }
}

// The shadow of what `source` draws: its alpha, blurred and tinted black at `opacity`.
QImage shadowOf(const QPixmap& source, const CardShadow& shadow)
{
    const QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    std::vector<int> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y * w + x)] = qAlpha(row[x]);
    }
    // The alpha values are device pixels, so the blur is scaled by the pixel ratio, then split
    // over the three rounds: 30 px gives radius 10 at ratio 1 and 20 at ratio 2.
    const int radius = std::max(1, int(std::lround(shadow.blur * image.devicePixelRatio() / 3)));
    boxBlur(alpha, w, h, radius);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    // Without the same ratio the shadow would be drawn at another size than its source on a
    // high-density screen.
    out.setDevicePixelRatio(image.devicePixelRatio());
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgba(0, 0, 0, int(alpha[size_t(y * w + x)] * shadow.opacity));
    }
    return out;
}

} // namespace

// Draws its widget with a shadow, faded and scaled about the widget's centre.
class FadeScaleEffect final : public QGraphicsEffect {
public:
    FadeScaleEffect(const CardShadow& shadow, QObject* parent)
        : QGraphicsEffect(parent)
        , m_shadow(shadow)
    {
    }

    void set(qreal opacity, qreal scale)
    {
        if (qFuzzyCompare(opacity, m_opacity) && qFuzzyCompare(scale, m_scale))
            return;
        m_opacity = opacity;
        m_scale = scale;
        update();
    }

protected:
    void draw(QPainter* painter) override
    {
        if (m_opacity <= 0.001)
            return;
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset,
                                            QGraphicsEffect::PadToEffectiveBoundingRect);
        if (pixmap.isNull())
            return;
        const QSizeF size = pixmap.deviceIndependentSize();
        const QPointF centre = QPointF(offset) + QPointF(size.width() / 2, size.height() / 2);
        painter->save();
        // The pixmap and its offset are in device coordinates, so the painter's own transform must
        // not be applied a second time.
        painter->setWorldTransform(QTransform());
        painter->setOpacity(m_opacity);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // Moving the centre to the origin and back keeps it fixed while scaling: with the centre
        // at x = 100 and a scale of 0.86, x = 0 lands on 14.
        painter->translate(centre);
        painter->scale(m_scale, m_scale);
        painter->translate(-centre);
        // Drawn before the pixmap so that it lies underneath, and with the same painter state so
        // that it fades and scales along.
        if (m_shadow.opacity > 0)
            painter->drawImage(QPointF(offset) + QPointF(0, m_shadow.down),
                               shadowOf(pixmap, m_shadow));
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    CardShadow m_shadow;
    qreal m_opacity = 1;
    qreal m_scale = 1;
};

OverlayCardHost::OverlayCardHost(QWidget* content, QWidget* card, const Options& options)
    : QWidget(content)
    , m_content(content)
    , m_card(card)
    , m_options(options)
    , m_effect(new FadeScaleEffect(options.shadow, this))
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(card->objectName() + QStringLiteral("Host"));
    m_card->setParent(this);
    // The card's place inside the host is set once, here; afterwards relayout() moves the host and
    // only resizes the card.
    m_card->move(m_options.shadowRoom.left(), m_options.shadowRoom.top());
    setGraphicsEffect(m_effect);
    m_animation->setObjectName(QStringLiteral("overlayCardAnimation"));
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setPresence(value.toReal()); });
    // Also emitted when the card has come in, and then the host must stay visible.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        if (!m_presented)
            hide();
    });
    content->installEventFilter(this);
    m_card->installEventFilter(this);
    hide();
    // The effect starts out fully opaque and unscaled, so the gone state has to be set explicitly.
    setPresence(0);
}

bool OverlayCardHost::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void OverlayCardHost::present()
{
    if (m_presented)
        return;
    // Must be set before animateTo(), since setPresence() and the decision to hide both read it.
    m_presented = true;
    show();
    raise();
    animateTo(1);
}

void OverlayCardHost::withdraw()
{
    if (!m_presented)
        return;
    m_presented = false;
    animateTo(0);
}

void OverlayCardHost::animateTo(qreal target)
{
    m_animation->stop();
    if (!m_options.animated || m_options.duration.count() <= 0) {
        setPresence(target);
        if (!m_presented)
            hide();
        return;
    }
    m_animation->setDuration(int(m_options.duration.count()));
    // Starting from the current presence avoids a jump when the direction changes midway: a card
    // withdrawn at 0.6 runs from 0.6 to 0, over the full duration.
    m_animation->setStartValue(m_presence);
    m_animation->setEndValue(target);
    m_animation->start();
}

void OverlayCardHost::setPresence(qreal presence)
{
    m_presence = std::clamp(presence, 0.0, 1.0);
    // With scaleFrom 0.86, a presence of 0.5 gives a scale of 0.93. A sliding card keeps its full
    // size.
    const qreal scale = m_options.transition == Transition::scale
                            ? m_options.scaleFrom + (1 - m_options.scaleFrom) * m_presence
                            : 1.0;
    m_effect->set(m_presence, scale);
    // The card takes no clicks on its way out.
    setAttribute(Qt::WA_TransparentForMouseEvents, !m_presented);
    relayout();
}

QRect OverlayCardHost::restingCardRect() const
{
    if (!m_content)
        return {};
    // The maximum size is applied last, so it wins over the hint and the minimums.
    const QSize size = m_card->sizeHint()
                           .expandedTo(m_card->minimumSizeHint())
                           .expandedTo(m_card->minimumSize())
                           .boundedTo(m_card->maximumSize());
    const QRect area = m_content->rect();
    const int d = m_options.edgeDistance;
    switch (m_options.placement) {
    case Placement::bottomTrailing:
        // QRect::right() and bottom() are one less than the true edge, hence the + 1: in a content
        // 800 wide, a card 200 wide at distance 20 starts at x = 580.
        return QRect(
            QPoint(area.right() + 1 - d - size.width(), area.bottom() + 1 - d - size.height()),
            size);
    case Placement::bottom:
        return QRect(QPoint(area.left() + (area.width() - size.width()) / 2,
                            area.bottom() + 1 - d - size.height()),
                     size);
    case Placement::centre:
        break;
    }
    return QRect(QPoint(area.left() + (area.width() - size.width()) / 2,
                        area.top() + (area.height() - size.height()) / 2),
                 size);
}

void OverlayCardHost::relayout()
{
    if (!m_content)
        return;
    QRect cardRect = restingCardRect();
    if (m_options.transition == Transition::slideFromBottom) {
        // Gone means just below the content's bottom edge.
        const int travel = m_content->height() - cardRect.top();
        // With a content 600 high and the card resting at y = 500, travel is 100; at presence 0.25
        // the card is 75 lower, and at 0 its top is at 600.
        cardRect.translate(0, int(std::lround((1 - m_presence) * travel)));
    }
    m_card->resize(cardRect.size());
    // The host is larger than the card by the shadow room, which cancels the card's offset inside
    // it and puts the card exactly on cardRect.
    setGeometry(cardRect.marginsAdded(m_options.shadowRoom));
}

bool OverlayCardHost::event(QEvent* event)
{
    // Qt posts this to the host when the card's own size hint or limits change, as the host has no
    // layout to handle it.
    if (event->type() == QEvent::LayoutRequest)
        relayout();
    return QWidget::event(event);
}

bool OverlayCardHost::eventFilter(QObject* watched, QEvent* event)
{
    // A layout request sent to the card itself comes from a change inside its layout, such as a
    // new text. The events are watched and then passed on.
    if ((watched == m_content && event->type() == QEvent::Resize) ||
        (watched == m_card && event->type() == QEvent::LayoutRequest))
        relayout();
    return QWidget::eventFilter(watched, event);
}

} // namespace app
