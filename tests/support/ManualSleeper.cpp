/*
 * A sleep outside auto-advance mode parks its coroutine in m_pending, and it leaves when advance()
 * reaches its end, its token is cancelled or the sleeper is destroyed. Each of these erases the
 * entry before resuming it, since the coroutine runs at once, inside that call, and may change the
 * list by sleeping again.
 */
#include "ManualSleeper.h"

#include "ManualClock.h"

#include <algorithm>

namespace testsupport {

struct ManualSleeper::Awaiter {
    Pending* pending;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { pending->waiter = waiter; }
    void await_resume() const noexcept {}
};

ManualSleeper::ManualSleeper(ManualClock* clock)
    : m_clock(clock)
{
}

ManualSleeper::~ManualSleeper()
{
    // Set first, so a coroutine resumed below that sleeps again throws instead of adding an entry.
    m_closing = true;
    while (!m_pending.empty()) {
        auto pending = m_pending.front();
        m_pending.erase(m_pending.begin());
        pending->cancelled = true;
        resume(pending);
    }
}

void ManualSleeper::moveTo(std::chrono::milliseconds time)
{
    // A resumed coroutine may itself have advanced time past this point, and time must not go
    // back.
    if (time <= m_now)
        return;
    if (m_clock)
        m_clock->advance(time - m_now);
    m_now = time;
}

void ManualSleeper::resume(const std::shared_ptr<Pending>& pending)
{
    // The handle is emptied before resuming, so a second call cannot resume the same coroutine.
    if (auto waiter = std::exchange(pending->waiter, {}))
        waiter.resume();
}

void ManualSleeper::advance(std::chrono::milliseconds by)
{
    const auto target = m_now + std::max(by, std::chrono::milliseconds(0));
    for (;;) {
        // The earliest sleep to end; among equal ends, the one requested first.
        const auto next =
            std::min_element(m_pending.begin(), m_pending.end(),
                             [](const auto& a, const auto& b) { return a->end < b->end; });
        if (next == m_pending.end() || (*next)->end > target)
            break;
        auto pending = *next;
        m_pending.erase(next);
        // Time stands at this sleep's end when it resumes: with a target of 10 s, one ending at 4
        // s that then sleeps 3 s ends at 7 s, still within this loop.
        moveTo(pending->end);
        resume(pending);
    }
    moveTo(target);
}

QCoro::Task<void> ManualSleeper::doSleep(std::chrono::milliseconds duration,
                                         core::CancelToken token)
{
    m_requests.push_back(duration);
    if (m_closing)
        throw core::CancelledError();
    token.throwIfCancelled();
    duration = std::max(duration, std::chrono::milliseconds(0));
    if (m_autoAdvance) {
        advance(duration);
        co_return;
    }
    auto pending = std::make_shared<Pending>();
    pending->end = m_now + duration;
    m_pending.push_back(pending);
    const auto registration = token.onCancel(this, [this, pending] {
        const auto it = std::find(m_pending.begin(), m_pending.end(), pending);
        if (it == m_pending.end())
            return;
        m_pending.erase(it);
        pending->cancelled = true;
        resume(pending);
    });
    co_await Awaiter{pending.get()};
    if (pending->cancelled)
        throw core::CancelledError();
}

} // namespace testsupport
