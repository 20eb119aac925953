/*
 * Sorts the running program's location, offers to copy it into an Applications folder and can
 * restart from another path. promptIfNeeded drives the install: it classifies the location, works
 * out which folders to offer, awaits the choice, has move make the copy and hands the new path to
 * the caller's callback. A core::Error from move is shown to the user, and the callback is then
 * not called. relaunch hands over through a shell that waits for this process to end.
 */
#include "MoveToApplications.h"

#include "platform/Desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <unistd.h>

namespace app {

namespace {

bool isInsideFolder(const QString& path, const QString& folder)
{
    // The closing slash keeps siblings out: with folder "/media", "/media/x" is inside, but
    // "/media2/x" and "/media" itself are not.
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.startsWith(prefix);
}

} // namespace

AppInstallState evaluateAppInstall(const QString& bundlePath, bool isReadOnlyVolume,
                                   bool isTranslocated, const QString& homeDir,
                                   const QString& volumesRoot)
{
    // These tests come first, so a copy in an Applications folder on a read-only volume still
    // counts as runningFromReadOnly. An empty volumesRoot must skip the folder test, since its
    // prefix would become "/" and match every absolute path.
    if (isTranslocated || isReadOnlyVolume ||
        (!volumesRoot.isEmpty() && isInsideFolder(bundlePath, volumesRoot)))
        return AppInstallState::runningFromReadOnly;
    const qsizetype slash = bundlePath.lastIndexOf(u'/');
    const QString parent = slash < 0 ? QString() : bundlePath.left(slash);
    // Only the direct parent counts: with home "/home/u", "/home/u/Applications/V" is installed
    // but "/home/u/Applications/old/V" is not.
    if (parent == MoveToApplications::systemApplicationsDir || parent == homeDir + u"/Applications")
        return AppInstallState::installed;
    return AppInstallState::runningFromWritable;
}

QList<InstallDestination> installDestinationChoices(const QString& homeDir, bool systemWide)
{
    QList<InstallDestination> choices{
        {QStringLiteral("Install in my Applications folder"), homeDir + u"/Applications"}};
    if (systemWide)
        choices.append({u"Install for all users (" + MoveToApplications::systemApplicationsDir +
                            u')',
                        MoveToApplications::systemApplicationsDir});
    return choices;
}

namespace MoveToApplications {

QString promptText(AppInstallState state)
{
    if (state == AppInstallState::runningFromReadOnly)
        return QStringLiteral(
            "Velmora is running from the disk image and can\u2019t update or run properly from "
            "there. Choose where to install it \u2014 your own Applications folder needs no "
            "password.");
    return QStringLiteral("Velmora works best installed. Choose where \u2014 your own "
                          "Applications folder needs no password.");
}

QString failureHint(const QString& chosenDir)
{
    if (chosenDir == systemApplicationsDir)
        return u"A copy already in " + systemApplicationsDir +
               u" may be open or owned by another account. Quit any running Velmora and try "
               u"again, choose \u201cmy Applications folder\u201d instead, or drag Velmora there "
               u"yourself.";
    return QStringLiteral("Please drag Velmora into your Applications folder yourself, then open "
                          "it from there.");
}

QString failureText(const QString& chosenDir, const QString& errorDescription)
{
    return failureHint(chosenDir) + u"\n\n" + errorDescription;
}

std::optional<QString> runningBundlePath(const std::optional<QString>& appImageVariable)
{
    // A relative path would depend on the working directory, so it is treated like an unset
    // variable.
    if (!appImageVariable || !QDir::isAbsolutePath(*appImageVariable))
        return std::nullopt;
    return QDir::cleanPath(*appImageVariable);
}

std::optional<QString> runningBundlePath()
{
    if (!qEnvironmentVariableIsSet("APPIMAGE"))
        return std::nullopt;
    return runningBundlePath(qEnvironmentVariable("APPIMAGE"));
}

QString relaunchTarget()
{
    return runningBundlePath().value_or(QCoreApplication::applicationFilePath());
}

QString move(const QString& bundlePath, const QString& toDir, platform::Desktop& desktop)
{
    if (!QDir().mkpath(toDir))
        throw InstallError(u"The folder \u201c" + toDir + u"\u201d could not be created.");
    const QString destination = toDir + u'/' + installedFileName;
    const QFileInfo existing(destination);
    // QFile::copy does not overwrite, so whatever holds the name, even a link without a target,
    // has to be moved away first.
    if (existing.exists() || existing.isSymLink()) {
        QString reason;
        if (!desktop.moveToTrash(destination, &reason))
            throw InstallError(reason);
    }
    QFile source(bundlePath);
    if (!source.copy(destination))
        throw InstallError(u"Velmora could not be copied to \u201c" + toDir + u"\u201d: " +
                           source.errorString());
    // The copy must stay runnable whatever the source's mode was.
    QFile::setPermissions(destination, QFile::permissions(destination) | QFileDevice::ExeOwner |
                                           QFileDevice::ReadOwner);
    dequarantine(destination);
    return destination;
}

bool canInstallInto(const QString& dir)
{
    QString probe = QDir::cleanPath(dir);
    // Climbs to the nearest existing ancestor, because move creates missing folders: if
    // "/home/u/Applications" is absent, the rights on "/home/u" decide. A link without a target
    // ends the climb with false, as it is no directory.
    while (!probe.isEmpty()) {
        const QFileInfo info(probe);
        if (info.exists() || info.isSymLink()) {
            const QByteArray native = QFile::encodeName(probe);
            // Creating an entry in a directory takes both write and search permission on it.
            return info.isDir() && ::access(native.constData(), W_OK | X_OK) == 0;
        }
        const QString parent = info.path();
        // The root is its own parent; without this stop the loop would not end there.
        if (parent == probe)
            break;
        probe = parent;
    }
    return false;
}

void dequarantine(const QString& path)
{
    Q_UNUSED(path)
}

QString relaunchWaitScript(qint64 pid)
{
    // kill -0 sends no signal and only tests the process, so the shell polls every 0.2 seconds,
    // then replaces itself with the program. Taking the path as "$1" keeps spaces and quotes in it
    // intact.
    return u"while kill -0 " + QString::number(pid) +
           u" 2>/dev/null; do /bin/sleep 0.2; done; exec \"$1\"";
}

RelaunchOperations RelaunchOperations::standard()
{
    return {[](const QString& program, const QStringList& arguments) {
                return QProcess::startDetached(program, arguments);
            },
            [] {
                // _exit skips the usual stdio flush, so buffered output is written out first.
                std::fflush(nullptr);
                ::_exit(0);
            }};
}

void relaunch(const QString& appPath, qint64 pid, const RelaunchOperations& operations)
{
    // With sh -c, the word after the script becomes $0 and the next one $1, so the extra name is
    // needed for appPath to land in $1.
    const QStringList arguments{QStringLiteral("-c"), relaunchWaitScript(pid),
                                QStringLiteral("velmora-relaunch"), appPath};
    if (!operations.startDetached(QStringLiteral("/bin/sh"), arguments))
        operations.startDetached(appPath, {});
    operations.exitNow();
}

void relaunch(const QString& appPath)
{
    relaunch(appPath, QCoreApplication::applicationPid(), RelaunchOperations::standard());
}

QCoro::Task<void>
promptIfNeeded(QString bundlePath, QString homeDir, QString volumesRoot, Prompt& prompt,
               platform::Desktop& desktop,
               std::function<void(const QString& installedPath)> relaunchInstalled,
               std::function<bool(const QString& dir)> canInstall)
{
    const AppInstallState state =
        evaluateAppInstall(bundlePath, desktop.isOnReadOnlyVolume(bundlePath),
                           /*isTranslocated=*/false, homeDir, volumesRoot);
    if (state == AppInstallState::installed)
        co_return;
    // The copy is made with the user's own rights: the system-wide folder is offered only
    // where that works.
    const bool systemWide = canInstall ? canInstall(systemApplicationsDir)
                                       : canInstallInto(systemApplicationsDir);
    const QList<InstallDestination> choices = installDestinationChoices(homeDir, systemWide);
    auto choosing = prompt.chooseDestination(state, choices);
    const std::optional<int> chosen = co_await std::move(choosing);
    // No answer and an index outside the list both count as declining; with a single choice only 0
    // is accepted.
    if (!chosen || *chosen < 0 || *chosen >= choices.size())
        co_return;
    const QString dir = choices.at(*chosen).dir;
    QString installed;
    try {
        installed = move(bundlePath, dir, desktop);
    } catch (const core::Error& error) {
        // Shows the running file in its folder, so the user can drag it by hand as the failure
        // text suggests.
        desktop.revealInFileManager(bundlePath);
        prompt.showFailure(failureTitle, failureText(dir, error.description()));
        co_return;
    }
    relaunchInstalled(installed);
}

} // namespace MoveToApplications

} // namespace app
