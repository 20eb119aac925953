/*
 * Turns the guest's JSON replies into plain records and back, and derives the state word and port
 * labels shown for them. Reading goes through the guestjson helpers, with separate readers for
 * required and optional fields, and nested records are read by their own fromJson. Writing puts
 * the required fields in first and then hands each optional one to put. A Runner list can be taken
 * whole, or through a capped route that drops repeated ids and leaves entries past the cap
 * undecoded. The functions share no mutable state, so they can run on any thread that owns its
 * input.
 */
#include "BucketRecords.h"

#include "RecordJson.h"

#include <QJsonArray>
#include <QSet>

#include <array>

using namespace guestjson;

namespace {

// Single source for both directions of the conversion, so a new state needs its enum case, a row
// here and a larger array size. A size above the number of rows would leave rows with a null name,
// and empty text would then match one of them.
constexpr std::array<std::pair<RollupState, const char16_t*>, 6> kRollupNames{{
    {RollupState::starting, u"starting"},
    {RollupState::running, u"running"},
    {RollupState::degraded, u"degraded"},
    {RollupState::stopped, u"stopped"},
    {RollupState::failed, u"failed"},
    {RollupState::unknown, u"unknown"},
}};

// Does no range check and only formats: 8080 becomes ":8080". All port labels here are made by it,
// so they look alike.
QString colonPort(qint64 port)
{
    return u':' + QString::number(port);
}

} // namespace

QString rawValue(RollupState state)
{
    for (const auto& [value, name] : kRollupNames) {
        if (value == state)
            return QString::fromUtf16(name);
    }
    // Reached only for a value without a row in the table, such as an integer cast to the enum.
    return QStringLiteral("unknown");
}

// The word "unknown" has a row of its own and gives RollupState::unknown, whereas a word not in
// the table gives no value. Callers can tell the two apart; rollup() deliberately merges them.
std::optional<RollupState> rollupStateFromRawValue(const QString& raw)
{
    for (const auto& [value, name] : kRollupNames) {
        if (raw == QStringView(name))
            return value;
    }
    return std::nullopt;
}

// Hashes the raw text, so equal states hash alike under the same seed, as QHash and QSet require.
size_t qHash(RollupState state, size_t seed) noexcept
{
    return qHash(rawValue(state), seed);
}

DockerHealth DockerHealth::fromJson(const Object& o)
{
    // Filled by position, so the order must follow the member declarations. checkedAt and error
    // have the same type, and swapping them would still compile.
    return {o.optBool(QStringLiteral("available")), o.optString(QStringLiteral("checkedAt")),
            o.optString(QStringLiteral("error"))};
}

QJsonObject DockerHealth::toJson() const
{
    QJsonObject o;
    put(o, QStringLiteral("available"), available);
    put(o, QStringLiteral("checkedAt"), checkedAt);
    put(o, QStringLiteral("error"), error);
    return o;
}

Health Health::fromJson(const Object& o)
{
    Health out;
    out.status = text(o, QStringLiteral("status"));
    out.buckets = guestjson::count(o, QStringLiteral("buckets"));
    out.pendingRestarts = guestjson::count(o, QStringLiteral("pendingRestarts"));
    out.uptime = number(o, QStringLiteral("uptime"));
    out.docker = optRecord<DockerHealth>(o, QStringLiteral("docker"));
    return out;
}

QJsonObject Health::toJson() const
{
    QJsonObject o{
        {QStringLiteral("status"), status},
        {QStringLiteral("buckets"), buckets},
        {QStringLiteral("pendingRestarts"), pendingRestarts},
        {QStringLiteral("uptime"), uptime},
    };
    put(o, QStringLiteral("docker"), docker);
    return o;
}

// Derived on each call and never stored. A state of "paused" gives unknown here, while the state
// member and toJson keep the guest's own word.
RollupState BucketSummary::rollup() const
{
    return rollupStateFromRawValue(state).value_or(RollupState::unknown);
}

bool BucketSummary::isDockerType(const std::optional<QString>& type)
{
    // An absent type equals neither text, so a Runner without one does not count as Docker.
    return type == u"docker" || type == u"docker-compose";
}

QString BucketSummary::portLabel() const
{
    return ports.isEmpty() ? QString() : colonPort(ports.first());
}

BucketSummary BucketSummary::fromJson(const Object& o)
{
    BucketSummary out;
    out.id = text(o, QStringLiteral("id"));
    out.name = text(o, QStringLiteral("name"));
    out.pocId = o.optString(QStringLiteral("pocId"));
    out.type = o.optString(QStringLiteral("type"));
    out.state = text(o, QStringLiteral("state"));
    out.instances = guestjson::count(o, QStringLiteral("instances"));
    // The guestjson qualifier is needed: inside this class the plain name ports finds the data
    // member before the function. The same holds for port in HttpPortProbe and CreatedBucket.
    out.ports = guestjson::ports(o, QStringLiteral("ports"));
    out.autoStart = o.optBool(QStringLiteral("autoStart"));
    return out;
}

