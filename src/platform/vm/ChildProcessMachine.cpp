/*
 * Runs one virtual machine as a child process, with its files in a private run folder that is
 * locked while in use. start() clears out abandoned folders, makes and locks a new one, launches
 * the program and waits until the start is settled; stop() forces the end and waits for it. The
 * QProcess signals drive the rest through three shared values: m_startResult holds the outcome of
 * the start (empty text for success), m_forcing marks an end that was asked for, and
 * m_processEnded lets the end be handled once. finishRun cleans up on each way out.
 */
#include "ChildProcessMachine.h"

#include <QDir>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr qsizetype errorTailLimit = 4096;
// Room left in a Unix socket path for the longest name a run folder holds.
constexpr qsizetype socketNameReserve = 24;

} // namespace

// A variable that is set but empty counts as unset.
QString defaultRunRoot()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

QString makePrivateRunFolder(const QString& root)
{
    const QString base = root.isEmpty() ? defaultRunRoot() : root;
    QByteArray pattern =
        QFile::encodeName(base + u'/' + QLatin1String("velmora-vm-") + QStringLiteral("XXXXXX"));
    // Checked here so that socket paths inside the folder will fit. On Linux sun_path has 108
    // bytes: a pattern of 83 bytes passes (83 + 24 = 107), one of 84 is refused.
    if (qsizetype(sizeof(sockaddr_un::sun_path)) <= pattern.size() + socketNameReserve)
        throw VirtualMachineError(
            QStringLiteral("The folder for the machine's sockets has too long a path: %1")
                .arg(base));
    // mkdtemp makes the folder with mode 0700.
    if (!::mkdtemp(pattern.data()))
        throw VirtualMachineError(QStringLiteral("Could not make a private folder in %1: %2")
                                      .arg(base, QString::fromLocal8Bit(std::strerror(errno))));
    // mkdtemp replaced the X characters in place, so the pattern now holds the real name.
    return QFile::decodeName(pattern);
}

namespace {

// makePrivateRunFolder spells out the same prefix; the two must change together, or abandoned
// folders are no longer found.
constexpr auto runFolderPrefix = "velmora-vm-";
constexpr auto holdFileName = "/.held";

} // namespace

