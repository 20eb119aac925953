/*
 * Carries console text and local API traffic between the host and the running guest over the
 * machine's socket device. A shell connection is tried again at fixed intervals, then read through
 * a socket notifier until it breaks, which starts a new round of tries while the machine runs. API
 * clients are accepted on the bridge's thread, posted to the queue, given a guest connection by a
 * coroutine and handed back to the bridge to be joined. As in the rest of the class, the queue,
 * the machine and the bridge are checked again after each await, since a stop may have removed
 * them.
 */
#include "VMControllerQueue.h"

#include "core/Detach.h"
#include "core/Sleeper.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The console shell's socket and the local API bridge of the controller's queue.
namespace hosting::detail {

using platform::SocketConnection;
using platform::UniqueFd;
using platform::VirtualMachine;
using platform::VirtualMachineError;
using namespace std::chrono_literals;

namespace {

constexpr auto shellRetryDelay = 2s;
constexpr std::chrono::milliseconds busyRetryPauseLimit{50};
constexpr int shellReadChunk = 8192;
// Reads per readiness report, so a flood of shell output cannot hold the queue; the
// notifier reports again while data waits.
constexpr int shellReadsPerWakeup = 64;

} // namespace

// ---- Console shell -----------------------------------------------------------------------

void VMControllerQueue::reportShellReady(bool ready) const
{
    if (const auto callback = m_shared->get(&VMControllerShared::onShellReady))
        callback(ready);
}

void VMControllerQueue::connectShell(quint32 port, int retriesLeft)
{
    // Delayed tries come back through here too, so this check ends the chain of retries once the
    // machine is no longer running.
    if (m_shutDown || !m_state.is(VMState::Kind::running))
        return;
    if (m_vm && m_vm->hasSocketDevice()) {
        // With retriesLeft at 2 there are up to three tries, carrying 2, 1 and 0, with
        // shellRetryDelay between them; when the one with 0 fails, shellAttemptFailed() reports
        // the shell as not ready.
        core::detach(runShellAttempt(this, m_vm, port, retriesLeft),
                     "Connecting the console shell");
        return;
    }
    // Without a machine or socket device, the last attempt gives up silently.
    if (retriesLeft > 0)
        scheduleShellAttempt(port, retriesLeft - 1);
}

QCoro::Task<void> VMControllerQueue::runShellAttempt(QPointer<VMControllerQueue> self,
                                                     QPointer<VirtualMachine> machine, quint32 port,
                                                     int retriesLeft)
{
    std::optional<SocketConnection> connection;
    try {
        // Why a connection failed is not kept: an empty optional is enough to count the try as
        // used up.
        connection = co_await machine->connect(port);
    } catch (...) {
    }
    if (!self)
        co_return;
    if (!connection) {
        self->shellAttemptFailed(port, retriesLeft);
        co_return;
    }
    if (!machine || machine.data() != self->m_vm)
        co_return; // the machine went while connecting; the connection closes here
    self->attachShell(std::move(*connection), port);
}

void VMControllerQueue::shellAttemptFailed(quint32 port, int retriesLeft)
{
    // Listeners hear of the failure once, after the last try, and not for each one in between.
    if (retriesLeft > 0)
        scheduleShellAttempt(port, retriesLeft - 1);
    else
        reportShellReady(false);
}

void VMControllerQueue::scheduleShellAttempt(quint32 port, int retriesLeft)
{
    after(shellRetryDelay, [this, port, retriesLeft] { connectShell(port, retriesLeft); });
}

void VMControllerQueue::attachShell(SocketConnection connection, quint32 port)
{
    // A second connection replaces the first, whose notifier and descriptor must go before the
    // members are overwritten.
    teardownShell();
    const int fd = connection.fileDescriptor();
    // readShell() reads until the socket reports that nothing is left, and writeShellBytes()
    // limits its waits with poll(). On a blocking descriptor both could hold the queue's thread
    // indefinitely.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    m_shellConnection = std::move(connection);
    m_shellDecoder = QStringDecoder(QStringDecoder::Utf8); // a new stream
    m_shellReadSource = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    // The port travels with the handler so that a lost connection can be opened again to the same
    // port.
    connect(m_shellReadSource, &QSocketNotifier::activated, this,
            [this, port] { readShell(port); });
    m_shellReadSource->setEnabled(true);
    reportShellReady(true);
}

void VMControllerQueue::readShell(quint32 port)
{
    // A readiness report can still arrive after the shell was torn down.
    if (!m_shellConnection)
        return;
    const int fd = m_shellConnection->fileDescriptor();
    char buffer[shellReadChunk];
    // One wakeup takes at most 64 reads of 8192 bytes, that is 512 KiB, before other work on the
    // queue gets its turn.
    for (int reads = 0; reads < shellReadsPerWakeup; ++reads) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // The decoder holds back the bytes of an unfinished character. If a read brings just
            // E2 82 of the euro sign, the text is empty and is skipped; the AC of the next read
            // completes it.
            const QString text = m_shellDecoder.decode(QByteArrayView(buffer, n));
            if (text.isEmpty())
                continue;
            if (const auto callback = m_shared->get(&VMControllerShared::onShellOutput))
                callback(text);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Reached when read() returns 0, the end of the stream, or fails with another error. Both
        // count as a lost connection.
        handleShellDisconnect(port);
        return;
    }
}

