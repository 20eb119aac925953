// The destination volumes of a store move, their verdicts, and the label of the disk under
// the store. On Linux the mounted file systems come from findmnt and the disks from lsblk.

#include "RunnerStorage.h"

#include "platform/MountTable.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace storage::RunnerStorage {

namespace {

// File systems that keep POSIX permissions, ownership and symbolic links, and write sparse
// files sparsely: what a Runner's files and disk images need.
const QStringList keepingFileSystems{
    QStringLiteral("ext2"),   QStringLiteral("ext3"),     QStringLiteral("ext4"),
    QStringLiteral("btrfs"),  QStringLiteral("xfs"),      QStringLiteral("f2fs"),
    QStringLiteral("jfs"),    QStringLiteral("reiserfs"), QStringLiteral("zfs"),
    QStringLiteral("nilfs2"), QStringLiteral("bcachefs")};

// Compares the whole type name after lowercasing it, so "NFS4" matches but a longer name that only
// contains "nfs" does not. A type missing from the list, even an empty one, counts as local here;
// eligibility then still asks keepsRunnerFiles about it.
bool isNetworkFileSystem(const QString& fsType)
{
    static const QStringList network{QStringLiteral("nfs"),
                                     QStringLiteral("nfs4"),
                                     QStringLiteral("cifs"),
                                     QStringLiteral("smb3"),
                                     QStringLiteral("smbfs"),
                                     QStringLiteral("9p"),
                                     QStringLiteral("afs"),
                                     QStringLiteral("ceph"),
                                     QStringLiteral("glusterfs"),
                                     QStringLiteral("davfs"),
                                     QStringLiteral("fuse.sshfs"),
                                     QStringLiteral("sshfs"),
                                     QStringLiteral("fuse.rclone"),
                                     QStringLiteral("fuse.s3fs"),
                                     QStringLiteral("fuse.glusterfs"),
                                     QStringLiteral("fuse.davfs")};
    return network.contains(fsType.toLower());
}

// lsblk's transport names written as people know them.
QString busName(const QString& transport)
{
    static const QList<std::pair<QString, QString>> names{
        {QStringLiteral("usb"), QStringLiteral("USB")},
        {QStringLiteral("sata"), QStringLiteral("SATA")},
        {QStringLiteral("ata"), QStringLiteral("ATA")},
        {QStringLiteral("nvme"), QStringLiteral("NVMe")},
        {QStringLiteral("sas"), QStringLiteral("SAS")},
        {QStringLiteral("scsi"), QStringLiteral("SCSI")},
        {QStringLiteral("mmc"), QStringLiteral("SD card")},
        {QStringLiteral("thunderbolt"), QStringLiteral("Thunderbolt")}};
    // The keys are lower case and the comparison is exact, so "usb" becomes "USB" while "Usb"
    // falls through unchanged.
    for (const auto& [tran, name] : names) {
        if (transport == tran)
            return name;
    }
    // A transport without an entry is shown as it came, so the label still names a bus.
    return transport;
}

// Strictly below: the root itself does not count. The slash added to the root keeps neighbours
// with a common beginning apart: with root "/media", "/media/disk" is below it and "/media2/disk"
// is not.
bool isBelow(const QString& path, const QString& root)
{
    QString prefix = root;
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    return path.startsWith(prefix) && path.size() > prefix.size();
}

} // namespace

// A list of accepted types: whatever is not named there is refused, including the "unknown" that
// connectedVolumes puts in for an empty type.
bool keepsRunnerFiles(const QString& fsType)
{
    return keepingFileSystems.contains(fsType.toLower());
}

