#pragma once

#include "FileBelowRead.h"

#include <QByteArray>
#include <QString>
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

    // What is at `relative` (an empty path is the held folder itself).
    EntryBelow entry(const QString& relative) const;

    // The regular file at `relative` when it has at most `maxBytes`, or why it was not read.
    // Never follows a link, never blocks on a FIFO.
    FileBelowRead read(const QString& relative, qint64 maxBytes) const;

    // The entry names of the folder `relative` (hidden ones included, without "." and ".."),
    // in no particular order; nothing when it cannot be opened or read.
    std::optional<QStringList> list(const QString& relative = {}) const;

    // Makes the folder `relative` and its missing parents. Throws FileError, also when a
    // component is a link or not a folder.
    void ensureFolder(const QString& relative) const;

    // Removes the entry `name` of this folder whatever it is: a folder with everything in it,
    // a link as a link. A missing entry is no failure. Throws FileError.
    void removeEntry(const QString& name) const;

    // Copies the entry `name` of `source` into this folder, where nothing of that name may
    // be: files with their permission bits, folders with everything in them, links as links
    // (never followed). FIFOs, sockets and devices are left out: reading a FIFO would wait
    // forever. Throws FileError naming the entry that failed.
    void copyEntryFrom(const HeldFolder& source, const QString& name) const;

    // Writes `data` so that readers see either the old file or the new one: a temporary file
    // in the same folder, flushed, then renamed over `relative` (a link there is replaced, not
    // followed). Missing folders on the way are made. Throws FileError naming the file.
    void writeAtomically(const QString& relative, const QByteArray& data) const;

private:
    HeldFolder(int fd, QString path);
    // The folder holding `relative`'s last component (made with `create`) and that component.
    HeldFolder parentOf(const QString& relative, QByteArray& leaf, bool create) const;
    QString pathOf(const QString& relative) const;

    int m_fd = -1;
    QString m_path;
};

} // namespace core
