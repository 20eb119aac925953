/*
 * Guards a disk image through files named after it: a lease holds an exclusive lock on one sibling
 * file for as long as it lives, and a marker in another records a clean stop. A further helper
 * creates the image when its path is empty. These parts share no state beyond the disk path they
 * are given, and none calls another, so their order is the caller's to keep. A lease that cannot
 * be had is thrown as an error that tells a held lock from a failed open.
 */
#include "DiskImageLease.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hosting {

namespace {

bool isLockConflict(int error)
{
    // POSIX lets a refused lock report either of these; on Linux they are one value.
    return error == EAGAIN || error == EWOULDBLOCK || error == EACCES;
}

} // namespace

// ---- DiskImageLease::LeaseError ----

DiskImageLease::LeaseError::LeaseError(Kind kind, QString diskPath, int errorNumber)
    : m_kind(kind)
    , m_diskPath(std::move(diskPath))
    , m_errorNumber(errorNumber)
{
}

DiskImageLease::LeaseError DiskImageLease::LeaseError::alreadyInUse(QString diskPath)
{
    return LeaseError(Kind::AlreadyInUse, std::move(diskPath), 0);
}

DiskImageLease::LeaseError DiskImageLease::LeaseError::openFailed(QString diskPath, int errorNumber)
{
    return LeaseError(Kind::OpenFailed, std::move(diskPath), errorNumber);
}

QString DiskImageLease::LeaseError::description() const
{
    switch (m_kind) {
    case Kind::AlreadyInUse:
        return u"Ostrel disk is already in use: " + m_diskPath;
    case Kind::OpenFailed:
        return u"Could not open Ostrel disk " + m_diskPath + u" (errno " +
               QString::number(m_errorNumber) + u").";
    }
    return {};
}

// ---- DiskImageLease ----

QString DiskImageLease::lockFilePath(const QString& diskPath)
{
    return diskPath + u".vm-lock";
}

DiskImageLease::DiskImageLease(const QString& diskPath)
{
    const QByteArray path = QFile::encodeName(lockFilePath(diskPath));
    int fd = -1;
    do {
        // The lock belongs to the open file description, so a program started with an inherited
        // descriptor would keep it held after release(); O_CLOEXEC prevents that. O_NOFOLLOW makes
        // the open fail when the name is a symbolic link.
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW,
                    0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw LeaseError::openFailed(diskPath, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw LeaseError::openFailed(diskPath, EINVAL);
    }

    // Zeroing also sets l_pid to 0, which the open file description lock commands require.
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0; // the whole file
    int rc = -1;
    do {
        // This lock conflicts even between two leases in one process, and closing some other
        // descriptor of the file does not drop it. F_OFD_SETLK reports a conflict at once instead
        // of waiting.
        rc = ::fcntl(fd, F_OFD_SETLK, &request);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first because close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (isLockConflict(error))
            throw LeaseError::alreadyInUse(diskPath);
        throw LeaseError::openFailed(diskPath, error);
    }
    // Set only once the lock is held. A throwing constructor runs no destructor, so the failure
    // paths above close fd themselves.
    m_fd = fd;
}

DiskImageLease::~DiskImageLease()
{
    release();
}

// The descriptor is swapped for -1 under the mutex, so repeated or concurrent calls close it once.
// Closing drops the lock; the lock file stays, so later leases contend for the same file.
void DiskImageLease::release()
{
    int fd = -1;
    {
        QMutexLocker lock(&m_mutex);
        fd = m_fd;
        m_fd = -1;
    }
    if (fd >= 0)
        ::close(fd);
}

// ---- DiskImageSafety ----

QString DiskImageSafety::markerPath(const QString& diskPath)
{
    return diskPath + u".clean-shutdown";
}

void DiskImageSafety::markDirty(const QString& diskPath)
{
    const QString marker = markerPath(diskPath);
    // A marker already absent counts as success, so repeated calls are harmless.
    if (::unlink(QFile::encodeName(marker).constData()) != 0 && errno != ENOENT)
        throw core::FileError(marker, u"Could not remove the marker: " + core::errnoText(errno));
}

void DiskImageSafety::markClean(const QString& diskPath, const QDateTime& now)
{
    const QString stamp = now.toUTC().toString(Qt::ISODate); // whole seconds, "Z"
    // A stop at 14:30:05 in UTC+2 is recorded as 12:30:05Z.
    const QString text = u"version=1\nstatus=clean\nstopped_utc=" + stamp + u'\n';
    core::writeFileAtomically(markerPath(diskPath), text.toUtf8(), core::FileAccess::Private);
}

// ---- DockerDisk ----

QString DockerDisk::url(const QString& dataRoot)
{
    return dataRoot + u"/system/docker.img";
}

void DockerDisk::ensureExists(const QString& path, std::uint64_t sizeBytes)
{
    core::ensureFolder(QFileInfo(path).absolutePath(), core::FileAccess::Private);
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // lstat sees a link itself, not its target. An existing regular file is kept whatever its
    // size.
    if (::lstat(name.constData(), &st) == 0) {
        // The machine opens the disk by its path: a link there would hand it another file.
        if (!S_ISREG(st.st_mode))
            throw core::FileError(path, QStringLiteral("The docker disk is not a regular file."));
        return;
    }
    // O_EXCL: a file that appeared in the meantime is not ours to resize.
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    // Sets the length without writing data; the new range reads as zeros.
    if (::ftruncate(fd, static_cast<off_t>(sizeBytes)) != 0) {
        // Left as it is: opening the disk reports the problem.
    }
    ::close(fd);
}

} // namespace hosting
