/*
 * Names the hosting's stored settings with their defaults and its keyring entry; storedItems()
 * collects them from the same functions, so each key is written in one place.
 */
#include "HostingStoredItems.h"

#include "MemorySettings.h"
#include "OstrelSecret.h"

namespace hosting {

platform::Setting<bool> autoStartSetting()
{
    return {QStringLiteral("autoStartOstrel"), true};
}

platform::Setting<qint64> memorySetting()
{
    return {QStringLiteral("guestMemoryGB"), MemorySettings::defaultGB};
}

core::KeyringItems keyringItems()
{
    return {{OstrelSecret::KeychainStore::service, OstrelSecret::KeychainStore::account, true}};
}

core::StoredItems storedItems()
{
    return {{autoStartSetting().item(), memorySetting().item()}, keyringItems()};
}

} // namespace hosting
