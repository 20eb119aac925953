/*
 * Gives a service implementation the behaviour it inherits when it leaves an optional operation
 * alone. Two defaults do their work through the subclass: createBucket with a runtime and
 * listBucketsUpTo both await a pure virtual operation. The remaining ones hold no state and send
 * no request: queries answer with a neutral value, commands complete without effect, and
 * startShell and refreshFromGit throw BucketServiceCompatibilityError.
 */
#include "BucketService.h"

BucketServiceCompatibilityError BucketServiceCompatibilityError::unsupported(QString feature)
{
    // The constructor is private, so code outside the class can build this error from a feature
    // name only through this factory.
    return BucketServiceCompatibilityError(std::move(feature));
}

QString BucketServiceCompatibilityError::description() const
{
    return u"unsupported(" + core::quoted(m_feature) + u')';
}

QCoro::Task<CreateBucketResponse> BucketService::createBucket(QString poc, QString name,
                                                              QString type, QString version,
                                                              std::optional<RunnerCreateRuntime>)
{
    // Four arguments select the pure virtual overload, so the subclass does the creation. Passing
    // a fifth argument on would select this overload again and recurse.
    co_return co_await createBucket(std::move(poc), std::move(name), std::move(type),
                                    std::move(version));
}

QCoro::Task<BucketListing> BucketService::listBucketsUpTo(qsizetype cap)
{
    // The whole list is fetched before the cap applies, so the cap bounds what the caller
    // receives, not what listBuckets() has to load.
    co_return BucketListing::accept(co_await listBuckets(), cap);
}

QCoro::Task<ShellSession> BucketService::startShell(QString, QString, std::optional<QString>,
                                                    std::optional<QString>)
{
    // The task stores the exception and rethrows it to whoever awaits it, so callers must catch
    // around the co_await.
    throw BucketServiceCompatibilityError::unsupported(QStringLiteral("Docker shell"));
    // Control does not get here, but the co_return is what makes this function a coroutine.
    // Without it the throw would leave the call itself, before a task existed.
    co_return ShellSession{};
}

QCoro::Task<QStringList> BucketService::shellContainers(QString, QString)
{
    co_return QStringList{};
}

QUrl BucketService::shellReadURL(const QString&, const QString&, const QString&) const
{
    // Each session gets this same loopback address, as none of the arguments goes into it.
    return QUrl(QStringLiteral("http://127.0.0.1:5175/dead"));
}

QCoro::Task<> BucketService::shellWrite(QString, QString, QString, QString)
{
    co_return;
}

QCoro::Task<> BucketService::stopShell(QString, QString, QString)
{
    co_return;
}

QCoro::Task<bool> BucketService::vibeSyncEnabled(QString, QString)
{
    co_return false;
}

QCoro::Task<> BucketService::setVibeSyncEnabled(QString, QString, bool)
{
    // The flag is dropped, so the default vibeSyncEnabled still answers false after a call with
    // true.
    co_return;
}

QCoro::Task<std::optional<GitConfig>> BucketService::gitConfig(QString, QString)
{
    co_return std::nullopt;
}

QCoro::Task<> BucketService::setGitConfig(QString, QString, GitConfig)
{
    co_return;
}

QCoro::Task<DeploymentRecord> BucketService::refreshFromGit(QString, QString, bool)
{
    throw BucketServiceCompatibilityError::unsupported(QStringLiteral("Git refresh"));
    // Keeps the function a coroutine, as in startShell.
    co_return DeploymentRecord{};
}

QCoro::Task<QList<DeploymentRecord>> BucketService::deployments(QString, QString)
{
    co_return QList<DeploymentRecord>{};
}

QCoro::Task<SharedVolumeReviewResponse> BucketService::sharedDockerVolumes(QString, QString bucket)
{
    // The id is handed back so that the empty review still names its Runner; the other two members
    // stay empty.
    co_return SharedVolumeReviewResponse{std::move(bucket), QString(), {}};
}

QCoro::Task<> BucketService::authorizeSharedDockerVolume(QString, QString, QString, QString,
                                                         QString)
{
    co_return;
}

QCoro::Task<> BucketService::revokeSharedDockerVolume(QString, QString, QString)
{
    co_return;
}

QCoro::Task<QList<HostVolumeInfo>> BucketService::hostVolumes(QString, QString)
{
    co_return QList<HostVolumeInfo>{};
}

QCoro::Task<QList<ActivityLogEntry>> BucketService::activityLog(std::optional<qint64>)
{
    co_return QList<ActivityLogEntry>{};
}

QCoro::Task<ComposeStartProgress> BucketService::startProgress(QString, QString bucket)
{
    co_return ComposeStartProgress::idle(bucket);
}

QCoro::Task<QList<HttpPortProbe>> BucketService::httpPorts(QString, QString)
{
    co_return QList<HttpPortProbe>{};
}
