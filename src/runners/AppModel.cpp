#include "AppModel.h"

#include "core/Json.h"
#include "guest-api/BucketAPIClient.h"
#include <QJsonObject>

#include <algorithm>

AppModel::AppModel(BucketService& service, QObject* parent)
    : QObject(parent)
    , m_service(service)
{
}

AppModel::~AppModel() = default;

QString AppModel::scope(const BucketSummary& runner)
{
    return runner.pocId.value_or(QStringLiteral("local"));
}

bool AppModel::isDockerRunner(const BucketSummary& runner)
{
    return runner.type == u"docker" || runner.type == u"docker-compose";
}

// Error texts

QString AppModel::friendlyServiceError(const std::exception& error)
{
    const auto* client = dynamic_cast<const BucketAPIClient::ClientError*>(&error);
    if (client && client->kind() == BucketAPIClient::ClientError::Kind::badStatus) {
        // The guest explains its refusals as {"error": "…"}; the status plays no part.
        if (const std::optional<core::json::Object> parsed =
                core::json::Object::tryParse(client->text().toUtf8())) {
            const QJsonObject& reply = parsed->raw();
            const QJsonValue message = reply.value(QStringLiteral("error"));
            if (!reply.isEmpty() && message.isString()) {
                const QString text = message.toString();
                const QJsonValue name = reply.value(QStringLiteral("name"));
                if (text == u"Bucket name already exists" && name.isString())
                    return u"A Runner named \u201c" + name.toString() +
                           u"\u201d already exists \u2014 pick another name.";
                return text;
            }
        }
    }
    if (const auto* known = dynamic_cast<const core::Error*>(&error))
        return known->description();
    return QString::fromUtf8(error.what());
}

void AppModel::recordFailure(const std::exception& error)
{
    setLastError(friendlyServiceError(error));
}

// Observed fields

void AppModel::setHealth(std::optional<Health> health)
{
    if (m_health == health)
        return;
    m_health = std::move(health);
    emit healthChanged();
}

void AppModel::setBuckets(QList<BucketSummary> buckets)
{
    if (m_buckets == buckets)
        return;
    m_buckets = std::move(buckets);
    emit bucketsChanged();
    updateOverall();
}

void AppModel::setLastError(std::optional<QString> error)
{
    if (m_lastError == error)
        return;
    m_lastError = std::move(error);
    emit lastErrorChanged();
}

void AppModel::setServiceReachable(bool reachable)
{
    if (m_serviceReachable == reachable)
        return;
    m_serviceReachable = reachable;
    emit serviceReachableChanged();
    updateOverall();
}

void AppModel::setPendingComposeFix(std::optional<PendingComposeFix> fix)
{
    if (m_pendingComposeFix == fix)
        return;
    m_pendingComposeFix = std::move(fix);
    emit pendingComposeFixChanged();
}

void AppModel::updateOverall()
{
    RollupState next = RollupState::stopped;
    if (m_serviceReachable) {
        // The first state of this order that any Runner is in.
        for (const RollupState state : {RollupState::failed, RollupState::degraded,
                                        RollupState::starting, RollupState::running}) {
            const bool any =
                std::any_of(m_buckets.cbegin(), m_buckets.cend(),
                            [state](const BucketSummary& b) { return b.rollup() == state; });
            if (any) {
                next = state;
                break;
            }
        }
    }
    if (m_overall == next)
        return;
    m_overall = next;
    emit overallChanged();
}

void AppModel::setStartError(const QString& bucketId, const QString& text)
{
    m_startErrors.insert(bucketId, text);
    emit startErrorsChanged();
}

void AppModel::removeStartError(const QString& bucketId)
{
    m_startErrors.remove(bucketId);
    emit startErrorsChanged();
}

// Unlike the other per-Runner entries, an unchanged probe notifies nobody: the loop asks again
// every few passes, and most answers are the same.
void AppModel::setHttpPorts(const QString& bucketId, QList<HttpPortProbe> probes)
{
    const auto known = m_httpPortsByBucket.constFind(bucketId);
    if (known != m_httpPortsByBucket.cend() && *known == probes)
        return;
    m_httpPortsByBucket.insert(bucketId, std::move(probes));
    emit httpPortsByBucketChanged();
}

void AppModel::setReservedPorts(QList<RunnerReservedPort> ports, const QString& bucketId)
{
    m_reservedPortsByBucket.insert(bucketId, std::move(ports));
    emit reservedPortsByBucketChanged();
}

void AppModel::removeCachedPorts(const QString& bucketId)
{
    m_reservedPortsByBucket.remove(bucketId);
    emit reservedPortsByBucketChanged();
    m_httpPortsByBucket.remove(bucketId);
    emit httpPortsByBucketChanged();
}

// Hooks

void AppModel::setBeforeStartPublishesPublicHost(PublicHostHook hook)
{
    m_beforeStartPublishesPublicHost = std::move(hook);
    emit beforeStartPublishesPublicHostChanged();
}

void AppModel::setReservedPortsReleaser(ReservedPortsReleaser hook)
{
    m_reservedPortsReleaser = std::move(hook);
    emit reservedPortsReleaserChanged();
}

void AppModel::setTemplateRunReporter(TemplateRunReporter hook)
{
    m_templateRunReporter = std::move(hook);
    emit templateRunReporterChanged();
}

void AppModel::setRunOutcomeHandler(RunOutcomeHandler hook)
{
    m_runOutcomeHandler = std::move(hook);
    emit runOutcomeHandlerChanged();
}

void AppModel::setTemplateRunSweep(TemplateRunSweep sweep)
{
    m_templateRunSweep = std::move(sweep);
}

// Refresh

QCoro::Task<> AppModel::refresh()
{
    try {
        setHealth(co_await m_service.health());
        // A failed list keeps the health just stored.
        setBuckets(co_await m_service.listBuckets());
        setServiceReachable(true);
        setLastError(std::nullopt);
    } catch (const std::exception& error) {
        setServiceReachable(false);
        recordFailure(error);
        co_return;
    }
    if (m_templateRunReporter && m_templateRunSweep)
        m_templateRunSweep(m_buckets, m_templateRunReporter, m_runOutcomeHandler);
    syncVibeWatchers();
}

QCoro::Task<std::optional<BucketStatus>> AppModel::status(QString bucketId)
{
    co_return co_await recording(m_service.status(std::move(bucketId)));
}

QCoro::Task<std::optional<ConfigValidation>> AppModel::validate(QByteArray configJSON)
{
    co_return co_await recording(m_service.validateConfig(std::move(configJSON)));
}

void AppModel::markServiceUnavailable()
{
    setServiceReachable(false);
    setLastError(std::nullopt);
}

QCoro::Task<bool> AppModel::recording(QCoro::Task<> call)
{
    try {
        co_await std::move(call);
        co_return true;
    } catch (const std::exception& error) {
        recordFailure(error);
    }
    co_return false;
}

QCoro::Task<bool> AppModel::silently(QCoro::Task<> call)
{
    try {
        co_await std::move(call);
        co_return true;
    } catch (const std::exception&) {
    }
    co_return false;
}
