// The controller's start and stop sequences and its console shell, on a scripted machine.

#include "ControllerTestSupport.h"
#include "support/FakeVirtualMachine.h"

#include "hosting/APIBridge.h"
#include "hosting/DiskImageLease.h"
#include "support/ManualClock.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTest>
#include <QTimeZone>

#include <sys/socket.h>

using hosting::DiskImageLease;
using hosting::VMController;
using hosting::VMState;
using platform::VirtualMachineConfiguration;
using testsupport::FakeMachineScript;
using testsupport::FakeVirtualMachine;
using namespace std::chrono_literals;

class TestVMController final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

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

    void shellWaitsForRunning();
    void shellAttachesAfterRefusedAttempts();
    void shellGivesUpWithoutRetries();
    void shellReconnectsAfterADrop();
    void shellCarriesTextBothWays();
    void shellDeliversLongInputInOrder();
    void stopSendsPowerOffThroughTheShell();
    void wedgedShellCannotBlockTheStop();
    void bridgeThatCannotListenStopsTheMachine();

private:
    std::unique_ptr<VMController> makeController(bool seed = true, quint64 memory = 1ULL << 30,
                                                 int cpus = 2);
    void startRunning(VMController& controller);
    FakeVirtualMachine* machine() { return m_script->currentMachine(); }
    template <typename F> void onMachine(F f)
    {
        FakeVirtualMachine* m = machine();
        QVERIFY(m);
        QMetaObject::invokeMethod(
            m, [m, f] { f(*m); }, Qt::BlockingQueuedConnection);
    }
    bool leaseIsFree() const;
    // Attaches the console shell and returns the guest's end of it.
    int attachShell(VMController& controller);

    QString m_root;
    QString m_guest;
    QString m_disk;
    std::shared_ptr<FakeMachineScript> m_script;
    testsupport::ManualClock m_clock;
    // How long a write to the shell waits for room before the rest is dropped.
    std::chrono::milliseconds m_shellStallLimit{100};
    testsupport::ManualSleeper* m_sleeper = nullptr;
    vmtest::Recorder* m_recorder = nullptr;
    std::unique_ptr<vmtest::Recorder> m_recorderOwner;
};

void TestVMController::init()
{
    m_shellStallLimit = 100ms;
    static int run = 0;
    m_root = testsupport::scratchRoot() + u"/controller" + QString::number(++run);
    QDir(m_root).removeRecursively();
    m_guest = m_root + u"/Tarnwick/guest-build";
    QVERIFY(QDir().mkpath(m_guest));
    QVERIFY(QDir().mkpath(m_root + u"/data"));
    QVERIFY(QDir().mkpath(m_root + u"/source"));
    m_disk = m_guest + u"/ubuntu.img";
    for (const QString& name : {QStringLiteral("ubuntu.img"), QStringLiteral("seed.img")}) {
        QFile file(m_guest + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\0'));
    }
    m_script = std::make_shared<FakeMachineScript>();
    m_recorderOwner = std::make_unique<vmtest::Recorder>();
    m_recorder = m_recorderOwner.get();
    m_sleeper = nullptr;
    m_clock.setWallNow(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC));
}

void TestVMController::cleanup()
{
    m_script.reset();
}

std::unique_ptr<VMController> TestVMController::makeController(bool seed, quint64 memory, int cpus)
{
    VMController::GuestImage image;
    image.boot.diskImageURL = m_disk;
    if (seed)
        image.boot.cloudInitSeedURL = m_guest + u"/seed.img";
    image.boot.variableStoreURL = m_guest + u"/efi-vars.fd";
    image.sharedDirectories = {{QStringLiteral("tarnwick"), m_root + u"/source"},
                               {QStringLiteral("bucketdata"), m_root + u"/data"}};
    VMController::Environment environment;
    environment.backend = std::make_shared<testsupport::FakeVirtualMachineBackend>(m_script);
    environment.makeSleeper = [this] {
        auto sleeper = std::make_unique<testsupport::ManualSleeper>();
        m_sleeper = sleeper.get();
        return sleeper;
    };
    environment.clock = &m_clock;
    environment.shellWriteStallLimit = m_shellStallLimit;
    auto controller = std::make_unique<VMController>(image, memory, cpus, environment);
    m_recorder->install(*controller);
    return controller;
}

