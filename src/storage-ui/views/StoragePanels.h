#pragma once

#include "storage/StorageProtection.h"

#include <QWidget>

#include <functional>

class AppModel;

namespace core {
class ProcessRunner;
class Sleeper;
} // namespace core

namespace platform {
class OwnerAuthentication;
class Preferences;
} // namespace platform

namespace storage {
class RunnerDataFolder;
class StoreMove;
class EncryptedSpaceCreation;
class EncryptedVolume;
} // namespace storage

namespace pages {

// What the hosting page's storage card and storage-location panel are made with; all must
// outlive every window. Without them the page has neither.
struct RuntimeStorage {
    core::ProcessRunner* processes = nullptr;
    const storage::RunnerDataFolder* dataFolder = nullptr;
    // The move of the Runner store behind the "Where Runners live" panel; none: no panel.
    storage::StoreMove* storeMove = nullptr;
    // Creates the encrypted space on a disk the user protects; none: disks are used as they are.
    storage::EncryptedSpaceCreation* creation = nullptr;
    // Times the encryption sheet's "Copied!"; required with `creation`.
    core::Sleeper* sleeper = nullptr;
    // The encrypted space: where it mounts, and its recovery phrase, which the panel shows
    // again once the owner of this computer has authenticated; none: the standard mount point
    // and no such row.
    storage::EncryptedVolume* volume = nullptr;
    platform::OwnerAuthentication* authentication = nullptr;
};

// The storage parts the hosting page shows, each empty when `storage` lacks what it needs.
struct StoragePanels {
    // The storage card over the Runner model.
    std::function<QWidget*(AppModel& model, platform::Preferences* preferences)> card;
    // The storage-location panel: whether hosting runs now (and a live reading of it).
    std::function<QWidget*(bool hostingRunning, std::function<bool()> isHostingLive,
                           platform::Preferences* preferences)>
        moveView;
};

StoragePanels storagePanels(RuntimeStorage storage);

// What the protection badge and the destination sheet work the protection out with: the
// encrypted space's own mount point.
storage::StorageProtection::Inputs protectionInputs(const RuntimeStorage& storage,
                                                    const platform::Preferences* preferences);

} // namespace pages
