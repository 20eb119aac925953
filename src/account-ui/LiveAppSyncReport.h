#pragma once

#include <QList>
#include <QString>

#include <optional>

// The guest's report on Live App replication to the cloud fallback.
struct LiveAppSyncStatus {
    // One Runner's result of the last replication.
    struct RunnerOutcome {
        QString bucketId;
        bool ok = false;
        std::optional<QString> error;

        bool operator==(const RunnerOutcome&) const = default;
    };

    std::optional<QString> direction;
    std::optional<QString> lastAttemptAt; // ISO-8601
    std::optional<QString> lastSuccessAt; // ISO-8601
    std::optional<QString> lastError;     // absent or empty after a success
    std::optional<qint64> staged;
    std::optional<qint64> failed;
    std::optional<QList<RunnerOutcome>> runners;
    std::optional<bool> paused;
    std::optional<QString> pausedReason;

    bool operator==(const LiveAppSyncStatus&) const = default;
};

struct LiveAppSyncReport {
    bool enabled = false;
    bool running = false;
    std::optional<qint64> intervalMs;
    std::optional<QString> sidecarHost;
    std::optional<LiveAppSyncStatus> status;

    bool operator==(const LiveAppSyncReport&) const = default;
};
