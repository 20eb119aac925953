// BucketAPIClient against a real loopback HTTP server: every operation's request and reply, the
// judging of statuses and transport failures, the error text forms, path pieces and time-outs.

#include "OperationCases.h"
#include "support/WaitFor.h"

#include <QTemporaryDir>
#include <QTest>

using namespace guesttest;
using testsupport::HttpServerDouble;
using ClientError = BucketAPIClient::ClientError;
using Response = HttpServerDouble::Response;
using testsupport::failureOf;

namespace {

const QString kPoc = QStringLiteral("local");
const QString kId = QStringLiteral("b1");
const QByteArray kHealth = R"({"status":"ok","buckets":1,"pendingRestarts":0,"uptime":3.5})";

QJsonValue callOperation(const OperationCase& operation, BucketService& service)
{
    return awaitTask(operation.call(service));
}

} // namespace

class TestBucketAPIClient final : public QObject {
    Q_OBJECT
private slots:
    void everyOperationSendsItsRequest_data();
    void everyOperationSendsItsRequest();
    void withNothingListeningEveryOperationIsNotRunning();
    void statusesAreJudged_data();
    void statusesAreJudged();
    void transportFailuresAreNotRunning_data();
    void transportFailuresAreNotRunning();
    void aReplyThatIsNotHttpIsBadStatusMinusOne();
    void errorTextForms_data();
    void errorTextForms();
    void errorEquality();
    void makeRequestBuildsPathAndTimeOut_data();
    void makeRequestBuildsPathAndTimeOut();
    void pathPiecesAreSingleSegments_data();
    void pathPiecesAreSingleSegments();
    void unsafePathPiecesAreRefusedBeforeSending_data();
    void unsafePathPiecesAreRefusedBeforeSending();
    void shellReadAddressIsOnTheFixedLoopback();
    void secretIsReadForEachRequest();
    void gitConfigNotFoundIsNone();
    void shellContainersNeverFail_data();
    void shellContainersNeverFail();
    void droppedRepliesStillDecode_data();
    void droppedRepliesStillDecode();
    void requestsOverlap();
    void repliesBeyondTheLimitAreRefused_data();
    void repliesBeyondTheLimitAreRefused();
    void stateChangingRequestsAreSentOnce_data();
    void stateChangingRequestsAreSentOnce();
    void aReplyBrokenAfterItsStatusLineIsNotRunning_data();
    void aReplyBrokenAfterItsStatusLineIsNotRunning();
};

void TestBucketAPIClient::everyOperationSendsItsRequest_data()
{
    QTest::addColumn<int>("index");
    const auto& cases = operationCases();
    for (int i = 0; i < cases.size(); ++i)
        QTest::newRow(cases.at(i).name) << i;
}

