#pragma once

#include "core/ProcessRunner.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace storage {

// Where the Runner store lives and how it moves. The store is the hosting's data folder; the
// rest of the system always uses its default path. A move copies the store, verifies the copy,
// sets the original aside under a time-stamped name and leaves a symbolic link at the default
// path: nothing is ever deleted, and the original is first touched after a verified copy.
//
// The plans are pure lists of commands (absolute program, argument list, title); the move
// runs them one after another. The rest reads the file system and may run on any thread.
namespace RunnerStorage {

// The name of the store folder at the root of a destination volume.
inline const QString standardFolderName = QStringLiteral("Velmora");

inline const QString rsyncProgram = QStringLiteral("/usr/bin/rsync");
inline const QString mvProgram = QStringLiteral("/usr/bin/mv");
inline const QString lnProgram = QStringLiteral("/usr/bin/ln");
// Starts the copies so that they end with the application: the kernel kills a copy whose
// starter is gone (and the rest of rsync ends with it), so none writes on after a crash.
inline const QString setprivProgram = QStringLiteral("/usr/bin/setpriv");

// A mounted volume that could take the store.
struct VolumeFacts {
    QString name;
    QString path; // its mount point; also what tells two rows apart
    bool isLocal = false;
    bool isReadOnly = false;
    QString fsType;
    qint64 freeBytes = 0;
    QString uuid; // the file system's UUID (its lasting identity), empty when it has none

    const QString& id() const { return path; }
    bool operator==(const VolumeFacts&) const = default;
};

struct ExistingData {
    QString path;
    qint64 bytes = 0;
    bool operator==(const ExistingData&) const = default;
};

struct Location {
    QString resolvedPath;
    bool isMoved = false; // the default path leads elsewhere through a link
    bool operator==(const Location&) const = default;
};

// One command of a plan; its title is shown while it runs and heads its failure text. Copies
// and their checks may take hours on a slow disk: their time limits only end a tool that hangs.
using Step = core::ToolRun;
inline constexpr std::chrono::hours copyTimeLimit{24};
inline constexpr std::chrono::hours verifyTimeLimit{6};
inline constexpr std::chrono::minutes renameTimeLimit{1};

enum class DestinationChoice { reintegrate, replace };

// A copy or link left beside the default path by an earlier move.
struct Archive {
    QString path;
    bool isLink = false;
    std::optional<QString> targetPath; // a link's destination, made absolute against its folder
    qint64 bytes = 0;
    // The latest modification time (seconds since the epoch) of anything below its data.
    qint64 newestChange = 0;
    bool operator==(const Archive&) const = default;
};

class Eligibility final {
public:
    static Eligibility eligible() { return Eligibility(std::nullopt); }
    static Eligibility ineligible(QString reason) { return Eligibility(std::move(reason)); }

    bool isEligible() const { return !m_reason; }
    QString reason() const { return m_reason.value_or(QString()); }
    bool operator==(const Eligibility&) const = default;

private:
    explicit Eligibility(std::optional<QString> reason)
        : m_reason(std::move(reason))
    {
    }
    std::optional<QString> m_reason;
};

struct VolumeChoice {
    VolumeFacts facts;
    Eligibility eligibility;
    bool operator==(const VolumeChoice&) const = default;
};

// The path with every symbolic link in it resolved, as far as it exists.
QString resolved(const QString& path);

QString targetPath(const QString& volumePath);
Location currentLocation(const QString& baseDir);
// Allocated bytes of everything at and below the path (links counted as links, sparse files
// for what they occupy); 0 when nothing is there.
qint64 directorySize(const QString& path);
// The data at a folder that holds at least one entry.
std::optional<ExistingData> existingDataAt(const QString& path);

QList<Step> movePlan(const QString& source, const QString& destination, const QString& stamp);
QList<Step> reintegratePlan(const QString& source, const QString& destination,
                            const QString& stamp);
QList<Step> plan(const QString& source, const QString& destination, const QString& stamp,
                 DestinationChoice choice);
QList<Step> movePlanToDefault(const QString& currentData, const QString& defaultBase,
                              const QString& stamp);

// The copies and links earlier moves left beside the default path, largest first; the live
// store is never among them.
QList<Archive> archivedCopies(const QString& defaultBase);
// Removes the archives; one message per archive refused or not removed.
QStringList reclaim(const QList<Archive>& archives, const QString& liveStorePath);

// The latest modification time (seconds since the epoch) of anything below the folder (links as
// links, never followed; the folder's own time left out, as every move touches it); 0 when
// nothing is there.
qint64 newestChange(const QString& path);
// The archived link beside the default path whose data lies at `path`: a copy an earlier move
// left there. None when no archive leads there.
std::optional<QString> archiveLeadingTo(const QString& defaultBase, const QString& path);

// The name of the disk that holds the store at `storePath` (its mount point's name), when that
// is not the disk of the default path's folder nor the system's own; none for this computer's
// disk (or a store that cannot be reached).
std::optional<QString> otherDiskName(const QString& storePath, const QString& defaultBase);

// Whether the folder at `path` looks like a Runner store (a real folder, empty or holding
// "buckets"): the only kind of folder reclaim deletes.
bool looksLikeStore(const QString& path);

// --- Destination volumes

inline constexpr qint64 freeSpaceMargin = 2'147'483'648; // 2 GiB on top of the store

Eligibility eligibility(const VolumeFacts& facts, qint64 currentStoreBytes);
// Whether a file system of this type keeps what Runner files need: POSIX permissions and
// ownership, symbolic links and sparse files (ext4, btrfs, xfs, f2fs and the like).
bool keepsRunnerFiles(const QString& fsType);
std::optional<QString> customPathProblem(const QString& path);
// The mounted volumes below `volumesRoot` with their verdicts, the most free space first.
QCoro::Task<QList<VolumeChoice>>
connectedVolumes(core::ProcessRunner& runner, const QString& volumesRoot, qint64 currentStoreBytes);
// The label of the physical disk under a path below `volumesRoot`, or inside the encrypted
// space mounted at `encryptedMountPoint` (whose disk is the one holding its encrypted folder),
// when it can be told.
QCoro::Task<std::optional<QString>> physicalDisk(core::ProcessRunner& runner,
                                                 const QString& volumesRoot, const QString& path,
                                                 const QString& encryptedMountPoint = {});
std::optional<QString> physicalDiskLabel(const std::optional<QString>& mediaName, bool isInternal,
                                         const std::optional<QString>& busProtocol);

} // namespace RunnerStorage

} // namespace storage
