#include "APIBridge.h"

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

namespace {

// Chunks one direction copies before the loop turns to other descriptors.
constexpr int chunksPerTurn = 16;
// Clients accepted per turn of the loop.
constexpr int acceptsPerTurn = 64;
constexpr int eventsPerWait = 256;
// Bytes read at a time through the loop's own buffer. An empty pipe takes a write of this size
// whole (it is the pipe's atomic size), which is where a part the other end refused goes.
constexpr size_t copyBytes = PIPE_BUF;
// What one direction's pipe holds at most; the kernel may give less.
constexpr int pipeBytes = 256 * 1024;
// The send buffer asked for on the guest's end.
constexpr int guestSendBuffer = 1024 * 1024;
// Empty pipes kept for reuse between transfers.
constexpr size_t idlePipesKept = 64;

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Accept failures that say the process or system is out of something, which a retry at once
// would only hit again.
bool isExhaustion(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

// Everything the bridge's thread owns. Only that thread touches the pairs; join() and
// teardown() reach it through `pending` and `stopping`, and wake it through the event fd.
struct APIBridge::Loop {
    struct Pair;

    // One descriptor of a pair as epoll knows it.
    struct End {
        Pair* pair = nullptr;
        bool isClient = false;
        int fd = -1;
        quint32 interest = 0; // events asked for; not registered while 0
    };

    // A kernel pipe that carries one direction's bytes while they are under way.
    struct Pipe {
        UniqueFd read;
        UniqueFd write;
    };

    // Bytes travelling from one end to the other. A small amount (a request, an answer) is
    // read into the loop's buffer and written on; more is moved by the kernel through a pipe
    // (splice) without being copied into this process. Bytes the other end cannot take yet
    // stay in the pipe (`held`); the direction reads nothing more until they are gone. The pipe
    // is borrowed from the loop for that time only, so an idle connection holds none.
    struct Direction {
        End* from = nullptr;
        End* to = nullptr;
        Pipe pipe;
        qint64 held = 0;
        bool ended = false;
        bool bulk = false; // the last read brought a buffer's worth: the next goes through the pipe
    };

    struct Pair {
        UniqueFd client;
        SocketConnection connection;
        End clientEnd;
        End guestEnd;
        Direction up;   // client to guest
        Direction down; // guest to client
        bool closed = false;
    };

    struct Joining {
        UniqueFd client;
        SocketConnection connection;
        quint64 generation = 0;
    };

    UniqueFd epoll;
    UniqueFd wake;
    int listenFd = -1;
    quint64 generation = 0;
    ClientHandler clients;
    Connect connect;
    quint32 guestPort = 0;
    EventSink events;
    std::atomic<int>* openPairs = nullptr;

    std::mutex lock; // guards pending and stopping
    std::vector<Joining> pending;
    bool stopping = false;

    std::list<std::unique_ptr<Pair>> pairs;
    std::vector<Pair*> closedThisTurn;
    std::vector<Pipe> idlePipes;
    char buffer[copyBytes];
    bool acceptPaused = false;
    std::chrono::steady_clock::time_point acceptResumes;

    void send(const QString& text) const
    {
        if (events)
            events(text);
    }

    void run();
    void acceptClients();
    void takePending();
    // `accepted`: the client comes straight from accept4 (non-blocking already).
    void adopt(Joining joining, bool accepted = false);
    void setInterest(End& end, quint32 interest);
    void refreshInterest(Pair& pair);
    void handle(End& end, quint32 ready);
    // Copies what can be copied now; false when the pair failed.
    bool pump(Direction& direction);
    // Reads a small amount through the buffer and writes it on; the part the other end refuses
    // goes into the pipe. 1 when the socket was emptied, 0 to read on, -1 when the pair failed.
    int copy(Direction& direction);
    void endDirection(Pair& pair, Direction& direction);
    // Gives the direction a pipe; false when none can be made.
    bool borrowPipe(Direction& direction);
    void returnPipe(Direction& direction);
    void close(Pair& pair);
    void closeEverything();
};

void APIBridge::Loop::run()
{
    epoll_event ready[eventsPerWait];
    for (;;) {
        int timeout = -1;
        if (acceptPaused) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                acceptResumes - std::chrono::steady_clock::now());
            timeout = int(std::max<qint64>(0, left.count()));
        }
        const int count = ::epoll_wait(epoll.get(), ready, eventsPerWait, timeout);
        if (count < 0 && errno != EINTR)
            break;
        if (acceptPaused && std::chrono::steady_clock::now() >= acceptResumes) {
            acceptPaused = false;
            epoll_event listening{EPOLLIN, {nullptr}};
            ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listenFd, &listening);
        }
        for (int i = 0; i < count; ++i) {
            void* tag = ready[i].data.ptr;
            if (tag == nullptr) {
                acceptClients();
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
        // Closed pairs go only now: a later event of this turn may still name their ends.
        for (Pair* pair : closedThisTurn)
            pairs.remove_if(
                [pair](const std::unique_ptr<Pair>& owned) { return owned.get() == pair; });
        closedThisTurn.clear();
    }
    closeEverything();
}

void APIBridge::Loop::acceptClients()
{
    for (int i = 0; i < acceptsPerTurn; ++i) {
        UniqueFd client(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.isValid()) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED)
                continue;
            if (isExhaustion(error)) {
                // Out of descriptors or memory: retrying at once would spin. The waiting
                // clients stay in the listen queue until the pause ends.
                ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, listenFd, nullptr);
                acceptPaused = true;
                acceptResumes = std::chrono::steady_clock::now() + acceptBackoff;
                send(QStringLiteral("accept failed errno=") + QString::number(error));
            }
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

void APIBridge::Loop::adopt(Joining joining, bool accepted)
{
    if (joining.generation != generation)
        return; // accepted before a teardown: both descriptors close here
    auto owned = std::make_unique<Pair>();
    Pair& pair = *owned;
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
    openPairs->fetch_add(1);
    // A client usually sends at once: its bytes are passed on now rather than after another
    // wait. The guest end was connected just now; whatever it says first, epoll reports.
    if (!pump(pair.up))
        close(pair);
    if (pair.closed)
        return;
    refreshInterest(pair);
}

void APIBridge::Loop::setInterest(End& end, quint32 interest)
{
    if (end.interest == interest)
        return;
    // An end with nothing to wait for leaves epoll altogether: a hang-up would otherwise be
    // reported again and again while the pair waits on its other end.
    epoll_event event{interest, {&end}};
    if (interest == 0)
        ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, end.fd, nullptr);
    else if (end.interest == 0)
        ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, end.fd, &event);
    else
        ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, end.fd, &event);
    end.interest = interest;
}

