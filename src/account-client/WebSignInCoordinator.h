#pragma once

#include "AppleSignIn.h"

#include "core/Clock.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>

namespace platform {
class Desktop;
}

// The web way of signing in. start() opens the account service's start page in the user's
// browser; the service sends the browser back to a "velmora:" address, which the desktop hands
// to a new launch of the application, and that launch hands it to the running instance, which
// passes it to callbackReceived().
//
// Only the sign-in this instance started can finish: the start page carries a random one-time
// state that the callback must bring back, the callback is taken once, and a pending sign-in
// expires. An address nobody asked for (a web page or a local program opening "velmora:…")
// is refused and leaves the user's own sign-in waiting, so nobody can slip a session of their
// choosing into the application.
class WebSignInCoordinator final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::minutes pendingLifetime{10};

    // `desktop` and `clock` are not owned and must outlive the coordinator.
    WebSignInCoordinator(platform::Desktop& desktop, QUrl apiBase, const core::Clock& clock,
                         QObject* parent = nullptr);

    // Opens the start page with a new state; the sign-in is then pending. When the browser
    // cannot be opened (at once or after it started), browserFailed offers the start page to
    // open by hand, and the sign-in stays pending for it; start() is then false when that was
    // known at once.
    bool start();
    bool isPending() const;
    // Forgets the pending sign-in; a later callback is refused.
    void cancel();
    // The start page of the pending (or last) sign-in, for the user to open by hand.
    QUrl startPage() const { return m_startPage; }

    // Hands over a callback address. True when it was taken: a sign-in is pending, not expired,
    // and the address has the "velmora" scheme and the pending sign-in's state; `finished` then
    // reports what it said. False otherwise, and nothing changes (an expired sign-in ends).
    bool callbackReceived(const QUrl& url);

signals:
    void finished(const AppleWebCallback& callback);
    void pendingChanged(bool pending);
    // The browser could not be opened on `startPage`; the sign-in stays pending for the page
    // opened by hand.
    void browserFailed(const QUrl& startPage);

private:
    QCoro::Task<> watchOpening(QUrl page, quint64 attempt);
    void setPending(bool pending);

    platform::Desktop& m_desktop;
    QUrl m_apiBase;
    const core::Clock& m_clock;
    bool m_pending = false;
    QString m_state;
    QUrl m_startPage;
    std::chrono::steady_clock::time_point m_startedAt{};
    quint64 m_attempt = 0;
    quint64 m_failedAttempt = 0;
};
