#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// The version label of the About panel: "2.1 (300)", with " — Beta" when the build names a
// release channel other than stable.
class AboutInfo final {
public:
    AboutInfo() = delete;

    // The information-dictionary key that names the build's release channel.
    static const QString channelKey; // "VelmoraReleaseChannel"

    // The channel text under channelKey, trimmed, letter case kept; none when the dictionary,
    // the entry or a non-blank text is missing (a number is not a channel).
    static std::optional<QString> channel(const std::optional<QVariantMap>& info);
    // channel() of a bundle's information dictionary.
    static std::optional<QString> currentChannel(const std::optional<QVariantMap>& bundleInfo);
    static QString versionLabel(const QString& shortVersion, const QString& build,
                                const std::optional<QString>& channel);
    // The label of a bundle's information dictionary; "?" for a missing version or build.
    static QString currentVersionLabel(const std::optional<QVariantMap>& bundleInfo);
};
