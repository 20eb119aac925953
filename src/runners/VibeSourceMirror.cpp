#include "VibeSourceMirror.h"

#include "VibeSourceStore.h"
#include "core/AtomicFile.h" // core::FileError
#include "core/FileBelow.h"
#include "core/OffThread.h"

#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using VibeSourceMirror::NativePath;

// Errors

VibeSourceSyncError::VibeSourceSyncError(Kind kind, QString path, QString detail)
    : m_kind(kind)
    , m_path(std::move(path))
    , m_detail(std::move(detail))
{
}

VibeSourceSyncError VibeSourceSyncError::sourceUnavailable(QString path)
{
    return {Kind::sourceUnavailable, std::move(path)};
}

VibeSourceSyncError VibeSourceSyncError::unsafeFolderRelationship()
{
    return {Kind::unsafeFolderRelationship, {}};
}

VibeSourceSyncError VibeSourceSyncError::unsafeRunnerFolder(QString path)
{
    return {Kind::unsafeRunnerFolder, std::move(path)};
}

VibeSourceSyncError VibeSourceSyncError::restoreIncomplete(QString rollbackFolder, QString failure)
{
    return {Kind::restoreIncomplete, std::move(rollbackFolder), std::move(failure)};
}

QString VibeSourceSyncError::description() const
{
    switch (m_kind) {
    case Kind::sourceUnavailable:
        return u"The source folder is unavailable: " + m_path + u". Choose the folder again.";
    case Kind::unsafeFolderRelationship:
        return QStringLiteral("The source folder and Runner folder must be separate.");
    case Kind::unsafeRunnerFolder:
        return u"The Runner folder " + m_path +
               u" is a symbolic link or lies outside the data folder; nothing was copied.";
    case Kind::restoreIncomplete:
        return m_detail +
               u" Some of the Runner\u2019s former files could not be put back; they "
               u"are kept in " +
               m_path + u'.';
    }
    return {};
}

namespace {

QString text(const NativePath& path)
{
    return QFile::decodeName(path);
}

[[noreturn]] void failWith(const NativePath& path, const char* what, int error)
{
    throw core::FileError(text(path), QString::fromUtf8(what) + u": " +
                                          QString::fromLocal8Bit(std::strerror(error)));
}

NativePath native(const QString& path)
{
    return QFile::encodeName(path);
}

NativePath child(const NativePath& folder, const NativePath& name)
{
    if (folder.endsWith('/'))
        return NativePath(folder + name);
    return NativePath(folder + '/' + name);
}

NativePath parentOf(const NativePath& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? NativePath("/") : path.left(slash);
}

bool isKeptName(const NativePath& name)
{
    return name == ".tovel" || name == ".busyunzip";
}

// The names in a folder (hidden ones included), sorted so that every run sees one order.
QList<NativePath> listNames(const NativePath& folder)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        failWith(folder, "Could not list the folder", errno);
    QList<NativePath> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(NativePath(entry->d_name));
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        failWith(folder, "Could not list the folder", error);
    std::sort(names.begin(), names.end());
    return names;
}

// The same for an open folder; `label` names it in errors.
QList<NativePath> listNames(int folder, const NativePath& label)
{
    const int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        failWith(label, "Could not list the folder", error);
    }
    ::rewinddir(dir);
    QList<NativePath> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(NativePath(entry->d_name));
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        failWith(label, "Could not list the folder", error);
    std::sort(names.begin(), names.end());
    return names;
}

// Creates the folder and its missing parents.
void makeFolders(const NativePath& path)
{
    struct stat info {};
    if (::stat(path.constData(), &info) == 0) {
        if (!S_ISDIR(info.st_mode))
            failWith(path, "Could not create the folder", ENOTDIR);
        return;
    }
    if (path != "/")
        makeFolders(parentOf(path));
    if (::mkdir(path.constData(), 0777) != 0 && errno != EEXIST)
        failWith(path, "Could not create the folder", errno);
}

