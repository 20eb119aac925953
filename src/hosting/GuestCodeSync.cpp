/*
 * Extracts a quoted version from text and decides from two versions whether a reload is due. The
 * bundled version is read from a resource file and passed through the same parser; a version
 * missing on either side means no reload.
 */
#include "GuestCodeSync.h"

#include <QFile>
#include <QStringDecoder>

namespace hosting {

namespace {

bool isQuote(QChar c)
{
    return c == u'\'' || c == u'"';
}

bool neverReloads(const QString& version)
{
    return version.isEmpty() || version == u"dev" || version == u"unknown";
}

} // namespace

std::optional<QString> GuestCodeSync::parseVersion(const QString& text)
{
    const qsizetype marker = text.indexOf(u"CODE_VERSION");
    if (marker < 0)
        return std::nullopt;
    // 12 is the length of "CODE_VERSION". For CODE_VERSION = "a1" at position 0, open becomes 15
    // and close 18, which leaves a1.
    qsizetype open = marker + 12;
    while (open < text.size() && !isQuote(text.at(open)))
        ++open;
    if (open >= text.size())
        return std::nullopt;
    qsizetype close = open + 1;
    while (close < text.size() && !isQuote(text.at(close)))
        ++close;
    if (close >= text.size() || close == open + 1)
        return std::nullopt;
    return text.mid(open + 1, close - open - 1);
}

std::optional<QString> GuestCodeSync::bundledVersion(const QString& resourceURL)
{
    QFile file(resourceURL + u'/' + versionResource);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    // Decoding happens on conversion to QString, so hasError means something only after this line.
    const QString text = decoder(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    return parseVersion(text);
}

bool GuestCodeSync::needsReload(const std::optional<QString>& appVersion,
                                const std::optional<QString>& guestVersion)
{
    if (!appVersion || !guestVersion)
        return false;
    if (neverReloads(*appVersion) || neverReloads(*guestVersion))
        return false;
    // Any difference counts, whichever version is newer.
    return *appVersion != *guestVersion;
}

} // namespace hosting
