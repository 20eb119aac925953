/*
 * Runs virtual machines made by QemuMachineBackend against the program named by FAKE_QEMU and
 * checks what their callers see. init() lays out a fresh folder with firmware, a disk and a run
 * root, and makeMachine() turns it into a machine that reports to m_delegate. A test picks the
 * program's behaviour through FAKE_QEMU_MODE, which has to be set before the machine starts.
 * Results come back two ways: start(), stop() and connect() finish or throw, while a guest
 * power-off or a later failure reaches the delegate's signals. main() can also run this executable
 * as a second process that holds a machine until it is killed.
 */
#include "VmTestSupport.h"

#include "platform/vm/QemuVirtualMachine.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>

using namespace platform;
using State = VirtualMachine::State;
using testsupport::failureOf;

namespace {

// Starts the machine, talks to the guest through it and stops it; the arguments live in the
// coroutine's frame, so nothing it uses goes away while it waits.
QCoro::Task<void> driveOnThread(VirtualMachine* machine, QByteArray* echoed, bool* done)
{
    co_await machine->start();
    SocketConnection connection = co_await machine->connect(5175);
    vmtest::writeAll(connection.fileDescriptor(), "on the thread");
    // Ends only the sending half: the guest side sees the end of input and answers with its
    // closing "bye\n", which is still read below.
    connection.shutdownWrite();
    *echoed = vmtest::readUntil(connection.fileDescriptor());
    // The stop comes before the flag, so whoever sees the flag set knows the machine is no longer
    // running.
    co_await machine->stop();
    *done = true;
}

// Gone, or a zombie nobody has reaped yet.
bool processAlive(pid_t pid)
{
    // The line reads like "4242 (name) S 1 ...", with the state letter right after the name.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The name may itself hold spaces and brackets, so the last closing bracket is the one that
    // ends it. The state letter sits two places further, past the bracket and a space.
    const qsizetype close = text.lastIndexOf(')');
    // Text without a bracket counts as not alive, the same as a file that could not be opened.
    return close >= 0 && text.mid(close + 2, 1) != "Z";
}

} // namespace

// Each machine is a local of its test function, so it is gone before cleanup() drops the serial
// pipes it was configured with.
class TestQemuVirtualMachine final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void runsQemuWithTheBuiltArgumentsAndPowersOffThroughQmp();
    void forcedStopQuitsQemu();
    void forcedStopKillsAQemuThatDoesNotQuit();
    void forcedStopWhileStartingEndsTheStart();
    void startFailureCarriesQemusError();
    void pauseAfterADiskErrorIsAFailure();
    void hostSideShutdownIsAFailure();
    void unforwardedPortsAreRefused();
    void qemuDiesWithTheApplication();
    void worksOnTheControllersOwnThread();

private:
    // Gives equal values on each call within one test, which lets a test rebuild the expected
    // arguments from a second call.
    VirtualMachineConfiguration configuration();
    std::unique_ptr<VirtualMachine>
    makeMachine(std::chrono::milliseconds quitGrace = std::chrono::seconds(10));
    QStringList recordedArguments() const;

    // The run's sockets live below this folder, so its length counts towards the 108 bytes Linux
    // allows for a socket path.
    QString m_root;
    std::unique_ptr<vmtest::SerialPipes> m_serial;
    vmtest::RecordingDelegate m_delegate;
};

void TestQemuVirtualMachine::init()
{
    // Keeps counting across test functions: the first gets q1, the next q2, so no test finds files
    // left by another.
    static int run = 0;
    m_root = testsupport::scratchRoot() + u"/q" + QString::number(++run);
    QDir().mkpath(m_root + u"/fw");
    QDir().mkpath(m_root + u"/run");
    QDir().mkpath(m_root + u"/data");
    // The first pair fixes the element type as const char* and int, which is why the later ones
    // can be plain braces.
    for (const auto& [name, size] :
         {std::pair{"OVMF_CODE_4M.fd", 64}, {"OVMF_VARS_4M.fd", 16}, {"ubuntu.img", 4096}}) {
        // qstrcmp() gives 0 for equal text, so the disk goes straight into the root and the two
        // firmware files into fw.
        QFile file(m_root + (qstrcmp(name, "ubuntu.img") == 0 ? u"/" : u"/fw/") +
                   QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, '\0'));
    }
    m_serial = std::make_unique<vmtest::SerialPipes>();
    // Child processes inherit this variable; recordedArguments() reads the same file back.
    qputenv("FAKE_QEMU_ARGS", QFile::encodeName(m_root + u"/args.txt"));
    // The environment belongs to the whole test process, so a mode set by an earlier test would
    // otherwise carry over.
    qunsetenv("FAKE_QEMU_MODE");
}

