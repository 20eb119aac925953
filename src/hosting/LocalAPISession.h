#pragma once

#include "LocalAPIGate.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>

class QTcpSocket;

#include <memory>

namespace hosting {

// The network session of everything that talks to the local API. A request to the loopback
// address at the guarded port leaves only while this application's own bridge holds that
// port; otherwise it fails at once as a refused connection, so neither the local API secret
// nor any other request reaches a program that took the port, and no reply of such a program
// is read as the guest's. Every other request passes untouched.
//
// A request to the local API that follows no redirects (one exchange, as the guest client asks)
// is made by this session itself over loopback connections it keeps open between requests
// (see LocalAPIReply); others, such as streams that follow redirects, go through Qt's stack.
class LocalAPISession : public QNetworkAccessManager {
    Q_OBJECT
public:
    LocalAPISession(std::shared_ptr<LocalAPIGate> gate, quint16 guardedPort,
                    QObject* parent = nullptr);

    // Whether a request to `url` may leave now.
    bool allows(const QUrl& url) const;

    // The connections of LocalAPIReply: a kept-alive one to the host that is still open, or none; a
    // new one to the address (to the bridge's reserve port when it has one); one handed back
    // after a complete exchange (kept while few are idle).
    QTcpSocket* takeConnection(const QUrl& url);
    QTcpSocket* openConnection(const QUrl& url);
    void keepConnection(QTcpSocket* socket);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    bool isGuarded(const QUrl& url) const;
    void dropConnections();

    std::shared_ptr<LocalAPIGate> m_gate;
    quint16 m_guardedPort;
    QList<QPointer<QTcpSocket>> m_idle;
};

} // namespace hosting
