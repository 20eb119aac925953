/*
 * Gathers what the subsystems declare into one catalogue, built afresh on each call, so an item
 * reaches its readers only through a declaration listed here.
 */
#include "StoredItemsCatalogue.h"

#include "AppAppearance.h"
#include "CrashReporter.h"
#include "KeyringItems.h"
#include "RuntimeReset.h"
#include "UpdateChannels.h"

#include "account-model/AccountStoredItems.h"
#include "assist/AIConfig.h"
#include "backups/BackupStoredItems.h"
#include "hosting/HostingStoredItems.h"
#include "runner-detail/ConfigEditor.h"
#include "runners/RunnersStoredItems.h"
#include "storage/StorageStoredItems.h"
#include "templates/TemplateRunLedger.h"

namespace app {

core::StoredItems appStoredItems()
{
    return {{AppAppearance::setting().item(), UpdateChannels::betaOptInSetting().item(),
             CrashReporter::enabledSetting().item(), RuntimeReset::pendingSetting().item()},
            {}};
}

core::StoredItems storedItems()
{
    // The order of the terms matters, because the uninstaller removes the keyring items in the
    // order of the combined list.
    return hosting::storedItems() + accountStoredItems() + assistStoredItems() + appStoredItems() +
           backupStoredItems() + storage::storageStoredItems() + runnersStoredItems() +
           templatesStoredItems() + runnerDetailStoredItems();
}

} // namespace app
