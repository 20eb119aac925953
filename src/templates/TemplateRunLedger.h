#pragma once

#include "TemplateInstallJournal.h"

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

// The ledger of template installs, whose first outcome is reported once. It lives in the
// preferences under storageKey and survives restarts; it holds nothing in memory.
//
// An entry is recorded unreported, under a key of its own install, when an install is about to
// start its Runner. A sweep over a fresh Runner list decides the entries whose Runner is seen
// "running" (ok) or "failed" (not ok), and every cancelled install (not ok, with no outcome
// shown), marks them reported and saves before anything is handed on, so each outcome is handed
// on at most once, also across a relaunch. Runner ids are reused: an entry goes when its Runner
// is deleted, and a new install of the same id replaces an older unreported one.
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
    // The Runner the install made.
    QString bucketId;
    // Stopped and removed by the user while it started: reported as not ok, never shown.
    bool cancelled = false;

    bool operator==(const Entry&) const = default;
};

// One decided outcome: the Runner reached "running" (ok) or "failed" (not ok), or its install
// was cancelled (not ok).
struct Decision {
    QString bucketId;
    QString templateId;
    bool ok = false;
    bool cancelled = false;

    bool operator==(const Decision&) const = default;
};

using Ledger = QMap<QString, Entry>; // by install
using Report = std::function<QCoro::Task<>(QString templateId, bool ok)>;
using OnOutcome = std::function<void(const Decision&)>;

// The stored ledger; empty when nothing is stored or the stored value does not decode as a
// whole (one entry of the wrong shape empties it). An entry stored before installs had keys of
// their own (no "bucketId") is the Runner's its key names.
Ledger load(const platform::Preferences& preferences);
// Replaces the stored value with the whole ledger.
void save(const Ledger& ledger, platform::Preferences& preferences);
// Records a new install of `templateId` that made `bucketId`, unreported, and answers its key.
// An unreported entry an earlier install left for the same Runner id goes.
QString record(const QString& bucketId, const QString& templateId,
               platform::Preferences& preferences);
// The install was stopped and its Runner removed: the next sweep reports it as not ok, and no
// outcome is shown for it. Nothing when the install's outcome was already decided.
void cancel(const QString& installKey, platform::Preferences& preferences);
// The Runner was deleted: its entries go, but for a cancelled install still to be reported.
void forget(const QString& bucketId, platform::Preferences& preferences);
// The decisions for the unreported entries whose Runner is "running" or "failed", in the order
// of `buckets`, then those of cancelled installs.
QList<Decision> decide(const Ledger& entries, const QList<BucketSummary>& buckets);
// Decides, marks the decided entries reported and saves once, calls `onOutcome` (when given)
// for each decision but the cancelled ones in order, then starts one detached task that awaits
// `report` for each decision in order. Returns the decisions without waiting for the reports.
QList<Decision> sweep(const QList<BucketSummary>& buckets, platform::Preferences& preferences,
                      Report report, const OnOutcome& onOutcome);

} // namespace TemplateRunLedger

// What the templates keep in the preferences (nothing in the keyring): the run ledger and the
// journal of installs under way.
inline core::StoredItems templatesStoredItems()
{
    return {{TemplateRunLedger::setting().item(), TemplateInstallJournal::setting().item()}, {}};
}
