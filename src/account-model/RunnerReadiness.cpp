/*
 * Asks the hosting service, and then optionally the Runner's public address, whether a Runner
 * answers, and folds both answers into one result with a reason. The internal probe comes first
 * because its answer names the path that the external probe requests; when it is not ready, the
 * public address is not asked. Transport failures arrive as an empty response, so the probes turn
 * them into values instead of handling exceptions. The standby test reuses the internal probe
 * alone, Runner by Runner, and two helpers reduce its list to a verdict and a sentence.
 */
#include "RunnerReadiness.h"

#include "account-client/LiveVelmoraService.h"
#include "core/Json.h"
#include "guest-api/BucketAPIClient.h"

#include <algorithm>

namespace {

constexpr std::chrono::seconds probeTimeout{15};

// The guest's JSON answer. Only `ready` is required; probeInternal fills in a missing path or
// reason.
struct GuestReadyResponse {
    bool ready = false;
    std::optional<qint64> status;
    std::optional<QString> reason;
    std::optional<QString> path;

    static GuestReadyResponse fromJson(const core::json::Object& object)
    {
        return {object.required(QStringLiteral("ready")).toBool(),
                object.optInt(QStringLiteral("status")), object.optString(QStringLiteral("reason")),
                object.optString(QStringLiteral("path"))};
    }
};

} // namespace

bool RunnerReadinessResult::ready() const
{
    return RunnerReadiness::verdict(internalReady, externalReady);
}

bool RunnerReadiness::verdict(bool internalReady, std::optional<bool> externalReady)
{
    // An empty optional is unequal to false, so an external probe that was not asked passes:
    // (true, none) is ready, (true, false) is not.
    return internalReady && externalReady != false;
}