void TestBucketAPIClient::everyOperationSendsItsRequest()
{
    QFETCH(int, index);
    const OperationCase& operation = operationCases().at(index);
    ClientFixture f;
    QVERIFY(f.started);
    f.server.setDefaultResponse(Response::json(200, operation.reply));

    QJsonValue result;
    const QString failure = failureOf([&] { result = callOperation(operation, *f.client); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(result, jsonValue(operation.result));

    if (operation.method.isEmpty()) {
        QCOMPARE(f.session.requests.size(), 0);
        QCOMPARE(f.server.requests().size(), 0);
        return;
    }
    QCOMPARE(f.server.requests().size(), 1);
    const HttpServerDouble::Request request = f.server.lastRequest();
    QCOMPARE(request.method, operation.method);
    QCOMPARE(request.target, operation.target);
    QCOMPARE(request.hasHeader("X-Tarnwick-Secret"), operation.secret);
    if (operation.secret)
        QCOMPARE(request.headerValues("X-Tarnwick-Secret"), QList<QByteArray>{f.secret.toUtf8()});
    const bool isPost = operation.method == "POST";
    QCOMPARE(request.hasHeader("Content-Type"), isPost);
    if (isPost)
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    if (operation.rawBody)
        QCOMPARE(request.body, operation.body);
    else if (operation.body.isEmpty())
        QCOMPARE(request.body, QByteArray());
    else
        QCOMPARE(jsonValue(request.body), jsonValue(operation.body));

    QCOMPARE(f.session.requests.size(), 1);
    QCOMPARE(f.session.requests.first().transferTimeout(), operation.timeoutMs);
}

void TestBucketAPIClient::withNothingListeningEveryOperationIsNotRunning()
{
    testsupport::ClosedLoopbackPort closed;
    ClientFixture f(closed.baseUrl());
    for (const OperationCase& operation : operationCases()) {
        const QByteArray name = operation.name;
        QJsonValue result;
        const QString failure = failureOf([&] { result = callOperation(operation, *f.client); });
        if (name == "shellContainers") {
            QCOMPARE(failure, QString());
            QCOMPARE(result, QJsonValue(QJsonArray()));
        } else if (name == "shellReadURL") {
            QCOMPARE(failure, QString());
        } else {
            const QByteArray message = name + " gave " + failure.toUtf8();
            QVERIFY2(failure == u"notRunning", message.constData());
        }
    }
}

void TestBucketAPIClient::statusesAreJudged_data()
{
    QTest::addColumn<QString>("call"); // get, post, postVoid
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure"); // empty: success

    // An informational status carries no body.
    QTest::newRow("199") << "get" << 199 << QByteArray()
                         << QStringLiteral("badStatus(199, body: \"\")");
    QTest::newRow("200") << "get" << 200 << kHealth << QString();
    QTest::newRow("299") << "get" << 299 << kHealth << QString();
    QTest::newRow("300") << "get" << 300 << QByteArray("x")
                         << QStringLiteral("badStatus(300, body: \"x\")");
    QTest::newRow("redirect is not followed")
        << "get" << 301 << QByteArray("moved") << QStringLiteral("badStatus(301, body: \"moved\")");
    QTest::newRow("404 body kept as sent")
        << "get" << 404 << QByteArray("{\"error\":\"no \\\"x\\\"\"}\n\t\xc3\xa9")
        << QStringLiteral("badStatus(404, body: \"{\\\"error\\\":\\\"no "
                          "\\\\\\\"x\\\\\\\"\\\"}\\n\\t\u00e9\")");
    QTest::newRow("500 body not UTF-8") << "post" << 500 << QByteArray("\xff\xfe broken")
                                        << QStringLiteral("badStatus(500, body: \"\")");
    QTest::newRow("409 for postVoid")
        << "postVoid" << 409 << QByteArray("already contains")
        << QStringLiteral("badStatus(409, body: \"already contains\")");
    QTest::newRow("200 empty for get")
        << "get" << 200 << QByteArray()
        << QStringLiteral("decoding(\"the reply is empty, not JSON\")");
    QTest::newRow("200 empty for post")
        << "post" << 200 << QByteArray()
        << QStringLiteral("decoding(\"the reply is empty, not JSON\")");
    QTest::newRow("200 empty for postVoid") << "postVoid" << 200 << QByteArray() << QString();
    QTest::newRow("200 wrong record for get")
        << "get" << 200 << QByteArray("{\"status\":\"ok\"}")
        << QStringLiteral("decoding(\"key \\\"buckets\\\": is missing\")");
}

void TestBucketAPIClient::statusesAreJudged()
{
    QFETCH(QString, call);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    ClientFixture f;
    QVERIFY(f.started);
    Response response = Response::withStatus(status, body);
    if (status == 301)
        response.headers.append(HttpServerDouble::Header(
            "Location", f.server.url(QStringLiteral("/elsewhere")).toEncoded()));
    f.server.setDefaultResponse(response);

    const QString actual = failureOf([&] {
        if (call == u"get")
            awaitTask(f.client->health());
        else if (call == u"post")
            awaitTask(f.client->createSampleContent(kPoc, kId));
        else
            awaitTask(f.client->start(kPoc, kId, std::nullopt));
    });
    QCOMPARE(actual, failure);
    QCOMPARE(f.server.requests().size(), 1); // one exchange, no retry, no redirect followed
}

void TestBucketAPIClient::transportFailuresAreNotRunning_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("connection dropped") << 0;
    QTest::newRow("bytes that are not HTTP") << 1;
    QTest::newRow("body cut short") << 2;
}

void TestBucketAPIClient::transportFailuresAreNotRunning()
{
    QFETCH(int, kind);
    ClientFixture f;
    QVERIFY(f.started);
    f.server.setHandler([kind](const HttpServerDouble::Request&) {
        if (kind == 0)
            return Response::dropped();
        if (kind == 1)
            return Response::notHttp();
        // Announces more body than it sends, then closes.
        Response response = Response::json(200, "{\"status\":");
        response.headers.append(HttpServerDouble::Header("Content-Length", "500"));
        response.closeConnection = true;
        return response;
    });
    QCOMPARE(failureOf([&] { awaitTask(f.client->health()); }), QStringLiteral("notRunning"));
}

void TestBucketAPIClient::aReplyThatIsNotHttpIsBadStatusMinusOne()
{
    // A base address on another scheme answers without any HTTP status.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("health")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kHealth);
    file.close();
    ClientFixture f(QUrl::fromLocalFile(dir.path()));
    const QString failure = failureOf([&] { awaitTask(f.client->health()); });
    QCOMPARE(failure, QStringLiteral("badStatus(-1, body: \"no HTTP response\")"));
}

void TestBucketAPIClient::errorTextForms_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("form");
    const int bad = int(ClientError::Kind::badStatus);
    const int decoding = int(ClientError::Kind::decoding);
    QTest::newRow("notRunning") << int(ClientError::Kind::notRunning) << 0 << QString()
                                << QStringLiteral("notRunning");
    QTest::newRow("no HTTP response")
        << bad << -1 << QStringLiteral("no HTTP response")
        << QStringLiteral("badStatus(-1, body: \"no HTTP response\")");
    QTest::newRow("403 with escapes")
        << bad << 403 << QStringLiteral("a\"b\\c\nd\re\tf")
        << QStringLiteral("badStatus(403, body: \"a\\\"b\\\\c\\nd\\re\\tf\")");
    QTest::newRow("empty body") << bad << 500 << QString()
                                << QStringLiteral("badStatus(500, body: \"\")");
    QTest::newRow("decoding") << decoding << 0 << QStringLiteral("key \"x\": is missing")
                              << QStringLiteral("decoding(\"key \\\"x\\\": is missing\")");
}

