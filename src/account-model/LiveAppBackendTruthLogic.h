#pragma once

#include "account-client/LiveAppSyncPresentation.h"
#include "account-client/LiveAppSyncReport.h"
#include "account-client/VelmoraRecords.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// What the backend says of one Runner's Live App: the last standby test found it ready on the
// fallback, and its replication is enabled, running and recently successful.
struct LiveAppBackendTruth {
    bool ready = false;
    bool active = false;

    static LiveAppBackendTruth unknown() { return {}; }
    bool operator==(const LiveAppBackendTruth&) const = default;
};

// What the screens show of a Runner's Live App, derived from what the backend reports rather
// than from the local switch alone.
//
// The Runner is listed in a report when the report is there, enabled, and its status's Runner
// outcomes hold an entry with this id (the first one counts). Staleness is three replication
// intervals (900 seconds when the interval is unknown) at `now`.
namespace LiveAppBackendTruthLogic {

// A Runner's Live App indicator.
enum class LEDState { off, settingUp, active, error };

// `ready` from the first standby result of the Runner (false without one); `active` only when
// the report is enabled and running, and the Runner is listed with a fresh success.
LiveAppBackendTruth compute(const QString& bucketId,
                            const std::optional<LiveAppSyncReport>& syncReport,
                            const QList<LiveAppStandbyTest>& standbyResults, const QDateTime& now);

// None without a report or while it is enabled but not running; false while disabled; else
// whether the report's Runner outcomes hold an entry for the Runner, whatever its outcome.
std::optional<bool> displayedOn(const QString& bucketId,
                                const std::optional<LiveAppSyncReport>& syncReport);

// Listed: error when that outcome failed or the last success is stale, else active. Not listed:
// settingUp while the local switch is on, off otherwise. Whether replication is running plays no
// part.
LEDState ledState(const QString& bucketId, bool localDesiredOn,
                  const std::optional<LiveAppSyncReport>& syncReport,
                  const QDateTime& now = QDateTime::currentDateTimeUtc());

// The switch shows on exactly when the indicator is not off: as soon as the local switch is on,
// and as long as the backend lists the Runner.
bool switchOn(const QString& bucketId, bool localDesiredOn,
              const std::optional<LiveAppSyncReport>& syncReport,
              const QDateTime& now = QDateTime::currentDateTimeUtc());

// The Runner's row: off when not listed, failed, stale or fresh when listed; never paused.
LiveAppSyncPresentation::StatusTint rowTint(const QString& bucketId,
                                            const std::optional<LiveAppSyncReport>& syncReport,
                                            const QDateTime& now = QDateTime::currentDateTimeUtc());

} // namespace LiveAppBackendTruthLogic

namespace LiveAppErrorDisplay {
// The account's last error when it is a Live App text (it begins with "Live App", exactly),
// else none.
std::optional<QString> relevant(const std::optional<QString>& lastError);
} // namespace LiveAppErrorDisplay
