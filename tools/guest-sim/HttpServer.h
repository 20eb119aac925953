#pragma once

// A small HTTP/1.1 server for the guest simulator. It listens on TCP, on a Unix socket, or
// both, and hands each parsed request to one handler together with an exchange through which
// the handler answers: at once, later, as a stream of chunks, or not at all (a dropped
// connection). Requests on one keep-alive connection are handled one after the other.
//
// Request bodies must come with Content-Length; chunked request bodies are refused with 411.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QLocalServer;
class QTcpServer;

namespace guestsim {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QByteArray target;   // as sent: "/a%20b?x=1"
    QByteArray rawPath;  // the target's path, still percent-encoded
    QByteArray rawQuery; // without "?"
    HttpHeaders headers;
    QByteArray body;

    // Header names compare without regard to case; the first value, or none.
    std::optional<QByteArray> header(QByteArrayView name) const;
    // The value of the query item `name`, percent-decoded, or none.
    std::optional<QString> queryItem(const QString& name) const;
};

struct HttpResponse {
    int status = 200;
    HttpHeaders headers;
    QByteArray body;

    static HttpResponse json(int status, const QByteArray& body);
};

class HttpConnection;

// The answering side of one request. The handler may keep it (a shared pointer) and answer
// later; once the connection is gone, every call does nothing and isOpen() is false.
class HttpExchange final {
public:
    explicit HttpExchange(HttpConnection* connection);

    bool isOpen() const;
    bool isAnswered() const { return m_answered; }

    void respond(const HttpResponse& response);
    // A chunked reply: the head now, then writeChunk() as often as needed, then endStream().
    void startStream(int status, const HttpHeaders& headers);
    void writeChunk(const QByteArray& bytes);
    void endStream();
    // Closes the connection without any reply.
    void drop();

private:
    QPointer<HttpConnection> m_connection;
    bool m_answered = false;
    bool m_streaming = false;
};

using HttpHandler = std::function<void(const HttpRequest&, std::shared_ptr<HttpExchange>)>;

class HttpServer final : public QObject {
    Q_OBJECT
public:
    explicit HttpServer(QObject* parent = nullptr);
    ~HttpServer() override;

    void setHandler(HttpHandler handler) { m_handler = std::move(handler); }

    // Port 0 picks a free port. False when the address cannot be taken.
    bool listenTcp(const QHostAddress& address, quint16 port = 0);
    // Removes a stale socket file first. False when the socket cannot be created.
    bool listenLocal(const QString& path);

    quint16 tcpPort() const;
    QString localPath() const;
    bool isListening() const;

    // Stops listening and closes every open connection.
    void close();

private:
    void adopt(QIODevice* device);

    HttpHandler m_handler;
    QTcpServer* m_tcp = nullptr;
    QLocalServer* m_local = nullptr;
    QList<QPointer<HttpConnection>> m_connections;
};

// One accepted connection: reads requests and writes answers. Internal to the server.
class HttpConnection final : public QObject {
    Q_OBJECT
public:
    HttpConnection(QIODevice* device, const HttpHandler& handler, QObject* parent);

    void write(const QByteArray& bytes);
    // After a complete answer: go on with the next request, or close when asked to.
    void finishExchange();
    void closeGracefully();
    void abort();
    bool isClosed() const { return m_closed; }

private:
    void readMore();
    bool parseOne();
    void sendError(int status, const QByteArray& message);

    QIODevice* m_device;
    const HttpHandler& m_handler;
    QByteArray m_buffer;
    bool m_busy = false;
    bool m_closeAfter = false;
    bool m_closed = false;
};

QByteArray reasonPhrase(int status);

} // namespace guestsim
