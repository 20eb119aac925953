/*
 * Finds, opens and re-opens a gocryptfs space and keeps the keyring in step with the passphrase
 * that opens it. The disk's file-system UUID ties the parts together: it picks the mount holding
 * the encrypted folder, names the keyring entry and sits in the preferences.
 * unlockAndWaitIfConfigured, autoUnlockIfConfigured and unlockWithPhrase share one path:
 * configuredUUID, then mountState, then unlock, which may go on to rekeyToSpaceForm. healIfNeeded
 * checks first through checkForRemount and then starts the same automatic unlock. Mounts are read
 * afresh each time they are needed, and keyring calls go to another thread because they may block.
 */
#include "EncryptedVolume.h"

#include "RecoveryPhrase.h"
#include "RunnerStorage.h"

#include "core/AtomicFile.h"
#include "core/Detach.h"
#include "core/OffThread.h"
#include "core/PhraseText.h"
#include "core/ResumeLatch.h"
#include "core/Sleeper.h"
#include "platform/MountTable.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <cerrno>

#include <sys/statvfs.h>

namespace storage {

namespace {

constexpr std::chrono::seconds unlockTimeout{60};
constexpr std::chrono::minutes createTimeout{2};
constexpr std::chrono::seconds unmountTimeout{10};
constexpr std::chrono::milliseconds mountPollInterval{500};
constexpr int mountPollPasses = 24;

QString shortId(const QString& uuid)
{
    return uuid.left(8) + u'…';
}

} // namespace

// The mount point is read from m_dependencies because the parameter has been moved from by then,
// so m_dependencies must stay declared before m_mountPoint. The four asserted pointers are used
// later without a null check; the log callback may be left out, as log tests it.
EncryptedVolume::EncryptedVolume(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
    , m_mountPoint(m_dependencies.mountPoint.isEmpty() ? defaultMountPoint()
                                                       : m_dependencies.mountPoint)
{
    Q_ASSERT(m_dependencies.processes && m_dependencies.secrets && m_dependencies.defaults &&
             m_dependencies.sleeper);
}

// An XDG_RUNTIME_DIR that is unset or relative is passed over for the application support folder.
// With /run/user/1000 the result begins with /run/user/1000/velmora/.
QString EncryptedVolume::defaultMountPoint()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(u'/'))
        return QDir::cleanPath(runtime) + u"/velmora/" + volumeName;
    return platform::Paths::applicationSupport() + u"/Velmora/Volumes/" + volumeName;
}

QString EncryptedVolume::storeFolder() const
{
    return RunnerStorage::targetPath(m_mountPoint);
}

QString EncryptedVolume::cipherFolder(const QString& diskPath)
{
    if (diskPath.endsWith(u'/'))
        return diskPath + cipherFolderName;
    return diskPath + u'/' + cipherFolderName;
}

core::ToolRun EncryptedVolume::createPlan(const QString& cipherFolder, const QString& passphrase)
{
    // gocryptfs reads the passphrase from standard input when that is no terminal; "--" ends
    // the options, so no folder name is ever read as one.
    core::ToolRun run;
    run.title = u"Creating the encrypted “" + volumeName + u"” space";
    run.program = gocryptfsProgram;
    run.arguments = {QStringLiteral("-init"), QStringLiteral("-q"), QStringLiteral("--"),
                     cipherFolder};
    run.standardInput = passphrase.toUtf8() + '\n';
    run.timeLimit = createTimeout;
    run.mergeOutput = true;
    return run;
}

// gocryptfs goes into the background by default once the mount is up, so the time limit covers
// deriving the key and mounting, not the life of the mount.
core::ToolRun EncryptedVolume::unlockPlan(const QString& cipherFolder, const QString& mountPoint,
                                          const QString& passphrase)
{
    core::ToolRun run;
    run.title = QStringLiteral("Unlocking the encrypted space");
    run.program = gocryptfsProgram;
    run.arguments = {QStringLiteral("-q"), QStringLiteral("--"), cipherFolder, mountPoint};
    run.standardInput = passphrase.toUtf8() + '\n';
    run.timeLimit = unlockTimeout;
    run.mergeOutput = true;
    return run;
}

