#pragma once

#include "core/StoredItems.h"
#include "platform/Setting.h"

namespace storage {

// The passphrases of the encrypted Runner space: one keyring item per volume identifier.
inline const QString volumePassphraseService = QStringLiteral("io.velmora.runner-volume");

// The cap the storage card measures the Runners' use against, in decimal gigabytes.
inline constexpr qint64 defaultStorageCapGB = 20;
inline platform::Setting<qint64> storageCapSetting()
{
    return {QStringLiteral("storageCapGB"), defaultStorageCapGB};
}

// The encrypted space: the UUID of the file system that holds it (empty: none configured).
inline platform::Setting<QString> encryptedVolumeSetting()
{
    return {QStringLiteral("io.tovel.tarnwick.encrypted-volume-uuid"), {}};
}
// A size budget for the space, in GiB, that earlier versions asked for and stored. Nothing can
// hold a gocryptfs folder to one, so it is no longer asked for or written; it stays declared so
// that a reset and the uninstaller still take an old value away.
inline platform::Setting<qint64> encryptedVolumeBudgetSetting()
{
    return {QStringLiteral("io.tovel.tarnwick.encrypted-volume-budget-gb"), 0};
}

// Storage's keyring items; the reset keeps them (the space stays readable after it).
inline core::KeyringItems storageKeyringItems()
{
    return {{volumePassphraseService, {}, false}};
}

inline core::StoredItems storageStoredItems()
{
    return {{storageCapSetting().item(), encryptedVolumeSetting().item(),
             encryptedVolumeBudgetSetting().item()},
            storageKeyringItems()};
}

} // namespace storage
