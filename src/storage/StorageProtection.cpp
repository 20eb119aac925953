/*
 * Works out whether the store's data is encrypted where it really lies, and supplies the symbol,
 * badge and caption for that state. currentAsync gathers the facts: it resolves the path, looks up
 * the configured volume and asks volumeEncrypted about the file system underneath. determine then
 * decides from those values alone, without touching the disk, so its order of cases holds the
 * whole policy. An encryption answer is yes, no or unknown, and the unknown must stay distinct
 * from no up to that decision. formatBytes is a separate helper for showing sizes.
 */
#include "StorageProtection.h"

#include "EncryptedVolume.h"
#include "RunnerStorage.h"
#include "StorageStoredItems.h"

#include "platform/Preferences.h"
#include "platform/linux/MountTable.h"

#include <QStringList>

namespace storage {

QString StorageProtection::symbolName() const
{
    switch (m_kind) {
    case Kind::encrypted:
        return QStringLiteral("shield.lefthalf.filled.badge.checkmark");
    case Kind::diskEncryption:
        return QStringLiteral("lock.fill");
    case Kind::undetermined:
        return QStringLiteral("questionmark.circle.fill");
    case Kind::notProtectedExternal:
    case Kind::notProtectedInternal:
        break;
    }
    return QStringLiteral("lock.open");
}

QString StorageProtection::badgeText() const
{
    switch (m_kind) {
    case Kind::encrypted:
        return QStringLiteral("ENCRYPTED");
    case Kind::diskEncryption:
        return QStringLiteral("DISK ENCRYPTION");
    case Kind::undetermined:
        return QStringLiteral("UNKNOWN");
    case Kind::notProtectedExternal:
    case Kind::notProtectedInternal:
        break;
    }
    return QStringLiteral("NOT PROTECTED");
}

// Only the encrypted and the external cases put m_name into the text, since the other factories
// leave it empty.
QString StorageProtection::caption() const
{
    switch (m_kind) {
    case Kind::encrypted:
        return u"Encrypted \u201C" + m_name + u"\u201D space \u00B7 unlocks automatically";
    case Kind::notProtectedExternal:
        return u"Runners live on \u201C" + m_name +
               u"\u201D without encryption \u2014 anyone with this disk can read their data.";
    case Kind::diskEncryption:
        return QStringLiteral(
            "On this computer, protected by disk encryption like the rest of your files.");
    case Kind::notProtectedInternal:
        return QStringLiteral("Disk encryption is off on this computer \u2014 anyone with this "
                              "disk can read Runners and everything else.");
    case Kind::undetermined:
        break;
    }
    return QStringLiteral("On this computer \u2014 whether its disk is encrypted could not be "
                          "told, so count Runners as not protected.");
}

bool StorageProtection::isProtected() const
{
    return m_kind == Kind::encrypted || m_kind == Kind::diskEncryption;
}

// The first matching case wins. A known answer about another disk comes before the configured
// space, and the configured space before the guess that an unknown external disk is unprotected.
// An unknown answer gives undetermined only for a store on this computer's own disk.
StorageProtection StorageProtection::determine(const QString& resolvedPath,
                                               const QString& volumesRoot,
                                               bool encryptedVolumeConfigured,
                                               const std::optional<QString>& encryptedMountPath,
                                               std::optional<bool> volumeEncrypted)
{
    // 1. Another disk: the name of its mount point below the volumes root.
    std::optional<QString> diskName;
    QString root = volumesRoot;
    // Trailing slashes go so that adding exactly one below forms a proper prefix; a root of "/"
    // itself is kept.
    while (root.endsWith(u'/') && root.size() > 1)
        root.chop(1);
    // The added slash keeps a sibling out: with the root "/media/u", the path "/media/u2/store"
    // does not match, while "/media/u/Backup/store" gives the name "Backup".
    if (!root.isEmpty() && resolvedPath.startsWith(root + u'/')) {
        const QStringList pieces =
            resolvedPath.mid(root.size() + 1).split(u'/', Qt::SkipEmptyParts);
        // No piece is left when the path is the root followed only by slashes, so a general name
        // stands in.
        diskName = pieces.isEmpty() ? QStringLiteral("external disk") : pieces.first();
    }
    // 2. Another disk whose encryption is known.
    if (diskName && volumeEncrypted)
        return *volumeEncrypted ? encrypted(*diskName) : notProtectedExternal(*diskName);
    // 3. Inside the configured encrypted space.
    if (encryptedVolumeConfigured && encryptedMountPath && !encryptedMountPath->isEmpty()) {
        QString mount = *encryptedMountPath;
        while (mount.endsWith(u'/') && mount.size() > 1)
            mount.chop(1);
        // The mount itself and whatever lies below it count as inside. The label is the mount's
        // last component, so "/mnt/Space" is shown as "Space".
        if (resolvedPath == mount || resolvedPath.startsWith(mount + u'/'))
            return encrypted(mount.section(u'/', -1));
    }
    // 4. Another disk of unknown encryption.
    if (diskName)
        return notProtectedExternal(*diskName);
    // 5. This computer's own disk: protected only when known to be encrypted.
    if (!volumeEncrypted)
        return undetermined();
    return *volumeEncrypted ? diskEncryption() : notProtectedInternal();
}

// The arguments are taken by value, so they stay valid while the coroutine is suspended, but the
// runner behind the pointer must outlive the task. Either pointer may be null: without preferences
// no space counts as configured, and without a runner the encryption stays unknown.
QCoro::Task<StorageProtection> StorageProtection::currentAsync(Inputs inputs, QString baseDir)
{
    const QString resolvedPath = RunnerStorage::resolved(baseDir);
    bool configured = false;
    if (inputs.preferences) {
        const std::optional<QString> uuid = encryptedVolumeSetting().stored(*inputs.preferences);
        configured = uuid && !uuid->isEmpty();
    }
    std::optional<bool> encryptedVolume;
    if (inputs.runner) {
        QCoro::Task<std::optional<bool>> checking = volumeEncrypted(*inputs.runner, resolvedPath);
        encryptedVolume = co_await std::move(checking);
    }
    co_return determine(resolvedPath, inputs.volumesRoot, configured,
                        inputs.encryptedMountPath.isEmpty()
                            ? std::nullopt
                            : std::optional<QString>(inputs.encryptedMountPath),
                        encryptedVolume);
}

// The runner is held by reference across the waits, so it must live until the task ends.
QCoro::Task<std::optional<bool>> StorageProtection::volumeEncrypted(core::ProcessRunner& runner,
                                                                    QString path)
{
    const std::optional<QList<platform::MountEntry>> mounts =
        co_await platform::MountTable::readMounts(runner);
    if (!mounts)
        co_return std::nullopt;
    const std::optional<platform::MountEntry> mount =
        platform::MountTable::mountHolding(*mounts, path);
    if (!mount)
        co_return std::nullopt;
    // The mount type settles this case, so the device chain is not read for it.
    if (mount->fsType == u"fuse.gocryptfs")
        co_return true;
    QCoro::Task<std::optional<QList<platform::BlockDevice>>> reading =
        platform::MountTable::deviceChainOf(runner, *mount);
    const std::optional<QList<platform::BlockDevice>> chain = co_await std::move(reading);
    if (!chain)
        co_return std::nullopt;
    // One crypt layer anywhere in the chain is enough, for example a file system on a logical
    // volume on a crypt device. Only a chain that was read and has no such layer gives a definite
    // no.
    for (const platform::BlockDevice& device : *chain) {
        if (device.type == u"crypt")
            co_return true;
    }
    co_return false;
}

QString formatBytes(qint64 bytes)
{
    if (bytes < 0)
        bytes = 0;
    if (bytes < 1000)
        return QString::number(bytes) + u" B";
    static const QStringList units{QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"),
                                   QStringLiteral("TB"), QStringLiteral("PB")};
    double value = double(bytes);
    qsizetype unit = -1;
    // The value is at least 1000 here, so the loop runs at least once and unit leaves -1 before it
    // is used as an index. 1,500,000 is divided twice and becomes "1.5 MB". The second condition
    // stops at the last unit, so larger sizes stay in PB.
    while (value >= 1000 && unit + 1 < units.size()) {
        value /= 1000;
        ++unit;
    }
    return QString::number(value, 'f', 1) + u' ' + units.at(unit);
}

} // namespace storage
