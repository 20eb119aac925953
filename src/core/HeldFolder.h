#pragma once

#include "FileBelowRead.h"

#include <QByteArray>
#include <QString>
#include <QList>
#include <QStringList>

#include <optional>
#include <utility>

namespace core {

// What stands at a path below a held folder, looked at without following a link: found (and
// what it is), missing, or there but not reachable (`error` says why). A link on the way counts
// as something found: the link itself.
struct EntryBelow {
    enum class Outcome { found, missing, unreadable };
    enum class Kind { file, folder, link, other };

    Outcome outcome = Outcome::missing;
    Kind kind = Kind::other; // when found
    QString error;           // when unreadable

    bool found() const { return outcome == Outcome::found; }
    bool missing() const { return outcome == Outcome::missing; }
    bool unreadable() const { return outcome == Outcome::unreadable; }
};

// An entry's name as the file system's bytes. Names need not be valid UTF-8, and a name that
// did not survive a round trip through QString could not be found again.
using NativeName = QByteArray;

// How a tree is copied (HeldFolder::copyEntry).
struct CopyRules {
    // FIFOs, sockets and devices: left out (reading a FIFO would wait forever) or refused with
    // a FileError naming the entry.
    enum class Special { skip, refuse };
    Special special = Special::skip;
    // Permission bits exactly as they are (not narrowed by the umask; a folder gets its own
    // only once it is filled) and modification times kept, for a copy that stands in for its
    // source.
    bool keepModesAndTimes = false;
};

// What a rename below held folders did (HeldFolder::moveEntry).
enum class MoveOutcome {
    moved,
    missing, // the entry to move (or, for an exchange, the one to exchange with) is not there
    taken,   // something is already at the new name, and it was not to be replaced
};

// How a rename treats the new name.
enum class Placing {
    noReplace, // an entry already there stays, and the answer is `taken`
    exchange,  // the two entries swap names in one step; both must exist
};

// Files inside a folder that someone else may change at the same time (the Runners' data
// folder is shared read-write with the guest). The held folder is opened once: `base` is this
// computer's own folder and is opened as it stands; every component of `relative` ("a/b",
// "/"-separated, no "." or "..") below it is opened relative to the one before, never following
// a symbolic link. Whatever is swapped in meanwhile, nothing is read or written outside the
// held folder. Every path below it is taken the same way.
class HeldFolder final {
public:
    // Throws FileError when a component is missing, is a link or is not a folder. With
    // `create`, missing folders are made (mode 0755 less the umask), `base` and its parents
    // included.
    explicit HeldFolder(const QString& base, const QString& relative = {}, bool create = false);
    // The folder `path`: its parent as it stands, the folder itself without following a link
    // (a Runner's folder in the guest's share, say). Throws FileError.
    static HeldFolder at(const QString& path);
    // The folder `path` as it stands, or nothing when nothing is there. Throws FileError when
    // something else is there or it cannot be opened.
    static std::optional<HeldFolder> openIfFound(const QString& path);
    // What stands at `path`: its parent as it stands, the entry itself without following a link.
    static EntryBelow entryAt(const QString& path);
    // Holds a copy of the open folder descriptor `fd`; `path` names it in messages. Throws
    // FileError.
    static HeldFolder duplicate(int fd, const QString& path);
    ~HeldFolder();
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // The folder's path as it was opened (for messages; never reopened by it).
    const QString& path() const { return m_path; }
    int descriptor() const { return m_fd; }
    // Hands the descriptor to the caller, who closes it; the object holds nothing after.
    int release() { return std::exchange(m_fd, -1); }

    // The folder `relative` below this one, made when missing with `create`. Throws FileError.
    HeldFolder folder(const QString& relative, bool create = false) const;
    HeldFolder folder(const NativeName& relative, bool create = false) const;
    // Makes the folder `name` of this folder, which must not exist yet, for its owner alone, and
    // holds it. Throws FileError.
    HeldFolder newFolder(const NativeName& name) const;

