// The local API session's own loopback path: exchanges share one kept-alive connection, a
// connection the guest closed is never used again, and requests that follow redirects still go
// through Qt's HTTP stack. (Statuses, failures and limits run through the guest client's own
// cases, built a second time over this session: tst_bucketapiclient_localapi.)

#include "hosting/LocalAPIGate.h"
#include "hosting/LocalAPISession.h"
#include "support/HttpServerDouble.h"

#include <QNetworkReply>
#include <QTest>

#include <memory>

using testsupport::HttpServerDouble;
using Response = HttpServerDouble::Response;

namespace {

struct Fixture {
    Fixture()
        : listening(server.listen())
        , gate(std::make_shared<hosting::LocalAPIGate>())
        , session(gate, server.port())
    {
        gate->opened(server.port());
    }

    // One exchange as the guest client makes it: no redirect is followed.
    std::unique_ptr<QNetworkReply> send(const QByteArray& method, const QString& path,
                                        const QByteArray& body = {}, bool followRedirects = false)
    {
        QNetworkRequest request(server.url(path));
        request.setRawHeader("X-Tarnwick-Secret", "the-secret");
        if (!followRedirects)
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(
            method == "GET" ? session.get(request)
                            : session.sendCustomRequest(request, method, body));
        return reply;
    }

    HttpServerDouble server;
    bool listening = false;
    std::shared_ptr<hosting::LocalAPIGate> gate;
    hosting::LocalAPISession session;
};

bool finishes(QNetworkReply& reply)
{
    return QTest::qWaitFor([&reply] { return reply.isFinished(); }, 5000);
}

} // namespace

class TestLocalAPISession final : public QObject {
    Q_OBJECT
private slots:
    void exchangesShareOneKeptConnection();
    void aConnectionTheGuestClosedIsNotUsedAgain();
    void requestsThatFollowRedirectsKeepQtsStack();
};

void TestLocalAPISession::exchangesShareOneKeptConnection()
{
    Fixture f;
    QVERIFY(f.listening);
    f.server.enqueue(Response::json(200, R"({"status":"ok"})"));
    f.server.enqueue(Response::json(201, R"({"id":"web"})"));
    f.server.enqueue(Response::stream(HttpServerDouble::Streaming::Chunked));
    f.server.enqueue(Response::withStatus(404, "no such Runner"));
    f.server.enqueue(Response::json(200, "[]"));

    const auto first = f.send("GET", QStringLiteral("/health"));
    QVERIFY(finishes(*first));
    QCOMPARE(first->error(), QNetworkReply::NoError);
    QCOMPARE(first->readAll(), QByteArray(R"({"status":"ok"})"));

    const auto created = f.send("POST", QStringLiteral("/poc/local/buckets"), R"({"name":"Web"})");
    QVERIFY(finishes(*created));
    QCOMPARE(created->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    QCOMPARE(created->readAll(), QByteArray(R"({"id":"web"})"));

    // A chunked answer, read as it comes.
    const auto streamed = f.send("GET", QStringLiteral("/buckets"));
    QVERIFY(f.server.waitForRequests(3));
    const int streamId = f.server.lastRequest().id;
    QVERIFY(f.server.streamWrite(streamId, R"({"buckets":)"));
    QVERIFY(QTest::qWaitFor([&] { return streamed->bytesAvailable() == 11; }, 5000));
    QVERIFY(!streamed->isFinished());
    QVERIFY(f.server.streamWrite(streamId, "[]}"));
    QVERIFY(f.server.streamClose(streamId));
    QVERIFY(finishes(*streamed));
    QCOMPARE(streamed->error(), QNetworkReply::NoError);
    QCOMPARE(streamed->readAll(), QByteArray(R"({"buckets":[]})"));

    // An error status is an answer like any other: its body is read, the connection kept.
    const auto missing = f.send("GET", QStringLiteral("/poc/local/buckets/gone/status"));
    QVERIFY(finishes(*missing));
    QCOMPARE(missing->error(), QNetworkReply::ContentNotFoundError);
    QCOMPARE(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    QCOMPARE(missing->readAll(), QByteArray("no such Runner"));

    const auto last = f.send("GET", QStringLiteral("/activity"));
    QVERIFY(finishes(*last));
    QCOMPARE(last->readAll(), QByteArray("[]"));

    const QList<HttpServerDouble::Request> requests = f.server.requests();
    QCOMPARE(requests.size(), 5);
    for (const HttpServerDouble::Request& request : requests) {
        QCOMPARE(request.connectionId, 0);
        QCOMPARE(request.header("X-Tarnwick-Secret"), QByteArray("the-secret"));
    }
    QCOMPARE(requests.at(1).method, QByteArray("POST"));
    QCOMPARE(requests.at(1).body, QByteArray(R"({"name":"Web"})"));
    QCOMPARE(f.server.connectionCount(), 1);
}

void TestLocalAPISession::aConnectionTheGuestClosedIsNotUsedAgain()
{
    Fixture f;
    QVERIFY(f.listening);
    Response closing = Response::json(200, "{}");
    closing.closeConnection = true;
    f.server.enqueue(closing);
    f.server.setDefaultResponse(Response::json(200, R"({"again":true})"));

    const auto first = f.send("GET", QStringLiteral("/health"));
    QVERIFY(finishes(*first));
    QCOMPARE(first->error(), QNetworkReply::NoError);
    QTRY_COMPARE(f.server.openConnectionCount(), 0);

    // A change to the guest is sent once: on a closed connection it would fail, not be resent.
    const auto second = f.send("POST", QStringLiteral("/poc/local/buckets/web/start"), "{}");
    QVERIFY(finishes(*second));
    QCOMPARE(second->error(), QNetworkReply::NoError);
    QCOMPARE(second->readAll(), QByteArray(R"({"again":true})"));
    QCOMPARE(f.server.requests().size(), 2);
    QCOMPARE(f.server.requests().at(1).connectionId, 1);
}

void TestLocalAPISession::requestsThatFollowRedirectsKeepQtsStack()
{
    Fixture f;
    QVERIFY(f.listening);
    Response moved = Response::withStatus(302, "moved");
    moved.headers.append(
        HttpServerDouble::Header("Location", f.server.url(QStringLiteral("/there")).toEncoded()));
    f.server.enqueue(moved);
    f.server.enqueue(Response::text(200, "arrived"));

    // Followed, as Qt follows them: the stream readers and other callers keep their behaviour.
    const auto followed = f.send("GET", QStringLiteral("/here"), {}, true);
    QVERIFY(finishes(*followed));
    QCOMPARE(followed->readAll(), QByteArray("arrived"));
    QCOMPARE(f.server.requests().size(), 2);

    // The guest client's exchange reports the redirect instead.
    f.server.enqueue(moved);
    const auto reported = f.send("GET", QStringLiteral("/here"));
    QVERIFY(finishes(*reported));
    QCOMPARE(reported->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
    QCOMPARE(reported->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl(),
             f.server.url(QStringLiteral("/there")));
    QCOMPARE(reported->readAll(), QByteArray("moved"));
    QCOMPARE(f.server.requests().size(), 3);
}

QTEST_GUILESS_MAIN(TestLocalAPISession)
#include "tst_localapisession.moc"
