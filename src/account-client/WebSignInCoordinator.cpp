#include "WebSignInCoordinator.h"

#include "core/Detach.h"
#include "platform/Desktop.h"

WebSignInCoordinator::WebSignInCoordinator(platform::Desktop& desktop, QUrl apiBase,
                                           const core::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_desktop(desktop)
    , m_apiBase(std::move(apiBase))
    , m_clock(clock)
{
}

bool WebSignInCoordinator::isPending() const
{
    return m_pending && m_clock.monotonicNow() - m_startedAt < pendingLifetime;
}

void WebSignInCoordinator::setPending(bool pending)
{
    if (!pending)
        m_state.clear();
    if (m_pending == pending)
        return;
    m_pending = pending;
    emit pendingChanged(pending);
}

bool WebSignInCoordinator::start()
{
    // Every start has its own state: an address made for an earlier page no longer fits.
    m_state = AppleSignInNonce::generate();
    m_startPage = AppleWebSignIn::startURL(m_apiBase, m_state);
    m_startedAt = m_clock.monotonicNow();
    const quint64 attempt = ++m_attempt;
    setPending(true);
    core::detach(watchOpening(m_startPage, attempt), "opening the sign-in page");
    // A desktop may have answered at once that no browser opened.
    return attempt == m_attempt && m_pending && m_failedAttempt != attempt;
}

QCoro::Task<> WebSignInCoordinator::watchOpening(QUrl page, quint64 attempt)
{
    const QPointer<WebSignInCoordinator> self(this);
    auto opening = m_desktop.openUrlReported(page);
    const bool opened = co_await std::move(opening);
    if (!self || opened || attempt != m_attempt || !m_pending)
        co_return;
    // The page is offered to open by hand: the sign-in it starts must still be taken.
    m_failedAttempt = attempt;
    emit browserFailed(page);
}

void WebSignInCoordinator::cancel()
{
    ++m_attempt;
    setPending(false);
}

bool WebSignInCoordinator::callbackReceived(const QUrl& url)
{
    if (m_pending && !isPending()) {
        qWarning("Velmora: the pending sign-in expired; start it again");
        cancel();
    }
    if (!m_pending || url.scheme().toLower() != AppleWebSignIn::callbackScheme ||
        m_state.isEmpty() || AppleWebSignIn::callbackState(url) != m_state) {
        qWarning("Velmora: refused a sign-in callback that no pending sign-in asked for");
        return false;
    }
    ++m_attempt;
    setPending(false);
    emit finished(AppleWebSignIn::parseCallback(url));
    return true;
}
