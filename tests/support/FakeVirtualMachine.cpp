/*
 * Acts out a virtual machine's life cycle without running a guest. Starting, stopping and
 * connecting each count the attempt first, then check the machine's state, and then follow the
 * shared script to a result or a thrown VirtualMachineError. What the machines record goes into
 * the script under its mutex, so a test on another thread can read it. The backend makes machines
 * that share one script. Each accepted connection is a socket pair: the caller gets one end, and
 * the other waits in the script until the test takes it.
 */
#include "FakeVirtualMachine.h"

#include "core/AtomicFile.h"

#include <QFile>

#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

using platform::SocketConnection;
using platform::UniqueFd;
using platform::VirtualMachineError;

// Hands out the oldest end for the port and removes it, so it is never given twice. With ends held
// for ports 80, 22 and 80, two calls for 80 return the first and the third, and another call
// returns -1.
int FakeMachineScript::takeGuestEnd(quint32 port)
{
    const QMutexLocker locker(&m_mutex);
    for (qsizetype i = 0; i < m_guestEnds.size(); ++i)
        if (m_guestEnds[i].first == port)
            return m_guestEnds.takeAt(i).second;
    return -1;
}

bool FakeMachineScript::hasGuestEnd(quint32 port) const
{
    const QMutexLocker locker(&m_mutex);
    for (const auto& end : m_guestEnds)
        if (end.first == port)
            return true;
    return false;
}

int FakeMachineScript::attempts(quint32 port) const
{
    const QMutexLocker locker(&m_mutex);
    return m_attempts.value(port);
}

QList<quint32> FakeMachineScript::connectedPorts() const
{
    const QMutexLocker locker(&m_mutex);
    return m_connectedPorts;
}

int FakeMachineScript::startCount() const
{
    const QMutexLocker locker(&m_mutex);
    return m_starts;
}

int FakeMachineScript::requestStopCount() const
{
    const QMutexLocker locker(&m_mutex);
    return m_requestStops;
}

int FakeMachineScript::stopCount() const
{
    const QMutexLocker locker(&m_mutex);
    return m_stops;
}

QList<platform::VirtualMachineConfiguration> FakeMachineScript::configurations() const
{
    const QMutexLocker locker(&m_mutex);
    return m_configurations;
}

FakeVirtualMachine* FakeMachineScript::currentMachine() const
{
    const QMutexLocker locker(&m_mutex);
    return m_machine.data();
}

// Closes the ends nobody took; those handed out by takeGuestEnd() have left the list and belong to
// their takers.
FakeMachineScript::~FakeMachineScript()
{
    for (const auto& end : m_guestEnds)
        ::close(end.second);
}

FakeVirtualMachine::FakeVirtualMachine(platform::VirtualMachineConfiguration configuration,
                                       std::shared_ptr<FakeMachineScript> script)
    : VirtualMachine(std::move(configuration))
    , m_script(std::move(script))
{
    // Like the real machines: keep copies of the serial port's descriptors.
    if (const auto& serial = this->configuration().consoleSerialPort) {
        m_serialInput = UniqueFd::duplicate(serial->inputFd);
        m_serialOutput = UniqueFd::duplicate(serial->outputFd);
    }
}

FakeVirtualMachine::~FakeVirtualMachine()
{
    // A start still held ends with the machine, so its task does not outlive it.
    if (state() == State::Starting) {
        // Must be set before the wake. The state is still Starting here, so without the flag
        // start() would take this for a normal release and go on to Running.
        m_ending = true;
        m_startReleased.notifyAll();
    }
}

void FakeVirtualMachine::finishStart(std::optional<QString> error)
{
    // The error is captured by value because a call from another thread is queued and may run
    // after the caller has returned. The result is stored before the wake, since start() reads it
    // right after its wait.
    QMetaObject::invokeMethod(this, [this, error] {
        m_heldResult = error;
        m_startReleased.notifyAll();
    });
}

void FakeVirtualMachine::simulateGuestStop()
{
    QMetaObject::invokeMethod(this, [this] {
        // Checked when the posted call runs and not when it was made, as the machine may have
        // stopped in between. A guest may also stop while the state is Stopping.
        if (!running())
            return;
        // Set before the report, so a delegate that asks for the state finds Stopped.
        setState(State::Stopped);
        reportGuestStop();
    });
}

void FakeVirtualMachine::simulateFailure(const QString& message)
{
    QMetaObject::invokeMethod(this, [this, message] {
        if (!running())
            return;
        setState(State::Error);
        reportStopWithError(message);
    });
}

void FakeVirtualMachine::writeSerial(const QByteArray& bytes)
{
    [[maybe_unused]] const ssize_t n =
        ::write(m_serialOutput.get(), bytes.constData(), size_t(bytes.size()));
}