// The first failing test gives the reason, so a read-only network volume is reported as a network
// volume. Space comes last, since freeing some would not help a volume that fails an earlier test.
Eligibility eligibility(const VolumeFacts& facts, qint64 currentStoreBytes)
{
    if (!facts.isLocal)
        return Eligibility::ineligible(
            QStringLiteral("Network volume — Runners must live on a local disk."));
    if (facts.isReadOnly)
        return Eligibility::ineligible(QStringLiteral("Read-only volume."));
    if (!keepsRunnerFiles(facts.fsType))
        return Eligibility::ineligible(facts.fsType +
                                       u" volume — Runner files would lose their compact format "
                                       u"(a 32 GB disk image would occupy all 32 GB).");
    // Free space equal to the sum is enough. A store of 10 GiB needs 12,884,901,888 bytes with the
    // margin.
    const qint64 needed = currentStoreBytes + freeSpaceMargin;
    if (facts.freeBytes >= needed)
        return Eligibility::eligible();
    // Rounded up so that the message never asks for less than the test does: exactly 12 GiB reads
    // "12 GB", one byte more reads "13 GB".
    const double gib = std::ceil(double(needed) / 1'073'741'824.0);
    return Eligibility::ineligible(
        QStringLiteral("Not enough free space — %1 GB needed.").arg(gib, 0, 'f', 0));
}

// Judges the text of the path alone, without reading the disk or resolving links; no value means
// no objection. The patterns are case-sensitive, and their closing (/|$) matches a folder and
// everything in it but not a longer name: "/home/user/Dropbox/vm" is refused,
// "/home/user/Dropbox2" is not.
std::optional<QString> customPathProblem(const QString& path)
{
    // The folders the usual sync clients keep in a home folder, and GNOME's online drives.
    static const QRegularExpression syncedFolder(QStringLiteral(
        "^/(home/[^/]+|root)/(Dropbox|Nextcloud|ownCloud|OneDrive|MEGA|pCloudDrive|Google "
        "Drive)(/|$)|^/run/user/[0-9]+/gvfs/google-drive:"));
    if (syncedFolder.match(path).hasMatch())
        return QStringLiteral("That folder syncs with a cloud service — a Runner disk image "
                              "there would upload gigabytes continuously. Choose a plain folder.");
    static const QRegularExpression desktopOrDocuments(
        QStringLiteral("^/(home/[^/]+|root)/(Desktop|Documents)(/|$)"));
    if (desktopOrDocuments.match(path).hasMatch())
        return QStringLiteral("Desktop and Documents may sync with a cloud service — a Runner "
                              "disk image there could upload gigabytes. Choose a plain folder.");
    return std::nullopt;
}

// The runner and volumesRoot are held by reference across the co_await, so both must outlive the
// task.
QCoro::Task<QList<VolumeChoice>>
connectedVolumes(core::ProcessRunner& runner, const QString& volumesRoot, qint64 currentStoreBytes)
{
    const std::optional<QList<platform::MountEntry>> mounts =
        co_await platform::MountTable::readMounts(runner);
    QList<VolumeChoice> choices;
    // An unreadable mount table gives the same empty list as having no volumes.
    if (!mounts)
        co_return choices;
    for (const platform::MountEntry& mount : *mounts) {
        if (!isBelow(mount.target, volumesRoot))
            continue;
        const QString folder = mount.target.section(u'/', -1);
        if (folder.startsWith(u'.'))
            continue; // hidden
        VolumeFacts facts;
        facts.name = mount.label.isEmpty() ? folder : mount.label;
        facts.path = mount.target;
        facts.isLocal = !isNetworkFileSystem(mount.fsType);
        facts.isReadOnly = mount.readOnly();
        facts.fsType = mount.fsType.isEmpty() ? QStringLiteral("unknown") : mount.fsType;
        facts.freeBytes = mount.availableBytes;
        facts.uuid = mount.uuid;
        // Refused volumes stay in the list, each with its reason.
        choices.append({facts, eligibility(facts, currentStoreBytes)});
    }
    // Stable, so volumes with equal free space keep the order of the mount table. Refused volumes
    // are sorted among the others.
    std::stable_sort(choices.begin(), choices.end(),
                     [](const VolumeChoice& a, const VolumeChoice& b) {
                         return a.facts.freeBytes > b.facts.freeBytes;
                     });
    co_return choices;
}

QCoro::Task<std::optional<QString>> physicalDisk(core::ProcessRunner& runner,
                                                 const QString& volumesRoot, const QString& path,
                                                 const QString& encryptedMountPoint)
{
    // A path in the encrypted space passes even when its mount point lies outside volumesRoot.
    // With the default empty mount point this is always false.
    const bool inSpace = !encryptedMountPoint.isEmpty() &&
                         (path == encryptedMountPoint || isBelow(path, encryptedMountPoint));
    if (!inSpace && !isBelow(path, volumesRoot))
        co_return std::nullopt; // the start-up disk has no label here
    const std::optional<QList<platform::MountEntry>> mounts =
        co_await platform::MountTable::readMounts(runner);
    if (!mounts)
        co_return std::nullopt;
    std::optional<platform::MountEntry> mount = platform::MountTable::mountHolding(*mounts, path);
    // The encrypted space lies on the disk that holds its encrypted folder.
    if (mount && mount->fsType == u"fuse.gocryptfs" && mount->source.startsWith(u'/')) {
        // The source of a gocryptfs mount is the encrypted folder's own path, so a second lookup
        // finds the file system that stores it.
        mount = platform::MountTable::mountHolding(*mounts, mount->source);
        // An encrypted folder outside volumesRoot gets no label, just like a plain path there.
        if (mount && !isBelow(mount->target, volumesRoot))
            co_return std::nullopt;
    }
    // Catches a failure of either lookup.
    if (!mount)
        co_return std::nullopt;
    QCoro::Task<std::optional<QList<platform::BlockDevice>>> reading =
        platform::MountTable::deviceChainOf(runner, *mount);
    const std::optional<QList<platform::BlockDevice>> chain = co_await std::move(reading);
    if (!chain)
        co_return std::nullopt;
    // A reference into the chain, which must hold at least one entry and stay alive until the
    // label is built.
    const platform::BlockDevice& disk = chain->first();
    // External: removable, or on a USB or Thunderbolt bus.
    const bool external =
        disk.removable || disk.transport == u"usb" || disk.transport == u"thunderbolt";
    co_return physicalDiskLabel(
        disk.model.isEmpty() ? std::nullopt : std::optional<QString>(disk.model), !external,
        disk.transport.isEmpty() ? std::nullopt : std::optional<QString>(busName(disk.transport)));
}

// For example, " Portable SSD Media ", external, with bus "USB" becomes "Portable SSD (external,
// USB)".
std::optional<QString> physicalDiskLabel(const std::optional<QString>& mediaName, bool isInternal,
                                         const std::optional<QString>& busProtocol)
{
    if (!mediaName)
        return std::nullopt;
    QString name = *mediaName;
    while (name.startsWith(u' '))
        name.remove(0, 1);
    while (name.endsWith(u' '))
        name.chop(1);
    // A name made only of spaces counts as no name.
    if (name.isEmpty())
        return std::nullopt;
    // Comes after the trimming, since a trailing space would hide the suffix. The suffix starts
    // with a space, so a disk called just "Media" keeps its name.
    if (name.endsWith(u" Media"))
        name.chop(6);
    // The bus is left out for an internal disk, even when it is known.
    if (isInternal)
        return name + u" (internal)";
    if (busProtocol && !busProtocol->isEmpty() && busProtocol->toLower() != u"unknown")
        return name + u" (external, " + *busProtocol + u')';
    return name + u" (external)";
}

} // namespace storage::RunnerStorage
