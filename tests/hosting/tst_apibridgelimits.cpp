// The local API bridge under a crowd of local clients: a bounded number of pairs, later clients
// waiting their turn, silent and idle clients let go but never a request in flight, the
// application's own calls ahead of the crowd, and a cap that follows the descriptor limit.

#include "hosting/APIBridge.h"
#include "hosting/LocalAPISession.h"
#include "support/FdIo.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

#include <atomic>
#include <memory>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

using hosting::APIBridge;
using platform::SocketConnection;
using platform::UniqueFd;
using namespace std::chrono_literals;

namespace {

constexpr quint32 guestPort = 5175;

UniqueFd connectTo(quint16 port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

// The guest side: every connection the bridge opens is one end of a socket pair whose other
// end the test holds, in the order they were opened. The clock is the test's.
struct Guest {
    std::mutex lock;
    std::vector<UniqueFd> ends;
    std::atomic<qint64> nowMs{0};

    APIBridge::Connect connect()
    {
        return [this] {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
                throw std::runtime_error("socketpair");
            const std::lock_guard guard(lock);
            ends.emplace_back(pair[1]);
            return SocketConnection(UniqueFd(pair[0]), guestPort);
        };
    }
    int count()
    {
        const std::lock_guard guard(lock);
        return int(ends.size());
    }
    int end(int index)
    {
        const std::lock_guard guard(lock);
        return ends.at(size_t(index)).get();
    }
    void close(int index)
    {
        const std::lock_guard guard(lock);
        ends.at(size_t(index)).reset();
    }
    APIBridge::Limits limits(int maxPairs)
    {
        APIBridge::Limits limits;
        limits.maxPairs = maxPairs;
        limits.descriptorReserve = 0;
        limits.now = [this] {
            return APIBridge::TimePoint(std::chrono::milliseconds(nowMs.load()));
        };
        return limits;
    }
};

// A round trip through a pair: the client's bytes reach its guest end and the answer comes back.
bool roundTrip(int client, int guest, const QByteArray& word)
{
    return testsupport::writeAll(client, word) && testsupport::readUntil(guest, word) == word &&
           testsupport::writeAll(guest, word) && testsupport::readUntil(client, word) == word;
}

// The stream has ended (or failed): the bridge closed the pair.
bool wasClosed(int client)
{
    if (!testsupport::readUntil(client, {}, 5000).isEmpty())
        return false;
    char byte = 0;
    const ssize_t n = ::recv(client, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

} // namespace

class TestAPIBridgeLimits final : public QObject {
    Q_OBJECT
private slots:
    void clientsBeyondTheLimitWaitTheirTurn();
    void crowdOfSilentClientsGivesWayToRequests();
    void requestInFlightIsNeverClosed();
    void ownCallsPassACrowd();
    void quietPairsAreLetGo_data();
    void quietPairsAreLetGo();
    void pairLimitFollowsTheDescriptorLimit_data();
    void pairLimitFollowsTheDescriptorLimit();
};

void TestAPIBridgeLimits::clientsBeyondTheLimitWaitTheirTurn()
{
    Guest guest;
    APIBridge bridge({}, {}, {}, guest.limits(3));
    QVERIFY(!bridge.listen(0, guestPort, guest.connect()));
    std::vector<UniqueFd> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectTo(bridge.port()));
        QTRY_COMPARE(guest.count(), i + 1);
    }
    // A fourth client waits in the listen queue, its request with it; nobody is closed for it.
    clients.push_back(connectTo(bridge.port()));
    QVERIFY(clients.back().isValid());
    QVERIFY(testsupport::writeAll(clients[3].get(), "late request"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(roundTrip(clients[size_t(i)].get(), guest.end(i), "still here"));
    QCOMPARE(guest.count(), 3);
    QCOMPARE(bridge.openPairCount(), 3);

    // A pair that ends makes room: the waiting client is taken and its request answered.
    clients[1].reset();
    guest.close(1);
    QTRY_COMPARE(guest.count(), 4);
    QCOMPARE(testsupport::readUntil(guest.end(3), "late request"), QByteArray("late request"));
    QVERIFY(testsupport::writeAll(guest.end(3), "answer"));
    QCOMPARE(testsupport::readUntil(clients[3].get(), "answer"), QByteArray("answer"));
    QTRY_COMPARE(bridge.openPairCount(), 3);
}

void TestAPIBridgeLimits::crowdOfSilentClientsGivesWayToRequests()
{
    Guest guest;
    APIBridge bridge({}, {}, {}, guest.limits(4));
    QVERIFY(!bridge.listen(0, guestPort, guest.connect()));
    // Silent clients take every pair; a request waits behind them, more silent ones behind it.
    std::vector<UniqueFd> silent;
    for (int i = 0; i < 4; ++i)
        silent.push_back(connectTo(bridge.port()));
    QTRY_COMPARE(guest.count(), 4);
    const UniqueFd request = connectTo(bridge.port());
    QVERIFY(testsupport::writeAll(request.get(), "GET /health"));
    for (int i = 0; i < 4; ++i)
        silent.push_back(connectTo(bridge.port()));

    // While clients wait, one that has said nothing for a second gives way (the first is kept
    // busy by its guest). The request was next in the queue.
    guest.nowMs += 1000;
    QVERIFY(testsupport::writeAll(guest.end(0), "x"));
    QTRY_COMPARE(guest.count(), 7);
    QCOMPARE(testsupport::readUntil(guest.end(4), "GET /health"), QByteArray("GET /health"));
    QVERIFY(testsupport::writeAll(guest.end(4), "200 OK"));
    QCOMPARE(testsupport::readUntil(request.get(), "200 OK"), QByteArray("200 OK"));
    QVERIFY(wasClosed(silent[1].get()));
    QCOMPARE(testsupport::readUntil(silent[0].get(), "x"), QByteArray("x"));
}

void TestAPIBridgeLimits::requestInFlightIsNeverClosed()
{
    Guest guest;
    APIBridge bridge({}, {}, {}, guest.limits(2));
    QVERIFY(!bridge.listen(0, guestPort, guest.connect()));
    const UniqueFd asking = connectTo(bridge.port());
    QTRY_COMPARE(guest.count(), 1);
    QVERIFY(testsupport::writeAll(asking.get(), "GET /slow"));
    QCOMPARE(testsupport::readUntil(guest.end(0), "GET /slow"), QByteArray("GET /slow"));
    UniqueFd other = connectTo(bridge.port());
    QTRY_COMPARE(guest.count(), 2);
    const UniqueFd waiting = connectTo(bridge.port());

    // Long past every time-out, with a client waiting for a pair, the guest still owes the
    // answer: the pair stays.
    guest.nowMs += 20 * 60'000;
    QVERIFY(testsupport::writeAll(guest.end(1), "y"));
    QCOMPARE(testsupport::readUntil(other.get(), "y"), QByteArray("y"));
    QVERIFY(testsupport::writeAll(guest.end(0), "slow answer"));
    QCOMPARE(testsupport::readUntil(asking.get(), "slow answer"), QByteArray("slow answer"));
    QCOMPARE(guest.count(), 2);

    other.reset();
    guest.close(1);
    QTRY_COMPARE(guest.count(), 3);
    QVERIFY(roundTrip(waiting.get(), guest.end(2), "my turn"));
}

void TestAPIBridgeLimits::ownCallsPassACrowd()
{
    Guest guest;
    const auto gate = std::make_shared<hosting::LocalAPIGate>();
    APIBridge bridge({}, {}, gate, guest.limits(2));
    QVERIFY(!bridge.listen(0, guestPort, guest.connect()));
    QVERIFY(bridge.reservePort() != 0);
    QCOMPARE(gate->reservePort(bridge.port()), bridge.reservePort());
    std::vector<UniqueFd> crowd;
    for (int i = 0; i < 6; ++i)
        crowd.push_back(connectTo(bridge.port()));
    QTRY_COMPARE(guest.count(), 2);

    // The application's own request goes ahead of the crowd.
    hosting::LocalAPISession session(gate, bridge.port());
    QNetworkRequest health(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(bridge.port())));
    health.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                        QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(session.get(health));
    QTRY_COMPARE(guest.count(), 3);
    // The session writes from the event loop: read what came while it turns.
    QByteArray head;
    QTRY_VERIFY([&] {
        char buffer[4096];
        const ssize_t n = ::recv(guest.end(2), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            head.append(buffer, n);
        return head.contains("\r\n\r\n");
    }());
    QVERIFY(head.startsWith("GET /health "));
    QVERIFY(testsupport::writeAll(guest.end(2),
                                  "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("ok"));
    QCOMPARE(bridge.openPairCount(), 3);

    // Anyone else reaching the reserve port is closed at once, and never reaches the guest.
    const UniqueFd stranger = connectTo(bridge.reservePort());
    QVERIFY(wasClosed(stranger.get()));
    QCOMPARE(guest.count(), 3);
    // The gate forgets the reserve with the bridge.
    bridge.teardown();
    QCOMPARE(gate->reservePort(bridge.port()), quint16(0));
}

void TestAPIBridgeLimits::quietPairsAreLetGo_data()
{
    QTest::addColumn<bool>("spoke");
    QTest::addColumn<int>("quietSeconds");
    QTest::addColumn<bool>("closed");
    QTest::newRow("silent, within its time") << false << 14 << false;
    QTest::newRow("silent too long") << false << 15 << true;
    QTest::newRow("talked, then quiet a while") << true << 60 << false;
    QTest::newRow("talked, then idle too long") << true << 600 << true;
}

void TestAPIBridgeLimits::quietPairsAreLetGo()
{
    QFETCH(bool, spoke);
    QFETCH(int, quietSeconds);
    QFETCH(bool, closed);
    Guest guest;
    APIBridge bridge({}, {}, {}, guest.limits(16));
    QVERIFY(!bridge.listen(0, guestPort, guest.connect()));
    const UniqueFd client = connectTo(bridge.port());
    QTRY_COMPARE(guest.count(), 1);
    if (spoke)
        QVERIFY(roundTrip(client.get(), guest.end(0), "hello"));

    guest.nowMs += qint64(quietSeconds) * 1000;
    // Another client wakes the bridge, which then looks for quiet pairs.
    const UniqueFd nudge = connectTo(bridge.port());
    QTRY_COMPARE(guest.count(), 2);
    if (closed) {
        QVERIFY(wasClosed(client.get()));
        QTRY_COMPARE(bridge.openPairCount(), 1);
    } else {
        QVERIFY(roundTrip(client.get(), guest.end(0), "still there"));
        QCOMPARE(bridge.openPairCount(), 2);
    }
}

void TestAPIBridgeLimits::pairLimitFollowsTheDescriptorLimit_data()
{
    QTest::addColumn<int>("softLimit");
    QTest::addColumn<int>("maxPairs");
    QTest::addColumn<int>("reserve");
    QTest::addColumn<int>("expected");
    QTest::newRow("room for more than asked") << 4096 << 512 << 256 << 512;
    QTest::newRow("a high limit, the usual cap") << 20000 << APIBridge::Limits().maxPairs << 256
                                                 << 9872;
    QTest::newRow("the usual 1024") << 1024 << 512 << 256 << 384;
    QTest::newRow("barely above the reserve") << 300 << 512 << 256 << 22;
    QTest::newRow("below the reserve: one") << 200 << 512 << 256 << 1;
}

void TestAPIBridgeLimits::pairLimitFollowsTheDescriptorLimit()
{
    QFETCH(int, softLimit);
    QFETCH(int, maxPairs);
    QFETCH(int, reserve);
    QFETCH(int, expected);
    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < rlim_t(softLimit))
        QSKIP("the hard descriptor limit is lower than this row needs");
    rlimit trial = saved;
    trial.rlim_cur = rlim_t(softLimit);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &trial) == 0);
    APIBridge::Limits limits;
    limits.maxPairs = maxPairs;
    limits.descriptorReserve = reserve;
    const int limit = APIBridge({}, {}, {}, limits).pairLimit();
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);
    QCOMPARE(limit, expected);
}

QTEST_GUILESS_MAIN(TestAPIBridgeLimits)
#include "tst_apibridgelimits.moc"
