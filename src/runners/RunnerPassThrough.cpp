/*
 * Forwards operations on a Runner or its host to the BucketService reached through m_calls, and
 * settles what the caller sees when one fails. A call wrapped in recording or silently comes back
 * as an empty optional or false, which the methods pass on or turn into an empty list. Calls
 * awaited without a wrapper let their exception through. The coroutines take their arguments by
 * value, so these live in the coroutine frame across each suspension, but this object must itself
 * stay alive until a started task has finished.
 */
#include "RunnerPassThrough.h"

// All three functions in the model must be set: they are called without a check, and an empty
// std::function throws when called.
RunnerPassThrough::RunnerPassThrough(const RunnerCalls& calls, Model model)
    : m_calls(calls)
    , m_model(std::move(model))
{
}

QCoro::Task<QList<ActivityLogEntry>> RunnerPassThrough::activityLog(std::optional<qint64> limit)
{
    // While the guest is not answering, no call is made at all and the log reads as empty.
    if (!m_model.serviceReachable())
        co_return QList<ActivityLogEntry>{};
    auto entries = co_await RunnerCalls::silently(service().activityLog(limit));
    co_return entries.value_or(QList<ActivityLogEntry>{});
}

QCoro::Task<std::optional<ComposeValidation>>
RunnerPassThrough::validateCompose(BucketSummary runner, QString content)
{
    co_return co_await m_calls.recording(
        service().validateCompose(RunnerCalls::scope(runner), runner.id, std::move(content)));
}

QCoro::Task<std::optional<ComposeActionResult>>
RunnerPassThrough::composeAction(BucketSummary runner, QString action)
{
    co_return co_await m_calls.recording(
        service().composeAction(RunnerCalls::scope(runner), runner.id, std::move(action)));
}

QCoro::Task<> RunnerPassThrough::recreateCompose(BucketSummary runner)
{
    // Cleared first, so that an older failure is not taken for one of this run.
    m_calls.setLastError(std::nullopt);
    // Started whatever "down" gave; a failed "down" is already in lastError.
    co_await composeAction(runner, QStringLiteral("down"));
    // The runner is moved only here, because composeAction above still needed its own copy.
    co_await m_model.start(std::move(runner));
}

QCoro::Task<> RunnerPassThrough::setAutoStart(BucketSummary runner, bool enabled)
{
    const bool stored = co_await m_calls.recording(
        service().setAutoStart(RunnerCalls::scope(runner), runner.id, enabled));
    // Only a stored change is worth a refresh; after a failure the model keeps the state it had.
    if (stored)
        co_await m_model.refresh();
}

QCoro::Task<> RunnerPassThrough::provisionDocker()
{
    co_await RunnerCalls::silently(service().provisionDocker());
}

QCoro::Task<bool> RunnerPassThrough::wasmRuntimeReady()
{
    const auto status = co_await RunnerCalls::silently(service().wasmRuntimeStatus());
    // False covers both a failed call and a runtime that answered but is not ready.
    co_return status && status->isReady();
}

QCoro::Task<bool> RunnerPassThrough::installWasmRuntime()
{
    // A failure text after the install is this install's, never an older one.
    m_calls.setLastError(std::nullopt);
    // False with no failure recorded means that the call succeeded but the runtime is still not
    // ready.
    const auto status = co_await m_calls.recording(service().installWasmRuntime());
    co_return status && status->isReady();
}

QCoro::Task<std::optional<StorageInfo>> RunnerPassThrough::storage()
{
    co_return co_await RunnerCalls::silently(service().storage());
}

QCoro::Task<std::optional<PruneResult>> RunnerPassThrough::pruneDocker()
{
    co_return co_await m_calls.recording(service().pruneDocker());
}

QCoro::Task<std::optional<RunnerLogs>> RunnerPassThrough::logs(BucketSummary runner, qint64 lines)
{
    co_return co_await m_calls.recording(
        service().logs(RunnerCalls::scope(runner), runner.id, lines));
}

