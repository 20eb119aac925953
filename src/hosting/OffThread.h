#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent>

#include <exception>
#include <type_traits>
#include <variant>

namespace hosting {

// Runs blocking work (copies, hashing) on the global thread pool and resumes the awaiting
// coroutine in its own thread with the result; whatever the work throws is rethrown there.
template <typename Work>
auto offThread(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        const std::exception_ptr error =
            co_await QtConcurrent::run([work = std::move(work)]() mutable -> std::exception_ptr {
                try {
                    work();
                    return {};
                } catch (...) {
                    return std::current_exception();
                }
            });
        if (error)
            std::rethrow_exception(error);
    } else {
        using Outcome = std::variant<Result, std::exception_ptr>;
        Outcome outcome =
            co_await QtConcurrent::run([work = std::move(work)]() mutable -> Outcome {
                try {
                    return Outcome(std::in_place_index<0>, work());
                } catch (...) {
                    return Outcome(std::in_place_index<1>, std::current_exception());
                }
            });
        if (outcome.index() == 1)
            std::rethrow_exception(std::get<1>(outcome));
        co_return std::move(std::get<0>(outcome));
    }
}

} // namespace hosting
