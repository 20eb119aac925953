#pragma once

// The bridge's own thread: its pairs of descriptors, their directions and pipes. Shared by the
// bridge's two source files (accepting and adopting clients; relaying bytes) and nothing else.

#include "APIBridge.h"

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <cerrno>
#include <climits>
#include <fcntl.h>

namespace hosting {

namespace bridgeloop {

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
// How often quiet pairs are looked for.
constexpr std::chrono::milliseconds sweepInterval{1000};

inline void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

inline bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Accept failures that say the process or system is out of something, which a retry at once
// would only hit again.
inline bool isExhaustion(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace bridgeloop

// Everything the bridge's thread owns. Only that thread touches the pairs; join() and
// teardown() reach it through `pending` and `stopping`, and wake it through the event fd.
struct APIBridge::Loop {
    using SocketConnection = platform::SocketConnection;
    using UniqueFd = platform::UniqueFd;
    static constexpr size_t copyBytes = bridgeloop::copyBytes;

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
        std::list<std::unique_ptr<Pair>>::iterator self; // its place in `pairs`
        TimePoint lastActivity;
        bool clientSpoke = false; // the client has sent a byte
        // The client's last bytes came after the guest's: a request the guest has not begun to
        // answer. Such a pair is never closed for being quiet.
        bool awaitingReply = false;
        bool own = false; // the application's own call, through the reserve port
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
    int reserveFd = -1; // -1: no reserve port
    std::shared_ptr<LocalAPIGate> gate;
    char reserveTag = 0; // its address tells the reserve port's events apart
    quint64 generation = 0;
    ClientHandler clients;
    Connect connect;
    quint32 guestPort = 0;
    EventSink events;
    std::atomic<int>* openPairs = nullptr;
    Limits limits;
    int pairLimit = 1;
    TimePoint nextSweep;

    std::mutex lock; // guards pending and stopping
    std::vector<Joining> pending;
    bool stopping = false;

    // Least recently active first: a pair moves to the back whenever it carries bytes.
    std::list<std::unique_ptr<Pair>> pairs;
    std::vector<Pair*> closedThisTurn;
    std::vector<Pipe> idlePipes;
    char buffer[copyBytes];
    bool acceptPaused = false; // out of descriptors: accepting waits for acceptResumes
    std::chrono::steady_clock::time_point acceptResumes;
    bool accepting = true;        // the listening socket is registered
    bool acceptingReserve = true; // the reserve port is registered
    int ownPairs = 0;

    void send(const QString& text) const
    {
        if (events)
            events(text);
    }

    TimePoint now() const { return limits.now ? limits.now() : std::chrono::steady_clock::now(); }

    void run();
    void acceptClients();
    // Takes the application's own connections from the reserve port.
    void acceptOwn();
    // Every pair that counts against the limit is taken.
    bool atLimit() const { return openPairs->load() - ownPairs >= pairLimit; }
    // Registers the listening sockets with epoll or takes them out, as the limit and a pause
    // after running out of descriptors allow.
    void updateAccepting();
    // Accepting ran out of descriptors or memory: both ports rest for acceptBackoff.
    void pauseAccepting(int error);
    void takePending();
    // `accepted`: the client comes straight from accept4 (non-blocking already); `own`: through
    // the reserve port.
    void adopt(Joining joining, bool accepted = false, bool own = false);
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
    // Bytes moved: the pair is the most recently active.
    void touch(Pair& pair, bool fromClient);
    // Closes clients silent too long and pairs idle too long.
    void sweepQuiet();
    // Clients wait in the listen queue.
    bool clientsWaiting() const;
};

} // namespace hosting
