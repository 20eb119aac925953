/*
 * Keeps one toast and one live timer for it. Each show() cancels the previous token and detaches a
 * new sleep with its own, so an older sleep cannot remove a newer toast. With 3000 ms, a toast
 * replaced after 2000 ms leaves its successor up until 5000 ms.
 */
#include "ToastCenter.h"

#include "core/Detach.h"
#include "core/Sleeper.h"

namespace app {

ToastCenter::ToastCenter(std::chrono::milliseconds dismissAfter, core::Sleeper& sleeper,
                         QObject* parent)
    : QObject(parent)
    , m_dismissAfter(dismissAfter)
    , m_sleeper(&sleeper)
{
}

ToastCenter::~ToastCenter()
{
    cancelDismissal();
}

void ToastCenter::show(const RunnerToast& toast)
{
    cancelDismissal();
    setCurrent(toast);
    core::CancelToken token;
    m_dismissal = token;
    m_pending = true;
    // The task gets a guarded pointer and copies, as it may wake after the center is gone.
    core::detach(dismissLater(QPointer<ToastCenter>(this), m_sleeper, m_dismissAfter, token),
                 "toast dismissal");
}

void ToastCenter::dismiss()
{
    cancelDismissal();
    setCurrent(std::nullopt);
}

void ToastCenter::setCurrent(const std::optional<RunnerToast>& toast)
{
    // Showing an equal toast emits nothing, though show() still restarts its time.
    if (toast == m_current)
        return;
    m_current = toast;
    emit currentChanged();
}

void ToastCenter::cancelDismissal()
{
    if (m_dismissal)
        m_dismissal->cancel();
    m_pending = false;
}

QCoro::Task<void> ToastCenter::dismissLater(QPointer<ToastCenter> center, core::Sleeper* sleeper,
                                            std::chrono::milliseconds after,
                                            core::CancelToken token)
{
    // A sleep cut short (the sleeper going away) counts as ended; only a cancelled dismissal,
    // superseded by show() or dismiss(), leaves the toast alone.
    try {
        co_await sleeper->sleep(after, token);
    } catch (const core::CancelledError&) {
    }
    if (token.isCancelled() || !center)
        co_return;
    center->m_pending = false;
    center->setCurrent(std::nullopt);
}

} // namespace app
