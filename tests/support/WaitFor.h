#pragma once

#include "core/Detach.h"
#include "core/Error.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace testsupport {

// Runs the event loop until the task ends and returns its result or rethrows what it threw.
// Use it instead of QCoro::waitFor, which in QCoro 0.8 never returns when the task throws.
template <typename T> T waitFor(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    // A plain function, not a lambda: a lambda coroutine's captures die with the closure.
    struct Runner {
        static QCoro::Task<void> run(QCoro::Task<T> awaited, QEventLoop& eventLoop, bool& finished,
                                     std::exception_ptr& failure, decltype(result)& value)
        {
            try {
                if constexpr (std::is_void_v<T>)
                    co_await awaited;
                else
                    value.emplace(co_await awaited);
            } catch (...) {
                failure = std::current_exception();
            }
            finished = true;
            eventLoop.quit();
        }
    };
    auto runner = Runner::run(std::move(task), loop, done, error, result);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// The text of the error `body` throws, or "" when it succeeds. `body` is a callable or a task;
// an error of another type than `E` goes on to the test.
template <typename E = core::Error, typename Body> QString failureOf(Body&& body)
{
    try {
        if constexpr (std::is_invocable_v<Body>)
            std::forward<Body>(body)();
        else
            testsupport::waitFor(std::move(body));
    } catch (const E& error) {
        return error.description();
    }
    return {};
}

namespace detail {
template <typename T>
QCoro::Task<void> keepResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> result)
{
    result->emplace(co_await task);
}
} // namespace detail

// Lets `task` run on while the test goes on, and answers where its value will be once it has
// ended (at once for a task that ends without waiting). Let the event loop run (QTRY_…) for a
// waiting task to end. A task that throws leaves it empty and logs what it threw.
template <typename T> std::shared_ptr<std::optional<T>> started(QCoro::Task<T>&& task)
{
    auto result = std::make_shared<std::optional<T>>();
    core::detach(detail::keepResult(std::move(task), result), "a task the test started");
    return result;
}

} // namespace testsupport
