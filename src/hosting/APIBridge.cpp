#include "APIBridge.h"
#include "APIBridgeLoop.h"

#include <algorithm>
#include <chrono>
#include <list>
#include <memory>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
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

using namespace bridgeloop;

void APIBridge::Loop::run()
{
    epoll_event ready[eventsPerWait];
    for (;;) {
        // Quiet pairs are looked for while there are any.
        int timeout = pairs.empty() ? -1 : int(sweepInterval.count());
        if (acceptPaused) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                acceptResumes - std::chrono::steady_clock::now());
            const int untilResume = int(std::max<qint64>(0, left.count()));
            timeout = timeout < 0 ? untilResume : std::min(timeout, untilResume);
        }
        const int count = ::epoll_wait(epoll.get(), ready, eventsPerWait, timeout);
        if (count < 0 && errno != EINTR)
            break;
        if (acceptPaused && std::chrono::steady_clock::now() >= acceptResumes) {
            acceptPaused = false;
            updateAccepting();
        }
        for (int i = 0; i < count; ++i) {
            void* tag = ready[i].data.ptr;
            if (tag == nullptr) {
                acceptClients();
            } else if (tag == &reserveTag) {
                acceptOwn();
            } else if (tag == &wake) {
                quint64 value = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake.get(), &value, sizeof value);
                bool stop = false;
                {
                    const std::lock_guard guard(lock);
                    stop = stopping;
                }
                if (stop) {
                    closeEverything();
                    return;
                }
                takePending();
            } else {
                End& end = *static_cast<End*>(tag);
                if (!end.pair->closed)
                    handle(end, ready[i].events);
            }
        }
        if (!pairs.empty() && now() >= nextSweep) {
            sweepQuiet();
            nextSweep = now() + sweepInterval;
        }
        // Closed pairs go only now: a later event of this turn may still name their ends.
        for (Pair* pair : closedThisTurn)
            pairs.erase(pair->self);
        closedThisTurn.clear();
        // Pairs that closed make room for clients waiting in the listen queue.
        updateAccepting();
    }
    closeEverything();
}

void APIBridge::Loop::updateAccepting()
{
    const auto set = [this](int fd, void* tag, bool want, bool& registered) {
        if (fd < 0 || want == registered)
            return;
        epoll_event event{EPOLLIN, {tag}};
        ::epoll_ctl(epoll.get(), want ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, fd, &event);
        registered = want;
    };
    const bool wasAccepting = accepting;
    set(listenFd, nullptr, !acceptPaused && !atLimit(), accepting);
    set(reserveFd, &reserveTag, !acceptPaused, acceptingReserve);
    if (wasAccepting && !accepting && !acceptPaused)
        send(QStringLiteral("pair limit reached: new clients wait to be accepted"));
}

void APIBridge::Loop::pauseAccepting(int error)
{
    // Out of descriptors or memory: retrying at once would spin. The waiting clients stay in
    // the listen queues until the pause ends.
    acceptPaused = true;
    acceptResumes = std::chrono::steady_clock::now() + acceptBackoff;
    updateAccepting();
    send(QStringLiteral("accept failed errno=") + QString::number(error));
}

void APIBridge::Loop::acceptClients()
{
    for (int i = 0; i < acceptsPerTurn; ++i) {
        if (atLimit()) {
            // The rest wait in the listen queue until a pair closes.
            updateAccepting();
            return;
        }
        UniqueFd client(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.isValid()) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED)
                continue;
            if (isExhaustion(error))
                pauseAccepting(error);
            return; // nothing more waiting, or a failure that is ignored
        }
        send(QStringLiteral("accepted client"));
        if (connect) {
            // Joined here, without a round trip through another thread per client.
            std::optional<SocketConnection> connection;
            try {
                connection = connect();
            } catch (...) {
                // Busy or gone: the handler tries again within its bound and reports.
            }
            if (connection) {
                send(QStringLiteral("connected guest vsock:") + QString::number(guestPort));
                adopt({std::move(client), std::move(*connection), generation}, true);
                continue;
            }
        }
        if (clients)
            clients(std::move(client), generation);
    }
}

