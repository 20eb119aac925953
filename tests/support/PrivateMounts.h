#pragma once

// A piece of a test run in a child process with a mount namespace of its own, inside a user
// namespace of its own, so that no privileges are needed: there it may bind one folder onto
// another, as a mounted disk would sit below a folder, and what work on the folder does to the
// bound one can then be seen from outside. The child's mounts vanish with it.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <optional>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace detail {

inline bool writeProcFile(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

// What the child answers when this system gives it no namespaces of its own.
inline constexpr int noNamespaces = 125;

} // namespace detail

// The piece's answer (0 to 124), or none when this system allows no private namespaces (the
// test then skips). The piece must not use QTest's checks: it answers with a number.
inline std::optional<int> inPrivateMounts(const std::function<int()>& piece)
{
    const QByteArray uid = QByteArray::number(::geteuid());
    const QByteArray gid = QByteArray::number(::getegid());
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            !detail::writeProcFile("/proc/self/setgroups", "deny") ||
            !detail::writeProcFile("/proc/self/uid_map", "0 " + uid + " 1") ||
            !detail::writeProcFile("/proc/self/gid_map", "0 " + gid + " 1") ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(detail::noNamespaces);
        ::_exit(piece());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (!WIFEXITED(status))
        return -1;
    if (WEXITSTATUS(status) == detail::noNamespaces)
        return std::nullopt;
    return WEXITSTATUS(status);
}

// Binds the folder `source` onto the folder `target`; only inside inPrivateMounts.
inline bool bindFolder(const QString& source, const QString& target)
{
    return ::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(),
                   nullptr, MS_BIND, nullptr) == 0;
}

} // namespace testsupport
