/*
 * Joins a Runner id and a volume key into one text, so that a single set holds the dismissals of
 * several Runners and pendingDecision and withoutRunner can match them by that text.
 */
#include "SharedVolumeDecisions.h"

namespace SharedVolumeDecisions {

QString dismissalKey(const QString& runnerId, const QString& volumeKey)
{
    return runnerId + u'|' + volumeKey;
}

std::optional<SharedVolumeRequest>
pendingDecision(const std::optional<SharedVolumeReviewResponse>& review, const QString& runnerId,
                const QSet<QString>& dismissed)
{
    if (!review)
        return std::nullopt;
    for (const SharedVolumeRequest& request : review->volumes) {
        if (request.isCovered(runnerId))
            continue;
        if (dismissed.contains(dismissalKey(runnerId, request.key)))
            continue;
        return request;
    }
    return std::nullopt;
}

QSet<QString> withoutRunner(const QSet<QString>& dismissed, const QString& runnerId)
{
    // With the separator included, clearing "r1" drops "r1|data" but keeps "r10|data".
    const QString prefix = runnerId + u'|';
    QSet<QString> kept;
    for (const QString& entry : dismissed)
        if (!entry.startsWith(prefix))
            kept.insert(entry);
    return kept;
}

} // namespace SharedVolumeDecisions
