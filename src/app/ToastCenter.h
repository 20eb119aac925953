#pragma once

#include "RunnerToast.h"
#include "core/CancelToken.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

namespace core {
class Sleeper;
}

namespace app {

// Which Runner toast is on screen and when it goes: at most one at a time, taken away by itself
// `dismissAfter` after it was shown, or at once by dismiss(). Lives on the GUI thread.
class ToastCenter final : public QObject {
    Q_OBJECT
public:
    // `sleeper` must outlive the center's pending dismissal.
    ToastCenter(std::chrono::milliseconds dismissAfter, core::Sleeper& sleeper,
                QObject* parent = nullptr);
    ~ToastCenter() override;

    // The toast on screen; none when the center is made.
    const std::optional<RunnerToast>& current() const { return m_current; }
    std::chrono::milliseconds dismissAfter() const { return m_dismissAfter; }
    // Whether an automatic dismissal is waiting.
    bool isDismissalPending() const { return m_pending; }

    // Puts `toast` on screen, replacing any current one, and restarts the display time.
    void show(const RunnerToast& toast);
    // Takes the current toast off screen at once.
    void dismiss();

signals:
    // Only when the toast on screen actually changes.
    void currentChanged();

private:
    static QCoro::Task<void> dismissLater(QPointer<ToastCenter> center, core::Sleeper* sleeper,
                                          std::chrono::milliseconds after, core::CancelToken token);
    void setCurrent(const std::optional<RunnerToast>& toast);
    void cancelDismissal();

    std::chrono::milliseconds m_dismissAfter;
    core::Sleeper* m_sleeper;
    std::optional<RunnerToast> m_current;
    std::optional<core::CancelToken> m_dismissal;
    bool m_pending = false;
};

} // namespace app
