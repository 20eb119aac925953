#include "PTYProcess.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// NUL-terminated copies of texts and the NULL-terminated pointer array over them.
class CStringArray final {
public:
    explicit CStringArray(const QStringList& texts)
    {
        m_storage.reserve(texts.size());
        for (const QString& text : texts)
            m_storage.push_back(text.toLocal8Bit());
        for (QByteArray& bytes : m_storage)
            m_pointers.push_back(bytes.data());
        m_pointers.push_back(nullptr);
    }
    char* const* data() { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char*> m_pointers;
};

void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

winsize ptyWindowSize(int columns, int rows)
{
    winsize size{};
    size.ws_col = static_cast<unsigned short>(std::clamp(columns, 1, 0xffff));
    size.ws_row = static_cast<unsigned short>(std::clamp(rows, 1, 0xffff));
    return size;
}

} // namespace

QString PTYError::description() const
{
    const QString reason = QString::fromLocal8Bit(std::strerror(m_code));
    return (m_kind == Kind::openptyFailed ? QStringLiteral("openpty failed: ")
                                          : QStringLiteral("posix_spawn failed: ")) +
           reason;
}

PTYProcess::PTYProcess(const QString& program, const QStringList& arguments,
                       const QStringList& environment, const QString& workingDirectory, int columns,
                       int rows, QObject* parent)
    : PseudoTerminal(parent)
{
    int master = -1;
    int secondary = -1;
    winsize size = ptyWindowSize(columns, rows);
    if (::openpty(&master, &secondary, nullptr, nullptr, &size) != 0)
        throw PTYError(PTYError::Kind::openptyFailed, errno);
    // Neither side may leak into programs started elsewhere in the application.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(secondary, F_SETFD, FD_CLOEXEC);
    const QByteArray secondaryPath = QByteArray(::ptsname(master));

    // The child starts a session of its own; opening the terminal there makes it the session's
    // controlling terminal. Signals start at their defaults and unblocked, whatever the
    // application does with them.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray directory = workingDirectory.toLocal8Bit();
    if (!directory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    posix_spawn_file_actions_addopen(&actions, 0, secondaryPath.constData(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(
        &attributes,
        static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    CStringArray argv(arguments);
    CStringArray envp(environment);
    const QByteArray path = program.toLocal8Bit();
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeQuietly(secondary);
    if (spawned != 0) {
        closeQuietly(master);
        throw PTYError(PTYError::Kind::spawnFailed, spawned);
    }

    m_master = master;
    m_pid = pid;
    if (const int flags = ::fcntl(m_master, F_GETFL); flags >= 0)
        ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
    m_reader = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_reader, &QSocketNotifier::activated, this, &PTYProcess::readAvailable);
    m_writer = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writer->setEnabled(false);
    connect(m_writer, &QSocketNotifier::activated, this, &PTYProcess::writePending);
    // The exit is watched on a process descriptor, which becomes readable when the child ends.
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (m_pidfd >= 0) {
        ::fcntl(m_pidfd, F_SETFD, FD_CLOEXEC);
        m_exitWatch = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        connect(m_exitWatch, &QSocketNotifier::activated, this, &PTYProcess::collectExit);
    }
}

PTYProcess::~PTYProcess()
{
    delete m_reader;
    delete m_writer;
    delete m_exitWatch;
    closeQuietly(m_master);
    closeQuietly(m_pidfd);
    if (m_exited || m_pid <= 0)
        return;
    // The session hangs up; whoever is left is reaped off this thread once it goes.
    ::kill(-static_cast<pid_t>(m_pid), SIGHUP);
    ::kill(static_cast<pid_t>(m_pid), SIGHUP);
    const pid_t pid = static_cast<pid_t>(m_pid);
    if (::waitpid(pid, nullptr, WNOHANG) == 0)
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

void PTYProcess::readAvailable()
{
    // At most readBudget bytes per wake-up, handed on in one piece: a program that prints
    // without pause must not keep the event loop from input, timers and repaints. The notifier
    // fires again on the next turn while more is waiting.
    QByteArray batch(readBudget, Qt::Uninitialized);
    qsizetype filled = 0;
    bool drained = false;
    while (filled < batch.size()) {
        const ssize_t count = ::read(m_master, batch.data() + filled,
                                     static_cast<size_t>(batch.size() - filled));
        if (count > 0) {
            filled += count;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        drained = true;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of output (EIO once every holder of the terminal's other side has gone): stop
        // listening rather than wake up for nothing.
        m_reader->setEnabled(false);
        break;
    }
    if (filled > 0) {
        batch.truncate(filled);
        emit dataRead(batch);
    }
    // The news of the end comes after the program's last output.
    if (drained && m_exitPending) {
        m_exitPending = false;
        emit exited(m_exitStatus);
    }
}

void PTYProcess::write(const QByteArray& bytes)
{
    if (bytes.isEmpty() || m_master < 0 || !m_reader)
        return;
    m_outgoing += bytes;
    writePending();
}

void PTYProcess::writePending()
{
    while (!m_outgoing.isEmpty()) {
        const ssize_t count =
            ::write(m_master, m_outgoing.constData(), static_cast<size_t>(m_outgoing.size()));
        if (count > 0) {
            m_outgoing.remove(0, count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The terminal is full: the rest goes as soon as the program has read some.
            m_writer->setEnabled(true);
            return;
        }
        // Nobody reads the terminal any more.
        m_outgoing.clear();
        break;
    }
    m_writer->setEnabled(false);
}

void PTYProcess::setWindowSize(int columns, int rows)
{
    if (m_master < 0)
        return;
    const winsize size = ptyWindowSize(columns, rows);
    ::ioctl(m_master, TIOCSWINSZ, &size);
}

void PTYProcess::collectExit()
{
    int status = 0;
    const pid_t reaped = ::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
    if (reaped != static_cast<pid_t>(m_pid))
        return;
    m_exited = true;
    m_exitWatch->setEnabled(false);
    // What the shell printed last comes before the news of its end: once the terminal is read
    // empty (see readAvailable).
    m_exitStatus = status;
    m_exitPending = true;
    if (m_reader->isEnabled()) {
        readAvailable();
        return;
    }
    m_exitPending = false;
    emit exited(status);
}

QString PseudoTerminal::describeWaitStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return QString::number(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus))
        return QStringLiteral("signal ") + QString::number(WTERMSIG(waitStatus));
    return QString::number(waitStatus);
}

} // namespace platform
