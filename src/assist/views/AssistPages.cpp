/*
 * Wraps the assist views as offers that the window code can build later, so no page exists until a
 * build function runs. Each detail page takes its model from the context at that moment and yields
 * null when something it needs is absent. The settings pane instead holds on to what it was given
 * when the builder was made.
 */
#include "AssistPages.h"

#include "AISettingsView.h"
#include "ActivityLogView.h"

#include "runners/AppModel.h"

namespace pages {

DetailPageOffer activityLog()
{
    DetailPageOffer offer{QStringLiteral("activityLog"),
                          QStringLiteral("Activity Log"),
                          QStringLiteral("ActivityLogView"),
                          DetailPageOffer::WindowTitle::pageTitle,
                          {}};
    offer.build = [](const DetailPageContext& context, const DetailRoute&) -> QWidget* {
        return context.model ? new ActivityLogView(*context.model) : nullptr;
    };
    return offer;
}

DetailPageOffer bucketLogs(BucketLogsDependencies dependencies)
{
    DetailPageOffer offer{QStringLiteral("bucketLogs"),
                          {},
                          QStringLiteral("BucketLogsDetail"),
                          DetailPageOffer::WindowTitle::none,
                          {}};
    offer.build = [dependencies](const DetailPageContext& context,
                                 const DetailRoute& route) -> QWidget* {
        if (!context.model || !route.bucket)
            return nullptr;
        // The captured copy is const inside the lambda and serves each build, so the sleeper goes
        // into a fresh copy.
        BucketLogsDependencies forWindow = dependencies;
        forWindow.sleeper = context.sleeper;
        return new BucketLogsDetail(*context.model, *route.bucket, route.actions.openConfig,
                                    std::move(forWindow));
    };
    return offer;
}

SettingsPaneBuilder aiSettings(platform::Preferences& preferences,
                               std::shared_ptr<platform::SecretStore> secrets)
{
    // The builder shares ownership of the secret store but only refers to the preferences.
    return [&preferences, secrets] {
        return static_cast<QWidget*>(new AISettingsView(preferences, secrets));
    };
}

} // namespace pages
