#include "LiveAppBackendTruthLogic.h"

#include "account-client/LiveAppSyncPresentation.h"

namespace LiveAppBackendTruthLogic {

namespace {

const LiveAppSyncStatus::RunnerOutcome* outcomeOf(const QString& bucketId,
                                                  const std::optional<LiveAppSyncReport>& report)
{
    if (!report || !report->enabled || !report->status || !report->status->runners)
        return nullptr;
    for (const LiveAppSyncStatus::RunnerOutcome& outcome : *report->status->runners)
        if (outcome.bucketId == bucketId)
            return &outcome;
    return nullptr;
}

} // namespace

LEDState ledState(const QString& bucketId, bool localDesiredOn,
                  const std::optional<LiveAppSyncReport>& syncReport, const QDateTime& now)
{
    const LiveAppSyncStatus::RunnerOutcome* outcome = outcomeOf(bucketId, syncReport);
    if (!outcome)
        return localDesiredOn ? LEDState::settingUp : LEDState::off;
    if (!outcome->ok)
        return LEDState::error;
    if (LiveAppSyncPresentation::isStale(syncReport->status->lastSuccessAt, syncReport->intervalMs,
                                         now))
        return LEDState::error;
    return LEDState::active;
}

} // namespace LiveAppBackendTruthLogic
