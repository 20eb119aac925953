/*
 * Stands in for the guest in the Runner model tests: a test fills in the reply fields, runs the
 * model, then compares the recorded calls with the ones it expected. The coroutine operations go
 * through enter(), which first records the call and then runs the failure set for that operation,
 * so a reply is given only when nothing was thrown. Start, stop, restart and delete share
 * change(), which adds a hook that lets a test alter the replies as the real state would alter.
 * Replies are copied out, so one setting serves any number of calls.
 */
#pragma once

// A BucketService held entirely in memory: it records every call with its arguments, answers
// with the values a test set, and throws the error a test chose for an operation.

#include "guest-api/BucketAPIClient.h"
#include "guest-api/BucketService.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QCoroTimer>

#include <functional>
#include <map>
#include <optional>

namespace runnertest {

// QCoro::Task starts running as soon as it is called, so a call is recorded even before the caller
// awaits it. An error thrown inside an operation is held by the task and reaches the caller at its
// co_await, as an error from a real request would.
class FakeBucketService final : public BucketService {
public:
    // Arguments are kept as text, so calls of different operations fit in one list and compare
    // with ==. Equality needs the same op and the same arguments in the same order; call() in
    // RunnerTestSupport.h builds the expected side.
    struct Call {
        QString op;
        QStringList args;
        bool operator==(const Call&) const = default;
    };

    // Answers.
    Health healthReply{QStringLiteral("healthy"), 0, 0, 1.0, std::nullopt};
    QList<BucketSummary> bucketsReply;
    CreateBucketResponse createReply{true, {}, std::nullopt};
    SampleContentResponse sampleReply{true, {}, {}, QStringLiteral("index.html")};
    BucketStatus statusReply;
    ConfigValidation validationReply{true, {}, std::nullopt};
    ComposeValidation composeValidationReply;
    ComposeActionResult composeActionReply;
    // Answers both dockerRuntimeStatus() and provisionDocker(). A test that needs a different
    // status after provisioning has to change this between the two calls.
    DockerRuntimeStatus dockerReply;
    RunnerLogs logsReply;
    ShellSession shellReply;
    QStringList containersReply;
    WasmRuntimeStatus wasmStatusReply;
    WasmRuntimeStatus wasmInstallReply;
    StorageInfo storageReply;
    PruneResult pruneReply;
    std::optional<GitConfig> gitConfigReply;
    DeploymentRecord deployReply;
    QList<DeploymentRecord> deploymentsReply;
    QList<HostVolumeInfo> hostVolumesReply;
    QList<ActivityLogEntry> activityReply;
    ComposeStartProgress progressReply = ComposeStartProgress::idle(QString());
    // A Runner without an entry answers an empty list.
    std::map<QString, QList<HttpPortProbe>> httpPortsReply; // by Runner id
    // Called after a start, stop or restart is accepted, e.g. to change bucketsReply.
    std::function<void(const Call&)> afterChange;

    // In the order the calls were made, failed ones included. refreshWith() and seedLastError()
    // empty this list, so a test that uses them for its setup sees just what came afterwards.
    QList<Call> calls;

    // Every later call of `op` throws `error` (until clearFailures()).
    void failOn(const QString& op, const BucketAPIClient::ClientError& error)
    {
        // The lambda holds its own copy of the error, so the caller's may go out of scope. A
        // second failure for the same op replaces the first.
        m_failures.insert_or_assign(op, [error] { throw error; });
    }
    // Any error type, e.g. one that is not the client's.
    void failOnWith(const QString& op, std::function<void()> thrower)
    {
        // The thrower runs on each call of the op. If it returns without throwing, the call goes
        // on and answers normally, which lets a test fail some calls and not others.
        m_failures.insert_or_assign(op, std::move(thrower));
    }
    // Drops the failures of all operations at once. seedLastError() ends with this, so failures a
    // test needs must be set after it.
    void clearFailures() { m_failures.clear(); }

