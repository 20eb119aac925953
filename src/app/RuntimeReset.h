#pragma once

#include "platform/Setting.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace platform {
class Preferences;
}

namespace app {

// The folders the application keeps its things in, as the platform places them (on Linux the
// XDG folders behind platform::Paths).
struct AppFolders {
    QString applicationSupport; // "~/Library/Application Support"
    QString logs;               // "~/Library/Logs"
    QString caches;             // "~/Library/Caches"
    QString config;             // where the preferences file lives

    static AppFolders current();
};

// The full reset: armed by one preference, carried out early in the next launch, before any
// window work or hosting start, so that nothing of the app holds its folders open.
namespace RuntimeReset {

// Whether a full reset is armed ("pendingFullReset"): off unless a true is stored.
inline platform::Setting<bool> pendingSetting()
{
    return {QStringLiteral("pendingFullReset"), false};
}

struct Targets {
    QStringList directories;
    QString defaultsSuite;
    QStringList keychainServices;
    bool operator==(const Targets&) const = default;
};

struct Outcome {
    enum class Status { removed, absent, failed };
    QString target;
    Status status = Status::absent;
    QString reason; // set for failed only
    bool operator==(const Outcome&) const = default;
};

// The file operations the reset needs, injectable so that it can run against other folders.
struct FileOperations {
    std::function<bool(const QString& path)> exists;
    // Removes the path recursively (links are removed, not followed); the reason on failure.
    std::function<std::optional<QString>(const QString& path)> removeRecursively;

    static FileOperations standard();
};

using RemoveKeychain = std::function<void(const QString& service)>;
using RemoveDomain = std::function<void(const QString& suite)>;
using OnComplete = std::function<void(const QList<Outcome>&)>;

void arm(platform::Preferences& defaults);
bool isArmed(const platform::Preferences& defaults);

// Tarnwick in the application-support folder, Velmora in the logs folder and com.velmora.app
// in the caches folder; the "com.velmora.app" preferences; the keyring services of the local
// API secret, the account credentials and the AI vendor keys. Nothing else.
Targets targets(const AppFolders& folders);

// Runs the reset when armed; true when it ran. The flag is cleared even when a folder could
// not be removed, so a failed reset is not repeated at every launch.
bool runIfArmed(const AppFolders& folders, platform::Preferences& defaults,
                const FileOperations& files, const RemoveKeychain& removeKeychain,
                const RemoveDomain& removeDomain, const OnComplete& onComplete);
// The reset without looking at the flag and without the completion step.
QList<Outcome> perform(const AppFolders& folders, platform::Preferences& defaults,
                       const FileOperations& files, const RemoveKeychain& removeKeychain,
                       const RemoveDomain& removeDomain);

QString reportText(const QList<Outcome>& outcomes);

// Appends "full reset ran" and the report to the setup log in `logsFolder`/Velmora (made again
// after the reset removed it) and hands the report to `writeDiagnostics` when one is given.
void defaultOnComplete(const QList<Outcome>& outcomes, const QString& logsFolder,
                       const QDateTime& now = QDateTime::currentDateTimeUtc(),
                       const std::function<void(const QString& report)>& writeDiagnostics = {});

inline const QString performedLogLine = QStringLiteral(
    "Velmora: reset performed \u2014 runtime, data, sign-in and prefs wiped; setting up from "
    "scratch");

} // namespace RuntimeReset

} // namespace app
