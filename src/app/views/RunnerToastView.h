#pragma once

#include "widgets/OverlayCardHost.h"

#include "app/RunnerToast.h"

#include <QWidget>

#include <functional>

class QPushButton;

namespace app {

class LineLimitedLabel;

// The card of a Runner toast: a green or red dot, the title and subtitle, and one action
// button. A click on the card outside the button runs onDismiss. The overlay that floats the
// card draws its shadow (`shadow`).
class RunnerToastView final : public QWidget {
    Q_OBJECT
public:
    RunnerToastView(const RunnerToast& toast, std::function<void()> onAction = {},
                    std::function<void()> onDismiss = {}, QWidget* parent = nullptr);

    const RunnerToast& toast() const { return m_toast; }
    // Shows another toast in the same card.
    void setToast(const RunnerToast& toast);
    void setOnAction(std::function<void()> onAction) { m_onAction = std::move(onAction); }
    void setOnDismiss(std::function<void()> onDismiss) { m_onDismiss = std::move(onDismiss); }

    static constexpr int textWidth = 240;
    // Black at 33 %, blurred over 8 px, 3 px down.
    static constexpr CardShadow shadow{0.33, 8, 3};

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    RunnerToast m_toast;
    std::function<void()> m_onAction;
    std::function<void()> m_onDismiss;
    QWidget* m_dot;
    LineLimitedLabel* m_title;
    LineLimitedLabel* m_subtitle;
    QPushButton* m_action;
    bool m_pressed = false;
};

} // namespace app
