#pragma once

#include "core/Error.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace platform {
class Desktop;
}

namespace app {

// Where the running single-file build (AppImage) sits.
enum class AppInstallState { installed, runningFromReadOnly, runningFromWritable };

struct InstallDestination {
    QString label;
    QString dir;
    bool operator==(const InstallDestination&) const = default;
};

// The rule: a build on a read-only volume or under the removable-volumes root counts as
// running from read-only; one directly inside the user's "Applications" folder or the
// system-wide install folder counts as installed; anything else as running from a writable
// place. Linux has no app translocation; `isTranslocated` is kept for the rule's shape.
AppInstallState evaluateAppInstall(const QString& bundlePath, bool isReadOnlyVolume,
                                   bool isTranslocated, const QString& homeDir,
                                   const QString& volumesRoot);

// The user's own folder first, then the system-wide one when `systemWide` is true: offered only
// where this user can install there, since the copy is made with the user's own rights.
QList<InstallDestination> installDestinationChoices(const QString& homeDir, bool systemWide);

namespace MoveToApplications {

inline const QString systemApplicationsDir = QStringLiteral("/opt/velmora");
// Copies are installed under one fixed name, whatever the downloaded file was called, so that
// a later install replaces the earlier copy and the uninstaller knows the exact path.
inline const QString installedFileName = QStringLiteral("Velmora.AppImage");

inline const QString promptTitle = QStringLiteral("Install Velmora?");
inline const QString notNowButton = QStringLiteral("Not Now");
inline const QString failureTitle = QStringLiteral("Couldn\u2019t install Velmora there");
QString promptText(AppInstallState state);
QString failureHint(const QString& chosenDir);
QString failureText(const QString& chosenDir, const QString& errorDescription);

// The path of the running single-file build: the absolute "APPIMAGE" path the AppImage runtime
// sets. None for any other kind of build (a package or a developer build), which has no
// install offer.
std::optional<QString> runningBundlePath(const std::optional<QString>& appImageVariable);
std::optional<QString> runningBundlePath();
// What a relaunch starts: the single-file build when there is one, else this executable.
QString relaunchTarget();

class InstallError final : public core::Error {
public:
    explicit InstallError(QString message)
        : m_message(std::move(message))
    {
    }
    QString description() const override { return m_message; }

private:
    QString m_message;
};

// Copies the build into `toDir` (made with its parents) as installedFileName, moving an
// earlier copy to the Trash first; the running file stays where it is. Returns the copy's
// path; throws InstallError.
QString move(const QString& bundlePath, const QString& toDir, platform::Desktop& desktop);
// Linux has no quarantine attribute; kept so the install sequence reads the same.
void dequarantine(const QString& path);

// The shell text of the relaunch: waits until `pid` is gone, then runs the program named by
// its first positional argument. The path is never part of the text.
QString relaunchWaitScript(qint64 pid);

struct RelaunchOperations {
    // Starts a detached program; false when it could not be started.
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    // Ends this process at once with status 0, without the usual quit.
    std::function<void()> exitNow;
    static RelaunchOperations standard();
};

// Starts "/bin/sh -c <script> velmora-relaunch <appPath>" detached (falling back to starting
// the program directly), then ends the process.
void relaunch(const QString& appPath, qint64 pid, const RelaunchOperations& operations);
void relaunch(const QString& appPath);

// The dialogs of the offer.
class Prompt {
public:
    virtual ~Prompt() = default;
    // The chosen destination's index, or nullopt for "Not Now".
    virtual QCoro::Task<std::optional<int>>
    chooseDestination(AppInstallState state, QList<InstallDestination> choices) = 0;
    // Shows the notice and returns; nothing waits for it to be read.
    virtual void showFailure(const QString& title, const QString& text) = 0;
};

// Whether this user can put a copy into `dir`: the folder, or when it does not exist the
// nearest folder above it that does, is a folder this user may write into.
bool canInstallInto(const QString& dir);

// The whole offer. Ends unless an install succeeded, in which case `relaunchInstalled` is
// called with the copy's path (in the application it never returns). `canInstall` tells
// whether the system-wide folder is offered; empty: canInstallInto. `prompt` and `desktop`
// must outlive the task.
QCoro::Task<void>
promptIfNeeded(QString bundlePath, QString homeDir, QString volumesRoot, Prompt& prompt,
               platform::Desktop& desktop,
               std::function<void(const QString& installedPath)> relaunchInstalled,
               std::function<bool(const QString& dir)> canInstall = {});

} // namespace MoveToApplications

} // namespace app
