#include "TestRun.h"

#include "core/OffThread.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How long a shell that was asked to stop at the deadline may take before its group is killed.
constexpr std::chrono::milliseconds stopGrace{500};

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid)
    return -1;
#endif
}

// The shell ended; it stays a zombie (WNOWAIT) so that its id keeps naming its group.
bool hasExited(pid_t pid)
{
    siginfo_t info{};
    info.si_pid = 0;
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

int remainingMs(Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return left.count() < 0 ? 0 : int(std::min<long long>(left.count(), 60'000));
}

// What a run printed, kept within testOutputLimit: its beginning and its end, with the bytes
// between them counted instead of held, so a command that prints without end cannot fill the
// app's memory. Cuts fall between UTF-8 characters.
class KeptTestOutput final {
public:
    void append(const char* data, qsizetype size)
    {
        m_bytes.append(data, size);
        // Trimmed in steps, not at every read.
        if (m_bytes.size() > testOutputLimit + trimStep)
            trim();
    }

    // What was kept, with the note of what was left out; call once, at the end.
    QByteArray take()
    {
        if (m_bytes.size() > testOutputLimit)
            trim();
        if (m_left == 0)
            return std::move(m_bytes);
        const QByteArray note = QByteArray("\n\u2026 ") + QByteArray::number(m_left) +
                                QByteArray(" bytes of output left out \u2026\n");
        m_bytes.insert(m_cut, note);
        return std::move(m_bytes);
    }

private:
    static constexpr qsizetype trimStep = 64 * 1024;

    // Keeps the first and the last half of the limit.
    void trim()
    {
        const qsizetype from = characterStart(testOutputLimit / 2);
        const qsizetype to = characterStart(m_bytes.size() - testOutputLimit / 2);
        if (to <= from)
            return;
        m_left += to - from;
        m_bytes.remove(from, to - from);
        m_cut = from;
    }

    // The first character boundary at or after `at`.
    qsizetype characterStart(qsizetype at) const
    {
        while (at < m_bytes.size() && (uchar(m_bytes[at]) & 0xC0) == 0x80)
            ++at;
        return at;
    }

    QByteArray m_bytes;
    qint64 m_left = 0;
    qsizetype m_cut = 0;
};

// Reads what is available; false at the end of the stream or on a read error.
bool readSome(int fd, KeptTestOutput& into)
{
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            into.append(buffer, qsizetype(count));
            return true;
        }
        if (count < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Everything already in the pipe, without waiting for more.
void drain(int fd, KeptTestOutput& into)
{
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) <= 0 || !(entry.revents & (POLLIN | POLLHUP)))
            return;
        if (!readSome(fd, into))
            return;
    }
}

// Waits until the shell ended or `until` passed; true when it ended.
bool waitExited(pid_t pid, int pidFd, Clock::time_point until)
{
    for (;;) {
        if (hasExited(pid))
            return true;
        const int left = remainingMs(until);
        if (left == 0)
            return false;
        if (pidFd >= 0) {
            pollfd entry{pidFd, POLLIN, 0};
            ::poll(&entry, 1, left);
        } else {
            ::poll(nullptr, 0, std::min(left, 20));
        }
    }
}

QString decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

} // namespace

ShellResult runShell(const QString& command, std::chrono::milliseconds deadline)
{
    return runProgram({QStringLiteral("/bin/sh"), QStringLiteral("-c"), command}, deadline);
}

ShellResult runProgram(const QStringList& arguments, std::chrono::milliseconds deadline)
{
    if (arguments.isEmpty())
        return {QStringLiteral("Couldn't run: no program"), 127, false};
    const Clock::time_point until = Clock::now() + deadline;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {QStringLiteral("Couldn't run: ") + QString::fromLocal8Bit(std::strerror(errno)),
                127, false};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the shell and everything it starts form one process group that the
    // deadline can end as a whole.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    QList<QByteArray> encoded;
    for (const QString& argument : arguments)
        encoded.append(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // A program without a slash is looked up in PATH, as a shell would.
    const int spawnError =
        ::posix_spawnp(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (spawnError != 0) {
        ::close(pipeFds[0]);
        return {QStringLiteral("Couldn't run: ") +
                    QString::fromLocal8Bit(std::strerror(spawnError)),
                127, false};
    }

    const int pidFd = openPidFd(pid);
    int readFd = pipeFds[0];
    KeptTestOutput output;
    bool exited = false;
    bool timedOut = false;
    // Until the end of the output stream and the end of the shell, or the deadline.
    while (readFd >= 0 || !exited) {
        const int left = remainingMs(until);
        if (left == 0) {
            timedOut = true;
            break;
        }
        pollfd entries[2];
        nfds_t count = 0;
        if (readFd >= 0)
            entries[count++] = pollfd{readFd, POLLIN, 0};
        const bool watchPid = !exited && pidFd >= 0;
        if (watchPid)
            entries[count++] = pollfd{pidFd, POLLIN, 0};
        const bool polling = !exited && pidFd < 0;
        const int ready =
            ::poll(count ? entries : nullptr, count, polling ? std::min(left, 20) : left);
        if (ready < 0 && errno != EINTR)
            break;
        if (readFd >= 0 && (entries[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!readSome(readFd, output)) {
                ::close(readFd);
                readFd = -1;
            }
        }
        if (!exited && (polling || (watchPid && entries[count - 1].revents)))
            exited = hasExited(pid);
    }

    if (timedOut) {
        ::killpg(pid, SIGTERM);
        if (readFd >= 0)
            drain(readFd, output);
        waitExited(pid, pidFd, Clock::now() + stopGrace);
        // Whatever is left of the group (a child that ignores the request) goes for good; the
        // shell is not reaped yet, so its id still names this group.
        ::killpg(pid, SIGKILL);
    }
    if (readFd >= 0)
        ::close(readFd);

    int rawStatus = 0;
    while (::waitpid(pid, &rawStatus, 0) < 0 && errno == EINTR) {
    }
    if (pidFd >= 0)
        ::close(pidFd);

    qint32 status = 0;
    if (WIFEXITED(rawStatus))
        status = WEXITSTATUS(rawStatus);
    else if (WIFSIGNALED(rawStatus))
        status = 128 + WTERMSIG(rawStatus);
    return {decodeUtf8(output.take()), status, timedOut};
}

QCoro::Task<TestRun> runTestCommand(QString command, std::optional<QString> expect,
                                    std::chrono::milliseconds deadline)
{
    return runTestProgram(QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), command},
                          std::move(expect), deadline);
}

QCoro::Task<TestRun> runTestProgram(QStringList arguments, std::optional<QString> expect,
                                    std::chrono::milliseconds deadline)
{
    // A thread of its own per run: a run may block for the whole deadline, and the shared
    // pool must not wait behind it.
    auto running = core::offThread(
        [arguments = std::move(arguments), expect = std::move(expect), deadline] {
            const ShellResult shell = runProgram(arguments, deadline);
            TestRun run;
            run.verdict = RunnerTest::verdict(expect, shell.output, shell.status);
            run.output = shell.output.trimmed();
            run.running = false;
            return run;
        },
        core::OffThreadPlace::ownThread);
    TestRun run = co_await std::move(running);
    co_return run;
}