void VMControllerQueue::handleShellDisconnect(quint32 port)
{
    teardownShell();
    reportShellReady(false);
    // The new round starts with the full number of retries, however many the previous one used.
    // While the machine is stopping, the loss of the shell is expected and nothing is scheduled.
    if (m_state.is(VMState::Kind::running))
        scheduleShellAttempt(port, VMController::consoleShellRetries);
}

void VMControllerQueue::teardownShell()
{
    if (m_shellReadSource) {
        // The notifier is switched off before the connection closes below, so it does not watch a
        // descriptor number that is closed or already reused.
        m_shellReadSource->setEnabled(false);
        m_shellReadSource->deleteLater(); // may be inside its own report
        m_shellReadSource = nullptr;
    }
    m_shellConnection.reset();
}

void VMControllerQueue::sendShellInput(const QString& text)
{
    // Input that arrives while no shell is attached is dropped, not queued.
    if (m_shellConnection)
        writeShellBytes(text.toUtf8(), m_shellConnection->fileDescriptor());
}

void VMControllerQueue::writeShellBytes(const QByteArray& bytes, int fd)
{
    // In milliseconds, for each single wait and not for the whole write: with 1000, a guest that
    // makes room every 900 ms still gets all the bytes. The wait blocks the queue's thread, which
    // is why it is bounded.
    const int stallLimit = int(m_settings.environment.shellWriteStallLimit.count());
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end
        // the process. send() accepts sockets only, so another kind of descriptor, such as a pipe,
        // falls back to write().
        ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full socket: wait for room, but not forever.
            pollfd ready{fd, POLLOUT, 0};
            int polled;
            do {
                polled = ::poll(&ready, 1, stallLimit);
            } while (polled < 0 && errno == EINTR);
            // poll() also returns a positive value for a hang-up or an error. The next send() then
            // fails and leaves the loop through the return below.
            if (polled > 0)
                continue;
        }
        return; // the rest is dropped
    }
}

// ---- API bridge --------------------------------------------------------------------------

void VMControllerQueue::bridgeEvent(const QString& text) const
{
    if (const auto callback = m_shared->get(&VMControllerShared::onAPIBridgeEvent))
        callback(text);
}