std::optional<QUrl> RunnerReadiness::externalURL(const QString& base, const QString& path)
{
    QUrl url(base, QUrl::StrictMode);
    // QUrl also accepts text without a scheme, as a relative path, so validity alone is not
    // enough: the host must be there too.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // Only the path changes; the base's scheme, host and port stay. A base path "/old" with `path`
    // "health" ends as "/health".
    url.setPath(path.startsWith(u'/') ? path : u'/' + path);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

RunnerReadinessClient::RunnerReadinessClient(QUrl hostingBaseURL, QString hostingSecret,
                                             ReadinessTransport internalTransport,
                                             ReadinessTransport externalTransport)
    : m_hostingBaseURL(std::move(hostingBaseURL))
    , m_hostingSecret(std::move(hostingSecret))
    , m_internalTransport(std::move(internalTransport))
    , m_externalTransport(std::move(externalTransport))
{
}

ReadinessTransport RunnerReadinessClient::liveTransport(QNetworkAccessManager* session)
{
    return [network = networkTransport(session)](
               VelmoraRequest request) -> QCoro::Task<std::optional<VelmoraResponse>> {
        // The inner lambda captures nothing and takes the transport and the request as parameters,
        // which live in the coroutine's frame. Captures would live in the lambda object, which may
        // be gone when the coroutine resumes.
        return [](VelmoraTransport send,
                  VelmoraRequest sent) -> QCoro::Task<std::optional<VelmoraResponse>> {
            try {
                auto task1 = send(std::move(sent));
                auto answer1 = co_await std::move(task1);
                co_return answer1;
            } catch (...) {
                co_return std::nullopt; // no HTTP answer
            }
        }(network, std::move(request));
    };
}

QCoro::Task<RunnerReadinessClient::InternalProbe>
RunnerReadinessClient::probeInternal(std::optional<QString> pocId, QString bucketId) const
{
    const QString scope = pocId && !pocId->isEmpty() ? *pocId : QStringLiteral("local");
    QUrl url = m_hostingBaseURL;
    // The path is read, extended and set back in encoded form. Setting it in the default mode
    // would encode the percent signs again and turn "%20" into "%2520".
    QString path = url.path(QUrl::FullyEncoded);
    // A base path of "/api" and one of "/api/" both lead to "/api/poc/…".
    if (!path.endsWith(u'/'))
        path += u'/';
    path += u"poc/" + LiveVelmoraService::pathSegment(scope) + u"/buckets/" +
            LiveVelmoraService::pathSegment(bucketId) + u"/ready";
    url.setPath(path, QUrl::StrictMode);
    VelmoraRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = probeTimeout;
    for (const auto& [name, value] :
         BucketAPIClient::secretHeaders(m_hostingSecret, BucketAPIClient::Body::none))
        request.setHeader(name, value);
    auto task2 = m_internalTransport(request);
    const std::optional<VelmoraResponse> response = co_await std::move(task2);
    // Shared by two failures: no HTTP answer, and a body that does not decode.
    const InternalProbe unreachableProbe{false, std::nullopt, QStringLiteral("/"), unreachable};
    if (!response)
        co_return unreachableProbe;
    GuestReadyResponse answer;
    try {
        answer = GuestReadyResponse::fromJson(core::json::Object::parse(response->body));
    } catch (const core::json::DecodingError&) {
        co_return unreachableProbe;
    }
    // The body decides, whatever the HTTP status.
    const QString fallback = answer.ready ? QStringLiteral("ready") : QStringLiteral("not ready");
    // The status is the one the body names, not that of the HTTP response, and stays empty when
    // the body names none. The path is what check hands to the external probe.
    co_return InternalProbe{answer.ready, answer.status, answer.path.value_or(QStringLiteral("/")),
                            answer.reason.value_or(fallback)};
}

QCoro::Task<RunnerReadinessClient::ExternalProbe>
RunnerReadinessClient::probeExternal(QString baseURL, QString path) const
{
    // An unusable base and a missing answer give the same result: not ready, without a status.
    // Unlike the internal probe, this request carries no hosting secret.
    const std::optional<QUrl> url = RunnerReadiness::externalURL(baseURL, path);
    if (!url)
        co_return ExternalProbe{};
    VelmoraRequest request;
    request.method = "GET";
    request.url = *url;
    request.timeout = probeTimeout;
    auto task3 = m_externalTransport(request);
    const std::optional<VelmoraResponse> response = co_await std::move(task3);
    if (!response)
        co_return ExternalProbe{};
    // Only 200 to 299 counts as ready; for another answer, such as 404, the status is kept so that
    // check can name it.
    co_return ExternalProbe{response->status >= 200 && response->status <= 299,
                            qint64(response->status)};
}

QCoro::Task<RunnerReadinessResult>
RunnerReadinessClient::check(std::optional<QString> pocId, QString bucketId,
                             std::optional<QString> externalBase) const
{
    auto task4 = probeInternal(pocId, bucketId);
    const InternalProbe internal = co_await std::move(task4);
    if (!internal.ready)
        co_return RunnerReadinessResult{false, std::nullopt, internal.status, internal.reason};
    if (!externalBase || externalBase->isEmpty())
        co_return RunnerReadinessResult{true, std::nullopt, internal.status,
                                        QStringLiteral("internal ready (external not checked)")};
    auto task5 = probeExternal(*externalBase, internal.path);
    const ExternalProbe external = co_await std::move(task5);
    // The external status wins when there is one: internal 200 and external 502 give 502. Without
    // a public answer the internal 200 stays in the result while the reason says "no response".
    const std::optional<qint64> status = external.status ? external.status : internal.status;
    if (external.ready)
        co_return RunnerReadinessResult{true, true, status,
                                        QStringLiteral("ready (internal + external)")};
    co_return RunnerReadinessResult{
        true, false, status,
        u"internal ready but public URL not answering (" +
            (external.status ? QString::number(*external.status) : QStringLiteral("no response")) +
            u')'};
}

// The client and the ids are taken by value, so they stay alive in this coroutine while each probe
// is awaited. Results keep the order of `runnerIds`.
QCoro::Task<QList<LiveAppStandbyTest>>
LiveAppStandbyTester::test(QStringList runnerIds, RunnerReadinessClient client, QString pocId)
{
    QList<LiveAppStandbyTest> results;
    for (const QString& id : std::as_const(runnerIds)) {
        auto task6 = client.probeInternal(pocId, id);
        const RunnerReadinessClient::InternalProbe probe = co_await std::move(task6);
        results.append({id, probe.ready, probe.status,
                        probe.ready ? u"ready (" + probe.reason + u')' : probe.reason});
    }
    co_return results;
}

bool LiveAppStandbyTester::allReady(const QList<LiveAppStandbyTest>& results)
{
    // all_of is true for an empty list, so without the first test a run that probed nothing would
    // pass.
    return !results.isEmpty() && std::all_of(results.cbegin(), results.cend(),
                                             [](const auto& result) { return result.ready; });
}

QString LiveAppStandbyTester::summary(const QList<LiveAppStandbyTest>& results)
{
    const auto ready = std::count_if(results.cbegin(), results.cend(),
                                     [](const auto& result) { return result.ready; });
    // The plural follows the total, not the ready count: "1 of 1 Runner", "1 of 2 Runners", "0 of
    // 0 Runners".
    return QString::number(ready) + u" of " + QString::number(results.size()) + u" Runner" +
           (results.size() == 1 ? QString() : QStringLiteral("s")) + u" ready on the fallback";
}
