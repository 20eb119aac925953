/*
 * Drives the making or adoption of an encrypted space as one chain of coroutines. create wraps
 * createSteps and turns its failures into text for flowError; createSteps finds the file system
 * with containerFor, asks adoptable about a space already open, and else prepares the encrypted
 * folder, stores the key, records the disk and mounts the space through m_volume. The order
 * matters: the key is in the keyring before the preferences name the disk, and both come before
 * the unlock. Observers follow along through the three setters, which signal real changes only.
 */
#include "EncryptedSpaceCreation.h"

#include "RunnerStorage.h"
#include "StorageStoredItems.h"

#include "platform/Preferences.h"
#include "platform/linux/MountTable.h"

#include <QDir>
#include <QFile>

namespace storage {

namespace {

constexpr std::chrono::minutes toolTimeout{2};

QString lastCharacters(const QString& text, qsizetype count)
{
    return text.size() <= count ? text : text.right(count);
}

} // namespace

EncryptedSpaceCreation::EncryptedSpaceCreation(EncryptedVolume& volume,
                                               core::ProcessRunner& processes,
                                               platform::Preferences& defaults, QObject* parent)
    : QObject(parent)
    , m_volume(volume)
    , m_processes(processes)
    , m_defaults(defaults)
{
}

// Runs one tool to its end and gives its output. A secret goes in through standard input, closed
// by a newline, rather than as an argument, which other processes could read.
QCoro::Task<QString> EncryptedSpaceCreation::run(core::ProcessRunner& processes,
                                                 EncryptedVolume::Plan plan,
                                                 std::optional<QString> standardInput)
{
    core::ProcessRequest request;
    request.program = plan.tool;
    request.arguments = plan.arguments;
    if (standardInput)
        request.standardInput = standardInput->toUtf8() + '\n';
    request.mergeOutput = true;
    request.timeout = toolTimeout;
    const core::ProcessResult result = co_await processes.run(std::move(request));
    const QString output = QString::fromUtf8(result.standardOutput);
    if (!result.succeeded())
        throw FlowError(plan.title + u" failed: " + lastCharacters(output, 300));
    co_return output;
}

QCoro::Task<EncryptedSpaceCreation::Disk>
EncryptedSpaceCreation::containerFor(core::ProcessRunner& processes, QString diskPath)
{
    const core::ProcessRequest findmnt = platform::MountTable::findmntRequest();
    auto listing =
        run(processes, {findmnt.program, findmnt.arguments, false, QStringLiteral("findmnt")},
            std::nullopt);
    const QString output = co_await std::move(listing);
    const std::optional<QList<platform::MountEntry>> mounts =
        platform::MountTable::parseFindmnt(output.toUtf8());
    // A table that cannot be parsed ends like a disk without a mount: both give the
    // unsuitable-disk error. The path may lie below the mount point; the returned Disk carries the
    // mount's own target, so the encrypted folder goes to the root of that mount.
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

// Three ways out: the store folder when the open space fits, none when nothing is mounted there
// and creation may go on, and a FlowError otherwise.
QCoro::Task<std::optional<QString>> EncryptedSpaceCreation::adoptable(const Disk& disk,
                                                                      QString passphrase)
{
    const std::optional<QString> openSpace = co_await m_volume.mountedVolumeUUID();
    if (openSpace) {
        // Adopted only when it is the space of the chosen disk and opens with the chosen phrase.
        if (openSpace->compare(disk.uuid, Qt::CaseInsensitive) != 0)
            throw FlowError(otherSpaceOpenMessage);
        // A key missing from the keyring comes back as none, which differs from every phrase, so
        // such a space is refused as well.
        if (co_await m_volume.loadPassphrase(*openSpace) != passphrase)
            throw FlowError(existingSpaceMessage);
        co_return m_volume.storeFolder();
    }
    if (co_await m_volume.isMounted())
        throw FlowError(otherSpaceOpenMessage); // something that is no space of ours
    co_return std::nullopt;
}

QCoro::Task<QString> EncryptedSpaceCreation::createSteps(QString diskPath, qint64 budgetGB,
                                                         QString passphrase)
{
    setStepTitle(QStringLiteral("Finding the disk…"));
    const Disk disk = co_await containerFor(m_processes, diskPath);
    if (const std::optional<QString> adopted = co_await adoptable(disk, passphrase)) {
        setStepTitle({});
        co_return *adopted;
    }

    const QString cipher = EncryptedVolume::cipherFolder(disk.path);
    // Hidden and System entries count, so a folder holding only dot files is taken as a space. An
    // empty folder counts as none: gocryptfs -init accepts an empty folder but refuses a filled
    // one.
    const bool existing =
        QDir(cipher).exists() &&
        !QDir(cipher)
             .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
             .isEmpty();
    if (existing) {
        // A space made earlier on this disk is taken over only with the phrase it opens with.
        if (co_await m_volume.loadPassphrase(disk.uuid) != passphrase)
            throw FlowError(existingSpaceMessage);
    } else {
        setStepTitle(u"Creating the encrypted “" + EncryptedVolume::volumeName +
                     u"” space (budget " + QString::number(budgetGB) + u" GB)…");
        if (!QDir().mkpath(cipher))
            throw FlowError(u"Couldn’t make the folder " + cipher + u" on this disk.");
        QFile::setPermissions(cipher, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
        auto init = run(m_processes, EncryptedVolume::createPlan(cipher), passphrase);
        co_await std::move(init);
    }

    setStepTitle(QStringLiteral("Storing the key in your keyring…"));
    if (!co_await m_volume.storePassphrase(passphrase, disk.uuid))
        throw FlowError(keyringMessage);
    // Reached only with the key stored, so a keyring failure leaves the preferences as they were.
    // A failed unlock below does not undo these two writes.
    encryptedVolumeSetting().write(m_defaults, disk.uuid);
    encryptedVolumeBudgetSetting().write(m_defaults, budgetGB);

    setStepTitle(QStringLiteral("Opening the space…"));
    const EncryptedVolume::UnlockOutcome opened = co_await m_volume.unlock(disk.uuid, passphrase);
    if (!opened.started || opened.status != 0) {
        throw FlowError(EncryptedVolume::unlockPlan(cipher, m_volume.mountPoint()).title +
                        u" failed: " + lastCharacters(opened.output, 300));
    }
    setStepTitle({});
    co_return m_volume.storeFolder();
}

QCoro::Task<std::optional<QString>>
EncryptedSpaceCreation::create(QString diskPath, qint64 budgetGB, RecoveryPhrase phrase)
{
    setFlowError({});
    setCreating(true);
    std::optional<QString> storeFolder;
    // FlowError is itself a core::Error, so its handler has to come first to be reached. After a
    // failure storeFolder stays none, which is how the caller tells it from success.
    try {
        storeFolder = co_await createSteps(diskPath, budgetGB, phrase.passphrase());
    } catch (const FlowError& error) {
        setFlowError(error.message());
    } catch (const core::Error& error) {
        setFlowError(error.description());
    } catch (const std::exception& error) {
        setFlowError(QString::fromLocal8Bit(error.what()));
    }
    // The error is set and the title blanked before creating turns false, so an observer of that
    // last signal finds both settled.
    setStepTitle({});
    setCreating(false);
    co_return storeFolder;
}

// The value is stored before the signal goes out, so a slot that reads the property back sees the
// new one; an unchanged value sends nothing.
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