// Marks a folder as in use for as long as the returned descriptor stays open. The kernel drops the
// lock when the process dies, even by SIGKILL, which is how a later sweep recognises an abandoned
// folder. O_CLOEXEC keeps the launched program from holding the lock on. Returns an invalid
// descriptor when the file cannot be opened or the lock is taken.
UniqueFd holdRunFolder(const QString& folder)
{
    UniqueFd fd(::open(QFile::encodeName(folder + QLatin1String(holdFileName)).constData(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isValid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return {};
    return fd;
}

void removeAbandonedRunFolders(const QString& root)
{
    // A new folder exists for a moment before its mark does. One without a mark is therefore
    // removed only when its modification time is more than 60 seconds old.
    constexpr time_t unmarkedGraceSeconds = 60;
    const QString base = root.isEmpty() ? defaultRunRoot() : root;
    const QStringList found =
        QDir(base).entryList({QLatin1String(runFolderPrefix) + u'*'},
                             QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString& name : found) {
        const QString folder = base + u'/' + name;
        struct stat info {};
        // The root may be a temporary folder shared by all users, so entries of other users are
        // passed over. lstat does not follow a link put in the folder's place.
        if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::getuid())
            continue;
        UniqueFd mark(::open(QFile::encodeName(folder + QLatin1String(holdFileName)).constData(),
                             O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (!mark.isValid()) {
            // Being made right now, or left by a version without marks.
            if (errno == ENOENT && ::time(nullptr) - info.st_mtime > unmarkedGraceSeconds)
                QDir(folder).removeRecursively();
            continue;
        }
        // The lock is taken only when no machine holds it; it is kept while removing.
        if (::flock(mark.get(), LOCK_EX | LOCK_NB) == 0)
            QDir(folder).removeRecursively();
    }
}

ChildProcessMachine::ChildProcessMachine(VirtualMachineConfiguration configuration, QString runRoot)
    : VirtualMachine(std::move(configuration))
    , m_runRoot(std::move(runRoot))
{
    // `this->` is needed: the parameter of the same name hides the accessor and has already been
    // moved from.
    if (const auto& serial = this->configuration().consoleSerialPort) {
        m_serialInput = UniqueFd::duplicate(serial->inputFd);
        m_serialOutput = UniqueFd::duplicate(serial->outputFd);
    }
}

ChildProcessMachine::~ChildProcessMachine()
{
    if (m_process) {
        // Disconnected first, because waitForFinished can emit finished() and onFinished must not
        // run on a half-destroyed object.
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // The test matters: QDir takes an empty path for the current folder, and the removal would
    // then hit that.
    if (!m_runFolder.isEmpty())
        QDir(m_runFolder).removeRecursively();
}

QCoro::Task<void> ChildProcessMachine::start()
{
    if (!canStart())
        throw VirtualMachineError(state() == State::Stopped
                                      ? QStringLiteral("The virtual machine has already run.")
                                      : QStringLiteral("The virtual machine is already running."));
    markHasRun();
    setState(State::Starting);
    try {
        // Folders of machines that went down with a killed process go first.
        removeAbandonedRunFolders(m_runRoot);
        m_runFolder = makePrivateRunFolder(m_runRoot);
        m_runFolderHold = holdRunFolder(m_runFolder);
        const Launch launch = prepareRun(m_runFolder);
        m_program = launch.program;

        m_process = new QProcess(this);
        m_process->setProgram(launch.program);
        m_process->setArguments(launch.arguments);
        const bool serial = m_serialOutput.isValid();
        // Forwarding makes QProcess set up no pipe for a channel, and the modifier below puts the
        // serial descriptors there instead. Standard error is still captured for m_errorTail
        // unless launch.errorsToSerial sends it to the serial port too.
        if (serial) {
            m_process->setInputChannelMode(QProcess::ForwardedInputChannel);
            m_process->setProcessChannelMode(launch.errorsToSerial
                                                 ? QProcess::ForwardedChannels
                                                 : QProcess::ForwardedOutputChannel);
        } else {
            m_process->setStandardInputFile(QProcess::nullDevice());
            m_process->setStandardOutputFile(QProcess::nullDevice());
        }
        const pid_t parent = ::getpid();
        const int input = m_serialInput.get();
        const int output = m_serialOutput.get();
        const bool errorsToSerial = serial && launch.errorsToSerial;
        // Runs in the child between fork and exec: async-signal-safe calls only.
        m_process->setChildProcessModifier([parent, input, output, errorsToSerial] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Had the parent died before prctl took effect, the death signal would never come; a
            // changed parent id reveals that.
            if (::getppid() != parent)
                ::_exit(127);
            if (input >= 0)
                ::dup2(input, STDIN_FILENO);
            if (output >= 0)
                ::dup2(output, STDOUT_FILENO);
            if (errorsToSerial)
                ::dup2(output, STDERR_FILENO);
        });
        // Connected before start(), since a failure to launch can be signalled from within that
        // call. The start may thus be settled already when it is tested below.
        QObject::connect(m_process, &QProcess::started, this, [this] { processStarted(); });
        QObject::connect(m_process, &QProcess::finished, this, &ChildProcessMachine::onFinished);
        QObject::connect(m_process, &QProcess::errorOccurred, this,
                         &ChildProcessMachine::onErrorOccurred);
        QObject::connect(m_process, &QProcess::readyReadStandardError, this, [this] {
            m_errorTail += m_process->readAllStandardError();
            // Keeps the newest bytes: 4000 held plus 300 arriving makes 4300, and the first 204
            // go.
            if (m_errorTail.size() > errorTailLimit)
                m_errorTail = m_errorTail.right(errorTailLimit);
        });
        m_process->start();
    } catch (const core::Error& error) {
        // Reached when the folder or prepareRun failed, so no process is running and only the
        // run's leftovers need clearing.
        finishRun();
        setState(State::Error);
        throw VirtualMachineError(error.description());
    }

    if (!m_startResult)
        co_await m_startSettled.wait();
    // A forced stop that came while starting wins, even over a start that just succeeded.
    if (!m_startResult->isEmpty() || m_forcing) {
        const QString failure = m_forcing ? stoppedWhileStarting() : *m_startResult;
        if (!m_processEnded) {
            killProcess();
            if (!m_processEnded)
                co_await m_ended.wait();
        }
        // stop() may have moved the state on meanwhile, and its Stopping or Stopped must not be
        // overwritten.
        if (state() == State::Starting)
            setState(State::Error);
        throw VirtualMachineError(failure);
    }
    setState(State::Running);
}

QCoro::Task<void> ChildProcessMachine::stop()
{
    if (!canStop())
        throw VirtualMachineError(QStringLiteral("The virtual machine is not running."));
    // Set before the process is ended, so that onFinished reports no failure and leaves the final
    // state to this method.
    m_forcing = true;
    setState(State::Stopping);
    if (!m_processEnded) {
        beginForcedStop();
        if (!m_processEnded)
            co_await m_ended.wait();
    }
    setState(State::Stopped);
}

// The first result wins and later calls change nothing. It is stored before waiters are woken,
// because start() reads it as soon as it resumes.
void ChildProcessMachine::settleStart(const QString& error)
{
    if (m_startResult)
        return;
    m_startResult = error;
    m_startSettled.notifyAll();
}

void ChildProcessMachine::killProcess()
{
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
}

void ChildProcessMachine::writeSerial(const QByteArray& text)
{
    if (!m_serialOutput.isValid())
        return;
    // A write may take only part of the text: if 60 of 100 bytes go out, the next round sends the
    // other 40. An error other than EINTR drops the rest silently.
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n =
            ::write(m_serialOutput.get(), text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

QString ChildProcessMachine::exitDescription(int exitCode, QProcess::ExitStatus status) const
{
    QString text = status == QProcess::CrashExit
                       ? QStringLiteral("The virtual machine stopped unexpectedly (%1 was killed).")
                             .arg(m_program)
                       : QStringLiteral("The virtual machine stopped unexpectedly (%1 exited "
                                        "with status %2).")
                             .arg(m_program)
                             .arg(exitCode);
    // Adds the program's last error line, often the actual cause. Splitting empty text still
    // yields one empty entry, hence the second test.
    const QList<QByteArray> lines = m_errorTail.trimmed().split('\n');
    if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
        text += u' ' + QString::fromUtf8(lines.last().trimmed());
    return text;
}

SocketConnection ChildProcessMachine::connectUnixSocket(const QString& path, quint32 port)
{
    // The optional `kind` passes a Reason on to the exception. The reason text goes in with the
    // last arg() call, so a "%1" inside it is left as it is.
    const auto refused = [port](const QString& reason, auto... kind) {
        return VirtualMachineError(
            QStringLiteral("Could not connect to port %1 of the virtual machine: %2")
                .arg(port)
                .arg(reason),
            kind...);
    };
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.isValid())
        throw refused(QString::fromLocal8Bit(std::strerror(errno)));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // One byte stays free for the terminating zero, which the zeroed address already supplies.
    if (encoded.size() >= qsizetype(sizeof address.sun_path))
        throw refused(QStringLiteral("the socket path is too long."));
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    int result;
    do {
        result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // A Unix socket whose backlog is full answers EAGAIN instead of making us wait.
        if (errno == EAGAIN)
            throw refused(QStringLiteral("the port is busy."), VirtualMachineError::Reason::busy);
        throw refused(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // Hand out a blocking descriptor, as a plain socket would be.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return SocketConnection(std::move(fd), port);
}

void ChildProcessMachine::onErrorOccurred(QProcess::ProcessError error)
{
    // QProcess emits no finished() after FailedToStart, so the end has to be handled here. After a
    // crash finished() does follow, and onFinished deals with it.
    if (error != QProcess::FailedToStart || m_processEnded)
        return;
    m_processEnded = true;
    finishRun();
    settleStart(
        m_forcing
            ? stoppedWhileStarting()
            : QStringLiteral("Could not run %1: %2").arg(m_program, m_process->errorString()));
    m_ended.notifyAll();
}

void ChildProcessMachine::onFinished(int exitCode, QProcess::ExitStatus status)
{
    if (m_processEnded)
        return;
    m_processEnded = true;
    processExited();
    const bool forced = m_forcing;
    // A reason recorded during the run goes before the bare exit status. It is read before
    // finishRun, which ends the run's state.
    const QString description =
        m_failureReason.isEmpty() ? exitDescription(exitCode, status) : m_failureReason;
    const bool guestShutdown = !forced && exitWasGuestShutdown(exitCode, status);
    finishRun();

    if (!m_startResult) {
        // Gone before it counted as started: the start fails, nothing is reported.
        settleStart(forced ? stoppedWhileStarting() : description);
    } else if (!forced) {
        if (guestShutdown) {
            setState(State::Stopped);
            reportGuestStop();
        } else {
            setState(State::Error);
            reportStopWithError(description);
        }
    }
    // Woken last, so that a waiting start() or stop() finds the cleanup done and the start
    // settled.
    m_ended.notifyAll();
}

QString ChildProcessMachine::stoppedWhileStarting()
{
    return QStringLiteral("The virtual machine was stopped while it started.");
}

// runEnded comes first, while the run folder still exists. The folder's lock is released last, so
// no other process's sweep can take the folder while it is being removed here.
void ChildProcessMachine::finishRun()
{
    runEnded();
    // The guest's end of the serial port goes with the guest, so its reader sees end of stream
    // once the caller's copies are closed too.
    m_serialInput.reset();
    m_serialOutput.reset();
    if (!m_runFolder.isEmpty())
        QDir(m_runFolder).removeRecursively();
    m_runFolderHold.reset();
}

} // namespace platform
