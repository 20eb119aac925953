// The operations of the guest contract, each one HTTP exchange through the request core.

#include "BucketAPIClient.h"

#include "RecordJson.h"

#include "core/OffThread.h"

#include <QJsonDocument>

namespace {

// Body shared by start, stop and restart. The optional goes to guestjson::put as it is, so how an
// absent instance is treated is decided there, in one place for the three calls.
QJsonObject instanceBody(const std::optional<qint64>& instance)
{
    QJsonObject body;
    guestjson::put(body, QStringLiteral("instance"), instance);
    return body;
}

// Every path here that holds a session id is built through this, so the id is treated alike when
// reading, writing and stopping. A ClientError thrown on the way reaches the awaiting caller,
// except in shellReadURL, which turns it into an empty URL.
QString sessionSegment(const QString& sessionId)
{
    return BucketAPIClient::pathSegment(sessionId, QStringLiteral("session id"));
}

// The key sits in the middle of a path, so authorising and revoking both pass it through
// pathSegment instead of joining it raw. The two must keep doing this the same way, or they would
// no longer address the same volume.
QString keySegment(const QString& key)
{
    return BucketAPIClient::pathSegment(key, QStringLiteral("volume key"));
}

// Prefix for a call that has a scope but no Runner id yet, which here is createBucket. Calls with
// both start from runnerPath.
QString scopePath(const QString& poc)
{
    return u"/poc/" + BucketAPIClient::pathSegment(poc, QStringLiteral("scope"));
}

// Builds a body outside any co_await expression (keeps the coroutine frame free of literals).
QJsonObject object(std::initializer_list<QPair<QString, QJsonValue>> members)
{
    return QJsonObject(members);
}

// The reply of a shared-volume authorisation: decoded to check it, then dropped.
struct AuthorizeOK {
    bool authorized = false;
    static AuthorizeOK fromJson(const core::json::Object& o)
    {
        return {guestjson::boolean(o, QStringLiteral("authorized"))};
    }
};

} // namespace

// The one get call here that passes false as its second argument; the others pass true. Mind that
// difference when using this method as the pattern for a new operation.
QCoro::Task<Health> BucketAPIClient::health()
{
    const QString path = QStringLiteral("/health");
    const QByteArray reply = co_await get(path, false);
    co_return decode<Health>(reply);
}

// Applies no cap and no check for repeated ids. listBucketsUpTo asks the same path but drops
// repeats and stops at a limit.
QCoro::Task<QList<BucketSummary>> BucketAPIClient::listBuckets()
{
    const QString path = QStringLiteral("/buckets");
    const QByteArray reply = co_await get(path, true);
    co_return decode<BucketList>(reply).buckets;
}

// Fetches like listBuckets, then leaves the parsing to core::offThread so that a long reply does
// not hold up the calling thread. With cap 100 and 250 distinct Runners the result holds the first
// 100, and beyond is 150.
QCoro::Task<BucketListing> BucketAPIClient::listBucketsUpTo(qsizetype cap)
{
    const QByteArray reply = co_await get(QStringLiteral("/buckets"), true);
    // Captured by value, so the work has its own handle on the bytes and its own cap and depends
    // on nothing in this coroutine's frame. Copying a QByteArray shares its data, so the bytes
    // themselves are not duplicated.
    co_return co_await core::offThread([reply, cap] {
        try {
            return BucketListing::fromJson(core::json::Object::parse(reply), cap);
        } catch (const core::json::DecodingError& error) {
            // This route parses without decode, so the JSON layer's DecodingError is translated
            // here and callers see a ClientError.
            throw ClientError::decoding(error.description());
        }
    });
}

// Awaits the longer overload with no runtime, so the request is built in one place. The strings
// belong to this coroutine's frame and are not used again, which is why they can be moved on.
QCoro::Task<CreateBucketResponse> BucketAPIClient::createBucket(QString poc, QString name,
                                                                QString type, QString version)
{
    co_return co_await createBucket(std::move(poc), std::move(name), std::move(type),
                                    std::move(version), std::nullopt);
}

