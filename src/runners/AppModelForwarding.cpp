// The operations the Runner model hands to the helpers it owns: the port caches, the
// shared-volume reviews, the source-folder sync and the pass-through guest calls.

#include "AppModel.h"

// Port caches

QCoro::Task<> AppModel::refreshHttpPortsForVisibleBuckets()
{
    // The helper's task is handed back as it is, so this method is no coroutine and adds no frame
    // of its own; the caller awaits the helper directly. Most forwards below work the same way.
    return m_ports.refreshHttpPorts(m_buckets);
}

void AppModel::refreshReservedPortsForVisibleBuckets()
{
    // A copy: setting an error or an entry notifies views that may refresh the list.
    const QList<BucketSummary> runners = m_buckets;
    // QList is implicitly shared, so the copy costs only a reference count. If a notification
    // leads to m_buckets being rewritten during the call, the member detaches and this list stays
    // as it was.
    m_ports.refreshReservedPorts(runners);
}

QList<RunnerReservedPort> AppModel::reservedPortsInConfig(const QString& bucketId) const
{
    return m_ports.reservedPortsInConfig(bucketId);
}

void AppModel::setReservedPorts(QList<RunnerReservedPort> ports, const QString& bucketId)
{
    // The list arrives by value and is moved on, so a caller that passes a temporary pays for no
    // further copy.
    m_ports.setReservedPorts(std::move(ports), bucketId);
}

void AppModel::addReservedPort(const RunnerReservedPort& port, const QString& bucketId,
                               bool saved)
{
    m_ports.addReservedPort(port, bucketId, saved);
}

// Shared docker volumes

QCoro::Task<std::optional<SharedVolumeReviewResponse>>
AppModel::sharedVolumeReview(BucketSummary runner)
{
    // The Runner is taken by value, so the pending task cannot depend on a reference to the
    // caller's own summary, which a list refresh may replace in the meantime.
    return m_sharedVolumes.load(std::move(runner));
}

std::optional<SharedVolumeRequest>
AppModel::pendingSharedVolumeDecision(const BucketSummary& runner) const
{
    // Answered at once with no task to await, so a reference parameter is enough here: nothing
    // suspends while it is in use.
    return m_sharedVolumes.pendingDecision(runner);
}

QCoro::Task<bool> AppModel::approveSharedVolume(BucketSummary runner, QString key)
{
    return m_sharedVolumes.approve(std::move(runner), std::move(key));
}

// The helper's decline is a plain call, and the co_return turns this method into a coroutine so
// that it can be awaited like approveSharedVolume. QCoro tasks start eagerly, so the decision is
// already made when the call returns, even if the task is not awaited.
QCoro::Task<> AppModel::declineSharedVolume(BucketSummary runner, QString key)
{
    m_sharedVolumes.decline(runner, key);
    co_return;
}

void AppModel::resetSharedVolumeDismissals(const BucketSummary& runner)
{
    m_sharedVolumes.resetDismissals(runner);
}

// Source-folder sync

void AppModel::rememberVibeSource(const QString& folder, const QString& bucketId)
{
    m_vibeSync.rememberVibeSource(folder, bucketId);
}

std::optional<QString> AppModel::vibeSourceURL(const QString& bucketId) const
{
    return m_vibeSync.vibeSourceURL(bucketId);
}

// The optional bool has three answers: empty, false and true. Testing the result in a condition
// asks only whether there is a value, so an explicit false would pass; look at the value itself to
// learn the setting.
std::optional<bool> AppModel::vibeSyncEnabled(const QString& bucketId) const
{
    return m_vibeSync.vibeSyncEnabled(bucketId);
}

QCoro::Task<> AppModel::refreshVibeSyncEnabled(BucketSummary runner)
{
    return m_vibeSync.refreshVibeSyncEnabled(std::move(runner));
}

// The flag comes before the Runner here, the reverse of setAutoStart.
QCoro::Task<bool> AppModel::setVibeSyncEnabled(bool enabled, BucketSummary runner)
{
    return m_vibeSync.setVibeSyncEnabled(enabled, std::move(runner));
}

QCoro::Task<std::optional<VibeSourceSyncResult>>
AppModel::syncVibeSourceAndRestart(BucketSummary runner)
{
    return m_vibeSync.syncVibeSourceAndRestart(std::move(runner));
}

QStringList AppModel::vibeWatcherIds() const
{
    return m_vibeSync.vibeWatcherIds();
}

// Pass-through operations

