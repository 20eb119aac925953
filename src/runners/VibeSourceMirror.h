#pragma once

// Replaces the contents of a Runner's folder with a copy of its source folder's contents.
//
// Everything is first copied into a staging folder next to the Runner folder; only then are the
// Runner folder's entries set aside into a rollback folder (also next to it) and the staged ones
// moved in. Setting aside and moving in are renames inside one parent folder, so the Runner
// folder is without its files only for those renames, and a failure at any step leaves it with
// its former entries. ".tovel" (the Runner's configuration) is never copied, set aside or
// removed; ".busyunzip" is the marker the mirror keeps in the Runner folder while it swaps.
//
// Entries that cannot be put back after a failure are never deleted: their rollback folder is
// kept and the error names it (VibeSourceSyncError::restoreIncomplete).
//
// The Runner folder lives in the data folder the guest shares read-write, so the guest may swap
// any folder there for a link while the mirror runs. The Runner folder and its parent are
// opened once, without following links, and every later step works relative to those open
// folders: nothing outside them is ever moved or removed.

#include "core/Error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct VibeSourceSyncResult {
    int itemCount = 0; // top-level entries of the source folder copied
    bool operator==(const VibeSourceSyncResult&) const = default;
};

class VibeSourceSyncError final : public core::Error {
public:
    enum class Kind {
        sourceUnavailable,        // path: the source folder
        unsafeFolderRelationship, // the source and the Runner folder overlap
        unsafeRunnerFolder,       // path: a Runner folder that is a link or outside its data folder
        restoreIncomplete,        // path: the kept rollback folder; detail: the first failure
    };

    static VibeSourceSyncError sourceUnavailable(QString path);
    static VibeSourceSyncError unsafeFolderRelationship();
    static VibeSourceSyncError unsafeRunnerFolder(QString path);
    static VibeSourceSyncError restoreIncomplete(QString rollbackFolder, QString failure);

    Kind kind() const { return m_kind; }
    const QString& path() const { return m_path; }
    QString description() const override;

    bool operator==(const VibeSourceSyncError& other) const
    {
        return m_kind == other.m_kind && m_path == other.m_path && m_detail == other.m_detail;
    }

private:
    VibeSourceSyncError(Kind kind, QString path, QString detail = {});
    Kind m_kind;
    QString m_path;
    QString m_detail;
};

namespace VibeSourceMirror {

inline const QString configurationName = QStringLiteral(".tovel");
inline const QString markerName = QStringLiteral(".busyunzip");
inline const QString stagingPrefix = QStringLiteral(".velmora-sync-staging-");
inline const QString rollbackPrefix = QStringLiteral(".velmora-sync-rollback-");
// The swap's record, next to its staging and rollback folders: a file holding the Runner
// folder's name, named with journalPrefix while the former entries are set aside and renamed to
// movingInPrefix once they all are and the staged ones move in.
inline const QString journalPrefix = QStringLiteral(".velmora-sync-journal-");
inline const QString movingInPrefix = QStringLiteral(".velmora-sync-movingin-");

// A path as the bytes the file system uses: entry names need not be valid UTF-8, and a name
// that did not survive a round trip through QString could not be moved back.
using NativePath = QByteArray;

// The file work the mirror does, replaceable in tests. Folders are open descriptors; names are
// single entries in them. Each throws on failure.
struct Operations {
    // Copies one file, link or whole folder tree from `from` to the entry `name` (which does not
    // exist) of the folder `to`.
    std::function<void(const NativePath& from, int to, const NativePath& name)> copy;
    // Renames an entry of one folder to an entry of another inside one file system, never
    // replacing an existing one.
    std::function<void(int fromFolder, const NativePath& fromName, int toFolder,
                       const NativePath& toName)>
        move;
};

// The default copy: regular files (contents, permissions, modification time), folders
// recursively, symbolic links as links (never followed). Any other kind of entry (socket,
// pipe, device) is refused with a FileError naming it. Nothing is created through a link.
void copyTree(const NativePath& from, int to, const NativePath& name);
// The default move: a rename between the two open folders that never replaces an existing
// entry (a taken name is a FileError).
void moveEntry(int fromFolder, const NativePath& fromName, int toFolder, const NativePath& toName);

// The blocking mirror of `source` into `runnerFolder`; meant for a background thread. Empty
// operations fall back to the defaults above. With `dataFolder`, the Runner folder must lie
// inside it once links are resolved and must not itself be a symbolic link. Throws
// VibeSourceSyncError or core::FileError.
VibeSourceSyncResult mirror(const QString& source, const QString& runnerFolder,
                            const Operations& operations = {},
                            const std::optional<QString>& dataFolder = std::nullopt);

// Finishes or undoes the swaps a killed run left in `runnersFolder` (the parent of the Runner
// folders), so that every Runner folder holds either its former entries or the new ones, then
// removes their staging folders, records and markers. A swap that had set aside part of the
// former entries is rolled back; one that was moving the new ones in is finished. A staging
// folder without a record never reached the swap and goes. A rollback folder without a record
// (whose Runner is unknown) is left alone. Returns what it did, one line each, for the log.
QStringList recoverInterrupted(const QString& runnersFolder);

// Removes what killed atomic writes left in each Runner's ".tovel" folder: files named
// ".<name>.tmp-<random>". Links and folders of such names are left alone. Returns the count.
int sweepTemporaries(const QString& runnersFolder);

// `mirror` with the default operations on the global thread pool, awaited without blocking the
// caller's thread; results and errors as `mirror`.
QCoro::Task<VibeSourceSyncResult>
mirrorInBackground(QString source, QString runnerFolder,
                   std::optional<QString> dataFolder = std::nullopt);

} // namespace VibeSourceMirror
