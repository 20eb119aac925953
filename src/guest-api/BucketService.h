#pragma once

// The contract through which the application reaches the Tarnwick service inside the guest.
// `BucketAPIClient` is the implementation over HTTP; test doubles derive from this class and
// override what they need, inheriting the neutral defaults of the optional operations.
//
// A Runner is addressed by its scope `poc` (its pocId, else "local") and its id `bucket`.
// Every operation is asynchronous except shellReadURL, which only forms an address. Failures
// are thrown as core::Error subclasses (BucketAPIClient::ClientError for the HTTP client).
//
// createBucket has two overloads; a subclass overriding one of them should add
// `using BucketService::createBucket;` so the other stays visible.

#include "BucketRecords.h"
#include "CheckRecords.h"
#include "ComposeStartProgress.h"
#include "GitRecords.h"
#include "RunnerCreateRuntime.h"
#include "ShellRecords.h"
#include "StorageRecords.h"

#include "core/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <optional>

// The failure of an optional operation that an implementation does not support.
class BucketServiceCompatibilityError final : public core::Error {
public:
    static BucketServiceCompatibilityError unsupported(QString feature);
    const QString& feature() const { return m_feature; }
    // unsupported("Git refresh")
    QString description() const override;
    bool operator==(const BucketServiceCompatibilityError& other) const
    {
        return m_feature == other.m_feature;
    }

private:
    explicit BucketServiceCompatibilityError(QString feature)
        : m_feature(std::move(feature))
    {
    }
    QString m_feature;
};

class BucketService {
public:
    BucketService() = default;
    BucketService(const BucketService&) = delete;
    BucketService& operator=(const BucketService&) = delete;
    virtual ~BucketService() = default;

    // 1-3
    virtual QCoro::Task<Health> health() = 0;
    virtual QCoro::Task<QList<BucketSummary>> listBuckets() = 0;
    // The list as it is taken (BucketListing). Default: listBuckets(), then trimmed.
    virtual QCoro::Task<BucketListing> listBucketsUpTo(qsizetype cap);
    virtual QCoro::Task<CreateBucketResponse> createBucket(QString poc, QString name, QString type,
                                                           QString version) = 0;
    // 4: default drops the runtime.
    virtual QCoro::Task<CreateBucketResponse>
    createBucket(QString poc, QString name, QString type, QString version,
                 std::optional<RunnerCreateRuntime> runtime);
    // 5-15
    virtual QCoro::Task<SampleContentResponse> createSampleContent(QString poc, QString bucket) = 0;
    virtual QCoro::Task<BucketStatus> status(QString bucket) = 0;
    virtual QCoro::Task<ConfigValidation> validateConfig(QByteArray json) = 0;
    virtual QCoro::Task<> start(QString poc, QString bucket, std::optional<qint64> instance) = 0;
    virtual QCoro::Task<> stop(QString poc, QString bucket, std::optional<qint64> instance) = 0;
    virtual QCoro::Task<> restart(QString poc, QString bucket, std::optional<qint64> instance) = 0;
    // `delete` in the guest's vocabulary.
    virtual QCoro::Task<> deleteBucket(QString poc, QString bucket) = 0;
    virtual QCoro::Task<ComposeValidation> validateCompose(QString poc, QString bucket,
                                                           QString content) = 0;
    virtual QCoro::Task<ComposeActionResult> composeAction(QString poc, QString bucket,
                                                           QString action) = 0;
    virtual QCoro::Task<DockerRuntimeStatus> dockerRuntimeStatus() = 0;
    virtual QCoro::Task<RunnerLogs> logs(QString poc, QString bucket, qint64 lines) = 0;
    // 16-20: container shells. Defaults: unsupported("Docker shell"), no containers, a dead
    // address, and writes and stops that do nothing.
    virtual QCoro::Task<ShellSession> startShell(QString poc, QString bucket,
                                                 std::optional<QString> container,
                                                 std::optional<QString> command);
    // Never fails: any failure gives an empty list.
    virtual QCoro::Task<QStringList> shellContainers(QString poc, QString bucket);
    virtual QUrl shellReadURL(const QString& poc, const QString& bucket,
                              const QString& sessionId) const;
    virtual QCoro::Task<> shellWrite(QString poc, QString bucket, QString sessionId, QString text);
    virtual QCoro::Task<> stopShell(QString poc, QString bucket, QString sessionId);
    // 21
    virtual QCoro::Task<> setAutoStart(QString poc, QString bucket, bool enabled) = 0;
    // 22-23. Defaults: false; does nothing.
    virtual QCoro::Task<bool> vibeSyncEnabled(QString poc, QString bucket);
    virtual QCoro::Task<> setVibeSyncEnabled(QString poc, QString bucket, bool enabled);
    // 24-28
    virtual QCoro::Task<DockerRuntimeStatus> provisionDocker() = 0;
    virtual QCoro::Task<WasmRuntimeStatus> wasmRuntimeStatus() = 0;
    virtual QCoro::Task<WasmRuntimeStatus> installWasmRuntime() = 0;
    virtual QCoro::Task<StorageInfo> storage() = 0;
    virtual QCoro::Task<PruneResult> pruneDocker() = 0;
    // 29-32: Git source. None means the Runner has no Git source. Defaults: none, does nothing,
    // unsupported("Git refresh"), empty history.
    virtual QCoro::Task<std::optional<GitConfig>> gitConfig(QString poc, QString bucket);
    virtual QCoro::Task<> setGitConfig(QString poc, QString bucket, GitConfig config);
    virtual QCoro::Task<DeploymentRecord> refreshFromGit(QString poc, QString bucket, bool force);
    virtual QCoro::Task<QList<DeploymentRecord>> deployments(QString poc, QString bucket);
    // 33-36: shared Docker volumes and host volumes. Defaults: an empty review for the Runner,
    // does nothing, does nothing, no host volumes.
    virtual QCoro::Task<SharedVolumeReviewResponse> sharedDockerVolumes(QString poc,
                                                                        QString bucket);
    virtual QCoro::Task<> authorizeSharedDockerVolume(QString poc, QString bucket, QString key,
                                                      QString mode, QString digest);
    virtual QCoro::Task<> revokeSharedDockerVolume(QString poc, QString bucket, QString key);
    virtual QCoro::Task<QList<HostVolumeInfo>> hostVolumes(QString poc, QString bucket);
    // 37-39. Defaults: empty log, the idle record of the Runner, no probes.
    virtual QCoro::Task<QList<ActivityLogEntry>> activityLog(std::optional<qint64> limit);
    virtual QCoro::Task<ComposeStartProgress> startProgress(QString poc, QString bucket);
    virtual QCoro::Task<QList<HttpPortProbe>> httpPorts(QString poc, QString bucket);
};
