#pragma once

// Storage facts the guest reports: disk use per disk and per Runner, the shared Docker volumes a
// Runner's compose file asks for, and the Mac folders mounted into a Runner's containers.

#include "core/Json.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct DiskUsage {
    qint64 total = 0;
    qint64 used = 0;
    qint64 available = 0;

    static DiskUsage fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const DiskUsage&) const = default;
};

struct RunnerUsage {
    QString id;
    QString name;
    std::optional<QString> type;
    qint64 bytes = 0;

    static RunnerUsage fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const RunnerUsage&) const = default;
};

struct StorageInfo {
    std::optional<DiskUsage> disk;     // the guest's data volume
    std::optional<DiskUsage> rootDisk; // the guest's system disk, which holds the app images
    QList<RunnerUsage> runners;
    std::optional<qint64> dockerBytes;

    // A warning while the system disk has less than 1.5 GiB free.
    std::optional<QString> rootDiskWarning() const;

    static StorageInfo fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const StorageInfo&) const = default;
};

struct SharedVolumeMount {
    QString service;
    QString target;
    bool readOnly = false;

    static SharedVolumeMount fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const SharedVolumeMount&) const = default;
};

struct SharedVolumeAuthorizedRunner {
    QString runnerId;
    QString name;
    QString mode; // "read-only" or "read-write"

    static SharedVolumeAuthorizedRunner fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const SharedVolumeAuthorizedRunner&) const = default;
};

struct SharedVolumeRequest {
    QString key;
    QStringList requestedModes;
    QList<SharedVolumeMount> mounts;
    bool exists = false; // false: approving creates the volume
    QString folder;      // the host folder holding the volume's files
    QList<SharedVolumeAuthorizedRunner> authorizedRunners;

    // "read-write" when asked for exactly so, else "read-only".
    QString effectiveMode() const;
    // Whether the first grant for `runnerId` already covers this request.
    bool isCovered(const QString& runnerId) const;

    static SharedVolumeRequest fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const SharedVolumeRequest&) const = default;
};

struct SharedVolumeReviewResponse {
    QString bucketId;
    QString composeDigest;
    QList<SharedVolumeRequest> volumes;

    static SharedVolumeReviewResponse fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const SharedVolumeReviewResponse&) const = default;
};

struct HostVolumeInfo {
    QString key;
    QString service;
    QString target;
    bool readOnly = false;
    QString guestPath;

    static HostVolumeInfo fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const HostVolumeInfo&) const = default;
};

struct HostVolumeList {
    QString bucketId;
    QList<HostVolumeInfo> hostVolumes;

    static HostVolumeList fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const HostVolumeList&) const = default;
};
