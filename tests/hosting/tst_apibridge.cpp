// The local API bridge: loopback listener, joining clients to the guest, copying both ways.

#include "ControllerTestSupport.h"

#include "core/Clock.h"
#include "hosting/APIBridge.h"
#include "hosting/LocalAPISession.h"
#include "support/FakeVirtualMachine.h"
#include "support/TestPaths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QTest>

#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace OstrelBridgeError = hosting::OstrelBridgeError;
using hosting::VMController;
using hosting::VMState;
using testsupport::FakeMachineScript;
using namespace std::chrono_literals;

namespace {

// Runs a controller over a scripted machine, opens its bridge, and plays both outer parties: a
// plain TCP client on the loopback port and the guest's end taken from the script. The order is
// fixed: runningController first, then startAPIBridge, then a wait until the recorder knows the
// listening port. Tests that pass port 0 let the system choose one and read it from the recorder.
// The recorder's event list is the evidence for what the bridge did, beside the bytes that come
// through.
constexpr quint32 guestPort = 5175;

// Returns an empty descriptor on failure, so callers check isValid. Success means that the kernel
// put the connection in the listen queue; the bridge may not have accepted it yet, and its guest
// connection may still fail.
platform::UniqueFd connectTo(quint16 port)
{
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

// A socket listening on a free loopback port, standing for another program that holds it.
platform::UniqueFd holdPort(quint16* port)
{
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still zero here, so the kernel picks a free one. Nothing ever
    // accepts on this socket, so a client that did connect would stay in its queue, where
    // hasWaitingConnection can see it.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 1) != 0)
        return {};
    // Reads back the port that bind chose, in network byte order. On the failure path above, the
    // caller's port is left as it was.
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

bool canBind(quint16 port)
{
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Connections that were closed a moment ago can linger on the port and make a plain bind fail.
    // With this option they do not count, while a socket still listening there does.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(fd.get(), 1) == 0;
}

// The threads of this process, as the kernel counts them.
int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The label is eight characters long, so for "Threads:\t12" the rest is a tab and the number,
    // and the result is 12. A status without such a line gives -1, like one that cannot be opened.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

// Whether a connection waits in the listening socket's queue.
bool hasWaitingConnection(int listenFd)
{
    pollfd ready{listenFd, POLLIN, 0};
    // A listening socket polls as readable while its accept queue holds a connection. The zero
    // time-out makes this a look at the present moment, and nothing is accepted by it.
    return ::poll(&ready, 1, 0) == 1;
}

QByteArray pattern(qsizetype size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    // The values repeat after 251 bytes, a prime, so the pattern does not line up with blocks of a
    // round size. A block of 4096 bytes moves it on by 80 places (4096 = 16 * 251 + 80), so a lost
    // or swapped block changes the data and not just its length.
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(seed + i % 251);
    return data;
}

} // namespace

class TestAPIBridge final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void messages_data();
    void messages();
    void copiesBothWaysWithoutStarvation();
    void piecesOfEverySizeArriveInOrder_data();
    void piecesOfEverySizeArriveInOrder();
    void messageTheGuestRefusesWaitsForIt();
    void halfClosePassesThrough();
    void secondStartChangesNothing();
    void takenPortIsAnErrorAndRetried();
    void refusedGuestClosesTheClient();
    void teardownClosesEverything();
    void busyGuestIsTriedAgainWithinABound_data();
    void busyGuestIsTriedAgainWithinABound();
    void idleClientsCostNoThreads();
    void secretNeverReachesAPortHeldByAnother();

private:
    std::unique_ptr<VMController>
    runningController(std::shared_ptr<hosting::LocalAPIGate> gate = {});
    // Waits for the next guest connection that the bridge opened and hands its descriptor to the
    // caller, who has to close it; the tests wrap it in a UniqueFd at once. The lambda is there
    // because a failing QTRY_VERIFY returns without a value. After such a failure the take below
    // still runs.
    int guestEnd()
    {
        [&] { QTRY_VERIFY(m_script->hasGuestEnd(guestPort)); }();
        return m_script->takeGuestEnd(guestPort);
    }

    QString m_root;
    std::shared_ptr<FakeMachineScript> m_script;
    // Controllers are given this clock's address, so each must be gone before the test object is.
    // They are locals of the test methods.
    core::SystemClock m_clock;
    std::unique_ptr<vmtest::Recorder> m_recorder;
};

void TestAPIBridge::init()
{
    static int run = 0;
    m_root = testsupport::scratchRoot() + u"/bridge" + QString::number(++run);
    QDir(m_root).removeRecursively();
    QVERIFY(QDir().mkpath(m_root + u"/Tarnwick/guest-build"));
    QFile disk(m_root + u"/Tarnwick/guest-build/ubuntu.img");
    QVERIFY(disk.open(QIODevice::WriteOnly));
    disk.write(QByteArray(4096, '\0'));
    disk.close();
    m_script = std::make_shared<FakeMachineScript>();
    // A new recorder for each test, because the tests compare whole event lists and exact counts,
    // which events from an earlier test would spoil.
    m_recorder = std::make_unique<vmtest::Recorder>();
}

void TestAPIBridge::cleanup()
{
    m_script.reset();
}

// Returns a controller whose machine has reported running, which the tests need before they ask
// for the bridge. A wait that runs out marks the test as failed but still returns the controller.
// The gate is empty unless a test passes one.
std::unique_ptr<VMController>
TestAPIBridge::runningController(std::shared_ptr<hosting::LocalAPIGate> gate)
{
    VMController::GuestImage image;
    image.boot.diskImageURL = m_root + u"/Tarnwick/guest-build/ubuntu.img";
    image.boot.variableStoreURL = m_root + u"/Tarnwick/guest-build/efi-vars.fd";
    VMController::Environment environment;
    environment.backend = std::make_shared<testsupport::FakeVirtualMachineBackend>(m_script);
    // Waits pass at once, in virtual time.
    environment.makeSleeper = [] {
        auto sleeper = std::make_unique<testsupport::ManualSleeper>();
        sleeper->setAutoAdvance(true);
        return sleeper;
    };
    environment.clock = &m_clock;
    environment.apiGate = std::move(gate);
    auto controller = std::make_unique<VMController>(image, 1ULL << 30, 1, environment);
    // Installed before start, so that the first state changes are recorded too.
    m_recorder->install(*controller);
    controller->start();
    [&] { QTRY_COMPARE(m_recorder->lastState(), VMState::running()); }();
    return controller;
}

void TestAPIBridge::messages_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("permission denied")
        << EACCES
        << QStringLiteral("Permission denied opening the local service port (127.0.0.1:5175). "
                          "Restart Velmora and try again.");
    QTest::newRow("address in use")
        << EADDRINUSE
        << QStringLiteral("Another Velmora is already running on this computer and holds the local "
                          "service port. Quit the other Velmora (check other Linux user "
                          "accounts), then relaunch this one.");
    // Stands for errors without a wording of their own, where the number itself goes into the
    // text. EADDRNOTAVAIL is 99 on common Linux platforms, which gives "errno 99".
    QTest::newRow("other") << EADDRNOTAVAIL
                           << QStringLiteral("Could not open the Ostrel port (127.0.0.1:5175, "
                                             "errno %1). Quit and reopen Velmora, then try again.")
                                  .arg(EADDRNOTAVAIL);
}

