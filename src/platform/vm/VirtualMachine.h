#pragma once

#include "SocketConnection.h"
#include "VirtualMachineConfiguration.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace platform {

class VirtualMachine;

// Reports of a machine that stopped without being told to. Called on the machine's thread,
// each at most once per run, never from inside one of the machine's own tasks. Do not delete
// the machine inside a report; release it with deleteLater().
class VirtualMachineDelegate {
public:
    virtual ~VirtualMachineDelegate() = default;
    // The guest shut itself down (its power-off, or the answer to requestStop()).
    virtual void guestDidStop(VirtualMachine& machine) = 0;
    // The machine stopped because something failed.
    virtual void didStopWithError(VirtualMachine& machine, const VirtualMachineError& error) = 0;
};

// One virtual machine made from a validated configuration.
//
// The machine is a QObject living on the thread that made it; that thread must run an event
// loop. Its tasks complete, and its delegate is called, on that thread only, so a controller
// that makes the machine on its own serial thread needs no locks around it. A machine runs
// once: after it stopped, make a new one.
//
// Tasks throw VirtualMachineError. A machine destroyed while a task is pending never
// completes that task.
class VirtualMachine : public QObject {
    Q_OBJECT
public:
    enum class State { Stopped, Starting, Running, Stopping, Error };
    Q_ENUM(State)

    ~VirtualMachine() override;

    State state() const { return m_state; }
    const VirtualMachineConfiguration& configuration() const { return m_configuration; }

    bool canStart() const { return m_state == State::Stopped && !m_hasRun; }
    // A power request can reach the guest only while it runs.
    bool canRequestStop() const { return m_state == State::Running; }
    bool canStop() const
    {
        return m_state == State::Starting || m_state == State::Running ||
               m_state == State::Stopping;
    }
    bool hasSocketDevice() const { return m_configuration.socketDevice; }

    // Not owned; may be null.
    void setDelegate(VirtualMachineDelegate* delegate) { m_delegate = delegate; }
    VirtualMachineDelegate* delegate() const { return m_delegate; }

    // Boots the machine; completes once it runs (the guest may still be booting).
    virtual QCoro::Task<void> start() = 0;
    // Asks the guest to power off, as a power button would; completes once the request was
    // delivered. The guest's stop is reported later through guestDidStop.
    virtual QCoro::Task<void> requestStop() = 0;
    // Stops the machine at once, as pulling the plug would; completes once it is gone. No
    // delegate report follows.
    virtual QCoro::Task<void> stop() = 0;
    // Opens a stream to `port` of the guest through the socket device. Fails when the machine
    // has no socket device, does not run, or nothing in the guest accepts on that port.
    virtual QCoro::Task<SocketConnection> connect(quint32 port) = 0;
    // What connect(port) does, as a call that any thread may make while the machine runs (it
    // holds no reference to the machine and throws VirtualMachineError as connect does); none
    // where connecting needs the machine's own thread.
    using DirectConnect = std::function<SocketConnection()>;
    virtual DirectConnect directConnect(quint32 port) const
    {
        Q_UNUSED(port);
        return {};
    }

signals:
    void stateChanged(platform::VirtualMachine::State state);

protected:
    explicit VirtualMachine(VirtualMachineConfiguration configuration, QObject* parent = nullptr);

    void setState(State state);
    void markHasRun() { m_hasRun = true; }
    // Posts the report to the delegate through the event loop.
    void reportGuestStop();
    void reportStopWithError(const QString& message);

private:
    VirtualMachineConfiguration m_configuration;
    VirtualMachineDelegate* m_delegate = nullptr;
    State m_state = State::Stopped;
    bool m_hasRun = false;
};

// How a guest reaches a server on this computer: the address it connects to, and the address
// on this computer at which those connections arrive (where a server must listen for guests).
struct HostAddressFromGuest {
    QString guestSide;
    QString hostSide;
    bool operator==(const HostAddressFromGuest&) const = default;
};

// A kind of machine: the simulated one or QEMU.
class VirtualMachineBackend {
public:
    virtual ~VirtualMachineBackend() = default;

    virtual QString name() const = 0;
    virtual HostAddressFromGuest hostAddressFromGuest() const = 0;
    // Creates a new, empty EFI variable store at `path`, replacing nothing: throws when a
    // file is already there or the store cannot be written.
    virtual void createEfiVariableStore(const QString& path) const = 0;
    // Validates the configuration (throws VirtualMachineError) and makes a stopped machine on
    // the calling thread.
    virtual std::unique_ptr<VirtualMachine>
    makeMachine(const VirtualMachineConfiguration& configuration) const = 0;
};

// The backend named `name` ("simulated" or "qemu") with its default options; an empty name
// takes the environment variable VELMORA_VM_BACKEND, and "simulated" when that is unset.
// Throws VirtualMachineError for an unknown name.
std::unique_ptr<VirtualMachineBackend> makeVirtualMachineBackend(const QString& name = {});

} // namespace platform