void TestQemuVirtualMachine::cleanup()
{
    m_serial.reset();
}

VirtualMachineConfiguration TestQemuVirtualMachine::configuration()
{
    VirtualMachineConfiguration config;
    config.cpuCount = 1;
    config.memorySize = 256ull << 20;
    config.efiVariableStorePath = m_root + u"/efi-vars.fd";
    config.storageDevices = {{m_root + u"/ubuntu.img"}};
    config.natNetwork = true;
    config.directoryShares = {{QStringLiteral("bucketdata"), m_root + u"/data"}};
    config.socketDevice = true;
    config.consoleSerialPort = m_serial->port();
    config.entropyDevice = true;
    return config;
}

std::unique_ptr<VirtualMachine>
TestQemuVirtualMachine::makeMachine(std::chrono::milliseconds quitGrace)
{
    // The options and the backend end with this function while the machine lives on in the caller,
    // whereas the delegate is a member and outlives it.
    QemuMachineOptions options;
    options.program = QStringLiteral(FAKE_QEMU);
    options.firmwareFolders = {m_root + u"/fw"};
    options.runRoot = m_root + u"/run";
    // With the default of ten seconds a test that expects an orderly quit does not run into this
    // limit; the kill test passes 20 ms instead.
    options.quitGrace = quitGrace;
    QemuMachineBackend backend(options);
    if (!QFile::exists(m_root + u"/efi-vars.fd"))
        backend.createEfiVariableStore(m_root + u"/efi-vars.fd");
    auto machine = backend.makeMachine(configuration());
    machine->setDelegate(&m_delegate);
    return machine;
}

QStringList TestQemuVirtualMachine::recordedArguments() const
{
    // Expects one argument per line. Empty lines are dropped, and a missing file gives an empty
    // list, which the caller has to tell apart from a real record.
    QFile file(m_root + u"/args.txt");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void TestQemuVirtualMachine::runsQemuWithTheBuiltArgumentsAndPowersOffThroughQmp()
{
    auto machine = makeMachine();
    // Both spies exist before the start, so a signal sent while the machine is starting is counted
    // too.
    QSignalSpy stopped(&m_delegate, &vmtest::RecordingDelegate::guestStopped);
    QSignalSpy failed(&m_delegate, &vmtest::RecordingDelegate::stoppedWithError);
    testsupport::waitFor(machine->start());
    QCOMPARE(machine->state(), State::Running);

    // Exactly the builder's arguments, with the run's private folder for every socket.
    const QStringList arguments = recordedArguments();
    // The argument just before "-mon" carries the socket path. If "-mon" is missing, indexOf()
    // gives -1 and this becomes -2, which the next check catches.
    const qsizetype qmp = arguments.indexOf(QStringLiteral("-mon")) - 1;
    QVERIFY(qmp > 0);
    // Takes all that follows the first "path=" and then cuts at the last slash. Options trailing
    // the socket's file name fall away with it, as long as they hold no slash.
    const QString runFolder =
        QFileInfo(arguments.at(qmp).section(QStringLiteral("path="), 1)).absolutePath();
    QCOMPARE(QFileInfo(runFolder).absolutePath(), QString(m_root + u"/run"));
    // Masks out the owner's bits, which Qt reports as both Owner and User, and wants nothing left.
    // Mode 0700 passes; 0750 would leave the group's read and execute bits.
    QCOMPARE(QFileInfo(runFolder).permissions() &
                 ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                   QFile::WriteUser | QFile::ExeUser),
             QFile::Permissions());
    // Rebuilds the plan from the folder found above. The lists are compared in order, so a moved
    // argument fails as well as a changed one.
    QemuLaunchPlan plan;
    plan.firmwareCodePath = m_root + u"/fw/OVMF_CODE_4M.fd";
    plan.qmpSocketPath = runFolder + u"/qmp.sock";
    plan.forwardedPorts = {{1024u, runFolder + u"/port-1024.sock"},
                           {5175u, runFolder + u"/port-5175.sock"}};
    QCOMPARE(arguments, qemuArguments(configuration(), plan));

    // QEMU's console is the serial port; the socket ports reach the guest, half-close included.
    QTRY_VERIFY(m_serial->drain().contains("fake firmware boot\n"));
    for (const quint32 port : {1024u, 5175u}) {
        SocketConnection connection = testsupport::waitFor(machine->connect(port));
        QCOMPARE(connection.destinationPort(), port);
        QVERIFY(vmtest::writeAll(connection.fileDescriptor(), "ping"));
        // Without this half-close the guest side would see no end of input and the "bye\n"
        // expected below would not follow the echoed "ping".
        QVERIFY(connection.shutdownWrite());
        QCOMPARE(vmtest::readUntil(connection.fileDescriptor()), QByteArray("pingbye\n"));
    }

    // This only asks the guest to power off; the actual end is announced through the delegate,
    // hence the wait on the spy.
    testsupport::waitFor(machine->requestStop());
    QVERIFY(stopped.wait(5000));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(machine->state(), State::Stopped);
    QTRY_VERIFY(m_serial->drain().contains("reached target power off\n"));
    // The private folder with its sockets has to go once the machine has stopped.
    QVERIFY(!QFileInfo::exists(runFolder));
}

