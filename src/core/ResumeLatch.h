#pragma once

#include <QTimer>

#include <coroutine>
#include <utility>

namespace core::detail {

// A one-shot event one coroutine can co_await. open() resumes the waiting coroutine through
// the event loop of the current thread, never inside open() itself: open() is usually called
// from a signal of an object that the resumed coroutine may destroy. Opening twice is harmless.
// Lives in the waiting coroutine's frame; used from one thread.
class ResumeLatch {
public:
    ResumeLatch() = default;
    ResumeLatch(const ResumeLatch&) = delete;
    ResumeLatch& operator=(const ResumeLatch&) = delete;

    void open()
    {
        if (m_open)
            return;
        m_open = true;
        if (auto waiter = std::exchange(m_waiter, {}))
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }
    bool isOpen() const { return m_open; }

    // The awaiter is a separate object pointing here: the compiler may copy awaiters.
    auto operator co_await() noexcept
    {
        struct Awaiter {
            ResumeLatch* latch;
            bool await_ready() const noexcept { return latch->m_open; }
            void await_suspend(std::coroutine_handle<> waiter) noexcept
            {
                latch->m_waiter = waiter;
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    bool m_open = false;
    std::coroutine_handle<> m_waiter;
};

} // namespace core::detail
