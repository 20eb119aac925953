#pragma once

#include "core/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// A public port that the cloud account reserved for one Runner. Kept in the "reservedPorts"
// list of the Runner's configuration file and in the Runner model's cache.
struct RunnerReservedPort {
    qint64 port = 0;                 // the reserved public port
    QString protocolName;            // "tcp" or "udp"
    qint64 containerPort = 0;        // the Runner's own port the public port leads to
    std::optional<QString> publicIp; // public IP address of the reservation
    std::optional<QString> label;    // what the port is for

    static RunnerReservedPort fromJson(const core::json::Object& object);
    // Absent optional values are left out, never written as null.
    QJsonObject toJson() const;

    bool operator==(const RunnerReservedPort&) const = default;
};
