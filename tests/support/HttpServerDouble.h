#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace testsupport {

// A loopback HTTP/1.1 server for tests. It lives on the test's thread and is driven by whatever
// event loop the test spins (QCoro::waitFor, QTest::qWait, QSignalSpy::wait …).
//
// Every request is recorded. The answer comes, in this order, from the queue of scripted
// responses, the handler, or the default response. A response can be delayed, dropped,
// replaced by bytes that are not HTTP, streamed piece by piece, or deferred until the test
// calls respond().
//
// Keep-alive connections serve any number of requests; requests pipelined on one connection
// are answered in order. Use it from one thread only.
//
// QNetworkAccessManager resends a request whose connection closed before any answer came, so a
// test that wants a dropped connection to reach the client drops every attempt (a handler or
// the default response, not a single queued response).
class HttpServerDouble final : public QObject {
    Q_OBJECT
public:
    using Header = std::pair<QByteArray, QByteArray>;
    using Headers = QList<Header>;

    struct Request {
        int id = -1;           // arrival order over the whole server, from 0
        int connectionId = -1; // which accepted connection it came on, from 0
        QByteArray method;
        QByteArray target;  // the request target exactly as sent ("/a%20b?x=1")
        QByteArray rawPath; // the target's path, still percent-encoded
        QString path;       // the path, percent-decoded
        QByteArray rawQuery;
        QUrlQuery query;
        QByteArray httpVersion; // "HTTP/1.1"
        Headers headers;        // original names, values and order
        QByteArray body;        // de-chunked when it came chunked
        bool chunked = false;

        // Header look-ups compare names without regard to case.
        bool hasHeader(QByteArrayView name) const;
        QByteArray header(QByteArrayView name) const; // the first value, or empty
        QList<QByteArray> headerValues(QByteArrayView name) const;
    };

    enum class Streaming {
        Off,
        Chunked,    // "Transfer-Encoding: chunked"; streamClose() sends the last chunk
        UntilClose, // no length; streamClose() closes the connection
    };

    struct Response {
        int status = 200;  // any number, sent as is (199 and 600 included)
        QByteArray reason; // empty: a standard phrase where there is one
        // Sent as given. Content-Length is added unless present or the status has no body
        // (1xx, 204, 304); a test that sets a wrong Content-Length gets exactly that.
        Headers headers;
        // Never sent to HEAD requests nor with 1xx, 204, 304. With `garbage`, the bytes to send
        // instead of an answer (empty: a fixed text that is not HTTP).
        QByteArray body;
        // Wait before answering (or dropping), counted from the moment the answer's turn comes:
        // arrival, the previous answer on the same connection, or respond().
        std::chrono::milliseconds delay{0};
        bool drop = false;                    // close the connection without any reply
        bool garbage = false;                 // send bytes that are not HTTP, then close
        Streaming streaming = Streaming::Off; // send the head, then streamWrite/streamClose
        bool deferred = false;                // answer later through respond()
        bool closeConnection = false;         // add "Connection: close" and close after the answer

        static Response withStatus(int status, QByteArray body = {});
        static Response json(int status, QByteArray body);
        static Response text(int status, QByteArray body);
        static Response dropped();
        static Response notHttp();
        static Response stream(Streaming mode = Streaming::Chunked, Headers headers = {});
        static Response later();
    };

    using Handler = std::function<Response(const Request&)>;

    explicit HttpServerDouble(QObject* parent = nullptr);
    ~HttpServerDouble() override;

    // Listens on 127.0.0.1 on a fresh ephemeral port; false when that failed.
    bool listen();
    bool isListening() const;
    quint16 port() const;
    QUrl baseUrl() const;                        // "http://127.0.0.1:<port>"
    QUrl url(const QString& pathAndQuery) const; // baseUrl() + "/path?query"
    // Stops listening (later connections are refused) and closes every open connection.
    void close();

    void setHandler(Handler handler);
    void enqueue(Response response);
    void setDefaultResponse(Response response);
    int queuedResponseCount() const;

    QList<Request> requests() const;
    Request lastRequest() const; // an empty Request (id -1) before the first one
    // Spins the event loop until at least `count` requests arrived; false on time-out.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Answers a request whose response was deferred. False if it was not deferred, was
    // already answered, or its connection is gone.
    bool respond(int requestId, Response response);
    // Sends bytes on a streaming response (one chunk per call in chunked mode). Bytes written
    // before the head went out are kept and sent after it. False if the stream is closed or
    // its connection is gone.
    bool streamWrite(int requestId, const QByteArray& bytes);
    // Ends a streaming response: the last chunk, or closing the connection.
    bool streamClose(int requestId);

    int connectionCount() const;     // connections accepted so far
    int openConnectionCount() const; // connections still open

signals:
    void requestReceived(const testsupport::HttpServerDouble::Request& request);

private:
    struct Exchange;
    struct Connection;

    void onNewConnection();
    void onReadyRead(Connection* connection);
    void onDisconnected(Connection* connection);
    bool parseRequests(Connection* connection);
    void accept(Connection* connection, Request request);
    Response answerFor(const Request& request);
    void advance(Connection* connection);
    void sendAnswer(Connection* connection, Exchange& exchange);
    void finishStream(Connection* connection);
    void closeConnection(Connection* connection);
    Connection* connectionOf(int requestId) const;
    static Exchange* exchangeOf(Connection* connection, int requestId);

    QTcpServer m_server;
    Handler m_handler;
    std::deque<Response> m_queue;
    Response m_default;
    QList<Request> m_requests;
    std::map<int, std::shared_ptr<Connection>> m_connections;
    int m_nextConnectionId = 0;
};

// A loopback port on which nothing listens for as long as this object lives: the port is bound
// without listening, so connections to it are refused and no one else can take it meanwhile.
class ClosedLoopbackPort final {
public:
    ClosedLoopbackPort();
    quint16 port() const;
    QUrl baseUrl() const; // "http://127.0.0.1:<port>"

private:
    QTcpSocket m_socket;
};

} // namespace testsupport
