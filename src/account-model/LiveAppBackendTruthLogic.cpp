/*
 * Turns a backend sync report, the standby test results and the local switch into the values shown
 * for a single Runner. Most questions go through outcomeOf, where null means that the Runner is
 * not listed; a listed one is then judged by its own outcome and by the report's last success,
 * which all Runners share. switchOn is built on ledState, so the two cannot disagree. Nothing is
 * stored here: the caller passes the time in, and equal arguments give equal answers.
 */
#include "LiveAppBackendTruthLogic.h"

#include <algorithm>

namespace LiveAppBackendTruthLogic {

namespace {

// The pointer aims into the caller's report, so it is good only while that report lives unchanged.
// A non-null result also proves that the report and its status are set, which stale() relies on
// when it dereferences the status unchecked.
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

bool stale(const LiveAppSyncReport& report, const QDateTime& now)
{
    return LiveAppSyncPresentation::isStale(report.status->lastSuccessAt, report.intervalMs, now);
}

} // namespace

LiveAppBackendTruth compute(const QString& bucketId,
                            const std::optional<LiveAppSyncReport>& syncReport,
                            const QList<LiveAppStandbyTest>& standbyResults, const QDateTime& now)
{
    LiveAppBackendTruth truth;
    for (const LiveAppStandbyTest& result : standbyResults) {
        if (result.bucketId == bucketId) {
            truth.ready = result.ready;
            break;
        }
    }
    const LiveAppSyncStatus::RunnerOutcome* outcome = outcomeOf(bucketId, syncReport);
    // The order matters: syncReport is dereferenced only once outcome has shown that it is there.
    truth.active = outcome && syncReport->running && outcome->ok && !stale(*syncReport, now);
    return truth;
}

std::optional<bool> displayedOn(const QString& bucketId,
                                const std::optional<LiveAppSyncReport>& syncReport)
{
    if (!syncReport)
        return std::nullopt;
    if (!syncReport->enabled)
        return false;
    // A stopped report gives no answer here even when it still lists the Runner, while ledState
    // would show that same Runner as active or error.
    if (!syncReport->running)
        return std::nullopt;
    if (!syncReport->status || !syncReport->status->runners)
        return false;
    const auto& runners = *syncReport->status->runners;
    return std::any_of(runners.cbegin(), runners.cend(),
                       [&bucketId](const auto& outcome) { return outcome.bucketId == bucketId; });
}

LEDState ledState(const QString& bucketId, bool localDesiredOn,
                  const std::optional<LiveAppSyncReport>& syncReport, const QDateTime& now)
{
    const LiveAppSyncStatus::RunnerOutcome* outcome = outcomeOf(bucketId, syncReport);
    if (!outcome)
        return localDesiredOn ? LEDState::settingUp : LEDState::off;
    // One old success marks every listed Runner as an error, even those whose own outcome is ok.
    if (!outcome->ok || stale(*syncReport, now))
        return LEDState::error;
    return LEDState::active;
}

bool switchOn(const QString& bucketId, bool localDesiredOn,
              const std::optional<LiveAppSyncReport>& syncReport, const QDateTime& now)
{
    return ledState(bucketId, localDesiredOn, syncReport, now) != LEDState::off;
}

LiveAppSyncPresentation::StatusTint rowTint(const QString& bucketId,
                                            const std::optional<LiveAppSyncReport>& syncReport,
                                            const QDateTime& now)
{
    using Tint = LiveAppSyncPresentation::StatusTint;
    const LiveAppSyncStatus::RunnerOutcome* outcome = outcomeOf(bucketId, syncReport);
    if (!outcome)
        return Tint::off;
    if (!outcome->ok)
        return Tint::failed;
    return stale(*syncReport, now) ? Tint::stale : Tint::fresh;
}

} // namespace LiveAppBackendTruthLogic

namespace LiveAppErrorDisplay {

std::optional<QString> relevant(const std::optional<QString>& lastError)
{
    if (lastError && lastError->startsWith(u"Live App"))
        return lastError;
    return std::nullopt;
}

} // namespace LiveAppErrorDisplay
