// HeldFolder's work on whole entries: listing, removing, copying and renaming trees below held
// folders, never through a link.

#include "HeldFolder.h"

#include "AtomicFile.h"
#include "HeldFolderSteps.h"

#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace core {

using namespace heldsteps;

namespace {

// The names in an open folder, "." and ".." left out; the descriptor stays open.
QList<QByteArray> namesIn(int folder, const QString& shownPath)
{
    // The copy exists because closedir closes the descriptor it was given, and the caller still
    // needs its own. Both share one read position, so without the rewind below a second listing of
    // the same folder would start where the last one stopped and come back empty.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        fail(shownPath, QStringLiteral("Could not list the folder"), errno);
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        // Kept first, since the close that follows may overwrite errno.
        const int error = errno;
        ::close(copy);
        fail(shownPath, QStringLiteral("Could not list the folder"), error);
    }
    ::rewinddir(dir);
    // The whole list is gathered before the caller acts on it, so removing the listed entries
    // cannot disturb a directory read still in progress.
    QList<QByteArray> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call so that a stale value is not taken for a failed listing.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        fail(shownPath, QStringLiteral("Could not list the folder"), error);
    return names;
}

QString below(const QString& shownPath, const QByteArray& name)
{
    // This text is for messages only. System calls get the raw bytes of the name, which decoding
    // might not give back unchanged.
    return shownPath + u'/' + QFile::decodeName(name);
}

// Whether the folder `name` of `parent` is the root of another mount: another file system, or
// a bind mount of a folder of the same one. The kernel's mount id tells both; where it is not
// told, the device (as "rm --one-file-system" compares) tells the first.
bool isOtherMount(int parent, const QByteArray& name, const struct stat& info)
{
#ifdef STATX_MNT_ID
    struct statx inner {};
    struct statx outer {};
    // A call can succeed without filling in the mount id, so the masks are checked too; if either
    // id is lacking, the device comparison decides. The empty name with AT_EMPTY_PATH asks about
    // the parent descriptor itself.
    if (::statx(parent, name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID,
                &inner) == 0 &&
        ::statx(parent, "", AT_EMPTY_PATH, STATX_MNT_ID, &outer) == 0 &&
        (inner.stx_mask & STATX_MNT_ID) && (outer.stx_mask & STATX_MNT_ID))
        return inner.stx_mnt_id != outer.stx_mnt_id;
#endif
    struct stat holder {};
    // A parent that cannot be inspected counts as another mount, so doubt leads to keeping the
    // folder. A bind mount within one file system has equal devices and is not noticed by this
    // comparison.
    return ::fstat(parent, &holder) != 0 || holder.st_dev != info.st_dev;
}

// Works depth first, because a folder can only go once it is empty. The first failure throws and
// ends the walk; whatever was removed before it stays removed. Each level keeps its folder open
// during the recursion, so very deep trees use up descriptors and stack.
void removeIn(int parent, const QByteArray& name, const QString& shownPath)
{
    struct stat info {};
    if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is already gone counts as removed, so callers need not check for it first.
        if (errno == ENOENT)
            return;
        fail(shownPath, QStringLiteral("Could not inspect"), errno);
    }
    if (S_ISDIR(info.st_mode)) {
        // Nothing is ever removed through a mount: what lies below it is another disk's.
        if (isOtherMount(parent, name, info))
            throw FileError(shownPath,
                            QStringLiteral("Not removed: another disk is mounted on this folder"));
        // If the folder was swapped for a link since the look above, this open fails instead of
        // leading elsewhere. Children are then reached through this descriptor, so renaming a
        // folder higher up does not redirect the walk.
        const Closer folder{openFolderAt(parent, name)};
        if (folder.fd < 0)
            fail(shownPath, QStringLiteral("Could not open the folder"), errno);
        for (const QByteArray& child : namesIn(folder.fd, shownPath))
            removeIn(folder.fd, child, below(shownPath, child));
        // Succeeds only on an empty folder: an entry created after the listing makes this fail and
        // throw, and is not deleted unseen.
        if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0)
            fail(shownPath, QStringLiteral("Could not remove the folder"), errno);
        return;
    }
    // Removes a link itself, not what it points to.
    if (::unlinkat(parent, name.constData(), 0) != 0)
        fail(shownPath, QStringLiteral("Could not remove"), errno);
}

