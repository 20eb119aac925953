#pragma once

#include "core/Json.h"

#include <QList>
#include <QString>

#include <optional>

// The guest's report on Live App replication to the cloud fallback.
//
// Decoding is strict: the required keys must be there and not null, every present value must
// have its JSON type (an integer must be integral), and one bad element makes the whole report
// undecodable (core::json::DecodingError). Unknown keys are ignored; a missing or null optional
// key reads as absent. Texts compare by canonical equivalence, so a name written composed and
// the same name written decomposed are equal.
struct LiveAppSyncStatus {
    // One Runner's result of the last replication.
    struct RunnerOutcome {
        QString bucketId;
        bool ok = false;
        std::optional<QString> error;

        static RunnerOutcome fromJson(const core::json::Object& object);
        bool operator==(const RunnerOutcome& other) const;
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

    static LiveAppSyncStatus fromJson(const core::json::Object& object);
    bool operator==(const LiveAppSyncStatus& other) const;
};

struct LiveAppSyncReport {
    bool enabled = false;
    bool running = false;
    std::optional<qint64> intervalMs;
    std::optional<QString> sidecarHost;
    std::optional<LiveAppSyncStatus> status;

    // "enabled" and "running" are required.
    static LiveAppSyncReport fromJson(const core::json::Object& object);
    bool operator==(const LiveAppSyncReport& other) const;
};
