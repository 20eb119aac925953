/*
 * Draws a state as a coloured dot, with a looping opacity animation for the one state that pulses.
 * State changes and show events both go through followState(), which starts, resumes or pauses the
 * animation. Its ticks write m_opacity and ask for a repaint, and paintEvent() uses that value
 * only while setting up.
 */
#include "LiveAppLEDDot.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include <QPainter>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

#include <utility>

LiveAppLEDDot::LiveAppLEDDot(LEDState state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("liveAppLEDDot"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Live App: ") + word(state));
}

QString LiveAppLEDDot::word(LEDState state)
{
    switch (state) {
    case LEDState::off:
        return QStringLiteral("off");
    case LEDState::settingUp:
        return QStringLiteral("setting up");
    case LEDState::active:
        return QStringLiteral("active");
    case LEDState::error:
        return QStringLiteral("error");
    }
    return {};
}

QColor LiveAppLEDDot::color() const
{
    switch (m_state) {
    case LEDState::settingUp:
    case LEDState::active:
        return ViewStyle::tintColor(RollupTint::green, palette());
    case LEDState::error:
        return ViewStyle::tintColor(RollupTint::red, palette());
    case LEDState::off:
        break;
    }
    return ViewStyle::secondaryColor(palette());
}

void LiveAppLEDDot::setState(LEDState state)
{
    if (state == m_state)
        return;
    m_state = state;
    setAccessibleName(QStringLiteral("Live App: ") + word(state));
    followState();
    update();
}

// The constructor starts no pulse, so a dot created while setting up begins here, once isVisible()
// is true.
void LiveAppLEDDot::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followState();
}

void LiveAppLEDDot::hideEvent(QHideEvent* event)
{
    if (m_pulse)
        m_pulse->pause();
    QWidget::hideEvent(event);
}

void LiveAppLEDDot::followState()
{
    const bool pulsing = m_state == LEDState::settingUp && isVisible();
    if (!pulsing) {
        if (m_pulse && m_pulse->state() == QAbstractAnimation::Running)
            m_pulse->pause();
        // A dot hidden while setting up keeps its dim flag and opacity for the next show; the
        // other states go back to full opacity.
        if (m_state != LEDState::settingUp) {
            m_dim = false;
            m_opacity = 1;
        }
        return;
    }
    if (!m_pulse) {
        m_pulse = new QSequentialAnimationGroup(this);
        // Each half ends at the value where the other begins, so the loop has no jump. Halfway
        // through the first half, at 500 ms, the eased opacity is 0.625.
        for (const auto& [from, to] : {std::pair{1.0, 0.25}, std::pair{0.25, 1.0}}) {
            auto* half = new QVariantAnimation(m_pulse);
            half->setStartValue(from);
            half->setEndValue(to);
            half->setDuration(1000);
            half->setEasingCurve(QEasingCurve::InOutQuad);
            connect(half, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
                m_opacity = value.toReal();
                update();
            });
            m_pulse->addAnimation(half);
        }
        m_pulse->setLoopCount(-1);
    }
    m_dim = true;
    // The endless loop never finishes by itself, so Stopped means a group that has not run yet. A
    // paused one continues from where it was.
    if (m_pulse->state() == QAbstractAnimation::Paused)
        m_pulse->resume();
    else if (m_pulse->state() == QAbstractAnimation::Stopped)
        m_pulse->start();
}

void LiveAppLEDDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_state == LEDState::settingUp ? m_opacity : 1.0);
    // The largest centred square: a 16 by 10 widget gives a side of 10 at x 3, y 0.
    const qreal side = std::min(width(), height());
    SymbolView::paintSymbol(painter,
                            QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                            QStringLiteral("circle.fill"), color());
}
