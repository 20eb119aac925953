#pragma once

#include "platform/vm/SocketConnection.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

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

// The loopback end of the local API: a TCP listener on 127.0.0.1 whose every accepted client is
// joined to one connection into the guest, with bytes copied both ways untouched.
//
// Threads: one accepts clients; each joined pair has two copying threads of its own (one per
// direction, blocking reads and writes of at most 16 KiB), so no connection can starve
// another. End of stream in one direction is passed on as a half-close (shutdown for writing);
// the pair is closed once both directions ended, or at once when either fails.
//
// listen(), join() and teardown() are called from one thread (the controller's queue).
class APIBridge final {
public:
    static constexpr int chunkBytes = 16384;
    static constexpr int backlog = 32;

    // Progress and failure texts; called on the calling thread or the accepting thread.
    using EventSink = std::function<void(const QString&)>;
    // A client was accepted (called on the accepting thread). The receiver owns the
    // descriptor and hands it back through join() with the generation, or closes it.
    using ClientHandler = std::function<void(platform::UniqueFd client, quint64 generation)>;

    APIBridge(EventSink events, ClientHandler clients);
    ~APIBridge();
    APIBridge(const APIBridge&) = delete;
    APIBridge& operator=(const APIBridge&) = delete;

    // Listens on 127.0.0.1:`hostPort` (0: a free port). Nothing happens while already
    // listening. On failure the event is sent, nothing listens, and the user text of
    // OstrelBridgeError is returned; a later call tries again.
    std::optional<QString> listen(quint16 hostPort, quint32 guestPort);
    bool isListening() const { return m_listenFd.isValid(); }
    quint16 port() const { return m_port; }
    quint32 guestPort() const { return m_guestPort; }
    quint64 generation() const { return m_generation; }

    // Starts copying between a client accepted in `generation` and its guest connection.
    // A client of an earlier generation (accepted before a teardown) is closed instead.
    void join(platform::UniqueFd client, platform::SocketConnection connection, quint64 generation);

    // Stops listening and closes every pair; returns once every copying thread has ended, so
    // that no descriptor stays open and the port can be bound again.
    void teardown();

    // Pairs joined and not yet closed.
    int openPairCount() const;

private:
    struct Pair;
    struct Registry;

    void acceptLoop(int listenFd, int wakeFd);
    static void pump(std::shared_ptr<Pair> pair, std::shared_ptr<Registry> registry,
                     bool clientToGuest);
    static void pumpEnded(const std::shared_ptr<Pair>& pair, Registry& registry, bool failed);

    EventSink m_events;
    ClientHandler m_clients;
    std::shared_ptr<Registry> m_registry;
    platform::UniqueFd m_listenFd;
    platform::UniqueFd m_wakeFd;
    std::thread m_acceptThread;
    quint16 m_port = 0;
    quint32 m_guestPort = 0;
    std::atomic<quint64> m_generation{1};
};

} // namespace hosting
