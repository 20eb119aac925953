#include "APIBridge.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hosting {

using platform::SocketConnection;
using platform::UniqueFd;

QString OstrelBridgeError::message(int errorNumber)
{
    const QString port = QString::number(OstrelConfig::apiHostPort);
    if (errorNumber == EACCES)
        return QStringLiteral("Permission denied opening the local service port (127.0.0.1:") +
               port + QStringLiteral("). Restart Velmora and try again.");
    if (errorNumber == EADDRINUSE)
        return QStringLiteral(
            "Another Velmora is already running on this computer and holds the local service port. "
            "Quit the other Velmora (check other Linux user accounts), then relaunch this one.");
    return QStringLiteral("Could not open the Ostrel port (127.0.0.1:") + port +
           QStringLiteral(", errno ") + QString::number(errorNumber) +
           QStringLiteral("). Quit and reopen Velmora, then try again.");
}

// One client joined to its guest connection. The descriptors are closed when the last
// holder lets go, that is after both copying threads ended: closing a descriptor that another
// thread may still be reading could hand its number to an unrelated file.
struct APIBridge::Pair {
    UniqueFd client;
    SocketConnection connection;
    std::mutex lock;
    bool closed = false;
    int directionsEnded = 0;

    // Wakes both copying threads: blocked reads see end of stream, blocked writes fail.
    void shutDownBoth()
    {
        ::shutdown(client.get(), SHUT_RDWR);
        ::shutdown(connection.fileDescriptor(), SHUT_RDWR);
    }
};

struct APIBridge::Registry {
    std::mutex lock;
    std::condition_variable allEnded;
    std::vector<std::shared_ptr<Pair>> pairs;
    int runningPumps = 0;

    void remove(const std::shared_ptr<Pair>& pair)
    {
        const std::lock_guard guard(lock);
        pairs.erase(std::remove(pairs.begin(), pairs.end(), pair), pairs.end());
    }
};

APIBridge::APIBridge(EventSink events, ClientHandler clients)
    : m_events(std::move(events))
    , m_clients(std::move(clients))
    , m_registry(std::make_shared<Registry>())
{
}

APIBridge::~APIBridge()
{
    teardown();
}

std::optional<QString> APIBridge::listen(quint16 hostPort, quint32 guestPort)
{
    if (isListening())
        return std::nullopt;
    const auto send = [this](const QString& text) {
        if (m_events)
            m_events(text);
    };

    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.isValid()) {
        const int error = errno;
        send(QStringLiteral("socket failed errno=") + QString::number(error));
        return OstrelBridgeError::message(error);
    }
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(hostPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), backlog) != 0) {
        const int error = errno;
        const QString text = OstrelBridgeError::message(error);
        send(text);
        return text;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.isValid()) {
        const int error = errno;
        const QString text = OstrelBridgeError::message(error);
        send(text);
        return text;
    }

    m_port = ntohs(address.sin_port);
    m_guestPort = guestPort;
    send(QStringLiteral("listening 127.0.0.1:") + QString::number(m_port) +
         QStringLiteral(" -> vsock:") + QString::number(guestPort));
    m_listenFd = std::move(fd);
    m_wakeFd = std::move(wake);
    m_acceptThread = std::thread(&APIBridge::acceptLoop, this, m_listenFd.get(), m_wakeFd.get());
    return std::nullopt;
}

void APIBridge::acceptLoop(int listenFd, int wakeFd)
{
    const quint64 generation = m_generation.load();
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        UniqueFd client(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.isValid())
            continue; // a failed accept is ignored; the listener goes on
        // A relay passes each chunk on at once; Nagle's wait would only add latency.
        const int one = 1;
        ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (m_events)
            m_events(QStringLiteral("accepted client"));
        if (m_clients)
            m_clients(std::move(client), generation);
    }
}

void APIBridge::join(UniqueFd client, SocketConnection connection, quint64 generation)
{
    if (!isListening() || generation != m_generation.load())
        return; // both descriptors close here
    auto pair = std::make_shared<Pair>();
    pair->client = std::move(client);
    pair->connection = std::move(connection);
    for (const int fd : {pair->client.get(), pair->connection.fileDescriptor()}) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK))
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    {
        const std::lock_guard guard(m_registry->lock);
        m_registry->pairs.push_back(pair);
        m_registry->runningPumps += 2;
    }
    std::thread(&APIBridge::pump, pair, m_registry, true).detach();
    std::thread(&APIBridge::pump, pair, m_registry, false).detach();
}

void APIBridge::pump(std::shared_ptr<Pair> pair, std::shared_ptr<Registry> registry,
                     bool clientToGuest)
{
    const int from = clientToGuest ? pair->client.get() : pair->connection.fileDescriptor();
    const int to = clientToGuest ? pair->connection.fileDescriptor() : pair->client.get();
    char buffer[chunkBytes];
    bool failed = false;
    for (;;) {
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            break;
        if (n < 0) {
            failed = true;
            break;
        }
        ssize_t done = 0;
        while (done < n) {
            const ssize_t written = ::send(to, buffer + done, size_t(n - done), MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                failed = true;
                break;
            }
            done += written;
        }
        if (failed)
            break;
    }
    // End of stream travels on as a half-close: the other side may still answer.
    if (!failed)
        ::shutdown(to, SHUT_WR);
    pumpEnded(pair, *registry, failed);
    pair.reset();

    const std::lock_guard guard(registry->lock);
    if (--registry->runningPumps == 0)
        registry->allEnded.notify_all();
}

void APIBridge::pumpEnded(const std::shared_ptr<Pair>& pair, Registry& registry, bool failed)
{
    bool closeNow = false;
    {
        const std::lock_guard guard(pair->lock);
        ++pair->directionsEnded;
        if (!pair->closed && (failed || pair->directionsEnded == 2)) {
            pair->closed = true;
            closeNow = true;
        }
    }
    if (!closeNow)
        return;
    pair->shutDownBoth();
    registry.remove(pair);
}

void APIBridge::teardown()
{
    ++m_generation;
    if (m_acceptThread.joinable()) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd.get(), &one, sizeof one);
        m_acceptThread.join();
    }
    m_listenFd.reset();
    m_wakeFd.reset();

    std::vector<std::shared_ptr<Pair>> pairs;
    {
        const std::lock_guard guard(m_registry->lock);
        pairs.swap(m_registry->pairs);
    }
    for (const auto& pair : pairs) {
        bool closeNow = false;
        {
            const std::lock_guard guard(pair->lock);
            closeNow = !pair->closed;
            pair->closed = true;
        }
        if (closeNow)
            pair->shutDownBoth();
    }
    pairs.clear();
    std::unique_lock guard(m_registry->lock);
    m_registry->allEnded.wait(guard, [this] { return m_registry->runningPumps == 0; });
}

int APIBridge::openPairCount() const
{
    const std::lock_guard guard(m_registry->lock);
    return int(m_registry->pairs.size());
}

} // namespace hosting