void APIBridge::Loop::refreshInterest(Pair& pair)
{
    quint32 client = 0;
    quint32 guest = 0;
    const auto want = [&](const Direction& direction) {
        if (direction.ended)
            return;
        quint32& from = direction.from->isClient ? client : guest;
        quint32& to = direction.to->isClient ? client : guest;
        if (direction.held > 0)
            to |= EPOLLOUT;
        else
            from |= EPOLLIN;
    };
    want(pair.up);
    want(pair.down);
    setInterest(pair.clientEnd, client);
    setInterest(pair.guestEnd, guest);
}

void APIBridge::Loop::handle(End& end, quint32 ready)
{
    Pair& pair = *end.pair;
    const bool failed = ready & EPOLLERR;
    for (Direction* direction : {&pair.up, &pair.down}) {
        if (direction->ended)
            continue;
        const bool mine = direction->held > 0 ? direction->to == &end : direction->from == &end;
        if (!mine && !failed)
            continue;
        if (!pump(*direction)) {
            close(pair);
            return;
        }
        if (pair.closed)
            return;
    }
    refreshInterest(pair);
}

bool APIBridge::Loop::pump(Direction& direction)
{
    Pair& pair = *direction.from->pair;
    bool shortRead = false;
    for (int chunk = 0; chunk < chunksPerTurn && !direction.ended; ++chunk) {
        if (direction.held > 0) {
            const ssize_t written =
                ::splice(direction.pipe.read.get(), nullptr, direction.to->fd, nullptr,
                         size_t(direction.held), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && wouldBlock(errno))
                return true;
            if (written <= 0)
                return false;
            direction.held -= written;
            if (direction.held == 0)
                returnPipe(direction);
            // A short read emptied the socket: epoll says when more comes, sparing a read
            // that would only find nothing.
            if (direction.held == 0 && shortRead)
                return true;
            continue;
        }
        if (!direction.bulk) {
            // Two plain calls cost less than two splices for the few bytes of a message.
            const int copied = copy(direction);
            if (copied != 0)
                return copied > 0;
            continue;
        }
        if (!direction.pipe.write.isValid() && !borrowPipe(direction))
            return false;
        // The pipe is empty here, so a refusal to wait can only come from the socket.
        const ssize_t n = ::splice(direction.from->fd, nullptr, direction.pipe.write.get(), nullptr,
                                   size_t(pipeBytes), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && wouldBlock(errno)) {
            returnPipe(direction);
            return true;
        }
        if (n < 0)
            return false;
        if (n == 0) {
            returnPipe(direction);
            endDirection(pair, direction);
            return true;
        }
        direction.held = n;
        shortRead = n < pipeBytes;
        direction.bulk = n >= qint64(copyBytes);
    }
    return true;
}