void APIBridge::Loop::acceptOwn()
{
    for (int i = 0; i < acceptsPerTurn; ++i) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        UniqueFd client(::accept4(reserveFd, reinterpret_cast<sockaddr*>(&peer), &length,
                                  SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.isValid()) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED)
                continue;
            if (isExhaustion(error))
                pauseAccepting(error);
            return;
        }
        // Any local user can reach this port too: only a connection whose local port the
        // application registered before connecting is its own.
        const bool own = peer.sin_family == AF_INET &&
                         ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK && gate &&
                         gate->isOwnClient(ntohs(peer.sin_port));
        if (!own) {
            send(QStringLiteral("reserve port: a client not of this application was closed"));
            continue;
        }
        if (connect) {
            std::optional<SocketConnection> connection;
            try {
                connection = connect();
            } catch (...) {
                // Busy or gone: the handler tries again within its bound and reports.
            }
            if (connection) {
                adopt({std::move(client), std::move(*connection), generation}, true, true);
                continue;
            }
        }
        if (clients)
            clients(std::move(client), generation);
    }
}

void APIBridge::Loop::takePending()
{
    std::vector<Joining> joining;
    {
        const std::lock_guard guard(lock);
        joining.swap(pending);
    }
    for (Joining& one : joining)
        adopt(std::move(one));
}

void APIBridge::Loop::adopt(Joining joining, bool accepted, bool own)
{
    if (joining.generation != generation)
        return; // accepted before a teardown: both descriptors close here
    auto owned = std::make_unique<Pair>();
    Pair& pair = *owned;
    pair.lastActivity = now();
    pair.own = own;
    if (own)
        ++ownPairs;
    pair.client = std::move(joining.client);
    pair.connection = std::move(joining.connection);
    pair.clientEnd = {&pair, true, pair.client.get(), 0};
    pair.guestEnd = {&pair, false, pair.connection.fileDescriptor(), 0};
    if (!accepted)
        setNonBlocking(pair.clientEnd.fd);
    setNonBlocking(pair.guestEnd.fd);
    // A stream socket to the guest holds only what its send buffer allows in flight; the
    // default is less than one pipe's worth, so bulk transfers stalled on it at every turn.
    // (The kernel caps the size at its own limit.)
    ::setsockopt(pair.guestEnd.fd, SOL_SOCKET, SO_SNDBUF, &guestSendBuffer, sizeof guestSendBuffer);
    pair.up.from = &pair.clientEnd;
    pair.up.to = &pair.guestEnd;
    pair.down.from = &pair.guestEnd;
    pair.down.to = &pair.clientEnd;
    pairs.push_back(std::move(owned));
    pair.self = std::prev(pairs.end());
    openPairs->fetch_add(1);
    updateAccepting();
    // A client usually sends at once: its bytes are passed on now rather than after another
    // wait. The guest end was connected just now; whatever it says first, epoll reports.
    if (!pump(pair.up))
        close(pair);
    if (pair.closed)
        return;
    refreshInterest(pair);
}

APIBridge::APIBridge(EventSink events, ClientHandler clients, std::shared_ptr<LocalAPIGate> gate,
                     Limits limits)
    : m_events(std::move(events))
    , m_clients(std::move(clients))
    , m_gate(std::move(gate))
    , m_limits(std::move(limits))
{
}

int APIBridge::pairLimit() const
{
    int limit = std::max(1, m_limits.maxPairs);
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
        // Two descriptors a pair, and a pipe now and then while bulk data moves.
        const qint64 room = qint64(descriptors.rlim_cur) - m_limits.descriptorReserve;
        limit = int(std::clamp<qint64>(room / 2, 1, limit));
    }
    return limit;
}

APIBridge::~APIBridge()
{
    teardown();
}