// As removeIn, going on past what cannot go.
void removeQuietlyIn(int parent, const QByteArray& name)
{
    // Unlinking first settles files and links in one call. For a folder it fails with an error
    // other than ENOENT and the work goes on below. A file that cannot be unlinked also gets that
    // far, but then openFolderAt refuses it for not being a folder.
    if (::unlinkat(parent, name.constData(), 0) == 0 || errno == ENOENT)
        return;
    struct stat info {};
    if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        (S_ISDIR(info.st_mode) && isOtherMount(parent, name, info)))
        return;
    const Closer folder{openFolderAt(parent, name)};
    if (folder.fd < 0)
        return;
    // A folder that cannot be listed is left as it is. If some child stays behind, the final
    // unlinkat fails on the non-empty folder, and that result is ignored: siblings still go, while
    // the path down to the survivor remains.
    QList<QByteArray> children;
    try {
        children = namesIn(folder.fd, {});
    } catch (const FileError&) {
        return;
    }
    for (const QByteArray& child : children)
        removeQuietlyIn(folder.fd, child);
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

// entry looks at the type and hands over to link, folder or file; folder calls entry again for
// each child. Nothing existing is overwritten, since symlinkat, mkdirat and O_EXCL all fail on a
// taken name. The first failure throws: file removes its own partial copy, but folders and entries
// finished earlier stay, and clearing them is up to the caller.
struct Copy {
    CopyRules rules;

    // Only regular files, folders and links are copied.
    void special(const QString& shownSource) const
    {
        // Under other settings the entry is left out without a word and the copy continues.
        if (rules.special == CopyRules::Special::refuse)
            throw FileError(shownSource,
                            QStringLiteral("Only files, folders and symbolic links can be copied"));
    }

