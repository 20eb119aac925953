// Fault injection of the guest simulator, seen through the real guest client, and the request log.

#include "SimFixture.h"

#include <QTest>

using namespace simtest;
using Fault = guestsim::GuestSimulator::Fault;

namespace {

// Sets *done after success and failure alike, so a caller can tell "still waiting" from "ended",
// and writes *failure only on an error. Both pointers must outlive the task.
QCoro::Task<> listInto(BucketAPIClient* client, bool* done, QString* failure)
{
    try {
        co_await client->listBuckets();
    } catch (const core::Error& error) {
        *failure = error.description();
    }
    *done = true;
}

} // namespace

// Each test builds its own fixture, adds faults to the simulator and then judges them by the error
// text the client reports. Where the order of events matters, the fixture's clock holds the answer
// back until the test releases it.
class TestGuestSimFaults final : public QObject {
    Q_OBJECT
private slots:
    void faultsReachTheClient_data();
    void faultsReachTheClient();
    void faultsMatchMethodAndPathAndRunOut();
    void aDelayedAnswerWaitsForTheScheduler();
    void requestsAreRecordedWithTheirAnswer();
};

// In these rows a status of 0 means that no status is set on the fault.
void TestGuestSimFaults::faultsReachTheClient_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<bool>("malformed");
    QTest::addColumn<QString>("expected"); // the start of the client's error text

    // The client's text quotes the body, so the quotes inside it appear escaped once more in the
    // expected value.
    QTest::newRow("status 500") << 500 << QByteArray("{\"error\":\"boom\"}") << false << false
                                << QStringLiteral(
                                       "badStatus(500, body: \"{\\\"error\\\":\\\"boom\\\"}\")");
    QTest::newRow("status 404, default body")
        << 404 << QByteArray() << false << false
        << QStringLiteral("badStatus(404, body: \"{\\\"error\\\":\\\"injected fault\\\"}\")");
    // A connection closed without an answer is reported as the guest not running, not as a bad
    // status.
    QTest::newRow("dropped") << 0 << QByteArray() << true << false << QStringLiteral("notRunning");
    QTest::newRow("malformed body")
        << 0 << QByteArray() << false << true << QStringLiteral("decoding(");
}

void TestGuestSimFaults::faultsReachTheClient()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, drop);
    QFETCH(bool, malformed);
    QFETCH(QString, expected);
    SimFixture f;
    Fault fault;
    fault.path = QStringLiteral("/buckets");
    // Left unset for the dropped and malformed rows, so that those are not also turned into a
    // status error.
    if (status != 0)
        fault.status = status;
    fault.body = body;
    fault.drop = drop;
    fault.malformedBody = malformed;
    f.sim.addFault(fault);

    const QString failure = failureOf([&] { awaitTask(f.client->listBuckets()); });
    QVERIFY2(failure.startsWith(expected), qPrintable(failure));
    // Only that route is touched.
    QCOMPARE(awaitTask(f.client->health()).status, QStringLiteral("healthy"));
}

// Shows in turn that a fault matches by method, ends after its number of uses, and acts ahead of
// the secret check.
void TestGuestSimFaults::faultsMatchMethodAndPathAndRunOut()
{
    SimFixture f;
    const QString id =
        awaitTask(f.client->createBucket(QStringLiteral("local"), QStringLiteral("site"),
                                         QStringLiteral("static"), QString()))
            .bucket.id;
    const QString vibe = u"/poc/local/buckets/" + id + u"/vibe-sync";
    Fault fault;
    fault.method = "POST";
    fault.path = vibe;
    fault.status = 503;
    fault.times = 2;
    f.sim.addFault(fault);

    QVERIFY(!awaitTask(f.client->vibeSyncEnabled(QStringLiteral("local"), id))); // GET: untouched
    // Exactly as many calls as the fault has uses; the third one, after the loop, must get
    // through.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(failureOf([&] {
                    awaitTask(f.client->setVibeSyncEnabled(QStringLiteral("local"), id, true));
                }).startsWith(QStringLiteral("badStatus(503")));
    }
    awaitTask(f.client->setVibeSyncEnabled(QStringLiteral("local"), id, true)); // used up
    QVERIFY(awaitTask(f.client->vibeSyncEnabled(QStringLiteral("local"), id)));

    // A fault comes before the secret check: it simulates the way to the guest failing.
    f.sim.addFault({"GET", QStringLiteral("/storage"), 502, {}, {}, false, false, -1});
    // With both a wrong secret and a fault in place the 502 wins. Once the faults are cleared, the
    // same call shows the 403 that was hidden behind it.
    f.clientSecret = QStringLiteral("wrong");
    QVERIFY(failureOf([&] {
                awaitTask(f.client->storage());
            }).startsWith(QStringLiteral("badStatus(502")));
    f.sim.clearFaults();
    QVERIFY(failureOf([&] {
                awaitTask(f.client->storage());
            }).startsWith(QStringLiteral("badStatus(403")));
}

