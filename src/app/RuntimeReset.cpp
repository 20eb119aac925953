/*
 * Wipes the application's folders, keyring entries and preferences when a stored flag asks for it.
 * arm sets the flag, and a later runIfArmed checks it, lets perform do the removal and then hands
 * the outcomes to the completion step. The removal steps come in as functions, with
 * FileOperations::standard supplying the real file ones. reportText turns the outcomes into the
 * text that defaultOnComplete logs.
 */
#include "RuntimeReset.h"

#include "KeyringItems.h"

#include "core/AtomicFile.h"
#include "core/HeldFolder.h"
#include "hosting/SetupLog.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace app {

AppFolders AppFolders::current()
{
    // The values are matched to the fields by position, so their order must follow the struct's
    // declaration.
    return {platform::Paths::applicationSupport(), platform::Paths::logs(),
            platform::Paths::caches(), platform::Paths::config()};
}

namespace RuntimeReset {

namespace {

std::filesystem::path nativePath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace

FileOperations FileOperations::standard()
{
    FileOperations operations;
    operations.exists = [](const QString& path) {
        std::error_code error;
        // symlink_status does not follow links, so a link whose target is gone still counts as
        // existing and gets removed. The error_code overload reports failures without throwing.
        return std::filesystem::exists(std::filesystem::symlink_status(nativePath(path), error));
    };
    // Never through a mount: a disk mounted below a folder (the encrypted space's mount point,
    // say) keeps what it holds, and the folder is reported as not removed.
    operations.removeRecursively = [](const QString& path) -> std::optional<QString> {
        const QFileInfo info(path);
        try {
            // The entry is removed by name from its held parent folder. A core::FileError becomes
            // the reason text; an empty optional means success.
            core::HeldFolder(info.absolutePath()).removeEntry(info.fileName());
        } catch (const core::FileError& error) {
            return error.description();
        }
        return std::nullopt;
    };
    return operations;
}

void arm(platform::Preferences& defaults)
{
    pendingSetting().write(defaults, true);
}

bool isArmed(const platform::Preferences& defaults)
{
    return pendingSetting().read(defaults);
}

Targets targets(const AppFolders& folders)
{
    QStringList services;
    // The list follows the removedByReset mark of each keyring item, so a new item joins the reset
    // by being marked, without a change here.
    for (const core::KeyringItem& item : keyringItems())
        if (item.removedByReset)
            services.append(item.service);
    return {{folders.applicationSupport + u"/Tarnwick", folders.logs + u"/Velmora",
             folders.caches + u"/com.velmora.app"},
            QStringLiteral("com.velmora.app"),
            services};
}

// One folder's failure does not stop the rest: it is recorded, and the later folders, the keyring
// and the preferences are still handled. The function arguments are called without a check, so
// each must be set. Only folders produce outcomes.
QList<Outcome> perform(const AppFolders& folders, platform::Preferences& defaults,
                       const FileOperations& files, const RemoveKeychain& removeKeychain,
                       const RemoveDomain& removeDomain)
{
    const Targets what = targets(folders);
    QList<Outcome> outcomes;
    for (const QString& directory : what.directories) {
        if (!files.exists(directory)) {
            outcomes.append({directory, Outcome::Status::absent, {}});
            continue;
        }
        if (const std::optional<QString> reason = files.removeRecursively(directory))
            outcomes.append({directory, Outcome::Status::failed, *reason});
        else
            outcomes.append({directory, Outcome::Status::removed, {}});
    }
    for (const QString& service : what.keychainServices)
        removeKeychain(service);
    removeDomain(what.defaultsSuite);
    // Cleared last: if the process ends while folders are being removed, the flag still stands and
    // the next run starts over, listing folders already gone as absent.
    defaults.remove(pendingSetting().key);
    return outcomes;
}

bool runIfArmed(const AppFolders& folders, platform::Preferences& defaults,
                const FileOperations& files, const RemoveKeychain& removeKeychain,
                const RemoveDomain& removeDomain, const OnComplete& onComplete)
{
    if (!isArmed(defaults))
        return false;
    // The flag is already cleared when onComplete runs. The result is true even if some outcomes
    // failed.
    const QList<Outcome> outcomes = perform(folders, defaults, files, removeKeychain, removeDomain);
    if (onComplete)
        onComplete(outcomes);
    return true;
}

// Absent targets do not count as failures: one removed, one absent and one failed target give
// "INCOMPLETE" with 1 item, while an empty list gives "CLEAN".
QString reportText(const QList<Outcome>& outcomes)
{
    QStringList lines{QStringLiteral("Reset report:")};
    int failed = 0;
    for (const Outcome& outcome : outcomes) {
        switch (outcome.status) {
        case Outcome::Status::removed:
            // The status words are padded to equal width so that the targets line up.
            lines.append(u"  \u2713 removed  " + outcome.target);
            break;
        case Outcome::Status::absent:
            lines.append(u"  \u00b7 absent   " + outcome.target);
            break;
        case Outcome::Status::failed:
            ++failed;
            lines.append(u"  \u2717 FAILED   " + outcome.target + u" \u2014 " + outcome.reason);
            break;
        }
    }
    if (failed > 0) {
        lines.append(u"Result: INCOMPLETE \u2014 " + QString::number(failed) +
                     u" item(s) could not be removed.");
        lines.append(QStringLiteral(
            "Fix: fully quit Velmora first (a live VM keeps the runtime image locked), check "
            "folder permissions, then reset again."));
    } else {
        lines.append(
            QStringLiteral("Result: CLEAN \u2014 the next launch reinstalls from scratch."));
    }
    return lines.join(u'\n');
}

// Must be called after perform, because the log lies in a folder that the reset deletes and an
// earlier entry would be lost.
void defaultOnComplete(const QList<Outcome>& outcomes, const QString& logsFolder,
                       const QDateTime& now,
                       const std::function<void(const QString& report)>& writeDiagnostics)
{
    const QString report = reportText(outcomes);
    hosting::SetupLog(logsFolder + u"/Velmora").log(u"full reset ran\n" + report, now);
    if (writeDiagnostics)
        writeDiagnostics(report);
}

} // namespace RuntimeReset

} // namespace app
