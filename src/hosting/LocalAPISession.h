#pragma once

#include "LocalAPIGate.h"

#include <QNetworkAccessManager>

#include <memory>

namespace hosting {

// The network session of everything that talks to the local API. A request to the loopback
// address at the guarded port leaves only while this application's own bridge holds that
// port; otherwise it fails at once as a refused connection, so neither the local API secret
// nor any other request reaches a program that took the port, and no reply of such a program
// is read as the guest's. Every other request passes untouched.
class LocalAPISession final : public QNetworkAccessManager {
    Q_OBJECT
public:
    LocalAPISession(std::shared_ptr<const LocalAPIGate> gate, quint16 guardedPort,
                    QObject* parent = nullptr);

    // Whether a request to `url` may leave now.
    bool allows(const QUrl& url) const;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    std::shared_ptr<const LocalAPIGate> m_gate;
    quint16 m_guardedPort;
};

} // namespace hosting
