#pragma once

#include "core/StoredItems.h"
#include "platform/Setting.h"

#include <QJsonObject>

// Which source folder is connected to which Runner ("Velmora.VibeSourceFolders"): a dictionary
// from Runner id to the folder's absolute path; empty when absent.
platform::Setting<QJsonObject> vibeSourceFoldersSetting();

// What the Runner side keeps in the preferences (nothing in the keyring).
core::StoredItems runnersStoredItems();
