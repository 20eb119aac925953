// The controller's start and stop sequences on a scripted machine. Its console shell:
// tst_vmcontrollershell.

#include "VMControllerFixture.h"

#include "hosting/APIBridge.h"
#include "hosting/DiskImageLease.h"
#include "support/ManualClock.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/socket.h>

using hosting::DiskImageLease;
using hosting::VMState;
using platform::VirtualMachineConfiguration;
using testsupport::FakeVirtualMachine;
using namespace std::chrono_literals;

// Each test sets up the scripted machine through m_script, drives the controller and reads the
// reported states and stop answers from m_recorder. Time moves only when a test advances
// m_sleeper. Results arrive through the event loop, hence the waiting QTRY checks; a plain check
// is used once an earlier wait has shown that the step is over.
class TestVMController final : public vmtest::ControllerFixture {
    Q_OBJECT
private slots:
    // Qt Test looks up init and cleanup by name among the private slots and runs them around each
    // test function and each data row. Forwarding them gives every row a fresh fixture.
    void init() { ControllerFixture::init(); }
    void cleanup() { ControllerFixture::cleanup(); }

    void clampsMemoryAndProcessors_data();
    void clampsMemoryAndProcessors();
    void buildsTheMachine_data();
    void buildsTheMachine();
    void startHoldsTheLeaseAndClearsTheMarker();
    void startFailures_data();
    void startFailures();

    void stopEndings_data();
    void stopEndings();
    void stopWithoutMachineAnswersTrueAtOnce();
    void secondStopWaitsForTheFirst();
    void refusedStopRequestKeepsTheMachine();
    void onlyTheNewestStopCanForce();
    void stopDuringStartingCompletes_data();
    void stopDuringStartingCompletes();
    void machineEndingByItself_data();
    void machineEndingByItself();
    void unwritableMarkerIsReported();
    void serialOutputArrivesOnTheMainThread();
};

// ---- Building and starting ---------------------------------------------------------------

void TestVMController::clampsMemoryAndProcessors_data()
{
    QTest::addColumn<quint64>("memory");
    QTest::addColumn<int>("cpus");
    QTest::addColumn<quint64>("expectedMemory");
    QTest::addColumn<int>("expectedCpus");
    // The limits are read at run time, so the rows hold whatever the host allows.
    const quint64 minMemory = VirtualMachineConfiguration::minimumAllowedMemorySize();
    const quint64 maxMemory = VirtualMachineConfiguration::maximumAllowedMemorySize();
    const int minCpus = VirtualMachineConfiguration::minimumAllowedCPUCount();
    const int maxCpus = VirtualMachineConfiguration::maximumAllowedCPUCount();
    // A negative processor count must be raised to the minimum as well, not converted to a huge
    // unsigned number.
    QTest::newRow("below") << quint64(1) << -3 << minMemory << minCpus;
    QTest::newRow("above") << ~quint64(0) << 100000 << maxMemory << maxCpus;
    // The minimum itself is used as the value in range, which also shows that the lower limit is
    // inclusive.
    QTest::newRow("within") << minMemory << minCpus << minMemory << minCpus;
}

void TestVMController::clampsMemoryAndProcessors()
{
    QFETCH(quint64, memory);
    QFETCH(int, cpus);
    QFETCH(quint64, expectedMemory);
    QFETCH(int, expectedCpus);
    const auto controller = makeController(true, memory, cpus);
    // The limits are applied at construction, as the controller is never started here.
    QCOMPARE(controller->memoryBytes(), expectedMemory);
    QCOMPARE(controller->cpuCount(), expectedCpus);
}

void TestVMController::buildsTheMachine_data()
{
    QTest::addColumn<bool>("seed");
    QTest::addColumn<bool>("existing"); // variable store and docker disk already there
    QTest::newRow("seed, fresh files") << true << false;
    QTest::newRow("no seed, existing files") << false << true;
}

