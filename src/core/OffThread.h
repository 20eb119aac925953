#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QtConcurrent>

#include <exception>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace core {

// Where off-thread work runs: the global thread pool for work that ends soon (copies, hashing),
// or a thread of its own for work that may block for long (a child process waited on until its
// deadline), so that the shared pool never waits behind it.
enum class OffThreadPlace { pool, ownThread };

namespace detail {

template <typename Work>
QFuture<std::invoke_result_t<Work>> startOffThread(Work work, OffThreadPlace place)
{
    using Result = std::invoke_result_t<Work>;
    if (place == OffThreadPlace::pool)
        return QtConcurrent::run(std::move(work));
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    std::thread([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    }).detach();
    return future;
}

} // namespace detail

// Runs blocking work off the calling thread (see OffThreadPlace) and resumes the awaiting
// coroutine in its own thread with the result; whatever the work throws is rethrown there.
template <typename Work>
auto offThread(Work work, OffThreadPlace place = OffThreadPlace::pool)
    -> QCoro::Task<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        struct Failure {
            std::exception_ptr error;
        };
        QFuture<Failure> future = detail::startOffThread(
            [work = std::move(work)]() mutable -> Failure {
                try {
                    work();
                    return {};
                } catch (...) {
                    return {std::current_exception()};
                }
            },
            place);
        co_await qCoro(future).waitForFinished();
        const Failure failure = future.result();
        if (failure.error)
            std::rethrow_exception(failure.error);
    } else {
        using Outcome = std::variant<Result, std::exception_ptr>;
        QFuture<Outcome> future = detail::startOffThread(
            [work = std::move(work)]() mutable -> Outcome {
                try {
                    return Outcome(std::in_place_index<0>, work());
                } catch (...) {
                    return Outcome(std::in_place_index<1>, std::current_exception());
                }
            },
            place);
        co_await qCoro(future).waitForFinished();
        Outcome outcome = future.takeResult();
        if (outcome.index() == 1)
            std::rethrow_exception(std::get<1>(outcome));
        co_return std::move(std::get<0>(outcome));
    }
}

} // namespace core
