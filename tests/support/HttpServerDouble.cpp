/*
 * Accepts loopback connections, parses requests off each connection's buffer and answers them
 * strictly in arrival order. Socket data goes through onReadyRead() and parseRequests() to
 * accept(), which records the request, picks its answer and queues an Exchange; advance() and
 * sendAnswer() then work on the front of that queue. respond(), streamWrite() and streamClose()
 * find their exchange by request id and join the same path later. Handlers, slots and socket
 * signals can re-enter this code, so state is changed before calling out, and connections are
 * erased by a queued call. A separate class at the end holds a bound port that refuses
 * connections.
 */
#include "support/HttpServerDouble.h"
#include "support/HttpServerDoubleWire.h"

#include <QHostAddress>
#include <QTest>
#include <QTimer>

namespace testsupport {

using namespace httpwire;

// --- Connections and exchanges -------------------------------------------------------------

// One request on a connection and the state of its answer.
struct HttpServerDouble::Exchange {
    // Equals Request::id, so it is unique over the whole server and not just within its
    // connection.
    int requestId = -1;
    bool headRequest = false;         // HEAD: never a body
    bool clientCloses = false;        // "Connection: close" or HTTP/1.0
    std::optional<Response> response; // empty while deferred
    bool started = false;             // the delay is running or the answer went out
    bool headSent = false;            // streaming: the head went out
    bool streamEnded = false;         // streaming: streamClose() was called
    QList<QByteArray> pendingStream;  // streaming: bytes written before the head went out
};

// Shared between m_connections and whoever is working on it, so it can outlive its map entry for
// the length of a call. `closing` comes first and ends the HTTP work; `gone` means the socket
// itself has disconnected.
struct HttpServerDouble::Connection {
    int id = -1;
    std::unique_ptr<QTcpSocket> socket;
    QByteArray buffer;
    std::deque<Exchange> exchanges; // in request order; the front one is answered first
    bool closing = false;           // no more requests are read or answered
    bool gone = false;              // disconnected; erased on the next event loop pass

    // Signals are cut before abort(), which would otherwise emit `disconnected` into the server
    // while the entry is being destroyed. The socket is null once onDisconnected()'s queued call
    // has released it.
    ~Connection()
    {
        if (socket) {
            socket->disconnect();
            socket->abort();
        }
    }
    // Must be spelled out: declaring the copy constructor, even as deleted, suppresses the
    // implicit default one.
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// Nothing is accepted until listen() is called. Until a test scripts something else, a request
// gets a 404, so an unexpected call shows up as an error on the client's side.
HttpServerDouble::HttpServerDouble(QObject* parent)
    : QObject(parent)
    , m_default(Response::text(404, "no response scripted"))
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServerDouble::onNewConnection);
}

HttpServerDouble::~HttpServerDouble()
{
    m_server.close();
    m_connections.clear();
}

// Port 0 lets the system choose a free port, so tests running side by side do not collide. Read it
// back with port() afterwards.
bool HttpServerDouble::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

bool HttpServerDouble::isListening() const
{
    return m_server.isListening();
}

quint16 HttpServerDouble::port() const
{
    return m_server.serverPort();
}

QUrl HttpServerDouble::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

QUrl HttpServerDouble::url(const QString& pathAndQuery) const
{
    return QUrl(baseUrl().toString() + pathAndQuery);
}

// Closing a connection may emit `disconnected` inside this loop. That only marks the entry and
// queues its removal, so the map does not change under the iteration.
void HttpServerDouble::close()
{
    m_server.close();
    for (auto& [id, connection] : m_connections)
        closeConnection(connection.get());
}

// Asked only when the queue is empty. Passing an empty function takes the handler out again, and
// the default response applies.
void HttpServerDouble::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

// Each queued response serves one request, whichever connection it comes on, and is taken when the
// request is parsed, not when its turn to be answered comes.
void HttpServerDouble::enqueue(Response response)
{
    m_queue.push_back(std::move(response));
}

void HttpServerDouble::setDefaultResponse(Response response)
{
    m_default = std::move(response);
}

