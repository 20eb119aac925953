/*
 * Lets only absolute http and https addresses reach the desktop: openWebAddress() passes on the
 * URL that webAddress() parsed, not the raw text.
 */
#include "WebLinks.h"

#include "Desktop.h"

namespace platform {

std::optional<QUrl> webAddress(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    return url;
}

bool openWebAddress(Desktop& desktop, const QString& text)
{
    const std::optional<QUrl> url = webAddress(text);
    return url && desktop.openUrl(*url);
}

} // namespace platform
