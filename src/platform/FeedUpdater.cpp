/*
 * Fetches the update feed, picks the newest permitted build and reports the outcome to the user
 * driver. The user's request and the timer's both run the coroutine check(), and both are turned
 * away until start() has been called and while another check is running. m_checking marks the
 * running check and drives the canCheckForUpdatesChanged signal.
 */
#include "FeedUpdater.h"

#include "BundleInfo.h"
#include "ServiceHosts.h"

#include "core/Detach.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

namespace platform {

namespace {

// The coroutine may resume from inside one of the reply's own signals, where deleting it directly
// would destroy an object still in use; deleteLater() waits for the event loop.
struct DeleteLater {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Release pages are opened in the user's browser: only web addresses qualify.
QUrl releasePageOf(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != u"https" && url.scheme() != u"http"))
        return {};
    return url;
}

} // namespace

FeedUpdater::Settings FeedUpdater::defaultSettings()
{
    const QVariantMap info = BundleInfo::mainInfo();
    Settings settings;
    settings.feedUrl = ServiceHosts::webAddress(QStringLiteral("/updates/appcast.xml"));
    settings.currentVersion = info.value(BundleInfo::shortVersionKey).toString();
    settings.currentBuild = info.value(BundleInfo::buildKey).toString();
    return settings;
}

FeedUpdater::FeedUpdater(Settings settings, QNetworkAccessManager& network,
                         UpdaterDelegate* delegate, UpdateUserDriver& userDriver, QObject* parent)
    : Updater(parent)
    , m_settings(std::move(settings))
    , m_network(network)
    , m_delegate(delegate)
    , m_userDriver(userDriver)
{
    connect(&m_schedule, &QTimer::timeout, this, &FeedUpdater::checkInBackground);
}

FeedUpdater::~FeedUpdater() = default;

void FeedUpdater::start()
{
    if (m_started)
        return;
    m_started = true;
    // A QTimer with interval zero would fire on every pass of the event loop, so zero must not
    // reach it. The first scheduled check comes one full interval after start().
    if (m_settings.checkInterval.count() > 0) {
        m_schedule.setInterval(m_settings.checkInterval);
        m_schedule.start();
    }
    emit canCheckForUpdatesChanged(canCheckForUpdates());
}

bool FeedUpdater::canCheckForUpdates() const
{
    return m_started && !m_checking;
}

void FeedUpdater::checkForUpdates()
{
    if (!canCheckForUpdates())
        return;
    // A QCoro task runs at once up to its first suspension, so m_checking is already set when this
    // returns and a second call is refused.
    core::detach(check(true), "update check");
}

void FeedUpdater::checkInBackground()
{
    if (!canCheckForUpdates())
        return;
    core::detach(check(false), "scheduled update check");
}

void FeedUpdater::setChecking(bool checking)
{
    const bool before = canCheckForUpdates();
    m_checking = checking;
    if (canCheckForUpdates() != before)
        emit canCheckForUpdatesChanged(canCheckForUpdates());
}

std::optional<UpdateOffer> FeedUpdater::newestOffer(const QList<UpdateFeedItem>& items,
                                                    const QSet<QString>& allowedChannels,
                                                    const QString& currentBuild)
{
    // Points into items, without a copy. With build 120 running and items 118, 125 on channel
    // "beta" and 122, the result is 122, or 125 if "beta" is allowed. On equal builds the earlier
    // item stays.
    const UpdateFeedItem* newest = nullptr;
    for (const UpdateFeedItem& item : items) {
        if (!item.channel.isEmpty() && !allowedChannels.contains(item.channel))
            continue;
        if (!newest || UpdateFeed::compareBuilds(item.build, newest->build) > 0)
            newest = &item;
    }
    if (!newest || UpdateFeed::compareBuilds(newest->build, currentBuild) <= 0)
        return std::nullopt;
    return UpdateOffer{newest->version, newest->build, newest->channel,
                       releasePageOf(newest->link)};
}

QCoro::Task<void> FeedUpdater::check(bool userInitiated)
{
    // The updater can be destroyed during the wait below, so self is tested before any member is
    // touched again.
    QPointer<FeedUpdater> self(this);
    setChecking(true);
    // Asked at every check, so a changed answer counts from the next check on.
    const QSet<QString> allowed = m_delegate ? m_delegate->allowedChannels(*this) : QSet<QString>{};

    QNetworkRequest request(m_settings.feedUrl);
    request.setTransferTimeout(static_cast<int>(m_settings.requestTimeout.count()));
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(m_network.get(request));
    co_await qCoro(reply.get()).waitForFinished();
    if (!self)
        co_return;

    std::optional<QString> failure;
    UpdateFeed::Result feed;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP response arrived, as when the host is not found, so the network
    // error is shown instead.
    if (!status.isValid()) {
        failure = tr("The update feed could not be reached: %1").arg(reply->errorString());
    } else if (status.toInt() < 200 || status.toInt() > 299) {
        failure = tr("The update feed answered with HTTP status %1.").arg(status.toInt());
    } else {
        feed = UpdateFeed::parse(reply->readAll());
        if (!feed.wellFormed)
            failure = tr("The update feed could not be read.");
    }
    // Cleared before the driver is told, so a driver that starts another check from its callback
    // is not refused.
    setChecking(false);

    if (failure) {
        if (userInitiated)
            m_userDriver.showCheckFailed(*failure);
        co_return;
    }
    if (const auto offer = newestOffer(feed.items, allowed, m_settings.currentBuild))
        m_userDriver.showUpdateFound(*offer, userInitiated);
    else if (userInitiated)
        m_userDriver.showUpToDate(m_settings.currentVersion);
}

FeedUpdaterController::FeedUpdaterController(bool startUpdater, UpdaterDelegate* delegate,
                                             FeedUpdater::Settings settings,
                                             QNetworkAccessManager& network,
                                             UpdateUserDriver& userDriver)
    : m_updater(std::make_unique<FeedUpdater>(std::move(settings), network, delegate, userDriver))
{
    // The signal start() emits here precedes any connection a caller can make through updater(),
    // so the initial state must be read from canCheckForUpdates().
    if (startUpdater)
        m_updater->start();
}

FeedUpdaterController::~FeedUpdaterController() = default;

} // namespace platform
