#pragma once

#include "core/Error.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <cstdint>

namespace hosting {

// An exclusive lock on a file beside a disk image ("<image>.vm-lock"), held for as long as
// one machine uses the image, so that no second machine — from this process or another —
// opens the same disk. The lock file is never deleted; only its lock matters.
//
// The lock belongs to the open file description, so a second lease in the same process
// conflicts just as one in another process does, and closing the descriptor frees it.
class DiskImageLease final {
public:
    class LeaseError final : public core::Error {
    public:
        enum class Kind { AlreadyInUse, OpenFailed };

        static LeaseError alreadyInUse(QString diskPath);
        static LeaseError openFailed(QString diskPath, int errorNumber);

        Kind kind() const { return m_kind; }
        const QString& diskPath() const { return m_diskPath; }
        int errorNumber() const { return m_errorNumber; }
        QString description() const override;

    private:
        LeaseError(Kind kind, QString diskPath, int errorNumber);

        Kind m_kind;
        QString m_diskPath;
        int m_errorNumber = 0;
    };

    // Opens and locks the lock file of `diskPath`; throws LeaseError.
    explicit DiskImageLease(const QString& diskPath);
    ~DiskImageLease();
    DiskImageLease(const DiskImageLease&) = delete;
    DiskImageLease& operator=(const DiskImageLease&) = delete;

    // Drops the lock; further calls do nothing. Safe from any thread.
    void release();

    static QString lockFilePath(const QString& diskPath);

private:
    QMutex m_mutex;
    int m_fd = -1;
};

// The clean-shutdown marker beside a disk image ("<image>.clean-shutdown"): removed before
// every start, written only when the guest itself confirmed its shutdown.
namespace DiskImageSafety {

QString markerPath(const QString& diskPath);
// Removes the marker if there is one; throws core::FileError when it cannot.
void markDirty(const QString& diskPath);
// Writes the marker in one atomic replacement; throws core::FileError.
void markClean(const QString& diskPath, const QDateTime& now = QDateTime::currentDateTimeUtc());

} // namespace DiskImageSafety

// The large, sparse disk image that holds the guest's Docker data.
namespace DockerDisk {

inline constexpr std::uint64_t defaultSizeBytes = 68'719'476'736ULL; // 64 GiB

// "<dataRoot>/system/docker.img"
QString url(const QString& dataRoot);
// Creates the parent folders (throws core::FileError when it cannot) and, when no file is
// there yet, an empty file whose length is then set to `sizeBytes` without writing data.
// Failures of those two steps are left for the machine's configuration to report when it
// opens the disk. An existing regular file is left as it is, whatever its size; anything else
// at the path (a link, a folder, a FIFO) throws core::FileError.
void ensureExists(const QString& path, std::uint64_t sizeBytes = defaultSizeBytes);

} // namespace DockerDisk

} // namespace hosting