void VMControllerQueue::startAPIBridge(quint16 hostPort, quint32 guestPort)
{
    if (m_shutDown)
        return;
    // Created at the first call and kept from one run to the next; the weak pointer and `this`
    // remain valid for a later machine as well.
    if (!m_bridge) {
        std::weak_ptr<VMControllerShared> weak = m_shared;
        m_bridge = std::make_unique<APIBridge>(
            [weak](const QString& text) {
                if (const auto shared = weak.lock())
                    if (const auto callback = shared->get(&VMControllerShared::onAPIBridgeEvent))
                        callback(text);
            },
            // On the accepting thread, which teardown ends before this object goes.
            [this](UniqueFd client, quint64 generation) {
                // The shared pointer makes the lambda copyable although UniqueFd can only be
                // moved. It also closes the client if the posted call is discarded because the
                // queue went first.
                auto owned = std::make_shared<UniqueFd>(std::move(client));
                QMetaObject::invokeMethod(this, [this, owned, generation] {
                    bridgeClient(std::move(*owned), generation);
                });
            },
            m_settings.environment.apiGate);
    }
    // The guest end is opened on the bridge's thread where the machine allows it.
    platform::VirtualMachine::DirectConnect connect;
    // Without a machine or socket device `connect` stays empty, and the bridge has to come to
    // bridgeClient() for the guest end.
    if (m_vm && m_vm->hasSocketDevice())
        connect = m_vm->directConnect(guestPort);
    const std::optional<QString> failure = m_bridge->listen(hostPort, guestPort, connect);
    // Hosting must not look ready when its API cannot answer, nor stopped while the machine
    // still runs and holds its disk: the machine is stopped, and the bridge's failure is what
    // the stop reports in the end.
    if (failure && m_state.is(VMState::Kind::running)) {
        // Set before stop(), which leaves it alone; applyStopResolution() picks it up at the end.
        // Nobody waits for this stop, hence the empty answer.
        m_stopReason = *failure;
        stop({});
    }
}

void VMControllerQueue::bridgeClient(UniqueFd client, quint64 generation)
{
    // Time passes between accepting and this call, so the bridge may be gone. Returning early
    // closes the client, which this parameter owns.
    if (m_shutDown || !m_bridge)
        return;
    if (!m_vm || !m_vm->hasSocketDevice()) {
        bridgeEvent(QStringLiteral("no vsock device"));
        return;
    }
    core::detach(runBridgeConnect(this, m_vm, std::move(client), m_bridge->guestPort(), generation),
                 "Joining a local API client to the guest");
}

// The coroutine owns `client`, so each early return closes it and the local program sees its
// connection end.
QCoro::Task<void> VMControllerQueue::runBridgeConnect(QPointer<VMControllerQueue> self,
                                                      QPointer<VirtualMachine> machine,
                                                      UniqueFd client, quint32 guestPort,
                                                      quint64 generation)
{
    std::optional<SocketConnection> connection;
    // A burst of clients can fill the guest's queue of waiting connections: such a refusal
    // is tried again after a short pause, growing to busyRetryPauseLimit, within the bound.
    std::chrono::milliseconds pause{1};
    std::chrono::milliseconds waited{0};
    for (;;) {
        bool busy = false;
        try {
            connection = co_await machine->connect(guestPort);
        } catch (const VirtualMachineError& error) {
            busy = error.reason() == VirtualMachineError::Reason::busy;
        } catch (...) {
        }
        if (!self || !self->m_bridge || !machine)
            co_return;
        const auto limit = self->m_settings.environment.busyGuestRetryLimit;
        // A changed generation means the bridge has moved on since this client was accepted, so
        // further tries would be pointless. Errors other than busy are not retried.
        if (connection || !busy || waited >= limit || self->m_bridge->generation() != generation)
            break;
        const core::CancelToken lifetime = self->m_lifetime;
        try {
            co_await self->m_sleeper->sleep(pause, lifetime);
        } catch (const core::CancelledError&) {
            co_return;
        }
        if (!self || !self->m_bridge || !machine)
            co_return;
        // Adds up the pauses alone, not the time spent connecting. They run 1, 2, 4, 8, 16, 32 and
        // then 50 ms. With a limit of 100 ms, 63 have passed after six pauses, so a seventh
        // follows and brings 113; one last try is made after it.
        waited += pause;
        pause = std::min(pause * 2, busyRetryPauseLimit);
    }
    if (!connection) {
        self->bridgeEvent(QStringLiteral("guest vsock connect failed"));
        co_return;
    }
    self->bridgeEvent(QStringLiteral("connected guest vsock:") + QString::number(guestPort));
    // The generation goes along so the bridge can tell a client of an earlier round from a current
    // one.
    self->m_bridge->join(std::move(client), std::move(*connection), generation);
}

} // namespace hosting::detail
