#pragma once

#include "EncryptedSpace.h"
#include "StorageStoredItems.h"

#include "core/ProcessRunner.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace core {
class Sleeper;
namespace detail {
class ResumeLatch;
}
} // namespace core
namespace platform {
class Preferences;
class SecretStore;
} // namespace platform

namespace storage {

// The application's encrypted Runner space. On Linux it is a gocryptfs file system: its
// encrypted folder ("Velmora.gocryptfs") lies at the root of the chosen disk, and it is
// mounted through FUSE at a mount point of ours. The space is known by the UUID of the file
// system that holds it (never by a device name, which changes between plug-ins): that UUID
// is the preference "io.tovel.tarnwick.encrypted-volume-uuid" and the account of its
// passphrase in the keyring. The passphrase (the recovery phrase's words joined with blanks,
// the line the user saved) reaches gocryptfs on its standard input only, never on a command
// line, and is never logged.
//
// Made once by the application; it must outlive the tasks it starts.
class EncryptedVolume final : public EncryptedSpace {
public:
    static inline const QString volumeName = QStringLiteral("Velmora");
    static inline const QString configKey = encryptedVolumeSetting().key;
    static inline const QString keychainService = volumePassphraseService;
    // The encrypted folder at the root of the disk.
    static inline const QString cipherFolderName = QStringLiteral("Velmora.gocryptfs");
    static inline const QString gocryptfsProgram = QStringLiteral("/usr/bin/gocryptfs");
    static inline const QString fusermountProgram = QStringLiteral("/usr/bin/fusermount3");
    static inline const QString mountedFileSystemType = QStringLiteral("fuse.gocryptfs");
    // gocryptfs's exit status for a passphrase that does not open the space.
    static constexpr int wrongPassphraseStatus = 12;

    struct Dependencies {
        core::ProcessRunner* processes = nullptr;
        platform::SecretStore* secrets = nullptr;
        platform::Preferences* defaults = nullptr;
        // Appends one line to the setup log.
        std::function<void(const QString&)> log;
        core::Sleeper* sleeper = nullptr; // required: the waits for the mount
        QString mountPoint;               // defaultMountPoint() when empty
    };

    explicit EncryptedVolume(Dependencies dependencies);

    // "$XDG_RUNTIME_DIR/velmora/Velmora", else "Velmora/Volumes/Velmora" in the application's
    // data folder: a place of the user's own, outside every folder a reset removes.
    static QString defaultMountPoint();
    const QString& mountPoint() const { return m_mountPoint; }
    // The Runner store's folder inside the mounted space.
    QString storeFolder() const;
    // Where the space's encrypted folder lies on a disk mounted at `diskPath`.
    static QString cipherFolder(const QString& diskPath);

    // Makes a new space in the (empty) encrypted folder, with the passphrase on standard input.
    static core::ToolRun createPlan(const QString& cipherFolder, const QString& passphrase);
    // Opens the space of the encrypted folder at the mount point, with the passphrase on
    // standard input.
    static core::ToolRun unlockPlan(const QString& cipherFolder, const QString& mountPoint,
                                    const QString& passphrase);

    // The configured identifier: the preference when it holds a non-empty text, else the
    // UUID of the mounted space, else the account of a stored passphrase (written back to the
    // preference when found either way).
    static QCoro::Task<std::optional<QString>>
    resolveConfiguredUUID(platform::Preferences& defaults,
                          std::function<QCoro::Task<std::optional<QString>>()> diskUUID,
                          std::function<QCoro::Task<std::optional<QString>>()> keychainUUID);
    static bool shouldRemount(bool configured, bool mounted, bool hostingRunning)
    {
        return configured && hostingRunning && !mounted;
    }

    // The UUID of the disk holding the gocryptfs space mounted at the mount point; none when
    // nothing, or something other than a gocryptfs space, is mounted there.
    QCoro::Task<std::optional<QString>> mountedVolumeUUID();
    QCoro::Task<std::optional<QString>> keychainAccountUUID();
    // Whether a space is mounted and answering at the mount point (a space whose gocryptfs
    // has gone is not).
    QCoro::Task<bool> isMounted();
    QCoro::Task<std::optional<QString>> loadPassphrase(QString volumeUUID);
    QCoro::Task<bool> storePassphrase(QString passphrase, QString volumeUUID);
    QCoro::Task<std::optional<QString>> currentRecoveryPhrase();
    QCoro::Task<std::optional<QString>> configuredUUID();

    // The outcome of one unlock: the exit status (-1 when gocryptfs could not start, or the
    // disk is not there), its trimmed output, and the writing of the passphrase that opened it.
    struct UnlockOutcome {
        int status = -1;
        QString output;
        bool started = false;
        QString passphrase;
    };
    // Opens the configured space of `volumeUUID` with `passphrase` at the mount point, however
    // the phrase is written (core::phraseWords). A space that opens only with the "-" writing
    // of earlier versions is given the saved writing (blanks) as its passphrase, in the keyring
    // too.
    QCoro::Task<UnlockOutcome> unlock(QString volumeUUID, QString passphrase);

    // Opens the configured space with a recovery phrase the user typed (any writing of its
    // words) and, once it opened, puts its key in the keyring. None when it opened; else the
    // text that says why not.
    QCoro::Task<std::optional<QString>> unlockWithPhrase(QString typed);

    QCoro::Task<void> unlockAndWaitIfConfigured() override;
    QCoro::Task<void> autoUnlockIfConfigured(std::function<void(const QString&)> status) override;
    QCoro::Task<bool> healIfNeeded(bool hostingRunning, std::function<void(const QString&)> status,
                                   core::CancelToken cancel) override;

    // Runs `job` on a low-priority worker thread; returns at once.
    static void startOnUtilityThread(std::function<void()> job);

    static inline const QString noKeyStatus = QStringLiteral(
        "Encrypted Runner space: no key in the keyring — enter the recovery phrase in Storage.");
    static inline const QString unlockedStatus = QStringLiteral("Encrypted Runner space unlocked.");
    static inline const QString failedStatus =
        QStringLiteral("Encrypted Runner space could not be unlocked — is the disk connected?");
    static inline const QString phraseLengthMessage =
        QStringLiteral("A recovery phrase has eight words — type all of them, in order.");
    static inline const QString noSpaceMessage =
        QStringLiteral("No encrypted space is configured on this computer.");
    static inline const QString alreadyOpenMessage =
        QStringLiteral("The encrypted space is open already.");
    static inline const QString wrongPhraseMessage = QStringLiteral(
        "That phrase doesn’t open the space — check each word against your saved copy.");
    static inline const QString keyNotStoredMessage = QStringLiteral(
        "The space is open, but its key couldn’t be stored in your keyring — try again.");
    static inline const QString droppedStatus =
        QStringLiteral("Encrypted Runner space dropped (disk re-enumerated) — remounting…");

private:
    enum class MountState { absent, mounted, stale };
    struct HealCheck {
        bool done = false;
        bool remount = false;
        core::detail::ResumeLatch* latch = nullptr; // the waiting heal's, while it waits
    };
    QCoro::Task<void> checkForRemount(bool hostingRunning, std::shared_ptr<HealCheck> check);
    QCoro::Task<MountState> mountState();
    QCoro::Task<void> unlockAndWait();
    QCoro::Task<void> autoUnlock(std::function<void(const QString&)> status);
    QCoro::Task<void> rekeyToSpaceForm(QString cipher, QString volumeUUID, QString opened);
    void log(const QString& message) const;

    Dependencies m_dependencies;
    QString m_mountPoint;
};

} // namespace storage