int APIBridge::Loop::copy(Direction& direction)
{
    ssize_t n;
    do {
        n = ::read(direction.from->fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return wouldBlock(errno) ? 1 : -1;
    if (n == 0) {
        endDirection(*direction.from->pair, direction);
        return 1;
    }
    direction.bulk = n == ssize_t(sizeof buffer);
    ssize_t written;
    do {
        written = ::send(direction.to->fd, buffer, size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (written < 0 && errno == EINTR);
    if (written < 0 && !wouldBlock(errno))
        return -1;
    written = std::max<ssize_t>(written, 0);
    if (written < n) {
        // The rest waits in the pipe like bytes spliced in; it is empty, so it takes them all.
        if (!direction.pipe.write.isValid() && !borrowPipe(direction))
            return -1;
        const ssize_t kept =
            ::write(direction.pipe.write.get(), buffer + written, size_t(n - written));
        if (kept != n - written)
            return -1;
        direction.held = kept;
        return 1;
    }
    return direction.bulk ? 0 : 1;
}

bool APIBridge::Loop::borrowPipe(Direction& direction)
{
    if (!idlePipes.empty()) {
        direction.pipe = std::move(idlePipes.back());
        idlePipes.pop_back();
        return true;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Out of descriptors: this pair is closed, as when the guest cannot be reached.
        send(QStringLiteral("pipe failed errno=") + QString::number(errno));
        return false;
    }
    direction.pipe.read = UniqueFd(ends[0]);
    direction.pipe.write = UniqueFd(ends[1]);
    ::fcntl(ends[1], F_SETPIPE_SZ, pipeBytes);
    return true;
}

void APIBridge::Loop::returnPipe(Direction& direction)
{
    // Only an empty pipe goes back; a few are kept for the next transfers.
    if (!direction.pipe.write.isValid() || direction.held != 0)
        return;
    if (idlePipes.size() < idlePipesKept)
        idlePipes.push_back(std::move(direction.pipe));
    direction.pipe = {};
}

void APIBridge::Loop::endDirection(Pair& pair, Direction& direction)
{
    // End of stream travels on as a half-close: the other side may still answer.
    direction.ended = true;
    ::shutdown(direction.to->fd, SHUT_WR);
    if (pair.up.ended && pair.down.ended)
        close(pair);
}

void APIBridge::Loop::close(Pair& pair)
{
    if (pair.closed)
        return;
    pair.closed = true;
    setInterest(pair.clientEnd, 0);
    setInterest(pair.guestEnd, 0);
    // After both ends of stream each side has been shut for writing and read to its end:
    // only a failure leaves something to cut.
    if (!pair.up.ended || !pair.down.ended) {
        ::shutdown(pair.client.get(), SHUT_RDWR);
        ::shutdown(pair.connection.fileDescriptor(), SHUT_RDWR);
    }
    pair.client.reset();
    pair.connection.close();
    for (Direction* direction : {&pair.up, &pair.down}) {
        direction->pipe = {}; // may still hold bytes: closed, never reused
        direction->held = 0;
    }
    openPairs->fetch_sub(1);
    closedThisTurn.push_back(&pair);
}

void APIBridge::Loop::closeEverything()
{
    for (const auto& pair : pairs)
        close(*pair);
    pairs.clear();
    closedThisTurn.clear();
    const std::lock_guard guard(lock);
    pending.clear();
}

APIBridge::APIBridge(EventSink events, ClientHandler clients, std::shared_ptr<LocalAPIGate> gate)
    : m_events(std::move(events))
    , m_clients(std::move(clients))
    , m_gate(std::move(gate))
{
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

    auto loop = std::make_shared<Loop>();
    loop->epoll = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    loop->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!loop->epoll.isValid() || !loop->wake.isValid())
        return fail(errno);
    epoll_event listening{EPOLLIN, {nullptr}};
    epoll_event waking{EPOLLIN, {&loop->wake}};
    if (::epoll_ctl(loop->epoll.get(), EPOLL_CTL_ADD, fd.get(), &listening) != 0 ||
        ::epoll_ctl(loop->epoll.get(), EPOLL_CTL_ADD, loop->wake.get(), &waking) != 0)
        return fail(errno);
    loop->listenFd = fd.get();
    loop->generation = m_generation.load();
    loop->clients = m_clients;
    loop->connect = std::move(connect);
    loop->guestPort = guestPort;
    loop->events = m_events;
    loop->openPairs = &m_openPairs;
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
    if (m_gate)
        m_gate->opened(m_port);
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
}

} // namespace hosting
