/*
 * Carries one HTTP/1.x exchange over a plain TCP socket and presents it as a QNetworkReply. The
 * constructor builds the request and sends it on a kept or new connection of the session. Arriving
 * bytes gather in m_in, where a loop over m_stage takes off the head and then the body, sized,
 * chunked or read until close; decoded bytes wait in m_body for the reader. Each ending passes
 * through complete(), which reports once, after the socket has been released. Slots may delete the
 * reply during a signal, so members are touched again only after a guard was checked.
 */
#include "LocalAPIReply.h"

#include "LocalAPISession.h"

#include <QTcpSocket>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <utility>

namespace hosting {

namespace {

// Checked while the empty line that ends the head is still missing, so an endless head cannot fill
// the memory.
constexpr qsizetype kHeadLimit = 64 * 1024;

// The error Qt's HTTP layer reports for a status that is not a success.
QNetworkReply::NetworkError errorForStatus(int status)
{
    // Statuses without an error of their own fall into two groups: 502 becomes UnknownServerError,
    // 422 becomes UnknownContentError.
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        return status > 500 ? QNetworkReply::UnknownServerError
                            : QNetworkReply::UnknownContentError;
    }
}

// Compares whole items of a comma-separated header value: "Keep-Alive, Close" holds "close", but
// "closed" does not.
bool hasToken(const QByteArray& list, QByteArrayView token)
{
    for (const QByteArray& item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Accepts bare digits only. toLongLong() alone would also take a sign, and a length must not be
// negative. Fifteen digits are at most 60 bits even in hex, so the value cannot overflow. "1a" is
// 26 in base 16 and nullopt in base 10.
std::optional<qint64> parseLength(const QByteArray& text, int base)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 15)
        return std::nullopt;
    for (const char c : trimmed)
        if (!std::isxdigit(static_cast<unsigned char>(c)) ||
            (base == 10 && !std::isdigit(static_cast<unsigned char>(c))))
            return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok, base);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

// An empty result means that the operation cannot be sent as a request.
QByteArray LocalAPIReply::methodOf(QNetworkAccessManager::Operation operation,
                                   const QNetworkRequest& request)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation:
        return QByteArrayLiteral("HEAD");
    case QNetworkAccessManager::GetOperation:
        return QByteArrayLiteral("GET");
    case QNetworkAccessManager::PutOperation:
        return QByteArrayLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QByteArrayLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QByteArrayLiteral("DELETE");
    case QNetworkAccessManager::CustomOperation: {
        const QByteArray verb =
            request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        // The verb goes into the request line as it is, where a space or a line break would change
        // the meaning of what follows.
        const bool token = !verb.isEmpty() && std::all_of(verb.cbegin(), verb.cend(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        });
        return token ? verb : QByteArray();
    }
    case QNetworkAccessManager::UnknownOperation:
        break;
    }
    return {};
}

LocalAPIReply::LocalAPIReply(LocalAPISession& session, QNetworkAccessManager::Operation operation,
                             const QNetworkRequest& request, QByteArray method, QByteArray body)
    : QNetworkReply(&session)
    , m_session(&session)
    , m_method(std::move(method))
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    // Unbuffered, because m_body already holds the unread bytes and a second buffer in QIODevice
    // would only copy them.
    QNetworkReply::open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    const QUrl& url = request.url();
    // The encoded form keeps spaces and line breaks out of the request line: path "/a b" with
    // query "x=1" is sent as "/a%20b?x=1". An empty path has to become "/".
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray head = m_method + ' ' + target +
                      " HTTP/1.1\r\nHost: " + url.host(QUrl::FullyEncoded).toLatin1() + ':' +
                      QByteArray::number(url.port(80)) + "\r\n";
    for (const QByteArray& name : request.rawHeaderList()) {
        // Both headers are written here from the URL and the real body size; the caller's own
        // would repeat or contradict them.
        if (name.compare("Host", Qt::CaseInsensitive) == 0 ||
            name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            continue;
        head += name + ": " + request.rawHeader(name) + "\r\n";
    }
    // A POST without a body still says "Content-Length: 0", so the server does not wait for one; a
    // GET without a body sends no length.
    if (!body.isEmpty() || (m_method != "GET" && m_method != "HEAD"))
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // Kept whole as a member, because connectionClosed() may have to send the same request a
    // second time.
    m_requestBytes = head + "\r\n" + body;

    // The request's own timeout wins and the session's is the fallback. If both are zero the timer
    // is not started at all.
    int timeout = request.transferTimeout();
    if (timeout == 0)
        timeout = session.transferTimeout();
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(timeout);
    connect(&m_timeout, &QTimer::timeout, this,
            [this] { fail(OperationCanceledError, QStringLiteral("Operation canceled")); });

    // Whether the connection was a kept one is remembered, since only such a connection permits
    // the retry in connectionClosed().
    QTcpSocket* kept = session.takeConnection(url);
    send(kept ? kept : session.openConnection(url), kept != nullptr);
}