    QStringList ops() const
    {
        QStringList out;
        for (const Call& call : calls)
            out.append(call.op);
        return out;
    }
    // Matches the whole name, so "start" does not count "startShell" or "startProgress".
    int count(const QString& op) const { return int(ops().count(op)); }

    QCoro::Task<Health> health() override
    {
        enter(QStringLiteral("health"), {});
        co_return copy(healthReply);
    }
    QCoro::Task<QList<BucketSummary>> listBuckets() override
    {
        enter(QStringLiteral("listBuckets"), {});
        co_return copy(bucketsReply);
    }
    using BucketService::createBucket;
    QCoro::Task<CreateBucketResponse> createBucket(QString poc, QString name, QString type,
                                                   QString version) override
    {
        enter(QStringLiteral("createBucket"), {poc, name, type, version});
        co_return copy(createReply);
    }
    QCoro::Task<CreateBucketResponse>
    createBucket(QString poc, QString name, QString type, QString version,
                 std::optional<RunnerCreateRuntime> runtime) override
    {
        // This overload records under the same op as the one above but with a fifth argument: the
        // runtime as compact JSON, or "none". The argument count thus tells a test which overload
        // the model used, and failOn("createBucket") covers both.
        const QString runtimeText =
            runtime ? QString::fromUtf8(core::json::writeCompact(runtime->jsonObject()))
                    : QStringLiteral("none");
        enter(QStringLiteral("createBucket"), {poc, name, type, version, runtimeText});
        co_return copy(createReply);
    }
    QCoro::Task<SampleContentResponse> createSampleContent(QString poc, QString bucket) override
    {
        enter(QStringLiteral("createSampleContent"), {poc, bucket});
        co_return copy(sampleReply);
    }
    QCoro::Task<BucketStatus> status(QString bucket) override
    {
        enter(QStringLiteral("status"), {bucket});
        co_return copy(statusReply);
    }
    QCoro::Task<ConfigValidation> validateConfig(QByteArray json) override
    {
        enter(QStringLiteral("validateConfig"), {QString::fromUtf8(json)});
        co_return copy(validationReply);
    }
    QCoro::Task<> start(QString poc, QString bucket, std::optional<qint64> instance) override
    {
        co_await change(QStringLiteral("start"), poc, bucket, instance);
    }
    QCoro::Task<> stop(QString poc, QString bucket, std::optional<qint64> instance) override
    {
        co_await change(QStringLiteral("stop"), poc, bucket, instance);
    }
    QCoro::Task<> restart(QString poc, QString bucket, std::optional<qint64> instance) override
    {
        co_await change(QStringLiteral("restart"), poc, bucket, instance);
    }
    QCoro::Task<> deleteBucket(QString poc, QString bucket) override
    {
        // Deletion takes the same path as start and stop, so afterChange runs here too and can
        // take the Runner out of bucketsReply.
        co_await change(QStringLiteral("deleteBucket"), poc, bucket, std::nullopt);
    }
    QCoro::Task<ComposeValidation> validateCompose(QString poc, QString bucket,
                                                   QString content) override
    {
        enter(QStringLiteral("validateCompose"), {poc, bucket, content});
        co_return copy(composeValidationReply);
    }
    QCoro::Task<ComposeActionResult> composeAction(QString poc, QString bucket,
                                                   QString action) override
    {
        enter(QStringLiteral("composeAction"), {poc, bucket, action});
        co_return copy(composeActionReply);
    }
    QCoro::Task<DockerRuntimeStatus> dockerRuntimeStatus() override
    {
        enter(QStringLiteral("dockerRuntimeStatus"), {});
        co_return copy(dockerReply);
    }
    QCoro::Task<RunnerLogs> logs(QString poc, QString bucket, qint64 lines) override
    {
        enter(QStringLiteral("logs"), {poc, bucket, QString::number(lines)});
        co_return copy(logsReply);
    }
    QCoro::Task<ShellSession> startShell(QString poc, QString bucket,
                                         std::optional<QString> container,
                                         std::optional<QString> command) override
    {
        // An absent container or command is recorded as "-", which keeps the list at four entries
        // and each argument in its place.
        enter(QStringLiteral("startShell"), {poc, bucket, container.value_or(QStringLiteral("-")),
                                             command.value_or(QStringLiteral("-"))});
        co_return copy(shellReply);
    }
    QCoro::Task<QStringList> shellContainers(QString poc, QString bucket) override
    {
        enter(QStringLiteral("shellContainers"), {poc, bucket});
        co_return copy(containersReply);
    }
    QUrl shellReadURL(const QString& poc, const QString& bucket,
                      const QString& sessionId) const override
    {
        return QUrl(u"fake://" + poc + u'/' + bucket + u'/' + sessionId);
    }
    QCoro::Task<> shellWrite(QString poc, QString bucket, QString sessionId, QString text) override
    {
        enter(QStringLiteral("shellWrite"), {poc, bucket, sessionId, text});
        co_return;
    }
    QCoro::Task<> stopShell(QString poc, QString bucket, QString sessionId) override
    {
        enter(QStringLiteral("stopShell"), {poc, bucket, sessionId});
        co_return;
    }
    QCoro::Task<> setAutoStart(QString poc, QString bucket, bool enabled) override
    {
        enter(QStringLiteral("setAutoStart"), {poc, bucket, flag(enabled)});
        co_return;
    }
    QCoro::Task<DockerRuntimeStatus> provisionDocker() override
    {
        enter(QStringLiteral("provisionDocker"), {});
        co_return copy(dockerReply);
    }
    QCoro::Task<WasmRuntimeStatus> wasmRuntimeStatus() override
    {
        enter(QStringLiteral("wasmRuntimeStatus"), {});
        co_return copy(wasmStatusReply);
    }
    QCoro::Task<WasmRuntimeStatus> installWasmRuntime() override
    {
        enter(QStringLiteral("installWasmRuntime"), {});
        co_return copy(wasmInstallReply);
    }
    QCoro::Task<StorageInfo> storage() override
    {
        enter(QStringLiteral("storage"), {});
        co_return copy(storageReply);
    }
    QCoro::Task<PruneResult> pruneDocker() override
    {
        enter(QStringLiteral("pruneDocker"), {});
        co_return copy(pruneReply);
    }
    QCoro::Task<std::optional<GitConfig>> gitConfig(QString poc, QString bucket) override
    {
        enter(QStringLiteral("gitConfig"), {poc, bucket});
        co_return copy(gitConfigReply);
    }
    QCoro::Task<> setGitConfig(QString poc, QString bucket, GitConfig config) override
    {
        // The whole configuration becomes one JSON string, so a test can compare all its fields in
        // one argument. gitConfigReply is left as it was; a later gitConfig() still answers what
        // the test set.
        enter(QStringLiteral("setGitConfig"),
              {poc, bucket, QString::fromUtf8(core::json::writeCompact(config.toJson()))});
        co_return;
    }
    QCoro::Task<DeploymentRecord> refreshFromGit(QString poc, QString bucket, bool force) override
    {
        enter(QStringLiteral("refreshFromGit"), {poc, bucket, flag(force)});
        co_return copy(deployReply);
    }
    QCoro::Task<QList<DeploymentRecord>> deployments(QString poc, QString bucket) override
    {
        enter(QStringLiteral("deployments"), {poc, bucket});
        co_return copy(deploymentsReply);
    }
    QCoro::Task<QList<HostVolumeInfo>> hostVolumes(QString poc, QString bucket) override
    {
        enter(QStringLiteral("hostVolumes"), {poc, bucket});
        co_return copy(hostVolumesReply);
    }
    QCoro::Task<QList<ActivityLogEntry>> activityLog(std::optional<qint64> limit) override
    {
        // A missing limit is written as "none" here, unlike in change(), where a missing instance
        // adds no argument.
        enter(QStringLiteral("activityLog"),
              {limit ? QString::number(*limit) : QStringLiteral("none")});
        co_return copy(activityReply);
    }
    QCoro::Task<ComposeStartProgress> startProgress(QString poc, QString bucket) override
    {
        enter(QStringLiteral("startProgress"), {poc, bucket});
        co_return copy(progressReply);
    }
    // With httpPortsYield, each probe answers only after a turn of the event loop, so that
    // probes the model starts together overlap; the most that were open at once is kept.
    bool httpPortsYield = false;
    // Probes now waiting in httpPorts(); counted only while httpPortsYield is set.
    int httpPortsOpen = 0;
    // Nothing in the class resets this, so a test that measures twice must zero it in between.
    int httpPortsMostOpen = 0;
    QCoro::Task<QList<HttpPortProbe>> httpPorts(QString poc, QString bucket) override
    {
        // Runs before the counting, so a probe that fails here never raises httpPortsOpen and
        // cannot leave it too high.
        enter(QStringLiteral("httpPorts"), {poc, bucket});
        if (httpPortsYield) {
            // The count goes up before the wait and down after it. Three probes started together
            // raise it to 1, 2 and 3 before the first resumes, so the most is 3; three probes
            // awaited one after another each go from 0 to 1, so the most is 1.
            httpPortsMostOpen = std::max(httpPortsMostOpen, ++httpPortsOpen);
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            --httpPortsOpen;
        }
        // Looked up after the wait, so a reply changed while the probe was open is the one given.
        // The key is the bucket alone; poc plays no part.
        const auto it = httpPortsReply.find(bucket);
        co_return it == httpPortsReply.end() ? QList<HttpPortProbe>{} : copy(it->second);
    }