std::optional<QString> APIBridge::listen(quint16 hostPort, quint32 guestPort, Connect connect)
{
    if (isListening())
        return std::nullopt;
    const auto send = [this](const QString& text) {
        if (m_events)
            m_events(text);
    };
    const auto fail = [&](int error) {
        const QString text = OstrelBridgeError::message(error);
        send(text);
        return text;
    };

    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.isValid()) {
        const int error = errno;
        send(QStringLiteral("socket failed errno=") + QString::number(error));
        return OstrelBridgeError::message(error);
    }
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A relay passes each chunk on at once; Nagle's wait would only add latency. Accepted
    // clients take the option from the listening socket, which spares a call per client.
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(hostPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), backlog) != 0)
        return fail(errno);
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);

    // The application's own calls: a second port, on any free number, beyond the pair limit.
    UniqueFd reserve;
    quint16 reservePort = 0;
    if (m_gate) {
        reserve = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t ownLength = sizeof own;
        if (!reserve.isValid() ||
            ::setsockopt(reserve.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
            ::bind(reserve.get(), reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0 ||
            ::listen(reserve.get(), SOMAXCONN) != 0 ||
            ::getsockname(reserve.get(), reinterpret_cast<sockaddr*>(&own), &ownLength) != 0) {
            // The public port serves the application's calls too, only not ahead of a crowd.
            send(QStringLiteral("reserve port failed errno=") + QString::number(errno));
            reserve.reset();
        } else {
            reservePort = ntohs(own.sin_port);
        }
    }

    auto loop = std::make_shared<Loop>();
    loop->epoll = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    loop->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!loop->epoll.isValid() || !loop->wake.isValid())
        return fail(errno);
    epoll_event listening{EPOLLIN, {nullptr}};
    epoll_event waking{EPOLLIN, {&loop->wake}};
    epoll_event reserving{EPOLLIN, {&loop->reserveTag}};
    if (::epoll_ctl(loop->epoll.get(), EPOLL_CTL_ADD, fd.get(), &listening) != 0 ||
        ::epoll_ctl(loop->epoll.get(), EPOLL_CTL_ADD, loop->wake.get(), &waking) != 0 ||
        (reserve.isValid() &&
         ::epoll_ctl(loop->epoll.get(), EPOLL_CTL_ADD, reserve.get(), &reserving) != 0))
        return fail(errno);
    loop->listenFd = fd.get();
    loop->reserveFd = reserve.isValid() ? reserve.get() : -1;
    loop->gate = m_gate;
    loop->generation = m_generation.load();
    loop->clients = m_clients;
    loop->connect = std::move(connect);
    loop->guestPort = guestPort;
    loop->events = m_events;
    loop->openPairs = &m_openPairs;
    loop->limits = m_limits;
    loop->pairLimit = pairLimit();
    loop->nextSweep = loop->now() + sweepInterval;
    try {
        m_thread = std::thread([loop] { loop->run(); });
    } catch (const std::system_error& error) {
        // No thread, no bridge: nothing waits for one at teardown.
        return fail(error.code().value());
    }

    m_port = ntohs(address.sin_port);
    m_guestPort = guestPort;
    m_loop = std::move(loop);
    m_listenFd = std::move(fd);
    m_reserveFd = std::move(reserve);
    m_reservePort = reservePort;
    if (m_gate) {
        m_gate->opened(m_port);
        m_gate->setReservePort(m_port, m_reservePort);
    }
    send(QStringLiteral("listening 127.0.0.1:") + QString::number(m_port) +
         QStringLiteral(" -> vsock:") + QString::number(guestPort));
    return std::nullopt;
}

void APIBridge::join(UniqueFd client, SocketConnection connection, quint64 generation)
{
    if (!isListening() || generation != m_generation.load())
        return; // both descriptors close here
    {
        const std::lock_guard guard(m_loop->lock);
        m_loop->pending.push_back({std::move(client), std::move(connection), generation});
    }
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_loop->wake.get(), &one, sizeof one);
}

void APIBridge::teardown()
{
    ++m_generation;
    if (m_gate && isListening())
        m_gate->closed(m_port);
    if (m_thread.joinable()) {
        {
            const std::lock_guard guard(m_loop->lock);
            m_loop->stopping = true;
        }
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_loop->wake.get(), &one, sizeof one);
        m_thread.join();
    }
    m_loop.reset();
    m_listenFd.reset();
    m_reserveFd.reset();
    m_reservePort = 0;
}

} // namespace hosting