// Opens the entry `name` of `folder` as a folder, never through a link; -1 with errno set.
int openFolderAt(int folder, const NativePath& name)
{
    return ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes an entry of an open folder (a whole tree for a folder) without following links;
// failures are ignored.
void removeQuietly(int folder, const NativePath& name)
{
    if (::unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT)
        return;
    const core::UniqueFolder inner(openFolderAt(folder, name));
    if (inner.get() < 0)
        return;
    try {
        for (const NativePath& entry : listNames(inner.get(), name))
            removeQuietly(inner.get(), entry);
    } catch (const std::exception&) {
        return;
    }
    ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
}

// The path with symbolic links resolved in the part of it that exists.
NativePath resolveExisting(const NativePath& path)
{
    char buffer[PATH_MAX];
    if (::realpath(path.constData(), buffer))
        return NativePath(buffer);
    if (path == "/" || path.isEmpty())
        return path;
    return child(resolveExisting(parentOf(path)), path.mid(path.lastIndexOf('/') + 1));
}

bool startsWithFolder(const NativePath& path, const NativePath& folder)
{
    return path.startsWith(folder.endsWith('/') ? folder : NativePath(folder + '/'));
}

QString describe(const std::exception& error)
{
    if (const auto* known = dynamic_cast<const core::Error*>(&error))
        return known->description();
    return QString::fromUtf8(error.what());
}

void copyFile(const NativePath& from, int folder, const NativePath& to, const struct stat& info)
{
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        failWith(from, "Could not open the file", errno);
    const int out = ::openat(folder, to.constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        failWith(to, "Could not create the file", error);
    }
    auto fail = [&](const NativePath& path, const char* what, int error) {
        ::close(in);
        ::close(out);
        ::unlinkat(folder, to.constData(), 0);
        failWith(path, what, error);
    };

    // The kernel copies (or shares extents) without a trip through user space where it can.
    bool kernelCopy = true;
    for (;;) {
        ssize_t copied = -1;
        if (kernelCopy) {
            copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (copied < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                kernelCopy = false;
                continue;
            }
        } else {
            char buffer[256 * 1024];
            copied = ::read(in, buffer, sizeof buffer);
            for (ssize_t done = 0; copied > 0 && done < copied;) {
                const ssize_t written = ::write(out, buffer + done, size_t(copied - done));
                if (written < 0 && errno != EINTR)
                    fail(to, "Could not write the file", errno);
                done += std::max<ssize_t>(written, 0);
            }
        }
        if (copied == 0)
            break;
        if (copied < 0 && errno != EINTR)
            fail(from, "Could not copy the file", errno);
    }
    if (::fchmod(out, info.st_mode & 07777) != 0)
        fail(to, "Could not set the file's permissions", errno);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(out, times); // the times are a courtesy; a file system may refuse them
    ::close(in);
    if (::close(out) != 0) {
        const int error = errno;
        ::unlinkat(folder, to.constData(), 0);
        failWith(to, "Could not write the file", error);
    }
}

// Removes the staging folder, the rollback folder (unless it must be kept) and the marker on
// every way out of the mirror, all relative to the open parent and Runner folders.
struct CleanUp {
    int parent;
    int runner;
    NativePath staging;
    NativePath rollback;
    NativePath journal;  // the swap's record while former entries are set aside
    NativePath movingIn; // the same record once the new entries move in
    bool stagingMade = false;
    bool rollbackMade = false;
    bool keepRollback = false;
    bool markerWritten = false; // a marker left by someone else stays until this run writes one
    ~CleanUp()
    {
        if (stagingMade)
            removeQuietly(parent, staging);
        if (rollbackMade && !keepRollback)
            removeQuietly(parent, rollback);
        if (markerWritten)
            ::unlinkat(runner, ".busyunzip", 0);
        // Last: while it exists, a start after a kill finishes or undoes the swap.
        ::unlinkat(parent, journal.constData(), 0);
        ::unlinkat(parent, movingIn.constData(), 0);
    }
};

// Writes the swap's record: the Runner folder's name, in a new file of the parent folder.
void writeJournal(int parent, const NativePath& name, const NativePath& runnerName)
{
    const int fd = ::openat(parent, name.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        failWith(name, "Could not write the sync record", errno);
    const bool written = ::write(fd, runnerName.constData(), size_t(runnerName.size())) ==
                             ssize_t(runnerName.size()) &&
                         ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!written)
        failWith(name, "Could not write the sync record", error);
    ::fsync(parent);
}

// The Runner folder name a record holds, or empty when it is not a plain record of a name.
NativePath readJournal(int parent, const NativePath& name)
{
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    char buffer[NAME_MAX + 1];
    ssize_t size = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= NAME_MAX)
        size = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (size <= 0 || size > NAME_MAX)
        return {};
    const NativePath runner(buffer, size);
    if (runner == "." || runner == ".." || runner.contains('/') || runner.contains('\0'))
        return {};
    return runner;
}

} // namespace

