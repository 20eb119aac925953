#pragma once

#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace hosting {

// The fixed folders the hosting keeps on this computer, their environment overrides and the
// README in the project folder. Every operation is a pure function of its arguments except
// writeReadmeIfMissing().
//
// `appSupport` is the user's application-support folder (platform::Paths::applicationSupport())
// without a trailing slash; the project folder is "Tarnwick" inside it. Paths are joined as
// plain text: nothing is escaped, normalised or tested for existence.
namespace GuestStorage {

inline const QString workingDirEnvKey = QStringLiteral("TARNWICK_GUEST_DIR");
inline const QString backupDirEnvKey = QStringLiteral("TARNWICK_BACKUP_DIR");
inline const QString sourceDirEnvKey = QStringLiteral("TARNWICK_SOURCE_DIR");
inline const QString hostDataDirEnvKey = QStringLiteral("TARNWICK_HOST_DATA_DIR");
inline const QString readmeFileName = QStringLiteral("README.txt");

using Environment = QMap<QString, QString>;

// appSupport + "/Tarnwick": the base folder of the README.
QString projectDir(const QString& appSupport);
// appSupport + "/Tarnwick/data"
QString defaultDataDir(const QString& appSupport);
// The data folder the machine shares with the guest: "TARNWICK_HOST_DATA_DIR" unchanged when it
// is set and not empty, else defaultDataDir(). The Runner folders live in it; the application
// works it out once (prepareHostDataDir) and hands it around as storage::RunnerDataFolder.
QString hostDataDir(const Environment& env, const QString& appSupport);
// hostDataDir(); when that is the default folder, the README is first written into the project
// folder (writeReadmeIfMissing). The application makes its data folder from this once.
QString prepareHostDataDir(const Environment& env, const QString& appSupport);
// Whether a Runner id (which comes from the guest) names exactly one folder inside "buckets":
// not empty, not "." or "..", and without "/" or NUL.
bool isSafeRunnerId(const QString& bucketId);
// appSupport + "/Tarnwick/guest-build"
QString defaultInternalDir(const QString& appSupport);
// "TARNWICK_GUEST_DIR" (trimmed, when not blank), else defaultInternalDir().
QString workingDir(const Environment& env, const QString& appSupport);
// "TARNWICK_BACKUP_DIR" (trimmed, when not blank), else workingDir() + "/backups".
QString backupDir(const Environment& env, const QString& appSupport);
// "TARNWICK_SOURCE_DIR" (trimmed, when not blank), else appSupport + "/Tarnwick/service-source".
QString sourceDir(const Environment& env, const QString& appSupport);

// Whether two folders are the same or one lies inside the other, after making them absolute
// (relative to the current folder) and removing ".", ".." and empty components. Case
// matters and symbolic links are not followed.
bool pathsOverlap(const QString& a, const QString& b);

QString readmeContent(const QString& appName);
// Writes the README into `baseDir` unless anything exists at its path; true when this call
// wrote it. The base folder is not created; any failure gives false.
bool writeReadmeIfMissing(const QString& baseDir);

// The process environment as a map, for the override lookups.
Environment processEnvironment();

} // namespace GuestStorage

// The folder "Velmora Volumes" in the user's Documents folder, holding the Runners' folder
// volumes on this computer and shared into the machine under the tag "velmoravolumes".
namespace HostVolumesRoot {

inline const QString folderName = QStringLiteral("Velmora Volumes");
inline const QString shareTag = QStringLiteral("velmoravolumes");

// Creates a folder with its missing parents; an existing folder is success.
using CreateDirectory = std::function<bool(const QString& path)>;
bool createDirectoryWithParents(const QString& path);

// documents + "/Velmora Volumes" when `createDirectory` succeeded on it, nullopt otherwise.
// `documents` defaults to platform::Paths::documents().
std::optional<QString>
ensureRoot(const std::optional<QString>& documents = std::nullopt,
           const CreateDirectory& createDirectory = createDirectoryWithParents);

using ShareMap = QMap<QString, QString>; // tag -> folder
// `base` with the root under "velmoravolumes" when there is a root; `base` unchanged otherwise.
ShareMap shares(ShareMap base, const std::optional<QString>& volumesRoot);

} // namespace HostVolumesRoot

} // namespace hosting
