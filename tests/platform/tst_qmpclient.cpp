/*
 * Checks QmpClient over a real local socket pair, with the test playing the other end by hand.
 * init() connects the two ends, nextCommand() takes what the client sent, and send() answers with
 * raw bytes, so a test controls line ends, order and splits. Client calls are coroutines that stay
 * pending until the matching bytes arrive, which is why each test keeps its task, answers, and
 * only then waits for the result.
 */
#include "VmTestSupport.h"

#include "platform/vm/QmpClient.h"
#include "support/TestPaths.h"

#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

using platform::QmpClient;
using testsupport::failureOf;

// Plays QEMU's side of one QMP connection.
class TestQmpClient final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void negotiatesAfterTheGreeting();
    void repliesAreMatchedByIdWithEventsInBetween();
    void errorRepliesThrowTheirDescription();
    void aClosedConnectionFailsWhatIsPending();
    void noGreetingBeforeTheEndFailsNegotiation();
    void messagesSentJustBeforeTheEndAreStillRead();

private:
    QJsonObject nextCommand();
    void send(const QByteArray& raw)
    {
        // The flush hands the bytes to the socket at once, without waiting for a turn of the event
        // loop.
        m_qemu->write(raw);
        m_qemu->flush();
    }

    QLocalServer m_server;
    // Owned by m_server, which is the parent of each connection it hands out.
    QLocalSocket* m_qemu = nullptr;
    std::unique_ptr<QmpClient> m_client;
    // Holds bytes read beyond the last command returned, since one read can bring several
    // commands.
    QByteArray m_received;
};

void TestQmpClient::init()
{
    static int run = 0;
    const QString path = testsupport::scratchRoot() + u"/qmp" + QString::number(++run);
    // A fresh path per test; the server must not be listening already, which is why cleanup()
    // closes it.
    QVERIFY(m_server.listen(path));
    auto* socket = new QLocalSocket;
    socket->connectToServer(path);
    QVERIFY(socket->waitForConnected(5000));
    QVERIFY(m_server.waitForNewConnection(5000));
    m_qemu = m_server.nextPendingConnection();
    m_client = std::make_unique<QmpClient>(socket);
    m_received.clear();
}

void TestQmpClient::cleanup()
{
    m_client.reset();
    m_server.close();
}

QJsonObject TestQmpClient::nextCommand()
{
    // Waits up to about five seconds, 50 tries of 100 ms. After a try without data the event loop
    // gets a turn, so the client can do its queued work and write.
    for (int tries = 0; !m_received.contains('\n') && tries < 50; ++tries) {
        if (!m_qemu->waitForReadyRead(100))
            QCoreApplication::processEvents();
        m_received += m_qemu->readAll();
    }
    const qsizetype end = m_received.indexOf('\n');
    // No full line in time gives an empty object, so the caller's checks on its fields fail
    // instead of the test hanging.
    if (end < 0)
        return {};
    const QJsonObject command = QJsonDocument::fromJson(m_received.left(end)).object();
    // Removes this command and its newline and keeps the rest: with two commands buffered, the
    // next call returns the second without reading.
    m_received.remove(0, end + 1);
    return command;
}

void TestQmpClient::negotiatesAfterTheGreeting()
{
    bool done = false;
    // A named closure: the coroutine refers to its captures after it suspends.
    auto negotiate = [&]() -> QCoro::Task<void> {
        co_await m_client->negotiate();
        done = true;
    };
    auto negotiation = negotiate();
    QCoreApplication::processEvents();
    // A zero wait only looks at what has already arrived, and true would mean the client spoke
    // first.
    QVERIFY(!m_qemu->waitForReadyRead(0)); // nothing before the greeting
    send(R"({"QMP": {"version": {}, "capabilities": ["oob"]}})"
         "\r\n");
    const QJsonObject command = nextCommand();
    QCOMPARE(command.value(QStringLiteral("execute")).toString(),
             QStringLiteral("qmp_capabilities"));
    // The reply must carry the id of the command just read, since that is how the client finds the
    // waiting call.
    send(R"({"return": {}, "id": )" +
         QByteArray::number(command.value(QStringLiteral("id")).toInteger()) + "}\r\n");
    QTRY_VERIFY(done);
}

