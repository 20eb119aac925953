/*
 * Exercises the HTTP server double over real loopback connections, mostly through
 * QNetworkAccessManager and once through a raw socket for what the manager does not send. Each
 * test gets a fresh server and client, sets up queued, handler or default responses, sends
 * requests, and then compares what the client received with what the server recorded. Client and
 * server share one event loop, so a test has to wait through helpers that keep it running. Request
 * ids count from 0 for each server, and tests use them to answer deferred requests or to write to
 * streams.
 */
#include "support/HttpServerDouble.h"
#include "support/WaitFor.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using testsupport::ClosedLoopbackPort;
using testsupport::HttpServerDouble;
using Response = HttpServerDouble::Response;
using Streaming = HttpServerDouble::Streaming;
using namespace std::chrono_literals;

namespace {

// What a client sees of one exchange.
struct Outcome {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool hasStatus = false; // false: a transport failure, not an HTTP answer
    int status = 0;
    QByteArray reason;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
};

// Call it once, after the reply has finished: readAll() takes the body out of the reply, so a
// second call would find it empty.
Outcome outcomeOf(QNetworkReply* reply)
{
    Outcome outcome;
    outcome.error = reply->error();
    // Without an HTTP answer this attribute is an invalid QVariant, and toInt() then gives 0. That
    // is why hasStatus is kept apart from the number.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    outcome.hasStatus = status.isValid();
    outcome.status = status.toInt();
    outcome.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    outcome.body = reply->readAll();
    outcome.headers = reply->rawHeaderPairs();
    return outcome;
}

QNetworkRequest requestFor(const QUrl& url)
{
    QNetworkRequest request(url);
    // Milliseconds without progress before the transfer is aborted. A server that never answers
    // thus gives an error instead of hanging the test.
    request.setTransferTimeout(5000);
    return request;
}

// The request, verb and body are taken by value because the coroutine frame must own them across
// the co_await, when the caller's temporaries may be gone. The manager is a reference and must
// outlive the task.
QCoro::Task<Outcome> fetch(QNetworkAccessManager& manager, QNetworkRequest request,
                           QByteArray verb = "GET", QByteArray body = {})
{
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, body));
    // Resumes on failure as well as on success. Errors do not throw; they are read from the reply
    // into the Outcome.
    co_await reply.get();
    co_return outcomeOf(reply.get());
}

// For replies that the test itself holds, so that it can look at them while they are in flight. It
// gives false if the reply is not done within five seconds, unlike fetch(), which returns only the
// final result.
bool finishes(QNetworkReply* reply)
{
    return testsupport::waitFor(qCoro(reply).waitForFinished(5s));
}

// Reads from a raw socket until `predicate(received)` holds or five seconds pass.
template <typename Predicate> QByteArray readUntil(QTcpSocket& socket, Predicate predicate)
{
    // Each readAll() empties the socket, so the pieces are gathered here and the predicate sees
    // everything so far. An answer split over several reads is still recognised.
    QByteArray received;
    // A time-out shows in the caller's check of what arrived.
    (void)QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return predicate(received);
        },
        5000);
    return received;
}

} // namespace

// Every test starts from a server with no recorded requests, so fixed ids such as 0 are valid for
// the first request and the first connection.
class TestHttpServerDouble final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void recordsEveryPartOfARequest();
    void recordsChunkedBodiesAndPipelinedRequestsInOrder();
    void answersWithAnyStatus_data();
    void answersWithAnyStatus();
    void headRequestsGetNoBody();
    void queueThenHandlerThenDefault();
    void delaysTheAnswer();
    void droppedConnectionIsATransportError();
    void garbageIsNotAnHttpAnswer();
    void streamsArriveBeforeTheClose_data();
    void streamsArriveBeforeTheClose();
    void streamWriteFailsOnceTheClientHangsUp();
    void deferredRequestsAreAllInFlightBeforeAnyAnswer();
    void keepsConnectionsAliveUnlessToldToClose();
    void closedServerAndClosedPortRefuseConnections();

private:
    std::unique_ptr<HttpServerDouble> m_server;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

