#include "WebSignInCoordinator.h"

#include "platform/Desktop.h"

WebSignInCoordinator::WebSignInCoordinator(platform::Desktop& desktop, QUrl apiBase,
                                           QObject* parent)
    : QObject(parent)
    , m_desktop(desktop)
    , m_apiBase(std::move(apiBase))
{
}

bool WebSignInCoordinator::start()
{
    if (!m_desktop.openUrl(AppleWebSignIn::startURL(m_apiBase))) {
        cancel();
        return false;
    }
    if (!m_pending) {
        m_pending = true;
        emit pendingChanged(true);
    }
    return true;
}

void WebSignInCoordinator::cancel()
{
    if (!m_pending)
        return;
    m_pending = false;
    emit pendingChanged(false);
}

bool WebSignInCoordinator::callbackReceived(const QUrl& url)
{
    if (!m_pending || url.scheme().toLower() != AppleWebSignIn::callbackScheme) {
        qWarning("Velmora: refused a sign-in callback that no pending sign-in asked for");
        return false;
    }
    m_pending = false;
    emit pendingChanged(false);
    emit finished(AppleWebSignIn::parseCallback(url));
    return true;
}