// Asks the preferences first, then the mounted disk, then the keyring, each only when the one
// before gave none. What is found is written back, so the next call stops at the preferences. An
// empty stored value counts as unset.
QCoro::Task<std::optional<QString>> EncryptedVolume::resolveConfiguredUUID(
    platform::Preferences& defaults, std::function<QCoro::Task<std::optional<QString>>()> diskUUID,
    std::function<QCoro::Task<std::optional<QString>>()> keychainUUID)
{
    if (const std::optional<QString> stored = encryptedVolumeSetting().stored(defaults);
        stored && !stored->isEmpty())
        co_return stored;
    std::optional<QString> found = co_await diskUUID();
    if (!found)
        found = co_await keychainUUID();
    if (!found || found->isEmpty())
        co_return std::nullopt;
    encryptedVolumeSetting().write(defaults, *found);
    co_return found;
}

QCoro::Task<std::optional<QString>> EncryptedVolume::configuredUUID()
{
    return resolveConfiguredUUID(
        *m_dependencies.defaults, [this] { return mountedVolumeUUID(); },
        [this] { return keychainAccountUUID(); });
}

// An unreadable mount table counts as absent, the same as no mount at the mount point. Stale is
// the case that unlock clears away before it mounts again.
QCoro::Task<EncryptedVolume::MountState> EncryptedVolume::mountState()
{
    const std::optional<QList<platform::MountEntry>> mounts =
        co_await platform::MountTable::readMounts(*m_dependencies.processes);
    if (!mounts || !platform::MountTable::mountAt(*mounts, m_mountPoint))
        co_return MountState::absent;
    // A FUSE mount whose daemon has gone stays listed but answers "not connected". statvfs
    // always reaches the daemon (a stat may be answered from the kernel's cache). It runs on a
    // thread of its own: a hung daemon may never answer.
    const QByteArray path = QFile::encodeName(m_mountPoint);
    auto probe = core::offThread(
        [path] {
            struct statvfs info {};
            return ::statvfs(path.constData(), &info) == 0;
        },
        core::OffThreadPlace::ownThread);
    const bool answers = co_await std::move(probe);
    co_return answers ? MountState::mounted : MountState::stale;
}

QCoro::Task<bool> EncryptedVolume::isMounted()
{
    co_return co_await mountState() == MountState::mounted;
}

// Works back from the mount to its disk: the source of the gocryptfs entry is the encrypted
// folder, the parent of that folder is looked up in the same table, and the UUID of the mount
// holding it is the answer. Source /mnt/a/space leads to /mnt/a; source /space leads to the root.
QCoro::Task<std::optional<QString>> EncryptedVolume::mountedVolumeUUID()
{
    const std::optional<QList<platform::MountEntry>> mounts =
        co_await platform::MountTable::readMounts(*m_dependencies.processes);
    if (!mounts)
        co_return std::nullopt;
    const std::optional<platform::MountEntry> space =
        platform::MountTable::mountAt(*mounts, m_mountPoint);
    // Only a gocryptfs space counts: a plain folder mounted there is not encrypted.
    if (!space || space->fsType != mountedFileSystemType || !space->source.startsWith(u'/'))
        co_return std::nullopt;
    const QString cipher = QDir::cleanPath(space->source);
    const QString disk = cipher.section(u'/', 0, -2);
    const std::optional<platform::MountEntry> holder =
        platform::MountTable::mountHolding(*mounts, disk.isEmpty() ? QStringLiteral("/") : disk);
    if (!holder || holder->uuid.isEmpty())
        co_return std::nullopt;
    co_return holder->uuid;
}