void TestBucketAPIClient::errorTextForms()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, form);
    const auto error = [&] {
        switch (ClientError::Kind(kind)) {
        case ClientError::Kind::badStatus:
            return ClientError::badStatus(status, text);
        case ClientError::Kind::decoding:
            return ClientError::decoding(text);
        case ClientError::Kind::notRunning:
            break;
        }
        return ClientError::notRunning();
    }();
    QCOMPARE(error.description(), form);
    QCOMPARE(QString::fromUtf8(error.what()), form);
}

void TestBucketAPIClient::errorEquality()
{
    QVERIFY(ClientError::notRunning() == ClientError::notRunning());
    QVERIFY(ClientError::badStatus(404, QStringLiteral("a")) ==
            ClientError::badStatus(404, QStringLiteral("a")));
    QVERIFY(!(ClientError::badStatus(404, QStringLiteral("a")) ==
              ClientError::badStatus(404, QStringLiteral("b"))));
    QVERIFY(!(ClientError::badStatus(404, QStringLiteral("a")) ==
              ClientError::badStatus(500, QStringLiteral("a"))));
    QVERIFY(!(ClientError::decoding(QString()) == ClientError::notRunning()));
    QVERIFY(ClientError::decoding(QStringLiteral("x")) ==
            ClientError::decoding(QStringLiteral("x")));
}

