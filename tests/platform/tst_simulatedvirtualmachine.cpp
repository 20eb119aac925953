#include "VmTestSupport.h"

#include "platform/vm/ChildProcessMachine.h"
#include "platform/vm/SimulatedConsoleShell.h"
#include "platform/vm/SimulatedVirtualMachine.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using platform::SimulatedConsoleShell;
using platform::SimulatedMachineBackend;
using platform::SimulatedMachineOptions;
using platform::SimulatedVirtualMachine;
using platform::SocketConnection;
using platform::VirtualMachine;
using platform::VirtualMachineConfiguration;
using platform::VirtualMachineError;
using State = platform::VirtualMachine::State;

using testsupport::failureOf;

class TestSimulatedVirtualMachine final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void expandsGuestArguments_data();
    void expandsGuestArguments();
    void argumentsNamingAMissingShareAreRefused();
    void createsAPrivateVariableStoreOnce();

    void bootsTheGuestAndReachesItsService();
    void consoleShellEchoesAndPowersOff();
    void consoleSessionsEndOnExitOrEndOfInput();
    void requestStopShutsTheGuestDown_data();
    void requestStopShutsTheGuestDown();
    void defaultGuestProgramIsTheGuestSimulator();
    void forcedStopKillsAGuestThatIgnoresPowerOff();
    void guestFailureIsReportedAsError();
    void guestPoweringItselfOffIsAGuestStop();
    void startFailsWithoutTheGuestProgram();
    void connectionsAreRefused_data();
    void connectionsAreRefused();
    void machineRunsOnce();
    void runFoldersOfKilledMachinesAreSwept();

private:
    VirtualMachineConfiguration configuration(bool socketDevice = true);
    // The extra arguments go after the default ones, so the positions of the default arguments
    // stay fixed for tests that index into them.
    std::unique_ptr<VirtualMachine> makeMachine(const QStringList& extraArguments = {},
                                                bool socketDevice = true);
    SocketConnection connectWhenListening(VirtualMachine& machine, quint32 port);

    // Belongs to the current test or data row; init() picks a new one each time, so files of one
    // row cannot satisfy another.
    QString m_root;
    // Replaced for each test or data row. A leftover "listening" line from an earlier guest would
    // otherwise end the wait for the next guest too soon.
    std::unique_ptr<vmtest::SerialPipes> m_serial;
    // One object serves all tests. Spies are therefore made inside each test and count only the
    // signals sent after that point. As a member it also outlives the machines, which are locals
    // of the test functions.
    vmtest::RecordingDelegate m_delegate;
};

// Qt Test calls this before every test function and every data row, so the counter goes up per
// row: /t1, /t2 and so on.
void TestSimulatedVirtualMachine::init()
{
    // Short: Unix socket paths are limited to 107 bytes.
    static int run = 0;
    m_root = testsupport::scratchRoot() + u"/t" + QString::number(++run);
    // The counter begins again at 1 in each process, so a folder of the same number may be left
    // from an earlier run. It has to be emptied first, because creating the variable store fails
    // if the file is already there.
    QDir(m_root).removeRecursively();
    QDir().mkpath(m_root + u"/data");
    QDir().mkpath(m_root + u"/source");
    QDir().mkpath(m_root + u"/run");
    QFile disk(m_root + u"/ubuntu.img");
    QVERIFY(disk.open(QIODevice::WriteOnly));
    disk.write(QByteArray(4096, '\0'));
    disk.close();
    // The configuration names this store, and createsAPrivateVariableStoreOnce() relies on it
    // having been made here.
    SimulatedMachineBackend({}).createEfiVariableStore(m_root + u"/efi-vars.fd");
    m_serial = std::make_unique<vmtest::SerialPipes>();
}

void TestSimulatedVirtualMachine::cleanup()
{
    // Runs after the test function has returned and its local machine is destroyed, so no machine
    // outlives the console it was given.
    m_serial.reset();
}

VirtualMachineConfiguration TestSimulatedVirtualMachine::configuration(bool socketDevice)
{
    VirtualMachineConfiguration config;
    config.cpuCount = 1;
    // 512 shifted left by 20 bits is 536870912 bytes, which the console greeting reports as 512
    // MiB.
    config.memorySize = 512ull << 20;
    config.efiVariableStorePath = m_root + u"/efi-vars.fd";
    config.storageDevices = {{m_root + u"/ubuntu.img"}};
    config.natNetwork = true;
    // The tags are the names that {share:...} placeholders in the guest arguments refer to.
    // Renaming one here breaks the default arguments, as an unknown tag is refused with an error.
    config.directoryShares = {{QStringLiteral("tarnwick"), m_root + u"/source"},
                              {QStringLiteral("bucketdata"), m_root + u"/data"}};
    config.socketDevice = socketDevice;
    config.consoleSerialPort = m_serial->port();
    config.entropyDevice = true;
    return config;
}

