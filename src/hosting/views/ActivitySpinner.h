#pragma once

#include <QTimer>
#include <QWidget>

namespace hosting {

// A spinning activity indicator without a label: a ring of fading ticks that turns while the
// widget is visible.
class ActivitySpinner final : public QWidget {
public:
    explicit ActivitySpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {24, 24}; }
    bool isSpinning() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    int m_step = 0;
};

} // namespace hosting
