#pragma once

#include "support/TempRunnerDataFolder.h"

#include "core/Sleeper.h"
#include "platform/FolderWatcher.h"
#include "platform/Preferences.h"
#include "runners/VibeSourceSync.h"

#include <memory>
#include <optional>

namespace testsupport {

// The folder watcher the application uses.
inline std::unique_ptr<platform::FolderWatcher> platformFolderWatcher()
{
    return platform::createFolderWatcher();
}

// What a test's Runner model remembers and watches source folders with: preferences in memory,
// the application's folder watcher and the system's sleeper for the quiet window after a
// change; and a Runners' data folder of its own (a temporary folder) for models whose test does
// not give one. Must outlive the model.
struct SourceFolders {
    platform::Preferences preferences;
    core::SystemSleeper sleeper;
    TempRunnerDataFolder data;

    // The data folder a model is given: `data`, pointed at `path` when one is given (say, the
    // guest simulator's data folder, which the guest serves the Runners from).
    storage::RunnerDataFolder& dataFolder(const std::optional<QString>& path = std::nullopt)
    {
        if (path)
            data->setPath(*path);
        return data;
    }

    VibeSourceSync::Folders folders()
    {
        return {VibeSourceStore(preferences), platformFolderWatcher, &sleeper};
    }
};

} // namespace testsupport
