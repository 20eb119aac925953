/*
 * Works out where the hosting keeps its data, guest disk, backups and service code from the
 * application-support folder and a map of environment values. An override wins over the default,
 * and the defaults hang off one project folder, with the backups following the working folder. The
 * path functions only join text; the disk is touched when the project folder is prepared, the
 * README is written or the volumes folder is created. The last functions set up that volumes
 * folder and add it to the shares, where a failure simply means one share fewer.
 */
#include "GuestStorage.h"

#include "core/AtomicFile.h"
#include "core/HeldFolder.h"
#include "platform/Paths.h"
#include "storage/RunnerDataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringList>

namespace hosting {

namespace {

// Unset and blank count alike: "  /vm " gives "/vm", while "   " gives nullopt and so the caller's
// default.
std::optional<QString> overrideValue(const GuestStorage::Environment& env, const QString& key)
{
    const auto it = env.constFind(key);
    if (it == env.constEnd())
        return std::nullopt;
    const QString trimmed = it.value().trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Cleaning also drops a trailing slash, which liesInside() relies on when it adds its own. With
// "/home" as the current folder, "a/../b" becomes "/home/b".
QString standardised(const QString& path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

bool liesInside(const QString& inner, const QString& outer)
{
    // The root folder holds everything; any other folder holds what begins with it and "/".
    if (outer == u"/")
        return inner.startsWith(u'/');
    // The added slash keeps siblings apart: "/data2" begins with "/data" but not with "/data/".
    // For the root it would give "//", which no cleaned path begins with, hence the case above.
    return inner.startsWith(outer + u'/');
}

} // namespace

QString GuestStorage::projectDir(const QString& appSupport)
{
    return appSupport + u"/Tarnwick";
}

QString GuestStorage::defaultDataDir(const QString& appSupport)
{
    return projectDir(appSupport) + u"/data";
}

QString GuestStorage::hostDataDir(const Environment& env, const QString& appSupport)
{
    // Taken unchanged (not trimmed): the runtime model hands this very text to the machine.
    const QString value = env.value(hostDataDirEnvKey);
    return value.isEmpty() ? defaultDataDir(appSupport) : value;
}

// Makes only the project folder, not the data folder inside it, and returns the path even when
// that failed. The folder has to come before the README, since writeReadmeIfMissing() does not
// create it.
QString GuestStorage::prepareHostDataDir(const Environment& env, const QString& appSupport)
{
    // The disks, the service's code and its secret, and the Runners' data live below: the
    // user's alone.
    try {
        core::ensureFolder(projectDir(appSupport), core::FileAccess::Private);
    } catch (const core::FileError&) {
        // Whatever needs the folder reports it.
    }
    // With an override the data lives elsewhere, so no README is put here.
    if (env.value(hostDataDirEnvKey).isEmpty())
        writeReadmeIfMissing(projectDir(appSupport));
    return hostDataDir(env, appSupport);
}

bool GuestStorage::isSafeRunnerId(const QString& bucketId)
{
    return storage::RunnerDataFolder::isSafeRunnerId(bucketId);
}

QString GuestStorage::defaultInternalDir(const QString& appSupport)
{
    return projectDir(appSupport) + u"/guest-build";
}

QString GuestStorage::workingDir(const Environment& env, const QString& appSupport)
{
    return overrideValue(env, workingDirEnvKey).value_or(defaultInternalDir(appSupport));
}

QString GuestStorage::backupDir(const Environment& env, const QString& appSupport)
{
    if (const auto value = overrideValue(env, backupDirEnvKey))
        return *value;
    // Builds on the working folder with its override applied: with "TARNWICK_GUEST_DIR" set to
    // "/vm", backups go to "/vm/backups".
    return workingDir(env, appSupport) + u"/backups";
}

QString GuestStorage::sourceDir(const Environment& env, const QString& appSupport)
{
    // The default hangs off the project folder, so moving the working folder does not move the
    // service's code.
    return overrideValue(env, sourceDirEnvKey)
        .value_or(projectDir(appSupport) + u"/service-source");
}

bool GuestStorage::pathsOverlap(const QString& a, const QString& b)
{
    const QString first = standardised(a);
    const QString second = standardised(b);
    // Containment is tested both ways, so the order of the arguments does not matter: "/a" and
    // "/a/b/../c" overlap, "/a/b" and "/a/c" do not.
    return first == second || liesInside(first, second) || liesInside(second, first);
}

QString GuestStorage::readmeContent(const QString& appName)
{
    const QStringList lines = {
        u"# " + appName + u" data",
        QString(),
        u"This folder holds everything " + appName + u" runs on your computer: your Runners'",
        QStringLiteral("files and the system disk they run from."),
        QString(),
        QStringLiteral(
            "If a .img file in here looks large, don't panic \u2014 it is a sparse file"),
        QStringLiteral("that only takes as much disk space as you actually use."),
        QString(),
        QStringLiteral("To see the real size:"),
        QStringLiteral("  - Run \"du -sh guest-build/*.img\" in Terminal, or"),
        QStringLiteral("  - Right-click the file, choose \"Get Info\", and read \"size on disk\"."),
        QString(),
        QStringLiteral(
            "Please don't move, rename, or edit anything in here by hand \u2014 use the"),
        appName + u" app instead. Deleting this folder deletes your Runners.",
    };
    // The line breaks go between the lines, so the text ends without one.
    return lines.join(u'\n');
}

bool GuestStorage::writeReadmeIfMissing(const QString& baseDir)
{
    try {
        // Anything there (a folder, a link) or what cannot be looked at is left alone.
        const core::HeldFolder base(baseDir);
        if (!base.entry(readmeFileName).missing())
            return false;
        base.writeAtomically(readmeFileName, readmeContent(QStringLiteral("Velmora")).toUtf8());
    } catch (const core::FileError&) {
        return false;
    }
    return true;
}

// A copy taken at the time of the call; later changes to the environment do not show in it.
GuestStorage::Environment GuestStorage::processEnvironment()
{
    Environment env;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : system.keys())
        env.insert(key, system.value(key));
    return env;
}

bool HostVolumesRoot::createDirectoryWithParents(const QString& path)
{
    // mkpath() also answers true when the folder already exists, so this can run at each start.
    return QDir().mkpath(path);
}

std::optional<QString> HostVolumesRoot::ensureRoot(const std::optional<QString>& documents,
                                                   const CreateDirectory& createDirectory)
{
    // The given folder replaces the user's Documents folder, and the callback does the creating,
    // so neither has to be the real one.
    const QString root = documents.value_or(platform::Paths::documents()) + u'/' + folderName;
    if (!createDirectory(root))
        return std::nullopt;
    return root;
}

HostVolumesRoot::ShareMap HostVolumesRoot::shares(ShareMap base,
                                                  const std::optional<QString>& volumesRoot)
{
    // Replaces an entry already stored under the tag. The map is a copy, so the caller's own stays
    // as it was.
    if (volumesRoot)
        base.insert(shareTag, *volumesRoot);
    return base;
}

} // namespace hosting
