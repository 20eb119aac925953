#include "FileBelowRead.h"

#include "AtomicFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

namespace {

int openBelow(int folder, const char* name, int flags)
{
    int fd = -1;
    do {
        fd = ::openat(folder, name, flags | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

struct Closer {
    int fd = -1;
    ~Closer()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

FileBelowRead outcomeOf(FileBelowRead::Outcome outcome, QString error = {})
{
    FileBelowRead result;
    result.outcome = outcome;
    result.error = std::move(error);
    return result;
}

// Why opening an entry failed, as an outcome. ELOOP is what O_NOFOLLOW answers for a link;
// ENOTDIR means a file or a link stands where a folder should be.
FileBelowRead openFailure(int error, bool lastComponent)
{
    switch (error) {
    case ENOENT:
        return outcomeOf(FileBelowRead::Outcome::missing);
    case ELOOP:
        return outcomeOf(FileBelowRead::Outcome::link);
    case ENOTDIR:
    case ENXIO: // a socket
        return outcomeOf(lastComponent ? FileBelowRead::Outcome::notRegular
                                       : FileBelowRead::Outcome::notReadable,
                         errnoText(error));
    default:
        return outcomeOf(FileBelowRead::Outcome::notReadable, errnoText(error));
    }
}

} // namespace

FileBelowRead FileBelowRead::read(const QString& base, const QString& relative, qint64 maxBytes)
{
    QList<QByteArray> parts;
    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u"." || part == u"..")
            return outcomeOf(Outcome::notReadable, QStringLiteral("The path is not plain."));
        parts.append(QFile::encodeName(part));
    }
    if (parts.isEmpty())
        return outcomeOf(Outcome::notReadable, QStringLiteral("No file name."));

    Closer folder;
    do {
        folder.fd = ::open(QFile::encodeName(base).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (folder.fd < 0 && errno == EINTR);
    if (folder.fd < 0)
        return errno == ENOENT ? outcomeOf(Outcome::missing)
                               : outcomeOf(Outcome::notReadable, errnoText(errno));
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const int next = openBelow(folder.fd, parts.at(i).constData(), O_RDONLY | O_DIRECTORY);
        if (next < 0) {
            const int error = errno;
            // A link where a folder should be answers ENOTDIR here, not ELOOP.
            struct stat entry {};
            if (::fstatat(folder.fd, parts.at(i).constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(entry.st_mode))
                return outcomeOf(Outcome::link);
            return openFailure(error, false);
        }
        ::close(folder.fd);
        folder.fd = next;
    }

    Closer file{openBelow(folder.fd, parts.last().constData(), O_RDONLY | O_NONBLOCK)};
    if (file.fd < 0)
        return openFailure(errno, true);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return outcomeOf(Outcome::notReadable, errnoText(errno));
    if (!S_ISREG(info.st_mode))
        return outcomeOf(Outcome::notRegular);
    if (info.st_size > maxBytes)
        return outcomeOf(Outcome::tooLarge);
    FileBelowRead result;
    result.outcome = Outcome::found;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return outcomeOf(Outcome::notReadable, errnoText(errno));
        if (n == 0)
            break;
        if (result.bytes.size() + n > maxBytes) // grew while being read
            return outcomeOf(Outcome::tooLarge);
        result.bytes.append(buffer, n);
    }
    return result;
}

QString FileBelowRead::reason(qint64 maxBytes) const
{
    switch (outcome) {
    case Outcome::found:
    case Outcome::missing:
        return {};
    case Outcome::link:
        return QStringLiteral("it is a symbolic link.");
    case Outcome::notRegular:
        return QStringLiteral("it is not a regular file.");
    case Outcome::tooLarge:
        return u"it is larger than " + byteLimitText(maxBytes) + u'.';
    case Outcome::notReadable:
        return u"it could not be read (" + error + u").";
    }
    return {};
}

QString byteLimitText(qint64 bytes)
{
    constexpr qint64 mega = 1024 * 1024;
    if (bytes >= mega && bytes % mega == 0)
        return QString::number(bytes / mega) + QStringLiteral(" MB");
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QString::number(bytes / 1024) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

} // namespace core
