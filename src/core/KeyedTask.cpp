/*
 * Awaits each run inside a supervising coroutine that logs its failures and then clears a flag
 * shared with the guard, which holds the token and flag of just the latest run.
 */
#include "KeyedTask.h"

#include "Detach.h"

namespace core::detail {

namespace {

QCoro::Task<void> supervise(QCoro::Task<void> run, CancelToken token, std::shared_ptr<bool> running,
                            QByteArray what, std::shared_ptr<void> keepAlive)
{
    // Held in this coroutine's frame, so the factory outlives the run that reads its captures.
    Q_UNUSED(keepAlive)
    try {
        co_await run;
    } catch (const CancelledError&) {
        // A CancelledError without a cancelled token was not asked for here, so it counts as a
        // failure.
        if (!token.isCancelled())
            logTaskFailure(what.constData(), std::current_exception());
    } catch (...) {
        logTaskFailure(what.constData(), std::current_exception());
    }
    *running = false;
}

} // namespace

KeyedTaskGuard::KeyedTaskGuard(QObject* owner, const char* what)
    : QObject(owner)
    , m_what(what)
{
}

KeyedTaskGuard::~KeyedTaskGuard()
{
    cancel();
}

void KeyedTaskGuard::start(QCoro::Task<void>&& run, CancelToken token,
                           std::shared_ptr<void> keepAlive)
{
    m_token = token;
    // Each run gets its own flag: a cancelled run that ends late clears that one, not the flag
    // isRunning() now reads.
    m_running = std::make_shared<bool>(true);
    [[maybe_unused]] auto supervisor =
        supervise(std::move(run), std::move(token), m_running, m_what, std::move(keepAlive));
}

void KeyedTaskGuard::cancel()
{
    m_token.cancel();
}

} // namespace core::detail
