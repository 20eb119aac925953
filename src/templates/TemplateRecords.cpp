/*
 * Turns the template records into JSON and back, each type pairing a fromJson with a toJson that
 * must agree on keys. Mandatory values are read with `required`; the others go through the opt...
 * readers and putOptional, so a value that was absent stays absent after a round trip instead of
 * becoming zero or an empty string. TemplateRatings nests a second such pair for its sources.
 * TemplateCITestResult also phrases its timestamp relative to a given moment.
 */
#include "TemplateRecords.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <array>
#include <cstdlib>

using core::json::Object;
using core::json::putOptional;

namespace {

// kLabel serves both TestCommand and TemplateRequestField, and kKey both TemplateRequestField and
// TemplateRequestFieldValue, so changing either text changes the stored form of two records. Keys
// spelled out inside the methods must be kept equal in fromJson and toJson by hand.
const QString kName = QStringLiteral("name");
const QString kPort = QStringLiteral("port");
const QString kLabel = QStringLiteral("label");
const QString kKey = QStringLiteral("key");

} // namespace

HostServiceDeclaration HostServiceDeclaration::fromJson(const Object& object)
{
    HostServiceDeclaration out;
    out.name = object.optString(kName);
    out.port = object.required(kPort).toInt();
    return out;
}

QJsonObject HostServiceDeclaration::toJson() const
{
    QJsonObject object{{kPort, port}};
    putOptional(object, kName, name);
    return object;
}

TestCommand TestCommand::fromJson(const Object& object)
{
    TestCommand out;
    out.label = object.required(kLabel).toString();
    out.command = object.required(QStringLiteral("command")).toString();
    out.why = object.optString(QStringLiteral("why"));
    out.expect = object.optString(QStringLiteral("expect"));
    return out;
}

QJsonObject TestCommand::toJson() const
{
    QJsonObject object{{kLabel, label}, {QStringLiteral("command"), command}};
    putOptional(object, QStringLiteral("why"), why);
    putOptional(object, QStringLiteral("expect"), expect);
    return object;
}

TemplateReadyCheck TemplateReadyCheck::fromJson(const Object& object)
{
    // Nothing is mandatory here: an empty object decodes to a check with no value set and encodes
    // back to an empty object.
    TemplateReadyCheck out;
    out.path = object.optString(QStringLiteral("path"));
    out.expectStatus = object.optInt(QStringLiteral("expectStatus"));
    out.expectString = object.optString(QStringLiteral("expectString"));
    out.attempts = object.optInt(QStringLiteral("attempts"));
    out.protocol = object.optString(QStringLiteral("protocol"));
    out.portOffset = object.optInt(QStringLiteral("portOffset"));
    return out;
}

QJsonObject TemplateReadyCheck::toJson() const
{
    QJsonObject object;
    putOptional(object, QStringLiteral("path"), path);
    putOptional(object, QStringLiteral("expectStatus"), expectStatus);
    putOptional(object, QStringLiteral("expectString"), expectString);
    putOptional(object, QStringLiteral("attempts"), attempts);
    putOptional(object, QStringLiteral("protocol"), protocol);
    putOptional(object, QStringLiteral("portOffset"), portOffset);
    return object;
}

TemplateRequestField TemplateRequestField::fromJson(const Object& object)
{
    TemplateRequestField out;
    out.key = object.required(kKey).toString();
    out.label = object.required(kLabel).toString();
    out.type = object.required(QStringLiteral("type")).toString();
    // `object.required` is the lookup that insists on a key, while "required" is the field's own
    // flag. The flag has a default in the struct, but JSON that omits it is refused, not read as
    // false.
    out.required = object.required(QStringLiteral("required")).toBool();
    out.defaultValue = object.optString(QStringLiteral("default"));
    return out;
}

QJsonObject TemplateRequestField::toJson() const
{
    QJsonObject object{{kKey, key},
                       {kLabel, label},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("required"), required}};
    putOptional(object, QStringLiteral("default"), defaultValue);
    return object;
}

TemplateRequestFieldValue TemplateRequestFieldValue::fromJson(const Object& object)
{
    // Filled by position, key first and then value, as the struct declares them. Both are strings,
    // so reordering the members would swap them without a compile error.
    return {object.required(kKey).toString(), object.required(QStringLiteral("value")).toString()};
}

QJsonObject TemplateRequestFieldValue::toJson() const
{
    return {{kKey, key}, {QStringLiteral("value"), value}};
}

TemplateCITestResult TemplateCITestResult::fromJson(const Object& object)
{
    TemplateCITestResult out;
    out.ok = object.required(QStringLiteral("ok")).toBool();
    // Kept as plain text and not checked as a date, so a record with an odd timestamp still
    // decodes; relativeDate is where such a text is refused.
    out.at = object.required(QStringLiteral("at")).toString();
    out.ms = object.optInt(QStringLiteral("ms"));
    return out;
}

