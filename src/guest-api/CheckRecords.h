#pragma once

// Replies that report checks, compose actions, logs, the guest's Docker and WebAssembly
// runtimes, Docker clean-up and the guest's activity log.

#include "core/Json.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct ConfigValidation {
    bool valid = false;
    QStringList errors;
    std::optional<QStringList> warnings;

    static ConfigValidation fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const ConfigValidation&) const = default;
};

struct ComposeValidation {
    bool valid = false;
    QStringList errors;
    QStringList warnings;
    QStringList services;    // the compose file's service names
    QStringList velmoraVars; // the project placeholders the compose text uses

    static ComposeValidation fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const ComposeValidation&) const = default;
};

struct ComposeActionResult {
    bool success = false;
    QString action;
    std::optional<QString> output;
    std::optional<bool> provisioning; // the guest must first install its Docker runtime

    static ComposeActionResult fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const ComposeActionResult&) const = default;
};

struct RunnerLogs {
    std::optional<QString> type;
    std::optional<QString> source;
    std::optional<QString> output; // readers treat absent as empty

    static RunnerLogs fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const RunnerLogs&) const = default;
};

struct DockerRuntimeStatus {
    bool installed = false;
    QString state; // "failed" when the install failed
    std::optional<QString> error;

    static DockerRuntimeStatus fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const DockerRuntimeStatus&) const = default;
};

struct WasmRuntimeStatus {
    std::optional<bool> ready;
    std::optional<bool> success;

    // `ready` when present, else `success` when present, else false.
    bool isReady() const { return ready.value_or(success.value_or(false)); }

    static WasmRuntimeStatus fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const WasmRuntimeStatus&) const = default;
};

struct PruneResult {
    std::optional<qint64> reclaimedBytes;
    std::optional<QString> output;

    static PruneResult fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const PruneResult&) const = default;
};

struct ActivityLogEntry {
    QString timestamp; // ISO-8601
    QString method;
    QString path;
    qint64 status = 0;
    std::optional<QString> bucketId;
    QString message;

    // timestamp|method|path|status|message; the Runner takes no part in it.
    QString id() const;

    static ActivityLogEntry fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const ActivityLogEntry&) const = default;
};

struct ActivityLogResponse {
    QList<ActivityLogEntry> entries;

    static ActivityLogResponse fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const ActivityLogResponse&) const = default;
};
