#include "VibeSourceMirror.h"

#include "VibeSourceStore.h"
#include "core/AtomicFile.h" // core::FileError

#include <QFile>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <filesystem>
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

// Removes a file, link or folder tree without following links; failures are ignored.
void removeQuietly(const NativePath& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ignored);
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

void copyFile(const NativePath& from, const NativePath& to, const struct stat& info)
{
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        failWith(from, "Could not open the file", errno);
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        failWith(to, "Could not create the file", error);
    }
    auto fail = [&](const NativePath& path, const char* what, int error) {
        ::close(in);
        ::close(out);
        ::unlink(to.constData());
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
        ::unlink(to.constData());
        failWith(to, "Could not write the file", error);
    }
}

// Removes the staging folder, the rollback folder (unless it must be kept) and the marker on
// every way out of the mirror.
struct CleanUp {
    NativePath staging;
    NativePath rollback;
    NativePath marker;
    bool keepRollback = false;
    bool markerWritten = false; // a marker left by someone else stays until this run writes one
    ~CleanUp()
    {
        removeQuietly(staging);
        if (!keepRollback)
            removeQuietly(rollback);
        if (markerWritten)
            ::unlink(marker.constData());
    }
};

} // namespace

void VibeSourceMirror::copyTree(const NativePath& from, const NativePath& to)
{
    struct stat info {};
    if (::lstat(from.constData(), &info) != 0)
        failWith(from, "Could not read the entry", errno);
    if (S_ISREG(info.st_mode)) {
        copyFile(from, to, info);
    } else if (S_ISDIR(info.st_mode)) {
        if (::mkdir(to.constData(), 0700) != 0)
            failWith(to, "Could not create the folder", errno);
        for (const NativePath& name : listNames(from))
            copyTree(child(from, name), child(to, name));
        if (::chmod(to.constData(), info.st_mode & 07777) != 0)
            failWith(to, "Could not set the folder's permissions", errno);
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ::utimensat(AT_FDCWD, to.constData(), times, 0);
    } else if (S_ISLNK(info.st_mode)) {
        QByteArray target(qsizetype(info.st_size) + 1, '\0');
        const ssize_t length = ::readlink(from.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            failWith(from, "Could not read the symbolic link", errno);
        target.truncate(length);
        if (::symlink(target.constData(), to.constData()) != 0)
            failWith(to, "Could not create the symbolic link", errno);
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ::utimensat(AT_FDCWD, to.constData(), times, AT_SYMLINK_NOFOLLOW);
    } else {
        throw core::FileError(
            text(from), QStringLiteral("Only files, folders and symbolic links can be copied"));
    }
}

void VibeSourceMirror::moveEntry(const NativePath& from, const NativePath& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL)
        failWith(from, "Could not move the entry", errno);
    // A file system without the no-replace flag: check first, then rename.
    struct stat info {};
    if (::lstat(to.constData(), &info) == 0)
        failWith(to, "Could not move the entry", EEXIST);
    if (::rename(from.constData(), to.constData()) != 0)
        failWith(from, "Could not move the entry", errno);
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

    const NativePath parent = parentOf(b);
    makeFolders(parent);

    const NativePath unique = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    CleanUp cleanUp{child(parent, native(stagingPrefix) + unique),
                    child(parent, native(rollbackPrefix) + unique), child(b, ".busyunzip")};

    makeFolders(cleanUp.staging);
    QList<NativePath> copied;
    for (const NativePath& name : listNames(a)) {
        if (isKeptName(name))
            continue;
        copy(child(a, name), child(cleanUp.staging, name));
        copied.append(name);
    }

    makeFolders(b);
    if (::mkdir(cleanUp.rollback.constData(), 0700) != 0)
        failWith(cleanUp.rollback, "Could not create the folder", errno);
    // An empty file has no partial state to hide, so creating it in place is atomic. (The shared
    // atomic writer would briefly change the process's umask, which this worker thread must not
    // do under the GUI thread.) A link in its place is refused, never followed.
    const int marker = ::open(cleanUp.marker.constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (marker < 0)
        failWith(cleanUp.marker, "Could not write the marker file", errno);
    ::close(marker);
    cleanUp.markerWritten = true;

    bool movingIn = false;
    QList<NativePath> movedIn;
    try {
        for (const NativePath& name : listNames(b)) {
            if (!isKeptName(name))
                move(child(b, name), child(cleanUp.rollback, name));
        }
        movingIn = true;
        for (const NativePath& name : listNames(cleanUp.staging)) {
            move(child(cleanUp.staging, name), child(b, name));
            movedIn.append(name);
        }
    } catch (const std::exception& failure) {
        // Put the former entries back. Only what this run moved in is removed: anything else
        // in the Runner folder is left alone.
        if (movingIn) {
            for (const NativePath& name : movedIn)
                removeQuietly(child(b, name));
        }
        bool complete = true;
        try {
            for (const NativePath& name : listNames(cleanUp.rollback)) {
                try {
                    move(child(cleanUp.rollback, name), child(b, name));
                } catch (const std::exception&) {
                    complete = false;
                }
            }
        } catch (const std::exception&) {
            complete = false;
        }
        if (!complete) {
            cleanUp.keepRollback = true;
            throw VibeSourceSyncError::restoreIncomplete(text(cleanUp.rollback), describe(failure));
        }
        throw;
    }
    return VibeSourceSyncResult{int(copied.size())};
}

QCoro::Task<VibeSourceSyncResult>
VibeSourceMirror::mirrorInBackground(QString source, QString runnerFolder,
                                     std::optional<QString> dataFolder)
{
    struct Outcome {
        VibeSourceSyncResult result;
        std::exception_ptr error;
    };
    // QFuture carries only QException subclasses across threads; everything travels as a value.
    QFuture<Outcome> future = QtConcurrent::run([source, runnerFolder, dataFolder] {
        Outcome outcome;
        try {
            outcome.result = mirror(source, runnerFolder, {}, dataFolder);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.result;
}