void TestAPIBridge::messages()
{
    QFETCH(int, error);
    QFETCH(QString, text);
    QCOMPARE(OstrelBridgeError::message(error), text);
}

void TestAPIBridge::copiesBothWaysWithoutStarvation()
{
    const auto controller = runningController();
    controller->startAPIBridge(0, guestPort);
    QTRY_VERIFY(m_recorder->listeningPort() != 0);
    const quint16 port = m_recorder->listeningPort();
    QCOMPARE(m_recorder->events().first(),
             QStringLiteral("listening 127.0.0.1:%1 -> vsock:5175").arg(port));

    // A first client whose guest never answers must not hold up a second one.
    const platform::UniqueFd idle = connectTo(port);
    QVERIFY(idle.isValid());
    // Taken before the second client connects, so that the next guestEnd belongs to that client.
    // Holding it keeps the silent pair open while the other one works.
    const platform::UniqueFd idleGuest(guestEnd());

    const platform::UniqueFd client = connectTo(port);
    QVERIFY(client.isValid());
    const platform::UniqueFd guest(guestEnd());
    const QByteArray request = pattern(100'000, 'a');
    QVERIFY(vmtest::writeAll(client.get(), request));
    QCOMPARE(vmtest::readBytes(guest.get(), request.size()), request);

    const QByteArray reply = pattern(3'000'000, 'k');
    QVERIFY(vmtest::writeAll(guest.get(), reply));
    QCOMPARE(vmtest::readBytes(client.get(), reply.size()), reply);
    // Retried, because the recorder may learn of an event after the bytes have already arrived.
    QTRY_COMPARE(m_recorder->events().count(QStringLiteral("accepted client")), 2);
    QCOMPARE(m_recorder->events().count(QStringLiteral("connected guest vsock:5175")), 2);
}

void TestAPIBridge::piecesOfEverySizeArriveInOrder_data()
{
    QTest::addColumn<bool>("fromGuest");
    QTest::newRow("guest to client") << true;
    QTest::newRow("client to guest") << false;
}

// Small writes are passed on through a buffer and larger ones through a pipe; pieces around the
// boundary, written faster than the reader takes them (the client's receive buffer is small),
// must arrive whole and in order either way, also when the other end takes only part of one.
void TestAPIBridge::piecesOfEverySizeArriveInOrder()
{
    QFETCH(bool, fromGuest);
    const auto controller = runningController();
    controller->startAPIBridge(0, guestPort);
    QTRY_VERIFY(m_recorder->listeningPort() != 0);
    platform::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Set before connecting, because TCP settles its window scaling during the handshake. This is
    // why the test opens the socket itself instead of calling connectTo.
    const int smallBuffer = 4096;
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_recorder->listeningPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0);
    const platform::UniqueFd guest(guestEnd());

    QList<QByteArray> pieces;
    QByteArray expected;
    // Sizes just below, at and above 4096, with tiny and large ones around them. One round is
    // 91,352 bytes, and 140 pieces make twenty rounds, 1,827,040 bytes in all. Sizes repeat after
    // 7 pieces and seeds after 26, so a size and seed meet again only after 182: no two pieces
    // here are alike, and a swap would show.
    const qsizetype sizes[] = {1, 63, 4095, 4096, 4097, 9000, 70'000};
    for (int i = 0; i < 140; ++i) {
        pieces.append(pattern(sizes[i % std::size(sizes)], char('a' + i % 26)));
        expected += pieces.last();
    }
    const int writer = fromGuest ? guest.get() : client.get();
    const int reader = fromGuest ? client.get() : guest.get();
    std::atomic<bool> written{true};
    // Writing has its own thread so that reading goes on at the same time. In one thread, a write
    // that blocks on full sockets would wait for a reader that has not begun.
    std::thread writing([&] {
        for (const QByteArray& piece : pieces)
            if (!vmtest::writeAll(writer, piece))
                written = false;
    });
    const QByteArray received = vmtest::readBytes(reader, expected.size());
    // Joined before the checks below: a failing check returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    writing.join();
    QVERIFY(written);
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
}

// Small messages go on through the bridge's buffer; once the guest's socket is full, the one it
// refuses must wait for it, not be lost or cut, while the bridge reads nothing more.
void TestAPIBridge::messageTheGuestRefusesWaitsForIt()
{
    const auto controller = runningController();
    controller->startAPIBridge(0, guestPort);
    QTRY_VERIFY(m_recorder->listeningPort() != 0);
    const platform::UniqueFd client = connectTo(m_recorder->listeningPort());
    QVERIFY(client.isValid());
    const platform::UniqueFd guest(guestEnd());
    const auto queued = [&] {
        // FIONREAD tells how many bytes wait in the guest's socket without taking them out, so
        // watching does not make the room that the test wants used up.
        int bytes = 0;
        ::ioctl(guest.get(), FIONREAD, &bytes);
        return qint64(bytes);
    };
    // Each message is sent once the one before it reached the guest, so the bridge reads them
    // one by one. Once the guest's socket holds a good deal, a message that does not arrive
    // within a moment was refused; before that, the bridge is only slow.
    constexpr qint64 plenty = 256 * 1024;
    QByteArray expected;
    for (int i = 0;; ++i) {
        const QByteArray message = pattern(1000, char('a' + i % 26));
        QVERIFY(vmtest::writeAll(client.get(), message));
        expected += message;
        const QDeadlineTimer moment(200);
        const QDeadlineTimer limit(10000);
        // Ends when everything sent has arrived, or when 200 ms have passed with more than 262,144
        // bytes queued. With 300,000 sent and 299,000 queued after that time, the last message
        // counts as refused. With 5,000 sent and 4,000 queued the loop keeps waiting, and the test
        // fails after ten seconds.
        while (queued() < expected.size() && !(moment.hasExpired() && queued() > plenty)) {
            QVERIFY2(!limit.hasExpired(), "the bridge passes nothing on");
            std::this_thread::yield();
        }
        if (queued() < expected.size())
            break;
        // Bounds the loop where nothing is ever refused: 64 MiB is about 67,000 messages of 1000
        // bytes.
        QVERIFY2(expected.size() < 64 * 1024 * 1024, "the guest's socket never filled");
    }
    // This first read from the guest's end makes room again, so the refused message has to follow
    // as the last 1000 bytes, complete and in its place.
    QCOMPARE(vmtest::readBytes(guest.get(), expected.size()), expected);
}

void TestAPIBridge::halfClosePassesThrough()
{
    const auto controller = runningController();
    controller->startAPIBridge(0, guestPort);
    QTRY_VERIFY(m_recorder->listeningPort() != 0);
    const platform::UniqueFd client = connectTo(m_recorder->listeningPort());
    QVERIFY(client.isValid());
    const platform::UniqueFd guest(guestEnd());

    QVERIFY(vmtest::writeAll(client.get(), "GET /health HTTP/1.0\r\n\r\n"));
    // Closes the sending half only; the client can still receive. The bridge has to pass on this
    // end of stream without ending the other direction.
    QVERIFY(::shutdown(client.get(), SHUT_WR) == 0);
    // The guest reads the request and then end of stream, and can still answer.
    QCOMPARE(vmtest::readUntil(guest.get()), QByteArray("GET /health HTTP/1.0\r\n\r\n"));
    QVERIFY(vmtest::writeAll(guest.get(), "HTTP/1.0 200 OK\r\n\r\nhealthy"));
    QVERIFY(::shutdown(guest.get(), SHUT_WR) == 0);
    QCOMPARE(vmtest::readUntil(client.get()), QByteArray("HTTP/1.0 200 OK\r\n\r\nhealthy"));
}

void TestAPIBridge::secondStartChangesNothing()
{
    const auto controller = runningController();
    controller->startAPIBridge(0, guestPort);
    QTRY_VERIFY(m_recorder->listeningPort() != 0);
    controller->startAPIBridge(0, guestPort);
    QVERIFY(controller->hasActiveMachine()); // the queue has run the second start
    // The one event is the first start's listening report. A second listener or an error would
    // have added another.
    QCOMPARE(m_recorder->events().size(), 1);
    QCOMPARE(m_recorder->lastState(), VMState::running());
}

void TestAPIBridge::takenPortIsAnErrorAndRetried()
{
    quint16 port = 0;
    // Held before the bridge is asked for, so that its bind meets a port in use. It is not const
    // because the test lets go of the port later.
    platform::UniqueFd other = holdPort(&port);
    QVERIFY(other.isValid());
    const auto controller = runningController();
    controller->startAPIBridge(port, guestPort);
    const QString text = OstrelBridgeError::message(EADDRINUSE);
    // Hosting reports the failure instead of looking ready with nothing answering, and the
    // machine nothing can reach is stopped rather than left holding its disk.
    QTRY_COMPARE(m_recorder->lastState(), VMState::error(text));
    // The error text is the whole list, so no listening event came before it.
    QCOMPARE(m_recorder->events(), QStringList{text});
    QVERIFY(!controller->hasActiveMachine());

    // The next start tries again.
    other.reset();
    controller->start();
    QTRY_COMPARE(m_recorder->lastState(), VMState::running());
    controller->startAPIBridge(port, guestPort);
    // The port is a fixed one here, so this also shows that the bridge got the very port that was
    // held before.
    QTRY_COMPARE(m_recorder->listeningPort(), port);
    const platform::UniqueFd client = connectTo(port);
    QVERIFY(client.isValid());
    const platform::UniqueFd guest(guestEnd());
    QVERIFY(vmtest::writeAll(client.get(), "ping"));
    QCOMPARE(vmtest::readUntil(guest.get(), "ping"), QByteArray("ping"));
}

void TestAPIBridge::refusedGuestClosesTheClient()
{
    m_script->refusedPorts.insert(guestPort); // the guest service does not listen yet
    const auto controller = runningController();
    controller->startAPIBridge(0, guestPort);
    // The port opens although the guest refuses, because the guest is contacted for a client and
    // not when the bridge starts.
    QTRY_VERIFY(m_recorder->listeningPort() != 0);
    const platform::UniqueFd client = connectTo(m_recorder->listeningPort());
    QVERIFY(client.isValid());
    QVERIFY(vmtest::writeAll(client.get(), "GET /health HTTP/1.1\r\n\r\n"));
    QCOMPARE(vmtest::readUntil(client.get()), QByteArray()); // closed without a reply
    QTRY_VERIFY(m_recorder->events().contains(QStringLiteral("guest vsock connect failed")));
}

void TestAPIBridge::teardownClosesEverything()
{
    const auto controller = runningController();
    controller->startAPIBridge(0, guestPort);
    QTRY_VERIFY(m_recorder->listeningPort() != 0);
    const quint16 port = m_recorder->listeningPort();
    const platform::UniqueFd client = connectTo(port);
    const platform::UniqueFd guest(guestEnd());
    // Sent through to the guest first, so that the stop meets a pair in the middle of a stream.
    // Both ends must then see it end with no further bytes.
    QVERIFY(vmtest::writeAll(client.get(), "half"));
    QCOMPARE(vmtest::readUntil(guest.get(), "half"), QByteArray("half"));

    // The guest powers off: the machine is gone, and with it the bridge.
    m_recorder->recordStop(controller->stop());
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{true});
    QCOMPARE(vmtest::readUntil(client.get()), QByteArray());
    QCOMPARE(vmtest::readUntil(guest.get()), QByteArray());
    QVERIFY(canBind(port));
}

