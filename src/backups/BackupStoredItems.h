#pragma once

#include "core/StoredItems.h"

#include <QCoroTask>

#include <memory>

namespace platform {
class SecretStore;
}

// What the backup keeps outside its files: this computer's backup identity in the keyring
// ("io.velmora.backup-key", account "identity"). The reset keeps it, so that backups stay
// readable.
core::StoredItems backupStoredItems();

// Whether the keyring holds this computer's backup identity, asked off the GUI thread (the
// keyring may wait on a prompt or a slow service). An absent item means this computer has none,
// and so does a text that is no age identity (the recovery replaces it only at the user's word);
// an item the keyring cannot read is never offered for replacement.
QCoro::Task<bool> hasBackupIdentity(std::shared_ptr<platform::SecretStore> secrets);
