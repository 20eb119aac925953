#pragma once

#include "core/StoredItems.h"
#include "guest-api/BucketRecords.h"
#include "platform/Setting.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

namespace platform {
class Preferences;
}

// The ledger of Runners created from templates, whose first outcome is reported once. It lives
// in the preferences under storageKey and survives restarts; it holds nothing in memory.
//
// An entry is recorded unreported when an install is about to start its Runner. A sweep over a
// fresh Runner list decides the entries whose Runner is seen "running" (ok) or "failed" (not
// ok), marks them reported and saves before anything is handed on, so each outcome is handed on
// at most once, also across a relaunch. Entries are never removed.
namespace TemplateRunLedger {

// The ledger as compact JSON stored as bytes ("io.tovel.tarnwick.template-run-ledger.v1"); an
// empty ledger when absent.
inline platform::Setting<QByteArray> setting()
{
    return {QStringLiteral("io.tovel.tarnwick.template-run-ledger.v1"), {}};
}
inline const QString storageKey = setting().key;

struct Entry {
    QString templateId;
    bool reported = false;

    bool operator==(const Entry&) const = default;
};

// One decided outcome: the Runner reached "running" (ok) or "failed" (not ok).
struct Decision {
    QString bucketId;
    QString templateId;
    bool ok = false;

    bool operator==(const Decision&) const = default;
};

using Ledger = QMap<QString, Entry>; // by Runner id
using Report = std::function<QCoro::Task<>(QString templateId, bool ok)>;
using OnOutcome = std::function<void(const Decision&)>;

// The stored ledger; empty when nothing is stored or the stored value does not decode as a
// whole (one entry of the wrong shape empties it).
Ledger load(const platform::Preferences& preferences);
// Replaces the stored value with the whole ledger.
void save(const Ledger& ledger, platform::Preferences& preferences);
// Adds or replaces the entry of `bucketId`, unreported.
void record(const QString& bucketId, const QString& templateId, platform::Preferences& preferences);
// The decisions for the unreported entries whose Runner is "running" or "failed", in the order
// of `buckets`.
QList<Decision> decide(const Ledger& entries, const QList<BucketSummary>& buckets);
// Decides, marks the decided entries reported and saves once, calls `onOutcome` (when given)
// for each decision in order, then starts one detached task that awaits `report` for each
// decision in order. Returns the decisions without waiting for the reports.
QList<Decision> sweep(const QList<BucketSummary>& buckets, platform::Preferences& preferences,
                      Report report, const OnOutcome& onOutcome);

} // namespace TemplateRunLedger

// What the templates keep in the preferences (nothing in the keyring).
inline core::StoredItems templatesStoredItems()
{
    return {{TemplateRunLedger::setting().item()}, {}};
}
