#pragma once

#include "DetailRouter.h"

#include "assist/views/BucketLogsDetail.h"
#include "compose-source/views/ComposeSourcePanels.h"

namespace core {
class ProcessRunner;
class Sleeper;
} // namespace core

namespace platform {
class OwnerAuthentication;
}

namespace storage {
class RunnerDataFolder;
class StoreMove;
class EncryptedSpaceCreation;
class EncryptedVolume;
} // namespace storage

// The detail pages the features offer, each over the window's page context and what the page
// itself needs, given here once. The composition root puts them into the window's pages; the
// window has none of its own.
namespace app::pages {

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
    // The encrypted space whose recovery phrase the panel shows again, once the owner of this
    // computer has authenticated; none: no such row.
    storage::EncryptedVolume* volume = nullptr;
    platform::OwnerAuthentication* authentication = nullptr;
};

// Hosting: the machine's page and its console, and a docker Runner's container shell.
DetailPageBuilder runtime(RuntimeStorage storage = {});
DetailPageBuilder terminal();
DetailPageBuilder bucketTerminal();

// A Runner's overview, with its Backup and Live App switches.
DetailPageBuilder bucket();

// The account and public-connection screen, and the project e-mail page.
DetailPageBuilder velmora();
DetailPageBuilder velmoraEmail();

// A Runner's configuration page: the editor runs the Runner's test commands through
// `processes` (which must outlive every window) and its compose-source panels get `panels`
// (the window's sleeper is filled in at each build).
DetailPageBuilder bucketConfig(core::ProcessRunner& processes, ComposeSourceServices panels);

// The activity log, and a Runner's log page with its AI diagnosis (the window's sleeper is
// filled in at each build).
DetailPageBuilder activityLog();
DetailPageBuilder bucketLogs(BucketLogsDependencies dependencies);

} // namespace app::pages
