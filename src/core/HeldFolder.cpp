/*
 * Walks paths one component at a time from an open folder descriptor, so each step stays tied to
 * the folder already opened, even when names are swapped meanwhile. folder() hands the last
 * descriptor to a new HeldFolder, while readBelow and entry() walk on their own because they
 * answer with an outcome where folder() throws. A HeldFolder owns its descriptor, moving hands it
 * on, and -1 means nothing is held. The next system call may overwrite errno, so failure paths
 * save it before they close or look at anything else.
 */
#include "HeldFolder.h"

#include "AtomicFile.h"
#include "HeldFolderSteps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

using namespace heldsteps;

namespace {

// The components of `relative`; empty ones are skipped, "." and ".." refused.
QList<QByteArray> componentsOf(const QString& path, const QByteArray& relative)
{
    QList<QByteArray> parts;
    for (const QByteArray& part : relative.split('/')) {
        if (part.isEmpty())
            continue;
        // ".." would step out of the held folder, and a zero byte would end the name early for the
        // system calls, which would then act on a shorter name than the one checked.
        if (part == "." || part == ".." || part.contains('\0'))
            throw FileError(path, QStringLiteral("The path is not plain."));
        parts.append(part);
    }
    return parts;
}

EntryBelow::Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryBelow::Kind::file;
    if (S_ISDIR(mode))
        return EntryBelow::Kind::folder;
    if (S_ISLNK(mode))
        return EntryBelow::Kind::link;
    return EntryBelow::Kind::other;
}

EntryBelow entryOutcome(EntryBelow::Outcome outcome, EntryBelow::Kind kind = {}, QString error = {})
{
    EntryBelow entry;
    entry.outcome = outcome;
    entry.kind = kind;
    entry.error = std::move(error);
    return entry;
}

// What stands at `name` in `folder`, the entry itself (a link is not followed).
EntryBelow lookAt(int folder, const QByteArray& name)
{
    struct stat info {};
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return entryOutcome(EntryBelow::Outcome::found, kindOf(info.st_mode));
    if (errno == ENOENT)
        return entryOutcome(EntryBelow::Outcome::missing);
    return entryOutcome(EntryBelow::Outcome::unreadable, {}, errnoText(errno));
}

FileBelowRead readOutcome(FileBelowRead::Outcome outcome, QString error = {})
{
    FileBelowRead result;
    result.outcome = outcome;
    result.error = std::move(error);
    return result;
}

// Why opening an entry failed, as an outcome. ELOOP is what O_NOFOLLOW answers for a link;
// ENOTDIR means a file or a link stands where a folder should be.
FileBelowRead openFailure(int error, bool lastComponent)
{
    switch (error) {
    case ENOENT:
        return readOutcome(FileBelowRead::Outcome::missing);
    case ELOOP:
        return readOutcome(FileBelowRead::Outcome::link);
    // The same error means different things by position. For the last component it describes the
    // entry itself; for an earlier one it only says that the way to the file is blocked.
    case ENOTDIR:
    case ENXIO: // a socket
        return readOutcome(lastComponent ? FileBelowRead::Outcome::notRegular
                                         : FileBelowRead::Outcome::notReadable,
                           errnoText(error));
    default:
        return readOutcome(FileBelowRead::Outcome::notReadable, errnoText(error));
    }
}

// The file `relative` below the open folder `base`, read as FileBelowRead::read describes.
FileBelowRead readBelow(int base, const QString& relative, qint64 maxBytes)
{
    QList<QByteArray> parts;
    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
        // Unlike componentsOf, this walk answers a bad path with an outcome, so reading reports it
        // the same way as any other failure.
        if (part == u"." || part == u"..")
            return readOutcome(FileBelowRead::Outcome::notReadable,
                               QStringLiteral("The path is not plain."));
        parts.append(QFile::encodeName(part));
    }
    if (parts.isEmpty())
        return readOutcome(FileBelowRead::Outcome::notReadable, QStringLiteral("No file name."));

    // Takes the descriptors this walk opens, never `base`, which still belongs to the caller.
    Closer folder;
    int current = base;
    // Stops before the last component: "a/b/file" opens a, then b, and leaves "file" for the open
    // below. A bare "file" skips the loop and is opened in `base` itself.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const int next = openFolderAt(current, parts.at(i));
        if (next < 0) {
            // Saved first, because lookAt makes a system call of its own that can change errno.
            const int error = errno;
            // A link where a folder should be answers ENOTDIR here, not ELOOP.
            const EntryBelow there = lookAt(current, parts.at(i));
            if (there.found() && there.kind == EntryBelow::Kind::link)
                return readOutcome(FileBelowRead::Outcome::link);
            return openFailure(error, false);
        }
        // The previous level can go only now that the next one has been opened through it. In the
        // first round nothing is stored yet, so `base` stays open.
        if (folder.fd >= 0)
            ::close(folder.fd);
        folder.fd = current = next;
    }

    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the type check
    // below can turn it away. O_NOFOLLOW makes a link fail with ELOOP.
    const Closer file{
        openRetrying(current, parts.last().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK)};
    if (file.fd < 0)
        return openFailure(errno, true);
    // Asks the descriptor, not the name, so type and size belong to the very file that is read,
    // even if the name points elsewhere by now.
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return readOutcome(FileBelowRead::Outcome::notReadable, errnoText(errno));
    if (!S_ISREG(info.st_mode))
        return readOutcome(FileBelowRead::Outcome::notRegular);
    // A file of exactly `maxBytes` passes. This check spares reading a file already too large; the
    // loop counts again because the size can change after it.
    if (info.st_size > maxBytes)
        return readOutcome(FileBelowRead::Outcome::tooLarge);
    FileBelowRead result;
    result.outcome = FileBelowRead::Outcome::found;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        // A signal came before any data was read, so trying again loses nothing.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return readOutcome(FileBelowRead::Outcome::notReadable, errnoText(errno));
        if (n == 0)
            break;
        if (result.bytes.size() + n > maxBytes) // grew while being read
            return readOutcome(FileBelowRead::Outcome::tooLarge);
        result.bytes.append(buffer, n);
    }
    return result;
}

} // namespace

