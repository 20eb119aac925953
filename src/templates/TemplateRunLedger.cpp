/*
 * Tracks installs in a stored ledger and turns a list of Runners into outcomes to report. record,
 * cancel and forget each load the ledger, edit the copy and save it whole, so the stored value is
 * the only shared state and such rounds must not overlap. decideKeyed compares ledger and Runner
 * list without writing anything; sweep builds on it, and its order is fixed: mark, save, call
 * back, then send.
 */
#include "TemplateRunLedger.h"

#include "core/Detach.h"
#include "platform/Preferences.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUuid>

namespace TemplateRunLedger {

namespace {

const QString kTemplateId = QStringLiteral("templateId");
const QString kReported = QStringLiteral("reported");
const QString kBucketId = QStringLiteral("bucketId");
const QString kCancelled = QStringLiteral("cancelled");

// Sends the reports of one sweep one after the other. A plain function: its arguments live in
// the coroutine frame.
QCoro::Task<> sendReports(Report report, QList<Decision> decisions)
{
    // Each report is awaited before the next begins; one that throws ends the loop, and the
    // decisions after it are not sent.
    for (const Decision& decision : decisions)
        co_await report(decision.templateId, decision.ok);
}

// The decisions with the keys of the entries they decide.
QList<QPair<QString, Decision>> decideKeyed(const Ledger& entries,
                                            const QList<BucketSummary>& buckets)
{
    QList<QPair<QString, Decision>> decisions;
    for (const BucketSummary& runner : buckets) {
        for (auto entry = entries.constBegin(); entry != entries.constEnd(); ++entry) {
            // Cancelled entries are left to the second loop. Without this test, one whose Runner
            // is still listed would be decided twice, and once as a normal outcome.
            if (entry->bucketId != runner.id || entry->reported || entry->cancelled)
                continue;
            // Any other state decides nothing: the entry stays unreported and a later sweep looks
            // at it again.
            if (runner.state != u"running" && runner.state != u"failed")
                continue;
            const bool ok = runner.state == u"running";
            decisions.append(qMakePair(entry.key(), Decision{runner.id, entry->templateId, ok}));
        }
    }
    // Does not consult `buckets`, because the Runner of a cancelled install may no longer be
    // listed.
    for (auto entry = entries.constBegin(); entry != entries.constEnd(); ++entry) {
        if (entry->cancelled && !entry->reported)
            decisions.append(
                qMakePair(entry.key(), Decision{entry->bucketId, entry->templateId, false, true}));
    }
    return decisions;
}

} // namespace

Ledger load(const platform::Preferences& preferences)
{
    const std::optional<QByteArray> stored = setting().stored(preferences);
    if (!stored)
        return {};
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(*stored, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return {};
    Ledger ledger;
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // `toObject` gives an empty object for a value of another type, so the isObject test can
        // follow on the next line.
        const QJsonObject entry = it.value().toObject();
        if (!it.value().isObject() || !entry.value(kTemplateId).isString() ||
            !entry.value(kReported).isBool())
            return {};
        const QJsonValue bucketId = entry.value(kBucketId);
        const QJsonValue cancelled = entry.value(kCancelled);
        if ((!bucketId.isUndefined() && !bucketId.isString()) ||
            (!cancelled.isUndefined() && !cancelled.isBool()))
            return {};
        // An entry stored as "abc": {"templateId": "nginx", "reported": false} gets bucketId "abc"
        // from its key and counts as not cancelled.
        ledger.insert(it.key(),
                      Entry{entry.value(kTemplateId).toString(), entry.value(kReported).toBool(),
                            bucketId.isString() ? bucketId.toString() : it.key(),
                            cancelled.toBool(false)});
    }
    return ledger;
}

void save(const Ledger& ledger, platform::Preferences& preferences)
{
    QJsonObject object;
    for (auto it = ledger.constBegin(); it != ledger.constEnd(); ++it) {
        // bucketId is written for every entry, so one that load filled in from its key carries it
        // explicitly after the next save.
        QJsonObject entry{
            {kTemplateId, it->templateId}, {kReported, it->reported}, {kBucketId, it->bucketId}};
        if (it->cancelled)
            entry.insert(kCancelled, true);
        object.insert(it.key(), entry);
    }
    setting().write(preferences, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString record(const QString& bucketId, const QString& templateId,
               platform::Preferences& preferences)
{
    Ledger ledger = load(preferences);
    // An earlier install whose Runner id this one now has is over: its Runner is gone.
    ledger.removeIf([&bucketId](const Ledger::iterator& entry) {
        // Reported entries with this id are kept, and so are cancelled ones, which a sweep still
        // has to report.
        return entry->bucketId == bucketId && !entry->reported && !entry->cancelled;
    });
    const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ledger.insert(key, Entry{templateId, false, bucketId, false});
    save(ledger, preferences);
    return key;
}

void cancel(const QString& installKey, platform::Preferences& preferences)
{
    Ledger ledger = load(preferences);
    const auto entry = ledger.find(installKey);
    // An unknown key, a decided outcome or a repeated cancel leaves the stored ledger untouched.
    if (entry == ledger.end() || entry->reported || entry->cancelled)
        return;
    entry->cancelled = true;
    save(ledger, preferences);
}

void forget(const QString& bucketId, platform::Preferences& preferences)
{
    Ledger ledger = load(preferences);
    const qsizetype removed = ledger.removeIf([&bucketId](const Ledger::iterator& entry) {
        // Keeps only entries that are cancelled and not yet reported. Once a sweep has reported
        // such an entry, it stays until forget or a wholesale replacement of the ledger removes
        // it.
        return entry->bucketId == bucketId && !(entry->cancelled && !entry->reported);
    });
    if (removed > 0)
        save(ledger, preferences);
}

QList<Decision> decide(const Ledger& entries, const QList<BucketSummary>& buckets)
{
    QList<Decision> decisions;
    for (const auto& keyed : decideKeyed(entries, buckets))
        decisions.append(keyed.second);
    return decisions;
}

QList<Decision> sweep(const QList<BucketSummary>& buckets, platform::Preferences& preferences,
                      Report report, const OnOutcome& onOutcome)
{
    Ledger ledger = load(preferences);
    const QList<QPair<QString, Decision>> keyed = decideKeyed(ledger, buckets);
    QList<Decision> decisions;
    if (keyed.isEmpty())
        return decisions;
    for (const auto& [key, decision] : keyed) {
        // `operator[]` would insert a blank entry for an unknown key, but these keys were taken
        // from this same ledger.
        ledger[key].reported = true;
        decisions.append(decision);
    }
    // Saved as reported before anything is handed on: a report lost on the way is never made
    // up later, and none is sent twice.
    save(ledger, preferences);
    // The local ledger is not saved again after this point, so a callback that calls record,
    // cancel or forget does not have its change overwritten.
    if (onOutcome) {
        for (const Decision& decision : decisions) {
            if (!decision.cancelled)
                onOutcome(decision);
        }
    }
    // `decisions` is copied into the coroutine because it is also returned. Without a `report` the
    // entries still count as reported, and later sweeps skip them.
    if (report)
        core::detach(sendReports(std::move(report), decisions), "report template runs");
    return decisions;
}

} // namespace TemplateRunLedger
