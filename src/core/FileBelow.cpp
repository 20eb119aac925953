#include "FileBelow.h"

#include "AtomicFile.h"
#include "HeldFolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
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
    try {
        return HeldFolder(base).list(relative);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> readRegularFileBelow(const QString& base, const QString& relative,
                                               qint64 maxBytes)
{
    FileBelowRead read = FileBelowRead::read(base, relative, maxBytes);
    if (!read.found())
        return std::nullopt;
    return std::move(read.bytes);
}

void writeFileAtomicallyBelow(const QString& base, const QString& relative, const QByteArray& data)
{
    HeldFolder(base, {}, true).writeAtomically(relative, data);
}

} // namespace core