QCoro::Task<CreateBucketResponse>
BucketAPIClient::createBucket(QString poc, QString name, QString type, QString version,
                              std::optional<RunnerCreateRuntime> runtime)
{
    const QString path = scopePath(poc) + u"/buckets";
    QJsonObject body = object({{QStringLiteral("name"), name},
                               {QStringLiteral("type"), type},
                               {QStringLiteral("version"), version}});
    // The key is added only for a given runtime; otherwise the body holds just name, type and
    // version.
    if (runtime)
        body.insert(QStringLiteral("runtime"), runtime->jsonObject());
    const QByteArray reply = co_await post(path, body);
    // The success flag is not looked at here. A reply that decodes with success false is returned
    // as an ordinary value, so callers have to read the flag and the message themselves.
    co_return decode<CreateBucketResponse>(reply);
}

QCoro::Task<SampleContentResponse> BucketAPIClient::createSampleContent(QString poc, QString bucket)
{
    const QString path = runnerPath(poc, bucket) + u"/sample-content";
    const QByteArray reply = co_await post(path, QJsonObject());
    co_return decode<SampleContentResponse>(reply);
}

// Takes no scope, so the path starts at /buckets/ with the Runner id alone and bypasses
// runnerPath. The id therefore needs its own pathSegment call.
QCoro::Task<BucketStatus> BucketAPIClient::status(QString bucket)
{
    const QString path =
        u"/buckets/" + pathSegment(bucket, QStringLiteral("Runner id")) + u"/status";
    const QByteArray reply = co_await get(path, true);
    co_return decode<BucketStatus>(reply);
}

// Sends the caller's bytes without parsing or rebuilding them, so malformed JSON also reaches the
// guest and is judged as written. The request is assembled by hand for that reason, since the
// other calls give post a QJsonObject.
QCoro::Task<ConfigValidation> BucketAPIClient::validateConfig(QByteArray json)
{
    Request request = makeRequest(QStringLiteral("/config/validate"), QByteArrayLiteral("POST"));
    setJsonContentType(request);
    request.body = std::move(json);
    const QByteArray reply = co_await send(std::move(request));
    co_return decode<ConfigValidation>(reply);
}

// Returns nothing about the Runner's state; a caller who needs it asks status afterwards.
// Parameters are taken by value, here and in the other coroutines, because references could
// outlive their arguments once the coroutine suspends.
QCoro::Task<> BucketAPIClient::start(QString poc, QString bucket, std::optional<qint64> instance)
{
    const QString path = runnerPath(poc, bucket) + u"/start";
    co_await postVoid(path, instanceBody(instance));
}

QCoro::Task<> BucketAPIClient::stop(QString poc, QString bucket, std::optional<qint64> instance)
{
    const QString path = runnerPath(poc, bucket) + u"/stop";
    co_await postVoid(path, instanceBody(instance));
}

// One request to its own path, not a stop followed by a start from this side.
QCoro::Task<> BucketAPIClient::restart(QString poc, QString bucket, std::optional<qint64> instance)
{
    const QString path = runnerPath(poc, bucket) + u"/restart";
    co_await postVoid(path, instanceBody(instance));
}

// force=true is fixed in the query, so a caller cannot ask for an unforced delete through this
// method. The reply bytes are dropped.
QCoro::Task<> BucketAPIClient::deleteBucket(QString poc, QString bucket)
{
    Request request = makeQueryRequest(runnerPath(poc, bucket), QByteArrayLiteral("DELETE"),
                                       QStringLiteral("force"), QStringLiteral("true"),
                                       QStringLiteral("bad delete URL"));
    co_await send(std::move(request));
}

QCoro::Task<ComposeValidation> BucketAPIClient::validateCompose(QString poc, QString bucket,
                                                                QString content)
{
    const QString path = runnerPath(poc, bucket) + u"/compose/validate";
    const QJsonObject body = object({{QStringLiteral("content"), content}});
    const QByteArray reply = co_await post(path, body);
    co_return decode<ComposeValidation>(reply);
}

// The action word is sent as given. This layer keeps no list of accepted words, so an unknown one
// is for the guest to answer.
QCoro::Task<ComposeActionResult> BucketAPIClient::composeAction(QString poc, QString bucket,
                                                                QString action)
{
    const QString path = runnerPath(poc, bucket) + u"/compose/action";
    const QJsonObject body = object({{QStringLiteral("action"), action}});
    const QByteArray reply = co_await post(path, body);
    co_return decode<ComposeActionResult>(reply);
}

