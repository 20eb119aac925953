// BucketAPIClient against a real loopback HTTP server: every operation's request and reply, and
// the judging of statuses, transport failures and broken or oversized replies. The request
// forms and error texts: tst_bucketapirequests.

#include "OperationCases.h"
#include "support/WaitFor.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QElapsedTimer>
#include <QTest>

using namespace guesttest;
using testsupport::HttpServerDouble;
using Response = HttpServerDouble::Response;
using testsupport::failureOf;

namespace {

const QString kPoc = QStringLiteral("local");
const QString kId = QStringLiteral("b1");
const QByteArray kHealth = R"({"status":"ok","buckets":1,"pendingRestarts":0,"uptime":3.5})";

// Waits for the call to end, so an exception from the client surfaces here and failureOf can turn
// it into text.
QJsonValue callOperation(const OperationCase& operation, BucketService& service)
{
    return awaitTask(operation.call(service));
}

} // namespace

// The tests with a table pass an index, a kind or the reply itself through QTest columns. Each
// test function builds its own fixture, so queued replies and recorded requests never carry over
// from one row to the next.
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
    void aDrippingReplyMeetsItsDeadline();
};

void TestBucketAPIClient::everyOperationSendsItsRequest_data()
{
    // The row carries only the position in operationCases(); the test looks the case up again in
    // the same list.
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
    // Both sides are parsed JSON, so spacing and key order in the table do not matter.
    QCOMPARE(result, jsonValue(operation.result));

    // For an operation that sends nothing, neither the session nor the server may have seen a
    // request. This has to return before lastRequest, as there is none to read.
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
    // Comparing the whole list of values also rules out the header being sent twice. The fixture's
    // secret has an accented letter, so the header must carry its UTF-8 bytes.
    if (operation.secret)
        QCOMPARE(request.headerValues("X-Tarnwick-Secret"), QList<QByteArray>{f.secret.toUtf8()});
    // Only a POST announces a content type, even when its body is just "{}"; GET and DELETE must
    // not have the header.
    const bool isPost = operation.method == "POST";
    QCOMPARE(request.hasHeader("Content-Type"), isPost);
    if (isPost)
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    // The raw comparison comes first because comparing as JSON would hide a body that had been
    // reformatted on the way.
    if (operation.rawBody)
        QCOMPARE(request.body, operation.body);
    else if (operation.body.isEmpty())
        QCOMPARE(request.body, QByteArray());
    else
        QCOMPARE(jsonValue(request.body), jsonValue(operation.body));

    // The time-out never shows on the wire, so it is read from the request the session was handed.
    // A single entry also shows that the client made no second attempt.
    QCOMPARE(f.session.requests.size(), 1);
    QCOMPARE(f.session.requests.first().transferTimeout(), operation.timeoutMs);
}

void TestBucketAPIClient::withNothingListeningEveryOperationIsNotRunning()
{
    testsupport::ClosedLoopbackPort closed;
    // With a base address given, the fixture does not start its own server, so started stays false
    // and is not checked here.
    ClientFixture f(closed.baseUrl());
    for (const OperationCase& operation : operationCases()) {
        const QByteArray name = operation.name;
        QJsonValue result;
        const QString failure = failureOf([&] { result = callOperation(operation, *f.client); });
        // This operation hides its failures behind an empty list, so a refused connection looks
        // like a guest without containers.
        if (name == "shellContainers") {
            QCOMPARE(failure, QString());
            QCOMPARE(result, QJsonValue(QJsonArray()));
        } else if (name == "shellReadURL") {
            // Only builds an address, so it succeeds with nobody listening.
            QCOMPARE(failure, QString());
        } else {
            const QByteArray message = name + " gave " + failure.toUtf8();
            // All operations share this one test function, so the message has to name the one that
            // went wrong.
            QVERIFY2(failure == u"notRunning", message.constData());
        }
    }
}