int HttpServerDouble::queuedResponseCount() const
{
    return int(m_queue.size());
}

QList<HttpServerDouble::Request> HttpServerDouble::requests() const
{
    return m_requests;
}

HttpServerDouble::Request HttpServerDouble::lastRequest() const
{
    return m_requests.isEmpty() ? Request{} : m_requests.last();
}

// `count` is a total since the server was made, not a number of new requests: after two earlier
// requests, waiting for one more takes a count of 3.
bool HttpServerDouble::waitForRequests(int count, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, int(timeout.count()));
}

// Ids start at 0 and are not reused, so the next id is also the number accepted: after ids 0, 1
// and 2 it is 3.
int HttpServerDouble::connectionCount() const
{
    return m_nextConnectionId;
}

// Disconnected entries stay in the map until their queued removal runs, so they are skipped here.
// A connection that is closing but still flushing counts as open.
int HttpServerDouble::openConnectionCount() const
{
    int open = 0;
    for (const auto& [id, connection] : m_connections) {
        if (!connection->gone)
            ++open;
    }
    return open;
}

void HttpServerDouble::onNewConnection()
{
    // One signal can stand for several waiting connections, so the loop drains them all.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // The socket arrives as a child of the server. Its parent is removed because the
        // unique_ptr below becomes its owner, and two owners would delete it twice.
        socket->setParent(nullptr);
        auto connection = std::make_shared<Connection>();
        connection->id = m_nextConnectionId++;
        connection->socket.reset(socket);
        const int id = connection->id;
        m_connections.emplace(id, connection);
        // Looked up by id: a handler or slot may close or forget the connection meanwhile.
        connect(socket, &QTcpSocket::readyRead, this, [this, id] {
            if (const auto found = m_connections.find(id); found != m_connections.end()) {
                // Keeps the Connection in memory while it is worked on: a handler that spins the
                // event loop can let the queued removal erase the map entry.
                const std::shared_ptr<Connection> keep = found->second;
                onReadyRead(keep.get());
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] {
            if (const auto found = m_connections.find(id); found != m_connections.end())
                onDisconnected(found->second.get());
        });
        // Bytes that came before readyRead was connected raise no further signal by themselves, so
        // they are handled here.
        if (socket->bytesAvailable() > 0)
            onReadyRead(connection.get());
    }
}

void HttpServerDouble::onReadyRead(Connection* connection)
{
    if (connection->gone)
        return;
    connection->buffer += connection->socket->readAll();
    if (connection->closing)
        return;
    // The 400 goes straight to the socket, outside the exchange queue. Closing then discards any
    // earlier requests on this connection that still wait for an answer.
    if (!parseRequests(connection)) {
        connection->socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                                  "Connection: close\r\n\r\n");
        closeConnection(connection);
    }
}

void HttpServerDouble::onDisconnected(Connection* connection)
{
    if (connection->gone)
        return;
    // Set at once, though the entry lives on, so that advance() stops and openConnectionCount()
    // drops it right away.
    connection->gone = true;
    connection->closing = true;
    const int id = connection->id;
    // Forgotten later, and the socket deleted later still: it is inside its own signal here.
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            const auto found = m_connections.find(id);
            if (found == m_connections.end())
                return;
            // The socket is released before the entry is erased, so ~Connection() finds null and
            // leaves the deletion to deleteLater(). Delay timers use the socket as their context
            // and end with it.
            found->second->socket->disconnect(this);
            found->second->socket.release()->deleteLater();
            m_connections.erase(found);
        },
        Qt::QueuedConnection);
}