void TestVMController::buildsTheMachine()
{
    QFETCH(bool, seed);
    QFETCH(bool, existing);
    const QString efi = m_guest + u"/efi-vars.fd";
    const QString docker = m_root + u"/Tarnwick/system/docker.img";
    if (existing) {
        // The docker disk's folder is made by hand because the files have to be there before the
        // controller starts.
        QVERIFY(QDir().mkpath(QFileInfo(docker).absolutePath()));
        for (const QString& path : {efi, docker}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep");
        }
    }
    // 2ULL << 30 is 2 GiB. The checks below expect this and the two processors unchanged, so the
    // platform limits have to admit both.
    const auto controller = makeController(seed, 2ULL << 30, 2);
    startRunning(*controller);

    const QList<VirtualMachineConfiguration> configurations = m_script->configurations();
    QCOMPARE(configurations.size(), 1);
    const VirtualMachineConfiguration configuration = configurations.first();
    QCOMPARE(configuration.cpuCount, 2);
    QCOMPARE(configuration.memorySize, 2ULL << 30);
    QCOMPARE(configuration.efiVariableStorePath, efi);
    using Device = VirtualMachineConfiguration::BlockDevice;
    // The list comparison depends on order: the main disk comes first, then the seed if there is
    // one, then the docker disk, which is therefore third with a seed and second without.
    QList<Device> devices{{m_disk, false, VirtualMachineConfiguration::CachingMode::Cached,
                           VirtualMachineConfiguration::SynchronizationMode::Full}};
    if (seed)
        devices.append(Device{m_guest + u"/seed.img", true});
    devices.append({docker, false, VirtualMachineConfiguration::CachingMode::Cached,
                    VirtualMachineConfiguration::SynchronizationMode::Full});
    QVERIFY(configuration.storageDevices == devices);
    QVERIFY(configuration.natNetwork);
    QVERIFY(configuration.socketDevice);
    QVERIFY(configuration.entropyDevice);
    QVERIFY(configuration.consoleSerialPort.has_value());
    // QCOMPARE leaves the test on failure, so the indexing below is reached only with two shares
    // present.
    QCOMPARE(configuration.directoryShares.size(), 2);
    QCOMPARE(configuration.directoryShares[0].tag, QStringLiteral("bucketdata"));
    QCOMPARE(configuration.directoryShares[1].tag, QStringLiteral("tarnwick"));
    QVERIFY(!configuration.directoryShares[1].readOnly);

    QFile efiFile(efi);
    QVERIFY(efiFile.open(QIODevice::ReadOnly));
    // An existing variable store must survive the start untouched; only a missing one is created.
    QCOMPARE(efiFile.readAll(), existing ? QByteArray("keep") : QByteArray("fake-efi"));
    // The 4 bytes are the word "keep", so an existing disk is neither replaced nor grown. For a
    // new disk this is the file's logical length, which says nothing about the space it takes up.
    QCOMPARE(QFileInfo(docker).size(),
             existing ? 4 : qint64(hosting::DockerDisk::defaultSizeBytes));
}

void TestVMController::startHoldsTheLeaseAndClearsTheMarker()
{
    // The marker is written first so that its absence later proves that the start removed it. Left
    // in place, it would still claim a clean shutdown if the running machine then crashed.
    hosting::DiskImageSafety::markClean(m_disk);
    const auto controller = makeController();
    startRunning(*controller);
    QVERIFY(!QFile::exists(hosting::DiskImageSafety::markerPath(m_disk)));
    QVERIFY(!leaseIsFree());
    QVERIFY(controller->hasActiveMachine());

    // The pointer is kept to show that the refused second start did not swap in another machine.
    FakeVirtualMachine* first = machine();
    controller->start();
    // The refusal is reported as an error state although the machine goes on running. An error
    // state therefore does not mean that the machine is gone; hasActiveMachine answers that.
    QTRY_COMPARE(m_recorder->lastState(),
                 VMState::error(QStringLiteral("Ostrel is already running.")));
    QCOMPARE(machine(), first);
    QCOMPARE(first->state(), platform::VirtualMachine::State::Running);
    QVERIFY(controller->hasActiveMachine());
    QVERIFY(!leaseIsFree());
}

