#pragma once

// How the Runner model and the helpers it owns make one guest call: the Runner's scope, the
// text a failure leaves in the model's lastError, and the two ways a failure is folded in.
// Lives as long as the model that owns it, on the GUI thread.

#include "guest-api/BucketService.h"

#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

class RunnerCalls final {
public:
    // Replaces the model's lastError; none clears it.
    using ErrorSink = std::function<void(std::optional<QString>)>;

    // `service` is not owned and must outlive this object.
    RunnerCalls(BucketService& service, ErrorSink setLastError);

    BucketService& service() const { return m_service; }

    // The scope a Runner is addressed by: its pocId, else "local".
    static QString scope(const BucketSummary& runner);
    // The text of a guest failure: the guest's own "error" from a JSON reply body, a sentence
    // for a duplicate Runner name, else the error's description.
    static QString friendlyServiceError(const std::exception& error);
    // The text stored when the guest lists a Runner whose id cannot name a folder.
    static QString unsafeRunnerIdText(const QString& bucketId);

    void setLastError(std::optional<QString> error) const { m_setLastError(std::move(error)); }
    void recordFailure(const std::exception& error) const;

    // Awaits one guest call. `recording`: a failure's text goes to lastError and the answer is
    // none (false for calls without a result). `silently`: the same answer, lastError untouched.
    template <typename T> QCoro::Task<std::optional<T>> recording(QCoro::Task<T> call) const;
    QCoro::Task<bool> recording(QCoro::Task<> call) const;
    template <typename T> static QCoro::Task<std::optional<T>> silently(QCoro::Task<T> call);
    static QCoro::Task<bool> silently(QCoro::Task<> call);

private:
    BucketService& m_service;
    ErrorSink m_setLastError;
};

template <typename T>
QCoro::Task<std::optional<T>> RunnerCalls::recording(QCoro::Task<T> call) const
{
    try {
        co_return co_await std::move(call);
    } catch (const std::exception& error) {
        recordFailure(error);
    }
    co_return std::nullopt;
}

template <typename T> QCoro::Task<std::optional<T>> RunnerCalls::silently(QCoro::Task<T> call)
{
    try {
        co_return co_await std::move(call);
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}
