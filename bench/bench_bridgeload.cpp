// A burst of clients through the local API bridge into the guest simulator: N clients connect
// at the same moment and each asks GET /health once. Prints how many were answered and how
// many refused (reset or closed without a reply), the latency percentiles from connect to
// the whole reply, and the peak thread count of this process (which runs the bridge) during
// the burst and while N clients then hold idle connections.
// The floor is every client answered: the run prints the answered share against it.
// Usage: bench_bridgeload [clients, default 1000]

#include "BridgeBenchSupport.h"

#include "hosting/APIBridge.h"
#include "platform/linux/LinuxSystemInfo.h"

#include <QTextStream>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/epoll.h>

using namespace bridgebench;

namespace {

// The state of one connection in the burst. `done` means its descriptor is closed and it has been
// counted; `answered` is set only for a whole reply, so done without answered is a refusal.
struct Client {
    int fd = -1;
    QByteArray reply;
    qint64 started = 0;
    bool sent = false;
    bool done = false;
    bool answered = false;
    double micros = 0;
};

// Whether `reply` holds a whole HTTP response.
bool complete(const QByteArray& reply)
{
    // The reply is whole once the headers' end, its 4 bytes and the announced body are there.
    // Without a content-length the body counts as empty.
    const qsizetype headEnd = reply.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QByteArray headers = reply.left(headEnd).toLower();
    const qsizetype at = headers.indexOf("content-length:");
    const qsizetype length =
        at < 0 ? 0
               : headers.mid(at + 15, headers.indexOf('\r', at) - at - 15).trimmed().toLongLong();
    return reply.size() >= headEnd + 4 + length;
}

// Samples the thread count until stopped; the highest seen.
class ThreadSampler {
public:
    // The sampling thread counts itself too, since it belongs to this process. Load and store of
    // the peak need not be one atomic step because this thread alone writes it.
    ThreadSampler()
        : m_thread([this] {
            while (!m_stop.load()) {
                m_peak.store(std::max(m_peak.load(), threadCount()));
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        })
    {
    }
    // Must be called exactly once before the sampler is destroyed: destroying a std::thread that
    // was not joined ends the process, and a second join throws.
    int stop()
    {
        m_stop.store(true);
        m_thread.join();
        return m_peak.load();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_peak{0};
    // Declared last so that the stop flag and the peak are initialised before the thread starts
    // reading them.
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv)
{
    // As the application does at start: the bridge's pair limit follows the descriptor limit.
    const std::uint64_t descriptorLimit = platform::raiseOpenFileLimit();
    QCoreApplication app(argc, argv);
    const int clientCount = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    QTextStream out(stdout);

    const QByteArray secret = "bench-secret-0123456789abcdef";
    const Scratch scratch(secret);
    const BridgedMachine machine(
        scratch, QStringLiteral(GUEST_SIM_PROGRAM),
        {QStringLiteral("--socket"), QStringLiteral("{socket}"), QStringLiteral("--data"),
         QStringLiteral("{share:bucketdata}"), QStringLiteral("--secret-file"),
         QStringLiteral("{share:tarnwick}/guest-env-overrides.js")});
    const QByteArray request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Sends real health requests until one is fully answered, so the burst does not measure the
    // guest's start. A recv of 0 or an error drops the attempt and the next one connects anew.
    waitUntil(
        [&] {
            const int fd = connectTo(machine.port());
            QByteArray reply;
            char buffer[4096];
            bool ok = fd >= 0 && sendAll(fd, request.constData(), request.size());
            while (ok && !complete(reply)) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                ok = n > 0;
                if (ok)
                    reply.append(buffer, n);
            }
            if (fd >= 0)
                ::close(fd);
            return ok;
        },
        "the guest service");

    // Taken before the sampler exists, so the peaks include one thread of the sampler's that this
    // number does not.
    const int threadsBefore = threadCount();
    ThreadSampler burstSampler;
    QElapsedTimer clock;
    clock.start();
    // Given its full size at once and never grown: epoll keeps pointers to the elements, which a
    // reallocation would leave dangling.
    std::vector<Client> clients(static_cast<size_t>(clientCount));
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    const sockaddr_in address = loopback(machine.port());
    for (Client& client : clients) {
        // Non-blocking, so connect returns at once and the loop can start all clients without
        // waiting for any. The outcome arrives through epoll: writable when connected, an error
        // event when refused.
        client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        client.started = clock.nsecsElapsed();
        ::connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        epoll_event event{EPOLLIN | EPOLLOUT, {&client}};
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, client.fd, &event);
    }
    int finished = 0;
    epoll_event ready[256];
    char buffer[65536];
    // Gives up after 30 seconds. The 100 ms wait below makes sure the limit is checked even when
    // no socket has news.
    while (finished < clientCount && clock.elapsed() < 30000) {
        const int count = ::epoll_wait(epoll, ready, 256, 100);
        for (int i = 0; i < count; ++i) {
            Client& client = *static_cast<Client*>(ready[i].data.ptr);
            if (client.done)
                continue;
            bool end = false;
            // A failed connect can be reported as writable and as an error together. Then nothing
            // is sent, and the recv below picks up the error and ends the client.
            if (!client.sent && (ready[i].events & EPOLLOUT) && !(ready[i].events & EPOLLERR)) {
                // The request is a few dozen bytes, so a single send is expected to take it whole;
                // a partial or failed one ends the client as unanswered.
                client.sent = ::send(client.fd, request.constData(), size_t(request.size()),
                                     MSG_NOSIGNAL) == request.size();
                end = !client.sent;
                // Stops watching for writability. An idle socket is almost constantly writable,
                // and level-triggered epoll would wake the loop for it again and again.
                epoll_event event{EPOLLIN, {&client}};
                ::epoll_ctl(epoll, EPOLL_CTL_MOD, client.fd, &event);
            }
            if (ready[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
                // One recv per event is enough: data left over is reported again by the next
                // epoll_wait. EAGAIN just means nothing is there yet.
                const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    client.reply.append(buffer, n);
                else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    end = true;
            }
            // Decided by content, since the connection may stay open after the reply. A client
            // that got only part of one before the close remains unanswered.
            if (complete(client.reply)) {
                client.answered = true;
                end = true;
            }
            if (end) {
                client.done = true;
                // Measured from just before connect, so it contains the time spent waiting to be
                // accepted.
                client.micros = double(clock.nsecsElapsed() - client.started) / 1e3;
                ::close(client.fd);
                ++finished;
            }
        }
    }
    const int burstPeak = burstSampler.stop();
    std::vector<double> latencies;
    int answered = 0;
    // Only answered clients contribute a latency, so the percentiles say nothing of the refused
    // ones. Clients still open at the time limit are closed here.
    for (const Client& client : clients) {
        if (client.answered) {
            ++answered;
            latencies.push_back(client.micros);
        } else if (!client.done) {
            ::close(client.fd);
        }
    }

    // The same number of clients, connected and silent.
    ThreadSampler idleSampler;
    std::vector<int> idle;
    // These connects block and so happen one after another, unlike the burst. A failed one leaves
    // -1 in the list, which the closing loop skips.
    for (int i = 0; i < clientCount; ++i)
        idle.push_back(connectTo(machine.port()));
    // Holds the connections for a second so that the sampler, looking about every half
    // millisecond, sees the settled thread count.
    QThread::msleep(1000);
    const int idlePeak = idleSampler.stop();
    for (const int fd : idle)
        if (fd >= 0)
            ::close(fd);
    ::close(epoll);

    out << clientCount << " clients at once: " << answered << " answered, "
        << (clientCount - answered) << " refused or unanswered\n";
    out << "connect to whole reply: p50 " << QString::number(percentile(latencies, 0.5) / 1e3, 'f', 1)
        << " ms, p99 " << QString::number(percentile(latencies, 0.99) / 1e3, 'f', 1) << " ms\n";
    out << "threads of this process (bench's own: main, sampler): " << threadsBefore
        << " before, peak " << burstPeak << " during the burst, peak " << idlePeak << " with "
        << clientCount << " idle connections\n";
    out << "descriptor limit " << descriptorLimit << ", pair limit "
        << hosting::APIBridge({}, {}).pairLimit() << "\n";
    out << "answered " << QString::number(double(answered) / double(clientCount), 'f', 3)
        << " of the floor (1.000: every client answered)\n";
    out << "goal: all answered, threads bounded (about 100 at most)\n";
    out.flush();
    // The exit code depends on the answers alone; the thread goal is printed but not checked.
    return answered == clientCount ? 0 : 1;
}
