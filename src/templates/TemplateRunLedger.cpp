#include "TemplateRunLedger.h"

#include "core/Detach.h"
#include "platform/Preferences.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace TemplateRunLedger {

namespace {

const QString kTemplateId = QStringLiteral("templateId");
const QString kReported = QStringLiteral("reported");

// Sends the reports of one sweep one after the other. A plain function: its arguments live in
// the coroutine frame.
QCoro::Task<> sendReports(Report report, QList<Decision> decisions)
{
    for (const Decision& decision : decisions)
        co_await report(decision.templateId, decision.ok);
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
        const QJsonObject entry = it.value().toObject();
        if (!it.value().isObject() || !entry.value(kTemplateId).isString() ||
            !entry.value(kReported).isBool())
            return {};
        ledger.insert(it.key(),
                      Entry{entry.value(kTemplateId).toString(), entry.value(kReported).toBool()});
    }
    return ledger;
}

void save(const Ledger& ledger, platform::Preferences& preferences)
{
    QJsonObject object;
    for (auto it = ledger.constBegin(); it != ledger.constEnd(); ++it)
        object.insert(it.key(),
                      QJsonObject{{kTemplateId, it->templateId}, {kReported, it->reported}});
    setting().write(preferences, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void record(const QString& bucketId, const QString& templateId, platform::Preferences& preferences)
{
    Ledger ledger = load(preferences);
    ledger.insert(bucketId, Entry{templateId, false});
    save(ledger, preferences);
}

QList<Decision> decide(const Ledger& entries, const QList<BucketSummary>& buckets)
{
    QList<Decision> decisions;
    for (const BucketSummary& runner : buckets) {
        const auto entry = entries.constFind(runner.id);
        if (entry == entries.constEnd() || entry->reported)
            continue;
        if (runner.state == u"running")
            decisions.append({runner.id, entry->templateId, true});
        else if (runner.state == u"failed")
            decisions.append({runner.id, entry->templateId, false});
    }
    return decisions;
}

QList<Decision> sweep(const QList<BucketSummary>& buckets, platform::Preferences& preferences,
                      Report report, const OnOutcome& onOutcome)
{
    Ledger ledger = load(preferences);
    const QList<Decision> decisions = decide(ledger, buckets);
    if (decisions.isEmpty())
        return decisions;
    for (const Decision& decision : decisions)
        ledger.insert(decision.bucketId, Entry{decision.templateId, true});
    // Saved as reported before anything is handed on: a report lost on the way is never made
    // up later, and none is sent twice.
    save(ledger, preferences);
    if (onOutcome) {
        for (const Decision& decision : decisions)
            onOutcome(decision);
    }
    if (report)
        core::detach(sendReports(std::move(report), decisions), "report template runs");
    return decisions;
}

} // namespace TemplateRunLedger
