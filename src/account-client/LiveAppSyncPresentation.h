#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The rules every screen uses to present the guest's Live App report; beside the report itself,
// since the account model judges staleness by them too.
namespace LiveAppSyncPresentation {

// An internet date-time ("2025-03-01T12:00:00Z", "2025-03-01T12:00:00.250+02:00"), with or
// without fractional seconds; none for anything else, a bare date included.
std::optional<QDateTime> readTime(const QString& text);

// Whether the last successful replication is too old to trust: true without a readable time;
// otherwise false exactly when the success lies between one second in the future (clock skew
// between guest and host) and three replication intervals in the past (900 seconds when the
// interval is unknown), both ends included.
bool isStale(const std::optional<QString>& lastSuccessAt, std::optional<qint64> intervalMs,
             const QDateTime& now);

} // namespace LiveAppSyncPresentation
