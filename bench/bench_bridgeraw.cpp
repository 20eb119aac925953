// The local API bridge on raw bytes: a sink and an echo server behind the simulated machine's
// socket device (through the bridge), against the same servers reached directly over loopback
// TCP. Prints both sides of each comparison: sink throughput, echo round trip on a kept
// connection, and a one-byte echo on a new connection each time.
//
// The machine may be shared with other work, so one comparison proves little: the two sides are
// measured in alternating order, round after round (the echoes of the two sides taking turns
// every few dozen round trips), and each round prints its own ratio and differences; the summary
// gives the median over the rounds with the lowest and highest, and the load average before and
// after. Usage: bench_bridgeraw [MiB per sink run, default 256] [round trips per round, default
// 2000]
//                        [rounds, default 9]
#include "BridgeBenchSupport.h"

#include <QTextStream>

#include <QFile>

#include <algorithm>
#include <cstring>
#include <ctime>

using namespace bridgebench;

namespace {

struct Measured {
    double mibPerSecond = 0;
    std::vector<double> roundTrips; // microseconds
    std::vector<double> fresh;      // microseconds
    // CPU time this process spent outside the measuring thread, in microseconds per MiB, per
    // round trip and per new connection: the bridge's own work (nothing else here is busy),
    // which the machine's load does not change the way it changes the wall clock.
    double cpuPerMiB = 0;
    double cpuPerTrip = 0;
    double cpuPerFresh = 0;
};

qint64 cpuNanoseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// CPU time of the process minus that of the calling thread.
qint64 otherThreadsCpu()
{
    return cpuNanoseconds(CLOCK_PROCESS_CPUTIME_ID) - cpuNanoseconds(CLOCK_THREAD_CPUTIME_ID);
}

// Sends `bytes` to the sink and waits for its count; MiB/s.
double sink(quint16 port, qsizetype bytes)
{
    const int fd = connectTo(port);
    if (fd < 0)
        qFatal("cannot connect to the sink");
    const qsizetype chunk = 1 << 20;
    const QByteArray data(chunk, 'x');
    QElapsedTimer timer;
    timer.start();
    if (!sendAll(fd, "S", 1))
        qFatal("sink refused");
    for (qsizetype sent = 0; sent < bytes; sent += chunk)
        if (!sendAll(fd, data.constData(), chunk))
            qFatal("sink write failed");
    ::shutdown(fd, SHUT_WR);
    quint64 count = 0;
    if (!receiveAll(fd, reinterpret_cast<char*>(&count), sizeof count) || count != quint64(bytes))
        qFatal("the sink counted %llu bytes", static_cast<unsigned long long>(count));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    ::close(fd);
    return double(bytes) / double(1 << 20) / seconds;
}

// One round on one side: a sink run and a tenth of `roundTrips` new connections.
Measured measure(quint16 port, qsizetype bytes, int roundTrips)
{
    Measured result;
    qint64 cpu = otherThreadsCpu();
    QElapsedTimer timer;
    const auto cpuSince = [&cpu](double count) {
        const qint64 now = otherThreadsCpu();
        const double micros = double(now - cpu) / 1e3 / count;
        cpu = now;
        return micros;
    };
    result.mibPerSecond = sink(port, bytes);
    result.cpuPerMiB = cpuSince(double(bytes >> 20));

    const int freshCount = std::max(1, roundTrips / 10);
    for (int i = 0; i < freshCount; ++i) {
        timer.restart();
        const int fresh = connectTo(port);
        char byte = 0;
        if (fresh < 0 || !sendAll(fresh, "Ex", 2) || !receiveAll(fresh, &byte, 1))
            qFatal("echo on a new connection failed");
        result.fresh.push_back(double(timer.nsecsElapsed()) / 1e3);
        ::close(fresh);
    }
    result.cpuPerFresh = cpuSince(freshCount);
    return result;
}

// `roundTrips` echoes on a kept connection to each side, the sides taking turns every
// `echoBlock` round trips: a slow stretch of a shared machine then hits both alike.
void echo(quint16 directPort, quint16 bridgedPort, int roundTrips, Measured& direct,
          Measured& bridged)
{
    constexpr int echoBlock = 50;
    const int directFd = connectTo(directPort);
    const int bridgedFd = connectTo(bridgedPort);
    if (directFd < 0 || bridgedFd < 0 || !sendAll(directFd, "E", 1) || !sendAll(bridgedFd, "E", 1))
        qFatal("echo refused");
    char message[64];
    std::memset(message, 'e', sizeof message);
    char answer[sizeof message];
    QElapsedTimer timer;
    qint64 cpu[2] = {0, 0};
    for (int done = 0; done < roundTrips; done += echoBlock) {
        for (int side = 0; side < 2; ++side) {
            const int fd = side == 0 ? directFd : bridgedFd;
            Measured& result = side == 0 ? direct : bridged;
            const qint64 cpuBefore = otherThreadsCpu();
            for (int i = 0; i < echoBlock; ++i) {
                timer.restart();
                if (!sendAll(fd, message, sizeof message) || !receiveAll(fd, answer, sizeof answer))
                    qFatal("echo failed");
                result.roundTrips.push_back(double(timer.nsecsElapsed()) / 1e3);
            }
            cpu[side] += otherThreadsCpu() - cpuBefore;
        }
    }
    ::close(directFd);
    ::close(bridgedFd);
    direct.cpuPerTrip = double(cpu[0]) / 1e3 / double(direct.roundTrips.size());
    bridged.cpuPerTrip = double(cpu[1]) / 1e3 / double(bridged.roundTrips.size());
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '));
}

QString fixed(double value, int decimals = 1)
{
    return QString::number(value, 'f', decimals);
}

// "median (lowest..highest)" of the values.
QString spread(const std::vector<double>& values, int decimals = 1)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return fixed(percentile(values, 0.5), decimals) + QStringLiteral(" (") + fixed(*low, decimals) +
           QStringLiteral("..") + fixed(*high, decimals) + QStringLiteral(")");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qsizetype mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const int roundTrips = argc > 2 ? std::max(10, QByteArray(argv[2]).toInt()) : 2000;
    const int rounds = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 9;
    QTextStream out(stdout);
    const QString loadBefore = loadAverage();