    // What is at `relative` (an empty path is the held folder itself).
    EntryBelow entry(const QString& relative) const;
    EntryBelow entry(const NativeName& relative) const;

    // The regular file at `relative` when it has at most `maxBytes`, or why it was not read.
    // Never follows a link, never blocks on a FIFO.
    FileBelowRead read(const QString& relative, qint64 maxBytes) const;

    // The entry names of the folder `relative` (hidden ones included, without "." and ".."),
    // in no particular order; nothing when it cannot be opened or read.
    std::optional<QStringList> list(const QString& relative = {}) const;
    // The entry names of this folder as bytes, sorted (every run sees one order). Throws
    // FileError when the folder cannot be read.
    QList<NativeName> names() const;

    // Makes the folder `relative` and its missing parents. Throws FileError, also when a
    // component is a link or not a folder.
    void ensureFolder(const QString& relative) const;

    // Removes the entry `name` of this folder whatever it is: a folder with everything in it,
    // a link as a link. A missing entry is no failure. Never removes through a mount: a folder
    // on the way that is another mount throws FileError, and what lies in it stays. Throws
    // FileError.
    void removeEntry(const QString& name) const;
    void removeEntry(const NativeName& name) const;
    // The same, for clearing up: a failure leaves what could not go and is not reported.
    void removeEntryQuietly(const NativeName& name) const;

    // Copies the entry `name` of `source` into this folder, where nothing of that name may
    // be: files with their permission bits, folders with everything in them, links as links
    // (never followed). FIFOs, sockets and devices are left out: reading a FIFO would wait
    // forever. Throws FileError naming the entry that failed.
    void copyEntryFrom(const HeldFolder& source, const QString& name) const;
    // Copies the entry `name` of `source` as the new entry `as` of this folder, as
    // copyEntryFrom does, following `rules`. Throws FileError naming the entry that failed.
    void copyEntry(const HeldFolder& source, const NativeName& name, const NativeName& as,
                   CopyRules rules = {}) const;

    // Renames the entry `name` of this folder to `as` in `target` (on the same file system),
    // whatever either is; a link is moved as the link it is. Missing and taken are answers; any
    // other failure throws FileError.
    MoveOutcome moveEntry(const NativeName& name, const HeldFolder& target, const NativeName& as,
                          Placing placing = Placing::noReplace) const;
    // Moves the entry `name` of this folder to `as` in `target`, replacing what is there (a
    // file or a whole folder) in one step; the former entry is then removed. Throws FileError
    // (also when `name` is missing); on failure both entries are as they were.
    void replaceEntry(const NativeName& name, const HeldFolder& target, const NativeName& as) const;

    // Writes `data` so that readers see either the old file or the new one: a temporary file
    // in the same folder, flushed, then renamed over `relative` (a link there is replaced, not
    // followed). Missing folders on the way are made. The file gets `mode` (less the umask).
    // Throws FileError naming the file.
    void writeAtomically(const QString& relative, const QByteArray& data, int mode = 0644) const;
    // Writes the small file `name` of this folder in place, without a temporary file: made when
    // missing, else emptied and written (only `exclusive` refuses a file already there). A link
    // there is never followed, a FIFO never blocks. With `durable`, the file and the folder's
    // entry for it reach the disk before it returns. A file it makes gets `mode` (less the
    // umask). Throws FileError naming the file.
    void writeInPlace(const NativeName& name, const QByteArray& data, bool exclusive, bool durable,
                      int mode = 0644) const;

private:
    HeldFolder(int fd, QString path);
    // The folder holding `relative`'s last component (made with `create`) and that component.
    HeldFolder parentOf(const QString& relative, QByteArray& leaf, bool create) const;
    QString pathOf(const QString& relative) const;
    QString pathOf(const NativeName& relative) const;

    int m_fd = -1;
    QString m_path;
};

} // namespace core