    // The automatic-sync flag the guest keeps per Runner.
    bool vibeSyncReply = false;
    QCoro::Task<bool> vibeSyncEnabled(QString poc, QString bucket) override
    {
        enter(QStringLiteral("vibeSyncEnabled"), {poc, bucket});
        // Needs no copy(): moving from a bool leaves its value in place.
        co_return vibeSyncReply;
    }
    QCoro::Task<> setVibeSyncEnabled(QString poc, QString bucket, bool enabled) override
    {
        // Records the request without touching vibeSyncReply. A test that wants the new value read
        // back sets the reply itself.
        enter(QStringLiteral("setVibeSyncEnabled"), {poc, bucket, flag(enabled)});
        co_return;
    }

private:
    // QCoro moves from a non-const lvalue given to co_return; answer copies so the replies stay.
    template <typename T> static T copy(const T& value) { return value; }

    // Gives the text a test writes in its expected call, so setAutoStart("p", "b", true) is
    // recorded as {"p", "b", "true"}.
    static QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

    void enter(const QString& op, QStringList args)
    {
        // Recording comes before the failure, so a test can check that a refused call was
        // attempted and with which arguments.
        calls.append({op, std::move(args)});
        if (const auto it = m_failures.find(op); it != m_failures.end())
            it->second();
    }

    // The op is passed in by the public method, so calls and failures go by "start" or "stop",
    // never by "change".
    QCoro::Task<> change(QString op, QString poc, QString bucket, std::optional<qint64> instance)
    {
        // The instance is added only when given: restart of instance 2 records {poc, bucket, "2"},
        // and restart of the whole Runner records {poc, bucket}.
        QStringList args{poc, bucket};
        if (instance)
            args.append(QString::number(*instance));
        // If this throws, the lines below are skipped, so a refused change never reaches the hook
        // and the replies keep describing the old state.
        enter(op, args);
        // An empty std::function throws when called, so the hook stays optional through this
        // check. It receives a reference to the entry just recorded, valid until calls is next
        // changed.
        if (afterChange)
            afterChange(calls.last());
        co_return;
    }

    // By op name, at most one thrower each. An op without an entry succeeds.
    std::map<QString, std::function<void()>> m_failures;
};

} // namespace runnertest
