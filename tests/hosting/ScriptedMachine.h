#pragma once

// A scriptable VirtualMachine for controller tests, safe to drive from the test thread while the
// controller runs it on its own: starts, stop requests, forced stops and
// socket-device connections succeed or fail as the script says; every connection is a socket
// pair whose guest end the test reads and writes.

#include "platform/vm/VirtualMachine.h"
#include "platform/vm/Wakeup.h"

#include <QFile>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QSet>

#include <optional>

#include <sys/socket.h>
#include <unistd.h>

namespace vmtest {

class ScriptedMachine;

// Set a field before the step that reads it; the machine reads it on the controller's thread.
struct MachineScript {
    std::optional<QString> startError;
    bool holdStart = false; // start completes when the test calls releaseStart()
    std::optional<QString> requestStopError;
    bool guestStopsOnRequest = true; // a stop request powers the guest off
    std::optional<QString> forcedStopError;
    QSet<quint32> closedPorts;   // every connection refused
    QMap<quint32, int> refusals; // connections refused before one succeeds
    // Connections refused as busy (a full queue) before one succeeds; -1: always busy.
    QMap<quint32, int> busyRefusals;

    mutable QMutex mutex; // guards what follows
    QList<platform::VirtualMachineConfiguration> configurations;
    QList<QPair<quint32, int>> guestEnds; // (port, descriptor) of accepted connections
    QMap<quint32, int> connectAttempts;
    int requestStops = 0;
    int forcedStops = 0;
    QPointer<ScriptedMachine> machine;

    // The guest end of the next accepted connection to `port`, or -1; the caller owns it.
    int takeGuestEnd(quint32 port)
    {
        const QMutexLocker locker(&mutex);
        for (qsizetype i = 0; i < guestEnds.size(); ++i)
            if (guestEnds[i].first == port)
                return guestEnds.takeAt(i).second;
        return -1;
    }
    bool hasGuestEnd(quint32 port) const
    {
        const QMutexLocker locker(&mutex);
        for (const auto& end : guestEnds)
            if (end.first == port)
                return true;
        return false;
    }
    int attempts(quint32 port) const
    {
        const QMutexLocker locker(&mutex);
        return connectAttempts.value(port);
    }
    int requestStopCount() const
    {
        const QMutexLocker locker(&mutex);
        return requestStops;
    }
    int forcedStopCount() const
    {
        const QMutexLocker locker(&mutex);
        return forcedStops;
    }
    ScriptedMachine* currentMachine() const
    {
        const QMutexLocker locker(&mutex);
        return machine.data();
    }
    ~MachineScript()
    {
        for (const auto& end : guestEnds)
            ::close(end.second);
    }
};

class ScriptedMachine final : public platform::VirtualMachine {
    Q_OBJECT
public:
    ScriptedMachine(platform::VirtualMachineConfiguration configuration,
                    std::shared_ptr<MachineScript> script)
        : VirtualMachine(std::move(configuration))
        , m_script(std::move(script))
    {
        // Like the real machines: keep copies of the serial port's descriptors.
        if (const auto& serial = this->configuration().consoleSerialPort) {
            m_serialInput = platform::UniqueFd::duplicate(serial->inputFd);
            m_serialOutput = platform::UniqueFd::duplicate(serial->outputFd);
        }
    }

    ~ScriptedMachine() override
    {
        // A start still held ends with the machine, so its task does not outlive it.
        if (state() == State::Starting) {
            m_stoppedWhileStarting = true;
            m_startReleased.notifyAll();
        }
    }

    // Writes to the serial console's output as the guest would.
    void writeSerial(const QByteArray& bytes)
    {
        [[maybe_unused]] const ssize_t n =
            ::write(m_serialOutput.get(), bytes.constData(), size_t(bytes.size()));
    }

