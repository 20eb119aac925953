/*
 * Decodes the guest's replication report from JSON and compares reports by value. Decoding runs
 * from the report down through its status to each Runner's outcome, and an exception at any depth
 * leaves the whole call, so a caller gets no half-filled report. Comparison descends the same way,
 * with texts going through CanonicalText::same and numbers and flags compared directly. A new
 * field has to be added to both the decoder and the equality of its type, or changes in it go
 * unnoticed.
 */
#include "LiveAppSyncReport.h"

#include "CanonicalText.h"

namespace {

using core::json::Object;
using core::json::Value;

using CanonicalText::same;

// Only an absent or null key gives none; a present value of another type, such as a string, fails
// in toObject instead of being taken as absent.
std::optional<Object> optObject(const Object& object, const QString& key)
{
    if (const std::optional<Value> value = object.optional(key))
        return value->toObject();
    return std::nullopt;
}

} // namespace

LiveAppSyncStatus::RunnerOutcome
LiveAppSyncStatus::RunnerOutcome::fromJson(const core::json::Object& object)
{
    RunnerOutcome outcome;
    outcome.bucketId = object.required(QStringLiteral("bucketId")).toString();
    outcome.ok = object.required(QStringLiteral("ok")).toBool();
    outcome.error = object.optString(QStringLiteral("error"));
    return outcome;
}

bool LiveAppSyncStatus::RunnerOutcome::operator==(const RunnerOutcome& other) const
{
    // Written by hand because a defaulted comparison would compare the texts by code units and so
    // tell composed and decomposed spellings apart.
    return same(bucketId, other.bucketId) && ok == other.ok && same(error, other.error);
}

LiveAppSyncStatus LiveAppSyncStatus::fromJson(const core::json::Object& object)
{
    LiveAppSyncStatus status;
    status.direction = object.optString(QStringLiteral("direction"));
    status.lastAttemptAt = object.optString(QStringLiteral("lastAttemptAt"));
    status.lastSuccessAt = object.optString(QStringLiteral("lastSuccessAt"));
    status.lastError = object.optString(QStringLiteral("lastError"));
    status.staged = object.optInt(QStringLiteral("staged"));
    status.failed = object.optInt(QStringLiteral("failed"));
    // An absent list stays none while an empty one becomes a present, empty list, and the two
    // compare as different. One bad element throws out of the lambda and ends the decoding.
    if (const std::optional<Value> runners = object.optional(QStringLiteral("runners")))
        status.runners = runners->toList(
            [](const Value& element) { return RunnerOutcome::fromJson(element.toObject()); });
    status.paused = object.optBool(QStringLiteral("paused"));
    status.pausedReason = object.optString(QStringLiteral("pausedReason"));
    return status;
}

bool LiveAppSyncStatus::operator==(const LiveAppSyncStatus& other) const
{
    // The Runner lists compare element by element through RunnerOutcome's own equality, so the
    // same outcomes in another order make the statuses differ.
    return same(direction, other.direction) && same(lastAttemptAt, other.lastAttemptAt) &&
           same(lastSuccessAt, other.lastSuccessAt) && same(lastError, other.lastError) &&
           staged == other.staged && failed == other.failed && runners == other.runners &&
           paused == other.paused && same(pausedReason, other.pausedReason);
}

LiveAppSyncReport LiveAppSyncReport::fromJson(const core::json::Object& object)
{
    LiveAppSyncReport report;
    report.enabled = object.required(QStringLiteral("enabled")).toBool();
    report.running = object.required(QStringLiteral("running")).toBool();
    report.intervalMs = object.optInt(QStringLiteral("intervalMs"));
    report.sidecarHost = object.optString(QStringLiteral("sidecarHost"));
    if (const std::optional<Object> status = optObject(object, QStringLiteral("status")))
        report.status = LiveAppSyncStatus::fromJson(*status);
    return report;
}

bool LiveAppSyncReport::operator==(const LiveAppSyncReport& other) const
{
    // Comparing the optional statuses uses LiveAppSyncStatus's equality when both are present; two
    // absent ones are equal.
    return enabled == other.enabled && running == other.running && intervalMs == other.intervalMs &&
           same(sidecarHost, other.sidecarHost) && status == other.status;
}
