#pragma once

#include "core/Sleeper.h"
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

// What a test's Runner model remembers and watches source folders with: preferences in memory,
// the application's folder watcher and the system's sleeper for the quiet window after a
// change. Must outlive the model.
struct SourceFolders {
    platform::Preferences preferences;
    core::SystemSleeper sleeper;

    VibeSourceSync::Folders folders()
    {
        return {VibeSourceStore(preferences), platformFolderWatcher, &sleeper};
    }
};

} // namespace testsupport
