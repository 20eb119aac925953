#include "BucketAPIClient.h"

#include "RecordJson.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>
#include <QUrlQuery>

#include <QCoroNetworkReply>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr int kDefaultTimeoutMs = int(BucketAPIClient::answerTimeout.count());
constexpr int kStartTimeoutMs = 600'000;

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// RFC 3986 pchar without the percent sign: unreserved, sub-delims, ":" and "@".
bool isSegmentCharacter(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    return QStringView(u"-._~!$&'()*+,;=:@").contains(QChar(c));
}

// The platform's character set for URL paths, in which a scope, a Runner id and the other
// variable pieces are encoded: a segment character, but not ";" (which some servers take as the
// start of path parameters).
bool isPieceCharacter(char16_t c)
{
    return c != u';' && isSegmentCharacter(c);
}

void appendEncoded(QString& out, const QString& text)
{
    for (const char c : text.toUtf8()) {
        out += u'%';
        out += QString::number(static_cast<unsigned char>(c), 16).toUpper().rightJustified(2, u'0');
    }
}

// Encodes a path for the core: "/" separates segments, an existing "%XX" stays, and every other
// character not allowed in a segment (a blank, "?", "#", a lone "%") is percent-encoded.
QString encodePath(const QString& path)
{
    QString out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path.at(i).unicode();
        if (c == u'/' || isSegmentCharacter(c)) {
            out += QChar(c);
        } else if (c == u'%' && i + 2 < path.size() && isHexDigit(path.at(i + 1).unicode()) &&
                   isHexDigit(path.at(i + 2).unicode())) {
            out += QChar(c);
        } else {
            // Keep surrogate pairs together so they encode as one UTF-8 sequence.
            const qsizetype length = (QChar::isHighSurrogate(c) && i + 1 < path.size()) ? 2 : 1;
            appendEncoded(out, path.mid(i, length));
            i += length - 1;
        }
    }
    return out;
}

// A reply body as text for badStatus: empty when it is not valid UTF-8.
QString bodyText(const QByteArray& body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(body);
    return decoder.hasError() ? QString() : text;
}

// Errors the network layer raises on its own (connection, time-out, cancel, proxy), as opposed to
// the ones it derives from an HTTP status.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

struct DeleteLater {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// A request body that can be read only once. Qt sends a request again when a kept-alive
// connection closes before any answer; it cannot rewind this body, so the request fails instead
// of reaching the guest a second time.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray data)
        : m_data(std::move(data))
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        return m_data.size() - m_position + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min<qint64>(maxSize, m_data.size() - m_position);
        if (count <= 0)
            return count; // an empty body has no buffer to copy from
        std::memcpy(data, m_data.constData() + m_position, static_cast<size_t>(count));
        m_position += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_position = 0;
};

BucketAPIClient::Header jsonContentType()
{
    return {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")};
}

} // namespace

// ClientError

BucketAPIClient::ClientError::ClientError(Kind kind, int status, QString text)
    : m_kind(kind)
    , m_status(status)
    , m_text(std::move(text))
{
}

BucketAPIClient::ClientError BucketAPIClient::ClientError::badStatus(int status, QString body)
{
    return ClientError(Kind::badStatus, status, std::move(body));
}

BucketAPIClient::ClientError BucketAPIClient::ClientError::decoding(QString text)
{
    return ClientError(Kind::decoding, 0, std::move(text));
}

BucketAPIClient::ClientError BucketAPIClient::ClientError::notRunning()
{
    return ClientError(Kind::notRunning, 0, QString());
}

QString BucketAPIClient::ClientError::description() const
{
    switch (m_kind) {
    case Kind::badStatus:
        return u"badStatus(" + QString::number(m_status) + u", body: " + core::quoted(m_text) +
               u')';
    case Kind::decoding:
        return u"decoding(" + core::quoted(m_text) + u')';
    case Kind::notRunning:
        break;
    }
    return QStringLiteral("notRunning");
}

bool BucketAPIClient::ClientError::operator==(const ClientError& other) const
{
    return m_kind == other.m_kind && m_status == other.m_status && m_text == other.m_text;
}

// Private reply records

BucketAPIClient::EnabledResponse
BucketAPIClient::EnabledResponse::fromJson(const core::json::Object& o)
{
    return {guestjson::boolean(o, QStringLiteral("enabled"))};
}

BucketAPIClient::HttpPortsResponse
BucketAPIClient::HttpPortsResponse::fromJson(const core::json::Object& o)
{
    return {guestjson::records<HttpPortProbe>(o, QStringLiteral("ports"))};
}

// Request core

BucketAPIClient::BucketAPIClient(QUrl baseURL, SecretProvider secret,
                                 QNetworkAccessManager* session)
    : m_baseURL(std::move(baseURL))
    , m_secret(std::move(secret))
    , m_session(session)
{
    Q_ASSERT(m_secret);
    Q_ASSERT(m_session);
}

QString BucketAPIClient::pathSegment(const QString& piece, const QString& what)
{
    if (piece.isEmpty() || piece == u"." || piece == u"..")
        throw ClientError::badStatus(-1, u"invalid " + what);
    QString out;
    out.reserve(piece.size());
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const char16_t c = piece.at(i).unicode();
        if (isPieceCharacter(c)) {
            out += QChar(c);
        } else {
            const qsizetype length = (QChar::isHighSurrogate(c) && i + 1 < piece.size()) ? 2 : 1;
            appendEncoded(out, piece.mid(i, length));
            i += length - 1;
        }
    }
    return out;
}

QString BucketAPIClient::runnerPath(const QString& poc, const QString& bucket)
{
    return u"/poc/" + pathSegment(poc, QStringLiteral("scope")) + u"/buckets/" +
           pathSegment(bucket, QStringLiteral("Runner id"));
}