QCoro::Task<ShellSession> RunnerPassThrough::startShell(BucketSummary runner,
                                                        std::optional<QString> container,
                                                        std::optional<QString> command)
{
    // Awaited bare: a ShellSession has no empty form to return here, so a failure reaches the
    // caller as an exception.
    co_return co_await service().startShell(RunnerCalls::scope(runner), runner.id,
                                            std::move(container), std::move(command));
}

QCoro::Task<QStringList> RunnerPassThrough::shellContainers(BucketSummary runner)
{
    // The contract answers an empty list on any failure; hold every implementation to that.
    auto containers = co_await RunnerCalls::silently(
        service().shellContainers(RunnerCalls::scope(runner), runner.id));
    co_return containers.value_or(QStringList{});
}

QUrl RunnerPassThrough::shellReadURL(const BucketSummary& runner, const QString& sessionId) const
{
    // Nothing is awaited and reachability is not checked, so getting a URL does not show that the
    // session exists.
    return service().shellReadURL(RunnerCalls::scope(runner), runner.id, sessionId);
}

QCoro::Task<> RunnerPassThrough::shellWrite(BucketSummary runner, QString sessionId, QString text)
{
    co_await service().shellWrite(RunnerCalls::scope(runner), runner.id, std::move(sessionId),
                                  std::move(text));
}

QCoro::Task<> RunnerPassThrough::stopShell(BucketSummary runner, QString sessionId)
{
    // Returns normally even when the call failed, so completion does not prove that the session
    // ended.
    co_await RunnerCalls::silently(
        service().stopShell(RunnerCalls::scope(runner), runner.id, std::move(sessionId)));
}

QCoro::Task<std::optional<GitConfig>> RunnerPassThrough::gitConfig(BucketSummary runner)
{
    m_calls.setLastError(std::nullopt);
    // None both when the Runner has no Git source and when the call failed.
    auto config =
        co_await m_calls.recording(service().gitConfig(RunnerCalls::scope(runner), runner.id));
    // The outer optional tells whether the call succeeded, the inner one whether there is a Git
    // source. As lastError was cleared above, it tells the two empty results apart.
    co_return config ? *config : std::nullopt;
}

QCoro::Task<bool> RunnerPassThrough::setGitConfig(GitConfig config, BucketSummary runner)
{
    m_calls.setLastError(std::nullopt);
    co_return co_await m_calls.recording(
        service().setGitConfig(RunnerCalls::scope(runner), runner.id, std::move(config)));
}

QCoro::Task<std::optional<DeploymentRecord>> RunnerPassThrough::refreshFromGit(BucketSummary runner,
                                                                               bool force)
{
    m_calls.setLastError(std::nullopt);
    auto record = co_await m_calls.recording(
        service().refreshFromGit(RunnerCalls::scope(runner), runner.id, force));
    // The refresh completes before the record is handed back, so the caller resumes after the
    // model has been updated.
    if (record)
        co_await m_model.refresh();
    co_return record;
}

QCoro::Task<QList<DeploymentRecord>> RunnerPassThrough::gitDeployments(BucketSummary runner)
{
    m_calls.setLastError(std::nullopt);
    auto records =
        co_await m_calls.recording(service().deployments(RunnerCalls::scope(runner), runner.id));
    // An empty list may be a failure or a Runner without deployments; lastError, cleared above,
    // distinguishes them.
    co_return records.value_or(QList<DeploymentRecord>{});
}

QCoro::Task<std::optional<DockerRuntimeStatus>> RunnerPassThrough::dockerRuntimeStatus()
{
    co_return co_await RunnerCalls::silently(service().dockerRuntimeStatus());
}

QCoro::Task<QList<HostVolumeInfo>> RunnerPassThrough::hostVolumeInfos(BucketSummary runner)
{
    if (!m_model.serviceReachable())
        co_return QList<HostVolumeInfo>{};
    // The guest can still drop out after the check above; that failure is silent and also gives an
    // empty list.
    auto volumes = co_await RunnerCalls::silently(
        service().hostVolumes(RunnerCalls::scope(runner), runner.id));
    co_return volumes.value_or(QList<HostVolumeInfo>{});
}