QCoro::Task<DockerRuntimeStatus> BucketAPIClient::dockerRuntimeStatus()
{
    const QString path = QStringLiteral("/runtime/docker/status");
    const QByteArray reply = co_await get(path, true);
    co_return decode<DockerRuntimeStatus>(reply);
}

// The count goes into the query as decimal text, 200 as lines=200. No range is applied here, so
// zero and negative numbers are passed on too.
QCoro::Task<RunnerLogs> BucketAPIClient::logs(QString poc, QString bucket, qint64 lines)
{
    Request request = makeQueryRequest(runnerPath(poc, bucket) + u"/logs", QByteArrayLiteral("GET"),
                                       QStringLiteral("lines"), QString::number(lines),
                                       QStringLiteral("bad logs URL"));
    const QByteArray reply = co_await send(std::move(request));
    co_return decode<RunnerLogs>(reply);
}

// Has to come first in a shell's life: shellReadURL, shellWrite and stopShell all need the session
// id it returns.
QCoro::Task<ShellSession> BucketAPIClient::startShell(QString poc, QString bucket,
                                                      std::optional<QString> container,
                                                      std::optional<QString> command)
{
    const QString path = runnerPath(poc, bucket) + u"/shell/start";
    QJsonObject body;
    guestjson::put(body, QStringLiteral("container"), container);
    guestjson::put(body, QStringLiteral("command"), command);
    const QByteArray reply = co_await post(path, body);
    const ShellSessionStart started = decode<ShellSessionStart>(reply);
    // The container is the one named in the reply, not the argument, so the caller also learns it
    // when no container was asked for.
    co_return ShellSession{started.sessionId, started.container};
}

// The path is built inside the try as well, so a core::Error from building it, from the exchange
// or from decoding ends in the same empty list. Callers cannot tell such a failure from a Runner
// without containers.
QCoro::Task<QStringList> BucketAPIClient::shellContainers(QString poc, QString bucket)
{
    try {
        const QString path = runnerPath(poc, bucket) + u"/shell/containers";
        const QByteArray reply = co_await get(path, true);
        if (auto list = decodeOptional<ShellContainerList>(reply))
            co_return list->containers;
    } catch (const core::Error&) {
        // Without a usable answer there is simply no container to offer.
    }
    co_return QStringList{};
}

// Only builds the URL and sends nothing, so it is no coroutine and can take references. A
// ClientError from building the path gives an empty QUrl, and StrictMode gives an invalid one for
// malformed text; both fail isValid, which callers should test before reading.
QUrl BucketAPIClient::shellReadURL(const QString& poc, const QString& bucket,
                                   const QString& sessionId) const
{
    try {
        return QUrl(u"http://127.0.0.1:5175" + runnerPath(poc, bucket) + u"/shell/" +
                        sessionSegment(sessionId) + u"/read",
                    QUrl::StrictMode);
    } catch (const ClientError&) {
        return QUrl();
    }
}

// The text is sent unchanged and no line end is added, so a command line meant to run must bring
// its own.
QCoro::Task<> BucketAPIClient::shellWrite(QString poc, QString bucket, QString sessionId,
                                          QString text)
{
    const QString path =
        runnerPath(poc, bucket) + u"/shell/" + sessionSegment(sessionId) + u"/write";
    const QJsonObject body = object({{QStringLiteral("text"), text}});
    co_await postVoid(path, body);
}

QCoro::Task<> BucketAPIClient::stopShell(QString poc, QString bucket, QString sessionId)
{
    const QString path =
        runnerPath(poc, bucket) + u"/shell/" + sessionSegment(sessionId) + u"/stop";
    co_await postVoid(path, QJsonObject());
}

// Sets the value outright instead of toggling it, so repeating the call with the same argument
// asks for the same state.
QCoro::Task<> BucketAPIClient::setAutoStart(QString poc, QString bucket, bool enabled)
{
    const QString path = runnerPath(poc, bucket) + u"/autostart";
    const QJsonObject body = object({{QStringLiteral("enabled"), enabled}});
    co_await postVoid(path, body);
}