void TestVMController::startRunning(VMController& controller)
{
    controller.start();
    QTRY_COMPARE(m_recorder->lastState(), VMState::running());
}

bool TestVMController::leaseIsFree() const
{
    try {
        DiskImageLease lease(m_disk);
        return true;
    } catch (const DiskImageLease::LeaseError&) {
        return false;
    }
}

int TestVMController::attachShell(VMController& controller)
{
    controller.connectShell(VMController::consoleShellPort, 150);
    [&] { QTRY_COMPARE(m_recorder->ready(), QList<bool>{true}); }();
    return m_script->takeGuestEnd(VMController::consoleShellPort);
}

// ---- Building and starting ---------------------------------------------------------------

void TestVMController::clampsMemoryAndProcessors_data()
{
    QTest::addColumn<quint64>("memory");
    QTest::addColumn<int>("cpus");
    QTest::addColumn<quint64>("expectedMemory");
    QTest::addColumn<int>("expectedCpus");
    const quint64 minMemory = VirtualMachineConfiguration::minimumAllowedMemorySize();
    const quint64 maxMemory = VirtualMachineConfiguration::maximumAllowedMemorySize();
    const int minCpus = VirtualMachineConfiguration::minimumAllowedCPUCount();
    const int maxCpus = VirtualMachineConfiguration::maximumAllowedCPUCount();
    QTest::newRow("below") << quint64(1) << -3 << minMemory << minCpus;
    QTest::newRow("above") << ~quint64(0) << 100000 << maxMemory << maxCpus;
    QTest::newRow("within") << minMemory << minCpus << minMemory << minCpus;
}

void TestVMController::clampsMemoryAndProcessors()
{
    QFETCH(quint64, memory);
    QFETCH(int, cpus);
    QFETCH(quint64, expectedMemory);
    QFETCH(int, expectedCpus);
    const auto controller = makeController(true, memory, cpus);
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
        QVERIFY(QDir().mkpath(QFileInfo(docker).absolutePath()));
        for (const QString& path : {efi, docker}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep");
        }
    }
    const auto controller = makeController(seed, 2ULL << 30, 2);
    startRunning(*controller);

    const QList<VirtualMachineConfiguration> configurations = m_script->configurations();
    QCOMPARE(configurations.size(), 1);
    const VirtualMachineConfiguration configuration = configurations.first();
    QCOMPARE(configuration.cpuCount, 2);
    QCOMPARE(configuration.memorySize, 2ULL << 30);
    QCOMPARE(configuration.efiVariableStorePath, efi);
    using Device = VirtualMachineConfiguration::BlockDevice;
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
    QCOMPARE(configuration.directoryShares.size(), 2);
    QCOMPARE(configuration.directoryShares[0].tag, QStringLiteral("bucketdata"));
    QCOMPARE(configuration.directoryShares[1].tag, QStringLiteral("tarnwick"));
    QVERIFY(!configuration.directoryShares[1].readOnly);

    QFile efiFile(efi);
    QVERIFY(efiFile.open(QIODevice::ReadOnly));
    QCOMPARE(efiFile.readAll(), existing ? QByteArray("keep") : QByteArray("fake-efi"));
    QCOMPARE(QFileInfo(docker).size(),
             existing ? 4 : qint64(hosting::DockerDisk::defaultSizeBytes));
}

