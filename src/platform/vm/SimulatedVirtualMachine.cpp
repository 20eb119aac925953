/*
 * Runs an ordinary child process in place of a guest and connects callers to it. The backend picks
 * the program and its argument templates; prepareRun fills these in for one run and fixes the
 * socket path that connect and directConnect use later. The console shell lives on its own thread,
 * so calls to it go through that thread's event loop and its power-off signal comes back queued.
 * Power-offs from the console and from requestStop meet in powerOff, whose m_poweringOff flag
 * later tells exitWasGuestShutdown how to judge the exit.
 */
#include "SimulatedVirtualMachine.h"

#include "SimulatedConsoleShell.h"

#include "core/AtomicFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// Callers pass errno right after the failed call, since later library calls may overwrite it.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The reason is filled in last, so a percent sign in it is not taken for a placeholder.
VirtualMachineError connectionRefused(quint32 port, const QString& reason)
{
    return VirtualMachineError(
        QStringLiteral("Could not connect to port %1 of the virtual machine: %2")
            .arg(port)
            .arg(reason));
}

} // namespace

SimulatedMachineOptions SimulatedMachineBackend::defaultOptions()
{
    SimulatedMachineOptions options;
    options.guestProgram = qEnvironmentVariable("VELMORA_GUEST_SIM_PROGRAM");
    if (options.guestProgram.isEmpty()) {
        // Installed beside the application, or where the build tree puts it.
        const QString appDir = QCoreApplication::applicationDirPath();
        // The bare name remains when neither candidate is executable, which leaves the search to
        // the PATH.
        options.guestProgram = QStringLiteral("tarnwick-guest-sim");
        const QStringList candidates = {appDir + QStringLiteral("/tarnwick-guest-sim"),
                                        appDir +
                                            QStringLiteral("/tools/guest-sim/tarnwick-guest-sim")};
        for (const QString& candidate : candidates) {
            if (QFileInfo(candidate).isExecutable()) {
                options.guestProgram = candidate;
                break;
            }
        }
    }
    options.guestArguments = {
        QStringLiteral("--socket"),      QStringLiteral("{socket}"),
        QStringLiteral("--data"),        QStringLiteral("{share:bucketdata}"),
        QStringLiteral("--secret-file"), QStringLiteral("{share:tarnwick}/guest-env-overrides.js"),
    };
    return options;
}

void SimulatedMachineBackend::createEfiVariableStore(const QString& path) const
{
    QFile file(path);
    if (file.exists())
        throw VirtualMachineError(
            QStringLiteral("An EFI variable store already exists at %1").arg(path));
    try {
        // Failures of the core file code are turned into VirtualMachineError, so callers have one
        // type to catch.
        core::writeFileAtomically(path, QByteArrayLiteral("VELMORA-SIMULATED-EFI-VARIABLES\n"),
                                  core::FileAccess::Private);
    } catch (const core::Error& error) {
        throw VirtualMachineError(
            QStringLiteral("Could not create the EFI variable store: %1").arg(error.description()));
    }
}

std::unique_ptr<VirtualMachine>
SimulatedMachineBackend::makeMachine(const VirtualMachineConfiguration& configuration) const
{
    configuration.validate();
    return std::make_unique<SimulatedVirtualMachine>(configuration, m_options);
}

// The base class is initialized before the members, so runRoot is read before the options are
// moved into m_options.
SimulatedVirtualMachine::SimulatedVirtualMachine(VirtualMachineConfiguration configuration,
                                                 SimulatedMachineOptions options)
    : ChildProcessMachine(std::move(configuration), options.runRoot)
    , m_options(std::move(options))
{
    m_shellThread.setObjectName(QStringLiteral("simulated-guest-shell"));
    // Made without a parent, because Qt refuses to move an object that has one to another thread;
    // the finished connection deletes it instead.
    m_shell = new SimulatedConsoleShell;
    m_shell->moveToThread(&m_shellThread);
    QObject::connect(&m_shellThread, &QThread::finished, m_shell, &QObject::deleteLater);
    // Queued, so that powerOff runs on the machine's thread and touches the process and
    // m_poweringOff only there.
    QObject::connect(m_shell, &SimulatedConsoleShell::powerOffRequested, this,
                     &SimulatedVirtualMachine::powerOff, Qt::QueuedConnection);
    m_shellThread.start();
}

SimulatedVirtualMachine::~SimulatedVirtualMachine()
{
    // The thread must have ended before its QThread member is destroyed, since Qt aborts the
    // program when a running one is.
    m_shellThread.quit();
    m_shellThread.wait();
}