LocalAPIReply::~LocalAPIReply()
{
    // Cuts the socket's signals to this object before its members go away.
    releaseSocket(false);
}

// Serves the first attempt and the retry alike. The reply owns the socket until releaseSocket()
// gives it up.
void LocalAPIReply::send(QTcpSocket* socket, bool reused)
{
    m_socket = socket;
    m_reused = reused;
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &LocalAPIReply::readMore);
    // The timeout measures silence, not the whole exchange: bytes sent here and bytes received in
    // readMore() start it afresh, so a long transfer may go on as long as it moves.
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_timeout.interval() > 0)
            m_timeout.start();
    });
    connect(socket, &QTcpSocket::disconnected, this, &LocalAPIReply::connectionClosed);
    connect(socket, &QTcpSocket::errorOccurred, this, &LocalAPIReply::socketFailed);
    if (m_timeout.interval() > 0)
        m_timeout.start();
    socket->write(m_requestBytes);
}

// Gives the socket back to the session for another request, or drops it. Without a socket it does
// nothing, so it may be called again.
void LocalAPIReply::releaseSocket(bool keep)
{
    QTcpSocket* socket = m_socket;
    // Cleared first, so that a handler running during the release finds no socket and returns.
    m_socket = nullptr;
    if (!socket)
        return;
    socket->disconnect(this);
    if (keep && m_session && socket->state() == QAbstractSocket::ConnectedState) {
        m_session->keepConnection(socket);
        return;
    }
    socket->abort();
    socket->setParent(nullptr);
    // Deleted later because this may run inside one of the socket's own signals.
    socket->deleteLater();
}

void LocalAPIReply::socketFailed()
{
    if (!m_socket || m_completed)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    // The other side closing is an ordinary end for some answers, so connectionClosed() judges it.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        connectionClosed();
        return;
    }
    // Bytes that came before the failure still count, as the end of a body read until close.
    readMore();
    if (m_completed)
        return;
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        fail(ConnectionRefusedError, QStringLiteral("Connection refused"));
        return;
    case QAbstractSocket::HostNotFoundError:
        fail(HostNotFoundError, QStringLiteral("Host %1 not found").arg(url().host()));
        return;
    case QAbstractSocket::SocketTimeoutError:
        fail(TimeoutError, QStringLiteral("Socket operation timed out"));
        return;
    default:
        fail(UnknownNetworkError, m_socket->errorString());
        return;
    }
}

// Reached from both disconnected and errorOccurred. The first call completes the reply or changes
// the socket, so the second finds nothing to do.
void LocalAPIReply::connectionClosed()
{
    if (!m_socket || m_completed)
        return;
    // Bytes still in the socket may complete the answer, so they are parsed before the close is
    // judged.
    readMore();
    if (m_completed)
        return;
    // Only here is the close the proper end of the body; at any other stage the answer was cut
    // short.
    if (m_stage == Stage::bodyUntilClose) {
        m_keepAlive = false;
        finishExchange();
        return;
    }
    // Retries once, and only when no byte of an answer had come. GET and HEAD can be repeated
    // without harm, whereas a POST may already have been carried out.
    if (!m_answered && m_reused && !m_retried && (m_method == "GET" || m_method == "HEAD")) {
        // The kept connection had closed on the other side before this request went out.
        m_retried = true;
        releaseSocket(false);
        m_in.clear();
        if (m_session) {
            send(m_session->openConnection(url()), false);
            return;
        }
    }
    fail(RemoteHostClosedError, QStringLiteral("Connection closed"));
}

