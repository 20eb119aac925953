#include "VmTestSupport.h"

#include "support/FakeVirtualMachine.h"

#include <QSignalSpy>
#include <QTest>

using platform::VirtualMachineConfiguration;
using State = platform::VirtualMachine::State;
using testsupport::FakeVirtualMachine;
using testsupport::FakeVirtualMachineBackend;
using vmtest::failureOf;
using vmtest::wait;

// The double that controller tests script; it must behave like the real machines do.
class TestFakeVirtualMachine final : public QObject {
    Q_OBJECT
private slots:
    void scriptedOutcomes();
    void stopWhileAHeldStartWaits();
    void connectionsHaveAGuestEnd();

private:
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
    auto* fake = backend.machines.first().data();
    machine->setDelegate(&m_delegate);
    QSignalSpy stopped(&m_delegate, &vmtest::RecordingDelegate::guestStopped);

    fake->requestStopError = QStringLiteral("no ACPI");
    fake->stopError = QStringLiteral("stuck");
    wait(machine->start());
    QCOMPARE(failureOf(machine->requestStop()), QStringLiteral("no ACPI"));
    QCOMPARE(failureOf(machine->stop()), QStringLiteral("stuck"));
    QCOMPARE(machine->state(), State::Running);

    fake->requestStopError.reset();
    wait(machine->requestStop());
    QVERIFY(stopped.wait(1000));
    QCOMPARE(machine->state(), State::Stopped);
    QCOMPARE(fake->requestStopCalls, 2);
    QCOMPARE(backend.configurations.size(), 1);
}

void TestFakeVirtualMachine::stopWhileAHeldStartWaits()
{
    FakeVirtualMachineBackend backend;
    backend.prepare = [](FakeVirtualMachine& fake) { fake.holdStart = true; };
    auto machine = make(backend);
    auto starting = machine->start();
    QCOMPARE(machine->state(), State::Starting);
    wait(machine->stop());
    QCOMPARE(failureOf(std::move(starting)),
             QStringLiteral("The virtual machine was stopped while it started."));
    QCOMPARE(machine->state(), State::Stopped);

    auto other = make(backend);
    auto held = other->start();
    backend.machines.last()->finishStart(QStringLiteral("no memory"));
    QCOMPARE(failureOf(std::move(held)), QStringLiteral("no memory"));
    QCOMPARE(other->state(), State::Error);
}

void TestFakeVirtualMachine::connectionsHaveAGuestEnd()
{
    FakeVirtualMachineBackend backend;
    auto machine = make(backend);
    auto* fake = backend.machines.first().data();
    fake->refusedPorts = {5175};
    wait(machine->start());
    QVERIFY(failureOf(machine->connect(5175)).endsWith(u"Connection refused"));
    platform::SocketConnection shell = wait(machine->connect(1024));
    QCOMPARE(fake->connectedPorts, QList<quint32>{1024});
    QVERIFY(vmtest::writeAll(fake->guestEnds.front().get(), "prompt$ "));
    QCOMPARE(vmtest::readUntil(shell.fileDescriptor(), "$ "), QByteArray("prompt$ "));
}

QTEST_GUILESS_MAIN(TestFakeVirtualMachine)
#include "tst_fakevirtualmachine.moc"
