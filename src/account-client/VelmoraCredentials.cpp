/*
 * Turns the account credential into compact JSON and back, and keeps it as one keyring item under
 * a fixed service and account name. The store looks at the keyring's status before it touches the
 * data. Both a keyring failure and undecodable content become a LiveVelmoraError, so load()
 * returns an empty result only when there is no item.
 */
#include "VelmoraCredentials.h"

#include "LiveVelmoraError.h"

#include "platform/SecretStore.h"

VelmoraCredentials VelmoraCredentials::fromJson(const core::json::Object& object)
{
    // The values fill the struct by position. The last two have the same type, so swapping them
    // would still compile and mix up password and token.
    return {object.required(QStringLiteral("peerIdentifier")).toString(),
            object.optString(QStringLiteral("adminPassword")),
            object.optString(QStringLiteral("sessionToken"))};
}

VelmoraCredentials VelmoraCredentials::fromJson(const QByteArray& bytes)
{
    return fromJson(core::json::Object::parse(bytes));
}

QJsonObject VelmoraCredentials::toJson() const
{
    QJsonObject object{{QStringLiteral("peerIdentifier"), peerIdentifier}};
    core::json::putOptional(object, QStringLiteral("adminPassword"), adminPassword);
    core::json::putOptional(object, QStringLiteral("sessionToken"), sessionToken);
    return object;
}

VelmoraCredentialStore::VelmoraCredentialStore(std::shared_ptr<platform::SecretStore> secrets)
    : m_secrets(std::move(secrets))
{
    // Q_ASSERT checks only in debug builds, and the methods below use the pointer unchecked, so
    // the caller must pass a store.
    Q_ASSERT(m_secrets);
}

std::optional<VelmoraCredentials> VelmoraCredentialStore::load() const
{
    const auto result = m_secrets->read(VelmoraCredentials::service, VelmoraCredentials::account);
    switch (result.status) {
    case platform::SecretStore::Status::NotFound:
        return std::nullopt;
    case platform::SecretStore::Status::Failed:
        throw LiveVelmoraError::server(
            QStringLiteral("Could not read the Velmora credentials from the keyring."));
    case platform::SecretStore::Status::Ok:
        break;
    }
    try {
        return VelmoraCredentials::fromJson(result.data);
    } catch (const core::json::DecodingError&) {
        throw LiveVelmoraError::server(
            QStringLiteral("The saved Velmora credentials are unreadable."));
    }
}

// The whole item is replaced and nothing is merged: saving a credential without an admin password
// drops a stored one. To change one field, load, modify and save.
void VelmoraCredentialStore::save(const VelmoraCredentials& credentials)
{
    // The secret service replaces an item's data in one call, so there is no separate update
    // and add: a refusal is reported as a failed save.
    const auto result = m_secrets->write(VelmoraCredentials::service, VelmoraCredentials::account,
                                         core::json::writeCompact(credentials.toJson()));
    if (!result.ok)
        throw LiveVelmoraError::server(
            QStringLiteral("Could not save the Velmora credentials in the keyring."));
}

void VelmoraCredentialStore::clear()
{
    if (!m_secrets->remove(VelmoraCredentials::service, VelmoraCredentials::account).ok)
        throw LiveVelmoraError::server(
            QStringLiteral("Could not remove the retired Velmora credentials from the keyring."));
}
