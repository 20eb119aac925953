/*
 * Turns each signal into a cancellable sleep followed by its action. A new signal cancels the
 * current item's token and stores its own item, then has the sleep started on the debouncer's
 * thread; an older sleep that still wakes finds its token cancelled and ends without acting.
 */
#include "VibeSourceDebouncer.h"

#include "core/Detach.h"

#include <QPointer>
#include <QThread>

namespace {

// A plain function, not a lambda: its parameters live in the coroutine frame.
QCoro::Task<> runWhenQuiet(QPointer<VibeSourceDebouncer> owner, core::Sleeper* sleeper,
                           std::chrono::milliseconds delay, std::function<void()> action,
                           core::CancelToken token)
{
    try {
        co_await sleeper->sleep(delay, token);
    } catch (const core::CancelledError&) {
        co_return;
    }
    // The sleep can finish normally and still be outdated: the debouncer may be gone, or a newer
    // signal may have cancelled this token.
    if (!owner || token.isCancelled())
        co_return;
    action();
}

} // namespace

VibeSourceDebouncer::VibeSourceDebouncer(std::chrono::milliseconds quietWindow,
                                         core::Sleeper& sleeper, QObject* parent)
    : QObject(parent)
    , m_quietWindow(quietWindow)
    , m_sleeper(sleeper)
{
}

VibeSourceDebouncer::~VibeSourceDebouncer()
{
    cancel();
}

void VibeSourceDebouncer::signal(std::function<void()> action)
{
    auto item = std::make_shared<WorkItem>(WorkItem{std::move(action), core::CancelToken()});
    {
        QMutexLocker locker(&m_lock);
        if (m_workItem)
            m_workItem->token.cancel();
        m_workItem = item;
    }
    if (QThread::currentThread() == thread())
        schedule(std::move(item));
    else
        QMetaObject::invokeMethod(
            this, [this, item] { schedule(item); }, Qt::QueuedConnection);
}

void VibeSourceDebouncer::cancel()
{
    QMutexLocker locker(&m_lock);
    if (m_workItem)
        m_workItem->token.cancel();
    m_workItem.reset();
}

void VibeSourceDebouncer::schedule(std::shared_ptr<WorkItem> item)
{
    // A queued call may arrive after a newer signal or a cancel; no sleep is started for it then.
    if (item->token.isCancelled())
        return;
    core::detach(runWhenQuiet(QPointer<VibeSourceDebouncer>(this), &m_sleeper, m_quietWindow,
                              item->action, item->token),
                 "source-folder debounce");
}
