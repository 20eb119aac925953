/*
 * Describes the backup's one keyring item, and turns the status of a keyring load into a yes or
 * no.
 */
#include "BackupStoredItems.h"

#include "BackupIdentity.h"

#include "core/OffThread.h"

core::StoredItems backupStoredItems()
{
    return {{}, {{BackupIdentity::keyringService, BackupIdentity::keyringAccount, false}}};
}

QCoro::Task<bool> hasBackupIdentity(std::shared_ptr<platform::SecretStore> secrets)
{
    return core::offThread([secrets = std::move(secrets)] {
        const auto status = BackupIdentity::KeyringStore(secrets).load().status;
        // Unreadable counts as held: an item is there, though its text cannot be had.
        return status == BackupIdentity::Lookup::Status::found ||
               status == BackupIdentity::Lookup::Status::unreadable;
    });
}
