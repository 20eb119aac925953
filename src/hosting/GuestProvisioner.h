#pragma once

#include "core/CancelToken.h"
#include "core/Error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace core {
class ProcessRunner;
class Sleeper;
} // namespace core

namespace hosting {

class SetupLog;

// Puts in place what the machine needs before its first boot (and after a reset removed its
// disk): the raw disk "ubuntu.img" and the seed disk "seed.img" in the guest folder, and the
// guest service's code in the service-source folder. The compressed image named by a manifest
// on the service's web host is downloaded (resumable, retried) or taken from a verified cache,
// checked against its SHA-256 and unpacked sparsely. Every step writes a setup-log line.
namespace GuestProvisioner {

inline const QString manifestPath = QStringLiteral("/updates/guest-manifest.json");
inline const QString diskFileName = QStringLiteral("ubuntu.img");
inline const QString installingFileName = QStringLiteral("ubuntu.img.installing");
inline const QString downloadFileName = QStringLiteral("ubuntu.img.gz.download");
inline const QString seedFileName = QStringLiteral("seed.img");
inline const QString cacheSuffix = QStringLiteral(".img.gz");
inline const QString serviceSourceResource = QStringLiteral("service-source");
inline const QString seedResource = QStringLiteral("guest-build/seed.img");

// "/updates/guest-manifest.json" on the service's web host (platform::ServiceHosts).
QUrl manifestURL();

struct Manifest {
    QString version;
    QUrl url;       // absolute
    QString sha256; // hexadecimal, either case
    qint64 bytes = 0;

    // Throws core::json::DecodingError when a key is missing or mistyped, or "url" is not an
    // absolute address.
    static Manifest fromJson(const QByteArray& body);
};

struct Phase {
    enum class Kind { Downloading, Verifying, Installing, Done };
    Kind kind = Kind::Downloading;
    qint64 received = 0; // Downloading only
    qint64 total = 0;    // Downloading only

    static Phase downloading(qint64 received, qint64 total)
    {
        return {Kind::Downloading, received, total};
    }
    static Phase verifying() { return {Kind::Verifying, 0, 0}; }
    static Phase installing() { return {Kind::Installing, 0, 0}; }
    static Phase done() { return {Kind::Done, 0, 0}; }

    bool operator==(const Phase&) const = default;
};
using PhaseCallback = std::function<void(const Phase&)>;

class ProvisionError final : public core::Error {
public:
    enum class Kind {
        Download,
        DecompressFailed,
        BadManifest,
        ChecksumMismatch,
        MissingBundledPayload
    };

    static ProvisionError download(int status) { return {Kind::Download, status, {}}; }
    static ProvisionError decompressFailed(QString message)
    {
        return {Kind::DecompressFailed, 0, std::move(message)};
    }
    static ProvisionError badManifest() { return {Kind::BadManifest, 0, {}}; }
    static ProvisionError checksumMismatch() { return {Kind::ChecksumMismatch, 0, {}}; }
    static ProvisionError missingBundledPayload() { return {Kind::MissingBundledPayload, 0, {}}; }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    const QString& message() const { return m_message; }
    QString description() const override;

private:
    ProvisionError(Kind kind, int status, QString message)
        : m_kind(kind)
        , m_status(status)
        , m_message(std::move(message))
    {
    }
    Kind m_kind;
    int m_status;
    QString m_message;
};

// What provision() works with besides its folders.
struct Tools {
    QNetworkAccessManager* session = nullptr; // the manifest request and the downloads
    core::ProcessRunner* processes = nullptr; // runs the unpack
    core::Sleeper* sleeper = nullptr;         // required: waits between download attempts
    const SetupLog* log = nullptr;            // required: the steps are noted there
    core::CancelToken cancel;                 // observed before and during every download
};

// Makes "ubuntu.img" exist in `guestDir`. Runs on the calling thread's event loop, with the
// blocking file work (copies, hashing) on worker threads; `onPhase` is called on the calling
// thread. Throws ProvisionError, DownloadTransportError, core::FileError, core::ProcessError or
// core::CancelledError.
QCoro::Task<void> provision(QUrl manifestURL, QString guestDir, QString sourceDir,
                            QString resourceURL, QString cacheDir, PhaseCallback onPhase,
                            Tools tools);

// True when "ubuntu.img" does not exist in `guestDir`; nothing else is looked at.
bool needsProvisioning(const QString& guestDir);

// `appSupport` + "/Velmora/runtime-image": where the verified compressed image is kept.
QString imageCacheDir(const QString& appSupport);
// folder + "/" + lower-cased digest + ".img.gz"
QString cacheURL(const QString& digest, const QString& folder);

// The bytes between two progress reports of a download of `totalBytes`: a 200th of it, but
// never less than 1 MiB.
qint64 progressStep(qint64 totalBytes);

// Blocking file work; run these off the GUI thread.

// The cached image for `digest` when it exists, can be read and its SHA-256 matches.
std::optional<QString> cachedImage(const QString& digest, const QString& folder);
// Lower-case hexadecimal SHA-256 of the file's content; throws core::FileError.
QString sha256Hex(const QString& file);
// Keeps a copy of `file` as the only ".img.gz" of `folder`; throws core::FileError.
void cacheImage(const QString& file, const QString& digest, const QString& folder);
// Copies the seed disk into `guestDir` and each entry of the resource folder "service-source"
// over its namesake in `sourceDir`, leaving other entries alone. Throws ProvisionError
// (missingBundledPayload) or core::FileError.
bool installBundledPayload(const QString& resourceURL, const QString& guestDir,
                           const QString& sourceDir);
// Free space of the volume holding `path` (or its nearest existing parent), "unknown" when
// it cannot be read.
QString freeDiskString(const QString& path);

// Removes what a killed setup left in the guest folder: partial downloads ("velmora-dl-…"), a
// verified download not yet unpacked (downloadFileName) and a half-unpacked disk
// (installingFileName). Only regular files go; returns their names.
QStringList removeLeftovers(const QString& guestDir);

// Unpacks a gzip file into a sparse file at `destination` with gzip and dd under bash.
// Throws ProvisionError (decompressFailed, with the tools' error text) or core::ProcessError
// when bash cannot be started.
QCoro::Task<void> gunzip(QString source, QString destination, core::ProcessRunner& processes);
// The script gunzip runs: $1 is the source, $2 the destination.
extern const QString unpackScript;

// Copies the resource folder "service-source" over `sourceDir` when `appVersion` differs from
// the one synced last (or the last sync did not finish): each entry is copied to a staging
// name and swapped in with one rename; entries an earlier sync installed that the resources
// no longer have are removed; the markers ".synced-manifest" and ".synced-app-version" are
// written last. False when there was nothing to do. Blocking; throws core::FileError.
bool syncBundledServiceSource(const QString& resourceURL, const QString& sourceDir,
                              const QString& appVersion);
inline const QString syncedVersionFileName = QStringLiteral(".synced-app-version");
inline const QString syncedManifestFileName = QStringLiteral(".synced-manifest");
// Entries of the service-source folder that a sync never removes.
bool isPreservedServiceSourceName(const QString& name);

} // namespace GuestProvisioner

} // namespace hosting
