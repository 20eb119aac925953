#pragma once

#include "guest-api/StorageRecords.h"

#include <QSet>
#include <QString>

#include <optional>

// The rules behind the Runner model's shared docker volume decisions. A dismissal is kept as
// the text Runner id + "|" + volume key.
namespace SharedVolumeDecisions {

QString dismissalKey(const QString& runnerId, const QString& volumeKey);

// The first request of `review`, in its order, that is neither covered by a grant of
// `runnerId` nor dismissed; nothing without a review or when every request is skipped.
std::optional<SharedVolumeRequest>
pendingDecision(const std::optional<SharedVolumeReviewResponse>& review, const QString& runnerId,
                const QSet<QString>& dismissed);

// `dismissed` without the entries of `runnerId` (those beginning with its id and "|").
QSet<QString> withoutRunner(const QSet<QString>& dismissed, const QString& runnerId);

} // namespace SharedVolumeDecisions