QCoro::Task<void> FakeVirtualMachine::start()
{
    {
        const QMutexLocker locker(&m_script->m_mutex);
        ++m_script->m_starts;
    }
    if (!canStart())
        throw VirtualMachineError(QStringLiteral("The virtual machine cannot start now."));
    markHasRun();
    setState(State::Starting);
    std::optional<QString> error = m_script->startError;
    if (m_script->holdStart) {
        // While the start is held, the result from finishStart() replaces startError. With
        // startError set and finishStart() called without an error, the machine ends up Running.
        co_await m_startReleased.wait();
        error = m_heldResult;
    }
    // A stop() during the wait has set Stopped. This test comes before the error is handled, so
    // such a machine is not moved on to Error.
    if (m_ending || state() != State::Starting)
        throw VirtualMachineError(
            QStringLiteral("The virtual machine was stopped while it started."));
    if (error) {
        setState(State::Error);
        throw VirtualMachineError(*error);
    }
    setState(State::Running);
}

QCoro::Task<void> FakeVirtualMachine::requestStop()
{
    {
        const QMutexLocker locker(&m_script->m_mutex);
        ++m_script->m_requestStops;
    }
    if (!canRequestStop())
        throw VirtualMachineError(QStringLiteral("The virtual machine is not running."));
    // Thrown before the guest reacts, so a refused request leaves the machine running.
    if (m_script->requestStopError)
        throw VirtualMachineError(*m_script->requestStopError);
    if (m_script->guestStopsOnRequest)
        simulateGuestStop();
    co_return;
}

QCoro::Task<void> FakeVirtualMachine::stop()
{
    {
        const QMutexLocker locker(&m_script->m_mutex);
        ++m_script->m_stops;
    }
    if (!canStop())
        throw VirtualMachineError(QStringLiteral("The virtual machine is not running."));
    if (m_script->stopError)
        throw VirtualMachineError(*m_script->stopError);
    // Remembered before the state changes, because only a start in progress has a waiter. The wake
    // comes after the change, so the resumed start() finds Stopped and throws.
    const bool wasStarting = state() == State::Starting;
    setState(State::Stopped);
    if (wasStarting)
        m_startReleased.notifyAll();
    co_return;
}

QCoro::Task<SocketConnection> FakeVirtualMachine::connect(quint32 port)
{
    bool refuse = false;
    {
        const QMutexLocker locker(&m_script->m_mutex);
        ++m_script->m_attempts[port];
    }
    if (!hasSocketDevice())
        throw VirtualMachineError(QStringLiteral("The virtual machine has no socket device."));
    if (!running())
        throw VirtualMachineError(QStringLiteral("The virtual machine is not running."));
    {
        // Fixed refusals come first, then counted ones, then busy ones, and a connection uses up
        // at most one count. With refusals and busyRefusals both 1 for a port, the first attempt
        // is refused, the second is busy and the third connects.
        const QMutexLocker locker(&m_script->m_mutex);
        refuse = m_script->refusedPorts.contains(port);
        if (!refuse && m_script->refusals.value(port) > 0) {
            --m_script->refusals[port];
            refuse = true;
        }
        if (!refuse && m_script->busyRefusals.value(port) != 0) {
            // Only positive counts go down, so -1 stays and the port remains busy.
            if (m_script->busyRefusals[port] > 0)
                --m_script->busyRefusals[port];
            throw VirtualMachineError(QStringLiteral("Could not connect: the port is busy."),
                                      VirtualMachineError::Reason::busy);
        }
    }
    if (refuse)
        throw VirtualMachineError(
            QStringLiteral("Could not connect to port %1 of the virtual machine: Connection "
                           "refused")
                .arg(port));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw VirtualMachineError(QStringLiteral("socketpair failed"));
    {
        const QMutexLocker locker(&m_script->m_mutex);
        // Stored before the connection is returned, so once the caller has it, hasGuestEnd() is
        // already true for this port.
        m_script->m_guestEnds.append({port, pair[1]});
        m_script->m_connectedPorts.append(port);
    }
    co_return SocketConnection(UniqueFd(pair[0]), port);
}

FakeVirtualMachineBackend::FakeVirtualMachineBackend(std::shared_ptr<FakeMachineScript> shared)
    : script(std::move(shared))
{
}

void FakeVirtualMachineBackend::createEfiVariableStore(const QString& path) const
{
    if (createStoreError)
        throw VirtualMachineError(*createStoreError);
    if (QFile::exists(path))
        throw VirtualMachineError(
            QStringLiteral("An EFI variable store already exists at %1").arg(path));
    core::writeFileAtomically(path, QByteArrayLiteral("fake-efi"), core::FileAccess::Private);
    ++createdStores;
}

std::unique_ptr<platform::VirtualMachine> FakeVirtualMachineBackend::makeMachine(
    const platform::VirtualMachineConfiguration& configuration) const
{
    // Runs before makeError is looked at, so an error from validation wins over the scripted one.
    if (validate)
        configuration.validate();
    if (makeError)
        throw VirtualMachineError(*makeError);
    auto machine = std::make_unique<FakeVirtualMachine>(configuration, script);
    {
        const QMutexLocker locker(&script->m_mutex);
        script->m_configurations.append(configuration);
        script->m_machine = machine.get();
    }
    // Called after the lock is released, because the mutex is not recursive and the callback may
    // use the script's locking accessors. The machine is already recorded by then.
    if (prepare)
        prepare(*machine);
    // Holds a QPointer and not ownership: the caller owns the machine, and the entry turns null
    // when it is destroyed.
    machines.append(machine.get());
    return machine;
}

} // namespace testsupport
