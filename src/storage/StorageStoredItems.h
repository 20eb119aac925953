#pragma once

#include "core/StoredItems.h"

namespace storage {

// The passphrases of the encrypted Runner space: one keyring item per volume identifier.
inline const QString volumePassphraseService = QStringLiteral("io.velmora.runner-volume");

// Storage's keyring items; the reset keeps them (the space stays readable after it).
inline core::KeyringItems storageKeyringItems()
{
    return {{volumePassphraseService, {}, false}};
}

} // namespace storage