QCoro::Task<bool> BucketAPIClient::vibeSyncEnabled(QString poc, QString bucket)
{
    const QString path = runnerPath(poc, bucket) + u"/vibe-sync";
    const QByteArray reply = co_await get(path, true);
    co_return decode<EnabledResponse>(reply).enabled;
}

// Uses post and not postVoid because the reply is needed for the check: an answer of another shape
// fails the call even though the guest has already replied to the change.
QCoro::Task<> BucketAPIClient::setVibeSyncEnabled(QString poc, QString bucket, bool enabled)
{
    const QString path = runnerPath(poc, bucket) + u"/vibe-sync";
    const QJsonObject body = object({{QStringLiteral("enabled"), enabled}});
    const QByteArray reply = co_await post(path, body);
    decode<EnabledResponse>(reply); // decoded to check the reply, then dropped
}

// Answers with the same record type as dockerRuntimeStatus, so a caller can update its view from
// this reply without a second request. installWasmRuntime and wasmRuntimeStatus are paired in the
// same way.
QCoro::Task<DockerRuntimeStatus> BucketAPIClient::provisionDocker()
{
    const QString path = QStringLiteral("/runtime/docker/provision");
    const QByteArray reply = co_await post(path, QJsonObject());
    co_return decode<DockerRuntimeStatus>(reply);
}

QCoro::Task<WasmRuntimeStatus> BucketAPIClient::wasmRuntimeStatus()
{
    const QString path = QStringLiteral("/runtime/wasm/status");
    const QByteArray reply = co_await get(path, true);
    co_return decode<WasmRuntimeStatus>(reply);
}

QCoro::Task<WasmRuntimeStatus> BucketAPIClient::installWasmRuntime()
{
    const QString path = QStringLiteral("/runtime/wasm/install");
    const QByteArray reply = co_await post(path, QJsonObject());
    co_return decode<WasmRuntimeStatus>(reply);
}

QCoro::Task<StorageInfo> BucketAPIClient::storage()
{
    const QString path = QStringLiteral("/storage");
    const QByteArray reply = co_await get(path, true);
    co_return decode<StorageInfo>(reply);
}

QCoro::Task<PruneResult> BucketAPIClient::pruneDocker()
{
    const QString path = QStringLiteral("/runtime/docker/prune");
    const QByteArray reply = co_await post(path, QJsonObject());
    co_return decode<PruneResult>(reply);
}

// An absent result means one thing only, that the guest answered 404. Every other failure still
// throws, so callers can tell a missing source from a failed request.
QCoro::Task<std::optional<GitConfig>> BucketAPIClient::gitConfig(QString poc, QString bucket)
{
    const QString path = runnerPath(poc, bucket) + u"/webhook";
    QByteArray reply;
    try {
        reply = co_await get(path, true);
    } catch (const ClientError& error) {
        // 404: the Runner has no Git source yet.
        if (error.kind() == ClientError::Kind::badStatus && error.status() == 404)
            co_return std::nullopt;
        // Passes on the same exception, with its kind and status intact, for the caller to handle.
        throw;
    }
    // Decoding stays outside the try, so its errors never meet the 404 test.
    co_return decode<GitConfig>(reply);
}

// Writes to the path that gitConfig reads. Headers and body must be complete before send, because
// the request is moved into it and cannot be changed afterwards.
QCoro::Task<> BucketAPIClient::setGitConfig(QString poc, QString bucket, GitConfig config)
{
    // The record's writer always gives an object, so there is no non-object case to refuse.
    Request request = makeRequest(runnerPath(poc, bucket) + u"/webhook", QByteArrayLiteral("POST"));
    setSecretHeader(request);
    setJsonContentType(request);
    request.body = core::json::writeCompact(config.toJson());
    co_await send(std::move(request));
}

// The force flag is in the body either way, false included. Only the deployment is taken out of
// the reply; the list of them comes from deployments.
QCoro::Task<DeploymentRecord> BucketAPIClient::refreshFromGit(QString poc, QString bucket,
                                                              bool force)
{
    const QString path = runnerPath(poc, bucket) + u"/deploy";
    const QJsonObject body = object({{QStringLiteral("force"), force}});
    const QByteArray reply = co_await post(path, body);
    co_return decode<GitDeploymentResponse>(reply).deployment;
}

