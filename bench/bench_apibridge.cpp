// Moves 1 GiB through the local API bridge into the guest simulator and measures the added
// round-trip time, against a direct connection to the same simulator.
//
// The simulated machine runs the guest simulator with its service on the machine's socket
// device (reached through the bridge) and, for comparison, also on a loopback TCP port.
// Usage: bench_apibridge [MiB to move, default 1024] [round trips, default 2000]

#include "core/Clock.h"
#include "core/Sleeper.h"
#include "hosting/APIBridge.h"
#include "hosting/VMController.h"
#include "platform/vm/SimulatedVirtualMachine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Goes both into the overrides file in the guest's source share and into the header of the
// uploads, so the two sides hold the same value.
const QByteArray secret = "bench-secret-0123456789abcdef";

// The kernel chooses the port because the bind asks for port 0; getsockname then tells which one
// it was.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The caller owns the returned descriptor; -1 means the connection failed. Nagle's delay is
// switched off so that the short health requests leave at once.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Repeats until the kernel has taken all bytes, retrying when a signal interrupts the call. An
// empty body returns true without a send, which is how a GET passes through exchange.
bool sendAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// One HTTP/1.1 exchange on a kept-alive connection; returns the status, or -1.
int exchange(int fd, const QByteArray& head, const QByteArray& body = {})
{
    if (!sendAll(fd, head.constData(), head.size()) || !sendAll(fd, body.constData(), body.size()))
        return -1;
    QByteArray reply;
    char buffer[65536];
    qsizetype headEnd = -1;
    qsizetype total = -1;
    // Each pass first looks at what has already arrived and receives more only if the reply is
    // still incomplete. Without this order the call would block after the last byte, since a
    // kept-alive connection is not closed by the server.
    for (;;) {
        // Runs its body once, when the blank line ending the headers first appears; from then on
        // only the size is compared.
        if (headEnd < 0 && (headEnd = reply.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray headers = reply.left(headEnd).toLower();
            const qsizetype at = headers.indexOf("content-length:");
            // Skips the 15 characters of "content-length:" and reads up to the line's end, so
            // "content-length: 2" gives 2. A reply without that header counts as having no body.
            const qsizetype length = at < 0
                                         ? 0
                                         : headers.mid(at + 15, headers.indexOf('\r', at) - at - 15)
                                               .trimmed()
                                               .toLongLong();
            // The 4 is the blank line's "\r\n\r\n": headers ending at 60 with a body of 2 make a
            // whole reply of 66 bytes.
            total = headEnd + 4 + length;
        }
        // In "HTTP/1.1 200 OK" the status code is the three characters from index 9.
        if (total >= 0 && reply.size() >= total)
            return reply.mid(9, 3).toInt();
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A connection that closes before the whole reply is in counts as a failure, even if the
        // status line was already read.
        if (n <= 0)
            return -1;
        reply.append(buffer, n);
    }
}

QByteArray healthRequest()
{
    return "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

struct Measured {
    double seconds = 0;
    std::vector<double> roundTrips;      // microseconds, kept-alive connection
    std::vector<double> freshRoundTrips; // microseconds, new connection each time
};

// Uploads first, then times health requests on that same connection, then on new ones. A failed
// step ends the process, so a returned result has no gaps.
Measured measure(quint16 port, qsizetype bytes, int roundTrips)
{
    Measured result;
    // 16 MiB per request. With 1024 MiB to move, the loop below sends 64 requests, each one only
    // after the previous reply is complete.
    const qsizetype chunk = 16 << 20;
    const QByteArray body(chunk, 'x');
    const QByteArray head =
        "POST /bench-upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tarnwick-Secret: " + secret +
        "\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        QByteArray::number(chunk) + "\r\n\r\n";
    const int fd = connectTo(port);
    QElapsedTimer timer;
    timer.start();
    for (qsizetype moved = 0; moved < bytes; moved += chunk)
        if (exchange(fd, head, body) < 0)
            qFatal("upload failed");
    result.seconds = double(timer.nsecsElapsed()) / 1e9;

    for (int i = 0; i < roundTrips; ++i) {
        timer.restart();
        if (exchange(fd, healthRequest()) != 200)
            qFatal("health failed");
        result.roundTrips.push_back(double(timer.nsecsElapsed()) / 1e3);
    }
    ::close(fd);
    // A quarter as many as on the kept connection: 2000 round trips give 500 here. The timer
    // restarts before connectTo, so the time includes setting up the connection, but not closing
    // it.
    for (int i = 0; i < roundTrips / 4; ++i) {
        timer.restart();
        const int fresh = connectTo(port);
        if (exchange(fresh, healthRequest()) != 200)
            qFatal("health on a new connection failed");
        result.freshRoundTrips.push_back(double(timer.nsecsElapsed()) / 1e3);
        ::close(fresh);
    }
    return result;
}

// Takes its list by value because it sorts it. 500 values at p 0.99 give index 495; the clamp to
// the last index matters as p nears 1.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qsizetype mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int roundTrips = argc > 2 ? QByteArray(argv[2]).toInt() : 2000;
    QTextStream out(stdout);

    // The trailing X's are overwritten by mkdtemp with a unique suffix, so parallel runs get
    // separate folders.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/vbench-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        qFatal("no scratch folder");
    const QString root = QString::fromLocal8Bit(pattern);
    for (const char* folder : {"/Tarnwick/guest-build", "/data", "/source", "/run"})
        QDir().mkpath(root + QLatin1String(folder));
    QFile disk(root + u"/Tarnwick/guest-build/ubuntu.img");
    disk.open(QIODevice::WriteOnly);
    disk.write(QByteArray(4096, '\0'));
    disk.close();
    QFile secretFile(root + u"/source/guest-env-overrides.js");
    secretFile.open(QIODevice::WriteOnly);
    secretFile.write("module.exports = {\n  TARNWICK_API_SECRET: \"" + secret + "\",\n};");
    secretFile.close();

    // Chosen before the machine starts because the guest receives it as a command-line argument.
    const quint16 directPort = freePort();
    platform::SimulatedMachineOptions options = platform::SimulatedMachineBackend::defaultOptions();
    options.guestProgram = QStringLiteral(GUEST_SIM_PROGRAM);
    // Appended to the backend's default arguments, not set in their place, so the defaults still
    // apply.
    options.guestArguments << QStringLiteral("--listen")
                           << QStringLiteral("127.0.0.1:%1").arg(directPort);
    options.runRoot = root + u"/run";

    hosting::VMController::GuestImage image;
    image.boot.diskImageURL = root + u"/Tarnwick/guest-build/ubuntu.img";
    image.boot.variableStoreURL = root + u"/Tarnwick/guest-build/efi-vars.fd";
    image.sharedDirectories = {{QStringLiteral("tarnwick"), root + u"/source"},
                               {QStringLiteral("bucketdata"), root + u"/data"}};
    // Real time: the benchmark measures it.
    const core::SystemClock clock;
    hosting::VMController::Environment environment;
    environment.backend = std::make_shared<platform::SimulatedMachineBackend>(options);
    environment.clock = &clock;
    environment.makeSleeper = [] { return std::make_unique<core::SystemSleeper>(); };

    // Declared outside the block below because the controller's callback refers to both; they have
    // to exist until the controller is gone.
    QMutex mutex;
    quint16 bridgePort = 0;
    {
        // The block ends the controller's life before the scratch folder it runs from is removed.
        hosting::VMController controller(image, 1ULL << 30, 2, environment);
        controller.setOnAPIBridgeEvent([&](const QString& event) {
            if (event.startsWith(QStringLiteral("listening 127.0.0.1:"))) {
                const QMutexLocker locker(&mutex);
                bridgePort = quint16(event.section(u':', 1).section(u' ', 0, 0).toUInt());
            }
        });
        controller.start();
        // Keeps the event loop running while it polls, and aborts after 15 seconds so that a stuck
        // start does not hang the benchmark.
        const auto waitUntil = [&](auto condition, const char* what) {
            QElapsedTimer waited;
            waited.start();
            while (!condition()) {
                if (waited.elapsed() > 15000)
                    qFatal("timed out waiting for %s", what);
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                QThread::msleep(5);
            }
        };
        waitUntil([&] { return controller.state() == hosting::VMState::running(); }, "the machine");
        controller.startAPIBridge(0, hosting::OstrelConfig::apiGuestPort);
        waitUntil(
            [&] {
                const QMutexLocker locker(&mutex);
                return bridgePort != 0;
            },
            "the bridge");
        // The simulator listens a moment after it started.
        waitUntil(
            [&] {
                // Each attempt uses a new connection, since one made before the guest listens may
                // be closed without a reply.
                const int fd = connectTo(bridgePort);
                const bool ok = fd >= 0 && exchange(fd, healthRequest()) == 200;
                if (fd >= 0)
                    ::close(fd);
                return ok;
            },
            "the guest service");

        const qsizetype bytes = mebibytes << 20;
        // The two sides run one after the other, so they do not compete with each other for the
        // processor.
        const Measured direct = measure(directPort, bytes, roundTrips);
        const Measured bridged = measure(bridgePort, bytes, roundTrips);

        const auto line = [&](const char* name, const Measured& m) {
            out << name << ": "
                << QString::number(double(bytes) / double(1 << 20) / m.seconds, 'f', 0)
                << " MiB/s upload of " << mebibytes << " MiB in 16 MiB requests; round trip median "
                << QString::number(percentile(m.roundTrips, 0.5), 'f', 1) << " us, p99 "
                << QString::number(percentile(m.roundTrips, 0.99), 'f', 1)
                << " us; on a new connection median "
                << QString::number(percentile(m.freshRoundTrips, 0.5), 'f', 1) << " us\n";
        };
        line("direct ", direct);
        line("bridged", bridged);
        // The differences are between medians, not between paired samples. Both sides move the
        // same bytes, so throughput is compared by time: 2.0 s direct and 2.5 s bridged print 80%.
        out << "added by the bridge: round trip "
            << QString::number(
                   percentile(bridged.roundTrips, 0.5) - percentile(direct.roundTrips, 0.5), 'f', 1)
            << " us (median), new connection "
            << QString::number(percentile(bridged.freshRoundTrips, 0.5) -
                                   percentile(direct.freshRoundTrips, 0.5),
                               'f', 1)
            << " us (median); throughput "
            << QString::number(100.0 * direct.seconds / bridged.seconds, 'f', 0) << "% of direct\n";
        out.flush();
    }
    QDir(root).removeRecursively();
    return 0;
}
