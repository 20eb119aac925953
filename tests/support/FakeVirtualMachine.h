#pragma once

#include "platform/vm/VirtualMachine.h"
#include "platform/vm/Wakeup.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace testsupport {

class FakeVirtualMachine;

// What the machines of one FakeVirtualMachineBackend do and what they saw. The test sets the
// script from its own thread, before the step that reads it, while the code under test may run
// the machines on another; what the machines record is read through the locking accessors.
struct FakeMachineScript {
    std::optional<QString> startError;       // start() fails with it
    bool holdStart = false;                  // start() waits for finishStart()
    std::optional<QString> requestStopError; // requestStop() fails with it
    bool guestStopsOnRequest = true;         // a delivered power request ends in guestDidStop
    std::optional<QString> stopError; // stop() fails with it; the machine runs on
    QSet<quint32> refusedPorts;       // connect() to these fails as nothing listens
    QMap<quint32, int> refusals;      // connections refused before one succeeds
    // Connections refused as busy (a full queue) before one succeeds; -1: always busy.
    QMap<quint32, int> busyRefusals;

    // The guest's end of the next accepted connection to `port`, or -1; the caller owns it.
    int takeGuestEnd(quint32 port);
    bool hasGuestEnd(quint32 port) const;
    int attempts(quint32 port) const;      // connect() calls for `port`
    QList<quint32> connectedPorts() const; // the ports of accepted connections, in order
    int startCount() const;
    int requestStopCount() const;
    int stopCount() const;
    QList<platform::VirtualMachineConfiguration> configurations() const;
    FakeVirtualMachine* currentMachine() const; // the machine made last, while it lives

    ~FakeMachineScript();

private:
    friend class FakeVirtualMachine;
    friend class FakeVirtualMachineBackend;

    mutable QMutex m_mutex; // guards what follows
    QList<QPair<quint32, int>> m_guestEnds;
    QMap<quint32, int> m_attempts;
    QList<quint32> m_connectedPorts;
    int m_starts = 0;
    int m_requestStops = 0;
    int m_stops = 0;
    QList<platform::VirtualMachineConfiguration> m_configurations;
    QPointer<FakeVirtualMachine> m_machine;
};

// A scripted VirtualMachine for tests of the code that drives one. Every outcome the platform
// can give is set beforehand in its script or triggered by the test: a failed or held start, a
// refused power request, a failed forced stop, refused or busy ports, a guest that stops by
// itself or fails. Like a real machine it lives on the thread that made it and reports to its
// delegate through that thread's event loop; the triggers post themselves there, so a test may
// call them from any thread. Every connection is a socket pair whose guest end the test plays.
class FakeVirtualMachine final : public platform::VirtualMachine {
    Q_OBJECT
public:
    FakeVirtualMachine(platform::VirtualMachineConfiguration configuration,
                       std::shared_ptr<FakeMachineScript> script);
    ~FakeVirtualMachine() override;

    FakeMachineScript& script() { return *m_script; }

    // Triggers.
    void finishStart(std::optional<QString> error = {});
    void simulateGuestStop();                     // the guest powered itself off
    void simulateFailure(const QString& message); // the machine stopped with an error
    void writeSerial(const QByteArray& bytes);    // the guest writes to its serial console

    QCoro::Task<void> start() override;
    QCoro::Task<void> requestStop() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<platform::SocketConnection> connect(quint32 port) override;

private:
    bool running() const { return state() == State::Running || state() == State::Stopping; }

    std::shared_ptr<FakeMachineScript> m_script;
    platform::UniqueFd m_serialInput;
    platform::UniqueFd m_serialOutput;
    platform::Wakeup m_startReleased;
    std::optional<QString> m_heldResult;
    bool m_ending = false; // the machine goes while its start is held
};

// Makes FakeVirtualMachines that follow one script.
class FakeVirtualMachineBackend final : public platform::VirtualMachineBackend {
public:
    explicit FakeVirtualMachineBackend(
        std::shared_ptr<FakeMachineScript> shared = std::make_shared<FakeMachineScript>());

    QString name() const override { return QStringLiteral("fake"); }
    platform::HostAddressFromGuest hostAddressFromGuest() const override
    {
        return {QStringLiteral("192.0.2.1"), QStringLiteral("127.0.0.1")};
    }
    // Writes a small private file; fails with `createStoreError` or when a file is there.
    void createEfiVariableStore(const QString& path) const override;
    // Validates (unless `validate` is off), fails with `makeError`, then applies `prepare`.
    std::unique_ptr<platform::VirtualMachine>
    makeMachine(const platform::VirtualMachineConfiguration& configuration) const override;

    const std::shared_ptr<FakeMachineScript> script;
    bool validate = true;
    std::optional<QString> createStoreError;
    std::optional<QString> makeError;
    std::function<void(FakeVirtualMachine&)> prepare;

    mutable QList<QPointer<FakeVirtualMachine>> machines;
    mutable int createdStores = 0;
};

} // namespace testsupport
