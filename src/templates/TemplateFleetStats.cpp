/*
 * Fetches the feedback document and picks out one template's feedback and runs. fetch() builds the
 * address, waits for the reply and passes a complete 200 body to decode(), which decodes the whole
 * document into a Payload before looking up the id. The fromJson() functions throw on a missing or
 * misshapen required member, and decode() turns that into an empty result. The toJson() functions
 * write the same keys back, leaving out optional values that are not set.
 */
#include "TemplateFleetStats.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

#include <memory>

using core::json::Object;
using core::json::putOptional;
using core::json::Value;

namespace {

// Lets a unique_ptr own the reply, so each way out of fetch() releases it. Deletion waits for the
// event loop because the coroutine may be resumed from within the reply's own signal, where
// deleting it directly would destroy the sender.
struct DeleteLater {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// An absent key gives no map, while a key with an empty object gives an empty map. An entry that
// does not decode throws and ends the whole map.
template <typename T>
std::optional<QMap<QString, T>> mapOf(const Object& object, const QString& key)
{
    const std::optional<Value> value = object.optional(key);
    if (!value)
        return std::nullopt;
    const Object entries = value->toObject();
    QMap<QString, T> out;
    for (auto it = entries.raw().constBegin(); it != entries.raw().constEnd(); ++it)
        out.insert(it.key(), T::fromJson(entries.at(it.key()).toObject()));
    return out;
}

// No map writes no key and an empty map writes {}, so the difference that mapOf() makes survives a
// round trip.
template <typename T>
void putMap(QJsonObject& object, const QString& key, const std::optional<QMap<QString, T>>& map)
{
    if (!map)
        return;
    QJsonObject entries;
    for (auto it = map->constBegin(); it != map->constEnd(); ++it)
        entries.insert(it.key(), it.value().toJson());
    object.insert(key, entries);
}

template <typename T>
std::optional<T> entryOf(const std::optional<QMap<QString, T>>& map, const QString& id)
{
    if (!map)
        return std::nullopt;
    const auto found = map->constFind(id);
    // The explicit optional gives both branches of the conditional a common type; nullopt and a
    // bare T have none.
    return found == map->constEnd() ? std::nullopt : std::optional<T>(found.value());
}

} // namespace

using Feedback = TemplateFleetStats::UserFeedback;

// The values are matched to the members by position. `comment` and `at` are both strings, so
// swapping them in the struct or here would still compile and mix up the two.
Feedback::Comment Feedback::Comment::fromJson(const Object& object)
{
    return {object.required(QStringLiteral("stars")).toInt(),
            object.required(QStringLiteral("comment")).toString(),
            object.required(QStringLiteral("at")).toString()};
}

QJsonObject Feedback::Comment::toJson() const
{
    return {{QStringLiteral("stars"), stars},
            {QStringLiteral("comment"), comment},
            {QStringLiteral("at"), at}};
}

// Only "worked_pct" may be absent. One malformed comment in "recent" makes the whole feedback
// entry fail.
Feedback Feedback::fromJson(const Object& object)
{
    Feedback out;
    out.starsAvg = object.required(QStringLiteral("stars_avg")).toNumber();
    out.count = object.required(QStringLiteral("count")).toInt();
    out.workedPct = object.optInt(QStringLiteral("worked_pct"));
    out.recent = object.required(QStringLiteral("recent")).toList([](const Value& each) {
        return Comment::fromJson(each.toObject());
    });
    return out;
}

QJsonObject Feedback::toJson() const
{
    QJsonArray comments;
    for (const Comment& each : recent)
        comments.append(each.toJson());
    // "recent" is written even when it is empty, because fromJson() requires the key.
    QJsonObject object{{QStringLiteral("stars_avg"), starsAvg},
                       {QStringLiteral("count"), count},
                       {QStringLiteral("recent"), comments}};
    putOptional(object, QStringLiteral("worked_pct"), workedPct);
    return object;
}

TemplateFleetStats::Runs TemplateFleetStats::Runs::fromJson(const Object& object)
{
    Runs out;
    out.macs = object.required(QStringLiteral("macs")).toInt();
    out.okMacs = object.required(QStringLiteral("ok_macs")).toInt();
    out.successPct = object.required(QStringLiteral("success_pct")).toInt();
    // A template may have runs and no success yet, so this is the one member that can be absent.
    out.lastOk = object.optString(QStringLiteral("last_ok"));
    return out;
}

QJsonObject TemplateFleetStats::Runs::toJson() const
{
    QJsonObject object{{QStringLiteral("macs"), macs},
                       {QStringLiteral("ok_macs"), okMacs},
                       {QStringLiteral("success_pct"), successPct}};
    putOptional(object, QStringLiteral("last_ok"), lastOk);
    return object;
}

TemplateFleetStats::Payload TemplateFleetStats::Payload::fromJson(const Object& object)
{
    return {mapOf<UserFeedback>(object, QStringLiteral("feedback")),
            mapOf<Runs>(object, QStringLiteral("runs"))};
}

QJsonObject TemplateFleetStats::Payload::toJson() const
{
    QJsonObject object;
    putMap(object, QStringLiteral("feedback"), feedback);
    putMap(object, QStringLiteral("runs"), runs);
    return object;
}

// One half is enough: a document with only "runs" for the id gives stats whose `feedback` is
// empty. Only decoding errors are caught here; any other exception passes through to the caller.
std::optional<TemplateFleetStats> TemplateFleetStats::decode(const QByteArray& body,
                                                             const QString& templateId)
{
    Payload payload;
    try {
        payload = Payload::fromJson(Object::parse(body));
    } catch (const core::json::DecodingError&) {
        return std::nullopt;
    }
    TemplateFleetStats stats{entryOf(payload.feedback, templateId),
                             entryOf(payload.runs, templateId)};
    if (!stats.feedback && !stats.runs)
        return std::nullopt;
    return stats;
}

// Base paths "", "/" and "/v1" lead to "/api/…", "/api/…" and "/v1/api/…". Only the path is
// replaced, so a query in the base address stays.
QUrl TemplateFleetStats::feedbackAddress(const QUrl& baseURL)
{
    QUrl address = baseURL;
    QString path = address.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    address.setPath(path + u"api/velmora/deploy-templates/feedback");
    return address;
}

// `templateId` and `baseURL` are taken by value so that the coroutine holds its own copies across
// the wait; references could dangle once the caller moves on.
QCoro::Task<std::optional<TemplateFleetStats>>
TemplateFleetStats::fetch(QNetworkAccessManager& network, QString templateId, QUrl baseURL,
                          std::chrono::milliseconds timeout)
{
    QNetworkRequest request(feedbackAddress(baseURL));
    // When this expires Qt aborts the reply, which then finishes with an error, so the wait below
    // ends and the check after it returns nothing.
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(network.get(request));
    co_await qCoro(reply.get()).waitForFinished();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is invalid when no HTTP response arrived. The error test is needed besides the
    // 200, since a transfer can break off after the status line has come in.
    if (!status.isValid() || status.toInt() != 200 || reply->error() != QNetworkReply::NoError)
        co_return std::nullopt;
    co_return decode(reply->readAll(), templateId);
}
