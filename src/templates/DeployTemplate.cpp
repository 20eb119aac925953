/*
 * Turns one catalog entry from JSON into a DeployTemplate and back, and words its memory need for
 * display. Reading goes key by key: required keys are asked for outright, while an optional key
 * that is absent leaves its member empty. Writing checks those same members, so an absent list or
 * record adds no key. Port protocols need their own conversion in both directions, because JSON
 * object keys are text and the member is keyed by integers.
 */
#include "DeployTemplate.h"

#include <QRegularExpression>

#include <cmath>

using core::json::Object;
using core::json::putOptional;
using core::json::Value;

namespace {

// Lets fromJson test for a key and bind its value in one `if`. `key` must be null-terminated, as
// u"" literals are, because fromUtf16 is given no length and reads up to the terminator.
std::optional<Value> opt(const Object& object, const char16_t* key)
{
    return object.optional(QString::fromUtf16(key));
}

// Turns an object such as {"0": "tcp", "2": "udp"} into a map from 0 and 2 to those words. The
// words are not checked against a list; only the keys have a required form.
QMap<qint64, QString> protocolsFrom(const Value& value)
{
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]+$"));
    const Object object = value.toObject();
    QMap<qint64, QString> out;
    for (auto it = object.raw().constBegin(); it != object.raw().constEnd(); ++it) {
        bool ok = false;
        const qint64 offset = it.key().toLongLong(&ok);
        // Both tests are needed. toLongLong alone would accept "+1", which the pattern refuses;
        // the pattern alone would accept a run of digits too long for 64 bits, for which `ok` is
        // false.
        if (!decimal.match(it.key()).hasMatch() || !ok)
            object.at(it.key()).fail(
                QStringLiteral("expected a port offset written as an integer"));
        out.insert(offset, object.at(it.key()).toString());
    }
    return out;
}

} // namespace

// Fills a local value that is returned only at the end, so an exception on any key leaves the
// caller without a half-read template.
DeployTemplate DeployTemplate::fromJson(const Object& object)
{
    DeployTemplate out;
    out.id = object.required(QStringLiteral("id")).toString();
    out.name = object.required(QStringLiteral("name")).toString();
    out.tagline = object.optString(QStringLiteral("tagline"));
    out.compose = object.required(QStringLiteral("compose")).toString();
    out.extraPorts = object.required(QStringLiteral("extraPorts")).toInt();
    out.description = object.optString(QStringLiteral("description"));
    // An absent key and an empty list stay different: without the key `urls` has no value, with []
    // it holds an empty list, and toJson writes the two differently again.
    if (const auto urls = opt(object, u"urls"))
        out.urls = urls->toList([](const Value& each) { return each.toString(); });
    out.docs = object.optString(QStringLiteral("docs"));
    out.logoURL = object.optString(QStringLiteral("logoURL"));
    out.minMemoryMB = object.optInt(QStringLiteral("minMemoryMB"));
    if (const auto services = opt(object, u"hostServices"))
        out.hostServices = recordjson::listOf<HostServiceDeclaration>(*services);
    if (const auto commands = opt(object, u"testCommands"))
        out.testCommands = recordjson::listOf<TestCommand>(*commands);
    if (const auto check = opt(object, u"readyCheck"))
        out.readyCheck = TemplateReadyCheck::fromJson(check->toObject());
    if (const auto ratings = opt(object, u"ratings"))
        out.ratings = TemplateRatings::fromJson(ratings->toObject());
    out.website = object.optString(QStringLiteral("website"));
    out.sourceURL = object.optString(QStringLiteral("sourceURL"));
    out.license = object.optString(QStringLiteral("license"));
    if (const auto fields = opt(object, u"requestFields"))
        out.requestFields = recordjson::listOf<TemplateRequestField>(*fields);
    // The offsets are taken as they come: neither their range nor duplicates are checked here, nor
    // whether they agree with `extraPorts`.
    if (const auto ports = opt(object, u"externalPorts"))
        out.externalPorts = ports->toList([](const Value& each) { return each.toInt(); });
    if (const auto protocols = opt(object, u"externalPortProtocols"))
        out.externalPortProtocols = protocolsFrom(*protocols);
    if (const auto tested = opt(object, u"ciTested"))
        out.ciTested = TemplateCITestResult::fromJson(tested->toObject());
    return out;
}

// The counterpart of fromJson: a key added to one has to be added to the other, or the value is
// lost when a template is written and read again.
QJsonObject DeployTemplate::toJson() const
{
    // The four keys fromJson requires are written unconditionally, even when the text is empty or
    // the count is 0, so the result can be read back.
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("compose"), compose},
                       {QStringLiteral("extraPorts"), extraPorts}};
    putOptional(object, QStringLiteral("tagline"), tagline);
    putOptional(object, QStringLiteral("description"), description);
    // Tests whether a list is there, not whether it has entries: an empty list is written as [].
    if (urls)
        object.insert(QStringLiteral("urls"), QJsonArray::fromStringList(*urls));
    putOptional(object, QStringLiteral("docs"), docs);
    putOptional(object, QStringLiteral("logoURL"), logoURL);
    putOptional(object, QStringLiteral("minMemoryMB"), minMemoryMB);
    if (hostServices)
        object.insert(QStringLiteral("hostServices"), recordjson::toArray(*hostServices));
    if (testCommands)
        object.insert(QStringLiteral("testCommands"), recordjson::toArray(*testCommands));
    if (readyCheck)
        object.insert(QStringLiteral("readyCheck"), readyCheck->toJson());
    if (ratings)
        object.insert(QStringLiteral("ratings"), ratings->toJson());
    putOptional(object, QStringLiteral("website"), website);
    putOptional(object, QStringLiteral("sourceURL"), sourceURL);
    putOptional(object, QStringLiteral("license"), license);
    if (requestFields)
        object.insert(QStringLiteral("requestFields"), recordjson::toArray(*requestFields));
    if (externalPorts) {
        QJsonArray ports;
        for (const qint64 offset : *externalPorts)
            ports.append(offset);
        object.insert(QStringLiteral("externalPorts"), ports);
    }
    // Offsets become decimal text again. A key read as "01" was stored as 1 and is written as "1",
    // so the number survives but not its original spelling.
    if (externalPortProtocols) {
        QJsonObject protocols;
        for (auto it = externalPortProtocols->constBegin(); it != externalPortProtocols->constEnd();
             ++it)
            protocols.insert(QString::number(it.key()), it.value());
        object.insert(QStringLiteral("externalPortProtocols"), protocols);
    }
    if (ciTested)
        object.insert(QStringLiteral("ciTested"), ciTested->toJson());
    return object;
}

// Whole gigabytes are shown without a decimal and everything else with one: 4,096 MB gives "min. 4
// GB" and 3,584 MB gives "min. 3.5 GB". A floor of 0 still gives a caption, "min. 0 GB".
std::optional<QString> DeployTemplate::minMemoryCaption() const
{
    if (!minMemoryMB)
        return std::nullopt;
    // Divided as doubles, since integer division would drop the fraction that decides between the
    // two forms. For 3,073 MB this is about 3.001; times 10 and rounded up that is 31, shown as
    // "3.1".
    const double gigabytes = double(*minMemoryMB) / 1024.0;
    // Tenths are rounded up, never to nearest: 3,073 MB must not read "3.0 GB" next to a
    // machine of 3 GB that it does not fit.
    const QString amount = std::trunc(gigabytes) == gigabytes
                               ? QString::number(qint64(gigabytes))
                               : QString::asprintf("%.1f", std::ceil(gigabytes * 10.0) / 10.0);
    return u"min. " + amount + u" GB";
}