void TestHttpServerDouble::init()
{
    m_server = std::make_unique<HttpServerDouble>();
    // Has to come before any url() or port() is used, as the address tests connect to depends on
    // the port the server got.
    QVERIFY(m_server->listen());
    m_manager = std::make_unique<QNetworkAccessManager>();
}

// Runs after failed tests too. The client goes first, so its open connections and replies end
// while the server still exists.
void TestHttpServerDouble::cleanup()
{
    m_manager.reset();
    m_server.reset();
}

void TestHttpServerDouble::recordsEveryPartOfARequest()
{
    QCOMPARE(m_server->baseUrl(),
             QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->port())));
    QVERIFY(m_server->port() != 0);
    // With nothing recorded, lastRequest() still returns a request, and the id -1 marks it as
    // none; real ids start at 0.
    QCOMPARE(m_server->lastRequest().id, -1);

    m_server->enqueue(Response::json(201, R"({"ok":true})"));
    // The address mixes an encoded space, an encoded slash and a query item without a value, so
    // that the raw and the decoded fields of the record differ visibly.
    QNetworkRequest request =
        requestFor(m_server->url(QStringLiteral("/items/a%20b%2Fc?name=x%20y&flag&n=1")));
    request.setRawHeader("X-First", "one");
    request.setRawHeader("x-SECOND", " two ");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    const Outcome outcome =
        testsupport::waitFor(fetch(*m_manager, request, "PUT", R"({"name":"x"})"));

    QCOMPARE(outcome.status, 201);
    QCOMPARE(outcome.body, QByteArray(R"({"ok":true})"));
    QVERIFY(outcome.headers.contains({"Content-Type", "application/json"}));

    QCOMPARE(m_server->requests().size(), 1);
    const HttpServerDouble::Request recorded = m_server->lastRequest();
    QCOMPARE(recorded.id, 0);
    QCOMPARE(recorded.connectionId, 0);
    QCOMPARE(recorded.method, QByteArray("PUT"));
    QCOMPARE(recorded.target, QByteArray("/items/a%20b%2Fc?name=x%20y&flag&n=1"));
    // The raw path keeps its escapes, while path is decoded. In the decoded form %2F becomes a
    // plain slash, so a/b as one segment and as two can no longer be told apart; rawPath still
    // can.
    QCOMPARE(recorded.rawPath, QByteArray("/items/a%20b%2Fc"));
    QCOMPARE(recorded.path, QStringLiteral("/items/a b/c"));
    QCOMPARE(recorded.rawQuery, QByteArray("name=x%20y&flag&n=1"));
    QCOMPARE(recorded.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded),
             QStringLiteral("x y"));
    QVERIFY(recorded.query.hasQueryItem(QStringLiteral("flag")));
    QCOMPARE(recorded.query.queryItemValue(QStringLiteral("n")), QStringLiteral("1"));
    QCOMPARE(recorded.httpVersion, QByteArray("HTTP/1.1"));
    QCOMPARE(recorded.body, QByteArray(R"({"name":"x"})"));
    QVERIFY(!recorded.chunked);

    // Look-ups ignore case; the list keeps the names as sent and their order.
    QCOMPARE(recorded.header("x-first"), QByteArray("one"));
    // Sent as " two " and recorded without the outer spaces.
    QCOMPARE(recorded.header("X-Second"), QByteArray("two"));
    // The body {"name":"x"} is 12 bytes long.
    QCOMPARE(recorded.header("content-length"), QByteArray("12"));
    QVERIFY(recorded.hasHeader("HOST"));
    QVERIFY(!recorded.hasHeader("X-Absent"));
    QCOMPARE(recorded.header("X-Absent"), QByteArray());
    qsizetype first = -1;
    qsizetype second = -1;
    // Compares the names exactly, unlike header(), to show that the list kept the spelling that
    // was sent.
    for (qsizetype i = 0; i < recorded.headers.size(); ++i) {
        if (recorded.headers[i].first == "X-First")
            first = i;
        if (recorded.headers[i].first == "x-SECOND")
            second = i;
    }
    QVERIFY(first >= 0);
    // As first is at least 0 here, this also proves that the second header was found and is not
    // still -1.
    QVERIFY(second > first);
}

