#pragma once

#include "platform/vm/VirtualMachine.h"
#include "platform/vm/Wakeup.h"

#include <QList>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>
#include <vector>

namespace testsupport {

// A scripted VirtualMachine for tests of the code that drives one (the VM controller). Every
// outcome the platform can give is set beforehand or triggered by the test: a failed or held
// start, a refused power request, a failed forced stop, a guest that stops by itself or fails.
// Like a real machine it lives on the thread that made it and reports to its delegate through
// that thread's event loop; the triggers post themselves there, so a test may call them from
// any thread.
class FakeVirtualMachine final : public platform::VirtualMachine {
    Q_OBJECT
public:
    explicit FakeVirtualMachine(platform::VirtualMachineConfiguration configuration);

    // Script, set before the call it affects.
    std::optional<QString> startError;       // start() fails with it
    bool holdStart = false;                  // start() waits for finishStart()
    std::optional<QString> requestStopError; // requestStop() fails with it
    bool guestStopsOnRequest = true;         // a delivered power request ends in guestDidStop
    std::optional<QString> stopError;        // stop() fails with it; the machine runs on
    QSet<quint32> refusedPorts;              // connect() to these fails as nothing listens

    // Triggers.
    void finishStart(std::optional<QString> error = {});
    void simulateGuestStop();                     // the guest powered itself off
    void simulateFailure(const QString& message); // the machine stopped with an error

    // What happened.
    int startCalls = 0;
    int requestStopCalls = 0;
    int stopCalls = 0;
    QList<quint32> connectedPorts;
    // The guest's end of each connection made, in order: the test plays the guest on it.
    std::vector<platform::UniqueFd> guestEnds;

    QCoro::Task<void> start() override;
    QCoro::Task<void> requestStop() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<platform::SocketConnection> connect(quint32 port) override;

private:
    bool running() const { return state() == State::Running || state() == State::Stopping; }

    platform::Wakeup m_startReleased;
    std::optional<QString> m_heldResult;
};

// Makes FakeVirtualMachines and remembers them and their configurations.
class FakeVirtualMachineBackend final : public platform::VirtualMachineBackend {
public:
    QString name() const override { return QStringLiteral("fake"); }
    // Writes a small private file; fails with `createStoreError` or when a file is there.
    void createEfiVariableStore(const QString& path) const override;
    // Validates (unless `validate` is off), fails with `makeError`, then applies `prepare`.
    std::unique_ptr<platform::VirtualMachine>
    makeMachine(const platform::VirtualMachineConfiguration& configuration) const override;

    bool validate = true;
    std::optional<QString> createStoreError;
    std::optional<QString> makeError;
    std::function<void(FakeVirtualMachine&)> prepare;

    mutable QList<platform::VirtualMachineConfiguration> configurations;
    mutable QList<QPointer<FakeVirtualMachine>> machines;
    mutable int createdStores = 0;
};

} // namespace testsupport
