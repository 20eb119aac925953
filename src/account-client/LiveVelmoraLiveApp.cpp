// Live App: the account's cloud fallback (switched through the account service, directly or as
// a background job), the guest's replication to it, both failback gates, and the standby test.

#include "LiveVelmoraService.h"

#include "core/Clock.h"
#include "core/Sleeper.h"

#include <QHostAddress>
#include <QJsonArray>

namespace {

const QString kLiveAppRunnerWhat = QStringLiteral("The Runner id");
const QString kLiveAppPeerWhat = QStringLiteral("The peer identifier");

// Builds the body that staging and failback share. The sidecar's secret is part of it, and an
// empty Runner list is still sent as an empty array.
QJsonObject liveAppRunnersBody(const LiveAppRunners& runners, const LiveAppSidecar& sidecar)
{
    QJsonArray list;
    for (const LiveAppRunner& runner : runners)
        list.append(QJsonObject{{QStringLiteral("bucketId"), runner.bucketId},
                                {QStringLiteral("port"), runner.port},
                                {QStringLiteral("type"), runner.type}});
    return {{QStringLiteral("sidecar"), QJsonObject{{QStringLiteral("host"), sidecar.host},
                                                    {QStringLiteral("port"), sidecar.port},
                                                    {QStringLiteral("secret"), sidecar.secret}}},
            {QStringLiteral("runners"), list}};
}

// Decides whether plain http is acceptable for a standby probe. Only the name "localhost", in any
// case, or a literal loopback address passes. Any other name leaves the QHostAddress null and
// gives false, since no name lookup is made here.
bool isLoopbackSidecar(const QString& host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

// Switches the cloud fallback and returns its sidecar. The account service may accept the change
// as a job, which is then polled to its end, or answer directly, so the body is tried as a job
// first and as a direct answer second. An empty result after enabling means the change was
// accepted but no sidecar came with it.
QCoro::Task<std::optional<LiveAppSidecar>>
LiveVelmoraService::setLiveAppEnabled(bool enabled, bool hasDocker, VelmoraLink link)
{
    const auto [found, auth] = co_await cloudAuth(std::move(link));
    VelmoraRequest request = cloudRequest(
        "POST",
        u"/api/velmora/peer/" + identifierSegment(found.peerIdentifier, kLiveAppPeerWhat) +
            u"/live-app",
        auth);
    setJsonBody(request, {{QStringLiteral("enabled"), enabled},
                          {QStringLiteral("has_docker"), hasDocker}});
    request.timeout = std::chrono::seconds(30);
    const VelmoraResponse response = co_await perform(std::move(request));
    // The status has to be checked before any decoding: the decoding failures below are swallowed,
    // so a refusal would otherwise end as an empty result instead of an error.
    requireSuccess(response);

    std::optional<QString> jobId;
    try {
        jobId = decode<LiveAppAcceptedResponse>(response.body).jobId;
    } catch (const LiveVelmoraError&) {
        // Not an accepted job: read below as a direct answer.
    }
    if (jobId) {
        // Polling gets the same credentials that started the job, so both name the same peer.
        std::optional<LiveAppSidecar> sidecar = co_await pollLiveAppJob(*jobId, found);
        co_return enabled ? sidecar : std::nullopt;
    }
    if (!enabled)
        co_return std::nullopt; // a sidecar in the answer to a disable is never used
    try {
        co_return decode<SetLiveAppResponse>(response.body).sidecar;
    } catch (const LiveVelmoraError&) {
        // The service has already reported success, so an unreadable body costs only the sidecar
        // and does not turn the change into a failure.
        co_return std::nullopt;
    }
}

// Asks about the job until it reports "ok" or "failed" or the deadline passes. An error from a
// single poll is not retried: it leaves this method and ends the wait, although the job itself may
// go on at the service.
QCoro::Task<std::optional<LiveAppSidecar>>
LiveVelmoraService::pollLiveAppJob(QString jobId, VelmoraCredentials credentials)
{
    // A job that names nothing to wait for cannot be asked about.
    const QString jobPath = u"/api/velmora/peer/" +
                            identifierSegment(credentials.peerIdentifier, kLiveAppPeerWhat) +
                            u"/live-app/jobs/" +
                            identifierSegment(jobId, QStringLiteral("The Live App job id"));
    // Monotonic time keeps a change of the computer's clock from stretching or cutting the wait.
    // The deadline is tested before each request, so a request already under way may finish after
    // it.
    const auto deadline = clock().monotonicNow() + liveAppJobDeadline;
    for (;;) {
        if (clock().monotonicNow() >= deadline)
            throw LiveVelmoraError::server(
                QStringLiteral("Live App change timed out waiting for the server"));
        const std::optional<ProvisioningAuth> auth = authOf(credentials);
        if (!auth)
            throw LiveVelmoraError::server(noCredentialText);
        const auto status =
            read<LiveAppJobStatusResponse>(co_await perform(cloudRequest("GET", jobPath, *auth)));
        if (status.status == u"ok")
            co_return status.sidecar;
        // Any status besides "ok" and "failed" counts as still running, so an unknown word is
        // polled until the deadline.
        if (status.status == u"failed")
            throw LiveVelmoraError::server(
                status.error.value_or(QStringLiteral("Live App change failed")));
        co_await sleeper().sleep(liveAppJobPause);
    }
}

// Sends the Runners and the sidecar to one of the guest's two replication endpoints. The status is
// tested here rather than by requireSuccess, because only 200 and 207 count as done; a 204 would
// be an error, and a 401 gets the kind `server`, not `unauthorized`.
QCoro::Task<> LiveVelmoraService::postLiveAppRunners(QString path, LiveAppRunners runners,
                                                     LiveAppSidecar sidecar)
{
    VelmoraRequest request = guestRequest("POST", path);
    setJsonBody(request, liveAppRunnersBody(runners, sidecar));
    // Replaces the 20 seconds that makeRequest sets, giving the guest up to ten minutes to answer.
    request.timeout = std::chrono::seconds(600);
    const VelmoraResponse response = co_await perform(std::move(request));
    // 207: some Runners failed, which the sync report tells; anything else is a refusal.
    if (response.status != 200 && response.status != 207)
        throw LiveVelmoraError::server(serverMessage(response.body, response.status));
}

QCoro::Task<> LiveVelmoraService::stageLiveAppRunners(LiveAppRunners runners,
                                                      LiveAppSidecar sidecar, VelmoraLink)
{
    co_await postLiveAppRunners(QStringLiteral("/live-app/stage"), std::move(runners),
                                std::move(sidecar));
}

QCoro::Task<> LiveVelmoraService::runLiveAppFailback(LiveAppRunners runners,
                                                     LiveAppSidecar sidecar, VelmoraLink)
{
    co_await postLiveAppRunners(QStringLiteral("/live-app/failback"), std::move(runners),
                                std::move(sidecar));
}

QCoro::Task<> LiveVelmoraService::stopLiveAppSync(VelmoraLink)
{
    VelmoraRequest request = guestRequest("POST", QStringLiteral("/live-app/unstage"));
    request.body = QByteArrayLiteral("{}");
    request.timeout = std::chrono::seconds(30);
    requireSuccess(co_await perform(std::move(request)));
}

// Sets the account's side of the failback gate. The guest's side is set by
// setGuestLiveAppFailbackPending; neither method calls the other, so a change meant for both needs
// both calls.
QCoro::Task<> LiveVelmoraService::setLiveAppFailbackPending(bool pending, LiveAppRunners runners,
                                                            VelmoraLink link)
{
    const auto [found, auth] = co_await cloudAuth(std::move(link));
    VelmoraRequest request = cloudRequest(
        "PUT",
        u"/api/velmora/peer/" + identifierSegment(found.peerIdentifier, kLiveAppPeerWhat) +
            u"/live-app/failback-pending",
        auth);
    QJsonObject body{{QStringLiteral("pending"), pending}};
    // The "runners" key is left out when the gate is cleared or the list is empty, so the service
    // never receives an empty array from here.
    if (pending && !runners.isEmpty()) {
        QJsonArray list;
        for (const LiveAppRunner& runner : std::as_const(runners))
            list.append(QJsonObject{{QStringLiteral("bucketId"), runner.bucketId},
                                    {QStringLiteral("port"), runner.port}});
        body.insert(QStringLiteral("runners"), list);
    }
    setJsonBody(request, body);
    request.timeout = std::chrono::seconds(30);
    requireSuccess(co_await perform(std::move(request)));
}

// Reads the account's side of the gate. An empty result means unknown, which a caller must keep
// apart from false: it covers a missing credential, a failed request and a record without the
// flag.
QCoro::Task<std::optional<bool>> LiveVelmoraService::liveAppFailbackPending(VelmoraLink link)
{
    try {
        const VelmoraCredentials found = co_await credentials(std::move(link));
        const std::optional<ProvisioningAuth> auth = authOf(found);
        if (!auth)
            co_return std::nullopt;
        VelmoraRequest request = cloudRequest(
            "GET",
            u"/api/velmora/peer/" + identifierSegment(found.peerIdentifier, kLiveAppPeerWhat) +
                u"/live-app",
            *auth);
        request.timeout = std::chrono::seconds(15);
        const auto record = read<LiveAppAccountRecord>(co_await perform(std::move(request)));
        co_return record.liveApp ? record.liveApp->failbackPending : std::nullopt;
    } catch (const LiveVelmoraError& error) {
        // The error goes no further than this handler, so noteRefusal has to see it before it
        // becomes an empty result.
        noteRefusal(error);
        co_return std::nullopt;
    }
}

QCoro::Task<> LiveVelmoraService::setGuestLiveAppFailbackPending(bool pending, VelmoraLink)
{
    VelmoraRequest request = guestRequest("POST", QStringLiteral("/live-app/failback-pending"));
    setJsonBody(request, {{QStringLiteral("pending"), pending}});
    request.timeout = std::chrono::seconds(10);
    requireSuccess(co_await perform(std::move(request)));
}

// Any LiveVelmoraError becomes an empty result, so a caller can ask repeatedly without handling
// errors of an unreachable guest.
QCoro::Task<std::optional<LiveAppSyncReport>> LiveVelmoraService::liveAppSyncReport()
{
    try {
        VelmoraRequest request = guestRequest("GET", QStringLiteral("/live-app/sync"));
        request.timeout = std::chrono::seconds(8);
        co_return read<LiveAppSyncReport>(co_await perform(std::move(request)));
    } catch (const LiveVelmoraError&) {
        co_return std::nullopt;
    }
}

// The id is checked inside the try, so an invalid id ends like a failed request, with an empty
// list. An empty list therefore means either that nothing blocks or that nothing could be learned.
QCoro::Task<QStringList> LiveVelmoraService::liveAppBlockingVars(QString bucketId)
{
    try {
        // Always the scope "local", whatever the Runner's.
        VelmoraRequest request =
            guestRequest("GET", u"/poc/local/buckets/" +
                                    identifierSegment(bucketId, kLiveAppRunnerWhat) +
                                    u"/live-app-blocking-vars");
        request.timeout = std::chrono::seconds(8);
        co_return read<LiveAppBlockingVarsResponse>(co_await perform(std::move(request))).vars;
    } catch (const LiveVelmoraError&) {
        co_return QStringList();
    }
}

// Checks the address first and hands the probing to the environment's tester only when it is
// usable. Otherwise no request is made and the reason is returned as a result, not thrown.
QCoro::Task<QList<LiveAppStandbyTest>>
LiveVelmoraService::testLiveAppStandby(LiveAppSidecar sidecar, QStringList runnerIds)
{
    // The sidecar's secret travels with every probe: only over https, or plain http to this
    // computer itself.
    QUrl base;
    base.setScheme(isLoopbackSidecar(sidecar.host) ? QStringLiteral("http")
                                                   : QStringLiteral("https"));
    // Strict parsing refuses a malformed host instead of repairing it; the validity test below
    // then reports it.
    base.setHost(sidecar.host, QUrl::StrictMode);
    if (sidecar.port >= 1 && sidecar.port <= 65535)
        base.setPort(int(sidecar.port));
    QString reason;
    // The port range is tested again because skipping setPort leaves a URL that is still valid.
    // With port 70000 it would carry no port and mean the scheme's default one.
    if (!base.isValid() || base.host().isEmpty() || sidecar.port < 1 || sidecar.port > 65535)
        reason = QStringLiteral("The Live App standby address is not valid.");
    else if (!m_environment.standbyTester)
        reason = QStringLiteral("The standby test is not available.");
    if (reason.isEmpty()) {
        base.setPath(QStringLiteral("/"));
        co_return co_await m_environment.standbyTester(base, sidecar.secret, runnerIds,
                                                        QStringLiteral("local"));
    }
    QList<LiveAppStandbyTest> results;
    // Each requested Runner gets its own failed entry with the same reason, so the caller can
    // match results to ids as after a real test.
    for (const QString& id : std::as_const(runnerIds))
        results.append({id, false, std::nullopt, reason});
    co_return results;
}
