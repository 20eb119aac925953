// Thin operations that each forward one guest call and fold its failure into the model's
// convention: recorded in lastError, silent, or thrown to the caller.

#include "AppModel.h"

QCoro::Task<QList<ActivityLogEntry>> AppModel::activityLog(std::optional<qint64> limit)
{
    // An unreachable service is not called at all. The empty list is then the same answer as for a
    // failed call or a log without entries, so callers cannot tell these apart.
    if (!m_serviceReachable)
        co_return QList<ActivityLogEntry>{};
    auto entries = co_await silently(m_service.activityLog(limit));
    co_return entries.value_or(QList<ActivityLogEntry>{});
}

QCoro::Task<std::optional<ComposeValidation>> AppModel::validateCompose(BucketSummary runner,
                                                                        QString content)
{
    // Awaited here instead of returning the service's task, so that this coroutine's frame keeps
    // runner, and the id read from it, alive until the call has finished.
    co_return co_await recording(
        m_service.validateCompose(scope(runner), runner.id, std::move(content)));
}

QCoro::Task<std::optional<ComposeActionResult>> AppModel::composeAction(BucketSummary runner,
                                                                        QString action)
{
    co_return co_await recording(
        m_service.composeAction(scope(runner), runner.id, std::move(action)));
}

QCoro::Task<> AppModel::recreateCompose(BucketSummary runner)
{
    setLastError(std::nullopt);
    // Started whatever "down" gave; a failed "down" is already in lastError.
    co_await composeAction(runner, QStringLiteral("down"));
    // The Runner was copied into the "down" call, so it can be moved in this last use. This start
    // passes through the public-host gate too, so a Docker Runner may still be refused after
    // "down" has run.
    co_await start(std::move(runner));
}

QCoro::Task<> AppModel::setAutoStart(BucketSummary runner, bool enabled)
{
    const bool stored =
        co_await recording(m_service.setAutoStart(scope(runner), runner.id, enabled));
    // The list is reloaded only when the setting was stored; otherwise it keeps the old value and
    // lastError holds the reason.
    if (stored)
        co_await refresh();
}

QCoro::Task<> AppModel::provisionDocker()
{
    // The outcome is dropped and not recorded, so a caller has to ask dockerRuntimeStatus for the
    // state afterwards.
    co_await silently(m_service.provisionDocker());
}

QCoro::Task<bool> AppModel::wasmRuntimeReady()
{
    const auto status = co_await silently(m_service.wasmRuntimeStatus());
    // False covers both a runtime that is not ready and a status call that failed; the first test
    // also guards the access to an empty optional.
    co_return status && status->isReady();
}

QCoro::Task<bool> AppModel::installWasmRuntime()
{
    // A failure text after the install is this install's, never an older one.
    setLastError(std::nullopt);
    const auto status = co_await recording(m_service.installWasmRuntime());
    co_return status && status->isReady();
}

QCoro::Task<std::optional<StorageInfo>> AppModel::storage()
{
    // A failure here is silent and yields an empty result, whereas pruneDocker below records its
    // own in lastError.
    co_return co_await silently(m_service.storage());
}

QCoro::Task<std::optional<PruneResult>> AppModel::pruneDocker()
{
    co_return co_await recording(m_service.pruneDocker());
}

QCoro::Task<std::optional<RunnerLogs>> AppModel::logs(BucketSummary runner, qint64 lines)
{
    co_return co_await recording(m_service.logs(scope(runner), runner.id, lines));
}

QCoro::Task<ShellSession> AppModel::startShell(BucketSummary runner,
                                               std::optional<QString> container,
                                               std::optional<QString> command)
{
    // No wrapper here: a failure is thrown to whoever awaits the task, and lastError is not
    // touched.
    co_return co_await m_service.startShell(scope(runner), runner.id, std::move(container),
                                            std::move(command));
}

QCoro::Task<QStringList> AppModel::shellContainers(BucketSummary runner)
{
    // The contract answers an empty list on any failure; hold every implementation to that.
    auto containers = co_await silently(m_service.shellContainers(scope(runner), runner.id));
    co_return containers.value_or(QStringList{});
}

QUrl AppModel::shellReadURL(const BucketSummary& runner, const QString& sessionId) const
{
    // Only asks for the address and awaits nothing, so no failure handling is needed around a
    // guest call.
    return m_service.shellReadURL(scope(runner), runner.id, sessionId);
}

QCoro::Task<> AppModel::shellWrite(BucketSummary runner, QString sessionId, QString text)
{
    // Also unwrapped, so failed input reaches the awaiting caller as an exception. stopShell below
    // swallows its failures instead, which lets it be called for a session that has already ended.
    co_await m_service.shellWrite(scope(runner), runner.id, std::move(sessionId), std::move(text));
}

QCoro::Task<> AppModel::stopShell(BucketSummary runner, QString sessionId)
{
    co_await silently(m_service.stopShell(scope(runner), runner.id, std::move(sessionId)));
}

QCoro::Task<std::optional<GitConfig>> AppModel::gitConfig(BucketSummary runner)
{
    setLastError(std::nullopt);
    // None both when the Runner has no Git source and when the call failed.
    auto config = co_await recording(m_service.gitConfig(scope(runner), runner.id));
    // Two optionals are nested: the outer one is empty when the call failed, the inner one when
    // there is no config. Both collapse into one here, and lastError, cleared above, tells them
    // apart.
    co_return config ? *config : std::nullopt;
}

QCoro::Task<bool> AppModel::setGitConfig(GitConfig config, BucketSummary runner)
{
    setLastError(std::nullopt);
    co_return co_await recording(
        m_service.setGitConfig(scope(runner), runner.id, std::move(config)));
}

QCoro::Task<std::optional<DeploymentRecord>> AppModel::refreshFromGit(BucketSummary runner,
                                                                      bool force)
{
    setLastError(std::nullopt);
    auto record = co_await recording(m_service.refreshFromGit(scope(runner), runner.id, force));
    // Any record that comes back triggers the refresh; what it says about the deployment is not
    // examined. Without a record the list is left as it is.
    if (record)
        co_await refresh();
    co_return record;
}

QCoro::Task<QList<DeploymentRecord>> AppModel::gitDeployments(BucketSummary runner)
{
    setLastError(std::nullopt);
    auto records = co_await recording(m_service.deployments(scope(runner), runner.id));
    // A failure and an empty history both give an empty list, but lastError was cleared first, so
    // a text found there afterwards points to a failure.
    co_return records.value_or(QList<DeploymentRecord>{});
}

QCoro::Task<std::optional<DockerRuntimeStatus>> AppModel::dockerRuntimeStatus()
{
    co_return co_await silently(m_service.dockerRuntimeStatus());
}

QCoro::Task<QList<HostVolumeInfo>> AppModel::hostVolumeInfos(BucketSummary runner)
{
    // Same early exit as in activityLog: no call while the service is unreachable, and an empty
    // list for that case as well as for a silent failure.
    if (!m_serviceReachable)
        co_return QList<HostVolumeInfo>{};
    auto volumes = co_await silently(m_service.hostVolumes(scope(runner), runner.id));
    co_return volumes.value_or(QList<HostVolumeInfo>{});
}
