#include "Sleeper.h"

#include "ResumeLatch.h"

#include <QTimer>

#include <atomic>

namespace core {

QCoro::Task<void> SystemSleeper::doSleep(std::chrono::milliseconds duration, CancelToken token)
{
    token.throwIfCancelled();
    detail::ResumeLatch latch;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&latch] { latch.open(); });
    const auto registration = token.onCancel(&timer, [&latch] { latch.open(); });
    timer.start(std::max(duration, std::chrono::milliseconds(0)));
    co_await latch;
    token.throwIfCancelled();
}

namespace {
std::atomic<Sleeper*> g_defaultSleeper{nullptr};
} // namespace

Sleeper& defaultSleeper()
{
    static SystemSleeper systemSleeper;
    Sleeper* sleeper = g_defaultSleeper.load();
    return sleeper ? *sleeper : systemSleeper;
}

void setDefaultSleeper(Sleeper* sleeper)
{
    g_defaultSleeper.store(sleeper);
}

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancelToken token)
{
    return defaultSleeper().sleep(duration, std::move(token));
}

} // namespace core
