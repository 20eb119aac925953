/*
 * Turns the bytes of TCP and local sockets into requests and writes the answers back. The server
 * wraps each accepted socket in a connection, which buffers input, cuts off one request at a time
 * and calls the handler with a fresh exchange. The exchange writes its reply through the
 * connection and, once that is complete, reports back, so the next buffered request can go. m_busy
 * holds back parsing meanwhile, m_closeAfter ends the connection after the current answer, and
 * m_closed stops reading and writing for good. A handler must be set before requests arrive, since
 * calling an empty std::function throws.
 */
#include "HttpServer.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

namespace guestsim {

namespace {

constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qsizetype kMaxBody = 64 * 1024 * 1024;

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return QByteArrayLiteral("OK");
    case 201:
        return QByteArrayLiteral("Created");
    case 202:
        return QByteArrayLiteral("Accepted");
    case 204:
        return QByteArrayLiteral("No Content");
    case 207:
        return QByteArrayLiteral("Multi-Status");
    case 302:
        return QByteArrayLiteral("Found");
    case 400:
        return QByteArrayLiteral("Bad Request");
    case 401:
        return QByteArrayLiteral("Unauthorized");
    case 403:
        return QByteArrayLiteral("Forbidden");
    case 404:
        return QByteArrayLiteral("Not Found");
    case 405:
        return QByteArrayLiteral("Method Not Allowed");
    case 409:
        return QByteArrayLiteral("Conflict");
    case 411:
        return QByteArrayLiteral("Length Required");
    case 413:
        return QByteArrayLiteral("Payload Too Large");
    case 500:
        return QByteArrayLiteral("Internal Server Error");
    case 502:
        return QByteArrayLiteral("Bad Gateway");
    case 503:
        return QByteArrayLiteral("Service Unavailable");
    // A code without an entry still gets a complete status line: 418 becomes "HTTP/1.1 418
    // Status".
    default:
        return QByteArrayLiteral("Status");
    }
}

std::optional<QByteArray> HttpRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return std::nullopt;
}

std::optional<QString> HttpRequest::queryItem(const QString& name) const
{
    // "+" is kept as is: the clients of this service encode blanks as %20.
    const QUrlQuery query(QString::fromUtf8(rawQuery));
    // Tells an absent item from an empty one: "x=" yields an empty string, a query without x
    // yields none.
    if (!query.hasQueryItem(name))
        return std::nullopt;
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

HttpResponse HttpResponse::json(int status, const QByteArray& body)
{
    return {
        status, {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}}, body};
}

// HttpExchange

HttpExchange::HttpExchange(HttpConnection* connection)
    : m_connection(connection)
{
}

bool HttpExchange::isOpen() const
{
    // True before the answer and while a stream runs. After respond() or endStream() it is false,
    // even if the connection lives on for further requests.
    return m_connection && !m_connection->isClosed() && !(m_answered && !m_streaming);
}

void HttpExchange::respond(const HttpResponse& response)
{
    if (!m_connection || m_answered)
        return;
    // Never cleared again, so a second respond() or a late startStream() does nothing.
    m_answered = true;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    m_connection->write(head + response.body);
    m_connection->finishExchange();
}

void HttpExchange::startStream(int status, const HttpHeaders& headers)
{
    if (!m_connection || m_answered)
        return;
    m_answered = true;
    m_streaming = true;
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "Transfer-Encoding: chunked\r\n\r\n";
    // No finishExchange() here: the connection stays busy until endStream(), so requests that
    // arrive meanwhile wait for the whole stream.
    m_connection->write(head);
}

void HttpExchange::writeChunk(const QByteArray& bytes)
{
    // Empty input is skipped because a chunk of size 0 marks the end of a chunked body. Sizes are
    // hexadecimal: 26 bytes go out under "1a".
    if (!m_connection || !m_streaming || bytes.isEmpty())
        return;
    m_connection->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
}