QJsonObject BucketSummary::toJson() const
{
    QJsonObject o{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("state"), state},
        {QStringLiteral("instances"), instances},
        {QStringLiteral("ports"), array(ports)},
    };
    put(o, QStringLiteral("pocId"), pocId);
    put(o, QStringLiteral("type"), type);
    put(o, QStringLiteral("autoStart"), autoStart);
    return o;
}

BucketList BucketList::fromJson(const Object& o)
{
    return {records<BucketSummary>(o, QStringLiteral("buckets"))};
}

namespace {

// Takes the entries of a list one by one while `next` has more and the cap is not reached.
template <typename Next>
BucketListing takeListing(qsizetype count, qsizetype cap, Next next)
{
    // Example with cap 2 and ids a, a, b, c: the first a is taken, the second raises duplicates to
    // 1, b is taken, and at c the list is full, so beyond becomes 4 - 3 = 1.
    BucketListing listing;
    QSet<QString> seen;
    for (qsizetype i = 0; i < count; ++i) {
        // Tested before next(i), so an entry past the cap is never decoded and cannot cause an
        // error. A cap of zero or less takes nothing and counts the whole list as beyond.
        if (listing.buckets.size() >= cap) {
            listing.beyond = count - i;
            break;
        }
        BucketSummary runner = next(i);
        // A repeat does not use up the cap, but it has been decoded by now, so a malformed repeat
        // before the cap still fails. Repeats after the cap count in beyond, not in duplicates.
        if (seen.contains(runner.id)) {
            ++listing.duplicates;
            continue;
        }
        // The id has to be stored before the next line moves the record away and with it the id.
        seen.insert(runner.id);
        listing.buckets.append(std::move(runner));
    }
    return listing;
}

} // namespace

BucketListing BucketListing::accept(QList<BucketSummary> listed, qsizetype cap)
{
    // Moving out of the list is fine because it is this function's own copy and takeListing asks
    // for each index at most once.
    return takeListing(listed.size(), cap, [&listed](qsizetype i) { return std::move(listed[i]); });
}

BucketListing BucketListing::fromJson(const Object& o, qsizetype cap)
{
    const core::json::Value list = o.required(QStringLiteral("buckets"));
    const QJsonArray entries = list.toArray();
    return takeListing(entries.size(), cap, [&](qsizetype i) {
        // Each entry gets a path made of the list's path and its index, so a decoding error can
        // point at the exact entry; the third one ends in [2]. The lambda refers to local
        // variables, which works because takeListing calls it only before returning.
        return record<BucketSummary>(
            core::json::Value(entries.at(i), list.path() + u'[' + QString::number(i) + u']'));
    });
}

QJsonObject BucketList::toJson() const
{
    return {{QStringLiteral("buckets"), array(buckets)}};
}

// Unlike the label in BucketSummary, a missing port gives a visible dash here and not empty text.
QString BucketInstance::portLabel() const
{
    return port ? colonPort(*port) : QStringLiteral("\u2014");
}

BucketInstance BucketInstance::fromJson(const Object& o)
{
    BucketInstance out;
    // Read as a plain integer, while the restart and crash numbers below go through the count
    // reader.
    out.instance = integer(o, QStringLiteral("instance"));
    out.desiredState = text(o, QStringLiteral("desiredState"));
    out.actualState = text(o, QStringLiteral("actualState"));
    out.pid = o.optInt(QStringLiteral("pid"));
    out.port = guestjson::optPort(o, QStringLiteral("port"));
    out.ip = o.optString(QStringLiteral("ip"));
    out.type = o.optString(QStringLiteral("type"));
    out.uptime = o.optNumber(QStringLiteral("uptime"));
    out.restartCount = guestjson::optCount(o, QStringLiteral("restartCount"));
    out.crashCount = guestjson::optCount(o, QStringLiteral("crashCount"));
    out.lastRestart = o.optString(QStringLiteral("lastRestart"));
    out.startTime = o.optString(QStringLiteral("startTime"));
    return out;
}

