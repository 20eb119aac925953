// The local API bridge under a crowd of local clients: a bounded number of pairs, the quietest
// making room for a newcomer, silent and idle clients let go, and a cap that follows the
// process's descriptor limit.

#include "hosting/APIBridge.h"
#include "support/FdIo.h"

#include <QTest>

#include <atomic>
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
    void newestClientTakesThePlaceOfTheQuietest();
    void floodLeavesRoomForRealRequests();
    void quietPairsAreLetGo_data();
    void quietPairsAreLetGo();
    void pairLimitFollowsTheDescriptorLimit_data();
    void pairLimitFollowsTheDescriptorLimit();
};

void TestAPIBridgeLimits::newestClientTakesThePlaceOfTheQuietest()
{
    Guest guest;
    APIBridge bridge({}, {}, {}, guest.limits(3));
    QVERIFY(!bridge.listen(0, guestPort, guest.connect()));
    std::vector<UniqueFd> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectTo(bridge.port()));
        QTRY_COMPARE(guest.count(), i + 1);
    }
    // The first client spoke last, so the second is now the quietest.
    QVERIFY(roundTrip(clients[0].get(), guest.end(0), "first"));
    QVERIFY(roundTrip(clients[2].get(), guest.end(2), "third"));
    QVERIFY(roundTrip(clients[0].get(), guest.end(0), "again"));

    clients.push_back(connectTo(bridge.port()));
    QTRY_COMPARE(guest.count(), 4);
    QVERIFY(wasClosed(clients[1].get()));
    QCOMPARE(bridge.openPairCount(), 3);
    QVERIFY(roundTrip(clients[0].get(), guest.end(0), "still here"));
    QVERIFY(roundTrip(clients[2].get(), guest.end(2), "me too"));
    QVERIFY(roundTrip(clients[3].get(), guest.end(3), "newcomer"));
}

void TestAPIBridgeLimits::floodLeavesRoomForRealRequests()
{
    Guest guest;
    APIBridge bridge({}, {}, {}, guest.limits(8));
    QVERIFY(!bridge.listen(0, guestPort, guest.connect()));
    constexpr int flood = 200;
    std::vector<UniqueFd> idle;
    for (int i = 0; i < flood; ++i)
        idle.push_back(connectTo(bridge.port()));
    QTRY_COMPARE(guest.count(), flood);
    QVERIFY(bridge.openPairCount() <= 8);

    const UniqueFd request = connectTo(bridge.port());
    QTRY_COMPARE(guest.count(), flood + 1);
    QVERIFY(roundTrip(request.get(), guest.end(flood), "GET /v1/health"));
    QCOMPARE(bridge.openPairCount(), 8);
    // The clients let go see their stream end; the guest ends of their pairs were closed too.
    QVERIFY(wasClosed(idle.front().get()));
    char byte = 0;
    QCOMPARE(::recv(guest.end(0), &byte, 1, MSG_DONTWAIT), ssize_t(0));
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
