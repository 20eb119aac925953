/*
 * Checks the scriptable machine double through the machine interface that real backends offer.
 * Each test builds its own backend, makes a machine from it and steers the outcome through the
 * backend's shared script. Futures are then awaited for success or for their error text, and the
 * state is compared after each step.
 */
#include "VmTestSupport.h"

#include "support/FakeVirtualMachine.h"

#include <QSignalSpy>
#include <QTest>

using platform::VirtualMachineConfiguration;
using State = platform::VirtualMachine::State;
using testsupport::failureOf;
using testsupport::FakeVirtualMachineBackend;

// The double that controller tests script; it must behave like the real machines do.
class TestFakeVirtualMachine final : public QObject {
    Q_OBJECT
private slots:
    void scriptedOutcomes();
    void stopWhileAHeldStartWaits();
    void connectionsHaveAGuestEnd();

private:
    // Validation is off so that this nearly empty configuration will do; the socket device is
    // there for the test that connects to ports.
    std::unique_ptr<platform::VirtualMachine> make(FakeVirtualMachineBackend& backend)
    {
        backend.validate = false;
        VirtualMachineConfiguration config;
        config.socketDevice = true;
        return backend.makeMachine(config);
    }
    vmtest::RecordingDelegate m_delegate;
};

void TestFakeVirtualMachine::scriptedOutcomes()
{
    FakeVirtualMachineBackend backend;
    auto machine = make(backend);
    testsupport::FakeMachineScript& script = *backend.script;
    machine->setDelegate(&m_delegate);
    QSignalSpy stopped(&m_delegate, &vmtest::RecordingDelegate::guestStopped);

    script.requestStopError = QStringLiteral("no ACPI");
    script.stopError = QStringLiteral("stuck");
    testsupport::waitFor(machine->start());
    QCOMPARE(failureOf<platform::VirtualMachineError>(machine->requestStop()),
             QStringLiteral("no ACPI"));
    QCOMPARE(failureOf<platform::VirtualMachineError>(machine->stop()), QStringLiteral("stuck"));
    QCOMPARE(machine->state(), State::Running);

    // With the error cleared, the same request now succeeds. The refused one counted too, hence
    // two requests below.
    script.requestStopError.reset();
    testsupport::waitFor(machine->requestStop());
    // wait() only accepts a signal that arrives during the call, so the stop must be reported
    // after the request has completed, not before.
    QVERIFY(stopped.wait(1000));
    QCOMPARE(machine->state(), State::Stopped);
    QCOMPARE(script.requestStopCount(), 2);
    QCOMPARE(script.configurations().size(), 1);
}

void TestFakeVirtualMachine::stopWhileAHeldStartWaits()
{
    FakeVirtualMachineBackend backend;
    // Set before start(), so the start stays pending until stop() or finishStart() settles it.
    backend.script->holdStart = true;
    auto machine = make(backend);
    auto starting = machine->start();
    QCOMPARE(machine->state(), State::Starting);
    testsupport::waitFor(machine->stop());
    QCOMPARE(failureOf<platform::VirtualMachineError>(std::move(starting)),
             QStringLiteral("The virtual machine was stopped while it started."));
    QCOMPARE(machine->state(), State::Stopped);

    auto other = make(backend);
    auto held = other->start();
    // This machine is the backend's newest, hence last(). A start that fails ends in Error, while
    // one that was stopped ends in Stopped.
    backend.machines.last()->finishStart(QStringLiteral("no memory"));
    QCOMPARE(failureOf<platform::VirtualMachineError>(std::move(held)),
             QStringLiteral("no memory"));
    QCOMPARE(other->state(), State::Error);
}

void TestFakeVirtualMachine::connectionsHaveAGuestEnd()
{
    FakeVirtualMachineBackend backend;
    auto machine = make(backend);
    testsupport::FakeMachineScript& script = *backend.script;
    script.refusedPorts = {5175};
    testsupport::waitFor(machine->start());
    QVERIFY(failureOf<platform::VirtualMachineError>(machine->connect(5175))
                .endsWith(u"Connection refused"));
    platform::SocketConnection shell = testsupport::waitFor(machine->connect(1024));
    // The refused port 5175 is not listed; only connections that were made are.
    QCOMPARE(script.connectedPorts(), QList<quint32>{1024});
    const platform::UniqueFd guest(script.takeGuestEnd(1024));
    QVERIFY(vmtest::writeAll(guest.get(), "prompt$ "));
    QCOMPARE(vmtest::readUntil(shell.fileDescriptor(), "$ "), QByteArray("prompt$ "));
}

QTEST_GUILESS_MAIN(TestFakeVirtualMachine)
#include "tst_fakevirtualmachine.moc"