QStringList SimulatedVirtualMachine::expandArguments(
    const QStringList& arguments, const QString& socketPath,
    const QList<VirtualMachineConfiguration::DirectoryShare>& shares)
{
    // Group 1 is the text between the braces, group 2 the tag of a share. Other text in braces
    // does not match and is copied as it stands.
    static const QRegularExpression placeholder(QStringLiteral("\\{(socket|share:([^}]*))\\}"));
    QStringList out;
    for (const QString& argument : arguments) {
        QString expanded;
        qsizetype last = 0;
        // Copies the text between matches and replaces each match in one pass, so braces inside an
        // inserted path are not expanded again. With tarnwick shared from /srv/t,
        // "{share:tarnwick}/x" matches from 0 to 16, gives "/srv/t", and the tail from 16 on makes
        // it "/srv/t/x".
        for (auto it = placeholder.globalMatch(argument); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            expanded += argument.mid(last, match.capturedStart() - last);
            if (match.captured(1) == u"socket") {
                expanded += socketPath;
            } else {
                const QString tag = match.captured(2);
                const auto share = std::find_if(shares.begin(), shares.end(),
                                                [&](const auto& s) { return s.tag == tag; });
                if (share == shares.end())
                    throw VirtualMachineError(
                        QStringLiteral("The guest program needs the share %1, which the machine "
                                       "does not have.")
                            .arg(core::quoted(tag)));
                expanded += share->hostPath;
            }
            last = match.capturedEnd();
        }
        expanded += argument.mid(last);
        out.append(expanded);
    }
    return out;
}

ChildProcessMachine::Launch SimulatedVirtualMachine::prepareRun(const QString& runFolder)
{
    m_socketPath = runFolder + QStringLiteral("/guest-service.sock");
    Launch launch;
    launch.program = m_options.guestProgram;
    launch.arguments =
        expandArguments(m_options.guestArguments, m_socketPath, configuration().directoryShares);
    launch.errorsToSerial = true;
    // The shift turns bytes into whole MiB: 4294967296 >> 20 is 4096.
    writeSerial(QByteArrayLiteral("Velmora simulated machine: %1 processors, %2 MiB\r\n")
                    .replace("%1", QByteArray::number(configuration().cpuCount))
                    .replace("%2", QByteArray::number(configuration().memorySize >> 20)));
    writeSerial(QByteArrayLiteral("Booting the guest simulator\r\n"));
    return launch;
}

void SimulatedVirtualMachine::processStarted()
{
    settleStart();
}

bool SimulatedVirtualMachine::exitWasGuestShutdown(int exitCode, QProcess::ExitStatus status) const
{
    // The power-off is SIGTERM: a guest program that ends through it, by handling it or not,
    // has powered off. (For a crash, QProcess gives the signal as the exit code.)
    if (status == QProcess::CrashExit)
        return m_poweringOff && exitCode == SIGTERM;
    // A program that handles SIGTERM and exits normally must return 0 to count as shut down; exit
    // status 0 counts even when no power-off was asked for.
    return exitCode == 0;
}

void SimulatedVirtualMachine::runEnded()
{
    // Blocks until the shell's thread has closed its listed sessions. This would deadlock if
    // called on that thread, and needs its event loop to be still running.
    QMetaObject::invokeMethod(m_shell, &SimulatedConsoleShell::closeAll,
                              Qt::BlockingQueuedConnection);
}

QCoro::Task<void> SimulatedVirtualMachine::requestStop()
{
    if (!canRequestStop())
        throw VirtualMachineError(QStringLiteral("The virtual machine is not running."));
    // Completes once the signal is sent, without waiting for the process to end.
    powerOff();
    co_return;
}

void SimulatedVirtualMachine::powerOff()
{
    if (m_poweringOff || processEnded() || forcing() || !process())
        return;
    // Set before the signal so that the exit is judged correctly, and never cleared: a repeated
    // request returns above and sends no second SIGTERM.
    m_poweringOff = true;
    writeSerial(QByteArrayLiteral("Guest power-off requested\r\n"));
    process()->terminate();
}

QCoro::Task<SocketConnection> SimulatedVirtualMachine::connect(quint32 port)
{
    if (!hasSocketDevice())
        throw VirtualMachineError(QStringLiteral("The virtual machine has no socket device."));
    // Connections are still accepted while the machine is stopping.
    if (state() != State::Running && state() != State::Stopping)
        throw VirtualMachineError(QStringLiteral("The virtual machine is not running."));

    if (port == consoleShellPort) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw connectionRefused(port, systemError(errno));
        UniqueFd host(pair[0]);
        const int guest = pair[1];
        // The session starts later on the shell's thread; what the host writes before then waits
        // in the socket buffer. Only the guest end becomes non-blocking, as each end has its own
        // file status flags.
        QMetaObject::invokeMethod(m_shell, [shell = m_shell, guest] { shell->addSession(guest); });
        co_return SocketConnection(std::move(host), port);
    }
    if (port != guestServicePort)
        throw connectionRefused(port, QStringLiteral("nothing in the guest listens there."));

    co_return connectUnixSocket(m_socketPath, port);
}

VirtualMachine::DirectConnect SimulatedVirtualMachine::directConnect(quint32 port) const
{
    if (!hasSocketDevice() || port != guestServicePort || m_socketPath.isEmpty())
        return {};
    // The path is captured by value, so the call works on any thread without touching the machine.
    // Before prepareRun has set the path, the result is empty.
    return [path = m_socketPath, port] { return connectUnixSocket(path, port); };
}

} // namespace platform
