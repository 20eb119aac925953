/*
 * Turns the build's compile-time macros into the map that mainInfo() builds afresh on each call,
 * from which FeedUpdater::defaultSettings() takes the running version and build.
 */
#include "BundleInfo.h"

#if !defined(VELMORA_VERSION) || !defined(VELMORA_BUILD_NUMBER) ||                               \
    !defined(VELMORA_RELEASE_CHANNEL)
#error "the build must define VELMORA_VERSION, VELMORA_BUILD_NUMBER and VELMORA_RELEASE_CHANNEL"
#endif

namespace platform {

const QString BundleInfo::shortVersionKey = QStringLiteral("CFBundleShortVersionString");
const QString BundleInfo::buildKey = QStringLiteral("CFBundleVersion");
const QString BundleInfo::releaseChannelKey = QStringLiteral("VelmoraReleaseChannel");

QVariantMap BundleInfo::mainInfo()
{
    QVariantMap info;
    info.insert(shortVersionKey, QStringLiteral(VELMORA_VERSION));
    info.insert(buildKey, QStringLiteral(VELMORA_BUILD_NUMBER));
    const QString channel = QStringLiteral(VELMORA_RELEASE_CHANNEL);
    // An empty channel leaves the key out altogether, so readers can test for its presence.
    if (!channel.isEmpty())
        info.insert(releaseChannelKey, channel);
    return info;
}

} // namespace platform
