#include "HostingStoredItems.h"

#include "OstrelSecret.h"

namespace hosting {

platform::Setting<bool> autoStartSetting()
{
    return {QStringLiteral("autoStartOstrel"), true};
}

core::KeyringItems keyringItems()
{
    return {{OstrelSecret::KeychainStore::service, OstrelSecret::KeychainStore::account, true}};
}

} // namespace hosting