void LocalAPIReply::readMore()
{
    if (!m_socket || m_completed)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;
    // From the first byte on, a lost connection is an error and no longer a reason to retry.
    m_answered = true;
    if (m_timeout.interval() > 0)
        m_timeout.start();
    m_in += bytes;
    const QPointer<LocalAPIReply> self(this);
    // One read may hold the head, several chunks and the end, so parsing goes on while a step
    // makes progress. A step returns false when it needs more bytes, or when the reply is complete
    // or was deleted by a slot.
    while (!m_completed && self) {
        if (m_stage == Stage::head) {
            if (!parseHead())
                return;
            continue;
        }
        if (!parseBody())
            return;
    }
}

// Takes one complete head off m_in and chooses how the body is read. True means that parsing can
// go on with the bytes left; false means wait, or that the exchange is over.
bool LocalAPIReply::parseHead()
{
    const qsizetype end = m_in.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_in.size() > kHeadLimit)
            fail(ProtocolFailure, QStringLiteral("Invalid HTTP response header"));
        return false;
    }
    // Splitting at the line feed leaves a carriage return on the lines, which trimming removes.
    const QList<QByteArray> lines = m_in.left(end).split('\n');
    m_in.remove(0, end + 4);

    // "HTTP/1.1 200 OK"
    const QByteArray statusLine = lines.first().trimmed();
    const qsizetype firstSpace = statusLine.indexOf(' ');
    const QByteArray version = statusLine.left(firstSpace);
    const QByteArray code = statusLine.mid(firstSpace + 1, 3);
    // In "HTTP/1.1 200 OK" the first space is at 8, the code takes 9 to 11, and position 12 must
    // be a space or the end of the line. So "HTTP/1.1 200" passes without a reason, while
    // "HTTP/1.1 2000" is refused.
    const bool valid =
        firstSpace > 0 && version.startsWith("HTTP/1.") && code.size() == 3 &&
        std::all_of(code.cbegin(), code.cend(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
        (statusLine.size() == firstSpace + 4 || statusLine.at(firstSpace + 4) == ' ');
    if (!valid) {
        fail(ProtocolFailure, QStringLiteral("Invalid HTTP response"));
        return false;
    }
    const int status = code.toInt();
    // The stage is still the head, so the loop goes straight on to the next one.
    if (status == 100)
        return true; // an interim answer; the real one follows

    QList<std::pair<QByteArray, QByteArray>> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon as well as one with an empty name.
        if (colon <= 0) {
            fail(ProtocolFailure, QStringLiteral("Invalid HTTP response header"));
            return false;
        }
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Repeated headers are joined under the first spelling: values "a" and "b" become "a, b".
        // Two Content-Length lines become "5, 5", which parseLength() then rejects.
        const auto same = std::find_if(headers.begin(), headers.end(), [&name](const auto& h) {
            return h.first.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (same != headers.end())
            same->second += ", " + value;
        else
            headers.append({name, value});
    }
    m_status = status;
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
                 statusLine.mid(firstSpace + 5).trimmed());
    QByteArray connection, transferEncoding, contentEncoding, location;
    // Optional, to tell a missing header from an empty one: missing means read until close, empty
    // is an error.
    std::optional<QByteArray> contentLength;
    for (const auto& [name, value] : headers) {
        setRawHeader(name, value);
        if (name.compare("Connection", Qt::CaseInsensitive) == 0)
            connection = value;
        else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            transferEncoding = value;
        else if (name.compare("Content-Encoding", Qt::CaseInsensitive) == 0)
            contentEncoding = value;
        else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            contentLength = value;
        else if (name.compare("Location", Qt::CaseInsensitive) == 0)
            location = value;
    }
    // The redirect is only reported, not followed. A relative location is resolved against the
    // request's URL.
    if (status >= 300 && status < 400 && !location.isEmpty())
        setAttribute(QNetworkRequest::RedirectionTargetAttribute,
                     url().resolved(QUrl::fromEncoded(location)));
    // HTTP/1.1 keeps the connection unless told to close it; other versions close it unless told
    // to keep it.
    m_keepAlive =
        version == "HTTP/1.1" ? !hasToken(connection, "close") : hasToken(connection, "keep-alive");

    // A slot may read the headers and then abort or delete the reply, so both are checked before
    // going on.
    const QPointer<LocalAPIReply> self(this);
    emit metaDataChanged();
    if (!self || m_completed)
        return false;

    // These answers end with the head. One to HEAD may still state the length of a body that does
    // not follow, and waiting for it would hang.
    const bool bodiless = m_method == "HEAD" || status < 200 || status == 204 || status == 304;
    if (bodiless) {
        finishExchange();
        return false;
    }
    // Nothing asked for a compressed body, so one cannot be read.
    if (!contentEncoding.isEmpty() && contentEncoding.compare("identity", Qt::CaseInsensitive)) {
        fail(ProtocolFailure, QStringLiteral("Unsupported content encoding"));
        return false;
    }
    // Looked at before Content-Length, because chunked framing overrides a stated length.
    if (!transferEncoding.isEmpty()) {
        if (!hasToken(transferEncoding, "chunked")) {
            fail(ProtocolFailure, QStringLiteral("Unsupported transfer encoding"));
            return false;
        }
        m_stage = Stage::chunkSize;
        return true;
    }
    if (contentLength) {
        const std::optional<qint64> length = parseLength(*contentLength, 10);
        if (!length) {
            fail(ProtocolFailure, QStringLiteral("Invalid Content-Length"));
            return false;
        }
        m_total = *length;
        m_remaining = *length;
        m_stage = Stage::sizedBody;
        // Finished at once: parseBody() waits for bytes, and none would come.
        if (m_remaining == 0) {
            finishExchange();
            return false;
        }
        return true;
    }
    // With no length given, only the close marks the end, so the connection cannot serve another
    // request.
    m_keepAlive = false;
    m_stage = Stage::bodyUntilClose;
    return true;
}

// Takes one step of the body from m_in; the result has the same meaning as in parseHead().
bool LocalAPIReply::parseBody()
{
    switch (m_stage) {
    case Stage::sizedBody:
    case Stage::chunkData: {
        if (m_in.isEmpty())
            return false;
        // Takes no more than belongs to this piece: with 10 bytes due and 14 in m_in, 10 are taken
        // and 4 stay for the next stage.
        const qint64 count = std::min<qint64>(m_remaining, m_in.size());
        QByteArray piece = m_in.left(count);
        m_in.remove(0, count);
        m_remaining -= count;
        // The state is settled before appendBody(), whose signals may end or delete the reply.
        const bool sizedDone = m_stage == Stage::sizedBody && m_remaining == 0;
        if (m_stage == Stage::chunkData && m_remaining == 0)
            m_stage = Stage::chunkEnd;
        const QPointer<LocalAPIReply> self(this);
        appendBody(std::move(piece));
        if (!self || m_completed)
            return false;
        if (sizedDone) {
            finishExchange();
            return false;
        }
        return true;
    }
    case Stage::bodyUntilClose: {
        if (m_in.isEmpty())
            return false;
        // Leaves m_in empty before the signals go out. The end is not known here;
        // connectionClosed() finds it.
        appendBody(std::exchange(m_in, {}));
        return false;
    }
    case Stage::chunkSize: {
        const qsizetype end = m_in.indexOf("\r\n");
        if (end < 0) {
            // A size line is short, so this much without a line end is not one.
            if (m_in.size() > 1024)
                fail(ProtocolFailure, QStringLiteral("Invalid chunk size"));
            return false;
        }
        QByteArray line = m_in.left(end);
        m_in.remove(0, end + 2);
        // Anything after a semicolon is an extension and is dropped: "1a;x=y" announces 26 bytes.
        const qsizetype extension = line.indexOf(';');
        if (extension >= 0)
            line.truncate(extension);
        const std::optional<qint64> size = parseLength(line, 16);
        if (!size) {
            fail(ProtocolFailure, QStringLiteral("Invalid chunk size"));
            return false;
        }
        m_remaining = *size;
        // A chunk of size zero is the last one and carries no data.
        m_stage = *size == 0 ? Stage::trailer : Stage::chunkData;
        return true;
    }
    case Stage::chunkEnd: {
        // The line end after the data is not part of the chunk's size, and it may arrive split
        // over two reads.
        if (m_in.size() < 2)
            return false;
        if (!m_in.startsWith("\r\n")) {
            fail(ProtocolFailure, QStringLiteral("Invalid chunk"));
            return false;
        }
        m_in.remove(0, 2);
        m_stage = Stage::chunkSize;
        return true;
    }
    case Stage::trailer: {
        // Trailer lines, if any, up to an empty line; their content is not used.
        const qsizetype end = m_in.indexOf("\r\n");
        if (end < 0)
            return false;
        m_in.remove(0, end + 2);
        // An empty line ends the answer; after any other line the next one is looked at.
        if (end == 0)
            finishExchange();
        return end != 0;
    }
    case Stage::head:
    case Stage::done:
        break;
    }
    return false;
}

// Bytes are stored before readyRead, so a slot can read them at once. m_received counts all that
// came, while m_body shrinks as it is read.
void LocalAPIReply::appendBody(QByteArray bytes)
{
    m_received += bytes.size();
    m_body += bytes;
    const QPointer<LocalAPIReply> self(this);
    emit readyRead();
    if (!self || m_completed)
        return;
    emit downloadProgress(m_received, m_total);
}

// The socket is released before complete() emits its signals, so a slot that starts another
// request finds this exchange already over.
void LocalAPIReply::finishExchange()
{
    m_stage = Stage::done;
    // Bytes beyond the answer mean the connection is out of step: never use it again.
    releaseSocket(m_keepAlive && m_in.isEmpty());
    // The reply ends with an error, but the body received stays readable.
    if (m_status >= 400) {
        const QString reason = attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        complete(errorForStatus(m_status),
                 QStringLiteral("Error transferring %1 - server replied: %2")
                     .arg(url().toString(), reason));
        return;
    }
    complete(NoError, QString());
}

// The position in the byte stream is unknown after a failure, so the connection is not kept.
void LocalAPIReply::fail(NetworkError code, const QString& text)
{
    releaseSocket(false);
    complete(code, text);
}

void LocalAPIReply::complete(NetworkError code, const QString& text)
{
    if (m_completed)
        return;
    // Set before the signals, so that a slot calling abort() or a late socket event finds the
    // reply finished.
    m_completed = true;
    m_stage = Stage::done;
    m_timeout.stop();
    const QPointer<LocalAPIReply> self(this);
    if (code != NoError) {
        setError(code, text);
        // The error is announced before finished(), and a slot may delete the reply in between.
        emit errorOccurred(code);
        if (!self)
            return;
    }
    setFinished(true);
    emit finished();
}

void LocalAPIReply::abort()
{
    if (m_completed)
        return;
    releaseSocket(false);
    // Closing comes before the signals, so slots of finished() find a closed device with nothing
    // to read.
    QNetworkReply::close();
    complete(OperationCanceledError, QStringLiteral("Operation canceled"));
}

qint64 LocalAPIReply::bytesAvailable() const
{
    // Adds what the base class holds itself, such as bytes put back by the reader.
    return m_body.size() + QNetworkReply::bytesAvailable();
}

qint64 LocalAPIReply::readData(char* data, qint64 maxSize)
{
    // Zero means nothing yet, while -1 tells the reader that no more will come.
    if (m_body.isEmpty())
        return m_completed ? -1 : 0;
    const qint64 count = std::min<qint64>(maxSize, m_body.size());
    std::memcpy(data, m_body.constData(), static_cast<size_t>(count));
    m_body.remove(0, count);
    return count;
}

} // namespace hosting
