#pragma once

#include <coroutine>
#include <vector>

namespace platform {

// Something coroutines wait on until it is notified; notifyAll() resumes every waiter at once,
// in the notifier's call. Unlike awaiting a Qt signal through qCoro (a queued resumption per
// connection, which breaks when the signal fires twice before the coroutine runs), it can be
// notified any number of times. Waiters left when it is destroyed are never resumed.
class Wakeup final {
public:
    auto wait()
    {
        struct Awaiter {
            Wakeup& wakeup;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle)
            {
                wakeup.m_waiters.push_back(handle);
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

    void notifyAll()
    {
        // Waiters that wait again while being resumed wait for the next notification.
        std::vector<std::coroutine_handle<>> waiters;
        waiters.swap(m_waiters);
        for (const auto handle : waiters)
            handle.resume();
    }

private:
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace platform
