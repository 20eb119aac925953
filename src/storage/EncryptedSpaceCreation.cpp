#include "EncryptedSpaceCreation.h"

#include "RunnerStorage.h"
#include "StorageStoredItems.h"

#include "core/AtomicFile.h"
#include "core/PhraseText.h"
#include "platform/MountTable.h"
#include "platform/Preferences.h"

#include <QDir>
#include <QFile>

namespace storage {

EncryptedSpaceCreation::EncryptedSpaceCreation(EncryptedVolume& volume,
                                               core::ProcessRunner& processes,
                                               platform::Preferences& defaults, QObject* parent)
    : QObject(parent)
    , m_volume(volume)
    , m_processes(processes)
    , m_defaults(defaults)
{
}

QCoro::Task<EncryptedSpaceCreation::Disk>
EncryptedSpaceCreation::containerFor(core::ProcessRunner& processes, QString diskPath)
{
    const core::ProcessResult listing =
        co_await processes.runChecked(platform::MountTable::findmntRun());
    const std::optional<QList<platform::MountEntry>> mounts =
        platform::MountTable::parseFindmnt(listing.standardOutput);
    const std::optional<platform::MountEntry> mount =
        mounts ? platform::MountTable::mountHolding(*mounts, QDir::cleanPath(diskPath))
               : std::nullopt;
    // The space is known by its disk's UUID, and its files need a file system that keeps
    // permissions and links.
    if (!mount || mount->uuid.isEmpty() || mount->readOnly())
        throw FlowError(unsuitableDiskMessage);
    if (!RunnerStorage::keepsRunnerFiles(mount->fsType))
        throw FlowError(unsuitableDiskMessage);
    co_return Disk{mount->target, mount->uuid, mount->fsType};
}

QCoro::Task<std::optional<QString>> EncryptedSpaceCreation::adoptable(const Disk& disk,
                                                                      QString passphrase)
{
    const std::optional<QString> openSpace = co_await m_volume.mountedVolumeUUID();
    if (openSpace) {
        // Adopted only when it is the space of the chosen disk and opens with the chosen phrase.
        if (openSpace->compare(disk.uuid, Qt::CaseInsensitive) != 0)
            throw FlowError(otherSpaceOpenMessage);
        const std::optional<QString> stored = co_await m_volume.loadPassphrase(*openSpace);
        if (!stored || core::phraseSpaceForm(*stored) != core::phraseSpaceForm(passphrase))
            throw FlowError(existingSpaceMessage);
        co_return m_volume.storeFolder();
    }
    if (co_await m_volume.isMounted())
        throw FlowError(otherSpaceOpenMessage); // something that is no space of ours
    co_return std::nullopt;
}

QCoro::Task<QString> EncryptedSpaceCreation::createSteps(QString diskPath, QString passphrase)
{
    setStepTitle(QStringLiteral("Finding the disk…"));
    const Disk disk = co_await containerFor(m_processes, diskPath);
    if (const std::optional<QString> adopted = co_await adoptable(disk, passphrase)) {
        setStepTitle({});
        co_return *adopted;
    }

    const QString cipher = EncryptedVolume::cipherFolder(disk.path);
    const bool existing =
        QDir(cipher).exists() &&
        !QDir(cipher)
             .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
             .isEmpty();
    if (existing) {
        // A space made earlier on this disk is taken over only with a phrase that opens it
        // (gocryptfs decides: the keyring may have lost its key). Its key is stored once open.
        setStepTitle(QStringLiteral("Opening the space…"));
        const EncryptedVolume::UnlockOutcome opened =
            co_await m_volume.unlock(disk.uuid, passphrase);
        if (opened.started && opened.status == EncryptedVolume::wrongPassphraseStatus)
            throw FlowError(existingSpaceMessage);
        if (!opened.started || opened.status != 0)
            throw FlowError(
                core::failureText(EncryptedVolume::unlockPlan(cipher, m_volume.mountPoint(), {}),
                                  core::lastLines(opened.output)));
        setStepTitle(QStringLiteral("Storing the key in your keyring…"));
        if (!co_await m_volume.storePassphrase(core::phraseSpaceForm(opened.passphrase), disk.uuid))
            throw FlowError(keyringMessage);
        encryptedVolumeSetting().write(m_defaults, disk.uuid);
        setStepTitle({});
        co_return m_volume.storeFolder();
    }
    setStepTitle(u"Creating the encrypted “" + EncryptedVolume::volumeName + u"” space…");
    try {
        core::ensureFolder(cipher, core::FileAccess::Private);
    } catch (const core::FileError&) {
        throw FlowError(u"Couldn’t make the folder " + cipher + u" on this disk.");
    }
    co_await m_processes.runChecked(EncryptedVolume::createPlan(cipher, passphrase));

    setStepTitle(QStringLiteral("Storing the key in your keyring…"));
    if (!co_await m_volume.storePassphrase(passphrase, disk.uuid))
        throw FlowError(keyringMessage);
    encryptedVolumeSetting().write(m_defaults, disk.uuid);

    setStepTitle(QStringLiteral("Opening the space…"));
    const EncryptedVolume::UnlockOutcome opened = co_await m_volume.unlock(disk.uuid, passphrase);
    if (!opened.started || opened.status != 0) {
        throw FlowError(
            core::failureText(EncryptedVolume::unlockPlan(cipher, m_volume.mountPoint(), {}),
                              core::lastLines(opened.output)));
    }
    setStepTitle({});
    co_return m_volume.storeFolder();
}

QCoro::Task<std::optional<QString>> EncryptedSpaceCreation::create(QString diskPath,
                                                                   RecoveryPhrase phrase)
{
    setFlowError({});
    setCreating(true);
    std::optional<QString> storeFolder;
    try {
        storeFolder = co_await createSteps(diskPath, phrase.passphrase());
    } catch (const FlowError& error) {
        setFlowError(error.message());
    } catch (const core::Error& error) {
        setFlowError(error.description());
    } catch (const std::exception& error) {
        setFlowError(QString::fromLocal8Bit(error.what()));
    }
    setStepTitle({});
    setCreating(false);
    co_return storeFolder;
}

void EncryptedSpaceCreation::setCreating(bool creating)
{
    if (m_creating == creating)
        return;
    m_creating = creating;
    emit creatingChanged(creating);
}

void EncryptedSpaceCreation::setStepTitle(const QString& title)
{
    if (m_stepTitle == title)
        return;
    m_stepTitle = title;
    emit stepTitleChanged(title);
}

void EncryptedSpaceCreation::setFlowError(const QString& error)
{
    if (m_flowError == error)
        return;
    m_flowError = error;
    emit flowErrorChanged(error);
}

} // namespace storage