void TestVMController::startFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("lease held elsewhere") << QStringLiteral("lease");
    QTest::newRow("machine does not start") << QStringLiteral("start");
    QTest::newRow("configuration invalid") << QStringLiteral("configuration");
}

void TestVMController::startFailures()
{
    QFETCH(QString, failure);
    std::unique_ptr<DiskImageLease> other;
    QString expected;
    if (failure == u"lease") {
        // The test itself plays the other owner and holds the lease before the controller tries to
        // take it.
        other = std::make_unique<DiskImageLease>(m_disk);
        expected = QStringLiteral("Ostrel disk is already in use: ") + m_disk;
    } else if (failure == u"start") {
        m_script->startError = QStringLiteral("No hypervisor.");
        expected = QStringLiteral("No hypervisor.");
    } else {
        // Without the data folder the configuration fails its check, so the start ends before a
        // machine runs.
        QVERIFY(QDir(m_root + u"/data").removeRecursively());
        expected = QStringLiteral("The shared folder does not exist: ") + m_root + u"/data";
    }
    const auto controller = makeController();
    controller->start();
    // The whole list is compared, so an extra running or stopped report on the way would fail the
    // test.
    QTRY_COMPARE(m_recorder->states(),
                 (QList<VMState>{VMState::starting(), VMState::error(expected)}));
    QVERIFY(!controller->hasActiveMachine());
    // The test's own lease has to go first, or the next check would see it in the "lease" row. In
    // the other rows the pointer is null and this does nothing, so the check shows that the
    // controller gave its lease back.
    other.reset();
    QVERIFY(leaseIsFree());
}

// ---- Stopping ----------------------------------------------------------------------------

void TestVMController::stopEndings_data()
{
    QTest::addColumn<bool>("guestStops");
    QTest::addColumn<QString>("forcedStopError");
    QTest::addColumn<VMState>("endState");
    QTest::addColumn<bool>("marker");
    QTest::addColumn<bool>("leaseHeld");
    QTest::addColumn<bool>("safeToTerminate");
    QTest::addColumn<int>("forcedStops");

    // Only this ending writes the marker, because the guest itself shut down.
    QTest::newRow("guest confirmed")
        << true << QString() << VMState::stopped() << true << false << true << 0;
    // The machine is gone, so the lease is released and the answer is true, but no marker is
    // written because the guest never confirmed a clean shutdown.
    QTest::newRow("forced") << false << QString() << VMState::stopped() << false << false << true
                            << 1;
    // The machine may still be using the disk, so the lease stays held and the stop answers false.
    QTest::newRow("forced stop failed")
        << false << QStringLiteral("device busy")
        << VMState::error(QStringLiteral("Ostrel could not be stopped: device busy. The disk "
                                         "remains locked; do not copy or reset it."))
        << false << true << false << 1;
}

