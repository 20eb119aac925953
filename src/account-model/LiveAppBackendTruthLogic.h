#pragma once

#include "account-client/LiveAppSyncReport.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What the screens show of a Runner's Live App, derived from what the backend reports rather
// than from the local switch alone.
namespace LiveAppBackendTruthLogic {

// A Runner's Live App indicator.
enum class LEDState { off, settingUp, active, error };

// The Runner is listed when the report is there, enabled, and its status's Runner outcomes hold
// an entry with this id (the first one counts): error when that outcome failed or the last
// success is stale (three replication intervals, at `now`), else active. Not listed: settingUp
// while the local switch is on, off otherwise. Whether replication is running plays no part.
LEDState ledState(const QString& bucketId, bool localDesiredOn,
                  const std::optional<LiveAppSyncReport>& syncReport,
                  const QDateTime& now = QDateTime::currentDateTimeUtc());

} // namespace LiveAppBackendTruthLogic
