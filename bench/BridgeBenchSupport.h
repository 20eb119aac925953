/*
 * Starts a simulated machine with its bridge in a temporary folder and gives clients blocking TCP
 * calls to reach it. A Scratch is made first and must outlive the BridgedMachine built from it,
 * because the machine's disk image, shares and run folder are paths below its root. The
 * BridgedMachine constructor returns once the machine runs and the bridge has reported its port;
 * callers then read port() and hand it to connectTo or loopback. The socket helpers report failure
 * through their result, while a setup wait that runs out of time ends the process.
 */
#pragma once

// What the bridge benchmarks share: a simulated machine whose guest program is given, its
// bridge on a free loopback port, and plain blocking socket helpers.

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
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bridgebench {

// Binds to port 0, so the kernel picks an unused port, and reads the choice back with getsockname.
// The socket is closed before returning: the caller gets a number, not a reservation.
inline quint16 freePort()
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

inline sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Returns a connected descriptor that the caller must close, or -1. TCP_NODELAY keeps small
// messages from being held back to be merged, which would distort round-trip times.
inline int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a connection closed by the
// peer into a false result instead of a SIGPIPE that would end the process.
inline bool sendAll(int fd, const char* data, qsizetype size)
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

// Blocks until exactly `size` bytes have arrived; false if the peer closes or the connection fails
// before that.
inline bool receiveAll(int fd, char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size_t(size), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Works on its own sorted copy, so the caller's order stays. Four values at p 0.5 give index 2,
// the upper of the middle two; p 1 would give index 4 and is clamped to 3.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// The threads of this process right now.
inline int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

// Runs the event loop between checks, so that events queued to this thread are delivered while it
// waits. After 15 seconds it aborts, naming `what`.
inline void waitUntil(const std::function<bool()>& condition, const char* what)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > 15000)
            qFatal("timed out waiting for %s", what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// A scratch folder with a guest image, the shares and the local API secret file.
struct Scratch {
    QString root;
    Scratch(const QByteArray& secret)
    {
        // mkdtemp replaces the X's in place, so the pattern must be a writable buffer; afterwards
        // it holds the real path.
        QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/vbench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            qFatal("no scratch folder");
        root = QString::fromLocal8Bit(pattern);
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
    }
    ~Scratch() { QDir(root).removeRecursively(); }
};

// A running simulated machine with its bridge listening on a free port.
class BridgedMachine {
public:
    BridgedMachine(const Scratch& scratch, const QString& program, const QStringList& arguments)
    {
        platform::SimulatedMachineOptions options =
            platform::SimulatedMachineBackend::defaultOptions();
        options.guestProgram = program;
        options.guestArguments = arguments;
        options.runRoot = scratch.root + u"/run";
        hosting::VMController::GuestImage image;
        image.boot.diskImageURL = scratch.root + u"/Tarnwick/guest-build/ubuntu.img";
        image.boot.variableStoreURL = scratch.root + u"/Tarnwick/guest-build/efi-vars.fd";
        image.sharedDirectories = {{QStringLiteral("tarnwick"), scratch.root + u"/source"},
                                   {QStringLiteral("bucketdata"), scratch.root + u"/data"}};
        hosting::VMController::Environment environment;
        environment.backend = std::make_shared<platform::SimulatedMachineBackend>(options);
        environment.clock = &m_clock;
        environment.makeSleeper = [] { return std::make_unique<core::SystemSleeper>(); };
        m_controller = std::make_unique<hosting::VMController>(image, 1ULL << 30, 2, environment);
        m_controller->setOnAPIBridgeEvent([this](const QString& event) {
            if (event.startsWith(QStringLiteral("listening 127.0.0.1:"))) {
                const QMutexLocker locker(&m_mutex);
                m_port = quint16(event.section(u':', 1).section(u' ', 0, 0).toUInt());
            }
        });
        m_controller->start();
        waitUntil([&] { return m_controller->state() == hosting::VMState::running(); },
                  "the machine");
        // The port passed is 0, so the one to connect to is known only from the event; port()
        // stays 0 until then.
        m_controller->startAPIBridge(0, hosting::OstrelConfig::apiGuestPort);
        waitUntil([&] { return port() != 0; }, "the bridge");
    }

    quint16 port() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_port;
    }

private:
    // Real time: the benchmark measures it.
    const core::SystemClock m_clock;
    mutable QMutex m_mutex;
    quint16 m_port = 0;
    // Declared last and so destroyed first: the controller holds a pointer to m_clock, and its
    // callback uses m_mutex and m_port.
    std::unique_ptr<hosting::VMController> m_controller;
};

} // namespace bridgebench