// Takes every complete request off the connection's buffer. False on a malformed request.
bool HttpServerDouble::parseRequests(Connection* connection)
{
    QByteArray& buffer = connection->buffer;
    // accept() below can close the connection, for example with a dropped answer; requests
    // pipelined behind it are then left unread.
    while (!connection->closing && !buffer.isEmpty()) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        // An unfinished head waits for more bytes as long as it fits maxHeadSize; beyond that it
        // counts as malformed.
        if (headEnd < 0)
            return buffer.size() <= maxHeadSize;
        // Splitting at the line feed leaves a carriage return on every line but the last, which is
        // why it is stripped again below.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');

        Request request;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        // Exactly three parts are accepted, as in "GET /a HTTP/1.1". A doubled space makes an
        // empty fourth part and is refused.
        if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty() ||
            !requestLine[2].startsWith("HTTP/"))
            return false;
        request.method = requestLine[0];
        request.target = requestLine[1];
        request.httpVersion = requestLine[2];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            // Refuses a line without a colon (-1) as well as one with an empty name (0).
            if (colon <= 0)
                return false;
            request.headers.emplaceBack(line.left(colon), line.mid(colon + 1).trimmed());
        }

        // Nothing leaves the buffer until the whole request is there. When the body is incomplete,
        // this Request is thrown away and the next readyRead parses again from the head. Chunked
        // encoding wins over Content-Length, and a request with neither has no body.
        qsizetype pos = headEnd + 4;
        const QByteArray transferEncoding = request.header("Transfer-Encoding").toLower();
        if (transferEncoding.contains("chunked")) {
            request.chunked = true;
            const Parse result = parseChunkedBody(buffer, pos, request.body);
            if (result == Parse::Malformed)
                return false;
            if (result == Parse::Incomplete)
                return true;
        } else if (request.hasHeader("Content-Length")) {
            bool ok = false;
            const qlonglong length = request.header("Content-Length").toLongLong(&ok);
            if (!ok || length < 0)
                return false;
            if (buffer.size() < pos + length)
                return true;
            request.body = buffer.mid(pos, length);
            pos += length;
        }
        // Must come before accept(), which can re-enter this function through the event loop; the
        // same request would otherwise be taken twice. What remains is the start of the next
        // pipelined request.
        buffer.remove(0, pos);

        // "/a%20b?x=1" splits at the first question mark into rawPath "/a%20b" and rawQuery "x=1";
        // the decoded path is "/a b".
        const qsizetype question = request.target.indexOf('?');
        request.rawPath = question < 0 ? request.target : request.target.left(question);
        request.rawQuery = question < 0 ? QByteArray() : request.target.mid(question + 1);
        request.path = QUrl::fromPercentEncoding(request.rawPath);
        request.query = QUrlQuery(QString::fromUtf8(request.rawQuery));
        accept(connection, std::move(request));
    }
    return true;
}

void HttpServerDouble::accept(Connection* connection, Request request)
{
    // The id is the request's index in m_requests, which holds because nothing is removed from
    // that list.
    request.id = int(m_requests.size());
    request.connectionId = connection->id;

    Exchange exchange;
    exchange.requestId = request.id;
    exchange.headRequest = request.method == "HEAD";
    const QByteArray connectionHeader = request.header("Connection").toLower();
    // HTTP/1.1 keeps the connection unless told "close"; HTTP/1.0 closes it unless told
    // "keep-alive".
    exchange.clientCloses =
        connectionHeader.contains("close") ||
        (request.httpVersion == "HTTP/1.0" && !connectionHeader.contains("keep-alive"));
    m_requests.append(request);

    Response response = answerFor(request);
    // A deferred answer leaves the optional empty, and that is what makes advance() stop at this
    // exchange until respond() fills it.
    if (!response.deferred)
        exchange.response = std::move(response);
    // Queued before the signal, so that a slot can already call respond() or streamWrite() with
    // this id. If the slot got the answer started, the advance() below leaves it alone.
    connection->exchanges.push_back(std::move(exchange));

    emit requestReceived(request);
    advance(connection);
}

HttpServerDouble::Response HttpServerDouble::answerFor(const Request& request)
{
    // The response is moved out and popped before it is returned, so a queued one is used once,
    // while the handler and the default serve any number of requests.
    if (!m_queue.empty()) {
        Response response = std::move(m_queue.front());
        m_queue.pop_front();
        return response;
    }
    if (m_handler)
        return m_handler(request);
    return m_default;
}

