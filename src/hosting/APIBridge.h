#pragma once

#include "LocalAPIGate.h"

#include "platform/vm/SocketConnection.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace hosting {

// The two fixed ports of the local API.
namespace OstrelConfig {
inline constexpr quint16 apiHostPort = 5175;  // loopback TCP port on the host
inline constexpr quint32 apiGuestPort = 5175; // the guest service's socket-device port
} // namespace OstrelConfig

namespace OstrelBridgeError {
// The user text for an error number of a failed socket, bind or listen. The port named is
// always apiHostPort.
QString message(int errorNumber);
} // namespace OstrelBridgeError

// What the bridge's clients may hold; see APIBridge.
struct APIBridgeLimits {
    using TimePoint = std::chrono::steady_clock::time_point;
    // Pairs held at most; fewer when the descriptor limit leaves less room.
    int maxPairs = 65'536;
    // Descriptors never taken by pairs: the app's files, pipes, processes and windows, and the
    // app's own calls to the local API.
    int descriptorReserve = 256;
    // A client that has not said a word by then is let go.
    std::chrono::milliseconds silentTimeout{15'000};
    // The same while every pair is taken and clients wait to be accepted.
    std::chrono::milliseconds crowdedSilentTimeout{1'000};
    // A pair that has moved no byte either way for this long is closed.
    std::chrono::milliseconds idleTimeout{10 * 60'000};
    // The clock the time-outs are measured on; empty: the steady clock.
    std::function<TimePoint()> now;
};

// The loopback end of the local API: a TCP listener on 127.0.0.1 whose every accepted client is
// joined to one connection into the guest, with bytes copied both ways untouched.
//
// Threads: one, whatever the number of clients. It waits on every descriptor at once (epoll)
// and moves bytes with non-blocking transfers: a message of a few bytes through a small buffer
// of its own (two plain calls), more through a kernel pipe (splice), so bulk data is never
// copied into this process; a direction makes a bounded number of transfers per turn, so no
// connection can starve another, and idle connections cost no thread and no pipe. Bytes the
// other side cannot take yet stay in the pipe and that direction stops reading until they are
// passed on. End of stream in one direction is passed on as a half-close (shutdown for
// writing); the pair is closed once both directions ended, or at once when either fails. When
// descriptors run out, accepting pauses for acceptBackoff instead of retrying at once.
//
// Any local user can connect, so what the clients hold is bounded: at most pairLimit() pairs
// (two descriptors each, within the process's descriptor limit less a reserve for the app's own
// work). At the limit the bridge stops accepting: later clients wait in the listen queue and are
// taken, in turn, as pairs close; none is refused. A client that has sent nothing for
// Limits::silentTimeout (Limits::crowdedSilentTimeout while clients wait), and a pair that has
// carried nothing either way for Limits::idleTimeout, are closed; never a pair whose client sent
// a request the guest has not begun to answer.
//
// The application's own calls do not wait behind a crowd: with a gate, the bridge also listens
// on a second loopback port (told through the gate) that takes only connections the gate knows
// as this application's own, beyond the limit.
//
// listen(), join() and teardown() are called from one thread (the controller's queue).
class APIBridge final {
public:
    // Deep enough for a burst of clients; the kernel caps it at its own limit.
    static constexpr int backlog = 4096;
    static constexpr std::chrono::milliseconds acceptBackoff{100};

    using TimePoint = APIBridgeLimits::TimePoint;
    using Limits = APIBridgeLimits;

    // Progress and failure texts; called on the calling thread or the bridge's thread.
    using EventSink = std::function<void(const QString&)>;
    // A client was accepted (called on the bridge's thread). The receiver owns the
    // descriptor and hands it back through join() with the generation, or closes it.
    using ClientHandler = std::function<void(platform::UniqueFd client, quint64 generation)>;

    // `gate`, when given, learns which loopback port this bridge holds, from a successful
    // listen to the teardown.
    APIBridge(EventSink events, ClientHandler clients, std::shared_ptr<LocalAPIGate> gate = {},
              Limits limits = {});
    ~APIBridge();
    APIBridge(const APIBridge&) = delete;
    APIBridge& operator=(const APIBridge&) = delete;

    // Opens the guest end for a client on the bridge's own thread; throws when it cannot.
    using Connect = std::function<platform::SocketConnection()>;

    // Listens on 127.0.0.1:`hostPort` (0: a free port). Nothing happens while already
    // listening. On failure the event is sent, nothing listens, and the user text of
    // OstrelBridgeError is returned; a later call tries again. With `connect`, an accepted
    // client is joined to its guest end at once on the bridge's thread; a client it cannot
    // join (the guest busy or gone) goes to the client handler as without it.
    std::optional<QString> listen(quint16 hostPort, quint32 guestPort, Connect connect = {});
    bool isListening() const { return m_listenFd.isValid(); }
    quint16 port() const { return m_port; }
    // The port of the application's own calls; 0 when there is none.
    quint16 reservePort() const { return m_reservePort; }
    quint32 guestPort() const { return m_guestPort; }
    quint64 generation() const { return m_generation; }

    // Starts copying between a client accepted in `generation` and its guest connection.
    // A client of an earlier generation (accepted before a teardown) is closed instead.
    void join(platform::UniqueFd client, platform::SocketConnection connection, quint64 generation);

    // Stops listening and closes every pair; returns once the bridge's thread has ended, so
    // that no descriptor stays open and the port can be bound again.
    void teardown();

    // Pairs joined and not yet closed.
    int openPairCount() const { return m_openPairs.load(); }
    // The most pairs held at once: Limits::maxPairs, or fewer when the descriptor limit of the
    // process less the reserve has room for fewer.
    int pairLimit() const;

private:
    struct Loop;

    EventSink m_events;
    ClientHandler m_clients;
    std::shared_ptr<LocalAPIGate> m_gate;
    Limits m_limits;
    std::shared_ptr<Loop> m_loop;
    platform::UniqueFd m_listenFd;
    platform::UniqueFd m_reserveFd;
    std::thread m_thread;
    quint16 m_port = 0;
    quint16 m_reservePort = 0;
    quint32 m_guestPort = 0;
    std::atomic<quint64> m_generation{1};
    std::atomic<int> m_openPairs{0};
};

} // namespace hosting
