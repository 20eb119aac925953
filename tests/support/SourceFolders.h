#pragma once

#include "platform/FolderWatcher.h"
#include "platform/Preferences.h"
#include "runners/VibeSourceSync.h"

#include <memory>

namespace testsupport {

// The folder watcher the application uses.
inline std::unique_ptr<platform::FolderWatcher> platformFolderWatcher()
{
    return platform::createFolderWatcher();
}

// What a test's Runner model remembers and watches source folders with: preferences in memory
// and the application's folder watcher. Must outlive the model.
struct SourceFolders {
    platform::Preferences preferences;

    VibeSourceSync::Folders folders()
    {
        return {VibeSourceStore(preferences), platformFolderWatcher};
    }
};

} // namespace testsupport
