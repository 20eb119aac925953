#pragma once

#include "CancelToken.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace core {

namespace detail {

// The part of KeyedTask that lives as a child of the owner, so that the owner's destruction
// cancels the current run even when the KeyedTask itself is held somewhere else.
class KeyedTaskGuard final : public QObject {
public:
    KeyedTaskGuard(QObject* owner, const char* what);
    ~KeyedTaskGuard() override;

    // `keepAlive` holds what the run needs until it ends (the factory whose captures the
    // coroutine reads).
    void start(QCoro::Task<void>&& run, CancelToken token, std::shared_ptr<void> keepAlive);
    void cancel();
    bool isRunning() const { return m_running && *m_running; }
    const CancelToken& token() const { return m_token; }

private:
    QByteArray m_what;
    CancelToken m_token;
    std::shared_ptr<bool> m_running;
};

} // namespace detail

// A task tied to a value and to the object that shows it, typically a widget: setKey starts
// a run when the key differs from the current one and cancels the run before it; the run is
// also cancelled when the owner or the KeyedTask is destroyed. A run that ends with
// CancelledError after being cancelled ends quietly; any other failure is logged as
// detach() does.
//
// The run is a coroutine made by the factory, which receives the run's CancelToken. A run
// outlives its owner when the owner goes while the run is suspended, so after EVERY co_await
// the run must check, before touching the owner or anything the owner owns, that it is still
// wanted: either `token.isCancelled()` (set the moment the owner starts dying) or a
// QPointer to the owner taken before the first co_await. For example:
//
//     m_load.setKey(id, [this, id](core::CancelToken token) -> QCoro::Task<void> {
//         QPointer self(this);
//         auto item = co_await m_client->fetch(id);
//         if (!self || token.isCancelled())
//             co_return;
//         self->show(item);
//     });
//
// The factory is kept alive until the run ends, so a coroutine lambda's captures stay valid.
// Capture only values and `this`; never references to locals of the caller. Use it from the
// owner's thread. `what` names the task in log lines.
template <std::equality_comparable Key> class KeyedTask final {
public:
    explicit KeyedTask(QObject* owner, const char* what = "keyed task")
        : m_guard(new detail::KeyedTaskGuard(owner, what))
    {
    }
    ~KeyedTask() { delete m_guard.data(); }

    KeyedTask(const KeyedTask&) = delete;
    KeyedTask& operator=(const KeyedTask&) = delete;

    // Starts `factory(token)` unless `key` equals the current key; returns whether it did.
    // Does nothing once the owner is gone.
    template <typename Factory>
    requires std::is_invocable_r_v < QCoro::Task<void>, std::decay_t<Factory>
    &, CancelToken > bool setKey(const Key& key, Factory&& factory)
    {
        if (!m_guard || (m_key && *m_key == key))
            return false;
        m_guard->cancel();
        m_key = key;
        CancelToken token;
        // A lambda coroutine keeps its captures in the closure, not in its frame: the closure
        // must live as long as the run.
        auto callable = std::make_shared<std::decay_t<Factory>>(std::forward<Factory>(factory));
        QCoro::Task<void> run = std::invoke(*callable, token);
        m_guard->start(std::move(run), token, std::move(callable));
        return true;
    }

    // Cancels the current run and forgets the key, so the next setKey starts a run.
    void reset()
    {
        if (m_guard)
            m_guard->cancel();
        m_key.reset();
    }

    const std::optional<Key>& key() const { return m_key; }
    // Whether the latest run has not finished yet.
    bool isRunning() const { return m_guard && m_guard->isRunning(); }

private:
    QPointer<detail::KeyedTaskGuard> m_guard;
    std::optional<Key> m_key;
};

} // namespace core
