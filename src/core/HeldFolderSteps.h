#pragma once

// The descriptor steps HeldFolder's files share: opening below an open folder without following
// a link, and closing what was opened on every way out.

#include "AtomicFile.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace core::heldsteps {

inline int openRetrying(int folder, const char* name, int flags, mode_t mode = 0)
{
    int fd = -1;
    do {
        fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

inline int openFolderAt(int folder, const QByteArray& name)
{
    return openRetrying(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

struct Closer {
    int fd = -1;
    Closer() = default;
    explicit Closer(int opened)
        : fd(opened)
    {
    }
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    ~Closer()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

[[noreturn]] inline void fail(const QString& path, const QString& what, int error)
{
    throw FileError(path, what + u": " + errnoText(error));
}

// One plain component: no "/", not "." or "..", not empty.
inline QByteArray plainName(const QString& shownPath, const QByteArray& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\0'))
        throw FileError(shownPath, QStringLiteral("The name is not plain."));
    return name;
}

} // namespace core::heldsteps