// Answers the connection's exchanges in order as far as their responses allow.
void HttpServerDouble::advance(Connection* connection)
{
    while (!connection->closing && !connection->exchanges.empty()) {
        Exchange& exchange = connection->exchanges.front();
        // Everything behind the front exchange waits too, even if its own response is ready, since
        // HTTP/1.1 answers carry no id to match them by.
        if (exchange.started || !exchange.response)
            return; // waiting for its delay, its stream, or respond()
        // Set before the timer starts, so another advance() during the delay does not start a
        // second one.
        exchange.started = true;
        const auto delay = exchange.response->delay;
        if (delay.count() > 0) {
            // The timer keeps ids, not pointers, because the connection or the exchange may be
            // gone when it fires. It then answers only if the same request is still at the front.
            const int connectionId = connection->id;
            const int requestId = exchange.requestId;
            QTimer::singleShot(delay, connection->socket.get(), [this, connectionId, requestId] {
                const auto found = m_connections.find(connectionId);
                if (found == m_connections.end())
                    return;
                Connection* current = found->second.get();
                if (current->closing || current->exchanges.empty() ||
                    current->exchanges.front().requestId != requestId)
                    return;
                sendAnswer(current, current->exchanges.front());
                advance(current);
            });
            return;
        }
        // May pop the exchange, so the reference is dead afterwards and the loop fetches the front
        // anew. A stream left open is found as started, which ends the loop.
        sendAnswer(connection, exchange);
    }
}

// Sends the front exchange's answer; pops the exchange unless it is a stream still open.
void HttpServerDouble::sendAnswer(Connection* connection, Exchange& exchange)
{
    const Response& response = *exchange.response;
    QTcpSocket* socket = connection->socket.get();
    if (response.drop) {
        closeConnection(connection);
        return;
    }
    if (response.garbage) {
        socket->write(response.body.isEmpty()
                          ? QByteArray("\x16\x03\x01 this is not an HTTP answer \xff\xfe\r\n\r\n")
                          : response.body);
        closeConnection(connection);
        return;
    }

    // Worked out ahead of the sending, because `response` lives inside the exchange and dies when
    // that is popped.
    const bool closeAfter = exchange.clientCloses || response.closeConnection ||
                            response.streaming == Streaming::UntilClose;
    Headers headers = response.headers;
    const bool noBody = statusHasNoBody(response.status);
    if (response.streaming == Streaming::Chunked) {
        if (!hasHeaderIn(headers, "Transfer-Encoding"))
            headers.emplaceBack("Transfer-Encoding", "chunked");
    } else if (response.streaming == Streaming::Off && !noBody &&
               !hasHeaderIn(headers, "Content-Length") &&
               !hasHeaderIn(headers, "Transfer-Encoding")) {
        // A HEAD request gets this as well: for a five-byte body it sees "Content-Length: 5" and
        // no body.
        headers.emplaceBack("Content-Length", QByteArray::number(response.body.size()));
    }
    if (closeAfter && !hasHeaderIn(headers, "Connection"))
        headers.emplaceBack("Connection", "close");

    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
        (response.reason.isEmpty() ? standardReason(response.status) : response.reason) + "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    socket->write(head);

    if (response.streaming == Streaming::Off) {
        if (!noBody && !exchange.headRequest)
            socket->write(response.body);
        connection->exchanges.pop_front();
        if (closeAfter)
            closeConnection(connection);
        return;
    }

    // From here on streamWrite() writes straight to the socket, so the bytes kept until now are
    // sent first, in the order they were written.
    exchange.headSent = true;
    for (const QByteArray& bytes : std::as_const(exchange.pendingStream))
        socket->write(response.streaming == Streaming::Chunked ? chunk(bytes) : bytes);
    exchange.pendingStream.clear();
    // streamClose() was called before the head could go out, so the end of the stream was put off
    // until here.
    if (exchange.streamEnded)
        finishStream(connection);
}

// Ends the front exchange's stream, whose head already went out.
void HttpServerDouble::finishStream(Connection* connection)
{
    // Relies on the stream being at the front, which a sent head guarantees. It does not start the
    // next exchange; that is left to advance() in the callers.
    Exchange& exchange = connection->exchanges.front();
    const Response& response = *exchange.response;
    const bool closeAfter = exchange.clientCloses || response.closeConnection ||
                            response.streaming == Streaming::UntilClose;
    if (response.streaming == Streaming::Chunked)
        connection->socket->write("0\r\n\r\n");
    connection->exchanges.pop_front();
    if (closeAfter)
        closeConnection(connection);
}