// QNetworkAccessManager neither pipelines nor chunks by default, so a raw socket does.
void TestHttpServerDouble::recordsChunkedBodiesAndPipelinedRequestsInOrder()
{
    const int deferredId = 0;
    // The POST is held back while the GET is answered at once, which makes the later answer ready
    // before the earlier one.
    m_server->setHandler([](const HttpServerDouble::Request& request) {
        return request.method == "POST" ? Response::later() : Response::text(200, "second");
    });

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server->port());
    QVERIFY(socket.waitForConnected(5000));
    // Both requests go out in one write, so the server has to find where the first ends. The
    // chunks are 5 bytes, "hello", with an extension to skip, then 7 bytes, ", world"; the 0 chunk
    // ends the body, and a trailer follows before the GET begins.
    socket.write("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                 "X-Dup: a\r\nx-dup: b\r\n\r\n"
                 "5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\nTrailer: t\r\n\r\n"
                 "GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    QVERIFY(m_server->waitForRequests(2));

    const auto requests = m_server->requests();
    QCOMPARE(requests[0].body, QByteArray("hello, world"));
    QVERIFY(requests[0].chunked);
    // Two headers whose names differ only in case are gathered under one name, in the order sent.
    QCOMPARE(requests[0].headerValues("X-DUP"), QList<QByteArray>({"a", "b"}));
    QCOMPARE(requests[1].path, QStringLiteral("/next"));
    QCOMPARE(requests[1].connectionId, requests[0].connectionId);

    // The second answer is ready first but must wait for the first one on this connection.
    QTest::qWait(50);
    QCOMPARE(socket.bytesAvailable(), 0);
    // The first call releases the held answer and the second is refused, because a request can be
    // answered only once.
    QVERIFY(m_server->respond(deferredId, Response::text(202, "first")));
    QVERIFY(!m_server->respond(deferredId, Response::text(202, "again")));
    const QByteArray received =
        readUntil(socket, [](const QByteArray& bytes) { return bytes.endsWith("second"); });
    // Neither response sets a reason, so the server supplies the phrase for 202 and 200.
    const qsizetype firstAt = received.indexOf("HTTP/1.1 202 Accepted\r\n");
    const qsizetype secondAt = received.indexOf("HTTP/1.1 200 OK\r\n");
    QVERIFY2(firstAt == 0 && secondAt > firstAt, received.constData());
    QVERIFY(received.contains("Content-Length: 5\r\n\r\nfirst"));
}

void TestHttpServerDouble::answersWithAnyStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("expectedReason");
    QTest::addColumn<QByteArray>("body");
    // An empty reason makes the server fill in the usual phrase for the status; a reason that is
    // given, as in the 500 and 299 rows, is sent as it stands.
    QTest::newRow("200") << 200 << QByteArray() << QByteArray("OK") << QByteArray("fine");
    QTest::newRow("404") << 404 << QByteArray() << QByteArray("Not Found") << QByteArray("nope");
    QTest::newRow("500 own reason")
        << 500 << QByteArray("Broken Pipes") << QByteArray("Broken Pipes") << QByteArray("{}");
    QTest::newRow("204") << 204 << QByteArray() << QByteArray("No Content") << QByteArray();
    // A status without a known phrase falls back to the word "Status". The 600 row shows the same
    // above the usual range.
    QTest::newRow("199") << 199 << QByteArray() << QByteArray("Status") << QByteArray();
    QTest::newRow("600") << 600 << QByteArray() << QByteArray("Status") << QByteArray("odd");
    QTest::newRow("299") << 299 << QByteArray("Odd") << QByteArray("Odd") << QByteArray("x");
}

void TestHttpServerDouble::answersWithAnyStatus()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, expectedReason);
    QFETCH(QByteArray, body);
    Response response = Response::withStatus(status, body);
    response.reason = reason;
    // Set as the default rather than queued, so it is not used up by a single request.
    m_server->setDefaultResponse(response);

    const Outcome outcome =
        testsupport::waitFor(fetch(*m_manager, requestFor(m_server->url(QStringLiteral("/s")))));
    QVERIFY(outcome.hasStatus);
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.reason, expectedReason);
    QCOMPARE(outcome.body, body);
}