    // Only the top entry can change its name through `as`; folder passes each child's name for
    // both sides.
    void entry(int sourceParent, const QByteArray& name, int destParent, const QByteArray& as,
               const QString& shownSource) const
    {
        struct stat info {};
        if (::fstatat(sourceParent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            fail(shownSource, QStringLiteral("Could not read"), errno);
        if (S_ISLNK(info.st_mode))
            link(sourceParent, name, destParent, as, info, shownSource);
        else if (S_ISDIR(info.st_mode))
            folder(sourceParent, name, destParent, as, info, shownSource);
        else if (S_ISREG(info.st_mode))
            file(sourceParent, name, destParent, as, shownSource);
        else
            special(shownSource);
    }

    void link(int sourceParent, const QByteArray& name, int destParent, const QByteArray& as,
              const struct stat& info, const QString& shownSource) const
    {
        // Some file systems report a size of 0 for links, hence the floor: a size of 12 gives 4096
        // bytes, a size of 5000 gives 5001.
        QByteArray target(std::max<qsizetype>(qsizetype(info.st_size), 4095) + 1, '\0');
        const ssize_t length =
            ::readlinkat(sourceParent, name.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            fail(shownSource, QStringLiteral("Could not read the link"), errno);
        // readlinkat writes no terminator, so the array is cut to the length it returned before
        // being used as a C string.
        target.truncate(length);
        if (::symlinkat(target.constData(), destParent, as.constData()) != 0)
            fail(shownSource, QStringLiteral("Could not copy the link"), errno);
        if (rules.keepModesAndTimes) {
            const timespec times[2] = {info.st_atim, info.st_mtim};
            ::utimensat(destParent, as.constData(), times, AT_SYMLINK_NOFOLLOW); // a courtesy
        }
    }

    void folder(int sourceParent, const QByteArray& name, int destParent, const QByteArray& as,
                const struct stat& info, const QString& shownSource) const
    {
        // The source is opened before the copy is made, so a folder that cannot be read leaves no
        // empty copy behind.
        const Closer from{openFolderAt(sourceParent, name)};
        if (from.fd < 0)
            fail(shownSource, QStringLiteral("Could not open the folder"), errno);
        // The copy is filled before it takes a mode that might not let its owner write.
        const mode_t mode = rules.keepModesAndTimes ? 0700 : ((info.st_mode & 07777) | 0700);
        // With a source mode of 0555, the copy is made as 0755 less the umask when modes are not
        // kept. When they are, it starts as 0700 and gets 0555 only after it is filled.
        if (::mkdirat(destParent, as.constData(), mode) != 0)
            fail(shownSource, QStringLiteral("Could not create the copy of"), errno);
        const Closer to{openFolderAt(destParent, as)};
        if (to.fd < 0)
            fail(shownSource, QStringLiteral("Could not open the copy of"), errno);
        for (const QByteArray& child : namesIn(from.fd, shownSource))
            entry(from.fd, child, to.fd, child, below(shownSource, child));
        // Comes after the children, since each entry added changes the folder's modification time.
        // The open descriptor keeps working even if the new mode denies access.
        if (rules.keepModesAndTimes) {
            if (::fchmod(to.fd, info.st_mode & 07777) != 0)
                fail(shownSource, QStringLiteral("Could not set the permissions of the copy of"),
                     errno);
            const timespec times[2] = {info.st_atim, info.st_mtim};
            ::futimens(to.fd, times);
        }
    }

    void file(int sourceParent, const QByteArray& name, int destParent, const QByteArray& as,
              const QString& shownSource) const
    {
        // Opened without blocking: a FIFO swapped in after the look above must not stall us.
        const Closer in{
            openRetrying(sourceParent, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK)};
        if (in.fd < 0)
            fail(shownSource, QStringLiteral("Could not read"), errno);
        // Asked of the open file, so that type, mode and times belong to what is really being read
        // and not to what entry saw under that name.
        struct stat info {};
        if (::fstat(in.fd, &info) != 0)
            fail(shownSource, QStringLiteral("Could not read"), errno);
        if (!S_ISREG(info.st_mode))
            return special(shownSource);
        // When modes are kept, only the owner can read the copy until its content is complete. Not
        // const, because failHere and the last close take the descriptor out of it.
        Closer out{openRetrying(destParent, as.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                rules.keepModesAndTimes ? 0600 : (info.st_mode & 07777))};
        if (out.fd < 0)
            fail(shownSource, QStringLiteral("Could not create the copy of"), errno);
        // Setting the descriptor to -1 stops the Closer from closing the same number twice, which
        // could hit a file opened since. The error comes in as an argument because close and
        // unlinkat may change errno.
        const auto failHere = [&](const QString& what, int error) {
            ::close(std::exchange(out.fd, -1));
            ::unlinkat(destParent, as.constData(), 0);
            fail(shownSource, what, error);
        };
        // The kernel copies (or shares extents) without a trip through user space where it can.
        bool kernelCopy = true;
        for (;;) {
            ssize_t copied = -1;
            if (kernelCopy) {
                // Null offsets make the call use and advance both files' own positions. A later
                // switch to read and write therefore continues where the kernel stopped, with
                // nothing lost or doubled.
                copied = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, 1 << 30, 0);
                // These errors mean that the kernel cannot do this pair of files, so the loop
                // turns to the buffer for the rest. EINTR merely repeats the call, and other
                // errors end the copy.
                if (copied < 0 &&
                    (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                    kernelCopy = false;
                    continue;
                }
            } else {
                char buffer[256 * 1024];
                copied = ::read(in.fd, buffer, sizeof buffer);
                if (copied > 0 && !writeAll(out.fd, QByteArray::fromRawData(buffer, copied)))
                    failHere(QStringLiteral("Could not write the copy of"), errno);
            }
            if (copied == 0)
                break;
            if (copied < 0 && errno != EINTR)
                failHere(QStringLiteral("Could not read"), errno);
        }
        if (rules.keepModesAndTimes) {
            if (::fchmod(out.fd, info.st_mode & 07777) != 0)
                failHere(QStringLiteral("Could not set the permissions of the copy of"), errno);
            const timespec times[2] = {info.st_atim, info.st_mtim};
            ::futimens(out.fd, times); // the times are a courtesy; a file system may refuse them
        }
        // Closed by hand because some file systems report a failed write only here, and the Closer
        // would drop that result.
        if (::close(std::exchange(out.fd, -1)) != 0) {
            const int error = errno;
            ::unlinkat(destParent, as.constData(), 0);
            fail(shownSource, QStringLiteral("Could not write the copy of"), error);
        }
    }
};

} // namespace

QList<NativeName> HeldFolder::names() const
{
    QList<NativeName> names = namesIn(m_fd, m_path);
    // The folder yields names in no fixed order; sorting by bytes makes the result repeatable,
    // with "B" before "a".
    std::sort(names.begin(), names.end());
    return names;
}

HeldFolder HeldFolder::newFolder(const NativeName& name) const
{
    const QString path = pathOf(name);
    plainName(path, name);
    // An existing entry of this name is an error, so the returned folder is not one that was there
    // before.
    if (::mkdirat(m_fd, name.constData(), 0700) != 0)
        fail(path, QStringLiteral("Could not create the folder"), errno);
    const int fd = openFolderAt(m_fd, name);
    if (fd < 0)
        fail(path, QStringLiteral("Could not open the folder"), errno);
    return HeldFolder(fd, path);
}

void HeldFolder::removeEntry(const QString& name) const
{
    removeEntry(QFile::encodeName(name));
}

void HeldFolder::removeEntry(const NativeName& name) const
{
    const QString path = pathOf(name);
    // plainName runs before the removal and throws on "..", "a/b" or an empty name, which keeps
    // the removal inside this folder.
    removeIn(m_fd, plainName(path, name), path);
}

void HeldFolder::removeEntryQuietly(const NativeName& name) const
{
    // removeQuietlyIn deals with its own failures; what is caught here is plainName's refusal, so
    // an improper name does nothing.
    try {
        removeQuietlyIn(m_fd, plainName(m_path, name));
    } catch (const FileError&) {
    }
}

void HeldFolder::copyEntryFrom(const HeldFolder& source, const QString& name) const
{
    const QByteArray native = QFile::encodeName(name);
    copyEntry(source, native, native);
}

void HeldFolder::copyEntry(const HeldFolder& source, const NativeName& name, const NativeName& as,
                           CopyRules rules) const
{
    const QString shownSource = source.pathOf(name);
    plainName(shownSource, name);
    // Both names are checked before anything is created, so a refused name leaves no partial copy.
    plainName(pathOf(as), as);
    Copy{rules}.entry(source.m_fd, name, m_fd, as, shownSource);
}

MoveOutcome HeldFolder::moveEntry(const NativeName& name, const HeldFolder& target,
                                  const NativeName& as, Placing placing) const
{
    const QString path = pathOf(name);
    plainName(path, name);
    plainName(target.pathOf(as), as);
    // Neither flag lets a move silently destroy an entry: one fails if the new name is taken, the
    // other swaps the two and needs both to exist.
    const unsigned flags = placing == Placing::exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(m_fd, name.constData(), target.m_fd, as.constData(), flags) == 0)
        return MoveOutcome::moved;
    int error = errno;
    // EINVAL also comes from moving a folder into itself. The plain rename then fails with EINVAL
    // again and ends in the throw below.
    if (error == EINVAL && placing == Placing::noReplace) {
        // A file system without the no-replace flag: look first, then rename.
        struct stat info {};
        if (::fstatat(target.m_fd, as.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return MoveOutcome::taken;
        if (errno != ENOENT)
            fail(target.pathOf(as), QStringLiteral("Could not inspect"), errno);
        if (::renameat(m_fd, name.constData(), target.m_fd, as.constData()) == 0)
            return MoveOutcome::moved;
        // The outcome below is judged by the second attempt, not by the refused flag.
        error = errno;
    }
    // In an exchange this can also mean that the target name does not exist.
    if (error == ENOENT)
        return MoveOutcome::missing;
    if (error == EEXIST)
        return MoveOutcome::taken;
    // A move to another file system ends here as well; nothing is copied in its place.
    fail(path, QStringLiteral("Could not move the entry"), error);
}

void HeldFolder::replaceEntry(const NativeName& name, const HeldFolder& target,
                              const NativeName& as) const
{
    const QString shownTarget = target.pathOf(as);
    // moveEntry also checks both names, so the direct rename calls further down rely on it running
    // first.
    switch (moveEntry(name, target, as)) {
    case MoveOutcome::moved:
        return;
    case MoveOutcome::missing:
        fail(pathOf(name), QStringLiteral("Could not move the entry into place"), ENOENT);
    case MoveOutcome::taken:
        break;
    }
    // Swap the two in one step; the former entry then has the moved one's name.
    if (::renameat2(m_fd, name.constData(), target.m_fd, as.constData(), RENAME_EXCHANGE) == 0) {
        // The new entry is already in place, so a leftover of the old one under `name` is not
        // reported as a failure.
        removeEntryQuietly(name);
        return;
    }
    // Saved before the look at the target changes errno. The final message thus gives the reason
    // the exchange failed, even if the plain rename was tried after it.
    const int error = errno;
    struct stat info {};
    const bool targetIsFolder =
        ::fstatat(target.m_fd, as.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode);
    // A file system without exchange still replaces anything but a folder in one step.
    if ((error == EINVAL || error == ENOSYS) && !targetIsFolder &&
        ::renameat(m_fd, name.constData(), target.m_fd, as.constData()) == 0)
        return;
    fail(shownTarget, QStringLiteral("Could not replace the item"), error);
}

void HeldFolder::writeInPlace(const NativeName& name, const QByteArray& data, bool exclusive,
                              bool durable, int mode) const
{
    const QString path = pathOf(name);
    plainName(path, name);
    // An exclusive write fails if the name exists; otherwise the old content is cut to nothing
    // before the new is written, so a failure midway leaves a partial file. O_NONBLOCK keeps a
    // FIFO without a reader from stalling the open. The mode matters only for a file created here.
    const Closer file{openRetrying(
        m_fd, name.constData(),
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | (exclusive ? O_EXCL : O_TRUNC),
        mode_t(mode))};
    if (file.fd < 0)
        fail(path, QStringLiteral("Could not write the file"), errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        fail(path, QStringLiteral("Could not write the file"), errno);
    if (!S_ISREG(info.st_mode))
        throw FileError(path, QStringLiteral("Could not write the file: it is not a regular file"));
    if (!writeAll(file.fd, data) || (durable && ::fsync(file.fd) != 0))
        fail(path, QStringLiteral("Could not write the file"), errno);
    // Syncing the folder makes a newly created name last through a crash, not just the content.
    // Its result is not checked.
    if (durable)
        ::fsync(m_fd);
}

void HeldFolder::writeAtomically(const QString& relative, const QByteArray& data, int mode) const
{
    const QString path = pathOf(relative);
    QByteArray name;
    const HeldFolder parent = parentOf(relative, name, true);
    // For "a.json" this gives ".a.json.tmp-" and 12 hex digits. It lies in the target's own folder
    // because a rename works only within one file system.
    const QByteArray temp =
        '.' + name + ".tmp-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toLatin1();
    const Closer file{openRetrying(parent.m_fd, temp.constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode_t(mode))};
    if (file.fd < 0)
        throw FileError(path, u"Could not create the file: " + errnoText(errno));
    // Hides the shared fail inside this method, so that each failure after the creation also
    // removes the temporary file.
    const auto fail = [&](const QString& what, int error) {
        ::unlinkat(parent.m_fd, temp.constData(), 0);
        throw FileError(path, what + errnoText(error));
    };
    if (!writeAll(file.fd, data))
        fail(QStringLiteral("Could not write the file: "), errno);
    // Must come before the rename: otherwise a crash could leave the final name on a file whose
    // content never reached the disk.
    if (::fsync(file.fd) != 0)
        fail(QStringLiteral("Could not write the file: "), errno);
    // Replaces the old file in one step, so a reader opening the name gets either the old content
    // or the new, whole.
    if (::renameat(parent.m_fd, temp.constData(), parent.m_fd, name.constData()) != 0)
        fail(QStringLiteral("Could not replace the file: "), errno);
}

} // namespace core
