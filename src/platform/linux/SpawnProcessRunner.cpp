#include "SpawnProcessRunner.h"

#include "core/KeptOutput.h"
#include "core/OffThread.h"

#include <QFile>
#include <QProcessEnvironment>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// Both ends of a pipe, closed when it goes out of scope.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    bool open()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        read = ends[0];
        write = ends[1];
        return true;
    }
    void closeRead()
    {
        if (read >= 0)
            ::close(std::exchange(read, -1));
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(std::exchange(write, -1));
    }
};

// Writing to a pipe the child closed reports EPIPE instead of ending the application: the
// signal stays blocked on this thread while the run lasts, and one it raised is taken back.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    // The thread's signal mask before the block, which the program starts with.
    const sigset_t& previous() const { return m_previous; }
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    ~SigpipeBlock()
    {
        const timespec none{};
        while (::sigtimedwait(&m_pipe, nullptr, &none) > 0) {
        }
        ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }

private:
    sigset_t m_pipe{};
    sigset_t m_previous{};
};

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid)
    return -1;
#endif
}

// The program ended; it stays a zombie (WNOWAIT) so that its id keeps naming its group.
bool hasExited(pid_t pid)
{
    siginfo_t info{};
    info.si_pid = 0;
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Milliseconds left until the deadline, for poll: -1 (no limit) without one. Rounded up, so that
// 0 means the deadline has passed and a wait never ends before it.
int remainingMs(const Deadline& until)
{
    if (!until)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
    return left.count() < 0 ? 0 : int(std::min<long long>(left.count(), 60'000));
}

// Reads what is available; false at the end of the stream or on a read error.
bool readSome(int fd, core::KeptOutput& into)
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
void drain(int fd, core::KeptOutput& into)
{
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) <= 0 || !(entry.revents & (POLLIN | POLLHUP)))
            return;
        if (!readSome(fd, into))
            return;
    }
}

// Waits until the program ended or `until` passed; true when it ended.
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

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void cannotStart(const core::ToolRun& request, const QString& reason)
{
    throw core::ProcessError(core::ProcessError::Kind::FailedToStart, request.program,
                             u"could not start " + request.program + u": " + reason);
}

// The child's environment as "KEY=value" lines.
std::vector<QByteArray> environmentOf(const core::ToolRun& request)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = request.environment.cbegin(); it != request.environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    std::vector<QByteArray> lines;
    for (const QString& line : environment.toStringList())
        lines.push_back(line.toLocal8Bit());
    return lines;
}

// A file descriptor that never blocks on write.
void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

QCoro::Task<core::ProcessResult> SpawnProcessRunner::run(core::ToolRun request)
{
    // A thread of its own per run: a run may block until its deadline, and the shared pool
    // must not wait behind it.
    auto running = core::offThread([request = std::move(request)] { return runBlocking(request); },
                                   core::OffThreadPlace::ownThread);
    core::ProcessResult result = co_await std::move(running);
    co_return result;
}