void TestVMController::startHoldsTheLeaseAndClearsTheMarker()
{
    hosting::DiskImageSafety::markClean(m_disk);
    const auto controller = makeController();
    startRunning(*controller);
    QVERIFY(!QFile::exists(hosting::DiskImageSafety::markerPath(m_disk)));
    QVERIFY(!leaseIsFree());
    QVERIFY(controller->hasActiveMachine());

    FakeVirtualMachine* first = machine();
    controller->start();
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
        other = std::make_unique<DiskImageLease>(m_disk);
        expected = QStringLiteral("Ostrel disk is already in use: ") + m_disk;
    } else if (failure == u"start") {
        m_script->startError = QStringLiteral("No hypervisor.");
        expected = QStringLiteral("No hypervisor.");
    } else {
        QVERIFY(QDir(m_root + u"/data").removeRecursively());
        expected = QStringLiteral("The shared folder does not exist: ") + m_root + u"/data";
    }
    const auto controller = makeController();
    controller->start();
    QTRY_COMPARE(m_recorder->states(),
                 (QList<VMState>{VMState::starting(), VMState::error(expected)}));
    QVERIFY(!controller->hasActiveMachine());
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

    QTest::newRow("guest confirmed")
        << true << QString() << VMState::stopped() << true << false << true << 0;
    QTest::newRow("forced") << false << QString() << VMState::stopped() << false << false << true
                            << 1;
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
    if (!forcedStopError.isEmpty())
        m_script->stopError = forcedStopError;

    const auto controller = makeController();
    startRunning(*controller);
    controller->setGracefulStopSeconds(35);
    m_recorder->recordStop(controller->stop());
    QTRY_VERIFY(m_recorder->states().contains(VMState::stopping()));
    QTRY_COMPARE(m_script->requestStopCount(), 1);
    if (!guestStops) {
        vmtest::advance(m_sleeper, 34999ms);
        QCOMPARE(m_script->stopCount(), 0);
        QCOMPARE(m_recorder->lastState(), VMState::stopping());
        vmtest::advance(m_sleeper, 1ms);
    }
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{safeToTerminate});
    QCOMPARE(m_recorder->lastState(), endState);
    QCOMPARE(controller->state(), endState);
    QCOMPARE(m_script->stopCount(), forcedStops);
    QCOMPARE(controller->hasActiveMachine(), leaseHeld);
    QCOMPARE(!leaseIsFree(), leaseHeld);

    QFile markerFile(hosting::DiskImageSafety::markerPath(m_disk));
    QCOMPARE(markerFile.exists(), marker);
    if (marker) {
        QVERIFY(markerFile.open(QIODevice::ReadOnly));
        QCOMPARE(markerFile.readAll(),
                 QByteArray("version=1\nstatus=clean\nstopped_utc=2025-03-04T05:06:07Z\n"));
    }
}

void TestVMController::stopWithoutMachineAnswersTrueAtOnce()
{
    const auto controller = makeController();
    m_recorder->recordStop(controller->stop());
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{true});
    QVERIFY(m_recorder->states().isEmpty());
    QCOMPARE(controller->state(), VMState::stopped());
}

void TestVMController::secondStopWaitsForTheFirst()
{
    m_script->guestStopsOnRequest = false;
    const auto controller = makeController();
    startRunning(*controller);
    m_recorder->recordStop(controller->stop());
    m_recorder->recordStop(controller->stop());
    QTRY_COMPARE(m_script->requestStopCount(), 1);
    QVERIFY(controller->hasActiveMachine()); // both stops ran on the queue
    QCOMPARE(m_recorder->states().count(VMState::stopping()), 1);
    QVERIFY(m_recorder->completions().isEmpty());
    vmtest::advance(m_sleeper, 20s);
    QTRY_COMPARE(m_recorder->completions(), (QList<bool>{true, true}));
    QCOMPARE(m_script->stopCount(), 1);
    QCOMPARE(vmtest::sleeps(m_sleeper), std::vector<std::chrono::milliseconds>{20s});
}

void TestVMController::refusedStopRequestKeepsTheMachine()
{
    m_script->requestStopError = QStringLiteral("no power button");
    const auto controller = makeController();
    startRunning(*controller);
    m_recorder->recordStop(controller->stop());
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{false});
    QCOMPARE(m_recorder->lastState(),
             VMState::error(
                 QStringLiteral("Could not request a clean guest shutdown: no power button")));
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
    m_script->requestStopError.reset();
    m_script->guestStopsOnRequest = false;
    controller->setGracefulStopSeconds(50);
    vmtest::advance(m_sleeper, 10s);
    m_recorder->recordStop(controller->stop());
    QTRY_COMPARE(m_script->requestStopCount(), 2);
    vmtest::advance(m_sleeper, 10s); // the first sequence's time has come
    QCOMPARE(m_script->stopCount(), 0);
    QCOMPARE(m_recorder->lastState(), VMState::stopping());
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
    QVERIFY(!m_recorder->states().contains(VMState::running()));
    QVERIFY(!controller->hasActiveMachine());
    QVERIFY(leaseIsFree());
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
        if (asGraceEnds)
            m_sleeper->advance(20s);
    });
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
    const auto first = makeController();
    first->start();
    QTRY_COMPARE(m_recorder->states().size(), 2);
    QCOMPARE(m_recorder->states().last().kind(), VMState::Kind::error);
    QVERIFY(m_recorder->states().last().message().contains(marker));
    QVERIFY(!first->hasActiveMachine());
    QVERIFY(leaseIsFree());

    // A marker that cannot be written after the guest stopped is reported, and the stop ends.
    QVERIFY(QDir(marker).removeRecursively());
    const auto second = makeController();
    startRunning(*second);
    QVERIFY(QDir().mkpath(marker + u"/blocker"));
    m_recorder->recordStop(second->stop());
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
    controller->setOnSerialOutput([&](const QString& t) {
        seenOn = QThread::currentThread();
        text += t;
    });
    startRunning(*controller);
    onMachine([](FakeVirtualMachine& m) { m.writeSerial("Linux version 6.1 \xc3\xa9\n"); });
    QTRY_COMPARE(text, QStringLiteral("Linux version 6.1 \u00e9\n"));
    QCOMPARE(seenOn, QThread::currentThread());
}