void TestBucketAPIClient::makeRequestBuildsPathAndTimeOut_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<int>("timeoutMs");
    const QString base = QStringLiteral("http://127.0.0.1:5175");
    QTest::newRow("leading slash")
        << base << "/health" << QByteArray("http://127.0.0.1:5175/health") << 60'000;
    QTest::newRow("no leading slash")
        << base << "health" << QByteArray("http://127.0.0.1:5175/health") << 60'000;
    QTest::newRow("only one slash dropped")
        << base << "//x" << QByteArray("http://127.0.0.1:5175//x") << 60'000;
    QTest::newRow("base with trailing slash")
        << base + u'/' << "/health" << QByteArray("http://127.0.0.1:5175/health") << 60'000;
    QTest::newRow("base with a path")
        << base + u"/api" << "/health" << QByteArray("http://127.0.0.1:5175/api/health") << 60'000;
    QTest::newRow("question mark stays in the path")
        << base << "/a?b=1#c" << QByteArray("http://127.0.0.1:5175/a%3Fb=1%23c") << 60'000;
    QTest::newRow("blank and non-ASCII")
        << base << "/a b/\u00e9" << QByteArray("http://127.0.0.1:5175/a%20b/%C3%A9") << 60'000;
    QTest::newRow("existing escape kept, lone percent encoded")
        << base << "/a%2Fb/100%" << QByteArray("http://127.0.0.1:5175/a%2Fb/100%25") << 60'000;
    QTest::newRow("start") << base << "/poc/l/buckets/b/start"
                           << QByteArray("http://127.0.0.1:5175/poc/l/buckets/b/start") << 600'000;
    QTest::newRow("restart") << base << "x/restart" << QByteArray("http://127.0.0.1:5175/x/restart")
                             << 600'000;
    QTest::newRow("shell start") << base << "/p/shell/start"
                                 << QByteArray("http://127.0.0.1:5175/p/shell/start") << 600'000;
    QTest::newRow("start-progress")
        << base << "/p/start-progress" << QByteArray("http://127.0.0.1:5175/p/start-progress")
        << 60'000;
    QTest::newRow("letter case counts")
        << base << "/p/Start" << QByteArray("http://127.0.0.1:5175/p/Start") << 60'000;
    QTest::newRow("start with slash after")
        << base << "/p/start/" << QByteArray("http://127.0.0.1:5175/p/start/") << 60'000;
    QTest::newRow("bare start") << base << "start" << QByteArray("http://127.0.0.1:5175/start")
                                << 60'000;
}

void TestBucketAPIClient::makeRequestBuildsPathAndTimeOut()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QByteArray, url);
    QFETCH(int, timeoutMs);
    RecordingSession session;
    const BucketAPIClient client(
        QUrl(base), [] { return QStringLiteral("s"); }, &session);
    const BucketAPIClient::Request request = client.makeRequest(path, "GET");
    QCOMPARE(request.request.url().toEncoded(), url);
    QCOMPARE(request.request.transferTimeout(), timeoutMs);
    QCOMPARE(request.method, QByteArray("GET"));
    QVERIFY(request.request.rawHeaderList().isEmpty());
}

void TestBucketAPIClient::pathPiecesAreSingleSegments_data()
{
    QTest::addColumn<QString>("piece");
    QTest::addColumn<QByteArray>("segment");
    QTest::newRow("plain") << "my-app_1.2~x" << QByteArray("my-app_1.2~x");
    QTest::newRow("blank") << "my app" << QByteArray("my%20app");
    QTest::newRow("slash") << "../../health" << QByteArray("..%2F..%2Fhealth");
    QTest::newRow("question mark and hash") << "a?b#c" << QByteArray("a%3Fb%23c");
    QTest::newRow("percent") << "%2F" << QByteArray("%252F");
    QTest::newRow("non-ASCII") << "caf\u00e9" << QByteArray("caf%C3%A9");
    QTest::newRow("three dots") << "..." << QByteArray("...");
    QTest::newRow("marks allowed in a segment")
        << "a:b@c!$&'()*+,=" << QByteArray("a:b@c!$&'()*+,=");
    // Not in the character set for URL paths, although RFC 3986 allows it in a segment.
    QTest::newRow("semicolon") << "a;b" << QByteArray("a%3Bb");
}