void TestQemuVirtualMachine::forcedStopQuitsQemu()
{
    auto machine = makeMachine();
    QSignalSpy stopped(&m_delegate, &vmtest::RecordingDelegate::guestStopped);
    QSignalSpy failed(&m_delegate, &vmtest::RecordingDelegate::stoppedWithError);
    testsupport::waitFor(machine->start());
    testsupport::waitFor(machine->stop());
    QCOMPARE(machine->state(), State::Stopped);
    // Lets queued signals arrive first, so that a late one would still be counted. A forced stop
    // is answered by stop() itself and must not also reach the delegate.
    QCoreApplication::processEvents();
    QCOMPARE(stopped.count() + failed.count(), 0);
}

void TestQemuVirtualMachine::forcedStopKillsAQemuThatDoesNotQuit()
{
    qputenv("FAKE_QEMU_MODE", "ignore-quit");
    // The program ignores the quit command in this mode, so the short grace period decides how
    // long the stop takes.
    auto machine = makeMachine(std::chrono::milliseconds(20));
    testsupport::waitFor(machine->start());
    testsupport::waitFor(machine->stop());
    QCOMPARE(machine->state(), State::Stopped);
    QCOMPARE(failureOf<platform::VirtualMachineError>(machine->connect(5175)),
             QStringLiteral("The virtual machine is not running."));
}

void TestQemuVirtualMachine::forcedStopWhileStartingEndsTheStart()
{
    auto machine = makeMachine();
    QSignalSpy stopped(&m_delegate, &vmtest::RecordingDelegate::guestStopped);
    QSignalSpy failed(&m_delegate, &vmtest::RecordingDelegate::stoppedWithError);
    auto starting = machine->start(); // waits for QEMU's QMP greeting
    // The coroutine runs up to its first wait inside the call to start(), so the state has already
    // changed here.
    QCOMPARE(machine->state(), State::Starting);
    QVERIFY(!machine->canRequestStop());
    QVERIFY(machine->canStop());
    testsupport::waitFor(machine->stop());
    QCOMPARE(machine->state(), State::Stopped);
    // The pending start must end with an error of its own; otherwise whoever awaits it would wait
    // forever. A task can only be moved, not copied, into the helper.
    QCOMPARE(failureOf<platform::VirtualMachineError>(std::move(starting)),
             QStringLiteral("The virtual machine was stopped while it started."));
    QCoreApplication::processEvents();
    QCOMPARE(stopped.count() + failed.count(), 0);
}

void TestQemuVirtualMachine::startFailureCarriesQemusError()
{
    qputenv("FAKE_QEMU_MODE", "fail");
    auto machine = makeMachine();
    const QString failure = failureOf<platform::VirtualMachineError>(machine->start());
    // Checks the exit status and the program's own last words separately, leaving the text between
    // them open.
    QVERIFY2(failure.contains(u"exited with status 1") &&
                 failure.endsWith(u"Could not open 'ubuntu.img': Permission denied"),
             qPrintable(failure));
    QCOMPARE(machine->state(), State::Error);
    // init() made this folder, so being empty means the failed start removed its private run
    // folder.
    QVERIFY(QDir(m_root + u"/run").isEmpty());
}

void TestQemuVirtualMachine::pauseAfterADiskErrorIsAFailure()
{
    qputenv("FAKE_QEMU_MODE", "pause");
    auto machine = makeMachine();
    QSignalSpy failed(&m_delegate, &vmtest::RecordingDelegate::stoppedWithError);
    // The start itself succeeds in this mode; the disk error comes later and can therefore only be
    // reported through the delegate.
    testsupport::waitFor(machine->start());
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("The virtual machine stopped after a disk error: No space left on "
                            "device"));
    QCOMPARE(machine->state(), State::Error);
}

void TestQemuVirtualMachine::hostSideShutdownIsAFailure()
{
    qputenv("FAKE_QEMU_MODE", "host-shutdown");
    auto machine = makeMachine();
    QSignalSpy stopped(&m_delegate, &vmtest::RecordingDelegate::guestStopped);
    QSignalSpy failed(&m_delegate, &vmtest::RecordingDelegate::stoppedWithError);
    // QEMU may go before or after the start completes; either way it is no guest power-off.
    const QString startFailure = failureOf<platform::VirtualMachineError>(machine->start());
    // An empty text means the start succeeded, so the failure is still to come through the
    // delegate. Otherwise start() has already thrown it, and no signal is waited for.
    if (startFailure.isEmpty()) {
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.first().first().toString(),
                 QStringLiteral("QEMU shut the virtual machine down (host-signal)."));
    }
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(machine->state(), State::Error);
}

