/*
 * Turns the services a runtime has into factories for the storage card and the move view. A
 * factory is set only when the services it depends on exist, so callers must check for an unset
 * one. Both capture the storage bundle by value and build a new widget at each call.
 */
#include "StoragePanels.h"

#include "StorageCard.h"
#include "StorageMoveView.h"

#include "platform/Paths.h"
#include "storage-ui/StoreMove.h"
#include "storage/EncryptedVolume.h"

namespace pages {

storage::StorageProtection::Inputs protectionInputs(const RuntimeStorage& storage,
                                                    const platform::Preferences* preferences)
{
    // Without a volume the default mount point stands in, so protection can still be checked
    // against a path.
    return {storage.processes, preferences, platform::Paths::volumesRoot(),
            storage.volume ? storage.volume->mountPoint()
                           : storage::EncryptedVolume::defaultMountPoint()};
}

StoragePanels storagePanels(RuntimeStorage storage)
{
    StoragePanels panels;
    if (storage.processes && storage.dataFolder) {
        panels.card = [storage](AppModel& model, platform::Preferences* preferences) {
            StorageCard::Dependencies dependencies;
            dependencies.preferences = preferences;
            dependencies.protection = protectionInputs(storage, preferences);
            return new StorageCard(model, std::move(dependencies));
        };
    }
    if (storage.processes && storage.storeMove) {
        panels.moveView = [storage](bool hostingRunning, std::function<bool()> isHostingLive,
                                    platform::Preferences* preferences) -> QWidget* {
            // Set on the shared StoreMove before the view exists, so the latest view's callback
            // replaces an earlier one. hostingRunning, by contrast, is a fixed value for drawing.
            storage.storeMove->setHostingLive(std::move(isHostingLive));
            StorageMoveView::Options panel;
            panel.hostingRunning = hostingRunning;
            panel.creation = storage.creation;
            panel.sleeper = storage.sleeper;
            panel.volume = storage.volume;
            panel.authentication = storage.authentication;
            panel.protection = protectionInputs(storage, preferences);
            return new StorageMoveView(*storage.storeMove, std::move(panel));
        };
    }
    return panels;
}

} // namespace pages