    const Scratch scratch("unused");
    const quint16 directPort = freePort();
    const BridgedMachine machine(scratch, QStringLiteral(RAW_GUEST_PROGRAM),
                                 {QStringLiteral("--socket"), QStringLiteral("{socket}"),
                                  QStringLiteral("--listen"), QString::number(directPort)});
    // The guest listens a moment after it started.
    waitUntil(
        [&] {
            const int fd = connectTo(machine.port());
            char byte = 0;
            const bool ok = fd >= 0 && sendAll(fd, "Ex", 2) && receiveAll(fd, &byte, 1);
            if (fd >= 0)
                ::close(fd);
            return ok;
        },
        "the raw guest");

    const qsizetype bytes = mebibytes << 20;
    out << "Raw bytes: " << mebibytes << " MiB per sink run, " << roundTrips
        << " 64-byte echoes and " << std::max(1, roundTrips / 10)
        << " new connections per side and round, " << rounds << " rounds\n"
        << "round  sink MiB/s bridged/direct = ratio | echo us bridged-direct = added"
        << " | new connection us bridged-direct = added\n";
    std::vector<double> ratios, addedTrips, addedFresh;
    std::vector<double> cpuPerMiB, cpuPerTrip, cpuPerFresh;
    std::vector<double> directRates, bridgedRates, directTrips, bridgedTrips, directFresh,
        bridgedFresh;
    for (int round = 0; round < rounds; ++round) {
        // Alternate which side goes first, so a slow stretch of the machine hits both alike.
        Measured direct, bridged;
        if (round % 2 == 0) {
            direct = measure(directPort, bytes, roundTrips);
            bridged = measure(machine.port(), bytes, roundTrips);
        } else {
            bridged = measure(machine.port(), bytes, roundTrips);
            direct = measure(directPort, bytes, roundTrips);
        }
        echo(directPort, machine.port(), roundTrips, direct, bridged);
        const double directTrip = percentile(direct.roundTrips, 0.5);
        const double bridgedTrip = percentile(bridged.roundTrips, 0.5);
        const double directNew = percentile(direct.fresh, 0.5);
        const double bridgedNew = percentile(bridged.fresh, 0.5);
        ratios.push_back(bridged.mibPerSecond / direct.mibPerSecond);
        addedTrips.push_back(bridgedTrip - directTrip);
        addedFresh.push_back(bridgedNew - directNew);
        cpuPerMiB.push_back(bridged.cpuPerMiB - direct.cpuPerMiB);
        cpuPerTrip.push_back(bridged.cpuPerTrip - direct.cpuPerTrip);
        cpuPerFresh.push_back(bridged.cpuPerFresh - direct.cpuPerFresh);
        directRates.push_back(direct.mibPerSecond);
        bridgedRates.push_back(bridged.mibPerSecond);
        directTrips.push_back(directTrip);
        bridgedTrips.push_back(bridgedTrip);
        directFresh.push_back(directNew);
        bridgedFresh.push_back(bridgedNew);
        out << qSetFieldWidth(5) << round + 1 << qSetFieldWidth(0) << "  "
            << fixed(bridged.mibPerSecond, 0) << " / " << fixed(direct.mibPerSecond, 0) << " = "
            << fixed(ratios.back(), 2) << " | " << fixed(bridgedTrip) << " - " << fixed(directTrip)
            << " = " << fixed(addedTrips.back()) << " | " << fixed(bridgedNew) << " - "
            << fixed(directNew) << " = " << fixed(addedFresh.back()) << "\n";
        out.flush();
    }

    out << "medians over the rounds (lowest..highest):\n"
        << "  sink MiB/s      direct " << spread(directRates, 0) << ", bridged "
        << spread(bridgedRates, 0) << "\n"
        << "  echo us         direct " << spread(directTrips) << ", bridged "
        << spread(bridgedTrips) << "\n"
        << "  new connection  direct " << spread(directFresh) << ", bridged "
        << spread(bridgedFresh) << "\n"
        << "bridged/direct throughput " << spread(ratios, 2) << " (goal at least 0.90)\n"
        << "added round trip " << spread(addedTrips) << " us (goal at most 30)\n"
        << "added per new connection " << spread(addedFresh) << " us (goal at most 150)\n"
        << "the bridge's CPU time: " << spread(cpuPerMiB) << " us per MiB, " << spread(cpuPerTrip)
        << " us per round trip, " << spread(cpuPerFresh) << " us per new connection\n"
        << "load average before " << loadBefore << ", after " << loadAverage() << "\n";
    out.flush();
    return 0;
}
