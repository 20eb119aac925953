#include "LiveAppSyncReport.h"

namespace {

using core::json::Object;
using core::json::Value;

// Canonically equivalent texts are equal: compare the composed forms when the code units
// differ.
bool sameText(const QString& a, const QString& b)
{
    return a == b ||
           a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameText(*a, *b);
}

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
    return sameText(bucketId, other.bucketId) && ok == other.ok && sameText(error, other.error);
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
    if (const std::optional<Value> runners = object.optional(QStringLiteral("runners")))
        status.runners = runners->toList(
            [](const Value& element) { return RunnerOutcome::fromJson(element.toObject()); });
    status.paused = object.optBool(QStringLiteral("paused"));
    status.pausedReason = object.optString(QStringLiteral("pausedReason"));
    return status;
}

bool LiveAppSyncStatus::operator==(const LiveAppSyncStatus& other) const
{
    return sameText(direction, other.direction) && sameText(lastAttemptAt, other.lastAttemptAt) &&
           sameText(lastSuccessAt, other.lastSuccessAt) && sameText(lastError, other.lastError) &&
           staged == other.staged && failed == other.failed && runners == other.runners &&
           paused == other.paused && sameText(pausedReason, other.pausedReason);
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
    return enabled == other.enabled && running == other.running && intervalMs == other.intervalMs &&
           sameText(sidecarHost, other.sidecarHost) && status == other.status;
}