void HttpServerDouble::closeConnection(Connection* connection)
{
    if (connection->closing)
        return;
    connection->closing = true;
    // Destroys all exchanges, so callers must not touch an Exchange or its Response after closing.
    // Requests still waiting get no answer, and respond() returns false for them.
    connection->exchanges.clear();
    // Sends what is still buffered, then closes; `disconnected` may come right away.
    connection->socket->disconnectFromHost();
}

// Answered exchanges have been popped, so null covers a finished request as well as an unknown id
// or a closing connection.
HttpServerDouble::Connection* HttpServerDouble::connectionOf(int requestId) const
{
    for (const auto& [id, connection] : m_connections) {
        if (connection->closing)
            continue;
        for (const Exchange& exchange : connection->exchanges) {
            if (exchange.requestId == requestId)
                return connection.get();
        }
    }
    return nullptr;
}

HttpServerDouble::Exchange* HttpServerDouble::exchangeOf(Connection* connection, int requestId)
{
    for (Exchange& exchange : connection->exchanges) {
        if (exchange.requestId == requestId)
            return &exchange;
    }
    return nullptr;
}

bool HttpServerDouble::respond(int requestId, Response response)
{
    Connection* connection = connectionOf(requestId);
    if (!connection)
        return false;
    // Not checked for null, since connectionOf() has just found this id on this connection.
    Exchange* exchange = exchangeOf(connection, requestId);
    // A response is already there: the request was not deferred, or its answer waits its turn, its
    // delay or the end of its stream.
    if (exchange->response)
        return false;
    response.deferred = false;
    exchange->response = std::move(response);
    // True means the answer was taken, not that it was sent: it may still have to wait for its
    // delay or for earlier requests on the connection.
    advance(connection);
    return true;
}

bool HttpServerDouble::streamWrite(int requestId, const QByteArray& bytes)
{
    Connection* connection = connectionOf(requestId);
    if (!connection)
        return false;
    Exchange* exchange = exchangeOf(connection, requestId);
    if (!exchange->response || exchange->response->streaming == Streaming::Off ||
        exchange->streamEnded)
        return false;
    if (bytes.isEmpty())
        return true; // an empty chunk would end a chunked stream
    // The head is still held back by a delay or an earlier request, and body bytes sent now would
    // land in front of it.
    if (!exchange->headSent) {
        exchange->pendingStream.append(bytes);
        return true;
    }
    connection->socket->write(exchange->response->streaming == Streaming::Chunked ? chunk(bytes)
                                                                                  : bytes);
    return true;
}

bool HttpServerDouble::streamClose(int requestId)
{
    Connection* connection = connectionOf(requestId);
    if (!connection)
        return false;
    Exchange* exchange = exchangeOf(connection, requestId);
    if (!exchange->response || exchange->response->streaming == Streaming::Off ||
        exchange->streamEnded)
        return false;
    // Further writes are refused from here on, even if the head has yet to go out.
    exchange->streamEnded = true;
    if (exchange->headSent) {
        // Pops the exchange, so `exchange` is not used again. Requests pipelined behind the stream
        // can now be answered.
        finishStream(connection);
        advance(connection);
    }
    return true;
}

// --- ClosedLoopbackPort --------------------------------------------------------------------

ClosedLoopbackPort::ClosedLoopbackPort()
{
    // Bound without SO_REUSEADDR and never listening: connections are refused, and no other
    // socket can bind the port while this one holds it.
    if (!m_socket.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress))
        qFatal("ClosedLoopbackPort: could not bind a loopback port");
}

// Stays the same for the object's lifetime, since the socket is bound once, in the constructor.
quint16 ClosedLoopbackPort::port() const
{
    return m_socket.localPort();
}

QUrl ClosedLoopbackPort::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

} // namespace testsupport
