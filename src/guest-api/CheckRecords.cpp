/*
 * Converts the guest's check, log and runtime replies between JSON and plain structs. On the way
 * in, each fromJson fetches its members by key: the plain helpers demand the member, the opt
 * variants turn a missing or null one into an empty optional. On the way out, toJson starts from
 * the required members and lets put add an optional only when it holds a value, so an absent
 * member stays absent over a round trip. No state is kept between calls.
 */
#include "CheckRecords.h"

#include "RecordJson.h"

using namespace guestjson;

ConfigValidation ConfigValidation::fromJson(const Object& o)
{
    // The braces fill the struct by position, so this order must follow the declaration order of
    // its members.
    return {boolean(o, QStringLiteral("valid")), texts(o, QStringLiteral("errors")),
            optTexts(o, QStringLiteral("warnings"))};
}

QJsonObject ConfigValidation::toJson() const
{
    QJsonObject o{{QStringLiteral("valid"), valid}, {QStringLiteral("errors"), array(errors)}};
    // An absent list leaves the key out, while a present but empty one is written as [], so the
    // two stay distinct.
    put(o, QStringLiteral("warnings"), warnings);
    return o;
}

ComposeValidation ComposeValidation::fromJson(const Object& o)
{
    // All five members are required, including warnings, which ConfigValidation lets be absent.
    // The last four share one type, so swapping two of them would still compile and put the texts
    // in the wrong fields.
    return {boolean(o, QStringLiteral("valid")), texts(o, QStringLiteral("errors")),
            texts(o, QStringLiteral("warnings")), texts(o, QStringLiteral("services")),
            texts(o, QStringLiteral("velmoraVars"))};
}

QJsonObject ComposeValidation::toJson() const
{
    return {{QStringLiteral("valid"), valid},
            {QStringLiteral("errors"), array(errors)},
            {QStringLiteral("warnings"), array(warnings)},
            {QStringLiteral("services"), array(services)},
            {QStringLiteral("velmoraVars"), array(velmoraVars)}};
}

ComposeActionResult ComposeActionResult::fromJson(const Object& o)
{
    return {boolean(o, QStringLiteral("success")), text(o, QStringLiteral("action")),
            o.optString(QStringLiteral("output")), o.optBool(QStringLiteral("provisioning"))};
}

QJsonObject ComposeActionResult::toJson() const
{
    QJsonObject o{{QStringLiteral("success"), success}, {QStringLiteral("action"), action}};
    put(o, QStringLiteral("output"), output);
    put(o, QStringLiteral("provisioning"), provisioning);
    return o;
}

RunnerLogs RunnerLogs::fromJson(const Object& o)
{
    // No member is required: {} reads as three absent values, and toJson gives {} back.
    return {o.optString(QStringLiteral("type")), o.optString(QStringLiteral("source")),
            o.optString(QStringLiteral("output"))};
}

QJsonObject RunnerLogs::toJson() const
{
    QJsonObject o;
    put(o, QStringLiteral("type"), type);
    put(o, QStringLiteral("source"), source);
    put(o, QStringLiteral("output"), output);
    return o;
}

DockerRuntimeStatus DockerRuntimeStatus::fromJson(const Object& o)
{
    return {boolean(o, QStringLiteral("installed")), text(o, QStringLiteral("state")),
            o.optString(QStringLiteral("error"))};
}

QJsonObject DockerRuntimeStatus::toJson() const
{
    QJsonObject o{{QStringLiteral("installed"), installed}, {QStringLiteral("state"), state}};
    put(o, QStringLiteral("error"), error);
    return o;
}

WasmRuntimeStatus WasmRuntimeStatus::fromJson(const Object& o)
{
    // Both flags are kept as they came, and isReady() weighs them later. With only success true it
    // answers true; with ready false and success true it answers false, because a present ready
    // wins.
    return {o.optBool(QStringLiteral("ready")), o.optBool(QStringLiteral("success"))};
}

QJsonObject WasmRuntimeStatus::toJson() const
{
    QJsonObject o;
    put(o, QStringLiteral("ready"), ready);
    put(o, QStringLiteral("success"), success);
    return o;
}

PruneResult PruneResult::fromJson(const Object& o)
{
    // optCount sets a lower bound of 0, so reclaimedBytes is either absent or not negative.
    return {guestjson::optCount(o, QStringLiteral("reclaimedBytes")), o.optString(QStringLiteral("output"))};
}

QJsonObject PruneResult::toJson() const
{
    QJsonObject o;
    put(o, QStringLiteral("reclaimedBytes"), reclaimedBytes);
    put(o, QStringLiteral("output"), output);
    return o;
}

QString ActivityLogEntry::id() const
{
    // Timestamp T, method GET, path /a, status 200 and message ok give T|GET|/a|200|ok. Entries
    // that agree in these five parts share an id even when their bucketId differs, so the id alone
    // cannot tell them apart.
    return timestamp + u'|' + method + u'|' + path + u'|' + QString::number(status) + u'|' +
           message;
}

ActivityLogEntry ActivityLogEntry::fromJson(const Object& o)
{
    ActivityLogEntry out;
    out.timestamp = text(o, QStringLiteral("timestamp"));
    out.method = text(o, QStringLiteral("method"));
    out.path = text(o, QStringLiteral("path"));
    out.status = integer(o, QStringLiteral("status"));
    // The one member that may be missing here; an entry without it is still valid.
    out.bucketId = o.optString(QStringLiteral("bucketId"));
    out.message = text(o, QStringLiteral("message"));
    return out;
}

QJsonObject ActivityLogEntry::toJson() const
{
    QJsonObject o{{QStringLiteral("timestamp"), timestamp},
                  {QStringLiteral("method"), method},
                  {QStringLiteral("path"), path},
                  {QStringLiteral("status"), status},
                  {QStringLiteral("message"), message}};
    put(o, QStringLiteral("bucketId"), bucketId);
    return o;
}

ActivityLogResponse ActivityLogResponse::fromJson(const Object& o)
{
    // The entries key must be present, though its array may be empty. Each element goes through
    // ActivityLogEntry::fromJson.
    return {records<ActivityLogEntry>(o, QStringLiteral("entries"))};
}

QJsonObject ActivityLogResponse::toJson() const
{
    return {{QStringLiteral("entries"), array(entries)}};
}