void TestBucketAPIClient::statusesAreJudged_data()
{
    // "get" runs health, "post" runs createSampleContent and "postVoid" runs start, whose
    // successful reply is not decoded.
    QTest::addColumn<QString>("call"); // get, post, postVoid
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure"); // empty: success

    // An informational status carries no body.
    QTest::newRow("199") << "get" << 199 << QByteArray()
                         << QStringLiteral("badStatus(199, body: \"\")");
    // Success covers 200 to 299; the rows for 199 and 300 sit just outside both ends.
    QTest::newRow("200") << "get" << 200 << kHealth << QString();
    QTest::newRow("299") << "get" << 299 << kHealth << QString();
    QTest::newRow("300") << "get" << 300 << QByteArray("x")
                         << QStringLiteral("badStatus(300, body: \"x\")");
    QTest::newRow("redirect is not followed")
        << "get" << 301 << QByteArray("moved") << QStringLiteral("badStatus(301, body: \"moved\")");
    // Shows how a body is quoted in the failure text: a quote gains a backslash, a backslash is
    // doubled, line feed and tab become \n and \t, and the accented letter stays readable.
    QTest::newRow("404 body kept as sent")
        << "get" << 404 << QByteArray("{\"error\":\"no \\\"x\\\"\"}\n\t\xc3\xa9")
        << QStringLiteral("badStatus(404, body: \"{\\\"error\\\":\\\"no "
                          "\\\\\\\"x\\\\\\\"\\\"}\\n\\t\u00e9\")");
    // A body that is not valid UTF-8 is reported as empty text, while the status is kept.
    QTest::newRow("500 body not UTF-8") << "post" << 500 << QByteArray("\xff\xfe broken")
                                        << QStringLiteral("badStatus(500, body: \"\")");
    // start ignores the body of a success, but a failure must still report it.
    QTest::newRow("409 for postVoid")
        << "postVoid" << 409 << QByteArray("already contains")
        << QStringLiteral("badStatus(409, body: \"already contains\")");
    QTest::newRow("200 empty for get")
        << "get" << 200 << QByteArray()
        << QStringLiteral("decoding(\"the reply is empty, not JSON\")");
    QTest::newRow("200 empty for post")
        << "post" << 200 << QByteArray()
        << QStringLiteral("decoding(\"the reply is empty, not JSON\")");
    // The same empty 200 that fails the two rows above is fine here, since there is no record to
    // decode.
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
    // The target is on the same server, so a redirect that was followed would show up as a second
    // request in the count below.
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
    // A handler answers every request the same way, so a repeated attempt could not hide the fault
    // behind a good reply.
    f.server.setHandler([kind](const HttpServerDouble::Request&) {
        if (kind == 0)
            return Response::dropped();
        if (kind == 1)
            return Response::notHttp();
        // Announces more body than it sends, then closes.
        Response response = Response::json(200, "{\"status\":");
        // Promises 500 bytes while the body has only 10, so closing the connection leaves the
        // reply visibly incomplete.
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
    // Named after the path that health() asks for, so the directory used as base address leads
    // straight to this file. It holds a valid record: what gets refused is the lack of a status,
    // not the content.
    QFile file(dir.filePath(QStringLiteral("health")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kHealth);
    file.close();
    ClientFixture f(QUrl::fromLocalFile(dir.path()));
    const QString failure = failureOf([&] { awaitTask(f.client->health()); });
    QCOMPARE(failure, QStringLiteral("badStatus(-1, body: \"no HTTP response\")"));
}

void TestBucketAPIClient::gitConfigNotFoundIsNone()
{
    ClientFixture f;
    QVERIFY(f.started);
    // Queued replies are used in order: the first gitConfig call meets the 404 and the second the
    // 500.
    f.server.enqueue(Response::text(404, "no webhook"));
    f.server.enqueue(Response::text(500, "boom"));
    // Starts out filled, so the std::nullopt checked below can only come from the call.
    std::optional<GitConfig> config = GitConfig{};
    QCOMPARE(failureOf([&] { config = awaitTask(f.client->gitConfig(kPoc, kId)); }), QString());
    QCOMPARE(config, std::nullopt);
    // Only a 404 means there is no configuration; other error statuses must still be thrown.
    QCOMPARE(failureOf([&] { awaitTask(f.client->gitConfig(kPoc, kId)); }),
             QStringLiteral("badStatus(500, body: \"boom\")"));
}

void TestBucketAPIClient::shellContainersNeverFail_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("containers");
    // The body would decode to a container, so the empty result shows that an error status is
    // judged before the body is read.
    QTest::newRow("500") << 500 << QByteArray("{\"containers\":[\"x\"]}") << QStringList();
    QTest::newRow("null") << 200 << QByteArray("null") << QStringList();
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << QStringList();
    QTest::newRow("wrong record") << 200 << QByteArray("{\"containers\":\"web\"}") << QStringList();
    QTest::newRow("empty list") << 200 << QByteArray("{\"containers\":[]}") << QStringList();
    // "z" before "a" would be swapped if the client sorted the names.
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
    // Awaited without failureOf on purpose: this operation is expected not to throw for any of
    // these rows.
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
    // Valid JSON without the key these operations look for. Both hand back nothing, so only
    // decoding the reply can reveal the gap.
    f.server.setDefaultResponse(Response::json(200, "{}"));
    const QString failure = failureOf([&] {
        if (operation == u"vibe")
            awaitTask(f.client->setVibeSyncEnabled(kPoc, kId, true));
        else
            awaitTask(f.client->authorizeSharedDockerVolume(kPoc, kId, kId, kId, kId));
    });
    // The missing key differs between the two rows, so only the text around its name is compared.
    QVERIFY2(failure.startsWith(u"decoding(\"key \\\""), qPrintable(failure));
    QVERIFY2(failure.endsWith(u"\\\": is missing\")"), qPrintable(failure));
}

void TestBucketAPIClient::requestsOverlap()
{
    ClientFixture f;
    QVERIFY(f.started);
    // The first request is left open until respond() is called; the second falls through to the
    // default reply.
    f.server.enqueue(Response::later());
    f.server.setDefaultResponse(Response::json(200, kHealth));

    std::optional<Health> first;
    std::optional<Health> second;
    // The lambdas are named because their coroutines reach f, first and second through the closure
    // after they resume; a temporary closure would be gone by then.
    auto firstTask = [&]() -> QCoro::Task<> { first = co_await f.client->health(); };
    auto secondTask = [&]() -> QCoro::Task<> { second = co_await f.client->health(); };
    QCoro::Task<> a = firstTask();
    QCoro::Task<> b = secondTask();
    // Both reach the guest while the first is still unanswered; the second is answered first.
    QVERIFY(f.server.waitForRequests(2));
    QTRY_VERIFY(second.has_value());
    QVERIFY(!first.has_value());
    // Requests are listed in order of arrival, so index 0 is the one still waiting, and its id
    // tells the server which exchange to complete.
    QVERIFY(f.server.respond(f.server.requests().at(0).id, Response::json(200, kHealth)));
    QTRY_VERIFY(first.has_value());
    QCOMPARE(*first, *second);
}

void TestBucketAPIClient::repliesBeyondTheLimitAreRefused_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("failure"); // empty: decoded
    // The limit itself is allowed and one byte more is refused, which pins the comparison to
    // "larger than".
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
    // JSON permits trailing spaces, so both rows carry a valid record and differ only in length.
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
    // Skips GET and the operation that sends nothing. The index still counts from the start of the
    // full list, because the test looks the case up there.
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
    // Must finish before the operation starts: it uses up the one queued good reply and leaves its
    // connection idle for the next request to pick up.
    awaitTask(f.client->health());

    const QString failure = failureOf([&] { callOperation(operation, *f.client); });
    QCOMPARE(failure, QStringLiteral("notRunning"));
    const QList<HttpServerDouble::Request> requests = f.server.requests();
    // Counts by method and target, so the earlier health request is not mistaken for an attempt.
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
            // The first bytes are a gzip header and the rest cannot be unpacked. The length is
            // given because the null byte would otherwise end the text: 4 header bytes plus 33
            // letters and dashes make 37.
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
        // The body brings its own status line and headers. The one chunk is whole, its 5 bytes
        // being {"sta, but the closing zero-length chunk never comes.
        response.body = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"sta\r\n";
        return response;
    });
    const QString failure = failureOf([&] { awaitTask(f.client->health()); });
    // This leniency is for the chunked row alone; the corrupt and the shortened bodies must always
    // give notRunning.
    if (kind == 0 && failure.startsWith(u"decoding("_qs)) {
        // Qt's HTTP layer takes a close that arrives together with the last bytes as the end of
        // the body, chunked or not; what is left is the cut body, which must not decode.
        return;
    }
    QCOMPARE(failure, QStringLiteral("notRunning"));
}