void TestVMController::stopEndings()
{
    QFETCH(bool, guestStops);
    QFETCH(QString, forcedStopError);
    QFETCH(VMState, endState);
    QFETCH(bool, marker);
    QFETCH(bool, leaseHeld);
    QFETCH(bool, safeToTerminate);
    QFETCH(int, forcedStops);
    m_script->guestStopsOnRequest = guestStops;
    // The error is set only when the row has one, since leaving it unset is what lets a forced
    // stop succeed.
    if (!forcedStopError.isEmpty())
        m_script->stopError = forcedStopError;

    const auto controller = makeController();
    startRunning(*controller);
    // The grace period is changed on a running controller and applies to the next stop.
    controller->setGracefulStopSeconds(35);
    m_recorder->recordStop(controller->stop());
    QTRY_VERIFY(m_recorder->states().contains(VMState::stopping()));
    QTRY_COMPARE(m_script->requestStopCount(), 1);
    if (!guestStops) {
        // 34,999 ms must not force anything, and the one further millisecond completes the 35
        // seconds. The two steps pin the limit exactly.
        vmtest::advance(m_sleeper, 34999ms);
        QCOMPARE(m_script->stopCount(), 0);
        QCOMPARE(m_recorder->lastState(), VMState::stopping());
        vmtest::advance(m_sleeper, 1ms);
    }
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{safeToTerminate});
    QCOMPARE(m_recorder->lastState(), endState);
    QCOMPARE(controller->state(), endState);
    QCOMPARE(m_script->stopCount(), forcedStops);
    // The lease and the machine go together: one is held exactly as long as the other is active.
    QCOMPARE(controller->hasActiveMachine(), leaseHeld);
    QCOMPARE(!leaseIsFree(), leaseHeld);

    QFile markerFile(hosting::DiskImageSafety::markerPath(m_disk));
    QCOMPARE(markerFile.exists(), marker);
    if (marker) {
        QVERIFY(markerFile.open(QIODevice::ReadOnly));
        // The exact time can match only because the controller is given its clock by the fixture
        // and does not read the system's.
        QCOMPARE(markerFile.readAll(),
                 QByteArray("version=1\nstatus=clean\nstopped_utc=2025-03-04T05:06:07Z\n"));
    }
}

void TestVMController::stopWithoutMachineAnswersTrueAtOnce()
{
    const auto controller = makeController();
    m_recorder->recordStop(controller->stop());
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{true});
    // With nothing to stop, the answer comes without any state report, not even a stopping one.
    QVERIFY(m_recorder->states().isEmpty());
    QCOMPARE(controller->state(), VMState::stopped());
}

void TestVMController::secondStopWaitsForTheFirst()
{
    m_script->guestStopsOnRequest = false;
    const auto controller = makeController();
    startRunning(*controller);
    m_recorder->recordStop(controller->stop());
    // The second call joins the sequence already under way: it sends no request and reports no
    // state of its own, and gets its answer together with the first.
    m_recorder->recordStop(controller->stop());
    QTRY_COMPARE(m_script->requestStopCount(), 1);
    QVERIFY(controller->hasActiveMachine()); // both stops ran on the queue
    QCOMPARE(m_recorder->states().count(VMState::stopping()), 1);
    QVERIFY(m_recorder->completions().isEmpty());
    // 20 seconds is the grace period when none has been set.
    vmtest::advance(m_sleeper, 20s);
    QTRY_COMPARE(m_recorder->completions(), (QList<bool>{true, true}));
    QCOMPARE(m_script->stopCount(), 1);
    // A single recorded sleep shows that the second stop started no timer of its own.
    QCOMPARE(vmtest::sleeps(m_sleeper), std::vector<std::chrono::milliseconds>{20s});
}

void TestVMController::refusedStopRequestKeepsTheMachine()
{
    m_script->requestStopError = QStringLiteral("no power button");
    const auto controller = makeController();
    startRunning(*controller);
    m_recorder->recordStop(controller->stop());
    // A refused request ends the stop at once with false, without waiting for the grace period.
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{false});
    QCOMPARE(m_recorder->lastState(),
             VMState::error(
                 QStringLiteral("Could not request a clean guest shutdown: no power button")));
    // The grace period of the refused stop runs out here and must not force the machine down, as
    // that stop has already been answered.
    vmtest::advance(m_sleeper, 20s);
    QVERIFY(controller->hasActiveMachine());
    QCOMPARE(m_script->stopCount(), 0);
    QVERIFY(!leaseIsFree());
}

