#pragma once

// The guest service's answers about itself and about Runners: health, the Runner list, the
// instance status of one Runner, port probes and the outcome of creating a Runner or writing
// sample content; plus the rolled-up state word and the port labels derived from them.

#include "guest-api/RunnerReservedPort.h"

#include "core/Json.h"
#include "core/VisibleText.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// A Runner's state summed up in one word; stored and compared by its raw text.
enum class RollupState { starting, running, degraded, stopped, failed, unknown };

QString rawValue(RollupState state);
// The case whose raw text equals `raw` exactly, letter case included; none otherwise.
std::optional<RollupState> rollupStateFromRawValue(const QString& raw);
size_t qHash(RollupState state, size_t seed = 0) noexcept;

struct DockerHealth {
    std::optional<bool> available;
    std::optional<QString> checkedAt;
    std::optional<QString> error;

    static DockerHealth fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const DockerHealth&) const = default;
};

struct Health {
    QString status;
    qint64 buckets = 0;
    qint64 pendingRestarts = 0;
    double uptime = 0;
    std::optional<DockerHealth> docker;

    static Health fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const Health&) const = default;
};

struct BucketSummary {
    QString id;
    QString name;
    std::optional<QString> pocId;
    std::optional<QString> type;
    QString state;
    qint64 instances = 0;
    QList<qint64> ports;
    std::optional<bool> autoStart;

    // The RollupState whose raw text equals `state` exactly, else unknown.
    RollupState rollup() const;
    // ":" and the first port, or the empty text without ports.
    QString portLabel() const;
    // The one rule for a Docker Runner: the type "docker" or "docker-compose" (both run
    // containers), exactly.
    static bool isDockerType(const std::optional<QString>& type);
    bool isDocker() const { return isDockerType(type); }
    // The name as every screen shows it: the guest's text with line breaks, control and
    // reordering characters written out visibly (core::visibleText).
    QString displayName() const { return core::visibleText(name); }

    static BucketSummary fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const BucketSummary&) const = default;
};

struct BucketList {
    QList<BucketSummary> buckets;

    static BucketList fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const BucketList&) const = default;
};

// A Runner list as it is taken: each id once (its first entry), at most `cap` Runners in the
// guest's order. Entries past the cap are counted, never read.
struct BucketListing {
    QList<BucketSummary> buckets;
    qsizetype duplicates = 0; // entries repeating an id listed before them
    qsizetype beyond = 0;     // entries after the cap was reached

    static BucketListing accept(QList<BucketSummary> listed, qsizetype cap);
    // The reply of the Runner list ({"buckets": [...]}), decoded only as far as the cap.
    // Throws core::json::DecodingError as BucketList::fromJson does for the entries it reads.
    static BucketListing fromJson(const core::json::Object& object, qsizetype cap);
    bool operator==(const BucketListing&) const = default;
};

struct BucketInstance {
    qint64 instance = 0;
    QString desiredState;
    QString actualState;
    std::optional<qint64> pid;
    std::optional<qint64> port;
    std::optional<QString> ip;
    std::optional<QString> type;
    std::optional<double> uptime;
    std::optional<qint64> restartCount;
    std::optional<qint64> crashCount;
    std::optional<QString> lastRestart;
    std::optional<QString> startTime;

    qint64 id() const { return instance; }
    // ":" and the port, or an em dash without one.
    QString portLabel() const;

    static BucketInstance fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const BucketInstance&) const = default;
};

struct BucketStatus {
    QString id;
    QString name;
    std::optional<QString> pocId;
    std::optional<QString> ip;
    QList<BucketInstance> instances;

    static BucketStatus fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const BucketStatus&) const = default;
};

struct HttpPortProbe {
    qint64 offset = 0; // place in the Runner's block of ports; 0 is the main port
    qint64 port = 0;
    bool ok = false;

    static HttpPortProbe fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const HttpPortProbe&) const = default;
};

struct CreatedBucket {
    QString id;
    QString name;
    std::optional<QString> pocId;
    QString type;
    std::optional<QString> version;
    qint64 port = 0;
    std::optional<QString> path;
    std::optional<QString> configPath;
    std::optional<QString> createdAt;
    std::optional<bool> autoStarted;

    static CreatedBucket fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const CreatedBucket&) const = default;
};

struct CreateBucketResponse {
    bool success = false;
    CreatedBucket bucket; // required even when success is false
    std::optional<QString> message;

    static CreateBucketResponse fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const CreateBucketResponse&) const = default;
};

struct SampleContentResponse {
    bool success = false;
    QString bucket;
    QString type;
    QString file;

    static SampleContentResponse fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const SampleContentResponse&) const = default;
};

// The port a sidebar row shows: the first reserved public port, else the first internal port,
// else nothing.
QString sidebarPortLabel(const QList<qint64>& internalPorts,
                         const QList<RunnerReservedPort>& reservedPorts);