// Takes ownership of `fd`: the destructor closes it.
HeldFolder::HeldFolder(int fd, QString path)
    : m_fd(fd)
    , m_path(std::move(path))
{
}

HeldFolder::HeldFolder(const QString& base, const QString& relative, bool create)
    : m_path(base)
{
    // Must come before the open, which creates nothing. The `core::` prefix picks the free
    // function; without it the name would find the member ensureFolder.
    if (create)
        core::ensureFolder(base);
    m_fd = openRetrying(AT_FDCWD, QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY);
    if (m_fd < 0)
        throw FileError(base, u"Could not open the folder: " + errnoText(errno));
    if (!relative.isEmpty())
        *this = folder(relative, create);
}

HeldFolder HeldFolder::at(const QString& path)
{
    // Cleaning drops a trailing slash, so "/srv/box/" still splits into the parent "/srv" and the
    // name "box". The root folder has no name to split off and is opened directly.
    const QFileInfo info(QDir::cleanPath(path));
    if (info.fileName().isEmpty())
        return HeldFolder(path);
    return HeldFolder(info.path()).folder(info.fileName());
}

std::optional<HeldFolder> HeldFolder::openIfFound(const QString& path)
{
    const int fd =
        openRetrying(AT_FDCWD, QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw FileError(path, u"Could not open the folder: " + errnoText(errno));
    }
    return HeldFolder(fd, path);
}

EntryBelow HeldFolder::entryAt(const QString& path)
{
    const QFileInfo info(QDir::cleanPath(path));
    const QString name = info.fileName();
    if (name.isEmpty()) // the root folder
        return entryOutcome(EntryBelow::Outcome::found, EntryBelow::Kind::folder);
    const Closer parent{
        openRetrying(AT_FDCWD, QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY)};
    if (parent.fd < 0) {
        // ENOTDIR counts as missing too: when the parent path runs through a file, nothing can
        // stand below it.
        if (errno == ENOENT || errno == ENOTDIR)
            return entryOutcome(EntryBelow::Outcome::missing);
        return entryOutcome(EntryBelow::Outcome::unreadable, {}, errnoText(errno));
    }
    return lookAt(parent.fd, QFile::encodeName(name));
}

HeldFolder HeldFolder::duplicate(int fd, const QString& path)
{
    // The caller keeps `fd` and must still close it; this object closes only its copy. The copy is
    // close-on-exec, so programs started later do not inherit it.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        throw FileError(path, u"Could not hold the folder: " + errnoText(errno));
    return HeldFolder(copy, path);
}