void VibeSourceMirror::copyTree(const NativePath& from, int to, const NativePath& name)
{
    struct stat info {};
    if (::lstat(from.constData(), &info) != 0)
        failWith(from, "Could not read the entry", errno);
    if (S_ISREG(info.st_mode)) {
        copyFile(from, to, name, info);
    } else if (S_ISDIR(info.st_mode)) {
        if (::mkdirat(to, name.constData(), 0700) != 0)
            failWith(name, "Could not create the folder", errno);
        const core::UniqueFolder inner(openFolderAt(to, name));
        if (inner.get() < 0)
            failWith(name, "Could not open the folder", errno);
        for (const NativePath& entry : listNames(from))
            copyTree(child(from, entry), inner.get(), entry);
        if (::fchmod(inner.get(), info.st_mode & 07777) != 0)
            failWith(name, "Could not set the folder's permissions", errno);
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ::futimens(inner.get(), times);
    } else if (S_ISLNK(info.st_mode)) {
        QByteArray target(qsizetype(info.st_size) + 1, '\0');
        const ssize_t length = ::readlink(from.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            failWith(from, "Could not read the symbolic link", errno);
        target.truncate(length);
        if (::symlinkat(target.constData(), to, name.constData()) != 0)
            failWith(name, "Could not create the symbolic link", errno);
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ::utimensat(to, name.constData(), times, AT_SYMLINK_NOFOLLOW);
    } else {
        throw core::FileError(
            text(from), QStringLiteral("Only files, folders and symbolic links can be copied"));
    }
}

void VibeSourceMirror::moveEntry(int fromFolder, const NativePath& fromName, int toFolder,
                                 const NativePath& toName)
{
    if (::renameat2(fromFolder, fromName.constData(), toFolder, toName.constData(),
                    RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL)
        failWith(fromName, "Could not move the entry", errno);
    // A file system without the no-replace flag: check first, then rename.
    struct stat info {};
    if (::fstatat(toFolder, toName.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        failWith(toName, "Could not move the entry", EEXIST);
    if (::renameat(fromFolder, fromName.constData(), toFolder, toName.constData()) != 0)
        failWith(fromName, "Could not move the entry", errno);
}

VibeSourceSyncResult VibeSourceMirror::mirror(const QString& source, const QString& runnerFolder,
                                              const Operations& operations,
                                              const std::optional<QString>& dataFolder)
{
    const auto copy = operations.copy ? operations.copy : copyTree;
    const auto move = operations.move ? operations.move : moveEntry;

    const QString sourceText = VibeSourceStore::standardized(source);
    const NativePath a = native(sourceText);
    const NativePath b = native(VibeSourceStore::standardized(runnerFolder));

    struct stat info {};
    if (::stat(a.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw VibeSourceSyncError::sourceUnavailable(sourceText);

    const NativePath sa = resolveExisting(a);
    const NativePath sb = resolveExisting(b);
    if (sa == sb || startsWithFolder(sa, sb) || startsWithFolder(sb, sa))
        throw VibeSourceSyncError::unsafeFolderRelationship();
    if (dataFolder) {
        // Everything in the Runner folder is replaced: it must be the folder it claims to be.
        const NativePath data = resolveExisting(native(VibeSourceStore::standardized(*dataFolder)));
        struct stat own {};
        const bool isLink = ::lstat(b.constData(), &own) == 0 && S_ISLNK(own.st_mode);
        if (isLink || !startsWithFolder(sb, data))
            throw VibeSourceSyncError::unsafeRunnerFolder(text(b));
    }

    // The parent and the Runner folder are opened once; from here on no path through the data
    // folder is followed again.
    const NativePath parent = parentOf(b);
    const NativePath runnerName = b.mid(b.lastIndexOf('/') + 1);
    core::UniqueFolder parentFolder;
    if (dataFolder) {
        const NativePath data = resolveExisting(native(VibeSourceStore::standardized(*dataFolder)));
        const NativePath resolvedParent = parentOf(sb);
        const NativePath below =
            resolvedParent == data ? NativePath() : resolvedParent.mid(data.size() + 1);
        makeFolders(data); // this computer's own folder, not the guest's
        try {
            parentFolder = core::openFolderBelow(text(data), text(below), true);
        } catch (const core::FileError&) {
            throw VibeSourceSyncError::unsafeRunnerFolder(text(b));
        }
    } else {
        makeFolders(parent);
        parentFolder =
            core::UniqueFolder(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parentFolder.get() < 0)
            failWith(parent, "Could not open the folder", errno);
    }
    core::UniqueFolder runner(openFolderAt(parentFolder.get(), runnerName));
    if (runner.get() < 0 && errno == ENOENT) {
        if (::mkdirat(parentFolder.get(), runnerName.constData(), 0777) != 0 && errno != EEXIST)
            failWith(b, "Could not create the folder", errno);
        runner = core::UniqueFolder(openFolderAt(parentFolder.get(), runnerName));
    }
    if (runner.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            throw VibeSourceSyncError::unsafeRunnerFolder(text(b));
        failWith(b, "Could not open the folder", errno);
    }

    const NativePath unique = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    CleanUp cleanUp{parentFolder.get(), runner.get(),     native(stagingPrefix) + unique,
                    native(rollbackPrefix) + unique,   native(journalPrefix) + unique,
                    native(movingInPrefix) + unique};
    auto makeFolder = [&](const NativePath& name, bool& made) {
        if (::mkdirat(parentFolder.get(), name.constData(), 0700) != 0)
            failWith(child(parent, name), "Could not create the folder", errno);
        made = true;
        core::UniqueFolder folder(openFolderAt(parentFolder.get(), name));
        if (folder.get() < 0)
            failWith(child(parent, name), "Could not open the folder", errno);
        return folder;
    };

    const core::UniqueFolder staging = makeFolder(cleanUp.staging, cleanUp.stagingMade);
    QList<NativePath> copied;
    for (const NativePath& name : listNames(a)) {
        if (isKeptName(name))
            continue;
        copy(child(a, name), staging.get(), name);
        copied.append(name);
    }

    writeJournal(parentFolder.get(), cleanUp.journal, runnerName);
    const core::UniqueFolder rollback = makeFolder(cleanUp.rollback, cleanUp.rollbackMade);
    // An empty file has no partial state to hide, so creating it in place is atomic. (The shared
    // atomic writer would briefly change the process's umask, which this worker thread must not
    // do under the GUI thread.) A link or FIFO in its place is refused, never followed.
    const int marker =
        ::openat(runner.get(), ".busyunzip",
                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (marker < 0)
        failWith(child(b, ".busyunzip"), "Could not write the marker file", errno);
    ::close(marker);
    cleanUp.markerWritten = true;

    bool movingIn = false;
    QList<NativePath> movedIn;
    try {
        for (const NativePath& name : listNames(runner.get(), b)) {
            if (!isKeptName(name))
                move(runner.get(), name, rollback.get(), name);
        }
        movingIn = true;
        if (::renameat(parentFolder.get(), cleanUp.journal.constData(), parentFolder.get(),
                       cleanUp.movingIn.constData()) != 0)
            failWith(child(parent, cleanUp.journal), "Could not update the sync record", errno);
        for (const NativePath& name : listNames(staging.get(), cleanUp.staging)) {
            move(staging.get(), name, runner.get(), name);
            movedIn.append(name);
        }
    } catch (const std::exception& failure) {
        // Put the former entries back. Only what this run moved in is removed: anything else
        // in the Runner folder is left alone.
        if (movingIn) {
            for (const NativePath& name : movedIn)
                removeQuietly(runner.get(), name);
        }
        bool complete = true;
        try {
            for (const NativePath& name : listNames(rollback.get(), cleanUp.rollback)) {
                try {
                    move(rollback.get(), name, runner.get(), name);
                } catch (const std::exception&) {
                    complete = false;
                }
            }
        } catch (const std::exception&) {
            complete = false;
        }
        if (!complete) {
            cleanUp.keepRollback = true;
            throw VibeSourceSyncError::restoreIncomplete(text(child(parent, cleanUp.rollback)),
                                                         describe(failure));
        }
        throw;
    }
    return VibeSourceSyncResult{int(copied.size())};
}

QStringList VibeSourceMirror::recoverInterrupted(const QString& runnersFolder)
{
    QStringList done;
    const NativePath label = native(runnersFolder);
    const core::UniqueFolder parent(
        ::open(label.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parent.get() < 0)
        return done;
    QList<NativePath> names;
    try {
        names = listNames(parent.get(), label);
    } catch (const std::exception&) {
        return done;
    }
    const auto has = [&names](const NativePath& name) { return names.contains(name); };
    const NativePath journal = native(journalPrefix);
    const NativePath moving = native(movingInPrefix);
    const NativePath staging = native(stagingPrefix);
    const NativePath rollback = native(rollbackPrefix);
    for (const NativePath& name : names) {
        const bool isJournal = name.startsWith(journal);
        if (!isJournal && !name.startsWith(moving))
            continue;
        const NativePath unique = name.mid(isJournal ? journal.size() : moving.size());
        const NativePath runnerName = readJournal(parent.get(), name);
        const core::UniqueFolder runner(runnerName.isEmpty()
                                            ? -1
                                            : openFolderAt(parent.get(), runnerName));
        const core::UniqueFolder stage(openFolderAt(parent.get(), staging + unique));
        const core::UniqueFolder aside(openFolderAt(parent.get(), rollback + unique));
        bool keepAside = false;
        if (runner.get() >= 0 && !isJournal) {
            // The former entries were all set aside: what is left of the new ones comes in
            // (none when the run was already clearing up), and the former ones go.
            try {
                if (stage.get() >= 0)
                    for (const NativePath& entry : listNames(stage.get(), label))
                        if (!isKeptName(entry))
                            ::renameat2(stage.get(), entry.constData(), runner.get(),
                                        entry.constData(), RENAME_NOREPLACE);
            } catch (const std::exception&) {
            }
            ::unlinkat(runner.get(), ".busyunzip", 0);
            done.append(text(runnerName) + QStringLiteral(": an interrupted sync was finished"));
        } else if (runner.get() >= 0 && aside.get() >= 0) {
            // Setting aside was under way and nothing new had come in: the former entries go
            // back. One that cannot is kept in the rollback folder.
            try {
                for (const NativePath& entry : listNames(aside.get(), label))
                    if (::renameat2(aside.get(), entry.constData(), runner.get(),
                                    entry.constData(), RENAME_NOREPLACE) != 0)
                        keepAside = true;
            } catch (const std::exception&) {
                keepAside = true;
            }
            ::unlinkat(runner.get(), ".busyunzip", 0);
            done.append(text(runnerName) + QStringLiteral(": an interrupted sync was undone"));
        } else if (runner.get() >= 0) {
            ::unlinkat(runner.get(), ".busyunzip", 0);
        }
        if (runner.get() < 0)
            keepAside = true; // its Runner is unknown: the former entries stay where they are
        if (stage.get() >= 0)
            removeQuietly(parent.get(), staging + unique);
        if (aside.get() >= 0 && !keepAside)
            removeQuietly(parent.get(), rollback + unique);
        ::unlinkat(parent.get(), name.constData(), 0);
    }
    // Staging folders of runs that never reached the swap.
    for (const NativePath& name : names) {
        if (!name.startsWith(staging))
            continue;
        const NativePath unique = name.mid(staging.size());
        if (!has(journal + unique) && !has(moving + unique)) {
            removeQuietly(parent.get(), name);
            done.append(text(name) + QStringLiteral(": left by an interrupted sync, removed"));
        }
    }
    return done;
}

int VibeSourceMirror::sweepTemporaries(const QString& runnersFolder)
{
    const NativePath label = native(runnersFolder);
    const core::UniqueFolder parent(
        ::open(label.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parent.get() < 0)
        return 0;
    int removed = 0;
    try {
        for (const NativePath& runnerName : listNames(parent.get(), label)) {
            const core::UniqueFolder runner(openFolderAt(parent.get(), runnerName));
            const core::UniqueFolder config(
                runner.get() < 0 ? -1 : openFolderAt(runner.get(), native(configurationName)));
            if (config.get() < 0)
                continue;
            for (const NativePath& name : listNames(config.get(), label)) {
                struct stat info {};
                if (!name.startsWith('.') || !name.contains(".tmp-") ||
                    ::fstatat(config.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISREG(info.st_mode))
                    continue;
                if (::unlinkat(config.get(), name.constData(), 0) == 0)
                    ++removed;
            }
        }
    } catch (const std::exception&) {
    }
    return removed;
}

QCoro::Task<VibeSourceSyncResult>
VibeSourceMirror::mirrorInBackground(QString source, QString runnerFolder,
                                     std::optional<QString> dataFolder)
{
    // A named task: GCC 12 mishandles awaited temporaries.
    auto work = core::offThread([source, runnerFolder, dataFolder] {
        return mirror(source, runnerFolder, {}, dataFolder);
    });
    co_return co_await std::move(work);
}
