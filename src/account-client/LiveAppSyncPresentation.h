#pragma once

#include "LiveAppSyncReport.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The rules every screen uses to present the guest's Live App report; beside the report itself,
// since the account model judges staleness by them too.
namespace LiveAppSyncPresentation {

// The colour state of a report.
enum class StatusTint { off, failed, stale, fresh, paused };

// An internet date-time ("2025-03-01T12:00:00Z", "2025-03-01T12:00:00.250+02:00"), with or
// without fractional seconds; none for anything else, a bare date included.
std::optional<QDateTime> readTime(const QString& text);

// Whether the last successful replication is too old to trust: true without a readable time;
// otherwise false exactly when the success lies between one second in the future (clock skew
// between guest and host) and three replication intervals in the past (900 seconds when the
// interval is unknown), both ends included.
bool isStale(const std::optional<QString>& lastSuccessAt, std::optional<qint64> intervalMs,
             const QDateTime& now);

// off without a report or while Live App is disabled; then paused, failed (a non-empty last
// error), stale, fresh, first match wins. Whether replication runs plays no part.
StatusTint statusTint(const std::optional<LiveAppSyncReport>& report, const QDateTime& now);

// Failed and stale replications put the fallback's copy at risk.
bool isJeopardized(StatusTint tint);

// "just now" (under a minute, or in the future), "5 min ago", "2 h ago", "3 d ago"; "never"
// for an absent or unreadable time.
QString relativeAge(const std::optional<QString>& time, const QDateTime& now);

// The one-line state of replication, e.g. "3 Runners synced 2 min ago" or
// "Last sync FAILED (connection refused) · last good 1 h ago".
QString summary(const std::optional<LiveAppSyncReport>& report, const QDateTime& now);

} // namespace LiveAppSyncPresentation

// Which side serves a Live App Runner.
enum class LiveAppActiveSide { mac, sidecar, unknown };

// From the account's failback-pending flag (set while the cloud fallback serves): absent is
// unknown, false this computer, true the fallback.
LiveAppActiveSide liveAppActiveSide(std::optional<bool> failbackPending);
