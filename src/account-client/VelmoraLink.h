#pragma once

#include "core/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// This computer's claimed public address on the cloud account.
struct VelmoraLink {
    QString projectName;               // the peer identifier chosen from the project name
    QString publicURL;                 // the project's public address as the account returned it
    QString address;                   // this computer's tunnel address
    std::optional<QString> lastCheck;  // last confirmed handshake time
    bool connectionApplied = false;    // the tunnel configuration is applied inside the guest
    std::optional<QString> accountId;  // recorded at sign-in; absent for e-mail provisioning

    // The public address at which container port `port` of a Runner is reached: the link's own
    // address for 6000, else the same address with "<port>-" before the host. None for a port
    // outside 1…65535 or a public address without a host.
    std::optional<QString> publicURLFor(qint64 port) const;

    static VelmoraLink fromJson(const core::json::Object& object);
    // The two optional keys are written only when they hold a value.
    QJsonObject toJson() const;

    bool operator==(const VelmoraLink&) const = default;
};
