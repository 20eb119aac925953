/*
 * Works on whole file-system entries by path. Copying, removing and replacing first look at the
 * entry with lstat, so a link is treated as a link and not as what it points to. Copying and
 * removing recurse through folders, building each child path from its parent. Replacing asks
 * whether the target exists to choose between a plain rename and a swap, then removes the
 * displaced item. No state is kept between calls.
 */
#include "FileTree.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hosting::FileTree {

namespace {

bool lstatOf(const QString& path, struct stat& info)
{
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

bool exists(const QString& path)
{
    struct stat info {};
    return lstatOf(path, info);
}

void copyEntry(const QString& from, const QString& to)
{
    struct stat info {};
    if (!lstatOf(from, info))
        throw core::FileError(from, u"Could not read: " + core::errnoText(errno));
    // The link test comes first and returns, so a link to a folder is recreated as a link and its
    // content is not walked.
    if (S_ISLNK(info.st_mode)) {
        QByteArray raw(PATH_MAX, '\0');
        const ssize_t n = ::readlink(QFile::encodeName(from).constData(), raw.data(),
                                     static_cast<size_t>(raw.size()));
        if (n < 0)
            throw core::FileError(from, u"Could not read the link: " + core::errnoText(errno));
        // readlink returns a length and writes no terminator; cutting the array there ends the
        // string for symlink. The target text is kept as it was, so a relative link resolves from
        // its new folder.
        raw.truncate(n);
        if (::symlink(raw.constData(), QFile::encodeName(to).constData()) != 0)
            throw core::FileError(to, u"Could not create the link: " + core::errnoText(errno));
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        // mkdir fails when something is already there, so a copy does not merge into an existing
        // folder. The process umask still applies to the mode.
        if (::mkdir(QFile::encodeName(to).constData(), info.st_mode & 07777) != 0)
            throw core::FileError(to, u"Could not create the folder: " + core::errnoText(errno));
        for (const QString& name : list(from))
            copyEntry(from + u'/' + name, to + u'/' + name);
        return;
    }
    // Refuses FIFOs, sockets and devices before anything opens them, since opening a FIFO can
    // block.
    if (!S_ISREG(info.st_mode))
        throw core::FileError(from, QStringLiteral("Not a file, folder or link"));
    QFile source(from);
    if (!source.copy(to))
        throw core::FileError(to, u"Could not copy " + from + u": " + source.errorString());
}

bool removeEntry(const QString& path)
{
    struct stat info {};
    // An entry that is already gone counts as removed; any other lstat failure does not.
    if (!lstatOf(path, info))
        return errno == ENOENT;
    if (S_ISDIR(info.st_mode)) {
        bool removed = true;
        const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot);
        // The recursive call stands left of &&, so one child that stays does not keep its siblings
        // from being tried.
        for (const QString& name : names)
            removed = removeEntry(path + u'/' + name) && removed;
        return ::rmdir(QFile::encodeName(path).constData()) == 0 && removed;
    }
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

QStringList list(const QString& folder)
{
    const QFileInfo info(folder);
    // entryList gives an empty list for a folder it cannot read, so these tests tell a failure
    // from an empty folder.
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        throw core::FileError(folder, QStringLiteral("Could not list the folder"));
    QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    return names;
}

void replaceEntry(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // An exchange needs both names to exist, so a free target takes a plain rename.
    if (!exists(to)) {
        if (::rename(source.constData(), target.constData()) != 0)
            throw core::FileError(to,
                                  u"Could not move " + from + u" into place: " + core::errnoText(errno));
        return;
    }
    // Swap the two in one step; the old item then lives at the staging name.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) ==
        0) {
        removeEntry(from);
        return;
    }
    // Saved at once because the lstat below can overwrite errno, and the final message must name
    // the failed exchange.
    const int error = errno;
    struct stat info {};
    const bool targetIsFolder = lstatOf(to, info) && S_ISDIR(info.st_mode);
    // A folder target is left out because a plain rename cannot put a file over a folder or
    // replace a folder that has content.
    if ((error == EINVAL || error == ENOSYS) && !targetIsFolder) {
        // A file system without exchange still replaces a file atomically.
        if (::rename(source.constData(), target.constData()) == 0)
            return;
    }
    throw core::FileError(to, u"Could not replace the item: " + core::errnoText(error));
}

void moveFile(const QString& from, const QString& to)
{
    // QFile::rename refuses an existing target, where ::rename would replace it.
    QFile file(from);
    if (!file.rename(to))
        throw core::FileError(from, u"Could not move to " + to + u": " + file.errorString());
}

} // namespace hosting::FileTree
