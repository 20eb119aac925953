#pragma once

#include "account-model/LiveAppBackendTruthLogic.h"

#include <QWidget>

class QSequentialAnimationGroup;

// A Runner's Live App indicator: a small dot, grey when off, green when active, red on error,
// and green pulsing between full and quarter opacity (one second each way) while the Runner is
// being set up on the cloud fallback. It pulses only while shown.
class LiveAppLEDDot final : public QWidget {
    Q_OBJECT
public:
    using LEDState = LiveAppBackendTruthLogic::LEDState;

    explicit LiveAppLEDDot(LEDState state, QWidget* parent = nullptr);

    LEDState state() const { return m_state; }
    void setState(LEDState state);
    // The pulse is running (its dim phase was set).
    bool dim() const { return m_dim; }
    // The opacity the dot is drawn at now.
    qreal opacity() const { return m_opacity; }
    QColor color() const;

    // "off", "setting up", "active", "error".
    static QString word(LEDState state);

    QSize sizeHint() const override { return {10, 10}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void followState();

    LEDState m_state;
    bool m_dim = false;
    qreal m_opacity = 1;
    QSequentialAnimationGroup* m_pulse = nullptr;
};