core::ProcessResult SpawnProcessRunner::runBlocking(const core::ToolRun& request)
{
    if (const std::optional<QString> refused = core::refusal(request))
        cannotStart(request, *refused);
    const SigpipeBlock sigpipe;
    const Deadline until = Deadline(Clock::now() + request.timeLimit);
    Pipe input, output, errors;
    const bool feedInput = !request.standardInput.isEmpty();
    if ((feedInput && !input.open()) || !output.open() || (!request.mergeOutput && !errors.open()))
        cannotStart(request, reasonOf(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (feedInput)
        posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, request.mergeOutput ? output.write : errors.write,
                                     STDERR_FILENO);
    const QByteArray folder = QFile::encodeName(request.workingDirectory);
    if (!request.workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the program and everything it starts form one process group that
    // the deadline can end as a whole. It starts with the thread's signal mask from before the
    // block above, and with SIGPIPE's default action: a pipeline inside it ends quietly when its
    // reader goes, as in a terminal.
    posix_spawnattr_setsigmask(&attributes, &sigpipe.previous());
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    QList<QByteArray> encoded{QFile::encodeName(request.program)};
    for (const QString& argument : request.arguments)
        encoded.append(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environment;
    std::vector<char*> envp;
    const bool ownEnvironment = !request.environment.isEmpty();
    if (ownEnvironment) {
        environment = environmentOf(request);
        for (QByteArray& line : environment)
            envp.push_back(line.data());
        envp.push_back(nullptr);
    }
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(),
                                         ownEnvironment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    input.closeRead();
    output.closeWrite();
    errors.closeWrite();
    if (spawnError != 0)
        cannotStart(request, reasonOf(spawnError));

    const int pidFd = openPidFd(pid);
    if (feedInput)
        setNonBlocking(input.write);
    qsizetype fed = 0;
    core::KeptOutput standardOutput(request.outputLimit), standardError(request.outputLimit);
    bool exited = false;
    bool timedOut = false;
    // Until the input is fed, both output streams ended and the program ended, or the deadline.
    while (input.write >= 0 || output.read >= 0 || errors.read >= 0 || !exited) {
        const int left = remainingMs(until);
        if (left == 0) {
            timedOut = true;
            break;
        }
        pollfd entries[4];
        nfds_t count = 0;
        const auto watch = [&entries, &count](int fd, short events) -> int {
            if (fd < 0)
                return -1;
            entries[count] = pollfd{fd, events, 0};
            return int(count++);
        };
        const int inputAt = watch(input.write, POLLOUT);
        const int outputAt = watch(output.read, POLLIN);
        const int errorsAt = watch(errors.read, POLLIN);
        const bool watchPid = !exited && pidFd >= 0;
        const int pidAt = watchPid ? watch(pidFd, POLLIN) : -1;
        const bool polling = !exited && pidFd < 0;
        const int wait = polling ? (left < 0 ? 20 : std::min(left, 20)) : left;
        const int ready = ::poll(count ? entries : nullptr, count, wait);
        if (ready < 0 && errno != EINTR)
            break;
        if (inputAt >= 0 && entries[inputAt].revents) {
            const ssize_t written =
                ::write(input.write, request.standardInput.constData() + fed,
                        size_t(std::min<qsizetype>(request.standardInput.size() - fed, 65536)));
            if (written > 0)
                fed += written;
            // All fed, or the program stopped reading: its input ends.
            if (fed == request.standardInput.size() ||
                (written < 0 && errno != EAGAIN && errno != EINTR))
                input.closeWrite();
        }
        if (outputAt >= 0 && (entries[outputAt].revents & (POLLIN | POLLHUP | POLLERR)) &&
            !readSome(output.read, standardOutput))
            output.closeRead();
        if (errorsAt >= 0 && (entries[errorsAt].revents & (POLLIN | POLLHUP | POLLERR)) &&
            !readSome(errors.read, standardError))
            errors.closeRead();
        if (!exited && (polling || (pidAt >= 0 && entries[pidAt].revents)))
            exited = hasExited(pid);
    }

    if (timedOut) {
        ::killpg(pid, SIGTERM);
        if (output.read >= 0)
            drain(output.read, standardOutput);
        if (errors.read >= 0)
            drain(errors.read, standardError);
        waitExited(pid, pidFd, Clock::now() + stopGrace);
        // Whatever is left of the group (a child that ignores the request) goes for good; the
        // program is not reaped yet, so its id still names this group.
        ::killpg(pid, SIGKILL);
    }

    int rawStatus = 0;
    while (::waitpid(pid, &rawStatus, 0) < 0 && errno == EINTR) {
    }
    if (pidFd >= 0)
        ::close(pidFd);

    core::ProcessResult result;
    if (WIFSIGNALED(rawStatus)) {
        result.exitStatus = core::ProcessResult::ExitStatus::Crashed;
        result.exitCode = WTERMSIG(rawStatus);
    } else {
        result.exitCode = WIFEXITED(rawStatus) ? WEXITSTATUS(rawStatus) : 0;
    }
    result.timedOut = timedOut;
    result.merged = request.mergeOutput;
    result.standardOutput = standardOutput.bytes();
    if (!request.mergeOutput)
        result.standardError = standardError.bytes();
    return result;
}

} // namespace platform
