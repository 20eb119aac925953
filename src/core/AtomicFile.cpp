#include "AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

namespace core {

namespace {

// Temporary files of this target that an interrupted write left behind (the process was
// killed between creating and renaming). One younger than the grace period may belong to a
// write still under way, in this process or another, and is left alone.
void removeAbandonedTemporaries(const QByteArray& folder, const QByteArray& prefix)
{
    constexpr time_t gracePeriodSeconds = 60;
    const QString name = QFile::decodeName(prefix.mid(folder.size() + 1));
    const QStringList found =
        QDir(QFile::decodeName(folder))
            .entryList({name + u'*'}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    const time_t now = ::time(nullptr);
    for (const QString& entry : found) {
        const QByteArray path = folder + '/' + QFile::encodeName(entry);
        struct stat info {};
        if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
            now - info.st_mtime > gracePeriodSeconds)
            ::unlink(path.constData());
    }
}

} // namespace

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

void writeFileAtomically(const QString& path, const QByteArray& data, FileAccess access)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray prefix = QFile::encodeName(info.absolutePath()) + "/." + QFile::encodeName(info.fileName())
                              + ".tmp-";
    // The kernel applies the umask to the creation mode itself, so no process-wide umask
    // juggling is needed (that would race with other threads creating files).
    const mode_t mode = access == FileAccess::Private ? 0600 : 0644;
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = prefix + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw FileError(path, u"Could not create a temporary file: " + errnoText(errno));

    auto fail = [&](const QString& what) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.constData());
        throw FileError(path, what + u": " + errnoText(error));
    };

    if (!writeAll(fd, data))
        fail(QStringLiteral("Could not write"));
    if (::fsync(fd) != 0)
        fail(QStringLiteral("Could not flush to disk"));
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        throw FileError(path, u"Could not close: " + errnoText(error));
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        throw FileError(path, u"Could not replace the file: " + errnoText(error));
    }
    removeAbandonedTemporaries(QFile::encodeName(info.absolutePath()), prefix);
}

void ensureFolder(const QString& path, FileAccess access)
{
    if (access == FileAccess::Shared) {
        if (!QDir().mkpath(path))
            throw FileError(path, QStringLiteral("Could not create the folder"));
        return;
    }
    // Every folder made here is the user's alone from the moment it exists, parents too, never
    // open to others, not even for a moment. One that was there already is closed to them.
    const QString clean = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QStringList missing;
    for (QString at = clean; !QFileInfo::exists(at) && at != QFileInfo(at).path();
         at = QFileInfo(at).path())
        missing.prepend(at);
    for (const QString& folder : std::as_const(missing)) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            throw FileError(folder, u"Could not create the folder: " + errnoText(errno));
    }
    if (!QFileInfo(clean).isDir())
        throw FileError(path, QStringLiteral("Could not create the folder"));
    if (missing.isEmpty() && ::chmod(QFile::encodeName(clean).constData(), 0700) != 0)
        throw FileError(path, u"Could not restrict the folder: " + errnoText(errno));
}

} // namespace core
