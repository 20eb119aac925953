#pragma once

#include "AppleSignIn.h"

#include <QObject>
#include <QUrl>

namespace platform {
class Desktop;
}

// The web way of signing in. start() opens the account service's start page in the user's
// browser; the service sends the browser back to a "velmora:" address, which the desktop hands
// to a new launch of the application, and that launch hands it to the running instance, which
// passes it to callbackReceived(). A callback is accepted only while a sign-in that this
// instance started is pending, and only once: an address nobody asked for is refused, so a
// web page cannot slip a session of its choosing into the application.
class WebSignInCoordinator final : public QObject {
    Q_OBJECT
public:
    // `desktop` is not owned and must outlive the coordinator.
    WebSignInCoordinator(platform::Desktop& desktop, QUrl apiBase, QObject* parent = nullptr);

    // Opens the start page; the sign-in is then pending. False (and nothing pending) when the
    // browser could not be started. Starting again while pending opens the page again.
    bool start();
    bool isPending() const { return m_pending; }
    // Forgets the pending sign-in; a later callback is refused.
    void cancel();

    // Hands over a callback address. True when it was taken: a sign-in is pending and the
    // address has the "velmora" scheme; `finished` then reports what it said. False otherwise,
    // and nothing changes.
    bool callbackReceived(const QUrl& url);

signals:
    void finished(const AppleWebCallback& callback);
    void pendingChanged(bool pending);

private:
    platform::Desktop& m_desktop;
    QUrl m_apiBase;
    bool m_pending = false;
};
