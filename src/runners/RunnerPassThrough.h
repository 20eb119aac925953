#pragma once

// The Runner model's thin operations: each forwards one guest call and folds its failure into
// the model's convention (recorded in lastError, silent, or thrown to the caller). A few
// refresh or start the Runner through the model afterwards. Owned by the Runner model.

#include "RunnerCalls.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

class RunnerPassThrough final {
public:
    // The Runner model's side: whether the guest answered last, its refresh and its start.
    struct Model {
        std::function<bool()> serviceReachable;
        std::function<QCoro::Task<>()> refresh;
        std::function<QCoro::Task<>(BucketSummary)> start;
    };

    // `calls` is not owned and must outlive this object.
    RunnerPassThrough(const RunnerCalls& calls, Model model);

    QCoro::Task<QList<ActivityLogEntry>> activityLog(std::optional<qint64> limit);
    QCoro::Task<std::optional<ComposeValidation>> validateCompose(BucketSummary runner,
                                                                  QString content);
    QCoro::Task<std::optional<ComposeActionResult>> composeAction(BucketSummary runner,
                                                                  QString action);
    QCoro::Task<> recreateCompose(BucketSummary runner);
    QCoro::Task<> setAutoStart(BucketSummary runner, bool enabled);
    QCoro::Task<> provisionDocker();
    QCoro::Task<bool> wasmRuntimeReady();
    QCoro::Task<bool> installWasmRuntime();
    QCoro::Task<std::optional<StorageInfo>> storage();
    QCoro::Task<std::optional<PruneResult>> pruneDocker();
    QCoro::Task<std::optional<RunnerLogs>> logs(BucketSummary runner, qint64 lines);
    QCoro::Task<ShellSession> startShell(BucketSummary runner, std::optional<QString> container,
                                         std::optional<QString> command);
    QCoro::Task<QStringList> shellContainers(BucketSummary runner);
    QUrl shellReadURL(const BucketSummary& runner, const QString& sessionId) const;
    QCoro::Task<> shellWrite(BucketSummary runner, QString sessionId, QString text);
    QCoro::Task<> stopShell(BucketSummary runner, QString sessionId);
    QCoro::Task<std::optional<GitConfig>> gitConfig(BucketSummary runner);
    QCoro::Task<bool> setGitConfig(GitConfig config, BucketSummary runner);
    QCoro::Task<std::optional<DeploymentRecord>> refreshFromGit(BucketSummary runner, bool force);
    QCoro::Task<QList<DeploymentRecord>> gitDeployments(BucketSummary runner);
    QCoro::Task<std::optional<DockerRuntimeStatus>> dockerRuntimeStatus();
    QCoro::Task<QList<HostVolumeInfo>> hostVolumeInfos(BucketSummary runner);

private:
    BucketService& service() const { return m_calls.service(); }

    const RunnerCalls& m_calls;
    Model m_model;
};