void TestHttpServerDouble::headRequestsGetNoBody()
{
    m_server->setDefaultResponse(Response::text(200, "twelve bytes"));
    std::unique_ptr<QNetworkReply> head(
        m_manager->head(requestFor(m_server->url(QStringLiteral("/h")))));
    QVERIFY(finishes(head.get()));
    QCOMPARE(head->error(), QNetworkReply::NoError);
    QCOMPARE(head->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // The head states the length that a GET would deliver, 12 for "twelve bytes", though no body
    // follows.
    QCOMPARE(head->rawHeader("Content-Length"), QByteArray("12"));
    // Had the body been sent, it would be read as the start of this answer.
    const Outcome get =
        testsupport::waitFor(fetch(*m_manager, requestFor(m_server->url(QStringLiteral("/h")))));
    QCOMPARE(get.error, QNetworkReply::NoError);
    QCOMPARE(get.status, 200);
    QCOMPARE(get.body, QByteArray("twelve bytes"));
    QCOMPARE(m_server->requests().size(), 2);
}

void TestHttpServerDouble::queueThenHandlerThenDefault()
{
    const QUrl url = m_server->url(QStringLiteral("/q"));
    // With an empty queue, no handler and no default set by the test, the server answers 404.
    QCOMPARE(testsupport::waitFor(fetch(*m_manager, requestFor(url))).status, 404);

    m_server->enqueue(Response::text(201, "first"));
    m_server->enqueue(Response::text(202, "second"));
    QCOMPARE(m_server->queuedResponseCount(), 2);
    int handled = 0;
    // Captures the local counter by reference, which holds because every request of this test ends
    // before the function returns.
    m_server->setHandler([&handled](const HttpServerDouble::Request& request) {
        ++handled;
        return Response::text(203, "handler saw " + request.rawPath);
    });

    QCOMPARE(testsupport::waitFor(fetch(*m_manager, requestFor(url))).body, QByteArray("first"));
    QCOMPARE(testsupport::waitFor(fetch(*m_manager, requestFor(url))).body, QByteArray("second"));
    // Both requests were served from the queue, so the handler was not even called while queued
    // responses were left.
    QCOMPARE(handled, 0);
    const Outcome handledOutcome = testsupport::waitFor(fetch(*m_manager, requestFor(url)));
    QCOMPARE(handledOutcome.status, 203);
    QCOMPARE(handledOutcome.body, QByteArray("handler saw /q"));
    QCOMPARE(handled, 1);
    QCOMPARE(m_server->queuedResponseCount(), 0);
    QCOMPARE(m_server->requests().size(), 4);
    // One 404, two queued and one handled request make four; as ids start at 0, the last one is 3.
    QCOMPARE(m_server->requests()[3].id, 3);
}

void TestHttpServerDouble::delaysTheAnswer()
{
    Response response = Response::text(200, "late");
    response.delay = 150ms;
    m_server->enqueue(response);
    // Started before the request is sent, so the measured time covers the whole delay.
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> reply(
        m_manager->get(requestFor(m_server->url(QStringLiteral("/slow")))));
    // Returns once the request has arrived, which is before its answer is due. The next check can
    // therefore show that the reply is really being held back.
    QVERIFY(m_server->waitForRequests(1));
    QVERIFY(!reply->isFinished());
    QVERIFY(finishes(reply.get()));
    // Ten milliseconds less than the delay, so a timer that fires slightly early does not fail the
    // test.
    QVERIFY(clock.elapsed() >= 140);
    QCOMPARE(reply->readAll(), QByteArray("late"));
}

void TestHttpServerDouble::droppedConnectionIsATransportError()
{
    // The manager resends a request once its connection closes before any answer, so every
    // attempt is dropped.
    Response response = Response::dropped();
    response.delay = 20ms;
    // A queued response would cover only the first attempt, and a resend would then get the 404
    // default as a proper answer.
    m_server->setDefaultResponse(response);
    const Outcome outcome =
        testsupport::waitFor(fetch(*m_manager, requestFor(m_server->url(QStringLiteral("/gone")))));
    QVERIFY(outcome.error != QNetworkReply::NoError);
    QVERIFY(!outcome.hasStatus);
    QVERIFY(outcome.body.isEmpty());
    // How often the manager tries again is not fixed here, so only a lower bound is checked.
    QVERIFY(m_server->requests().size() >= 1);
    // The server may notice the end of a connection a little after the client's reply has
    // finished, hence the wait.
    QTRY_COMPARE(m_server->openConnectionCount(), 0);
}

void TestHttpServerDouble::garbageIsNotAnHttpAnswer()
{
    m_server->setDefaultResponse(Response::notHttp());
    const Outcome outcome =
        testsupport::waitFor(fetch(*m_manager, requestFor(m_server->url(QStringLiteral("/junk")))));
    QVERIFY(outcome.error != QNetworkReply::NoError);
    QVERIFY(!outcome.hasStatus);
}

void TestHttpServerDouble::streamsArriveBeforeTheClose_data()
{
    QTest::addColumn<Streaming>("mode");
    // The two modes differ in how the client learns the end: a chunked body has a closing
    // zero-length chunk, while the other ends when the connection does.
    QTest::newRow("chunked") << Streaming::Chunked;
    QTest::newRow("until close") << Streaming::UntilClose;
}

void TestHttpServerDouble::streamsArriveBeforeTheClose()
{
    QFETCH(Streaming, mode);
    m_server->enqueue(Response::stream(mode, {{"Content-Type", "text/event-stream"}}));
    std::unique_ptr<QNetworkReply> reply(
        m_manager->get(requestFor(m_server->url(QStringLiteral("/events")))));
    QVERIFY(m_server->waitForRequests(1));
    const int id = m_server->lastRequest().id;

    // Written before the head goes out, kept for after it.
    QVERIFY(m_server->streamWrite(id, "data: one\n"));
    QTRY_VERIFY(reply->canReadLine());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(reply->rawHeader("Content-Type"), QByteArray("text/event-stream"));
    QCOMPARE(reply->readLine(), QByteArray("data: one\n"));

    // One line is split over two writes. Nothing readable as a line exists until the second write
    // brings "o" and the newline, so the client must join the pieces to "data: two".
    QVERIFY(m_server->streamWrite(id, "data: tw"));
    QVERIFY(m_server->streamWrite(id, "o\n\n"));
    QTRY_VERIFY(reply->canReadLine());
    QCOMPARE(reply->readLine(), QByteArray("data: two\n"));
    // A stream stays open after complete lines have arrived; only streamClose() ends it.
    QVERIFY(!reply->isFinished());

    QVERIFY(m_server->streamClose(id));
    // The stream takes no more data once it is closed, even if the client has not yet seen the
    // end.
    QVERIFY(!m_server->streamWrite(id, "data: late\n"));
    QVERIFY(finishes(reply.get()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    // The second write ended in two newlines and readLine() took the first, so one is left. The
    // late line is not in it.
    QCOMPARE(reply->readAll(), QByteArray("\n"));
}

void TestHttpServerDouble::streamWriteFailsOnceTheClientHangsUp()
{
    m_server->enqueue(Response::stream());
    std::unique_ptr<QNetworkReply> reply(
        m_manager->get(requestFor(m_server->url(QStringLiteral("/events")))));
    QVERIFY(m_server->waitForRequests(1));
    QVERIFY(m_server->streamWrite(0, "data: one\n"));
    // Waiting for the first line makes sure the stream is running before the client aborts it.
    QTRY_VERIFY(reply->canReadLine());
    QCOMPARE(m_server->openConnectionCount(), 1);

    reply->abort();
    // The server learns of the abort only through the event loop, and writes may still succeed
    // until then. So the write is repeated until it is refused.
    QTRY_VERIFY(!m_server->streamWrite(0, "data: two\n"));
    QCOMPARE(m_server->openConnectionCount(), 0);
    QVERIFY(!m_server->streamClose(0));
}

void TestHttpServerDouble::deferredRequestsAreAllInFlightBeforeAnyAnswer()
{
    m_server->setHandler([](const HttpServerDouble::Request&) { return Response::later(); });
    // Must exist before the requests are sent, as a spy counts only the signals emitted after it
    // was made.
    QSignalSpy received(m_server.get(), &HttpServerDouble::requestReceived);
    std::unique_ptr<QNetworkReply> first(
        m_manager->get(requestFor(m_server->url(QStringLiteral("/one")))));
    std::unique_ptr<QNetworkReply> second(
        m_manager->get(requestFor(m_server->url(QStringLiteral("/two")))));
    QVERIFY(m_server->waitForRequests(2));
    QCOMPARE(received.size(), 2);
    QVERIFY(!first->isFinished());
    QVERIFY(!second->isFinished());

    const auto requests = m_server->requests();
    // The first connection is still busy with its unanswered request, so the manager opens another
    // for the second.
    QVERIFY(requests[0].connectionId != requests[1].connectionId);
    QCOMPARE(m_server->openConnectionCount(), 2);
    // Two connections may deliver their requests in either order, so the id is found by path and
    // not assumed from the order of the get() calls. The ids are 0 and 1, which makes 1 - secondId
    // the other one.
    const int secondId = requests[0].path == QStringLiteral("/two") ? 0 : 1;
    QVERIFY(m_server->respond(secondId, Response::text(200, "two")));
    QVERIFY(finishes(second.get()));
    QCOMPARE(second->readAll(), QByteArray("two"));
    // Answers to separate connections do not wait for each other, unlike pipelined requests on a
    // single one.
    QVERIFY(!first->isFinished());

    QVERIFY(m_server->respond(1 - secondId, Response::text(500, "one")));
    QVERIFY(finishes(first.get()));
    QCOMPARE(first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500);
    QCOMPARE(first->readAll(), QByteArray("one"));
    // Refused because it has been answered already; the id 42 on the next line was never given
    // out.
    QVERIFY(!m_server->respond(secondId, Response::text(200, "again")));
    QVERIFY(!m_server->respond(42, Response::text(200, "unknown")));
}

void TestHttpServerDouble::keepsConnectionsAliveUnlessToldToClose()
{
    const QUrl url = m_server->url(QStringLiteral("/k"));
    m_server->enqueue(Response::text(200, "a"));
    Response closing = Response::text(200, "b");
    // Ends the connection after this answer although the client would have kept it.
    closing.closeConnection = true;
    m_server->enqueue(closing);
    m_server->enqueue(Response::text(200, "c"));
    // The requests run one after another, so each can reuse the connection of the one before it.
    // Request b shares the connection of a, and c needs a new one.
    for (const char* body : {"a", "b", "c"})
        QCOMPARE(testsupport::waitFor(fetch(*m_manager, requestFor(url))).body, QByteArray(body));
    const auto requests = m_server->requests();
    QCOMPARE(requests[0].connectionId, requests[1].connectionId);
    QVERIFY(requests[2].connectionId != requests[1].connectionId);
    // Counts the connections accepted so far, including the one that was closed, whereas
    // openConnectionCount() gives those still open.
    QCOMPARE(m_server->connectionCount(), 2);
}

void TestHttpServerDouble::closedServerAndClosedPortRefuseConnections()
{
    const QUrl url = m_server->url(QStringLiteral("/before"));
    // Shows that the address works, so that the refusal further down is due to close() and not to
    // a wrong URL.
    QCOMPARE(testsupport::waitFor(fetch(*m_manager, requestFor(url))).status, 404);
    m_server->close();
    QVERIFY(!m_server->isListening());
    const Outcome afterClose = testsupport::waitFor(fetch(*m_manager, requestFor(url)));
    QCOMPARE(afterClose.error, QNetworkReply::ConnectionRefusedError);
    QVERIFY(!afterClose.hasStatus);
    // The records survive close(), and the refused attempt adds none because it never reached the
    // server.
    QCOMPARE(m_server->requests().size(), 1);

    // Gives a real port number on which nothing accepts connections, for tests that need a refusal
    // without starting and closing a server.
    const ClosedLoopbackPort closed;
    QVERIFY(closed.port() != 0);
    QCOMPARE(closed.baseUrl(), QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.port())));
    const Outcome refused = testsupport::waitFor(
        fetch(*m_manager, requestFor(closed.baseUrl().resolved(QUrl(QStringLiteral("/x"))))));
    QCOMPARE(refused.error, QNetworkReply::ConnectionRefusedError);
    QVERIFY(!refused.hasStatus);
}

QTEST_GUILESS_MAIN(TestHttpServerDouble)
#include "tst_httpserverdouble.moc"
