/*
 * Stores installs that have not ended as one compact JSON object in the preferences, each entry
 * under a random key that begin hands out. Nothing is cached: the functions that change an entry
 * load the whole journal, edit that copy and write it back, so two such rounds must not overlap or
 * the later save drops the earlier change. The caller keeps the key and passes it to setRunner and
 * addReservation while the install acts, then to end.
 */
#include "TemplateInstallJournal.h"

#include "platform/Preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUuid>

namespace TemplateInstallJournal {

namespace {

const QString kName = QStringLiteral("name");
const QString kBefore = QStringLiteral("before");
const QString kBucketId = QStringLiteral("bucketId");
const QString kReserved = QStringLiteral("reserved");

// Accepts or refuses an entry as a whole. One refusal makes load return an empty journal, so any
// field added here needs a rule for entries stored without it.
std::optional<Install> installFrom(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    if (!object.value(kName).isString() || !object.value(kBefore).isArray() ||
        !object.value(kReserved).isArray())
        return std::nullopt;
    // A missing bucketId is normal, since toJson leaves it out until setRunner has run. A JSON
    // null is neither undefined nor a string, so it refuses the entry.
    const QJsonValue bucketId = object.value(kBucketId);
    if (!bucketId.isUndefined() && !bucketId.isString())
        return std::nullopt;
    Install install;
    install.name = object.value(kName).toString();
    for (const QJsonValue& id : object.value(kBefore).toArray()) {
        if (!id.isString())
            return std::nullopt;
        install.before.append(id.toString());
    }
    if (bucketId.isString())
        install.bucketId = bucketId.toString();
    // A port that does not decode may throw; catching it here turns that into the same refusal as
    // any other malformed field, so load can answer with an empty journal.
    try {
        for (const QJsonValue& port : object.value(kReserved).toArray()) {
            if (!port.isObject())
                return std::nullopt;
            install.reserved.append(
                RunnerReservedPort::fromJson(core::json::Object(port.toObject())));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return install;
}

QJsonObject toJson(const Install& install)
{
    // Written even when empty, because installFrom refuses an entry without a "reserved" array.
    QJsonArray reserved;
    for (const RunnerReservedPort& port : install.reserved)
        reserved.append(port.toJson());
    QJsonObject object{{kName, install.name},
                       {kBefore, QJsonArray::fromStringList(install.before)},
                       {kReserved, reserved}};
    if (install.bucketId)
        object.insert(kBucketId, *install.bucketId);
    return object;
}

// Edits one entry in place: `find` on the local map gives a mutable iterator, so `apply` changes
// the value that is then saved. An unknown key returns without writing, so a call that arrives
// after end does not bring the entry back.
template <typename Change>
void change(const QString& key, platform::Preferences& preferences, Change&& apply)
{
    Journal journal = load(preferences);
    const auto entry = journal.find(key);
    if (entry == journal.end())
        return;
    apply(*entry);
    save(journal, preferences);
}

} // namespace

Journal load(const platform::Preferences& preferences)
{
    const std::optional<QByteArray> stored = setting().stored(preferences);
    if (!stored)
        return {};
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(*stored, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return {};
    Journal journal;
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const std::optional<Install> install = installFrom(it.value());
        if (!install)
            return {};
        journal.insert(it.key(), *install);
    }
    return journal;
}

void save(const Journal& journal, platform::Preferences& preferences)
{
    // An empty journal is stored as no value at all, which load reads back as empty.
    if (journal.isEmpty()) {
        preferences.remove(storageKey);
        return;
    }
    QJsonObject object;
    for (auto it = journal.constBegin(); it != journal.constEnd(); ++it)
        object.insert(it.key(), toJson(*it));
    setting().write(preferences, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Saves before it returns, so the entry is on record, with no Runner id and no ports, by the time
// the caller has the key.
QString begin(const QString& name, const QStringList& before, platform::Preferences& preferences)
{
    Journal journal = load(preferences);
    const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    journal.insert(key, Install{name, before, std::nullopt, {}});
    save(journal, preferences);
    return key;
}

void setRunner(const QString& key, const QString& bucketId, platform::Preferences& preferences)
{
    change(key, preferences, [&bucketId](Install& install) { install.bucketId = bucketId; });
}

void addReservation(const QString& key, const RunnerReservedPort& port,
                    platform::Preferences& preferences)
{
    change(key, preferences, [&port](Install& install) { install.reserved.append(port); });
}

void end(const QString& key, platform::Preferences& preferences)
{
    Journal journal = load(preferences);
    // `remove` counts what it took out, so ending the same key twice writes only once.
    if (journal.remove(key) > 0)
        save(journal, preferences);
}

} // namespace TemplateInstallJournal
