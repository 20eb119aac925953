// The two port caches: the guest's HTTP probes of each Runner and the reserved public ports
// kept in each Runner's configuration file.

#include "AppModel.h"
#include "RunnerConfig.h"

#include "core/Error.h"
#include "core/Json.h"
#include "hosting/GuestStorage.h"
#include "platform/Paths.h"
#include "templates/TemplateDeploy.h"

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

QString AppModel::unsafeRunnerIdText(const QString& bucketId)
{
    return u"The guest listed a Runner whose id " + core::quoted(bucketId) +
           u" cannot name a folder, so its files were left alone.";
}

QCoro::Task<> AppModel::refreshHttpPortsForVisibleBuckets()
{
    const QList<BucketSummary> runners = m_buckets;
    for (const BucketSummary& runner : runners) {
        auto probes = co_await silently(m_service.httpPorts(scope(runner), runner.id));
        if (probes)
            setHttpPorts(runner.id, std::move(*probes));
    }
}

void AppModel::refreshReservedPortsForVisibleBuckets()
{
    namespace GuestStorage = hosting::GuestStorage;
    const GuestStorage::Environment env = GuestStorage::processEnvironment();
    const QString appSupport = platform::Paths::applicationSupport();
    const QList<BucketSummary> runners = m_buckets;
    bool read = false;
    for (const BucketSummary& runner : runners) {
        // The id comes from the guest and becomes part of a path on this computer.
        const auto folder = GuestStorage::sharedRunnerFolder(runner.id, env, appSupport);
        if (!folder) {
            setLastError(unsafeRunnerIdText(runner.id));
            continue;
        }
        // Read from the data folder down: the Runner folder itself may be a link the guest made.
        m_reservedPortsByBucket.insert(runner.id, reservedPortsInFile(RunnerConfigFile(*folder)));
        read = true;
    }
    // One notification for the whole pass: every observer redraws once, not once per Runner.
    if (read)
        emit reservedPortsByBucketChanged();
}

QList<RunnerReservedPort> AppModel::reservedPortsInConfig(const QString& bucketId) const
{
    namespace GuestStorage = hosting::GuestStorage;
    const auto folder = GuestStorage::sharedRunnerFolder(
        bucketId, GuestStorage::processEnvironment(), platform::Paths::applicationSupport());
    if (!folder)
        return {};
    return reservedPortsInFile(RunnerConfigFile(*folder));
}
