/*
 * Settles which web host the service's addresses are built on: webHost() takes the environment's
 * override if isUsableWebHost() accepts it and the compiled-in host otherwise, and webAddress()
 * puts a path on the result.
 */
#include "ServiceHosts.h"

#include <QHostAddress>

#ifndef VELMORA_WEB_HOST
#error "VELMORA_WEB_HOST must be set by the build"
#endif

namespace platform {

QUrl ServiceHosts::buildWebHost()
{
    return QUrl(QStringLiteral(VELMORA_WEB_HOST), QUrl::StrictMode);
}

bool ServiceHosts::isUsableWebHost(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment())
        return false;
    if (!url.path().isEmpty() && url.path() != u"/")
        return false;
    if (url.scheme() == u"https")
        return true;
    if (url.scheme() != u"http")
        return false;
    if (url.host() == u"localhost")
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

QUrl ServiceHosts::webHost()
{
    const QString override = qEnvironmentVariable(webHostVariable);
    if (!override.isEmpty()) {
        const QUrl url(override, QUrl::StrictMode);
        if (isUsableWebHost(url))
            return url.adjusted(QUrl::StripTrailingSlash);
        qWarning("Velmora: ignoring %s=%s: not an HTTPS address (or HTTP on a loopback host)",
                 webHostVariable, qUtf8Printable(override));
    }
    return buildWebHost().adjusted(QUrl::StripTrailingSlash);
}

QUrl ServiceHosts::webAddress(const QString& path)
{
    QUrl url = webHost();
    // setPath replaces the whole path, which must start with a slash: after a host, QUrl holds
    // anything else invalid.
    url.setPath(path);
    return url;
}

} // namespace platform
