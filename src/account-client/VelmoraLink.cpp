/*
 * Derives the address of a single port from the link's public address, and converts the link to
 * and from JSON. The port goes into the host name as a prefix, not into the URL's port part.
 */
#include "VelmoraLink.h"

#include <QUrl>

std::optional<QString> VelmoraLink::publicURLFor(qint64 port) const
{
    if (port < 1 || port > 65535)
        return std::nullopt;
    QUrl url(publicURL, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // With port 8080 the host "shop-on.x" becomes "8080-shop-on.x"; scheme and path stay as they
    // are.
    if (port != 6000)
        url.setHost(QString::number(port) + u'-' + url.host());
    // Setting a host can leave the URL invalid, so the earlier check does not cover the new one.
    if (!url.isValid())
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

// A missing lastCheck or accountId is accepted, while the other four keys are required.
VelmoraLink VelmoraLink::fromJson(const core::json::Object& object)
{
    VelmoraLink link;
    link.projectName = object.required(QStringLiteral("projectName")).toString();
    link.publicURL = object.required(QStringLiteral("publicURL")).toString();
    link.address = object.required(QStringLiteral("address")).toString();
    link.lastCheck = object.optString(QStringLiteral("lastCheck"));
    link.connectionApplied = object.required(QStringLiteral("connectionApplied")).toBool();
    link.accountId = object.optString(QStringLiteral("accountId"));
    return link;
}

QJsonObject VelmoraLink::toJson() const
{
    QJsonObject object{
        {QStringLiteral("projectName"), projectName},
        {QStringLiteral("publicURL"), publicURL},
        {QStringLiteral("address"), address},
        {QStringLiteral("connectionApplied"), connectionApplied},
    };
    core::json::putOptional(object, QStringLiteral("lastCheck"), lastCheck);
    core::json::putOptional(object, QStringLiteral("accountId"), accountId);
    return object;
}