// Holds back first a normal answer and then a drop. In the second part the clock is run again on
// every poll, because the repeated request queues a delayed drop of its own after the first has
// run.
void TestGuestSimFaults::aDelayedAnswerWaitsForTheScheduler()
{
    SimFixture f;
    Fault delayed;
    delayed.path = QStringLiteral("/buckets");
    // Not waited for in real time: the manual clock keeps the work until the test runs it.
    delayed.delay = std::chrono::seconds(30);
    f.sim.addFault(delayed);

    bool done = false;
    QString failure;
    QCoro::Task<> list = listInto(f.client.get(), &done, &failure);
    QTRY_COMPARE(f.clock.pending(), 1);
    // Several rounds of events give an answer sent too early the chance to arrive and fail the
    // check below.
    for (int i = 0; i < 20; ++i) // the connection stays open and unanswered
        QCoreApplication::processEvents();
    QVERIFY(!done);
    // A request is recorded when it arrives, with status 0 until it is answered; the same entry
    // later shows 200.
    QCOMPARE(f.sim.requests().last().status, 0);
    f.clock.runNext();
    QTRY_VERIFY(done);
    QCOMPARE(failure, QString()); // the normal answer, only later
    QCOMPARE(f.sim.requests().last().status, 200);

    // A delayed drop: nothing until the scheduler runs, then no answer at all.
    delayed.drop = true;
    // Takes the first fault out, so only the dropping one applies to the next request.
    f.sim.clearFaults();
    f.sim.addFault(delayed);
    done = false;
    QCoro::Task<> dropped = listInto(f.client.get(), &done, &failure);
    QTRY_COMPARE(f.clock.pending(), 1);
    QVERIFY(!done);
    // The network layer sends a request again once when its connection is dropped; the fault
    // applies to that one as well.
    QTRY_VERIFY((f.clock.runAll(), done));
    QCOMPARE(failure, QStringLiteral("notRunning"));
}

// Makes one open call, one accepted call and one refused call, and checks what the log keeps of
// each.
void TestGuestSimFaults::requestsAreRecordedWithTheirAnswer()
{
    SimFixture f;
    awaitTask(f.client->health());
    // The space in "team a" has to be encoded in the request, which makes the decoded path in the
    // log visible.
    awaitTask(f.client->createBucket(QStringLiteral("team a"), QStringLiteral("Site"),
                                     QStringLiteral("static"), QStringLiteral("2")));
    f.clientSecret = QStringLiteral("wrong");
    // failureOf catches the expected error, so the test can go on to the log.
    failureOf([&] { awaitTask(f.client->listBuckets()); });

    const QList<guestsim::GuestSimulator::RecordedRequest> requests = f.sim.requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[0].method, QByteArray("GET"));
    QCOMPARE(requests[0].path, QStringLiteral("/health"));
    // The client does not send its secret with an open call.
    QVERIFY(requests[0].header("X-Tarnwick-Secret").isEmpty());
    QCOMPARE(requests[0].status, 200);
    QCOMPARE(requests[1].path, QStringLiteral("/poc/team a/buckets")); // decoded
    // The header is asked for in lower case here and in mixed case above, as HTTP header names
    // ignore case.
    QCOMPARE(requests[1].header("x-tarnwick-secret"), f.secret.toUtf8());
    QVERIFY(requests[1].body.contains("\"version\":\"2\""));
    QCOMPARE(requests[1].status, 201);
    QCOMPARE(requests[2].status, 403);
    // Ids count from 0, so the third request has id 2. Refused requests are recorded as well.
    QCOMPARE(requests[2].id, 2);
    f.sim.clearRequests();
    QVERIFY(f.sim.requests().isEmpty());
}

QTEST_GUILESS_MAIN(TestGuestSimFaults)
#include "tst_guestsim_faults.moc"