std::unique_ptr<VirtualMachine>
TestSimulatedVirtualMachine::makeMachine(const QStringList& extraArguments, bool socketDevice)
{
    // Starts from the defaults to keep their arguments, then replaces the program, so an override
    // in the environment has no effect on these tests.
    SimulatedMachineOptions options = SimulatedMachineBackend::defaultOptions();
    options.guestProgram = QStringLiteral(VM_GUEST_STANDIN);
    options.guestArguments += extraArguments;
    // Keeps the machines' private folders under this test's root, where tests can list them
    // without seeing those of other machines.
    options.runRoot = m_root + u"/run";
    auto machine = SimulatedMachineBackend(options).makeMachine(configuration(socketDevice));
    machine->setDelegate(&m_delegate);
    return machine;
}

// Connecting before the guest listens would be refused, hence the wait. QTRY_VERIFY leaves its
// enclosing function with a plain return, which a function returning a SocketConnection cannot do;
// the lambda gives it a void function to leave. After a timeout the failure is recorded and the
// connection is still attempted.
SocketConnection TestSimulatedVirtualMachine::connectWhenListening(VirtualMachine& machine,
                                                                   quint32 port)
{
    // The guest announces on its console once it listens, as a booted service would.
    [&] { QTRY_VERIFY(m_serial->drain().contains("guest stand-in listening")); }();
    return testsupport::waitFor(machine.connect(port));
}

void TestSimulatedVirtualMachine::expandsGuestArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("plain") << QStringList{QStringLiteral("--x")}
                           << QStringList{QStringLiteral("--x")};
    // The blank in "/d ata" and the comma in "/src,1" must come through unchanged: a path is put
    // in as it is, without quoting or splitting, and text around the placeholder stays.
    QTest::newRow("socket and shares")
        << QStringList{QStringLiteral("{socket}"), QStringLiteral("--data={share:bucketdata}"),
                       QStringLiteral("{share:tarnwick}/guest-env-overrides.js")}
        << QStringList{QStringLiteral("/run/s.sock"), QStringLiteral("--data=/d ata"),
                       QStringLiteral("/src,1/guest-env-overrides.js")};
    QTest::newRow("twice in one argument")
        << QStringList{QStringLiteral("{socket}:{socket}")}
        << QStringList{QStringLiteral("/run/s.sock:/run/s.sock")};
    // Only {socket} and {share:tag} are replaced. "{share}" has no colon and tag, so it is
    // ordinary text and not an error.
    QTest::newRow("unknown braces stay") << QStringList{QStringLiteral("{other} {share}x")}
                                         << QStringList{QStringLiteral("{other} {share}x")};
}

void TestSimulatedVirtualMachine::expandsGuestArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    const QList<VirtualMachineConfiguration::DirectoryShare> shares = {
        {QStringLiteral("bucketdata"), QStringLiteral("/d ata")},
        {QStringLiteral("tarnwick"), QStringLiteral("/src,1")}};
    QCOMPARE(
        SimulatedVirtualMachine::expandArguments(arguments, QStringLiteral("/run/s.sock"), shares),
        expected);
}

// A well-formed placeholder whose tag is not among the shares throws, unlike unknown braces, which
// pass through.
void TestSimulatedVirtualMachine::argumentsNamingAMissingShareAreRefused()
{
    try {
        SimulatedVirtualMachine::expandArguments({QStringLiteral("{share:velmoravolumes}")},
                                                 QStringLiteral("/s"), {});
        // Reached only if the call above did not throw.
        QFAIL("a missing share was accepted");
    } catch (const VirtualMachineError& error) {
        QVERIFY2(error.description().contains(u"\"velmoravolumes\""),
                 qPrintable(error.description()));
    }
}

void TestSimulatedVirtualMachine::createsAPrivateVariableStoreOnce()
{
    const QString path = m_root + u"/efi-vars.fd";
    QVERIFY(QFile::exists(path));
    // Masks out everything but the read bits of group and others; an empty result means that
    // neither may read the file.
    QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());
    // The path is taken since init(), so a second creation must throw.
    QVERIFY_THROWS_EXCEPTION(VirtualMachineError,
                             SimulatedMachineBackend({}).createEfiVariableStore(path));
}

