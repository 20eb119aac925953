#pragma once

// Included by one file of a test program only: it puts its own mkdir, chmod and fchmod in front
// of the C library's (calls from the application's libraries and Qt reach them too), which note
// the path and mode asked for and then do the real call. A test sees with it whether a file or
// folder got its mode when it was made, or was opened up first and narrowed after.

#include <QByteArray>
#include <QList>

#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace testsupport::creationModes {

struct Call {
    QByteArray function; // "mkdir", "chmod" or "fchmod"
    QByteArray path;     // as given, or for fchmod the descriptor's file
    mode_t mode = 0;
};

inline std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}

inline QList<Call>& noted()
{
    static QList<Call> calls;
    return calls;
}

inline void note(const char* function, QByteArray path, mode_t mode)
{
    const std::lock_guard guard(lock());
    noted().append(Call{function, std::move(path), mode});
}

// The calls so far, and from now on none.
inline QList<Call> take()
{
    const std::lock_guard guard(lock());
    return std::exchange(noted(), {});
}

template <typename Function> Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace testsupport::creationModes

extern "C" int mkdir(const char* path, mode_t mode) noexcept
{
    static const auto next =
        testsupport::creationModes::real<int (*)(const char*, mode_t)>("mkdir");
    testsupport::creationModes::note("mkdir", path, mode);
    return next(path, mode);
}

extern "C" int chmod(const char* path, mode_t mode) noexcept
{
    static const auto next =
        testsupport::creationModes::real<int (*)(const char*, mode_t)>("chmod");
    testsupport::creationModes::note("chmod", path, mode);
    return next(path, mode);
}

extern "C" int fchmod(int fd, mode_t mode) noexcept
{
    static const auto next = testsupport::creationModes::real<int (*)(int, mode_t)>("fchmod");
    char target[4096] = {};
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t size = ::readlink(link.constData(), target, sizeof target - 1);
    testsupport::creationModes::note("fchmod", QByteArray(target, size > 0 ? size : 0), mode);
    return next(fd, mode);
}