void TestAPIBridge::busyGuestIsTriedAgainWithinABound_data()
{
    QTest::addColumn<int>("busy");
    QTest::addColumn<bool>("joined");
    // The number is how often the guest answers that its queue is full before it accepts; -1
    // stands for no end to it.
    QTest::newRow("busy a few times") << 5 << true;
    QTest::newRow("busy for good") << -1 << false;
}

void TestAPIBridge::busyGuestIsTriedAgainWithinABound()
{
    QFETCH(int, busy);
    QFETCH(bool, joined);
    m_script->busyRefusals.insert(guestPort, busy); // the guest's queue is full
    const auto controller = runningController();
    controller->startAPIBridge(0, guestPort);
    QTRY_VERIFY(m_recorder->listeningPort() != 0);
    const platform::UniqueFd client = connectTo(m_recorder->listeningPort());
    QVERIFY(client.isValid());
    if (joined) {
        const platform::UniqueFd guest(guestEnd());
        QVERIFY(vmtest::writeAll(client.get(), "ping"));
        QCOMPARE(vmtest::readUntil(guest.get(), "ping"), QByteArray("ping"));
        // Five refusals and the connection that succeeds make six attempts, so the bridge stops
        // trying once it is joined.
        QCOMPARE(m_script->attempts(guestPort), busy + 1);
    } else {
        // Given up after the bound: the client is closed without a reply.
        QCOMPARE(vmtest::readUntil(client.get()), QByteArray());
        QTRY_VERIFY(m_recorder->events().contains(QStringLiteral("guest vsock connect failed")));
        const int attempts = m_script->attempts(guestPort);
        // The exact bound is left open: more than 10 attempts show that it kept trying, fewer than
        // 200 that it gives up. The sleepers advance by themselves, so the pauses between attempts
        // cost no real time.
        QVERIFY2(attempts > 10 && attempts < 200, qPrintable(QString::number(attempts)));
    }
    // A refusal that is not a full queue is never tried again.
    m_script->busyRefusals.clear();
    m_script->refusedPorts.insert(guestPort);
    // Counted after the first client's outcome is settled, so that the difference below belongs to
    // the second client alone.
    const int before = m_script->attempts(guestPort);
    const platform::UniqueFd refused = connectTo(m_recorder->listeningPort());
    QCOMPARE(vmtest::readUntil(refused.get()), QByteArray());
    QCOMPARE(m_script->attempts(guestPort), before + 1);
}