void TestQmpClient::repliesAreMatchedByIdWithEventsInBetween()
{
    QSignalSpy events(m_client.get(), &QmpClient::eventReceived);
    QJsonObject first, second;
    auto queryA = [&]() -> QCoro::Task<void> {
        first = co_await m_client->execute(QStringLiteral("query-a"));
    };
    const QJsonObject arguments{{QStringLiteral("x"), 1}};
    auto queryB = [&]() -> QCoro::Task<void> {
        second = co_await m_client->execute(QStringLiteral("query-b"), arguments);
    };
    // Both tasks start here and stay pending side by side, so two commands are under way before
    // either gets a reply.
    auto a = queryA();
    auto b = queryB();
    const QJsonObject commandA = nextCommand();
    const QJsonObject commandB = nextCommand();
    QCOMPARE(commandB.value(QStringLiteral("arguments")).toObject(),
             (QJsonObject{{QStringLiteral("x"), 1}}));
    QVERIFY(commandA.value(QStringLiteral("id")) != commandB.value(QStringLiteral("id")));
    // Out of order, with an event between them and the second reply split in two writes.
    send(R"({"event": "RESET", "data": {"guest": true}})"
         "\n{\"return\": {\"b\": 2}, \"id\": " +
         QByteArray::number(commandB.value(QStringLiteral("id")).toInteger()) +
         "}\n{\"return\": {\"a\"");
    // Completes a line whose beginning went out in the write above. The client has to keep the
    // unfinished part until its newline comes.
    send(": 1}, \"id\": " + QByteArray::number(commandA.value(QStringLiteral("id")).toInteger()) +
         "}\n");
    QTRY_VERIFY(!first.isEmpty() && !second.isEmpty());
    QCOMPARE(first, (QJsonObject{{QStringLiteral("a"), 1}}));
    QCOMPARE(second, (QJsonObject{{QStringLiteral("b"), 2}}));
    // The event between the replies goes to the signal once and must not be taken for an answer to
    // either command.
    QCOMPARE(events.count(), 1);
    QCOMPARE(events.first().at(0).toString(), QStringLiteral("RESET"));
    QCOMPARE(events.first().at(1).toJsonObject(), (QJsonObject{{QStringLiteral("guest"), true}}));
}

void TestQmpClient::errorRepliesThrowTheirDescription()
{
    auto task = m_client->execute(QStringLiteral("system_powerdown"));
    const QJsonObject command = nextCommand();
    send(R"({"error": {"class": "GenericError", "desc": "not now"}, "id": )" +
         QByteArray::number(command.value(QStringLiteral("id")).toInteger()) + "}\n");
    // The message joins the command's name and the reply's "desc"; the error class does not appear
    // in it.
    QCOMPARE(failureOf<platform::VirtualMachineError>(std::move(task)),
             QStringLiteral("QEMU refused system_powerdown: not now"));
}

void TestQmpClient::aClosedConnectionFailsWhatIsPending()
{
    QSignalSpy closed(m_client.get(), &QmpClient::closed);
    auto task = m_client->execute(QStringLiteral("quit"));
    // Reading the command first makes sure it was really sent, so the close hits a call waiting
    // for its reply.
    nextCommand();
    m_qemu->disconnectFromServer();
    QCOMPARE(failureOf<platform::VirtualMachineError>(std::move(task)),
             QStringLiteral("QEMU closed its control connection during quit."));
    QCOMPARE(closed.count(), 1);
    QVERIFY(!m_client->isOpen());
    // A call made after the close fails too, with a text of its own that tells it from one cut off
    // midway.
    QCOMPARE(failureOf<platform::VirtualMachineError>(m_client->execute(QStringLiteral("quit"))),
             QStringLiteral("The QEMU control connection is closed."));
}

void TestQmpClient::noGreetingBeforeTheEndFailsNegotiation()
{
    // No greeting has been sent, so the negotiation is still waiting for it when the connection
    // ends.
    auto task = m_client->negotiate();
    m_qemu->disconnectFromServer();
    QCOMPARE(failureOf<platform::VirtualMachineError>(std::move(task)),
             QStringLiteral("QEMU closed its control connection before greeting."));
}

void TestQmpClient::messagesSentJustBeforeTheEndAreStillRead()
{
    // QEMU's last words (its SHUTDOWN event) come right before it closes the connection.
    QSignalSpy events(m_client.get(), &QmpClient::eventReceived);
    send(R"({"event": "SHUTDOWN", "data": {"guest": true, "reason": "guest-shutdown"}})"
         "\n");
    m_qemu->disconnectFromServer();
    // The event and the end of the connection may both be waiting by now; the event must still be
    // delivered, exactly once.
    m_client->drain();
    QTRY_VERIFY(!m_client->isOpen());
    QCOMPARE(events.count(), 1);
    QCOMPARE(events.first().at(0).toString(), QStringLiteral("SHUTDOWN"));
}

// Supplies main() with a QCoreApplication, whose event loop the sockets and coroutines need, and
// no graphical part.
QTEST_GUILESS_MAIN(TestQmpClient)
#include "tst_qmpclient.moc"
