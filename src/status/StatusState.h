#pragma once

#include "StatusKind.h"
#include "core/KeyedTask.h"

#include <QObject>

#include <functional>
#include <optional>

namespace core {
class Sleeper;
}

namespace app {

// A screen's optional status and the rule that takes it away: a hud or toast is cleared
// `dismissAfter` seconds after it was set, unless it was replaced meanwhile; a progress status
// stays until the screen replaces or clears it. Setting a different value restarts the wait;
// setting an equal value keeps the running one. Lives on the GUI thread.
class StatusState final : public QObject {
    Q_OBJECT
public:
    // `sleeper` must outlive the pending waits.
    StatusState(double dismissAfter, core::Sleeper& sleeper, QObject* parent = nullptr);

    const std::optional<StatusKind>& status() const { return m_status; }
    void setStatus(const std::optional<StatusKind>& status);
    double dismissAfter() const { return m_dismissAfter; }
    // Whether a dismissal wait is running.
    bool isDismissalPending() const { return m_dismissal.key() && m_dismissal.isRunning(); }

    // Runs when a toast's action button is pressed.
    void setOnAction(std::function<void()> onAction) { m_onAction = std::move(onAction); }
    // The action of the toast `pressed`: runs onAction once and clears the toast. Does nothing
    // when `pressed` is no longer the status (a second press while the card leaves). A status
    // that onAction itself sets is left in place.
    void triggerAction(const StatusKind& pressed);

signals:
    void statusChanged();

private:
    QCoro::Task<void> dismissLater(StatusKind shown, core::CancelToken token);

    double m_dismissAfter;
    core::Sleeper* m_sleeper;
    std::function<void()> m_onAction;
    std::optional<StatusKind> m_status;
    core::KeyedTask<StatusKind> m_dismissal;
};

} // namespace app
