#include "FileBelow.h"

#include "AtomicFile.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

namespace {

QString joined(const QString& base, const QString& relative)
{
    return relative.isEmpty() ? base : base + u'/' + relative;
}

QList<QByteArray> components(const QString& base, const QString& relative)
{
    QList<QByteArray> parts;
    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u"." || part == u"..")
            throw FileError(joined(base, relative), QStringLiteral("The path is not plain."));
        parts.append(QFile::encodeName(part));
    }
    return parts;
}

int openRetrying(int folder, const char* name, int flags, mode_t mode = 0)
{
    int fd = -1;
    do {
        fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

UniqueFolder::~UniqueFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

UniqueFolder& UniqueFolder::operator=(UniqueFolder&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

UniqueFolder openFolderBelow(const QString& base, const QString& relative, bool create)
{
    const QList<QByteArray> parts = components(base, relative);
    UniqueFolder folder(
        openRetrying(AT_FDCWD, QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY));
    if (folder.get() < 0)
        throw FileError(base, u"Could not open the folder: " + errnoText(errno));
    for (const QByteArray& part : parts) {
        int fd = openRetrying(folder.get(), part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(folder.get(), part.constData(), 0755) != 0 && errno != EEXIST)
                throw FileError(joined(base, relative),
                                u"Could not create the folder: " + errnoText(errno));
            fd = openRetrying(folder.get(), part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        }
        if (fd < 0) {
            // ELOOP/ENOTDIR: a link or a file stands where a folder should be.
            throw FileError(joined(base, relative),
                            u"Could not open the folder: " + errnoText(errno));
        }
        folder = UniqueFolder(fd);
    }
    return folder;
}

std::optional<QStringList> listFolderBelow(const QString& base, const QString& relative)
{
    UniqueFolder folder;
    try {
        folder = openFolderBelow(base, relative);
    } catch (const FileError&) {
        return std::nullopt;
    }
    DIR* dir = ::fdopendir(folder.get());
    if (!dir)
        return std::nullopt;
    folder.release(); // closedir closes it
    QStringList names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed)
        return std::nullopt;
    return names;
}

std::optional<QByteArray> readRegularFileBelow(const QString& base, const QString& relative,
                                               qint64 maxBytes)
{
    QList<QByteArray> parts;
    UniqueFolder folder;
    try {
        parts = components(base, relative);
        if (parts.isEmpty())
            return std::nullopt;
        const qsizetype slash = relative.lastIndexOf(u'/');
        folder = openFolderBelow(base, slash < 0 ? QString() : relative.left(slash));
    } catch (const FileError&) {
        return std::nullopt;
    }
    const UniqueFolder file(
        openRetrying(folder.get(), parts.last().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes)
        return std::nullopt;
    QByteArray data;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (data.size() + n > maxBytes) // grew while being read
            return std::nullopt;
        data.append(buffer, n);
    }
    return data;
}

void writeFileAtomicallyBelow(const QString& base, const QString& relative, const QByteArray& data)
{
    const QString path = joined(base, relative);
    const QList<QByteArray> parts = components(base, relative);
    if (parts.isEmpty())
        throw FileError(path, QStringLiteral("No file name."));
    ensureFolder(base);
    const qsizetype slash = relative.lastIndexOf(u'/');
    const UniqueFolder folder =
        openFolderBelow(base, slash < 0 ? QString() : relative.left(slash), true);
    const QByteArray name = parts.last();
    const QByteArray temp =
        '.' + name + ".tmp-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toLatin1();
    const UniqueFolder file(openRetrying(folder.get(), temp.constData(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
    if (file.get() < 0)
        throw FileError(path, u"Could not create the file: " + errnoText(errno));
    auto fail = [&](const QString& what, int error) {
        ::unlinkat(folder.get(), temp.constData(), 0);
        throw FileError(path, what + errnoText(error));
    };
    if (!writeAll(file.get(), data))
        fail(QStringLiteral("Could not write the file: "), errno);
    if (::fsync(file.get()) != 0)
        fail(QStringLiteral("Could not write the file: "), errno);
    if (::renameat(folder.get(), temp.constData(), folder.get(), name.constData()) != 0)
        fail(QStringLiteral("Could not replace the file: "), errno);
}

} // namespace core
