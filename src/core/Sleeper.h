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

// Sleeps on a QTimer in the calling thread. It keeps no state, so one serves every thread.
class SystemSleeper final : public Sleeper {
protected:
    QCoro::Task<void> doSleep(std::chrono::milliseconds duration, CancelToken token) override;
};

// Waits through another sleeper, which must outlive it and work on the thread that waits: how
// the application's one sleeper is given to an owner that keeps a sleeper of its own.
class LentSleeper final : public Sleeper {
public:
    explicit LentSleeper(Sleeper& lender)
        : m_lender(lender)
    {
    }

protected:
    QCoro::Task<void> doSleep(std::chrono::milliseconds duration, CancelToken token) override
    {
        return m_lender.sleep(duration, std::move(token));
    }

private:
    Sleeper& m_lender;
};

} // namespace core