void HttpExchange::endStream()
{
    if (!m_connection || !m_streaming)
        return;
    m_streaming = false;
    m_connection->write(QByteArrayLiteral("0\r\n\r\n"));
    m_connection->finishExchange();
}

void HttpExchange::drop()
{
    if (!m_connection)
        return;
    // Also valid in the middle of a stream: with these flags, later calls on this exchange find
    // nothing left to write.
    m_answered = true;
    m_streaming = false;
    m_connection->abort();
}

// HttpConnection

HttpConnection::HttpConnection(QIODevice* device, const HttpHandler& handler, QObject* parent)
    : QObject(parent)
    , m_device(device)
    , m_handler(handler)
{
    // A pending socket starts out as a child of its listening server and would be deleted with it;
    // the new parent ties it to this connection instead.
    device->setParent(this);
    connect(device, &QIODevice::readyRead, this, &HttpConnection::readMore);
    if (auto* tcp = qobject_cast<QTcpSocket*>(device))
        connect(tcp, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    else if (auto* local = qobject_cast<QLocalSocket*>(device))
        connect(local, &QLocalSocket::disconnected, this, &QObject::deleteLater);
}

void HttpConnection::write(const QByteArray& bytes)
{
    if (!m_closed)
        m_device->write(bytes);
}

void HttpConnection::finishExchange()
{
    m_busy = false;
    if (m_closeAfter) {
        closeGracefully();
        return;
    }
    // Go on with a request that arrived while this one was answered; not from inside the
    // handler's call, so deep recursion cannot build up.
    QMetaObject::invokeMethod(this, &HttpConnection::readMore, Qt::QueuedConnection);
}

void HttpConnection::closeGracefully()
{
    if (m_closed)
        return;
    // Set first, so that readMore() takes up no further request. Bytes already written still go
    // out: the disconnect calls below wait for them, and the disconnected signal then deletes this
    // object.
    m_closed = true;
    if (auto* tcp = qobject_cast<QTcpSocket*>(m_device))
        tcp->disconnectFromHost();
    else if (auto* local = qobject_cast<QLocalSocket*>(m_device))
        local->disconnectFromServer();
}

void HttpConnection::abort()
{
    if (m_closed)
        return;
    m_closed = true;
    if (auto* tcp = qobject_cast<QTcpSocket*>(m_device))
        tcp->abort();
    else if (auto* local = qobject_cast<QLocalSocket*>(m_device))
        local->abort();
    // Deferred, because abort() can be reached from a handler that parseOne() is still running. A
    // second deleteLater() from the disconnected signal does no harm.
    deleteLater();
}

void HttpConnection::readMore()
{
    if (m_closed)
        return;
    // Input is collected even while an answer is pending; only parsing waits. If the handler
    // answers within its call, m_busy is false again on return and the loop goes straight on to
    // the next buffered request.
    m_buffer += m_device->readAll();
    while (!m_busy && !m_closed && parseOne()) {
    }
}

void HttpConnection::sendError(int status, const QByteArray& message)
{
    // Makes finishExchange() close the connection: a refused request stays in the buffer, so there
    // is no known start for a next one. The message enters the JSON unescaped and must hold no
    // quotes or backslashes.
    m_closeAfter = true;
    m_busy = true;
    const QByteArray body = "{\"error\":\"" + message + "\"}";
    HttpExchange(this).respond(HttpResponse::json(status, body));
}

// Hands over at most one request and returns true if it did. False means that more bytes are
// needed or that an error was sent. Nothing leaves m_buffer until head and body are complete, so
// an unfinished request is parsed afresh when more arrives.
bool HttpConnection::parseOne()
{
    const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (m_buffer.size() > kMaxHead)
            sendError(413, QByteArrayLiteral("request head too large"));
        return false;
    }
    const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
    // The split at '\n' leaves a '\r' that trimmed() takes off. A doubled blank yields an empty
    // extra part and is refused by the count of three.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        sendError(400, QByteArrayLiteral("malformed request line"));
        return false;
    }
    HttpRequest request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    // For "/a%20b?x=1" this is 6, giving the path "/a%20b" and the query "x=1".
    const qsizetype question = request.target.indexOf('?');
    request.rawPath = question < 0 ? request.target : request.target.left(question);
    request.rawQuery = question < 0 ? QByteArray() : request.target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            sendError(400, QByteArrayLiteral("malformed header"));
            return false;
        }
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // Without this stop the length would default to 0 and the chunks would be read as the next
    // request.
    if (request.header("Transfer-Encoding")) {
        sendError(411, QByteArrayLiteral("a Content-Length is required"));
        return false;
    }
    qsizetype length = 0;
    if (const auto value = request.header("Content-Length")) {
        bool ok = false;
        length = value->toLongLong(&ok);
        if (!ok || length < 0) {
            sendError(400, QByteArrayLiteral("bad Content-Length"));
            return false;
        }
        if (length > kMaxBody) {
            sendError(413, QByteArrayLiteral("request body too large"));
            return false;
        }
    }
    // The 4 counts the "\r\n\r\n": a head ending at 40 with a body of 10 needs 54 bytes. Anything
    // beyond belongs to the next request and stays buffered.
    if (m_buffer.size() < headEnd + 4 + length)
        return false;
    request.body = m_buffer.mid(headEnd + 4, length);
    m_buffer.remove(0, headEnd + 4 + length);

    const auto connectionHeader = request.header("Connection");
    // This and m_busy must be set before the handler runs: it may answer within the call, and
    // finishExchange() then reads the one and clears the other. Set afterwards, m_busy would stay
    // true and block the connection.
    m_closeAfter =
        requestLine[2] == "HTTP/1.0" || (connectionHeader && sameName(*connectionHeader, "close"));
    m_busy = true;
    m_handler(request, std::make_shared<HttpExchange>(this));
    return true;
}

