/*
 * Binds each stored value of the account to its key and to the value read when nothing is stored,
 * and gathers them with the keyring items into one list. Changing a key would leave the value
 * already saved under the old one unread.
 */
#include "AccountStoredItems.h"

#include "account-client/VelmoraCredentials.h"

platform::Setting<QByteArray> accountSnapshotSetting()
{
    return accountSnapshotSetting(QStringLiteral("io.tovel.tarnwick.velmora.state-v1"));
}

platform::Setting<QByteArray> accountSnapshotSetting(const QString& storageKey)
{
    return {storageKey, {}};
}

platform::Setting<QByteArray> unreadableAccountSnapshotSetting(const QString& storageKey)
{
    return {storageKey + u".unreadable", {}};
}

platform::Setting<bool> liveAppBackendOnSetting()
{
    return {QStringLiteral("io.tovel.tarnwick.liveapp-backend-on"), false};
}

platform::Setting<bool> liveAppSentDockerSetting()
{
    return {QStringLiteral("io.tovel.tarnwick.liveapp-sent-docker"), false};
}

platform::Setting<QByteArray> runnerProtectionSetting()
{
    return {QStringLiteral("io.tovel.tarnwick.runner-protection-v1"), {}};
}

core::StoredItems accountStoredItems()
{
    // Only the default storage key is covered here; a snapshot kept under another key is not
    // listed.
    const QString snapshot = accountSnapshotSetting().key;
    return {{accountSnapshotSetting().item(), unreadableAccountSnapshotSetting(snapshot).item(),
             liveAppBackendOnSetting().item(), liveAppSentDockerSetting().item(),
             runnerProtectionSetting().item()},
            accountKeyringItems()};
}
