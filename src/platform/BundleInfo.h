#pragma once

#include <QString>
#include <QVariantMap>

namespace platform {

// The application's information dictionary, filled in by the build. Keys:
//   "CFBundleShortVersionString"  the version shown to users (the project version)
//   "CFBundleVersion"             the build number (CMake cache variable VELMORA_BUILD_NUMBER)
//   "VelmoraReleaseChannel"       the release channel, only when the build names one
//                                 (CMake cache variable VELMORA_RELEASE_CHANNEL)
class BundleInfo final {
public:
    BundleInfo() = delete;

    static const QString shortVersionKey;
    static const QString buildKey;
    static const QString releaseChannelKey;

    static QVariantMap mainInfo();
};

} // namespace platform