void TestVMController::onlyTheNewestStopCanForce()
{
    m_script->requestStopError = QStringLiteral("no power button");
    const auto controller = makeController();
    startRunning(*controller);
    m_recorder->recordStop(controller->stop()); // refused: ends at once, its timer stays
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{false});
    // The machine now accepts requests, but the guest ignores them, so the second stop has to wait
    // for its timer.
    m_script->requestStopError.reset();
    m_script->guestStopsOnRequest = false;
    // The new value does not alter the timer already running. With the first stop at second 0,
    // that one ends at 20; the second stop comes at second 10 and may force at 60.
    controller->setGracefulStopSeconds(50);
    vmtest::advance(m_sleeper, 10s);
    m_recorder->recordStop(controller->stop());
    // The count includes the refused request.
    QTRY_COMPARE(m_script->requestStopCount(), 2);
    vmtest::advance(m_sleeper, 10s); // the first sequence's time has come
    QCOMPARE(m_script->stopCount(), 0);
    QCOMPARE(m_recorder->lastState(), VMState::stopping());
    // This reaches second 60, the end of the second stop's own grace period.
    vmtest::advance(m_sleeper, 40s);
    QTRY_COMPARE(m_recorder->completions(), (QList<bool>{false, true}));
    QCOMPARE(m_script->stopCount(), 1);
}

void TestVMController::stopDuringStartingCompletes_data()
{
    QTest::addColumn<bool>("bootFinishes");
    QTest::newRow("machine comes up, guest powers off") << true;
    QTest::newRow("machine never comes up, forced") << false;
}

void TestVMController::stopDuringStartingCompletes()
{
    QFETCH(bool, bootFinishes);
    // The machine stays in its starting phase until finishStart is called, which leaves room for a
    // stop in between.
    m_script->holdStart = true;
    const auto controller = makeController();
    controller->start();
    QTRY_COMPARE(m_recorder->lastState(), VMState::starting());
    m_recorder->recordStop(controller->stop());
    QTRY_COMPARE(m_recorder->lastState(), VMState::stopping());
    if (bootFinishes)
        onMachine([](FakeVirtualMachine& m) { m.finishStart(); });
    else
        vmtest::advance(m_sleeper, 20s);
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{true});
    QCOMPARE(m_recorder->lastState(), VMState::stopped());
    // A boot that finishes after the stop must not be reported as running, or the states would
    // jump back from stopping.
    QVERIFY(!m_recorder->states().contains(VMState::running()));
    QVERIFY(!controller->hasActiveMachine());
    QVERIFY(leaseIsFree());
    // Only the guest that came up and powered off earns the marker; the forced one does not.
    QCOMPARE(QFile::exists(hosting::DiskImageSafety::markerPath(m_disk)), bootFinishes);
}

void TestVMController::machineEndingByItself_data()
{
    QTest::addColumn<bool>("crash");
    // The grace period ends after the machine ended but before its report (which comes through
    // the event loop) reached the controller: the report still decides.
    QTest::addColumn<bool>("asGraceEnds");
    QTest::newRow("guest powers off") << false << false;
    QTest::newRow("machine fails") << true << false;
    QTest::newRow("guest powers off as the grace period ends") << false << true;
    QTest::newRow("machine fails as the grace period ends") << true << true;
}

void TestVMController::machineEndingByItself()
{
    QFETCH(bool, crash);
    QFETCH(bool, asGraceEnds);
    // The guest ignores the request, so the ending can come only from the simulated stop or
    // failure below.
    m_script->guestStopsOnRequest = false;
    const auto controller = makeController();
    startRunning(*controller);
    m_recorder->recordStop(controller->stop()); // waiting when the machine ends
    QTRY_COMPARE(m_script->requestStopCount(), 1);
    // On the machine's thread the machine's state changes at once and its report is posted.
    onMachine([this, crash, asGraceEnds](FakeVirtualMachine& m) {
        if (crash)
            m.simulateFailure(QStringLiteral("Kernel panic."));
        else
            m.simulateGuestStop();
        // Time moves on the machine's own thread, right after the ending and before the main
        // thread has handled the report, so the grace period runs out first.
        if (asGraceEnds)
            m_sleeper->advance(20s);
    });
    // The answer is true even after a failure, since no machine is left that could use the disk.
    // The failure shows in the state and in the missing marker.
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{true});
    QCOMPARE(m_recorder->lastState(),
             crash ? VMState::error(QStringLiteral("Kernel panic.")) : VMState::stopped());
    QCOMPARE(QFile::exists(hosting::DiskImageSafety::markerPath(m_disk)), !crash);
    QVERIFY(leaseIsFree());
    vmtest::advance(m_sleeper, 20s); // the scheduled forced stop finds no machine
    QCOMPARE(m_script->stopCount(), 0);
}