// Keyring accounts are the disks' UUIDs, as storePassphrase writes them, so the first account
// under this service names a disk even when nothing is mounted.
QCoro::Task<std::optional<QString>> EncryptedVolume::keychainAccountUUID()
{
    platform::SecretStore* secrets = m_dependencies.secrets;
    auto lookup = core::offThread([secrets] { return secrets->firstAccount(keychainService); });
    std::optional<QString> account = co_await std::move(lookup);
    if (!account || account->isEmpty())
        co_return std::nullopt;
    co_return account;
}

QCoro::Task<std::optional<QString>> EncryptedVolume::loadPassphrase(QString volumeUUID)
{
    platform::SecretStore* secrets = m_dependencies.secrets;
    auto lookup = core::offThread(
        [secrets, volumeUUID] { return secrets->read(keychainService, volumeUUID); });
    const platform::SecretStore::ReadResult read = co_await std::move(lookup);
    if (!read.ok())
        co_return std::nullopt;
    co_return QString::fromUtf8(read.data);
}

QCoro::Task<bool> EncryptedVolume::storePassphrase(QString passphrase, QString volumeUUID)
{
    platform::SecretStore* secrets = m_dependencies.secrets;
    auto store = core::offThread([secrets, passphrase, volumeUUID] {
        return secrets->write(keychainService, volumeUUID, passphrase.toUtf8());
    });
    const platform::SecretStore::WriteResult written = co_await std::move(store);
    co_return written.ok;
}

// Prefers the space that is open now and falls back to the first keyring account when there is
// none. With a space open but no key stored for it, the answer is none, not another space's
// phrase.
QCoro::Task<std::optional<QString>> EncryptedVolume::currentRecoveryPhrase()
{
    std::optional<QString> uuid = co_await mountedVolumeUUID();
    if (!uuid)
        uuid = co_await keychainAccountUUID();
    if (!uuid)
        co_return std::nullopt;
    co_return co_await loadPassphrase(*uuid);
}

