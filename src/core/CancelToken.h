#pragma once

#include "Error.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

namespace core {

// Thrown by waits and operations that end because their CancelToken was cancelled.
class CancelledError final : public Error {
public:
    QString description() const override;
};

// A cheap, copyable handle to one shared cancellation state. Every copy sees the same
// state: cancelling any copy cancels them all, once and for good. A default-constructed
// token has a fresh state of its own (it is cancelled only through itself or its copies).
// All members may be called from any thread.
class CancelToken {
    struct State;
    struct Entry;

public:
    // Keeps a cancellation callback registered; destroying it unregisters the callback.
    // Create and destroy it in the thread of the callback's context object.
    class [[nodiscard]] Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

        void reset();

    private:
        friend class CancelToken;
        Registration(std::shared_ptr<State> state, std::shared_ptr<Entry> entry);
        std::shared_ptr<State> m_state;
        std::shared_ptr<Entry> m_entry;
    };

    CancelToken();

    void cancel() const;
    bool isCancelled() const;

    // Calls `callback` once, in `context`'s thread through its event loop, after the token
    // is cancelled (soon after registering when it already is). The callback is dropped
    // when the registration or `context` is destroyed first. It never runs inside cancel(),
    // so cancelling is safe from any code, whatever the callbacks do.
    Registration onCancel(QObject* context, std::function<void()> callback) const;

    // Throws CancelledError when the token is cancelled.
    void throwIfCancelled() const;

    friend bool operator==(const CancelToken& a, const CancelToken& b)
    {
        return a.m_state == b.m_state;
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace core
