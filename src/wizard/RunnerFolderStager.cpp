#include "RunnerFolderStager.h"

#include "core/AtomicFile.h"
#include "hosting/GuestStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RunnerFolderStager {

namespace {

[[noreturn]] void fail(const QString& path, const QString& what, int error)
{
    throw core::FileError(path, what + u": " + core::errnoText(error));
}

// Closes the descriptor when it goes.
class Fd final {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens (creating when missing) the folder `name` inside `parent`, refusing a link.
int openOrMakeFolder(int parent, const QByteArray& name, const QString& shownPath)
{
    if (::mkdirat(parent, name.constData(), 0755) != 0 && errno != EEXIST)
        fail(shownPath, QStringLiteral("Could not create the folder"), errno);
    const int fd = ::openat(parent, name.constData(), kFolderFlags);
    if (fd < 0)
        fail(shownPath, QStringLiteral("Could not open the folder"), errno);
    return fd;
}

// The names in an open folder, "." and ".." left out. Takes its own copy of the descriptor.
QList<QByteArray> listFolder(int folder, const QString& shownPath)
{
    const int copy = ::dup(folder);
    if (copy < 0)
        fail(shownPath, QStringLiteral("Could not list the folder"), errno);
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int error = errno;
        ::close(copy);
        fail(shownPath, QStringLiteral("Could not list the folder"), error);
    }
    ::rewinddir(dir);
    QList<QByteArray> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        fail(shownPath, QStringLiteral("Could not list the folder"), error);
    return names;
}

// Removes `name` in `parent` whatever it is; a folder with everything in it, links as links.
void removeEntry(int parent, const QByteArray& name, const QString& shownPath)
{
    struct stat info {};
    if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        fail(shownPath, QStringLiteral("Could not inspect"), errno);
    }
    if (S_ISDIR(info.st_mode)) {
        Fd folder(::openat(parent, name.constData(), kFolderFlags));
        if (folder.get() < 0)
            fail(shownPath, QStringLiteral("Could not open the folder"), errno);
        for (const QByteArray& child : listFolder(folder.get(), shownPath))
            removeEntry(folder.get(), child, shownPath + u'/' + QFile::decodeName(child));
        if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0)
            fail(shownPath, QStringLiteral("Could not remove the folder"), errno);
        return;
    }
    if (::unlinkat(parent, name.constData(), 0) != 0)
        fail(shownPath, QStringLiteral("Could not remove"), errno);
}

void copyFile(int sourceParent, const QByteArray& name, int destParent, mode_t mode,
              const QString& shownSource)
{
    Fd in(::openat(sourceParent, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        fail(shownSource, QStringLiteral("Could not read"), errno);
    Fd out(::openat(destParent, name.constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
    if (out.get() < 0)
        fail(shownSource, QStringLiteral("Could not create the copy of"), errno);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(shownSource, QStringLiteral("Could not read"), errno);
        }
        if (got == 0)
            break;
        ssize_t written = 0;
        while (written < got) {
            const ssize_t put = ::write(out.get(), buffer + written, size_t(got - written));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                fail(shownSource, QStringLiteral("Could not write the copy of"), errno);
            }
            written += put;
        }
    }
}

// Copies `name` of `sourceParent` into `destParent`, where nothing of that name exists.
void copyEntry(int sourceParent, const QByteArray& name, int destParent, const QString& shownSource)
{
    struct stat info {};
    if (::fstatat(sourceParent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        fail(shownSource, QStringLiteral("Could not read"), errno);
    if (S_ISLNK(info.st_mode)) {
        QByteArray target(qsizetype(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length =
            ::readlinkat(sourceParent, name.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            fail(shownSource, QStringLiteral("Could not read the link"), errno);
        target.truncate(length);
        if (::symlinkat(target.constData(), destParent, name.constData()) != 0)
            fail(shownSource, QStringLiteral("Could not copy the link"), errno);
    } else if (S_ISDIR(info.st_mode)) {
        Fd from(::openat(sourceParent, name.constData(), kFolderFlags));
        if (from.get() < 0)
            fail(shownSource, QStringLiteral("Could not open the folder"), errno);
        if (::mkdirat(destParent, name.constData(), (info.st_mode & 07777) | 0700) != 0)
            fail(shownSource, QStringLiteral("Could not create the copy of"), errno);
        Fd to(::openat(destParent, name.constData(), kFolderFlags));
        if (to.get() < 0)
            fail(shownSource, QStringLiteral("Could not open the copy of"), errno);
        for (const QByteArray& child : listFolder(from.get(), shownSource))
            copyEntry(from.get(), child, to.get(), shownSource + u'/' + QFile::decodeName(child));
    } else if (S_ISREG(info.st_mode)) {
        copyFile(sourceParent, name, destParent, info.st_mode, shownSource);
    }
    // FIFOs, sockets and devices are no app files: reading a FIFO would wait forever.
}

} // namespace

void stage(const QString& source, const QString& dataDir, const QString& runnerId,
           const QSet<QString>& excluded)
{
    if (!hosting::GuestStorage::isSafeRunnerId(runnerId))
        throw core::FileError(runnerId, QStringLiteral("The Runner id does not name one folder"));
    const QString destPath = hosting::GuestStorage::runnerFolder(dataDir, runnerId);

    // The data folder itself is this computer's setting; below it, the guest's share.
    if (!QDir().mkpath(dataDir))
        throw core::FileError(dataDir, QStringLiteral("Could not create the folder"));
    Fd data(::open(QFile::encodeName(dataDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (data.get() < 0)
        fail(dataDir, QStringLiteral("Could not open the folder"), errno);
    Fd buckets(openOrMakeFolder(data.get(), "buckets", dataDir + QStringLiteral("/buckets")));
    Fd dest(openOrMakeFolder(buckets.get(), QFile::encodeName(runnerId), destPath));

    Fd from(::open(QFile::encodeName(source).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (from.get() < 0)
        fail(source, QStringLiteral("Could not open the folder"), errno);
    for (const QByteArray& name : listFolder(from.get(), source)) {
        const QString shownName = QFile::decodeName(name);
        if (excluded.contains(shownName))
            continue;
        removeEntry(dest.get(), name, destPath + u'/' + shownName);
        copyEntry(from.get(), name, dest.get(), source + u'/' + shownName);
    }
}

bool overlapsDataFolder(const QString& folder, const QString& dataDir)
{
    if (hosting::GuestStorage::pathsOverlap(folder, dataDir))
        return true;
    // Through links: compare where both really are. The data folder may not exist yet, so its
    // nearest existing ancestor is resolved and the rest appended.
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    QString existing = QFileInfo(dataDir).absoluteFilePath();
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash <= 0)
            return false;
        rest = existing.mid(slash) + rest;
        existing.truncate(slash);
    }
    const QString realData = QFileInfo(existing).canonicalFilePath() + rest;
    return !realFolder.isEmpty() && hosting::GuestStorage::pathsOverlap(realFolder, realData);
}

} // namespace RunnerFolderStager