QJsonObject TemplateCITestResult::toJson() const
{
    QJsonObject object{{QStringLiteral("ok"), ok}, {QStringLiteral("at"), at}};
    putOptional(object, QStringLiteral("ms"), ms);
    return object;
}

// Checks the shape of the text, parses it, takes the signed distance in seconds and expresses it
// in the largest unit that fits, rounded down. A moment 45 days back is at least one 30-day month,
// and 45 / 30 cuts to 1, giving "1 month ago".
std::optional<QString> TemplateCITestResult::relativeDate(const QString& at, const QDateTime& now)
{
    // Date, "T", time to the second, then "Z" or an offset; nothing else.
    static const QRegularExpression internetDateTime(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    // The shape is tested first because Qt::ISODate is more lenient: it also takes a bare date,
    // fractional seconds, or a time without a zone, which it would read as local time.
    if (!internetDateTime.match(at).hasMatch())
        return std::nullopt;
    const QDateTime when = QDateTime::fromString(at, Qt::ISODate);
    // The pattern only counts digits, so "2024-13-01T00:00:00Z" passes it and is caught here as an
    // invalid date.
    if (!when.isValid() || !now.isValid())
        return std::nullopt;

    // Compares instants, not clock readings: 12:00:00+02:00 and 10:00:00Z on the same day are 0
    // seconds apart.
    const qint64 seconds = now.secsTo(when); // negative: in the past
    const qint64 magnitude = std::llabs(seconds);
    struct Unit {
        qint64 seconds;
        const char16_t* singular;
        const char16_t* plural;
    };
    // Must stay ordered from largest to smallest, since the first unit that fits is taken. Months
    // and years have fixed lengths of 30 and 365 days, so 364 days reads as "12 months" and 365
    // days as "1 year".
    static constexpr std::array<Unit, 7> units{{
        {365 * 86400, u"year", u"years"},
        {30 * 86400, u"month", u"months"},
        {7 * 86400, u"week", u"weeks"},
        {86400, u"day", u"days"},
        {3600, u"hour", u"hours"},
        {60, u"minute", u"minutes"},
        {1, u"second", u"seconds"},
    }};
    // Starts at seconds for the one distance no unit fits, 0, which then comes out as "in 0
    // seconds".
    const Unit* chosen = &units.back();
    for (const Unit& unit : units) {
        if (magnitude >= unit.seconds) {
            chosen = &unit;
            break;
        }
    }
    // Integer division drops the remainder: 119 seconds is 1 minute, and the count of 1 picks the
    // singular.
    const qint64 count = magnitude / chosen->seconds;
    const QString amount = QString::number(count) + u' ' +
                           QString::fromUtf16(count == 1 ? chosen->singular : chosen->plural);
    // The sign was lost in `magnitude`, so the direction is read from `seconds`; zero counts as
    // the future.
    if (seconds < 0)
        return amount + u" ago";
    return u"in " + amount;
}

TemplateRatings::Source TemplateRatings::Source::fromJson(const Object& object)
{
    Source out;
    out.score = object.required(QStringLiteral("score")).toNumber();
    out.stars = object.optInt(QStringLiteral("stars"));
    out.level = object.optInt(QStringLiteral("level"));
    out.listedIn = object.optInt(QStringLiteral("listedIn"));
    return out;
}

QJsonObject TemplateRatings::Source::toJson() const
{
    QJsonObject object{{QStringLiteral("score"), score}};
    putOptional(object, QStringLiteral("stars"), stars);
    putOptional(object, QStringLiteral("level"), level);
    putOptional(object, QStringLiteral("listedIn"), listedIn);
    return object;
}

TemplateRatings TemplateRatings::fromJson(const Object& object)
{
    TemplateRatings out;
    out.blend = object.required(QStringLiteral("blend")).toNumber();
    // An absent source stays nullopt, which keeps it apart from a source whose score is 0. One
    // that is present must be an object with a score, or decoding the whole rating fails.
    const auto source = [&object](const QString& key) -> std::optional<Source> {
        if (const auto value = object.optional(key))
            return Source::fromJson(value->toObject());
        return std::nullopt;
    };
    out.github = source(QStringLiteral("github"));
    out.yunohost = source(QStringLiteral("yunohost"));
    out.stores = source(QStringLiteral("stores"));
    return out;
}

QJsonObject TemplateRatings::toJson() const
{
    QJsonObject object{{QStringLiteral("blend"), blend}};
    // Leaves no key for an absent source, which is what the `source` lambda in fromJson reads back
    // as nullopt.
    const auto put = [&object](const QString& key, const std::optional<Source>& source) {
        if (source)
            object.insert(key, source->toJson());
    };
    put(QStringLiteral("github"), github);
    put(QStringLiteral("yunohost"), yunohost);
    put(QStringLiteral("stores"), stores);
    return object;
}
