#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent>

#include <exception>
#include <type_traits>
#include <variant>

namespace core {

// Runs blocking work (copies, hashing) on the global thread pool and resumes the awaiting
// coroutine in its own thread with the result; whatever the work throws is rethrown there.
template <typename Work> auto offThread(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        // The future is a named local: GCC 12 mishandles awaited temporaries.
        struct Failure {
            std::exception_ptr error;
        };
        QFuture<Failure> future = QtConcurrent::run([work = std::move(work)]() mutable -> Failure {
            try {
                work();
                return {};
            } catch (...) {
                return {std::current_exception()};
            }
        });
        co_await qCoro(future).waitForFinished();
        const Failure failure = future.result();
        if (failure.error)
            std::rethrow_exception(failure.error);
    } else {
        using Outcome = std::variant<Result, std::exception_ptr>;
        QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable -> Outcome {
            try {
                return Outcome(std::in_place_index<0>, work());
            } catch (...) {
                return Outcome(std::in_place_index<1>, std::current_exception());
            }
        });
        co_await qCoro(future).waitForFinished();
        Outcome outcome = future.takeResult();
        if (outcome.index() == 1)
            std::rethrow_exception(std::get<1>(outcome));
        co_return std::move(std::get<0>(outcome));
    }
}

} // namespace core