BucketAPIClient::Request BucketAPIClient::makeRequest(const QString& path,
                                                      const QByteArray& method) const
{
    const QString relative = path.startsWith(u'/') ? path.mid(1) : path;
    QString basePath = m_baseURL.path(QUrl::FullyEncoded);
    if (basePath.endsWith(u'/'))
        basePath.chop(1);
    QUrl url = m_baseURL;
    url.setPath(basePath + u'/' + encodePath(relative), QUrl::TolerantMode);

    QNetworkRequest request(url);
    const bool longWait = path.endsWith(u"/start") || path.endsWith(u"/restart");
    const int timeoutMs = longWait ? kStartTimeoutMs : kDefaultTimeoutMs;
    request.setTransferTimeout(timeoutMs);
    // One exchange per operation: a redirect is reported as its status, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    std::chrono::milliseconds deadline(timeoutMs);
    if (m_deadlineCap.count() > 0)
        deadline = std::min(deadline, m_deadlineCap);
    return {request, method, {}, deadline};
}

BucketAPIClient::Request BucketAPIClient::makeQueryRequest(const QString& path,
                                                           const QByteArray& method,
                                                           const QString& item,
                                                           const QString& value,
                                                           const QString& failureText) const
{
    Request request = makeRequest(path, method);
    QUrl url = request.request.url();
    QUrlQuery query;
    query.addQueryItem(item, value);
    url.setQuery(query);
    if (!url.isValid())
        throw ClientError::badStatus(-1, failureText);
    request.request.setUrl(url);
    setSecretHeader(request);
    return request;
}

QList<BucketAPIClient::Header> BucketAPIClient::secretHeaders(const QString& secret, Body body)
{
    QList<Header> headers{{QByteArrayLiteral("X-Tarnwick-Secret"), secret.toUtf8()}};
    if (body == Body::json)
        headers.append(jsonContentType());
    return headers;
}

void BucketAPIClient::setSecretHeader(Request& request) const
{
    for (const auto& [name, value] : secretHeaders(m_secret(), Body::none))
        request.request.setRawHeader(name, value);
}

void BucketAPIClient::setJsonContentType(Request& request)
{
    const auto [name, value] = jsonContentType();
    request.request.setRawHeader(name, value);
}

QCoro::Task<QByteArray> BucketAPIClient::get(QString path, bool authed)
{
    Request request = makeRequest(path, QByteArrayLiteral("GET"));
    if (authed)
        setSecretHeader(request);
    co_return co_await send(std::move(request));
}

QCoro::Task<QByteArray> BucketAPIClient::post(QString path, QJsonObject body)
{
    Request request = makeRequest(path, QByteArrayLiteral("POST"));
    setSecretHeader(request);
    setJsonContentType(request);
    request.body = core::json::writeCompact(body);
    co_return co_await send(std::move(request));
}

QCoro::Task<> BucketAPIClient::postVoid(QString path, QJsonObject body)
{
    co_await post(std::move(path), std::move(body));
}

QCoro::Task<QByteArray> BucketAPIClient::send(Request request,
                                              std::optional<core::CancelToken> token)
{
    if (token)
        token->throwIfCancelled();
    QNetworkReply* raw = nullptr;
    if (request.method == "GET") {
        raw = m_session->get(request.request);
    } else {
        // Everything but a read changes the guest's state (create, start, stop, delete, compose
        // actions, installs, refreshes): it is sent once, never again by the network layer.
        auto body = std::make_unique<OneShotBody>(request.body);
        request.request.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        request.request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        raw = m_session->sendCustomRequest(request.request, request.method, body.get());
        body.release()->setParent(raw);
    }
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(raw);
    // A reply beyond the limit is cut off as it arrives, before it could fill the memory.
    const auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                     [raw, tooLarge](qint64 received, qint64 total) {
                         if (*tooLarge || std::max(received, total) <= replyLimitBytes)
                             return;
                         *tooLarge = true;
                         raw->abort();
                     });
    core::CancelToken::Registration abandon;
    if (token)
        abandon = token->onCancel(raw, [raw] { raw->abort(); });
    // The time-out above is re-armed by every byte; this one is not.
    const auto overdue = std::make_shared<bool>(false);
    if (request.deadline.count() > 0) {
        auto* deadline = new QTimer(raw);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, raw, [raw, overdue] {
            *overdue = true;
            raw->abort();
        });
        deadline->start(request.deadline);
    }

    co_await qCoro(reply.get()).waitForFinished();
    if (token)
        token->throwIfCancelled();
    if (*overdue)
        throw ClientError::notRunning();
    if (*tooLarge)
        throw ClientError::decoding(QStringLiteral("the reply is larger than %1 MB, the most "
                                                   "that is read")
                                        .arg(replyLimitBytes >> 20));

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A failure of the transport itself (also after the status line arrived) means no usable
    // reply; the status attribute tells an HTTP answer apart from none at all.
    if (isTransportError(reply->error()))
        throw ClientError::notRunning();
    if (!statusAttribute.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw ClientError::notRunning();
        throw ClientError::badStatus(-1, QStringLiteral("no HTTP response"));
    }
    const int status = statusAttribute.toInt();
    // An error beside a status that is no error itself: the reply broke after its status line
    // (a malformed chunk, a body cut short). Its body is partial, so there is no usable reply.
    if (reply->error() != QNetworkReply::NoError && status < 400)
        throw ClientError::notRunning();
    const QByteArray body = reply->readAll();
    if (status < 200 || status > 299)
        throw ClientError::badStatus(status, bodyText(body));
    co_return body;
}