void TestBucketAPIClient::pathPiecesAreSingleSegments()
{
    QFETCH(QString, piece);
    QFETCH(QByteArray, segment);
    ClientFixture f;
    QVERIFY(f.started);
    f.server.setDefaultResponse(Response::json(200, "{}"));
    // The same piece as scope, Runner id, session id and volume key.
    awaitTask(f.client->stop(piece, piece, std::nullopt));
    awaitTask(f.client->stopShell(kPoc, kId, piece));
    awaitTask(f.client->revokeSharedDockerVolume(kPoc, kId, piece));
    const QList<HttpServerDouble::Request> requests = f.server.requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(0).rawPath, "/poc/" + segment + "/buckets/" + segment + "/stop");
    QCOMPARE(requests.at(1).rawPath, "/poc/local/buckets/b1/shell/" + segment + "/stop");
    QCOMPARE(requests.at(2).rawPath,
             "/poc/local/buckets/b1/shared-docker-volumes/" + segment + "/authorization");
}

void TestBucketAPIClient::unsafePathPiecesAreRefusedBeforeSending_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("piece");
    QTest::addColumn<QString>("failure");
    for (const QString& piece : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        const QByteArray tag = piece.isEmpty() ? QByteArray("empty") : piece.toUtf8();
        const auto row = [&tag](const char* where) -> QTestData& {
            return QTest::newRow(QByteArray(QByteArray(where) + ' ' + tag).constData());
        };
        row("scope") << "scope" << piece
                     << QStringLiteral("badStatus(-1, body: \"invalid scope\")");
        row("id") << "id" << piece << QStringLiteral("badStatus(-1, body: \"invalid Runner id\")");
        row("status id") << "status" << piece
                         << QStringLiteral("badStatus(-1, body: \"invalid Runner id\")");
        row("session") << "session" << piece
                       << QStringLiteral("badStatus(-1, body: \"invalid session id\")");
        row("key") << "key" << piece
                   << QStringLiteral("badStatus(-1, body: \"invalid volume key\")");
        row("delete id") << "delete" << piece
                         << QStringLiteral("badStatus(-1, body: \"invalid Runner id\")");
    }
}

void TestBucketAPIClient::unsafePathPiecesAreRefusedBeforeSending()
{
    QFETCH(QString, where);
    QFETCH(QString, piece);
    QFETCH(QString, failure);
    ClientFixture f;
    QVERIFY(f.started);
    f.server.setDefaultResponse(Response::json(200, "{\"authorized\":true}"));
    const QString actual = failureOf([&] {
        if (where == u"scope")
            awaitTask(f.client->createBucket(piece, kId, kId, kId));
        else if (where == u"id")
            awaitTask(f.client->start(kPoc, piece, std::nullopt));
        else if (where == u"status")
            awaitTask(f.client->status(piece));
        else if (where == u"session")
            awaitTask(f.client->shellWrite(kPoc, kId, piece, kId));
        else if (where == u"key")
            awaitTask(f.client->authorizeSharedDockerVolume(kPoc, kId, piece, kId, kId));
        else
            awaitTask(f.client->deleteBucket(kPoc, piece));
    });
    QCOMPARE(actual, failure);
    QCOMPARE(f.session.requests.size(), 0);
    QCOMPARE(f.server.requests().size(), 0);
}

void TestBucketAPIClient::shellReadAddressIsOnTheFixedLoopback()
{
    RecordingSession session;
    const BucketAPIClient client(
        QUrl(QStringLiteral("http://localhost:9999/base")), [] { return QStringLiteral("s"); },
        &session);
    QCOMPARE(
        client
            .shellReadURL(QStringLiteral("my scope"), QStringLiteral("a/b"), QStringLiteral("s 1?"))
            .toEncoded(),
        QByteArray("http://127.0.0.1:5175/poc/my%20scope/buckets/a%2Fb/shell/s%201%3F/read"));
    QCOMPARE(client.shellReadURL(kPoc, kId, QStringLiteral("..")), QUrl());
    QCOMPARE(client.shellReadURL(QString(), kId, QStringLiteral("s")), QUrl());
    QCOMPARE(session.requests.size(), 0);
}

