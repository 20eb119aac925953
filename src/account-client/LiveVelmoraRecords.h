#pragma once

// The answer records the HTTP account client reads and nobody else sees. Each is read from a
// JSON object; keys not listed are ignored; optional keys may be absent or null; a missing
// required key or a wrong JSON type fails the read (core::json::DecodingError). The key styles
// are mixed and fixed by the two services.

#include "core/Json.h"

#include <QString>

#include <optional>

namespace velmorawire {

struct ServerErrorResponse {
    std::optional<QString> error;
    std::optional<QString> message;
    static ServerErrorResponse fromJson(const core::json::Object& object);
    bool operator==(const ServerErrorResponse&) const = default;
};

// The older e-mail provisioning.
struct ProvisioningResponse {
    std::optional<QString> error;
    std::optional<QString> message;
    std::optional<QString> urlToReachHost;     // "url_to_reach_host"
    std::optional<QString> configForWireguard; // "config_for_wireguard"
    std::optional<QString> adminPassword;      // "admin_password"
    static ProvisioningResponse fromJson(const core::json::Object& object);
    bool operator==(const ProvisioningResponse&) const = default;
};

struct ReservePortServerResponse {
    qint64 port = 0;
    QString protocolName;     // "protocol"
    qint64 containerPort = 0; // "container_port"
    std::optional<QString> publicIp;
    std::optional<QString> label;
    static ReservePortServerResponse fromJson(const core::json::Object& object);
    bool operator==(const ReservePortServerResponse&) const = default;
};

struct RenameResponse {
    std::optional<bool> success;
    std::optional<QString> error;
    std::optional<QString> message;
    std::optional<QString> newIdentifier; // "new_identifier"
    std::optional<QString> newURL;        // "new_url"
    static RenameResponse fromJson(const core::json::Object& object);
    bool operator==(const RenameResponse&) const = default;
};

struct RetireResponse {
    std::optional<bool> success;
    std::optional<QString> error;
    std::optional<QString> message;
    static RetireResponse fromJson(const core::json::Object& object);
    bool operator==(const RetireResponse&) const = default;
};

// The guest's answer about the tunnel.
struct HostingStatus {
    bool success = false;
    bool active = false;
    std::optional<bool> interfaceUp;
    std::optional<QString> lastHandshakeAt;
    static HostingStatus fromJson(const core::json::Object& object);
    bool operator==(const HostingStatus&) const = default;
};

// The guest's stored peer credential; all three members are required.
struct HostingCredentials {
    bool success = false;
    QString identifier;
    QString adminPassword;
    static HostingCredentials fromJson(const core::json::Object& object);
    bool operator==(const HostingCredentials&) const = default;
};

// The WireGuard configuration fetch.
struct AppleConfigResponse {
    std::optional<bool> success;
    std::optional<QString> error;
    std::optional<QString> message;
    std::optional<QString> configForWireguard; // "config_for_wireguard"
    static AppleConfigResponse fromJson(const core::json::Object& object);
    bool operator==(const AppleConfigResponse&) const = default;
};

} // namespace velmorawire