// Mounts the space of the given disk and reports how it went. started is false and status -1 when
// gocryptfs never ran; otherwise status is its exit code, or -1 after a crash or a timeout, and
// passphrase holds the writing that opened the space. It does not ask whether the space is mounted
// already: the callers here check that first.
QCoro::Task<EncryptedVolume::UnlockOutcome> EncryptedVolume::unlock(QString volumeUUID,
                                                                    QString passphrase)
{
    core::ProcessRunner& processes = *m_dependencies.processes;
    const std::optional<QList<platform::MountEntry>> mounts =
        co_await platform::MountTable::readMounts(processes);
    // The disk's file system may be mounted more than once (btrfs subvolumes, bind mounts):
    // the mount whose root holds the encrypted folder, else the first.
    std::optional<platform::MountEntry> disk;
    for (const platform::MountEntry& entry : mounts.value_or(QList<platform::MountEntry>())) {
        if (entry.uuid.isEmpty() || entry.uuid.compare(volumeUUID, Qt::CaseInsensitive) != 0)
            continue;
        // A match that has the folder ends the search; one without it is kept only as a fallback,
        // so a btrfs subvolume listed first does not hide the mount that has the folder.
        if (QFileInfo(cipherFolder(entry.target)).isDir()) {
            disk = entry;
            break;
        }
        if (!disk)
            disk = entry;
    }
    if (!disk)
        co_return UnlockOutcome{
            -1, QStringLiteral("the disk holding the space is not mounted"), false, {}};

    // A space whose gocryptfs has gone leaves a dead mount behind: take it away first.
    if (co_await mountState() == MountState::stale) {
        // -u unmounts and -z does so lazily, so the dead mount leaves the table even while a
        // process still has files open in it. Left in place, it would stand in the way of the new
        // mount.
        core::ToolRun unmount;
        unmount.title = QStringLiteral("Taking away the dead mount of the encrypted space");
        unmount.program = fusermountProgram;
        unmount.arguments = {QStringLiteral("-u"), QStringLiteral("-z"), QStringLiteral("--"),
                             m_mountPoint};
        unmount.mergeOutput = true;
        unmount.timeLimit = unmountTimeout;
        try {
            co_await processes.run(unmount);
        } catch (const core::ProcessError&) {
            // gocryptfs then reports why it cannot mount
        }
    }
    // The mount point is the user's own: made private to them, never a shared folder.
    try {
        core::ensureFolder(m_mountPoint, core::FileAccess::Private);
    } catch (const core::FileError&) {
        // gocryptfs then reports why it cannot mount
    }

    // The passphrase as given first, then its other writings: the words joined with blanks
    // (how the space is made and the user saved it) and with "-" (how earlier versions made
    // it). Only a refused passphrase leads to the next.
    const QString cipher = cipherFolder(disk->target);
    // "one-two" as given adds "one two" and drops the equal "-" form, so there are two tries; "one
    // two" as given adds "one-two".
    QStringList writings{passphrase};
    for (const QString& form : {core::phraseSpaceForm(passphrase), core::phraseKeyForm(passphrase)})
        if (!form.isEmpty() && !writings.contains(form))
            writings.append(form);
    UnlockOutcome outcome;
    for (const QString& writing : writings) {
        core::ProcessResult result;
        try {
            result = co_await processes.run(unlockPlan(cipher, m_mountPoint, writing));
        } catch (const core::ProcessError&) {
            co_return UnlockOutcome{-1, QStringLiteral("gocryptfs failed to launch"), false, {}};
        }
        const int status =
            result.exitStatus == core::ProcessResult::ExitStatus::Normal && !result.timedOut
                ? result.exitCode
                : -1;
        outcome = UnlockOutcome{status, QString::fromUtf8(result.standardOutput).trimmed(), true,
                                status == 0 ? writing : QString()};
        // Success ends the loop, and so does a failure that another writing could not cure, such
        // as a folder that cannot be mounted.
        if (status != wrongPassphraseStatus)
            break;
    }
    // Given "one two" and opened with "one-two", the space is re-keyed to the form with blanks;
    // given "one-two" and opened with "one two", only the keyring changes. In the first case
    // outcome.passphrase keeps the writing used for this opening, even after the key has been
    // wrapped again.
    if (outcome.status == 0 && outcome.passphrase != core::phraseSpaceForm(passphrase)) {
        auto rekeying = rekeyToSpaceForm(cipher, volumeUUID, outcome.passphrase);
        co_await std::move(rekeying);
    } else if (outcome.status == 0 && outcome.passphrase != passphrase) {
        // Another writing than the one given opened it: the keyring keeps the one that opens.
        if (!co_await storePassphrase(outcome.passphrase, volumeUUID))
            log(QStringLiteral("the passphrase that opened the space could not be stored"));
    }
    co_return outcome;
}

QCoro::Task<void> EncryptedVolume::rekeyToSpaceForm(QString cipher, QString volumeUUID,
                                                    QString opened)
{
    // The space opened with another writing of its phrase than the one the user saved (a space
    // made by an earlier version, with "-"): gocryptfs wraps its key again under the saved
    // writing (the data stays as it is), then the keyring follows. Should either step fail,
    // the next unlock still finds the writing that opens it.
    const QString saved = core::phraseSpaceForm(opened);
    core::ToolRun request;
    request.title = QStringLiteral("Changing the encrypted space's passphrase");
    request.program = gocryptfsProgram;
    request.arguments = {QStringLiteral("-passwd"), QStringLiteral("-q"), QStringLiteral("--"),
                         cipher};
    // gocryptfs -passwd reads the old passphrase first and the new one after it, one line each, so
    // this order is fixed.
    request.standardInput = opened.toUtf8() + '\n' + saved.toUtf8() + '\n';
    request.mergeOutput = true;
    request.timeLimit = unlockTimeout;
    try {
        const core::ProcessResult result = co_await m_dependencies.processes->run(request);
        // Leaves before the keyring is touched, which must keep the writing that still opens the
        // space.
        if (!result.succeeded()) {
            log(u"passphrase not changed to the saved form: gocryptfs exit=" +
                QString::number(result.exitCode));
            co_return;
        }
    } catch (const core::ProcessError&) {
        co_return;
    }
    if (!co_await storePassphrase(saved, volumeUUID))
        log(QStringLiteral("the saved form of the passphrase could not be stored in the keyring"));
}

