/*
 * Converts crash events to nested QVariantMaps and back. toVariant() leaves out unset optionals
 * and empty collections, and fromVariant() reads a missing key as unset, empty or the struct's
 * default, so both sides agree on what absence means. Neither reports errors: a value of the wrong
 * type turns into whatever QVariant's conversion yields. Breadcrumbs pass through the two helpers,
 * while exceptions are converted inline.
 */
#include "CrashReportClient.h"

namespace platform {

namespace {

QVariantMap breadcrumbToVariant(const CrashBreadcrumb& crumb)
{
    // The time is moved to UTC before formatting, so 14:00:00.250 at UTC+2 is written as
    // 12:00:00.250Z.
    QVariantMap map{
        {QStringLiteral("timestamp"), crumb.timestamp.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("category"), crumb.category},
        {QStringLiteral("level"), crumb.level}};
    // Tests whether the message is set, not whether it has text: a set but empty message is still
    // written.
    if (crumb.message)
        map.insert(QStringLiteral("message"), *crumb.message);
    if (!crumb.data.isEmpty())
        map.insert(QStringLiteral("data"), crumb.data);
    return map;
}

CrashBreadcrumb breadcrumbFromVariant(const QVariantMap& map)
{
    CrashBreadcrumb crumb;
    // Text that does not parse gives an invalid QDateTime, not a failure.
    crumb.timestamp =
        QDateTime::fromString(map.value(QStringLiteral("timestamp")).toString(), Qt::ISODateWithMs);
    crumb.category = map.value(QStringLiteral("category")).toString();
    // The default "info" applies only when the key is missing; a level stored as empty text stays
    // empty.
    crumb.level = map.value(QStringLiteral("level"), crumb.level).toString();
    if (map.contains(QStringLiteral("message")))
        crumb.message = map.value(QStringLiteral("message")).toString();
    crumb.data = map.value(QStringLiteral("data")).toMap();
    return crumb;
}

} // namespace

QVariantMap CrashEvent::toVariant() const
{
    QVariantMap map{{QStringLiteral("event_id"), eventId},
                    {QStringLiteral("timestamp"), timestamp.toUTC().toString(Qt::ISODateWithMs)},
                    {QStringLiteral("level"), level},
                    {QStringLiteral("release"), release}};
    if (user)
        map.insert(QStringLiteral("user"), *user);
    if (serverName)
        map.insert(QStringLiteral("server_name"), *serverName);
    if (request)
        map.insert(QStringLiteral("request"), *request);
    if (message)
        map.insert(QStringLiteral("message"), *message);
    if (!exceptions.isEmpty()) {
        QVariantList list;
        for (const CrashException& exception : exceptions)
            list.append(QVariantMap{{QStringLiteral("type"), exception.type},
                                    {QStringLiteral("value"), exception.value},
                                    {QStringLiteral("frames"), exception.frames}});
        map.insert(QStringLiteral("exceptions"), list);
    }
    if (extra)
        map.insert(QStringLiteral("extra"), *extra);
    if (!tags.isEmpty())
        map.insert(QStringLiteral("tags"), tags);
    if (!contexts.isEmpty())
        map.insert(QStringLiteral("contexts"), contexts);
    if (!breadcrumbs.isEmpty()) {
        QVariantList list;
        for (const CrashBreadcrumb& crumb : breadcrumbs)
            list.append(breadcrumbToVariant(crumb));
        map.insert(QStringLiteral("breadcrumbs"), list);
    }
    return map;
}

CrashEvent CrashEvent::fromVariant(const QVariantMap& map)
{
    CrashEvent event;
    event.eventId = map.value(QStringLiteral("event_id")).toString();
    event.timestamp =
        QDateTime::fromString(map.value(QStringLiteral("timestamp")).toString(), Qt::ISODateWithMs);
    event.level = map.value(QStringLiteral("level"), event.level).toString();
    event.release = map.value(QStringLiteral("release")).toString();
    // The key's presence decides, so a stored empty map comes back as a set, empty user and not as
    // an unset one. The other optionals follow the same rule.
    if (map.contains(QStringLiteral("user")))
        event.user = map.value(QStringLiteral("user")).toMap();
    if (map.contains(QStringLiteral("server_name")))
        event.serverName = map.value(QStringLiteral("server_name")).toString();
    if (map.contains(QStringLiteral("request")))
        event.request = map.value(QStringLiteral("request")).toMap();
    if (map.contains(QStringLiteral("message")))
        event.message = map.value(QStringLiteral("message")).toString();
    // A missing key converts to an empty list, so the loop simply does not run.
    const QVariantList exceptions = map.value(QStringLiteral("exceptions")).toList();
    for (const QVariant& item : exceptions) {
        const QVariantMap exception = item.toMap();
        // The values fill CrashException by position. Type and value are both QString, so swapping
        // them here or in the struct would still compile.
        event.exceptions.append({exception.value(QStringLiteral("type")).toString(),
                                 exception.value(QStringLiteral("value")).toString(),
                                 exception.value(QStringLiteral("frames")).toStringList()});
    }
    if (map.contains(QStringLiteral("extra")))
        event.extra = map.value(QStringLiteral("extra")).toMap();
    event.tags = map.value(QStringLiteral("tags")).toMap();
    event.contexts = map.value(QStringLiteral("contexts")).toMap();
    const QVariantList breadcrumbs = map.value(QStringLiteral("breadcrumbs")).toList();
    for (const QVariant& item : breadcrumbs)
        event.breadcrumbs.append(breadcrumbFromVariant(item.toMap()));
    return event;
}

} // namespace platform