// HttpServer

HttpServer::HttpServer(QObject* parent)
    : QObject(parent)
{
}

HttpServer::~HttpServer()
{
    // Connections hold a reference to m_handler, so they are shut while that member still exists.
    close();
}

bool HttpServer::listenTcp(const QHostAddress& address, quint16 port)
{
    auto* server = new QTcpServer(this);
    if (!server->listen(address, port)) {
        delete server;
        return false;
    }
    connect(server, &QTcpServer::newConnection, this, [this, server] {
        // One signal can stand for several waiting sockets, so the queue is emptied.
        while (QTcpSocket* socket = server->nextPendingConnection())
            adopt(socket);
    });
    // The former listener goes only once the new one works; after a failed call it is still in
    // place.
    delete m_tcp;
    m_tcp = server;
    return true;
}

bool HttpServer::listenLocal(const QString& path)
{
    auto* server = new QLocalServer(this);
    // Applies when the socket is created, so it has to precede listen(). It limits access to the
    // current user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* socket = server->nextPendingConnection())
            adopt(socket);
    });
    delete m_local;
    m_local = server;
    return true;
}

quint16 HttpServer::tcpPort() const
{
    return m_tcp ? m_tcp->serverPort() : 0;
}

QString HttpServer::localPath() const
{
    return m_local ? m_local->fullServerName() : QString();
}

bool HttpServer::isListening() const
{
    return (m_tcp && m_tcp->isListening()) || (m_local && m_local->isListening());
}

void HttpServer::close()
{
    delete m_tcp;
    m_tcp = nullptr;
    if (m_local) {
        // Read before the delete, which takes the name along.
        const QString path = m_local->fullServerName();
        delete m_local;
        m_local = nullptr;
        QFile::remove(path);
    }
    for (const QPointer<HttpConnection>& connection : std::as_const(m_connections)) {
        if (connection)
            connection->abort();
    }
    m_connections.clear();
}

void HttpServer::adopt(QIODevice* device)
{
    auto* connection = new HttpConnection(device, m_handler, this);
    // The QPointer of a deleted connection turns null; dropping those on each arrival keeps the
    // list from growing without end.
    m_connections.removeAll(nullptr);
    m_connections.append(connection);
}

} // namespace guestsim