// None means success; any other answer is text for the user. The word count is checked first, so a
// phrase of the wrong length never reaches the keyring or gocryptfs.
QCoro::Task<std::optional<QString>> EncryptedVolume::unlockWithPhrase(QString typed)
{
    if (core::phraseWords(typed).size() != RecoveryPhrase::wordCount)
        co_return phraseLengthMessage;
    const std::optional<QString> uuid = co_await configuredUUID();
    if (!uuid)
        co_return noSpaceMessage;
    // A stale mount does not stop here but goes on to unlock, which takes it away first.
    if (co_await mountState() == MountState::mounted)
        co_return alreadyOpenMessage;
    const UnlockOutcome outcome = co_await unlock(*uuid, core::phraseSpaceForm(typed));
    if (!outcome.started)
        co_return failedStatus;
    if (outcome.status == wrongPassphraseStatus)
        co_return wrongPhraseMessage;
    if (outcome.status != 0)
        co_return core::failureText(unlockPlan(QString(), QString(), QString()),
                                    core::lastLines(outcome.output));
    // outcome.passphrase may still be the "-" writing after a re-key, so it is put into the form
    // with blanks before it is stored. The space is already open at this point: a keyring failure
    // is reported but does not close it.
    if (!co_await storePassphrase(core::phraseSpaceForm(outcome.passphrase), *uuid))
        co_return keyNotStoredMessage;
    co_return std::nullopt;
}

void EncryptedVolume::log(const QString& message) const
{
    if (m_dependencies.log)
        m_dependencies.log(u"volume-unlock: " + message);
}