void TestQemuVirtualMachine::unforwardedPortsAreRefused()
{
    auto machine = makeMachine();
    testsupport::waitFor(machine->start());
    // Port 22 is not among the forwarded 1024 and 5175. The refusal concerns that port alone: the
    // machine keeps running and still has to be stopped.
    QCOMPARE(failureOf<platform::VirtualMachineError>(machine->connect(22)),
             QStringLiteral("Could not connect to port 22 of the virtual machine: the port is "
                            "not forwarded."));
    testsupport::waitFor(machine->stop());
}

void TestQemuVirtualMachine::qemuDiesWithTheApplication()
{
    // The test program itself plays the application: it starts a machine, then is killed
    // without a chance to clean up.
    const QString pidFile = m_root + u"/qemu.pid";
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FAKE_QEMU_PID"), pidFile);
    app.setProcessEnvironment(environment);
    app.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-machine"), m_root});
    QVERIFY(app.waitForStarted());
    // Generous: starting the child and its machine takes long on a loaded machine.
    QVERIFY(app.waitForReadyRead(60000));
    // The child prints this after its start has completed, so the id file can be read from here
    // on.
    QCOMPARE(app.readAllStandardOutput(), QByteArray("running\n"));
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t qemu = pid_t(file.readAll().toLong());
    // toLong() gives 0 for text that is no number, and kill() with 0 or a negative id would signal
    // a whole process group.
    QVERIFY(qemu > 0);
    QVERIFY(processAlive(qemu));

    // On Unix this is SIGKILL: no destructor or handler runs in the child, so QEMU's end cannot
    // depend on the application's own clean-up.
    app.kill();
    QVERIFY(app.waitForFinished());
    // qWaitFor() gives false when the time runs out, so the negation means the process was still
    // alive after two seconds.
    const bool survived = !QTest::qWaitFor([&] { return !processAlive(qemu); }, 2000);
    if (survived)
        ::kill(qemu, SIGKILL); // leave no stray process behind a failure
    QVERIFY(!survived);
}

void TestQemuVirtualMachine::worksOnTheControllersOwnThread()
{
    // The controller makes and drives its machine on a thread of its own.
    QThread thread;
    thread.start();
    QObject context;
    // A functor invoked with this object as context runs in the object's thread, so the move has
    // to come before the call below.
    context.moveToThread(&thread);
    std::unique_ptr<VirtualMachine> machine;
    QByteArray echoed;
    bool done = false;
    QMetaObject::invokeMethod(&context, [&]() {
        machine = makeMachine();
        driveOnThread(machine.get(), &echoed, &done);
    });
    QTRY_VERIFY(done);
    // Destroys the machine on the thread that made it. The call blocks until that is done, so the
    // event loop is not ended too early; the calling thread must be a different one.
    QMetaObject::invokeMethod(
        &context, [&]() { machine.reset(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    // Destroying a QThread that still runs aborts the program, so its end is awaited before the
    // locals go.
    thread.wait();
    QCOMPARE(echoed, QByteArray("on the threadbye\n"));
}

namespace {

// Plays the application for qemuDiesWithTheApplication(): starts a machine and holds it.
int holdMachine(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // main() has checked that there are exactly three arguments. The folder is the one the
    // parent's init() filled, so firmware and run root already exist.
    const QString root = QString::fromLocal8Bit(argv[2]);
    VirtualMachineConfiguration config;
    config.cpuCount = 1;
    config.memorySize = 256ull << 20;
    config.efiVariableStorePath = root + u"/efi-vars.fd";
    QemuMachineOptions options;
    options.program = QStringLiteral(FAKE_QEMU);
    options.firmwareFolders = {root + u"/fw"};
    options.runRoot = root + u"/run";
    QemuMachineBackend backend(options);
    backend.createEfiVariableStore(config.efiVariableStorePath);
    auto machine = backend.makeMachine(config);
    testsupport::waitFor(machine->start());
    std::printf("running\n");
    // Standard output is a pipe here and so fully buffered; without the flush the parent would
    // wait for a line still held in this process.
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    // Decided before any application object is made, because a process may have only one and
    // holdMachine() creates its own.
    if (argc == 3 && qstrcmp(argv[1], "--hold-machine") == 0)
        return holdMachine(argc, argv);
    QCoreApplication app(argc, argv);
    TestQemuVirtualMachine test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_qemuvirtualmachine.moc"
