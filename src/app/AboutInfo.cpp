/*
 * Builds the version text from a bundle's information dictionary. Dictionary reads go through
 * textEntry, which lets only string values pass, so a missing dictionary, a missing key and a
 * value of another type all look the same to the callers. versionLabel works on plain strings and
 * needs no dictionary.
 */
#include "AboutInfo.h"

namespace {

std::optional<QString> textEntry(const std::optional<QVariantMap>& info, const QString& key)
{
    if (!info)
        return std::nullopt;
    const auto entry = info->constFind(key);
    // The stored type is checked because toString would turn the number 300 into the text "300".
    if (entry == info->cend() || entry->typeId() != QMetaType::QString)
        return std::nullopt;
    return entry->toString();
}

// The first character (a whole surrogate pair when it is one) in upper case.
QString capitalized(const QString& text)
{
    // An empty text gives 1 here, which left and mid both accept, so the result is empty too.
    const qsizetype first = text.size() > 1 && text.at(0).isHighSurrogate() ? 2 : 1;
    return text.left(first).toUpper() + text.mid(first);
}

} // namespace

const QString AboutInfo::channelKey = QStringLiteral("VelmoraReleaseChannel");

std::optional<QString> AboutInfo::channel(const std::optional<QVariantMap>& info)
{
    const std::optional<QString> entry = textEntry(info, channelKey);
    if (!entry)
        return std::nullopt;
    const QString trimmed = entry->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> AboutInfo::currentChannel(const std::optional<QVariantMap>& bundleInfo)
{
    return channel(bundleInfo);
}

QString AboutInfo::versionLabel(const QString& shortVersion, const QString& build,
                                const std::optional<QString>& channel)
{
    QString label = shortVersion + u" (" + build + u')';
    if (channel) {
        // Channel "BETA" with version "2.1" and build "300" gives "2.1 (300) — Beta", while "
        // Stable " adds no suffix.
        const QString normalized = channel->trimmed().toLower();
        if (!normalized.isEmpty() && normalized != u"stable")
            label += u" \u2014 " + capitalized(normalized);
    }
    return label;
}

QString AboutInfo::currentVersionLabel(const std::optional<QVariantMap>& bundleInfo)
{
    const QString unknown = QStringLiteral("?");
    return versionLabel(
        textEntry(bundleInfo, QStringLiteral("CFBundleShortVersionString")).value_or(unknown),
        textEntry(bundleInfo, QStringLiteral("CFBundleVersion")).value_or(unknown),
        channel(bundleInfo));
}
