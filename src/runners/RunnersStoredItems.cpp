/*
 * Builds the preference entry for source folders and lists it for the Runner side.
 */
#include "RunnersStoredItems.h"

platform::Setting<QJsonObject> vibeSourceFoldersSetting()
{
    return {QStringLiteral("Velmora.VibeSourceFolders"), {}};
}

core::StoredItems runnersStoredItems()
{
    return {{vibeSourceFoldersSetting().item()}, {}};
}
