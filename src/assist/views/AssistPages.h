#pragma once

#include "BucketLogsDetail.h"

#include "widgets/DetailPage.h"

#include <memory>

namespace platform {
class Preferences;
class SecretStore;
} // namespace platform

// The pages the logs and AI help offer the main window and the settings window.
namespace pages {

// "activityLog": the activity log.
DetailPageOffer activityLog();
// "bucketLogs": a Runner's log page with its AI diagnosis (the window's sleeper is filled in at
// each build).
DetailPageOffer bucketLogs(BucketLogsDependencies dependencies = {});

// The AI settings pane; `preferences` must outlive it.
SettingsPaneBuilder aiSettings(platform::Preferences& preferences,
                               std::shared_ptr<platform::SecretStore> secrets);

} // namespace pages