QCoro::Task<void> EncryptedVolume::unlockAndWaitIfConfigured()
{
    // Provisioning awaits this: whatever goes wrong is logged, never thrown.
    try {
        auto unlocking = unlockAndWait();
        co_await std::move(unlocking);
    } catch (const std::exception& error) {
        log(QStringLiteral("unlock failed: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> EncryptedVolume::unlockAndWait()
{
    const std::optional<QString> uuid = co_await configuredUUID();
    if (!uuid) {
        log(QStringLiteral("no configured UUID (defaults/disk/keyring all empty) — skipping"));
        co_return;
    }
    if (co_await mountState() == MountState::mounted) {
        log(QStringLiteral("already mounted — nothing to do"));
        co_return;
    }
    const std::optional<QString> passphrase = co_await loadPassphrase(*uuid);
    if (!passphrase) {
        log(u"configured (" + shortId(*uuid) +
            u") but NO passphrase in the keyring — cannot unlock");
        co_return;
    }
    log(u"configured (" + shortId(*uuid) + u"), unmounted, key present — running gocryptfs");
    // Stays false when the disk is not mounted, gocryptfs did not launch or unlock threw; a run
    // that ended with a failing exit code still counts as started.
    bool started = false;
    try {
        const UnlockOutcome outcome = co_await unlock(*uuid, *passphrase);
        started = outcome.started;
        QString line = u"gocryptfs exit=" + QString::number(outcome.status);
        if (!outcome.output.isEmpty())
            line += u" · " + outcome.output.left(200);
        log(line);
    } catch (const std::exception&) {
        log(QStringLiteral("gocryptfs unlock failed to launch"));
    }
    // With the disk absent nothing can bring the space up: waiting would only hold hosting.
    if (started) {
        core::Sleeper& sleeper = *m_dependencies.sleeper;
        for (int pass = 0; pass < mountPollPasses; ++pass) {
            if (co_await isMounted())
                continue;
            try {
                co_await sleeper.sleep(mountPollInterval);
            } catch (const core::CancelledError&) {
                // a cancelled sleep only ends this pass early
            }
        }
    }
    if (co_await isMounted())
        log(u"mount confirmed at " + m_mountPoint);
    else
        log(QStringLiteral("STILL not mounted after unlock"));
}

// One run gives status at most one text: no key, failed or unlocked. A stale mount is not taken as
// mounted, so it leads to an unlock too.
QCoro::Task<void> EncryptedVolume::autoUnlock(std::function<void(const QString&)> status)
{
    const std::optional<QString> uuid = co_await configuredUUID();
    if (!uuid)
        co_return;
    if (co_await mountState() == MountState::mounted)
        co_return;
    const std::optional<QString> passphrase = co_await loadPassphrase(*uuid);
    if (!passphrase) {
        status(noKeyStatus);
        co_return;
    }
    UnlockOutcome outcome;
    try {
        outcome = co_await unlock(*uuid, *passphrase);
    } catch (const std::exception&) {
        status(failedStatus);
        co_return;
    }
    status(outcome.started && outcome.status == 0 ? unlockedStatus : failedStatus);
}

QCoro::Task<void>
EncryptedVolume::autoUnlockIfConfigured(std::function<void(const QString&)> status)
{
    try {
        // status is moved on, so the handler below cannot call it; a failure outside unlock, such
        // as one in the UUID lookup, ends as a warning only.
        auto unlocking = autoUnlock(std::move(status));
        co_await std::move(unlocking);
    } catch (const std::exception& error) {
        qWarning("Velmora: unlocking the encrypted Runner space failed: %s", error.what());
    }
}

// Runs detached and writes its answer into check, which it co-owns, so it may finish after
// healIfNeeded has returned. remount and done are set before the latch opens, because the waiter
// reads them once it resumes.
QCoro::Task<void> EncryptedVolume::checkForRemount(bool hostingRunning,
                                                   std::shared_ptr<HealCheck> check)
{
    try {
        const std::optional<QString> uuid = co_await configuredUUID();
        if (uuid && hostingRunning) {
            const bool mounted = co_await mountState() == MountState::mounted;
            check->remount = shouldRemount(true, mounted, hostingRunning);
        }
    } catch (const std::exception&) {
        check->remount = false;
    }
    check->done = true;
    if (check->latch)
        check->latch->open();
}

QCoro::Task<bool> EncryptedVolume::healIfNeeded(bool hostingRunning,
                                                std::function<void(const QString&)> status,
                                                core::CancelToken cancel)
{
    if (cancel.isCancelled())
        co_return false;
    // The look at the keyring and the mounts runs on; a cancelled heal stops waiting for it.
    auto check = std::make_shared<HealCheck>();
    core::detail::ResumeLatch finished;
    // The latch lives in this coroutine's frame and the check holds only a bare pointer to it.
    // Whichever comes first opens it, the finished check or the cancellation.
    check->latch = &finished;
    QObject context;
    const core::CancelToken::Registration registration =
        cancel.onCancel(&context, [&finished] { finished.open(); });
    core::detach(checkForRemount(hostingRunning, check), "Checking the encrypted Runner space");
    if (!check->done)
        co_await finished;
    // Cleared before the returns below: a check that outlives this call would otherwise open a
    // latch whose frame is gone.
    check->latch = nullptr;
    if (cancel.isCancelled() || !check->remount)
        co_return false;
    status(droppedStatus);
    // The unlock is started and not awaited: true says that a remount is under way, and its
    // outcome comes through status.
    core::detach(autoUnlockIfConfigured(std::move(status)), "Unlocking the encrypted Runner space");
    co_return true;
}

void EncryptedVolume::startOnUtilityThread(std::function<void()> job)
{
    // A pool of its own, so that slow remounts never hold threads the rest of the application
    // waits for. It waits for its jobs when the process ends.
    struct UtilityPool {
        // The priority applies to threads the pool creates afterwards, so it is set before the
        // first job can start one.
        UtilityPool() { pool.setThreadPriority(QThread::LowPriority); }
        QThreadPool pool;
    };
    static UtilityPool utility;
    utility.pool.start(std::move(job));
}

} // namespace storage
