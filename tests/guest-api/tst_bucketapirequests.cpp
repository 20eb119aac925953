// BucketAPIClient's requests and errors: the error text forms, the path, path pieces and
// time-out of a request, the shell's read address and the secret read for every request.

#include "OperationCases.h"
#include "support/WaitFor.h"

#include <QTest>

using namespace guesttest;
using testsupport::HttpServerDouble;
using ClientError = BucketAPIClient::ClientError;
using Response = HttpServerDouble::Response;
using testsupport::failureOf;

namespace {

// The scope and Runner id for calls whose test is about something else. Both are plain ASCII
// without reserved characters, so they show up unchanged in an expected path such as
// /poc/local/buckets/b1.
const QString kPoc = QStringLiteral("local");
const QString kId = QStringLiteral("b1");
} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name. That test then runs once per row, so the clients and servers it builds as
// locals are new for every row and no recorded request carries over.
class TestBucketAPIRequests final : public QObject {
    Q_OBJECT
private slots:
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
};

void TestBucketAPIRequests::errorTextForms_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("form");
    // The kinds travel through the table as int, a type QFETCH can read back without registering
    // the enum with Qt's meta-type system. errorTextForms casts them back.
    const int bad = int(ClientError::Kind::badStatus);
    const int decoding = int(ClientError::Kind::decoding);
    QTest::newRow("notRunning") << int(ClientError::Kind::notRunning) << 0 << QString()
                                << QStringLiteral("notRunning");
    // Status -1 marks a failure for which no HTTP status exists; the reason takes the place of the
    // body.
    QTest::newRow("no HTTP response")
        << bad << -1 << QStringLiteral("no HTTP response")
        << QStringLiteral("badStatus(-1, body: \"no HTTP response\")");
    // A quote, backslash, newline, carriage return and tab in the body must each come out as a
    // two-character escape, so the text form stays on one line and its closing quote is
    // unambiguous.
    QTest::newRow("403 with escapes")
        << bad << 403 << QStringLiteral("a\"b\\c\nd\re\tf")
        << QStringLiteral("badStatus(403, body: \"a\\\"b\\\\c\\nd\\re\\tf\")");
    // A null body still prints its pair of quotes.
    QTest::newRow("empty body") << bad << 500 << QString()
                                << QStringLiteral("badStatus(500, body: \"\")");
    QTest::newRow("decoding") << decoding << 0 << QStringLiteral("key \"x\": is missing")
                              << QStringLiteral("decoding(\"key \\\"x\\\": is missing\")");
}

void TestBucketAPIRequests::errorTextForms()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, form);
    // The factories return the same type, so one lambda called on the spot can build the error for
    // any row. notRunning breaks out of the switch to the last return, which gives the lambda a
    // result on every path.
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
    // what() hands out bytes, so they are decoded as UTF-8 before the comparison with the same
    // expected form.
    QCOMPARE(QString::fromUtf8(error.what()), form);
}

void TestBucketAPIRequests::errorEquality()
{
    QVERIFY(ClientError::notRunning() == ClientError::notRunning());
    QVERIFY(ClientError::badStatus(404, QStringLiteral("a")) ==
            ClientError::badStatus(404, QStringLiteral("a")));
    // The next two checks change one part at a time, first the body and then the status, to show
    // that each counts by itself.
    QVERIFY(!(ClientError::badStatus(404, QStringLiteral("a")) ==
              ClientError::badStatus(404, QStringLiteral("b"))));
    QVERIFY(!(ClientError::badStatus(404, QStringLiteral("a")) ==
              ClientError::badStatus(500, QStringLiteral("a"))));
    // An empty decoding text must not make the error equal to one of another kind.
    QVERIFY(!(ClientError::decoding(QString()) == ClientError::notRunning()));
    QVERIFY(ClientError::decoding(QStringLiteral("x")) ==
            ClientError::decoding(QStringLiteral("x")));
}