void TestBucketAPIClient::secretIsReadForEachRequest()
{
    ClientFixture f;
    QVERIFY(f.started);
    f.server.setDefaultResponse(Response::json(200, "{}"));
    awaitTask(f.client->setAutoStart(kPoc, kId, true));
    f.secret = QStringLiteral("regenerated");
    awaitTask(f.client->setAutoStart(kPoc, kId, false));
    const auto requests = f.server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).header("X-Tarnwick-Secret"), QStringLiteral("s3cr\u00e9t-1").toUtf8());
    QCOMPARE(requests.at(1).header("X-Tarnwick-Secret"), QByteArray("regenerated"));
}

void TestBucketAPIClient::gitConfigNotFoundIsNone()
{
    ClientFixture f;
    QVERIFY(f.started);
    f.server.enqueue(Response::text(404, "no webhook"));
    f.server.enqueue(Response::text(500, "boom"));
    std::optional<GitConfig> config = GitConfig{};
    QCOMPARE(failureOf([&] { config = awaitTask(f.client->gitConfig(kPoc, kId)); }), QString());
    QCOMPARE(config, std::nullopt);
    QCOMPARE(failureOf([&] { awaitTask(f.client->gitConfig(kPoc, kId)); }),
             QStringLiteral("badStatus(500, body: \"boom\")"));
}

void TestBucketAPIClient::shellContainersNeverFail_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("containers");
    QTest::newRow("500") << 500 << QByteArray("{\"containers\":[\"x\"]}") << QStringList();
    QTest::newRow("null") << 200 << QByteArray("null") << QStringList();
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << QStringList();
    QTest::newRow("wrong record") << 200 << QByteArray("{\"containers\":\"web\"}") << QStringList();
    QTest::newRow("empty list") << 200 << QByteArray("{\"containers\":[]}") << QStringList();
    QTest::newRow("in the guest's order") << 200 << QByteArray("{\"containers\":[\"z\",\"a\"]}")
                                          << QStringList{QStringLiteral("z"), QStringLiteral("a")};
}

void TestBucketAPIClient::shellContainersNeverFail()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, containers);
    ClientFixture f;
    QVERIFY(f.started);
    f.server.setDefaultResponse(Response::json(status, body));
    QCOMPARE(awaitTask(f.client->shellContainers(kPoc, kId)), containers);
    QCOMPARE(f.server.requests().size(), 1);
}

void TestBucketAPIClient::droppedRepliesStillDecode_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("setVibeSyncEnabled") << "vibe";
    QTest::newRow("authorizeSharedDockerVolume") << "authorize";
}

void TestBucketAPIClient::droppedRepliesStillDecode()
{
    QFETCH(QString, operation);
    ClientFixture f;
    QVERIFY(f.started);
    f.server.setDefaultResponse(Response::json(200, "{}"));
    const QString failure = failureOf([&] {
        if (operation == u"vibe")
            awaitTask(f.client->setVibeSyncEnabled(kPoc, kId, true));
        else
            awaitTask(f.client->authorizeSharedDockerVolume(kPoc, kId, kId, kId, kId));
    });
    QVERIFY2(failure.startsWith(u"decoding(\"key \\\""), qPrintable(failure));
    QVERIFY2(failure.endsWith(u"\\\": is missing\")"), qPrintable(failure));
}

void TestBucketAPIClient::requestsOverlap()
{
    ClientFixture f;
    QVERIFY(f.started);
    f.server.enqueue(Response::later());
    f.server.setDefaultResponse(Response::json(200, kHealth));

    std::optional<Health> first;
    std::optional<Health> second;
    auto firstTask = [&]() -> QCoro::Task<> { first = co_await f.client->health(); };
    auto secondTask = [&]() -> QCoro::Task<> { second = co_await f.client->health(); };
    QCoro::Task<> a = firstTask();
    QCoro::Task<> b = secondTask();
    // Both reach the guest while the first is still unanswered; the second is answered first.
    QVERIFY(f.server.waitForRequests(2));
    QTRY_VERIFY(second.has_value());
    QVERIFY(!first.has_value());
    QVERIFY(f.server.respond(f.server.requests().at(0).id, Response::json(200, kHealth)));
    QTRY_VERIFY(first.has_value());
    QCOMPARE(*first, *second);
}

