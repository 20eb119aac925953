/*
 * Carries a cancellation from any thread to callbacks that run in the threads of their context
 * objects. cancel queues the registered callbacks through Qt's event loop, onCancel queues one at
 * once if the token is already cancelled, and a Registration withdraws its callback when reset or
 * destroyed. The shared state's mutex orders these three against each other.
 */
#include "CancelToken.h"

#include <QMetaObject>

#include <mutex>
#include <vector>

namespace core {

QString CancelledError::description() const
{
    return QStringLiteral("cancelled");
}

struct CancelToken::Entry {
    QObject* context = nullptr;
    std::function<void()> callback;
    // Cleared by the callback's run or by reset, whichever comes first, so the callback runs at
    // most once.
    std::atomic<bool> active{true};
};

struct CancelToken::State {
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    std::vector<std::shared_ptr<Entry>> entries;

    static void post(const std::shared_ptr<Entry>& entry);
};

// Queues the callback in the context's thread. Called with the state's mutex held, so the
// registration (and with it, by the documented rule, the context) cannot go away meanwhile.
void CancelToken::State::post(const std::shared_ptr<Entry>& entry)
{
    // The lambda shares ownership of the entry, which therefore outlives a Registration dropped
    // while the call is still queued.
    QMetaObject::invokeMethod(
        entry->context,
        [entry] {
            if (entry->active.exchange(false))
                entry->callback();
        },
        Qt::QueuedConnection);
}

CancelToken::CancelToken()
    : m_state(std::make_shared<State>())
{
}

void CancelToken::cancel() const
{
    std::lock_guard lock(m_state->mutex);
    // A second cancel finds the flag set and queues nothing.
    if (m_state->cancelled.exchange(true))
        return;
    for (const auto& entry : m_state->entries)
        State::post(entry);
    m_state->entries.clear();
}

bool CancelToken::isCancelled() const
{
    return m_state->cancelled.load();
}

void CancelToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancelledError();
}

CancelToken::Registration CancelToken::onCancel(QObject* context,
                                                std::function<void()> callback) const
{
    Q_ASSERT(context);
    auto entry = std::make_shared<Entry>();
    entry->context = context;
    entry->callback = std::move(callback);
    // Testing the flag and adding the entry under one lock means a concurrent cancel either finds
    // the entry or is seen here.
    std::lock_guard lock(m_state->mutex);
    if (m_state->cancelled.load())
        State::post(entry);
    else
        m_state->entries.push_back(entry);
    return Registration(m_state, entry);
}

CancelToken::Registration::Registration(std::shared_ptr<State> state, std::shared_ptr<Entry> entry)
    : m_state(std::move(state))
    , m_entry(std::move(entry))
{
}

CancelToken::Registration::Registration(Registration&& other) noexcept
    : m_state(std::move(other.m_state))
    , m_entry(std::move(other.m_entry))
{
}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept
{
    if (this != &other) {
        // The callback held so far is withdrawn before the new one is taken over.
        reset();
        m_state = std::move(other.m_state);
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

CancelToken::Registration::~Registration()
{
    reset();
}

void CancelToken::Registration::reset()
{
    // Empty after a move or an earlier reset.
    if (!m_entry)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        // Stops a callback that is queued but has not begun; one already running in another thread
        // is not waited for.
        m_entry->active.store(false);
        std::erase(m_state->entries, m_entry);
    }
    m_entry.reset();
    m_state.reset();
}

} // namespace core