QJsonObject BucketInstance::toJson() const
{
    QJsonObject o{
        {QStringLiteral("instance"), instance},
        {QStringLiteral("desiredState"), desiredState},
        {QStringLiteral("actualState"), actualState},
    };
    put(o, QStringLiteral("pid"), pid);
    put(o, QStringLiteral("port"), port);
    put(o, QStringLiteral("ip"), ip);
    put(o, QStringLiteral("type"), type);
    put(o, QStringLiteral("uptime"), uptime);
    put(o, QStringLiteral("restartCount"), restartCount);
    put(o, QStringLiteral("crashCount"), crashCount);
    put(o, QStringLiteral("lastRestart"), lastRestart);
    put(o, QStringLiteral("startTime"), startTime);
    return o;
}

BucketStatus BucketStatus::fromJson(const Object& o)
{
    BucketStatus out;
    out.id = text(o, QStringLiteral("id"));
    out.name = text(o, QStringLiteral("name"));
    out.pocId = o.optString(QStringLiteral("pocId"));
    out.ip = o.optString(QStringLiteral("ip"));
    out.instances = records<BucketInstance>(o, QStringLiteral("instances"));
    return out;
}

QJsonObject BucketStatus::toJson() const
{
    QJsonObject o{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("instances"), array(instances)},
    };
    put(o, QStringLiteral("pocId"), pocId);
    put(o, QStringLiteral("ip"), ip);
    return o;
}

HttpPortProbe HttpPortProbe::fromJson(const Object& o)
{
    // Filled by position. offset and port are both qint64, so a swap would compile and go
    // unnoticed.
    return {guestjson::count(o, QStringLiteral("offset")), guestjson::port(o, QStringLiteral("port")),
            boolean(o, QStringLiteral("ok"))};
}

QJsonObject HttpPortProbe::toJson() const
{
    return {{QStringLiteral("offset"), offset},
            {QStringLiteral("port"), port},
            {QStringLiteral("ok"), ok}};
}

CreatedBucket CreatedBucket::fromJson(const Object& o)
{
    CreatedBucket out;
    out.id = text(o, QStringLiteral("id"));
    out.name = text(o, QStringLiteral("name"));
    out.pocId = o.optString(QStringLiteral("pocId"));
    // Required here, although BucketSummary treats the type of a listed Runner as optional.
    out.type = text(o, QStringLiteral("type"));
    out.version = o.optString(QStringLiteral("version"));
    out.port = guestjson::port(o, QStringLiteral("port"));
    out.path = o.optString(QStringLiteral("path"));
    out.configPath = o.optString(QStringLiteral("configPath"));
    out.createdAt = o.optString(QStringLiteral("createdAt"));
    out.autoStarted = o.optBool(QStringLiteral("autoStarted"));
    return out;
}

QJsonObject CreatedBucket::toJson() const
{
    QJsonObject o{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("type"), type},
        {QStringLiteral("port"), port},
    };
    put(o, QStringLiteral("pocId"), pocId);
    put(o, QStringLiteral("version"), version);
    put(o, QStringLiteral("path"), path);
    put(o, QStringLiteral("configPath"), configPath);
    put(o, QStringLiteral("createdAt"), createdAt);
    put(o, QStringLiteral("autoStarted"), autoStarted);
    return o;
}

CreateBucketResponse CreateBucketResponse::fromJson(const Object& o)
{
    CreateBucketResponse out;
    out.success = boolean(o, QStringLiteral("success"));
    // Read whatever success says, so a refusal that carries no bucket record fails to decode
    // instead of coming back with its message.
    out.bucket = record<CreatedBucket>(o, QStringLiteral("bucket"));
    out.message = o.optString(QStringLiteral("message"));
    return out;
}

QJsonObject CreateBucketResponse::toJson() const
{
    QJsonObject o{{QStringLiteral("success"), success},
                  {QStringLiteral("bucket"), bucket.toJson()}};
    put(o, QStringLiteral("message"), message);
    return o;
}

SampleContentResponse SampleContentResponse::fromJson(const Object& o)
{
    // Three of the four members are QString, so only the order of these calls keeps bucket, type
    // and file apart.
    return {boolean(o, QStringLiteral("success")), text(o, QStringLiteral("bucket")),
            text(o, QStringLiteral("type")), text(o, QStringLiteral("file"))};
}

QJsonObject SampleContentResponse::toJson() const
{
    return {{QStringLiteral("success"), success},
            {QStringLiteral("bucket"), bucket},
            {QStringLiteral("type"), type},
            {QStringLiteral("file"), file}};
}

// With internal port 3000 and a first reserved port of 20080 the label is ":20080"; without the
// reservation it is ":3000". Only the first entry of either list counts, so the caller's order
// decides.
QString sidebarPortLabel(const QList<qint64>& internalPorts,
                         const QList<RunnerReservedPort>& reservedPorts)
{
    if (!reservedPorts.isEmpty())
        return colonPort(reservedPorts.first().port);
    if (!internalPorts.isEmpty())
        return colonPort(internalPorts.first());
    return {};
}