void TestAPIBridge::idleClientsCostNoThreads()
{
    const auto controller = runningController();
    controller->startAPIBridge(0, guestPort);
    QTRY_VERIFY(m_recorder->listeningPort() != 0);
    // Counted once the bridge listens, so that threads it needs without clients are already in the
    // figure.
    const int threadsBefore = threadCount();
    constexpr int clientCount = 300;
    std::vector<platform::UniqueFd> clients;
    std::vector<platform::UniqueFd> guests;
    for (int i = 0; i < clientCount; ++i) {
        clients.push_back(connectTo(m_recorder->listeningPort()));
        QVERIFY(clients.back().isValid());
    }
    // Pairs are matched by position: clients[i] and guests[i] belong together as long as
    // connections are accepted, joined and handed out in the order they were made. The round trips
    // at the end depend on this.
    for (int i = 0; i < clientCount; ++i)
        guests.emplace_back(guestEnd());
    QTRY_COMPARE(m_recorder->events().count(QStringLiteral("connected guest vsock:5175")),
                 clientCount);
    // Checked with all 300 pairs joined. Two more threads are tolerated; one for each client would
    // add 300.
    QVERIFY2(threadCount() <= threadsBefore + 2,
             qPrintable(QStringLiteral("%1 threads before, %2 with the clients")
                            .arg(threadsBefore)
                            .arg(threadCount())));
    // Every pair still works, the last as well as the first.
    for (const size_t i : {size_t(0), size_t(clientCount - 1)}) {
        QVERIFY(vmtest::writeAll(clients[i].get(), "hello"));
        QCOMPARE(vmtest::readUntil(guests[i].get(), "hello"), QByteArray("hello"));
        QVERIFY(vmtest::writeAll(guests[i].get(), "back"));
        QCOMPARE(vmtest::readUntil(clients[i].get(), "back"), QByteArray("back"));
    }
}

