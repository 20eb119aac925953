#pragma once

#include "core/Sleeper.h"

#include <QObject>

#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

namespace testsupport {

class ManualClock;

// A Sleeper on virtual time. Every requested duration is recorded. A sleep completes when the
// test advances virtual time past its end (advance), or at once in auto-advance mode, which
// moves virtual time (and the clock, if any) by the duration. Cancelling a pending sleep makes
// it throw CancelledError through the event loop, as the real sleeper does; destroying the
// sleeper cancels every pending sleep. Used from one thread.
class ManualSleeper final : public QObject, public core::Sleeper {
public:
    explicit ManualSleeper(ManualClock* clock = nullptr);
    ~ManualSleeper() override;

    void setAutoAdvance(bool on) { m_autoAdvance = on; }

    // Moves virtual time forward, resuming (inside this call, in order of their end) the sleeps
    // that end by then. A resumed sleeper that sleeps again is resumed too if its new sleep
    // also ends by then, so a loop sleeping 2 s runs five times in advance(10s).
    void advance(std::chrono::milliseconds by);

    // Virtual time passed since the sleeper was made.
    std::chrono::milliseconds elapsed() const { return m_now; }
    const std::vector<std::chrono::milliseconds>& requests() const { return m_requests; }
    int pendingCount() const { return int(m_pending.size()); }

protected:
    QCoro::Task<void> doSleep(std::chrono::milliseconds duration, core::CancelToken token) override;

private:
    struct Pending {
        std::chrono::milliseconds end{};
        std::coroutine_handle<> waiter;
        bool cancelled = false;
    };
    struct Awaiter;

    void moveTo(std::chrono::milliseconds time);
    static void resume(const std::shared_ptr<Pending>& pending);

    ManualClock* m_clock;
    bool m_autoAdvance = false;
    bool m_closing = false;
    std::chrono::milliseconds m_now{0};
    std::vector<std::chrono::milliseconds> m_requests;
    std::vector<std::shared_ptr<Pending>> m_pending;
};

} // namespace testsupport