QCoro::Task<QList<DeploymentRecord>> BucketAPIClient::deployments(QString poc, QString bucket)
{
    const QString path = runnerPath(poc, bucket) + u"/deployments";
    const QByteArray reply = co_await get(path, true);
    co_return decode<GitDeploymentList>(reply).deployments;
}

QCoro::Task<SharedVolumeReviewResponse> BucketAPIClient::sharedDockerVolumes(QString poc,
                                                                             QString bucket)
{
    const QString path = runnerPath(poc, bucket) + u"/shared-docker-volumes";
    const QByteArray reply = co_await get(path, true);
    co_return decode<SharedVolumeReviewResponse>(reply);
}

// The key picks the volume in the path, while mode and digest travel in the body, the digest under
// the name composeDigest.
QCoro::Task<> BucketAPIClient::authorizeSharedDockerVolume(QString poc, QString bucket, QString key,
                                                           QString mode, QString digest)
{
    const QString path =
        runnerPath(poc, bucket) + u"/shared-docker-volumes/" + keySegment(key) + u"/authorize";
    const QJsonObject body =
        object({{QStringLiteral("mode"), mode}, {QStringLiteral("composeDigest"), digest}});
    const QByteArray reply = co_await post(path, body);
    decode<AuthorizeOK>(reply); // decoded to check the reply, then dropped
}

// The path ends in authorization, where granting ends in authorize, and the method is DELETE. That
// rules out the get and post helpers, so the request and its secret header are put together here.
QCoro::Task<> BucketAPIClient::revokeSharedDockerVolume(QString poc, QString bucket, QString key)
{
    Request request = makeRequest(runnerPath(poc, bucket) + u"/shared-docker-volumes/" +
                                      keySegment(key) + u"/authorization",
                                  QByteArrayLiteral("DELETE"));
    setSecretHeader(request);
    co_await send(std::move(request));
}

QCoro::Task<QList<HostVolumeInfo>> BucketAPIClient::hostVolumes(QString poc, QString bucket)
{
    const QString path = runnerPath(poc, bucket) + u"/host-volumes";
    const QByteArray reply = co_await get(path, true);
    co_return decode<HostVolumeList>(reply).hostVolumes;
}

QCoro::Task<QList<ActivityLogEntry>> BucketAPIClient::activityLog(std::optional<qint64> limit)
{
    // A limit of 50 gives limit=50 in the query; without one the path carries no query and the
    // guest decides how much to return. Zero counts as a given limit, because the test is for
    // presence and not for value.
    Request request =
        limit ? makeQueryRequest(QStringLiteral("/activity-log"), QByteArrayLiteral("GET"),
                                 QStringLiteral("limit"), QString::number(*limit),
                                 QStringLiteral("bad activity-log URL"))
              : makeRequest(QStringLiteral("/activity-log"), QByteArrayLiteral("GET"));
    // Set after the choice so that both forms of the request carry it.
    setSecretHeader(request);
    const QByteArray reply = co_await send(std::move(request));
    co_return decode<ActivityLogResponse>(reply).entries;
}

QCoro::Task<ComposeStartProgress> BucketAPIClient::startProgress(QString poc, QString bucket)
{
    const QString path = runnerPath(poc, bucket) + u"/start-progress";
    const QByteArray reply = co_await get(path, true);
    co_return decode<ComposeStartProgress>(reply);
}

QCoro::Task<QList<HttpPortProbe>> BucketAPIClient::httpPorts(QString poc, QString bucket)
{
    const QString path = runnerPath(poc, bucket) + u"/http-ports";
    const QByteArray reply = co_await get(path, true);
    co_return decode<HttpPortsResponse>(reply).ports;
}

// The one operation here that takes a CancelToken. It is handed to send together with the request,
// so the caller can call off the exchange itself.
QCoro::Task<> BucketAPIClient::resizeTerminal(int columns, int rows, core::CancelToken token)
{
    Request request =
        makeRequest(QStringLiteral("/hosting/terminal/resize"), QByteArrayLiteral("POST"));
    setSecretHeader(request);
    setJsonContentType(request);
    request.body = core::json::writeCompact(
        object({{QStringLiteral("columns"), columns}, {QStringLiteral("rows"), rows}}));
    co_await send(std::move(request), token);
}