void TestAPIBridge::secretNeverReachesAPortHeldByAnother()
{
    quint16 port = 0;
    platform::UniqueFd other = holdPort(&port);
    QVERIFY(other.isValid());
    // The controller and the session below share this one gate. Through it, the state of the
    // bridge decides whether the session may use the port.
    const auto gate = std::make_shared<hosting::LocalAPIGate>();
    const auto controller = runningController(gate);
    controller->startAPIBridge(port, guestPort);
    QTRY_COMPARE(m_recorder->lastState(), VMState::error(OstrelBridgeError::message(EADDRINUSE)));

    hosting::LocalAPISession session(gate, port);
    // Builds a new request for each call, with the secret in a header. The caller owns the reply.
    const auto request = [&] {
        QNetworkRequest buckets(QUrl(QStringLiteral("http://127.0.0.1:%1/buckets").arg(port)));
        buckets.setRawHeader("X-Tarnwick-Secret", "the-secret");
        return session.get(buckets);
    };
    std::unique_ptr<QNetworkReply> refused(request());
    QTRY_VERIFY(refused->isFinished());
    QCOMPARE(refused->error(), QNetworkReply::ConnectionRefusedError);
    // No status code means that no HTTP response was received; the error alone would not tell
    // that.
    QVERIFY(!refused->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    // Nothing ever connected to the other program.
    QVERIFY(!hasWaitingConnection(other.get()));
    // Another port of the loopback address is none of the gate's business.
    QVERIFY(session.allows(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port + 1))));

    // Once the port is the bridge's own (the failed machine stopped; the next start bridges
    // again), requests go through to the guest.
    QTRY_VERIFY(!controller->hasActiveMachine());
    other.reset();
    controller->start();
    QTRY_COMPARE(m_recorder->lastState(), VMState::running());
    controller->startAPIBridge(port, guestPort);
    // The session may use the port only once it is the bridge's own, so the request has to wait
    // for the listening report.
    QTRY_COMPARE(m_recorder->listeningPort(), port);
    std::unique_ptr<QNetworkReply> sent(request());
    // The wait inside guestEnd also turns the event loop, which the session needs in order to
    // connect.
    const platform::UniqueFd guest(guestEnd());
    // Reads up to the blank line that ends an HTTP head, so the header is looked for in a complete
    // head.
    QVERIFY(vmtest::readUntil(guest.get(), "\r\n\r\n").contains("X-Tarnwick-Secret: the-secret"));

    // And after the bridge went, not any more.
    m_recorder->recordStop(controller->stop());
    // The gate is asked after the stop has completed, when the bridge has gone with its machine.
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{true});
    QVERIFY(!session.allows(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
}

// Gives the tests an event loop without a display; the retrying checks and the network session
// depend on it.
QTEST_GUILESS_MAIN(TestAPIBridge)
#include "tst_apibridge.moc"
