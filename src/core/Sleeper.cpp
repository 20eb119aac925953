/*
 * Both the timer and a cancellation open one latch; the token is checked afterwards to tell them
 * apart.
 */
#include "Sleeper.h"

#include "ResumeLatch.h"

#include <QTimer>

namespace core {

QCoro::Task<void> SystemSleeper::doSleep(std::chrono::milliseconds duration, CancelToken token)
{
    token.throwIfCancelled();
    // Declared first, so it outlives the callbacks that refer to it.
    detail::ResumeLatch latch;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&latch] { latch.open(); });
    const auto registration = token.onCancel(&timer, [&latch] { latch.open(); });
    timer.start(std::max(duration, std::chrono::milliseconds(0)));
    co_await latch;
    token.throwIfCancelled();
}

} // namespace core