HeldFolder::~HeldFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Leaves -1 behind, so the destructor of the moved-from object closes nothing.
HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
{
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept
{
    // Without this check, moving an object onto itself would close its descriptor and then keep
    // the closed number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

QString HeldFolder::pathOf(const QString& relative) const
{
    return relative.isEmpty() ? m_path : m_path + u'/' + relative;
}

QString HeldFolder::pathOf(const NativeName& relative) const
{
    return pathOf(QFile::decodeName(relative));
}

HeldFolder HeldFolder::folder(const QString& relative, bool create) const
{
    return folder(QFile::encodeName(relative), create);
}

HeldFolder HeldFolder::folder(const NativeName& relative, bool create) const
{
    const QString path = pathOf(relative);
    const QList<QByteArray> parts = componentsOf(path, relative);
    int current = m_fd;
    // Moves the walk on and closes the level it leaves, except m_fd, which this object still owns.
    // For "a/b", a is closed once b is open, and b is returned. On failure, step(-1) closes the
    // level reached.
    const auto step = [&](int next) {
        if (current != m_fd)
            ::close(current);
        current = next;
    };
    for (const QByteArray& part : parts) {
        int next = openFolderAt(current, part);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST is no failure: someone else may have made the entry since the open above. The
            // second open then decides whether it is a folder that may be entered.
            if (::mkdirat(current, part.constData(), 0755) != 0 && errno != EEXIST) {
                const int error = errno;
                step(-1);
                throw FileError(path, u"Could not create the folder: " + errnoText(error));
            }
            next = openFolderAt(current, part);
        }
        if (next < 0) {
            // ELOOP/ENOTDIR: a link or a file stands where a folder should be.
            const int error = errno;
            step(-1);
            throw FileError(path, u"Could not open the folder: " + errnoText(error));
        }
        step(next);
    }
    // An empty path opened nothing, so `current` is still this object's own descriptor. The result
    // needs a copy, or both objects would close the same one.
    if (current == m_fd) {
        current = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        if (current < 0)
            throw FileError(path, u"Could not open the folder: " + errnoText(errno));
    }
    return HeldFolder(current, path);
}

HeldFolder HeldFolder::parentOf(const QString& relative, QByteArray& leaf, bool create) const
{
    QList<QByteArray> parts = componentsOf(pathOf(relative), QFile::encodeName(relative));
    if (parts.isEmpty())
        throw FileError(pathOf(relative), QStringLiteral("No file name."));
    leaf = parts.takeLast();
    const qsizetype slash = relative.lastIndexOf(u'/');
    return folder(slash < 0 ? QString() : relative.left(slash), create);
}

EntryBelow HeldFolder::entry(const QString& relative) const
{
    return entry(QFile::encodeName(relative));
}

EntryBelow HeldFolder::entry(const NativeName& relative) const
{
    QList<QByteArray> parts;
    // A path that is not plain becomes an unreadable outcome here, so that callers who only look
    // need not catch anything.
    try {
        parts = componentsOf(pathOf(relative), relative);
    } catch (const FileError& error) {
        return entryOutcome(EntryBelow::Outcome::unreadable, {}, error.description());
    }
    if (parts.isEmpty())
        return entryOutcome(EntryBelow::Outcome::found, EntryBelow::Kind::folder);
    Closer folder;
    int current = m_fd;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const int next = openFolderAt(current, parts.at(i));
        if (next < 0) {
            const int error = errno;
            // The answer then describes the obstacle, not the entry asked for: if b in "a/b/c" is
            // a file, the result is found with kind file, although no c can exist. Found alone
            // therefore does not prove that the whole path is there.
            if (error == ELOOP || error == ENOTDIR)
                return lookAt(current, parts.at(i)); // a link or a file is in the way
            if (error == ENOENT)
                return entryOutcome(EntryBelow::Outcome::missing);
            return entryOutcome(EntryBelow::Outcome::unreadable, {}, errnoText(error));
        }
        if (folder.fd >= 0)
            ::close(folder.fd);
        folder.fd = current = next;
    }
    return lookAt(current, parts.last());
}

FileBelowRead HeldFolder::read(const QString& relative, qint64 maxBytes) const
{
    return readBelow(m_fd, relative, maxBytes);
}

FileBelowRead FileBelowRead::read(const QString& base, const QString& relative, qint64 maxBytes)
{
    const Closer folder{
        openRetrying(AT_FDCWD, QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY)};
    // A missing base is reported like a missing file; any other failure to open it stays apart as
    // not readable.
    if (folder.fd < 0)
        return errno == ENOENT ? readOutcome(Outcome::missing)
                               : readOutcome(Outcome::notReadable, errnoText(errno));
    return readBelow(folder.fd, relative, maxBytes);
}

std::optional<QStringList> HeldFolder::list(const QString& relative) const
{
    int fd = -1;
    try {
        HeldFolder listed = folder(relative);
        // Takes the descriptor out of `listed`, whose destructor would otherwise close it at the
        // end of this block. From fdopendir on it belongs to the directory stream.
        fd = std::exchange(listed.m_fd, -1);
    } catch (const FileError&) {
        return std::nullopt;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    QStringList names;
    // readdir returns null both at the end and on failure, and only errno tells the two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    const bool failed = errno != 0;
    ::closedir(dir); // closes `fd`
    // Names gathered before a failure are dropped, so a caller does not take a partial list for
    // the whole folder.
    if (failed)
        return std::nullopt;
    return names;
}

// Walks to the folder with `create` and drops the HeldFolder it gets, which closes the descriptor
// again.
void HeldFolder::ensureFolder(const QString& relative) const
{
    (void)folder(relative, true);
}

} // namespace core