QCoro::Task<QList<ActivityLogEntry>> AppModel::activityLog(std::optional<qint64> limit)
{
    // An empty limit is passed on as empty; no default count is filled in at this level.
    return m_passThrough.activityLog(limit);
}

QCoro::Task<std::optional<ComposeValidation>> AppModel::validateCompose(BucketSummary runner,
                                                                        QString content)
{
    // Both parameters are owned by this call and not used again, so they can be moved out.
    return m_passThrough.validateCompose(std::move(runner), std::move(content));
}

QCoro::Task<std::optional<ComposeActionResult>> AppModel::composeAction(BucketSummary runner,
                                                                        QString action)
{
    return m_passThrough.composeAction(std::move(runner), std::move(action));
}

QCoro::Task<> AppModel::recreateCompose(BucketSummary runner)
{
    return m_passThrough.recreateCompose(std::move(runner));
}

QCoro::Task<> AppModel::setAutoStart(BucketSummary runner, bool enabled)
{
    return m_passThrough.setAutoStart(std::move(runner), enabled);
}

QCoro::Task<> AppModel::provisionDocker()
{
    // The task carries no value, so a caller learns that the attempt has ended but not from the
    // result how it went.
    return m_passThrough.provisionDocker();
}

QCoro::Task<bool> AppModel::wasmRuntimeReady()
{
    return m_passThrough.wasmRuntimeReady();
}

QCoro::Task<bool> AppModel::installWasmRuntime()
{
    return m_passThrough.installWasmRuntime();
}

QCoro::Task<std::optional<StorageInfo>> AppModel::storage()
{
    return m_passThrough.storage();
}

QCoro::Task<std::optional<PruneResult>> AppModel::pruneDocker()
{
    return m_passThrough.pruneDocker();
}

QCoro::Task<std::optional<RunnerLogs>> AppModel::logs(BucketSummary runner, qint64 lines)
{
    return m_passThrough.logs(std::move(runner), lines);
}

// The result is a plain ShellSession and not an optional, so there is no empty answer to stand for
// a failure; callers have to be ready for an exception. The container and the command may each be
// left out, and an empty one is forwarded unchanged.
QCoro::Task<ShellSession> AppModel::startShell(BucketSummary runner,
                                               std::optional<QString> container,
                                               std::optional<QString> command)
{
    return m_passThrough.startShell(std::move(runner), std::move(container), std::move(command));
}

QCoro::Task<QStringList> AppModel::shellContainers(BucketSummary runner)
{
    return m_passThrough.shellContainers(std::move(runner));
}

QUrl AppModel::shellReadURL(const BucketSummary& runner, const QString& sessionId) const
{
    // Nothing suspends here, so references are fine and the URL is ready on return.
    return m_passThrough.shellReadURL(runner, sessionId);
}

// The session id and the text are both QString, so swapping them still compiles; keep the order of
// session first, then text.
QCoro::Task<> AppModel::shellWrite(BucketSummary runner, QString sessionId, QString text)
{
    return m_passThrough.shellWrite(std::move(runner), std::move(sessionId), std::move(text));
}

QCoro::Task<> AppModel::stopShell(BucketSummary runner, QString sessionId)
{
    return m_passThrough.stopShell(std::move(runner), std::move(sessionId));
}

QCoro::Task<std::optional<GitConfig>> AppModel::gitConfig(BucketSummary runner)
{
    return m_passThrough.gitConfig(std::move(runner));
}

// The config comes first and the Runner second, unlike the other Git calls here, which start with
// the Runner.
QCoro::Task<bool> AppModel::setGitConfig(GitConfig config, BucketSummary runner)
{
    return m_passThrough.setGitConfig(std::move(config), std::move(runner));
}

QCoro::Task<std::optional<DeploymentRecord>> AppModel::refreshFromGit(BucketSummary runner,
                                                                      bool force)
{
    return m_passThrough.refreshFromGit(std::move(runner), force);
}

QCoro::Task<QList<DeploymentRecord>> AppModel::gitDeployments(BucketSummary runner)
{
    return m_passThrough.gitDeployments(std::move(runner));
}

QCoro::Task<std::optional<DockerRuntimeStatus>> AppModel::dockerRuntimeStatus()
{
    return m_passThrough.dockerRuntimeStatus();
}

QCoro::Task<QList<HostVolumeInfo>> AppModel::hostVolumeInfos(BucketSummary runner)
{
    return m_passThrough.hostVolumeInfos(std::move(runner));
}
