#pragma once

#include "Updater.h"
#include "UpdateFeed.h"

#include <QPointer>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace platform {

// The application's updater: reads the update feed and tells the user of a newer build. It
// downloads and installs nothing; an offer points at the release's page.
//
// A check reads the feed with one GET, asks the delegate for the allowed channels, and offers
// the newest item (by build number) whose channel is empty or allowed, when its build is newer
// than the running one. Once started, it also checks every `checkInterval` on its own; such a
// check tells the user only of a newer build. Lives on the GUI thread.
class FeedUpdater final : public Updater {
    Q_OBJECT
public:
    struct Settings {
        QUrl feedUrl;
        QString currentVersion;
        QString currentBuild;
        // Time between the updater's own checks, counted from start(); zero for none.
        std::chrono::milliseconds checkInterval = std::chrono::hours(24);
        std::chrono::milliseconds requestTimeout = std::chrono::seconds(60);
    };

    // The feed at "/updates/appcast.xml" on the service's web host, and the running build.
    static Settings defaultSettings();

    // `network`, `delegate` (may be null: no channel besides the default) and `userDriver` are
    // not owned and must outlive the updater.
    FeedUpdater(Settings settings, QNetworkAccessManager& network, UpdaterDelegate* delegate,
                UpdateUserDriver& userDriver, QObject* parent = nullptr);
    ~FeedUpdater() override;

    // Makes checks possible and starts the schedule. Only the first call counts.
    void start();
    bool isStarted() const { return m_started; }

    bool canCheckForUpdates() const override;
    void checkForUpdates() override;
    // The scheduled check, run by the timer; silent unless it finds a newer build.
    void checkInBackground();

    // The offer a feed makes to `currentBuild` under `allowedChannels`, if any.
    static std::optional<UpdateOffer> newestOffer(const QList<UpdateFeedItem>& items,
                                                  const QSet<QString>& allowedChannels,
                                                  const QString& currentBuild);

private:
    QCoro::Task<void> check(bool userInitiated);
    void setChecking(bool checking);

    Settings m_settings;
    QNetworkAccessManager& m_network;
    UpdaterDelegate* m_delegate;
    UpdateUserDriver& m_userDriver;
    QTimer m_schedule;
    bool m_started = false;
    bool m_checking = false;
};

// The standard controller: makes the feed updater and, when asked, starts it at once.
class FeedUpdaterController final : public UpdaterController {
public:
    FeedUpdaterController(bool startUpdater, UpdaterDelegate* delegate,
                          FeedUpdater::Settings settings, QNetworkAccessManager& network,
                          UpdateUserDriver& userDriver);
    ~FeedUpdaterController() override;

    Updater& updater() override { return *m_updater; }

private:
    std::unique_ptr<FeedUpdater> m_updater;
};

} // namespace platform
