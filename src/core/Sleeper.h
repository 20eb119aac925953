#pragma once

#include "CancelToken.h"

#include <QCoroTask>

#include <chrono>

namespace core {

// Waits. Every loop that waits takes a Sleeper so tests can run it without real time
// passing (see tests/support/ManualSleeper.h).
class Sleeper {
public:
    virtual ~Sleeper() = default;

    // Completes after `duration`, or throws CancelledError as soon as `token` is cancelled
    // (at once when it already is). Needs a running event loop in the calling thread.
    QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancelToken token = {})
    {
        return doSleep(duration, std::move(token));
    }

protected:
    virtual QCoro::Task<void> doSleep(std::chrono::milliseconds duration, CancelToken token) = 0;
};

// Sleeps on a QTimer in the calling thread.
class SystemSleeper final : public Sleeper {
protected:
    QCoro::Task<void> doSleep(std::chrono::milliseconds duration, CancelToken token) override;
};

} // namespace core