// ---- Console shell -----------------------------------------------------------------------

void TestVMController::shellWaitsForRunning()
{
    m_script->holdStart = true;
    const auto controller = makeController();
    controller->connectShell(VMController::consoleShellPort, 3); // stopped
    controller->start();
    QTRY_COMPARE(m_recorder->lastState(), VMState::starting());
    controller->connectShell(VMController::consoleShellPort, 3); // starting
    QVERIFY(controller->hasActiveMachine());                     // the queue has run both
    QCOMPARE(m_script->attempts(VMController::consoleShellPort), 0);
    QVERIFY(vmtest::sleeps(m_sleeper).empty());
    QVERIFY(m_recorder->ready().isEmpty());
}

void TestVMController::shellAttachesAfterRefusedAttempts()
{
    m_script->refusals[VMController::consoleShellPort] = 3;
    const auto controller = makeController();
    startRunning(*controller);
    controller->connectShell(VMController::consoleShellPort, 150);
    QTRY_COMPARE(m_script->attempts(VMController::consoleShellPort), 1);
    for (int attempt = 2; attempt <= 4; ++attempt) {
        QTRY_COMPARE(vmtest::sleeps(m_sleeper).size(), size_t(attempt - 1));
        vmtest::advance(m_sleeper, 2s);
        QTRY_COMPARE(m_script->attempts(VMController::consoleShellPort), attempt);
    }
    QTRY_COMPARE(m_recorder->ready(), QList<bool>{true});
    QCOMPARE(vmtest::sleeps(m_sleeper), (std::vector<std::chrono::milliseconds>{2s, 2s, 2s}));
}

void TestVMController::shellGivesUpWithoutRetries()
{
    m_script->refusedPorts.insert(VMController::consoleShellPort);
    const auto controller = makeController();
    startRunning(*controller);
    controller->connectShell(VMController::consoleShellPort, 1);
    QTRY_COMPARE(m_script->attempts(VMController::consoleShellPort), 1);
    QVERIFY(m_recorder->ready().isEmpty());
    vmtest::advance(m_sleeper, 2s);
    QTRY_COMPARE(m_recorder->ready(), QList<bool>{false});
    QCOMPARE(m_script->attempts(VMController::consoleShellPort), 2);
    QCOMPARE(vmtest::sleeps(m_sleeper), std::vector<std::chrono::milliseconds>{2s});
}

void TestVMController::shellReconnectsAfterADrop()
{
    const auto controller = makeController();
    startRunning(*controller);
    const int guest = attachShell(*controller);
    QVERIFY(guest >= 0);
    ::close(guest); // the shell exits in the guest
    QTRY_COMPARE(m_recorder->ready(), (QList<bool>{true, false}));
    QCOMPARE(m_script->attempts(VMController::consoleShellPort), 1);
    vmtest::advance(m_sleeper, 2s);
    QTRY_COMPARE(m_recorder->ready(), (QList<bool>{true, false, true}));
    const int again = m_script->takeGuestEnd(VMController::consoleShellPort);
    QVERIFY(again >= 0);
    ::close(again);
}