void TestBucketAPIRequests::makeRequestBuildsPathAndTimeOut_data()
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
    // Just one leading slash is taken off before joining: //x becomes /x, and the joining slash
    // makes it //x again.
    QTest::newRow("only one slash dropped")
        << base << "//x" << QByteArray("http://127.0.0.1:5175//x") << 60'000;
    QTest::newRow("base with trailing slash")
        << base + u'/' << "/health" << QByteArray("http://127.0.0.1:5175/health") << 60'000;
    QTest::newRow("base with a path")
        << base + u"/api" << "/health" << QByteArray("http://127.0.0.1:5175/api/health") << 60'000;
    // The path is not parsed as a URL: ? and # are encoded as %3F and %23, so they can't begin a
    // query or fragment, while = stays as it is.
    QTest::newRow("question mark stays in the path")
        << base << "/a?b=1#c" << QByteArray("http://127.0.0.1:5175/a%3Fb=1%23c") << 60'000;
    QTest::newRow("blank and non-ASCII")
        << base << "/a b/\u00e9" << QByteArray("http://127.0.0.1:5175/a%20b/%C3%A9") << 60'000;
    // %2F is already a valid escape and is left alone. The last % has no hex digits after it, so
    // it becomes %25.
    QTest::newRow("existing escape kept, lone percent encoded")
        << base << "/a%2Fb/100%" << QByteArray("http://127.0.0.1:5175/a%2Fb/100%25") << 60'000;
    // Paths ending in /start or /restart get 600'000 ms, ten minutes, while the other rows get
    // 60'000 ms, one minute.
    QTest::newRow("start") << base << "/poc/l/buckets/b/start"
                           << QByteArray("http://127.0.0.1:5175/poc/l/buckets/b/start") << 600'000;
    QTest::newRow("restart") << base << "x/restart" << QByteArray("http://127.0.0.1:5175/x/restart")
                             << 600'000;
    QTest::newRow("shell start") << base << "/p/shell/start"
                                 << QByteArray("http://127.0.0.1:5175/p/shell/start") << 600'000;
    // The last segment has to match in full; one that only begins with start keeps the short
    // time-out.
    QTest::newRow("start-progress")
        << base << "/p/start-progress" << QByteArray("http://127.0.0.1:5175/p/start-progress")
        << 60'000;
    QTest::newRow("letter case counts")
        << base << "/p/Start" << QByteArray("http://127.0.0.1:5175/p/Start") << 60'000;
    QTest::newRow("start with slash after")
        << base << "/p/start/" << QByteArray("http://127.0.0.1:5175/p/start/") << 60'000;
    // The finished URL ends in /start, yet the time-out is the short one: the ending is looked for
    // in the path as passed in, which has no slash here.
    QTest::newRow("bare start") << base << "start" << QByteArray("http://127.0.0.1:5175/start")
                                << 60'000;
}

void TestBucketAPIRequests::makeRequestBuildsPathAndTimeOut()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QByteArray, url);
    QFETCH(int, timeoutMs);
    // The session is declared before the client that receives its address, so it is destroyed
    // after it.
    RecordingSession session;
    const BucketAPIClient client(
        QUrl(base), [] { return QStringLiteral("s"); }, &session);
    const BucketAPIClient::Request request = client.makeRequest(path, "GET");
    // The encoded bytes are compared because a decoded form could hide whether a character was
    // escaped.
    QCOMPARE(request.request.url().toEncoded(), url);
    QCOMPARE(request.request.transferTimeout(), timeoutMs);
    QCOMPARE(request.method, QByteArray("GET"));
    // makeRequest sets no raw headers, so the secret is not part of the request at this point.
    QVERIFY(request.request.rawHeaderList().isEmpty());
}

void TestBucketAPIRequests::pathPiecesAreSingleSegments_data()
{
    QTest::addColumn<QString>("piece");
    QTest::addColumn<QByteArray>("segment");
    QTest::newRow("plain") << "my-app_1.2~x" << QByteArray("my-app_1.2~x");
    QTest::newRow("blank") << "my app" << QByteArray("my%20app");
    // Encoding the slashes keeps the piece in one segment. The dots between them are then ordinary
    // text and can't climb out of the path.
    QTest::newRow("slash") << "../../health" << QByteArray("..%2F..%2Fhealth");
    QTest::newRow("question mark and hash") << "a?b#c" << QByteArray("a%3Fb%23c");
    // A piece is plain text, unlike the path given to makeRequest, where an existing escape is
    // kept. Its percent sign is therefore encoded, and %252F decodes once to the %2F that was
    // passed in.
    QTest::newRow("percent") << "%2F" << QByteArray("%252F");
    QTest::newRow("non-ASCII") << "caf\u00e9" << QByteArray("caf%C3%A9");
    // Only . and .. have a special meaning as segments, so three dots are accepted unchanged.
    QTest::newRow("three dots") << "..." << QByteArray("...");
    QTest::newRow("marks allowed in a segment")
        << "a:b@c!$&'()*+,=" << QByteArray("a:b@c!$&'()*+,=");
    // Not in the character set for URL paths, although RFC 3986 allows it in a segment.
    QTest::newRow("semicolon") << "a;b" << QByteArray("a%3Bb");
}

