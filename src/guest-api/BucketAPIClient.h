#pragma once

// The HTTP and JSON implementation of BucketService: one HTTP exchange per operation against
// the guest service's base address, with the local API secret in "X-Tarnwick-Secret".
//
// The secret is read through a provider for every request, so a secret regenerated while the
// application runs is used from the next request on. The variable pieces of a path (scope,
// Runner id, shared-volume key, shell session id) each become exactly one encoded path segment;
// an empty, "." or ".." piece is refused before anything is sent.
//
// Use the client on the thread that owns its network session; several requests may be in flight
// at once and their replies may come back in any order.

#include "BucketService.h"

#include "core/CancelToken.h"
#include "core/Error.h"
#include "core/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>

#include <functional>
#include <optional>
#include <utility>

class QNetworkAccessManager;

class BucketAPIClient final : public BucketService {
public:
    using SecretProvider = std::function<QString()>;

    // The failures of every operation. Its description is the text form other parts read:
    //   notRunning
    //   decoding("…")
    //   badStatus(404, body: "…")
    class ClientError final : public core::Error {
    public:
        enum class Kind { badStatus, decoding, notRunning };

        // A status outside 200 to 299 with the reply body; -1 before any status exists.
        static ClientError badStatus(int status, QString body);
        static ClientError decoding(QString text);
        // No reply at all: refused, dropped, timed out or cancelled.
        static ClientError notRunning();

        Kind kind() const { return m_kind; }
        int status() const { return m_status; }
        // The reply body of badStatus, or the text of decoding.
        const QString& text() const { return m_text; }

        QString description() const override;
        bool operator==(const ClientError& other) const;

    private:
        ClientError(Kind kind, int status, QString text);
        Kind m_kind;
        int m_status;
        QString m_text;
    };

    struct EnabledResponse {
        bool enabled = false;
        static EnabledResponse fromJson(const core::json::Object& object);
        bool operator==(const EnabledResponse&) const = default;
    };

    struct HttpPortsResponse {
        QList<HttpPortProbe> ports;
        static HttpPortsResponse fromJson(const core::json::Object& object);
        bool operator==(const HttpPortsResponse&) const = default;
    };

    // One request as the core builds it: URL, time-out and headers, with its method and body.
    struct Request {
        QNetworkRequest request;
        QByteArray method;
        QByteArray body;
        // The most the whole exchange may take, however steadily bytes arrive; 0: none.
        std::chrono::milliseconds deadline{0};
    };

    // One header of a guest request: its name as written and its value.
    using Header = std::pair<QByteArray, QByteArray>;
    enum class Body { none, json };

    // The headers that carry the local API secret on a guest request, in the order they are
    // sent: "X-Tarnwick-Secret" with the secret, then "Content-Type: application/json" when the
    // request has a JSON body. The one place the guest's secret header is written: callers that
    // send guest requests over a transport of their own copy these onto their request.
    static QList<Header> secretHeaders(const QString& secret, Body body);