void TestBucketAPIClient::aDrippingReplyMeetsItsDeadline()
{
    // A guest that sends a byte now and then never lets the silence time-out fire; the whole
    // exchange still ends at its deadline.
    ClientFixture f;
    QVERIFY(f.started);
    // Shortens the overall deadline to 300 ms so that the test need not wait for the real one.
    f.client->setDeadlineCap(std::chrono::milliseconds(300));
    f.server.setDefaultResponse(Response::stream(HttpServerDouble::Streaming::Chunked));
    // Stays at -1 until the request has arrived, and the timer writes nothing before that.
    int streamId = -1;
    connect(&f.server, &HttpServerDouble::requestReceived, this,
            [&streamId](const HttpServerDouble::Request& request) { streamId = request.id; });
    QTimer drip;
    drip.setInterval(20);
    // The bytes are spaces, which JSON allows before a value, so nothing in the content gives the
    // client a reason to stop early.
    connect(&drip, &QTimer::timeout, this, [&] {
        if (streamId >= 0)
            f.server.streamWrite(streamId, " ");
    });
    drip.start();
    QTimer::singleShot(5000, this, [&] {
        drip.stop();
        if (streamId >= 0)
            f.server.streamClose(streamId);
    });
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(failureOf([&] { awaitTask(f.client->health()); }), QStringLiteral("notRunning"));
    // The bound lies between the 300 ms cap and the 5 s at which the dripping stops, so passing it
    // means the deadline ended the call and not the close of the stream.
    QVERIFY2(elapsed.elapsed() < 4000, qPrintable(QString::number(elapsed.elapsed())));
}

QTEST_GUILESS_MAIN(TestBucketAPIClient)
#include "tst_bucketapiclient.moc"
