#pragma once

// State shared by the parts of CloudSimulator; not part of its interface.

#include "CloudSimulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <map>

namespace cloudsim {

// One peer of the account service: this computer's public address and what hangs on it.
struct SimPeer {
    QString identifier;
    std::optional<QString> accountId;     // absent for peers of the older e-mail path
    std::optional<QString> adminPassword; // present for peers of the older e-mail path
    QString address;                      // the tunnel address, "10.99.0.<n>"
    QString privateKey;

    // The project mailbox.
    bool emailEnabled = false;
    bool emailProvisioned = false;
    QString emailPassword;

    // Live App.
    bool liveAppEnabled = false;
    bool liveAppHasDocker = false;
    bool failbackPending = false;
    QJsonArray failbackRunners;
    QString sidecarSecret; // set while Live App is enabled

    QList<QJsonObject> reservedPorts; // {"port", "protocol", "container_port", "label"?}

    // Backups: snapshot -> object name -> bytes; confirmed objects only.
    std::map<QString, std::map<QString, QByteArray>> backups;
    // Uploaded but not yet confirmed: "<snapshot>/<name>" -> bytes.
    std::map<QString, QByteArray> staged;

    qint64 usedBytes() const;
    QString wireguardConfig() const;
    QJsonObject emailJson(const QString& domain) const;

    QJsonObject toJson() const;
    static SimPeer fromJson(const QJsonObject& object);
};

struct SimContext {
    guestsim::HttpRequest request;
    std::shared_ptr<guestsim::HttpExchange> exchange;
    int record = 0;
    bool sidecar = false;
    QStringList segments; // the path's segments, each percent-decoded on its own
    QJsonObject body;     // the body when it is a JSON object
    bool bodyIsObject = false;

    bool is(const char* method) const { return request.method == method; }
};

inline QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace cloudsim