void TestBucketAPIRequests::pathPiecesAreSingleSegments()
{
    QFETCH(QString, piece);
    QFETCH(QByteArray, segment);
    ClientFixture f;
    QVERIFY(f.started);
    // Each of the three calls below needs an answer before its await can finish, and this one
    // reply serves them all.
    f.server.setDefaultResponse(Response::json(200, "{}"));
    // The same piece as scope, Runner id, session id and volume key.
    awaitTask(f.client->stop(piece, piece, std::nullopt));
    awaitTask(f.client->stopShell(kPoc, kId, piece));
    awaitTask(f.client->revokeSharedDockerVolume(kPoc, kId, piece));
    const QList<HttpServerDouble::Request> requests = f.server.requests();
    // The count is checked first because QCOMPARE leaves the test on a mismatch, which keeps at()
    // below from reading past the end of the list.
    QCOMPARE(requests.size(), 3);
    // rawPath is compared with the segment still encoded, in both places where stop puts the
    // piece.
    QCOMPARE(requests.at(0).rawPath, "/poc/" + segment + "/buckets/" + segment + "/stop");
    QCOMPARE(requests.at(1).rawPath, "/poc/local/buckets/b1/shell/" + segment + "/stop");
    QCOMPARE(requests.at(2).rawPath,
             "/poc/local/buckets/b1/shared-docker-volumes/" + segment + "/authorization");
}

void TestBucketAPIRequests::unsafePathPiecesAreRefusedBeforeSending_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("piece");
    QTest::addColumn<QString>("failure");
    // Encoding can't help with these three values: an empty piece leaves no segment, and dots are
    // not changed by percent-encoding, so . and .. would still be taken as path steps. Each value
    // is tried in six places, which makes 18 rows.
    for (const QString& piece : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        const QByteArray tag = piece.isEmpty() ? QByteArray("empty") : piece.toUtf8();
        // Builds row names such as "scope empty". The return type is spelled out as a reference
        // because the values streamed in afterwards must reach the row in Qt's table.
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

void TestBucketAPIRequests::unsafePathPiecesAreRefusedBeforeSending()
{
    QFETCH(QString, where);
    QFETCH(QString, piece);
    QFETCH(QString, failure);
    ClientFixture f;
    QVERIFY(f.started);
    // The server would answer with success, so a request that slipped through would not fail for
    // some other reason and hide a missing check.
    f.server.setDefaultResponse(Response::json(200, "{\"authorized\":true}"));
    // The await is inside the lambda so that a failure raised while the task runs is caught too.
    // where picks the call, and only the argument under test is bad.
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
    // Zero in both lists shows that the piece is refused before a request reaches the session, not
    // merely before it reaches the server.
    QCOMPARE(f.session.requests.size(), 0);
    QCOMPARE(f.server.requests().size(), 0);
}

void TestBucketAPIRequests::shellReadAddressIsOnTheFixedLoopback()
{
    RecordingSession session;
    const BucketAPIClient client(
        QUrl(QStringLiteral("http://localhost:9999/base")), [] { return QStringLiteral("s"); },
        &session);
    // Host, port and path of the client's base, localhost:9999/base, are all absent from the
    // result. The pieces are still encoded as single segments, for instance a/b as a%2Fb.
    QCOMPARE(
        client
            .shellReadURL(QStringLiteral("my scope"), QStringLiteral("a/b"), QStringLiteral("s 1?"))
            .toEncoded(),
        QByteArray("http://127.0.0.1:5175/poc/my%20scope/buckets/a%2Fb/shell/s%201%3F/read"));
    // A refused piece gives an empty QUrl here instead of a failure, so a caller has to check the
    // address before using it.
    QCOMPARE(client.shellReadURL(kPoc, kId, QStringLiteral("..")), QUrl());
    QCOMPARE(client.shellReadURL(QString(), kId, QStringLiteral("s")), QUrl());
    // Building the address sends nothing.
    QCOMPARE(session.requests.size(), 0);
}

void TestBucketAPIRequests::secretIsReadForEachRequest()
{
    ClientFixture f;
    QVERIFY(f.started);
    f.server.setDefaultResponse(Response::json(200, "{}"));
    awaitTask(f.client->setAutoStart(kPoc, kId, true));
    // The secret changes while the client stays the same. A client that kept the first value would
    // send it again with the second request.
    f.secret = QStringLiteral("regenerated");
    awaitTask(f.client->setAutoStart(kPoc, kId, false));
    const auto requests = f.server.requests();
    QCOMPARE(requests.size(), 2);
    // The non-ASCII letter shows that the header value is sent as UTF-8.
    QCOMPARE(requests.at(0).header("X-Tarnwick-Secret"), QStringLiteral("s3cr\u00e9t-1").toUtf8());
    QCOMPARE(requests.at(1).header("X-Tarnwick-Secret"), QByteArray("regenerated"));
}

// The guiless main creates a QCoreApplication, enough for an event loop without a display. The moc
// output is included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestBucketAPIRequests)
#include "tst_bucketapirequests.moc"