    // The silence, and the whole exchange, allowed for a request other than a start.
    static constexpr std::chrono::milliseconds answerTimeout{60'000};

    // The largest reply body read; a longer one fails as decoding before it is decoded.
    static constexpr qint64 replyLimitBytes = qint64(32) << 20;

    // `session` is not owned and must outlive the client.
    BucketAPIClient(QUrl baseURL, SecretProvider secret, QNetworkAccessManager* session);

    const QUrl& baseURL() const { return m_baseURL; }

    // Every request also has a total deadline, the same as its allowed silence, so that a guest
    // that answers a byte at a time cannot hold a caller for longer. A shorter one may be set
    // for all requests (0: the usual).
    void setDeadlineCap(std::chrono::milliseconds cap) { m_deadlineCap = cap; }

    // The URL, method and time-out shared by every request: one "/" between the base address and
    // the path (a leading "/" of the path is dropped), characters not allowed in a path encoded
    // (a "?" stays part of the path), 600 seconds of allowed silence for paths ending in "/start"
    // or "/restart", 60 otherwise. No header, no body.
    Request makeRequest(const QString& path, const QByteArray& method) const;

    // A reply body read as the record T, or ClientError::decoding naming what went wrong.
    template <typename T> static T decode(const QByteArray& bytes)
    {
        try {
            return T::fromJson(core::json::Object::parse(bytes));
        } catch (const core::json::DecodingError& error) {
            throw ClientError::decoding(error.description());
        }
    }

    // As decode, but a reply of JSON null gives none.
    template <typename T> static std::optional<T> decodeOptional(const QByteArray& bytes)
    {
        try {
            const core::json::Value root = core::json::Object::parseValue(bytes);
            if (root.isNull())
                return std::nullopt;
            return T::fromJson(root.toObject());
        } catch (const core::json::DecodingError& error) {
            throw ClientError::decoding(error.description());
        }
    }

    // One path segment for a variable piece: every character outside the unreserved and
    // sub-delimiter marks (and ":" "@") percent-encoded, "/" included. `what` names the piece in
    // the error thrown for an empty, "." or ".." piece: badStatus(-1, body: "invalid <what>").
    static QString pathSegment(const QString& piece, const QString& what);

    // BucketService
    QCoro::Task<Health> health() override;
    QCoro::Task<QList<BucketSummary>> listBuckets() override;
    // Read off the calling thread, and no further than the cap: a list of any length never
    // holds up the caller's event loop.
    QCoro::Task<BucketListing> listBucketsUpTo(qsizetype cap) override;
    QCoro::Task<CreateBucketResponse> createBucket(QString poc, QString name, QString type,
                                                   QString version) override;
    QCoro::Task<CreateBucketResponse>
    createBucket(QString poc, QString name, QString type, QString version,
                 std::optional<RunnerCreateRuntime> runtime) override;
    QCoro::Task<SampleContentResponse> createSampleContent(QString poc, QString bucket) override;
    QCoro::Task<BucketStatus> status(QString bucket) override;
    QCoro::Task<ConfigValidation> validateConfig(QByteArray json) override;
    QCoro::Task<> start(QString poc, QString bucket, std::optional<qint64> instance) override;
    QCoro::Task<> stop(QString poc, QString bucket, std::optional<qint64> instance) override;
    QCoro::Task<> restart(QString poc, QString bucket, std::optional<qint64> instance) override;
    QCoro::Task<> deleteBucket(QString poc, QString bucket) override;
    QCoro::Task<ComposeValidation> validateCompose(QString poc, QString bucket,
                                                   QString content) override;
    QCoro::Task<ComposeActionResult> composeAction(QString poc, QString bucket,
                                                   QString action) override;
    QCoro::Task<DockerRuntimeStatus> dockerRuntimeStatus() override;
    QCoro::Task<RunnerLogs> logs(QString poc, QString bucket, qint64 lines) override;
    QCoro::Task<ShellSession> startShell(QString poc, QString bucket,
                                         std::optional<QString> container,
                                         std::optional<QString> command) override;
    QCoro::Task<QStringList> shellContainers(QString poc, QString bucket) override;
    // Always on "http://127.0.0.1:5175/", whatever the base address; empty when a piece is
    // refused, so nothing can be opened at another endpoint.
    QUrl shellReadURL(const QString& poc, const QString& bucket,
                      const QString& sessionId) const override;
    QCoro::Task<> shellWrite(QString poc, QString bucket, QString sessionId, QString text) override;
    QCoro::Task<> stopShell(QString poc, QString bucket, QString sessionId) override;
    QCoro::Task<> setAutoStart(QString poc, QString bucket, bool enabled) override;
    QCoro::Task<bool> vibeSyncEnabled(QString poc, QString bucket) override;
    QCoro::Task<> setVibeSyncEnabled(QString poc, QString bucket, bool enabled) override;
    QCoro::Task<DockerRuntimeStatus> provisionDocker() override;
    QCoro::Task<WasmRuntimeStatus> wasmRuntimeStatus() override;
    QCoro::Task<WasmRuntimeStatus> installWasmRuntime() override;
    QCoro::Task<StorageInfo> storage() override;
    QCoro::Task<PruneResult> pruneDocker() override;
    QCoro::Task<std::optional<GitConfig>> gitConfig(QString poc, QString bucket) override;
    QCoro::Task<> setGitConfig(QString poc, QString bucket, GitConfig config) override;
    QCoro::Task<DeploymentRecord> refreshFromGit(QString poc, QString bucket, bool force) override;
    QCoro::Task<QList<DeploymentRecord>> deployments(QString poc, QString bucket) override;
    QCoro::Task<SharedVolumeReviewResponse> sharedDockerVolumes(QString poc,
                                                                QString bucket) override;
    QCoro::Task<> authorizeSharedDockerVolume(QString poc, QString bucket, QString key,
                                              QString mode, QString digest) override;
    QCoro::Task<> revokeSharedDockerVolume(QString poc, QString bucket, QString key) override;
    QCoro::Task<QList<HostVolumeInfo>> hostVolumes(QString poc, QString bucket) override;
    QCoro::Task<QList<ActivityLogEntry>> activityLog(std::optional<qint64> limit) override;
    QCoro::Task<ComposeStartProgress> startProgress(QString poc, QString bucket) override;
    QCoro::Task<QList<HttpPortProbe>> httpPorts(QString poc, QString bucket) override;

    // The size of the console's terminal, for the guest's console shell: POST
    // "/hosting/terminal/resize" with {"columns", "rows"}. Cancelling `token` abandons the
    // request in flight and ends the call with core::CancelledError.
    QCoro::Task<> resizeTerminal(int columns, int rows, core::CancelToken token);

private:
    // "/poc/<scope>/buckets/<id>", each piece one encoded segment.
    static QString runnerPath(const QString& poc, const QString& bucket);

    void setSecretHeader(Request& request) const;
    static void setJsonContentType(Request& request);
    // A path-built request with a single query item ("lines", "force"), for the own requests.
    Request makeQueryRequest(const QString& path, const QByteArray& method, const QString& item,
                             const QString& value, const QString& failureText) const;

    // GET, with the secret header when `authed`; the reply body.
    QCoro::Task<QByteArray> get(QString path, bool authed);
    // POST of the dictionary as compact JSON with the secret header; the reply body.
    QCoro::Task<QByteArray> post(QString path, QJsonObject body);
    // As post; any status from 200 to 299 is success and the body is dropped.
    QCoro::Task<> postVoid(QString path, QJsonObject body);
    // One HTTP exchange: the body of a 2xx reply, else ClientError; core::CancelledError once
    // `token` is cancelled.
    QCoro::Task<QByteArray> send(Request request,
                                 std::optional<core::CancelToken> token = std::nullopt);

    QUrl m_baseURL;
    SecretProvider m_secret;
    QNetworkAccessManager* m_session;
    std::chrono::milliseconds m_deadlineCap{0};
};
