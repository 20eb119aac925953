#include "FakeVirtualMachine.h"

#include "core/AtomicFile.h"

#include <QFile>

#include <sys/socket.h>

namespace testsupport {

using platform::SocketConnection;
using platform::UniqueFd;
using platform::VirtualMachineError;

FakeVirtualMachine::FakeVirtualMachine(platform::VirtualMachineConfiguration configuration)
    : VirtualMachine(std::move(configuration))
{
}

void FakeVirtualMachine::finishStart(std::optional<QString> error)
{
    QMetaObject::invokeMethod(this, [this, error] {
        m_heldResult = error;
        m_startReleased.notifyAll();
    });
}

void FakeVirtualMachine::simulateGuestStop()
{
    QMetaObject::invokeMethod(this, [this] {
        if (!running())
            return;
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

QCoro::Task<void> FakeVirtualMachine::start()
{
    ++startCalls;
    if (!canStart())
        throw VirtualMachineError(QStringLiteral("The virtual machine cannot start now."));
    markHasRun();
    setState(State::Starting);
    std::optional<QString> error = startError;
    if (holdStart) {
        co_await m_startReleased.wait();
        error = m_heldResult;
    }
    if (state() != State::Starting)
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
    ++requestStopCalls;
    if (!canRequestStop())
        throw VirtualMachineError(QStringLiteral("The virtual machine is not running."));
    if (requestStopError)
        throw VirtualMachineError(*requestStopError);
    if (guestStopsOnRequest)
        simulateGuestStop();
    co_return;
}

QCoro::Task<void> FakeVirtualMachine::stop()
{
    ++stopCalls;
    if (!canStop())
        throw VirtualMachineError(QStringLiteral("The virtual machine is not running."));
    if (stopError)
        throw VirtualMachineError(*stopError);
    const bool wasStarting = state() == State::Starting;
    setState(State::Stopped);
    if (wasStarting)
        m_startReleased.notifyAll();
    co_return;
}

QCoro::Task<SocketConnection> FakeVirtualMachine::connect(quint32 port)
{
    if (!hasSocketDevice())
        throw VirtualMachineError(QStringLiteral("The virtual machine has no socket device."));
    if (!running())
        throw VirtualMachineError(QStringLiteral("The virtual machine is not running."));
    if (refusedPorts.contains(port))
        throw VirtualMachineError(
            QStringLiteral("Could not connect to port %1 of the virtual machine: Connection "
                           "refused")
                .arg(port));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw VirtualMachineError(QStringLiteral("socketpair failed"));
    guestEnds.emplace_back(pair[1]);
    connectedPorts.append(port);
    co_return SocketConnection(UniqueFd(pair[0]), port);
}

void FakeVirtualMachineBackend::createEfiVariableStore(const QString& path) const
{
    if (createStoreError)
        throw VirtualMachineError(*createStoreError);
    if (QFile::exists(path))
        throw VirtualMachineError(
            QStringLiteral("An EFI variable store already exists at %1").arg(path));
    core::writeFileAtomically(path, QByteArrayLiteral("fake EFI variables\n"),
                              core::FileAccess::Private);
    ++createdStores;
}

std::unique_ptr<platform::VirtualMachine> FakeVirtualMachineBackend::makeMachine(
    const platform::VirtualMachineConfiguration& configuration) const
{
    if (validate)
        configuration.validate();
    if (makeError)
        throw VirtualMachineError(*makeError);
    configurations.append(configuration);
    auto machine = std::make_unique<FakeVirtualMachine>(configuration);
    if (prepare)
        prepare(*machine);
    machines.append(machine.get());
    return machine;
}

} // namespace testsupport