    QCoro::Task<void> start() override
    {
        setState(State::Starting);
        if (m_script->startError) {
            setState(State::Error);
            throw platform::VirtualMachineError(*m_script->startError);
        }
        if (m_script->holdStart) {
            co_await m_startReleased.wait();
            if (m_stoppedWhileStarting)
                throw platform::VirtualMachineError(
                    QStringLiteral("The virtual machine was stopped while it started."));
        }
        setState(State::Running);
    }

    QCoro::Task<void> requestStop() override
    {
        {
            const QMutexLocker locker(&m_script->mutex);
            ++m_script->requestStops;
        }
        if (m_script->requestStopError)
            throw platform::VirtualMachineError(*m_script->requestStopError);
        if (m_script->guestStopsOnRequest)
            powerOff();
        co_return;
    }

    QCoro::Task<void> stop() override
    {
        {
            const QMutexLocker locker(&m_script->mutex);
            ++m_script->forcedStops;
        }
        if (m_script->forcedStopError)
            throw platform::VirtualMachineError(*m_script->forcedStopError);
        const bool starting = state() == State::Starting;
        setState(State::Stopped);
        if (starting) {
            m_stoppedWhileStarting = true;
            m_startReleased.notifyAll();
        }
        co_return;
    }

    QCoro::Task<platform::SocketConnection> connect(quint32 port) override
    {
        bool refuse = state() != State::Running || m_script->closedPorts.contains(port);
        {
            const QMutexLocker locker(&m_script->mutex);
            ++m_script->connectAttempts[port];
            if (!refuse && m_script->refusals.value(port) > 0) {
                --m_script->refusals[port];
                refuse = true;
            }
            if (!refuse && m_script->busyRefusals.value(port) != 0) {
                if (m_script->busyRefusals[port] > 0)
                    --m_script->busyRefusals[port];
                throw platform::VirtualMachineError(
                    QStringLiteral("Could not connect: the port is busy."),
                    platform::VirtualMachineError::Reason::busy);
            }
        }
        if (refuse)
            throw platform::VirtualMachineError(QStringLiteral("Connection refused."));
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw platform::VirtualMachineError(QStringLiteral("socketpair failed"));
        {
            const QMutexLocker locker(&m_script->mutex);
            m_script->guestEnds.append({port, pair[1]});
        }
        co_return platform::SocketConnection(platform::UniqueFd(pair[0]), port);
    }

    // Call these on the machine's thread.
    void releaseStart() { m_startReleased.notifyAll(); }
    // The guest shuts itself down.
    void powerOff()
    {
        setState(State::Stopped);
        reportGuestStop();
    }
    void crash(const QString& message)
    {
        setState(State::Error);
        reportStopWithError(message);
    }

private:
    std::shared_ptr<MachineScript> m_script;
    platform::UniqueFd m_serialInput;
    platform::UniqueFd m_serialOutput;
    bool m_stoppedWhileStarting = false;
    platform::Wakeup m_startReleased;
};

class ScriptedMachineBackend final : public platform::VirtualMachineBackend {
public:
    explicit ScriptedMachineBackend(std::shared_ptr<MachineScript> script)
        : m_script(std::move(script))
    {
    }

    QString name() const override { return QStringLiteral("fake"); }
    void createEfiVariableStore(const QString& path) const override
    {
        QFile file(path);
        if (file.exists() || !file.open(QIODevice::WriteOnly))
            throw platform::VirtualMachineError(QStringLiteral("Cannot create ") + path);
        file.write("fake-efi");
    }
    std::unique_ptr<platform::VirtualMachine>
    makeMachine(const platform::VirtualMachineConfiguration& configuration) const override
    {
        configuration.validate();
        auto machine = std::make_unique<ScriptedMachine>(configuration, m_script);
        const QMutexLocker locker(&m_script->mutex);
        m_script->configurations.append(configuration);
        m_script->machine = machine.get();
        return machine;
    }

private:
    std::shared_ptr<MachineScript> m_script;
};

} // namespace vmtest