void TestVMController::unwritableMarkerIsReported()
{
    const QString marker = hosting::DiskImageSafety::markerPath(m_disk);
    // A marker that cannot be removed fails the start.
    QVERIFY(QDir().mkpath(marker + u"/blocker"));
    // The marker path is now a folder with something in it, which cannot be removed or written as
    // a file. Unlike missing permissions, this also holds when the tests run as root.
    const auto first = makeController();
    first->start();
    // The two states are starting and the error.
    QTRY_COMPARE(m_recorder->states().size(), 2);
    QCOMPARE(m_recorder->states().last().kind(), VMState::Kind::error);
    QVERIFY(m_recorder->states().last().message().contains(marker));
    QVERIFY(!first->hasActiveMachine());
    QVERIFY(leaseIsFree());

    // A marker that cannot be written after the guest stopped is reported, and the stop ends.
    QVERIFY(QDir(marker).removeRecursively());
    const auto second = makeController();
    startRunning(*second);
    // The blocker is put back only after the start, which would otherwise fail as it did for the
    // first controller.
    QVERIFY(QDir().mkpath(marker + u"/blocker"));
    m_recorder->recordStop(second->stop());
    // The answer is still true and the lease is released: the machine has ended, and only the
    // proof of it is missing.
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{true});
    QVERIFY(m_recorder->lastState().message().startsWith(
        QStringLiteral("Guest stopped, but clean-shutdown proof could not be recorded: ")));
    QVERIFY(!second->hasActiveMachine());
    QVERIFY(leaseIsFree());
}

void TestVMController::serialOutputArrivesOnTheMainThread()
{
    const auto controller = makeController();
    QThread* seenOn = nullptr;
    QString text;
    // The callback is set before the start so that no early output is missed. It may write to
    // these locals without a lock because it runs on the thread that reads them.
    controller->setOnSerialOutput([&](const QString& t) {
        seenOn = QThread::currentThread();
        text += t;
    });
    startRunning(*controller);
    onMachine([](FakeVirtualMachine& m) { m.writeSerial("Linux version 6.1 \xc3\xa9\n"); });
    QTRY_COMPARE(text, QStringLiteral("Linux version 6.1 \u00e9\n"));
    QCOMPARE(seenOn, QThread::currentThread());
    // A character cut between two writes arrives whole with the second.
    onMachine([](FakeVirtualMachine& m) { m.writeSerial("h\xc3"); });
    // Waiting for the "h" makes sure that the first piece has been handled alone before the rest
    // is written.
    QTRY_VERIFY(text.endsWith(QStringLiteral("\nh")));
    onMachine([](FakeVirtualMachine& m) { m.writeSerial("\xa9llo \xe6\x97"); });
    QTRY_VERIFY(text.endsWith(QStringLiteral("\nh\u00e9llo ")));
    // 0xa5 is the missing third byte. Decoding each write separately would give replacement
    // characters here instead.
    onMachine([](FakeVirtualMachine& m) { m.writeSerial("\xa5\xe6\x9c\xac \xe2\x9c\x93\n"); });
    QTRY_VERIFY(text.endsWith(QStringLiteral("\nh\u00e9llo \u65e5\u672c \u2713\n")));
}

// The main without a GUI still creates the application object, whose event loop the queued reports
// and serial output need.
QTEST_GUILESS_MAIN(TestVMController)

#include "tst_vmcontroller.moc"