void TestVMController::shellCarriesTextBothWays()
{
    const auto controller = makeController();
    startRunning(*controller);
    controller->sendShellInput(QStringLiteral("before\n")); // no shell yet: dropped
    const int guest = attachShell(*controller);
    QVERIFY(guest >= 0);
    controller->sendShellInput(QStringLiteral("ls \u00e9\n"));
    QCOMPARE(vmtest::readUntil(guest, "\n"), QByteArray("ls \xc3\xa9\n"));

    QVERIFY(vmtest::writeAll(guest, "ostrel:~$ "));
    QTRY_COMPARE(m_recorder->shell(), QStringLiteral("ostrel:~$ "));
    // A character split across two reads arrives as two replacement characters.
    QVERIFY(vmtest::writeAll(guest, "\xc3"));
    QTRY_COMPARE(m_recorder->shell().size(), 11);
    QVERIFY(vmtest::writeAll(guest, "\xa9"));
    QTRY_COMPARE(m_recorder->shell(), QStringLiteral("ostrel:~$ \ufffd\ufffd"));
    ::close(guest);
}

void TestVMController::shellDeliversLongInputInOrder()
{
    // This reader keeps up, but a loaded machine may leave it unscheduled for longer than the
    // short limit the other cases use.
    m_shellStallLimit = 10s;
    const auto controller = makeController();
    startRunning(*controller);
    const int guest = attachShell(*controller);
    QVERIFY(guest >= 0);
    QString text;
    for (int i = 0; text.size() < 3'000'000; ++i)
        text += QString::number(i) + u'\n';
    controller->sendShellInput(text);
    // Far more than the socket holds: the controller meets a full socket and waits for room.
    const QByteArray received = vmtest::readBytes(guest, text.toUtf8().size());
    QCOMPARE(received.size(), text.size());
    QVERIFY(received == text.toUtf8());
    ::close(guest);
}

void TestVMController::stopSendsPowerOffThroughTheShell()
{
    m_script->requestStopError = QStringLiteral("no power button"); // ignored: the command went
    const auto controller = makeController();
    startRunning(*controller);
    const int guest = attachShell(*controller);
    QVERIFY(guest >= 0);
    m_recorder->recordStop(controller->stop());
    QCOMPARE(vmtest::readUntil(guest, "\n"), QByteArray("sudo -n systemctl poweroff\n"));
    QTRY_COMPARE(m_script->requestStopCount(), 1);
    QCOMPARE(m_recorder->lastState(), VMState::stopping());
    onMachine([](FakeVirtualMachine& m) { m.simulateGuestStop(); });
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{true});
    QCOMPARE(vmtest::readUntil(guest), QByteArray()); // closed by the controller
    vmtest::advance(m_sleeper, 20s);
    QCOMPARE(m_script->attempts(VMController::consoleShellPort), 1); // no reconnection
    QCOMPARE(m_recorder->ready(), QList<bool>{true});                // torn down silently
    ::close(guest);
}

void TestVMController::wedgedShellCannotBlockTheStop()
{
    m_script->guestStopsOnRequest = false;
    const auto controller = makeController();
    startRunning(*controller);
    const int guest = attachShell(*controller); // the guest never reads it
    QVERIFY(guest >= 0);
    controller->sendShellInput(QString(4 << 20, u'x'));
    m_recorder->recordStop(controller->stop());
    QTRY_COMPARE(m_script->requestStopCount(), 1);
    vmtest::advance(m_sleeper, 20s);
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{true});
    QCOMPARE(m_recorder->lastState(), VMState::stopped());
    ::close(guest);
}

void TestVMController::bridgeThatCannotListenStopsTheMachine()
{
    // Another program holds the local API port.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const auto controller = makeController();
    startRunning(*controller);
    controller->startAPIBridge(holder.serverPort(), hosting::OstrelConfig::apiGuestPort);

    // Never left running unseen: the machine is stopped, its disk freed, and the bridge's
    // failure is what the stop reports.
    const VMState failed = VMState::error(hosting::OstrelBridgeError::message(EADDRINUSE));
    QTRY_COMPARE(m_recorder->lastState(), failed);
    QVERIFY(m_recorder->states().contains(VMState::stopping()));
    QCOMPARE(m_script->requestStopCount(), 1);
    QVERIFY(!controller->hasActiveMachine());
    QVERIFY(leaseIsFree());
    QCOMPARE(controller->state(), failed);

    // A new start begins afresh and, once stopped on request, reports a plain stop.
    startRunning(*controller);
    m_recorder->recordStop(controller->stop());
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{true});
    QCOMPARE(m_recorder->lastState(), VMState::stopped());
}

QTEST_GUILESS_MAIN(TestVMController)
#include "tst_vmcontroller.moc"
