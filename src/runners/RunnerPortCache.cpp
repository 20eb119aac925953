#include "RunnerPortCache.h"
#include "RunnerConfig.h"

#include "core/Json.h"
#include "storage/RunnerDataFolder.h"
#include "templates/TemplateDeploy.h"

#include <QDeadlineTimer>
#include <QPointer>

#include <memory>
#include <vector>

namespace {

QList<RunnerReservedPort> reservedPortsInFile(const RunnerConfigFile& file)
{
    const std::optional<QByteArray> bytes = file.readBytes();
    if (!bytes)
        return {};
    const std::optional<core::json::Object> config = core::json::Object::tryParse(*bytes);
    if (!config)
        return {};
    return TemplateDeploy::reservedPorts(config->raw());
}

} // namespace

RunnerPortCache::RunnerPortCache(const RunnerCalls& calls,
                                 const storage::RunnerDataFolder& dataFolder)
    : m_calls(calls)
    , m_dataFolder(dataFolder)
{
}

QCoro::Task<> RunnerPortCache::refreshHttpPorts(QList<BucketSummary> runners)
{
    // A few probes at a time, in the list's order (the Runners in sight first), and none
    // started once the pass's budget is spent: a long list costs one bounded pass, and the
    // Runners a later pass reaches first are those this one left out.
    struct Pass {
        QList<BucketSummary> runners;
        qsizetype next = 0;
        QDeadlineTimer budget{httpProbeBudget};
    };
    auto pass = std::make_shared<Pass>();
    pass->runners = std::move(runners);
    const QPointer<RunnerPortCache> self(this);
    auto worker = [](QPointer<RunnerPortCache> cache,
                     std::shared_ptr<Pass> shared) -> QCoro::Task<> {
        while (cache && shared->next < shared->runners.size() && !shared->budget.hasExpired()) {
            const BucketSummary runner = shared->runners.at(shared->next++);
            auto probes = co_await RunnerCalls::silently(
                cache->m_calls.service().httpPorts(RunnerCalls::scope(runner), runner.id));
            if (cache && probes)
                cache->setHttpPorts(runner.id, std::move(*probes));
        }
    };
    std::vector<QCoro::Task<>> workers;
    const qsizetype count = std::min<qsizetype>(httpProbesAtOnce, pass->runners.size());
    for (qsizetype i = 0; i < count; ++i)
        workers.push_back(worker(self, pass));
    for (QCoro::Task<>& running : workers)
        co_await std::move(running);
}

void RunnerPortCache::refreshReservedPorts(const QList<BucketSummary>& runners)
{
    bool read = false;
    for (const BucketSummary& runner : runners) {
        // The id comes from the guest and becomes part of a path on this computer.
        if (!storage::RunnerDataFolder::isSafeRunnerId(runner.id)) {
            m_calls.setLastError(RunnerCalls::unsafeRunnerIdText(runner.id));
            continue;
        }
        // Read from the data folder down: the Runner folder itself may be a link the guest made.
        QList<RunnerReservedPort> ports =
            reservedPortsInFile(RunnerConfigFile(m_dataFolder, runner.id));
        // A reservation the file could not take is still held by the account: it stays listed
        // until the file lists it.
        if (const auto unsaved = m_unsavedByBucket.find(runner.id);
            unsaved != m_unsavedByBucket.end()) {
            unsaved->removeIf([&](const RunnerReservedPort& port) { return ports.contains(port); });
            ports.append(*unsaved);
            if (unsaved->isEmpty())
                m_unsavedByBucket.erase(unsaved);
        }
        m_reservedPortsByBucket.insert(runner.id, std::move(ports));
        read = true;
    }
    // One notification for the whole pass: every observer redraws once, not once per Runner.
    if (read)
        emit reservedPortsByBucketChanged();
}

QList<RunnerReservedPort> RunnerPortCache::reservedPortsInConfig(const QString& bucketId) const
{
    if (!storage::RunnerDataFolder::isSafeRunnerId(bucketId))
        return {};
    return reservedPortsInFile(RunnerConfigFile(m_dataFolder, bucketId));
}

// Unlike the other entries, an unchanged probe notifies nobody: the loop asks again every few
// passes, and most answers are the same.
void RunnerPortCache::setHttpPorts(const QString& bucketId, QList<HttpPortProbe> probes)
{
    const auto known = m_httpPortsByBucket.constFind(bucketId);
    if (known != m_httpPortsByBucket.cend() && *known == probes)
        return;
    m_httpPortsByBucket.insert(bucketId, std::move(probes));
    emit httpPortsByBucketChanged();
}

void RunnerPortCache::setReservedPorts(QList<RunnerReservedPort> ports, const QString& bucketId)
{
    m_reservedPortsByBucket.insert(bucketId, std::move(ports));
    emit reservedPortsByBucketChanged();
}

void RunnerPortCache::addReservedPort(const RunnerReservedPort& port, const QString& bucketId,
                                      bool saved)
{
    QList<RunnerReservedPort>& ports = m_reservedPortsByBucket[bucketId];
    if (!ports.contains(port))
        ports.append(port);
    if (!saved && !m_unsavedByBucket.value(bucketId).contains(port))
        m_unsavedByBucket[bucketId].append(port);
    emit reservedPortsByBucketChanged();
}

void RunnerPortCache::remove(const QString& bucketId)
{
    m_unsavedByBucket.remove(bucketId);
    m_reservedPortsByBucket.remove(bucketId);
    emit reservedPortsByBucketChanged();
    m_httpPortsByBucket.remove(bucketId);
    emit httpPortsByBucketChanged();
}
