#pragma once

#include "core/Json.h"
#include "core/StoredItems.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

namespace platform {
class SecretStore;
}

// The credential with which this computer's peer is authorised at the account service. The
// admin password and the session token are secrets made by the service: never shown or logged.
struct VelmoraCredentials {
    QString peerIdentifier;
    std::optional<QString> adminPassword; // e-mail provisioned peers and guest take-overs
    std::optional<QString> sessionToken;  // after signing in

    // Where the credential lives in the keyring.
    static inline const QString service = QStringLiteral("io.tovel.tarnwick.velmora");
    static inline const QString account = QStringLiteral("current-peer");

    // "peerIdentifier" is required; the other two may be absent or null.
    static VelmoraCredentials fromJson(const core::json::Object& object);
    static VelmoraCredentials fromJson(const QByteArray& bytes);
    // The optional keys are written only when present.
    QJsonObject toJson() const;

    bool operator==(const VelmoraCredentials&) const = default;
};

// The account's keyring items: the credential, which the reset removes.
inline core::KeyringItems accountKeyringItems()
{
    return {{VelmoraCredentials::service, VelmoraCredentials::account, true}};
}

// The one keyring item that keeps the account credential across restarts. Each call is one
// keyring call, applied whole; the store keeps no state of its own. Failures are
// LiveVelmoraError::server with a fixed text; "no item" is not a failure.
//
// The keyring may wait on another process (or a prompt): call it off the GUI thread when that
// matters.
class VelmoraCredentialStore final {
public:
    explicit VelmoraCredentialStore(std::shared_ptr<platform::SecretStore> secrets);

    // None when no item exists.
    std::optional<VelmoraCredentials> load() const;
    void save(const VelmoraCredentials& credentials);
    // Removing an item that does not exist succeeds.
    void clear();

private:
    std::shared_ptr<platform::SecretStore> m_secrets;
};
