// The local API bridge on raw bytes: a sink and an echo server behind the simulated machine's
// socket device (through the bridge), against the same servers reached directly over loopback
// TCP. Prints both sides of each comparison: sink throughput, echo round trip on a kept
// connection, and a one-byte echo on a new connection each time.
// Usage: bench_bridgeraw [MiB to send, default 1024] [round trips, default 5000]

#include "BridgeBenchSupport.h"

#include <QTextStream>

#include <cstring>

using namespace bridgebench;

namespace {

struct Measured {
    double mibPerSecond = 0;
    std::vector<double> roundTrips; // microseconds
    std::vector<double> fresh;      // microseconds
};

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
    if (!receiveAll(fd, reinterpret_cast<char*>(&count), sizeof count) ||
        count != quint64(bytes))
        qFatal("the sink counted %llu bytes", static_cast<unsigned long long>(count));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    ::close(fd);
    return double(bytes) / double(1 << 20) / seconds;
}

Measured measure(quint16 port, qsizetype bytes, int roundTrips)
{
    Measured result;
    // The middle of three runs, so one disturbed run does not decide.
    std::vector<double> rates;
    for (int run = 0; run < 3; ++run)
        rates.push_back(sink(port, bytes));
    result.mibPerSecond = percentile(rates, 0.5);

    const int fd = connectTo(port);
    char message[64];
    std::memset(message, 'e', sizeof message);
    char answer[sizeof message];
    if (!sendAll(fd, "E", 1))
        qFatal("echo refused");
    QElapsedTimer timer;
    for (int i = 0; i < roundTrips; ++i) {
        timer.restart();
        if (!sendAll(fd, message, sizeof message) || !receiveAll(fd, answer, sizeof answer))
            qFatal("echo failed");
        result.roundTrips.push_back(double(timer.nsecsElapsed()) / 1e3);
    }
    ::close(fd);

    for (int i = 0; i < roundTrips / 10; ++i) {
        timer.restart();
        const int fresh = connectTo(port);
        char byte = 0;
        if (fresh < 0 || !sendAll(fresh, "Ex", 2) || !receiveAll(fresh, &byte, 1))
            qFatal("echo on a new connection failed");
        result.fresh.push_back(double(timer.nsecsElapsed()) / 1e3);
        ::close(fresh);
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qsizetype mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int roundTrips = argc > 2 ? QByteArray(argv[2]).toInt() : 5000;
    QTextStream out(stdout);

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
    const Measured direct = measure(directPort, bytes, roundTrips);
    const Measured bridged = measure(machine.port(), bytes, roundTrips);
    const auto line = [&](const char* name, const Measured& m) {
        out << name << ": sink " << QString::number(m.mibPerSecond, 'f', 0) << " MiB/s ("
            << mebibytes << " MiB, middle of 3); 64-byte echo round trip median "
            << QString::number(percentile(m.roundTrips, 0.5), 'f', 1) << " us, p99 "
            << QString::number(percentile(m.roundTrips, 0.99), 'f', 1)
            << " us; new connection + 1-byte echo median "
            << QString::number(percentile(m.fresh, 0.5), 'f', 1) << " us\n";
    };
    line("direct ", direct);
    line("bridged", bridged);
    out << "bridged/direct throughput " << QString::number(bridged.mibPerSecond, 'f', 0) << " / "
        << QString::number(direct.mibPerSecond, 'f', 0) << " = "
        << QString::number(bridged.mibPerSecond / direct.mibPerSecond, 'f', 2)
        << " (goal at least 0.90)\n";
    out << "added round trip " << QString::number(percentile(bridged.roundTrips, 0.5), 'f', 1)
        << " - " << QString::number(percentile(direct.roundTrips, 0.5), 'f', 1) << " = "
        << QString::number(percentile(bridged.roundTrips, 0.5) -
                               percentile(direct.roundTrips, 0.5),
                           'f', 1)
        << " us (goal at most 30)\n";
    out << "added per new connection " << QString::number(percentile(bridged.fresh, 0.5), 'f', 1)
        << " - " << QString::number(percentile(direct.fresh, 0.5), 'f', 1) << " = "
        << QString::number(percentile(bridged.fresh, 0.5) - percentile(direct.fresh, 0.5), 'f',
                           1)
        << " us (goal at most 150)\n";
    out.flush();
    return 0;
}