void TestBucketAPIClient::repliesBeyondTheLimitAreRefused_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("failure"); // empty: decoded
    QTest::newRow("at the limit") << BucketAPIClient::replyLimitBytes << QString();
    QTest::newRow("one byte over")
        << BucketAPIClient::replyLimitBytes + 1
        << QStringLiteral("decoding(\"the reply is larger than 32 MB, the most that is read\")");
}

void TestBucketAPIClient::repliesBeyondTheLimitAreRefused()
{
    QFETCH(qint64, size);
    QFETCH(QString, failure);
    // A health reply padded with spaces to the size.
    QByteArray body = kHealth;
    body.append(QByteArray(size - body.size(), ' '));
    ClientFixture f;
    QVERIFY(f.started);
    f.server.setDefaultResponse(Response::json(200, body));
    QCOMPARE(failureOf([&] { awaitTask(f.client->health()); }), failure);
}

// Qt sends a request again when a kept-alive connection closes before any answer. An operation
// that changes the guest's state may then run twice: it is sent exactly once, and a connection
// lost before the answer is notRunning.
void TestBucketAPIClient::stateChangingRequestsAreSentOnce_data()
{
    QTest::addColumn<int>("index");
    const auto& cases = operationCases();
    for (int i = 0; i < cases.size(); ++i)
        if (!cases.at(i).method.isEmpty() && cases.at(i).method != "GET")
            QTest::newRow(cases.at(i).name) << i;
}

void TestBucketAPIClient::stateChangingRequestsAreSentOnce()
{
    QFETCH(int, index);
    const OperationCase& operation = operationCases().at(index);
    ClientFixture f;
    QVERIFY(f.started);
    // A first exchange leaves a kept-alive connection behind; every later attempt is dropped.
    f.server.enqueue(Response::json(200, kHealth));
    f.server.setDefaultResponse(Response::dropped());
    awaitTask(f.client->health());

    const QString failure = failureOf([&] { callOperation(operation, *f.client); });
    QCOMPARE(failure, QStringLiteral("notRunning"));
    const QList<HttpServerDouble::Request> requests = f.server.requests();
    const auto attempts = std::count_if(requests.cbegin(), requests.cend(), [&](const auto& r) {
        return r.method == operation.method && r.target == operation.target;
    });
    QCOMPARE(attempts, 1);
}

void TestBucketAPIClient::aReplyBrokenAfterItsStatusLineIsNotRunning_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("chunked, cut short") << 0;
    QTest::newRow("compressed body that is corrupt") << 1;
    QTest::newRow("length, cut short") << 2;
}

void TestBucketAPIClient::aReplyBrokenAfterItsStatusLineIsNotRunning()
{
    QFETCH(int, kind);
    ClientFixture f;
    QVERIFY(f.started);
    f.server.setHandler([kind](const HttpServerDouble::Request&) {
        Response response = Response::json(200, {});
        if (kind == 1) {
            response.body = QByteArray("\x1f\x8b\x08\x00garbage-that-is-no-deflate-stream", 37);
            response.headers.append(HttpServerDouble::Header("Content-Encoding", "gzip"));
            return response;
        }
        if (kind == 2) {
            response.body = "{\"status\":";
            response.headers.append(HttpServerDouble::Header("Content-Length", "500"));
            response.closeConnection = true;
            return response;
        }
        // The head announces chunks; one piece of the body follows, then the connection ends.
        response.garbage = true;
        response.body = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"sta\r\n";
        return response;
    });
    const QString failure = failureOf([&] { awaitTask(f.client->health()); });
    if (kind == 0 && failure.startsWith(u"decoding("_qs)) {
        // Qt's HTTP layer takes a close that arrives together with the last bytes as the end of
        // the body, chunked or not; what is left is the cut body, which must not decode.
        return;
    }
    QCOMPARE(failure, QStringLiteral("notRunning"));
}

QTEST_GUILESS_MAIN(TestBucketAPIClient)
#include "tst_bucketapiclient.moc"