void TestSimulatedVirtualMachine::bootsTheGuestAndReachesItsService()
{
    auto machine = makeMachine();
    // Made before start(), so that it counts the changes on the way to Running; there must be two
    // by the time the task completes.
    QSignalSpy states(machine.get(), &VirtualMachine::stateChanged);
    QCOMPARE(machine->state(), State::Stopped);
    QVERIFY(machine->canStart());
    QVERIFY(!machine->canRequestStop());

    testsupport::waitFor(machine->start());
    QCOMPARE(machine->state(), State::Running);
    QCOMPARE(states.count(), 2);
    QVERIFY(machine->canRequestStop());
    QVERIFY(machine->canStop());

    SocketConnection connection = connectWhenListening(*machine, 5175);
    QVERIFY(connection.isValid());
    QCOMPARE(connection.destinationPort(), 5175u);
    // The received text still holds what the wait for the guest drained, so the greeting can be
    // checked from the very first byte.
    QVERIFY(m_serial->received.startsWith("Velmora simulated machine: 1 processors, 512 MiB\r\n"));

    // The guest got its folders and its listening socket, which lies in a private folder.
    QFile recorded(m_root + u"/data/standin-arguments.txt");
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const QStringList arguments =
        QString::fromUtf8(recorded.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(arguments.size(), 6);
    QCOMPARE(arguments.at(3), QString(m_root + u"/data"));
    QCOMPARE(arguments.at(5), QString(m_root + u"/source/guest-env-overrides.js"));
    // Takes the folder holding the socket; its own parent must be the configured run root.
    const QFileInfo socketFolder(QFileInfo(arguments.at(1)).absolutePath());
    QCOMPARE(socketFolder.absolutePath(), QString(m_root + u"/run"));
    // Qt reports the rights of the owner and of the current user as separate flags. Both sets are
    // cleared, so whatever remains would be a right of group or others.
    QCOMPARE(socketFolder.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser |
                                            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
             QFile::Permissions());

    // A request of several chunks arrives whole; after the host half-closes, the reply still
    // comes back, followed by end of stream.
    const QByteArray request(100000, 'r');
    // The expected reply is the 100000 bytes echoed plus the 4 bytes of "bye\n", which makes
    // 100004 in all.
    QVERIFY(vmtest::writeAll(connection.fileDescriptor(), request));
    QVERIFY(connection.shutdownWrite());
    QCOMPARE(vmtest::readUntil(connection.fileDescriptor()), request + "bye\n");

    testsupport::waitFor(machine->stop());
    QCOMPARE(machine->state(), State::Stopped);
    // No wait comes before this check, so the folder must be gone when stop() completes. The
    // static exists() asks the file system again, whereas the QFileInfo object may answer from its
    // cache.
    QVERIFY(!QFileInfo::exists(socketFolder.absoluteFilePath()));
}

void TestSimulatedVirtualMachine::consoleShellEchoesAndPowersOff()
{
    auto machine = makeMachine();
    QSignalSpy stopped(&m_delegate, &vmtest::RecordingDelegate::guestStopped);
    testsupport::waitFor(machine->start());
    // Booted far enough to handle its power-off.
    QTRY_VERIFY(m_serial->drain().contains("guest stand-in listening"));

    SocketConnection shell = testsupport::waitFor(machine->connect(1024));
    const int fd = shell.fileDescriptor();
    QVERIFY(vmtest::readUntil(fd, SimulatedConsoleShell::prompt).endsWith("ostrel:~$ "));

    // The hex escape ends at "i", which is no hex digit, so the bytes are h, delete, i. The shell
    // answers the delete with backspace, blank, backspace to wipe the h on screen. The carriage
    // return then brings a line end and the next prompt at once, with no output of the echo
    // command between them.
    QVERIFY(vmtest::writeAll(fd, "echo h\x7fi\r"));
    QCOMPARE(vmtest::readUntil(fd, SimulatedConsoleShell::prompt),
             QByteArray("echo h\b \bi\r\nostrel:~$ "));

    // Here a bare line feed ends the line, where the previous command used a carriage return. Both
    // are accepted and both are echoed as "\r\n".
    QVERIFY(vmtest::writeAll(fd, "sudo -n systemctl poweroff\n"));
    QVERIFY(stopped.wait(5000));
    QCOMPARE(machine->state(), State::Stopped);
    // The shell goes with the machine: its connection ends.
    const QByteArray rest = vmtest::readUntil(fd);
    // The last read stopped at the prompt, so what remains begins with the echo of this command.
    QVERIFY2(rest.startsWith("sudo -n systemctl poweroff\r\nPowering off.\r\n"), rest.constData());
    QVERIFY(m_serial->drain().contains("Guest power-off requested\r\n"));
}

// Two sessions are open at the same time and end in different ways, one by command and one by
// closing its input. There is no wait for the guest's "listening" line, because port 1024 answers
// as soon as start() has completed.
void TestSimulatedVirtualMachine::consoleSessionsEndOnExitOrEndOfInput()
{
    auto machine = makeMachine();
    testsupport::waitFor(machine->start());
    SocketConnection exiting = testsupport::waitFor(machine->connect(1024));
    SocketConnection halfClosed = testsupport::waitFor(machine->connect(1024));
    QVERIFY(vmtest::writeAll(exiting.fileDescriptor(), "exit\r\n"));
    QVERIFY(halfClosed.shutdownWrite());
    // Each ends with end of stream after what it printed; the machine runs on.
    QVERIFY(vmtest::readUntil(exiting.fileDescriptor()).endsWith("ostrel:~$ exit\r\n"));
    QVERIFY(vmtest::readUntil(halfClosed.fileDescriptor()).endsWith("ostrel:~$ "));
    QCOMPARE(machine->state(), State::Running);
    // Ended sessions do not use up the console port: a later connection gets a prompt of its own.
    SocketConnection again = testsupport::waitFor(machine->connect(1024));
    QVERIFY(vmtest::readUntil(again.fileDescriptor(), SimulatedConsoleShell::prompt)
                .endsWith(SimulatedConsoleShell::prompt));
    testsupport::waitFor(machine->stop());
}

void TestSimulatedVirtualMachine::requestStopShutsTheGuestDown_data()
{
    QTest::addColumn<QStringList>("guestOptions");
    QTest::newRow("guest exits on SIGTERM") << QStringList();
    QTest::newRow("guest ends by SIGTERM") << QStringList{QStringLiteral("--default-term")};
}

void TestSimulatedVirtualMachine::requestStopShutsTheGuestDown()
{
    QFETCH(QStringList, guestOptions);
    auto machine = makeMachine(guestOptions);
    QSignalSpy stopped(&m_delegate, &vmtest::RecordingDelegate::guestStopped);
    QSignalSpy failed(&m_delegate, &vmtest::RecordingDelegate::stoppedWithError);
    testsupport::waitFor(machine->start());
    // The wait inside also ensures that the guest is ready for its power-off; the connection stays
    // open while the guest goes down.
    SocketConnection service = connectWhenListening(*machine, 5175);

    testsupport::waitFor(machine->requestStop());
    QVERIFY(stopped.wait(5000));
    // Exactly one report, and none through the error path, even in the row where a signal ended
    // the process.
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(machine->state(), State::Stopped);
    QVERIFY(!machine->canRequestStop());
    // A machine that has stopped refuses connections with the same text as one that was never
    // started.
    QCOMPARE(failureOf<platform::VirtualMachineError>(machine->connect(5175)),
             QStringLiteral("The virtual machine is not running."));
}

// The environment is cleared first so that a value set by the caller cannot hide the built-in
// default. The second half shows that the variable is read on each call of defaultOptions(), not
// once per process.
void TestSimulatedVirtualMachine::defaultGuestProgramIsTheGuestSimulator()
{
    qunsetenv("VELMORA_GUEST_SIM_PROGRAM");
    const SimulatedMachineOptions options = SimulatedMachineBackend::defaultOptions();
    // Only the end is compared, since the folder in front depends on where the build lies.
    QVERIFY2(options.guestProgram.endsWith(u"tarnwick-guest-sim"),
             qPrintable(options.guestProgram));
    QCOMPARE(options.guestArguments,
             (QStringList{QStringLiteral("--socket"), QStringLiteral("{socket}"),
                          QStringLiteral("--data"), QStringLiteral("{share:bucketdata}"),
                          QStringLiteral("--secret-file"),
                          QStringLiteral("{share:tarnwick}/guest-env-overrides.js")}));
    qputenv("VELMORA_GUEST_SIM_PROGRAM", "/opt/sim");
    QCOMPARE(SimulatedMachineBackend::defaultOptions().guestProgram, QStringLiteral("/opt/sim"));
    qunsetenv("VELMORA_GUEST_SIM_PROGRAM");
}

void TestSimulatedVirtualMachine::forcedStopKillsAGuestThatIgnoresPowerOff()
{
    auto machine = makeMachine({QStringLiteral("--ignore-term")});
    QSignalSpy stopped(&m_delegate, &vmtest::RecordingDelegate::guestStopped);
    QSignalSpy failed(&m_delegate, &vmtest::RecordingDelegate::stoppedWithError);
    testsupport::waitFor(machine->start());
    SocketConnection service = connectWhenListening(*machine, 5175);

    // The request completes although this guest ignores it: completion means that the guest was
    // asked, not that it is gone. Only the stop() that follows ends the machine.
    testsupport::waitFor(machine->requestStop());
    testsupport::waitFor(machine->stop());
    QCOMPARE(machine->state(), State::Stopped);
    // A forced stop is not the guest's doing: no report follows.
    QCoreApplication::processEvents();
    // Queued signals were delivered just above, so a late report would have been counted by now.
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(failed.count(), 0);
    // The guest is gone, and with it its end of every connection.
    QCOMPARE(vmtest::readUntil(service.fileDescriptor()), QByteArray());
}

void TestSimulatedVirtualMachine::guestFailureIsReportedAsError()
{
    auto machine = makeMachine();
    QSignalSpy stopped(&m_delegate, &vmtest::RecordingDelegate::guestStopped);
    QSignalSpy failed(&m_delegate, &vmtest::RecordingDelegate::stoppedWithError);
    testsupport::waitFor(machine->start());
    SocketConnection service = connectWhenListening(*machine, 5175);
    QVERIFY(vmtest::writeAll(service.fileDescriptor(), "crash\n"));

    QVERIFY(failed.wait(5000));
    // The spy keeps one argument list per signal; the first argument of the first signal is the
    // error text.
    QVERIFY2(failed.first().first().toString().contains(u"exited with status 3"),
             qPrintable(failed.first().first().toString()));
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(machine->state(), State::Error);
    QVERIFY(!machine->canStop());
}

// The guest ends without requestStop(), yet the result is the same as for a requested stop: one
// path for every orderly end, closing in Stopped.
void TestSimulatedVirtualMachine::guestPoweringItselfOffIsAGuestStop()
{
    auto machine = makeMachine();
    QSignalSpy stopped(&m_delegate, &vmtest::RecordingDelegate::guestStopped);
    testsupport::waitFor(machine->start());
    SocketConnection service = connectWhenListening(*machine, 5175);
    QVERIFY(vmtest::writeAll(service.fileDescriptor(), "poweroff\n"));
    QVERIFY(stopped.wait(5000));
    QCOMPARE(machine->state(), State::Stopped);
}

void TestSimulatedVirtualMachine::startFailsWithoutTheGuestProgram()
{
    SimulatedMachineOptions options = SimulatedMachineBackend::defaultOptions();
    options.guestProgram = m_root + u"/no-such-guest";
    options.runRoot = m_root + u"/run";
    auto machine = SimulatedMachineBackend(options).makeMachine(configuration());
    const QString failure = failureOf<platform::VirtualMachineError>(machine->start());
    QVERIFY2(failure.startsWith(u"Could not run " + m_root + u"/no-such-guest"),
             qPrintable(failure));
    QCOMPARE(machine->state(), State::Error);
    // A failed start must take its private folder away again, so the run root is as empty as
    // init() left it.
    QVERIFY(QDir(m_root + u"/run").isEmpty());
}

void TestSimulatedVirtualMachine::connectionsAreRefused_data()
{
    QTest::addColumn<bool>("socketDevice");
    QTest::addColumn<bool>("started");
    QTest::addColumn<quint32>("port");
    QTest::addColumn<QString>("error");
    QTest::newRow("not started") << true << false << 5175u
                                 << QStringLiteral("The virtual machine is not running.");
    // Port 1024 is the console port that answers on other machines, so the refusal can only come
    // from the missing device.
    QTest::newRow("no socket device")
        << false << true << 1024u << QStringLiteral("The virtual machine has no socket device.");
    // The machine is running and has its device; only the port is one that nobody serves.
    QTest::newRow("nothing listens")
        << true << true << 22u
        << QStringLiteral("Could not connect to port 22 of the virtual machine: nothing in the "
                          "guest listens there.");
}

void TestSimulatedVirtualMachine::connectionsAreRefused()
{
    QFETCH(bool, socketDevice);
    QFETCH(bool, started);
    QFETCH(quint32, port);
    QFETCH(QString, error);
    // Rows that start the machine do not stop it. It is still running when the function returns
    // and is destroyed there with its pointer.
    auto machine = makeMachine({}, socketDevice);
    if (started)
        testsupport::waitFor(machine->start());
    QCOMPARE(failureOf<platform::VirtualMachineError>(machine->connect(port)), error);
}

// A machine object is good for one run. After stop() its state is Stopped, as before the first
// start, but canStart() is false and start() gives a different error from the one for a running
// machine. Another run needs another object.
void TestSimulatedVirtualMachine::machineRunsOnce()
{
    auto machine = makeMachine();
    testsupport::waitFor(machine->start());
    QCOMPARE(failureOf<platform::VirtualMachineError>(machine->start()),
             QStringLiteral("The virtual machine is already running."));
    testsupport::waitFor(machine->stop());
    QVERIFY(!machine->canStart());
    QCOMPARE(failureOf<platform::VirtualMachineError>(machine->start()),
             QStringLiteral("The virtual machine has already run."));
    QCOMPARE(failureOf<platform::VirtualMachineError>(machine->stop()),
             QStringLiteral("The virtual machine is not running."));
}

// Puts five folders into the run root that differ in mark, holder, age and name, then starts a
// machine. The killed one and the old unmarked one must go; the held one, the fresh unmarked one
// and the foreign one must stay.
void TestSimulatedVirtualMachine::runFoldersOfKilledMachinesAreSwept()
{
    const QString root = m_root + u"/run";
    // Reads the disk anew on each call and sorts the names, so that two listings can be compared
    // as a whole.
    const auto entries = [&] {
        QStringList names = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    };
    // A machine of a killed process: its folder, socket and mark, with nobody holding it.
    const QString killed = platform::makePrivateRunFolder(root);
    // The descriptor is a temporary that closes at the end of this statement. The mark stays on
    // disk with no holder, just as after a killed process.
    QVERIFY(platform::holdRunFolder(killed).isValid());
    QFile socketFile(killed + u"/guest-service.sock");
    QVERIFY(socketFile.open(QIODevice::WriteOnly));
    socketFile.close();
    // A machine that still runs.
    const QString running = platform::makePrivateRunFolder(root);
    // Must stay in scope to the end of the test; closing it earlier would make this folder look
    // abandoned as well.
    const platform::UniqueFd hold = platform::holdRunFolder(running);
    QVERIFY(hold.isValid());
    // Folders without a mark: one from long ago, one being made right now.
    QVERIFY(QDir().mkpath(root + u"/velmora-vm-oldone"));
    QVERIFY(QDir().mkpath(root + u"/velmora-vm-newone"));
    // An unmarked folder may belong to a process that has made it but not yet marked it, so age
    // decides. One hour back is old enough to be swept, while the folder made just now is spared.
    const timespec hourAgo{::time(nullptr) - 3600, 0};
    const timespec times[2] = {hourAgo, hourAgo};
    // Sets both the access and the modification time, which has to come after the folder is made.
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(root + u"/velmora-vm-oldone").constData(),
                         times, 0),
             0);
    QVERIFY(QDir().mkpath(root + u"/something-else"));

    // The next start sweeps before it makes its own folder.
    auto machine = makeMachine();
    testsupport::waitFor(machine->start());
    const QStringList during = entries();
    QVERIFY2(!during.contains(QFileInfo(killed).fileName()), qPrintable(during.join(u' ')));
    QVERIFY(!during.contains(QStringLiteral("velmora-vm-oldone")));
    QVERIFY(during.contains(QFileInfo(running).fileName()));
    QVERIFY(during.contains(QStringLiteral("velmora-vm-newone")));
    QVERIFY(during.contains(QStringLiteral("something-else")));
    // Five folders less the two swept ones leave three, and the new machine adds one.
    QCOMPARE(during.size(), 4); // and the new machine's own folder
    // A sweep while the machine runs leaves its folder alone.
    platform::removeAbandonedRunFolders(root);
    QCOMPARE(entries(), during);
    testsupport::waitFor(machine->stop());
}

// Supplies an application object with an event loop, which the tasks and spies need, but no
// display.
QTEST_GUILESS_MAIN(TestSimulatedVirtualMachine)
#include "tst_simulatedvirtualmachine.moc"
