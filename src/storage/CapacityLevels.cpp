/*
 * Works out how full each level of nested storage is: the host's file system, the guest's volume
 * inside it and, when given, the Docker area inside that. The path overload of
 * storageCapacityLevels measures the host with statvfs, turns negative guest figures into 0 and
 * hands over to the overload on ready figures. That one gives up without a host or a volume, and
 * otherwise lets nestedCapacityLevels build the list, outermost level first. Nothing is kept
 * between calls.
 */
#include "CapacityLevels.h"

#include "guest-api/StorageRecords.h"

#include <QFile>

#include <algorithm>
#include <cmath>

#include <sys/statvfs.h>

namespace storage {

namespace {

// The guest's figures are signed; a negative one counts as nothing.
std::uint64_t unsignedBytes(qint64 bytes)
{
    return bytes < 0 ? 0 : static_cast<std::uint64_t>(bytes);
}

} // namespace

std::uint64_t Capacity::freeBytes() const
{
    // Unsigned subtraction would wrap round to a huge number when used exceeds total; 120 used of
    // 100 gives 0 free.
    return usedBytes > totalBytes ? 0 : totalBytes - usedBytes;
}

double Capacity::usedPercent() const
{
    if (totalBytes == 0)
        return 0;
    return std::min(100.0, 100.0 * double(usedBytes) / double(totalBytes));
}

// With total 500, used 100 and 50 free in the parent, used plus that free space gives 150, so the
// answer is 150, not 500. Without a parent the level's own size stands.
std::uint64_t Capacity::effectiveTotal(const std::optional<Capacity>& parent) const
{
    if (!parent)
        return totalBytes;
    const std::uint64_t free = parent->freeBytes();
    // used + free, saturating, never past the level's own size.
    const std::uint64_t reachable = usedBytes > UINT64_MAX - free ? UINT64_MAX : usedBytes + free;
    return std::min(totalBytes, reachable);
}

double Capacity::shareOf(const Capacity& parent) const
{
    if (parent.totalBytes == 0)
        return 0;
    const std::uint64_t counted = reservesSpace ? totalBytes : usedBytes;
    return std::min(100.0, 100.0 * double(counted) / double(parent.totalBytes));
}

// A share of exactly 0 gives "0% of", 0.4 gives "<1% of" and 99.6 rounds up to "100% of"; a parent
// with no size counts as a share of 0.
QString capacityShareLabel(const Capacity& child, const Capacity& parent, const QString& parentName)
{
    double percent = 0;
    if (parent.totalBytes != 0) {
        const std::uint64_t counted = child.reservesSpace ? child.totalBytes : child.usedBytes;
        percent = 100.0 * double(counted) / double(parent.totalBytes);
    }
    if (percent >= 100)
        percent = 100;
    else if (percent > 0 && percent < 1)
        return QStringLiteral("<1% of ") + parentName;
    return QString::number(static_cast<qint64>(std::round(percent))) + u"% of " + parentName;
}

QList<CapacityLevel> nestedCapacityLevels(const Capacity& mac, const Capacity& volume,
                                          const std::optional<Capacity>& docker,
                                          const std::optional<QString>& diskName)
{
    const QString quoted = diskName ? QString(u"\u201C" + *diskName + u"\u201D") : QString();
    QList<CapacityLevel> levels{
        {QStringLiteral("mac"), diskName ? quoted : QStringLiteral("This computer"), mac,
         std::nullopt, std::nullopt},
        {QStringLiteral("volume"), QStringLiteral("Velmora volume"), volume, mac,
         diskName ? quoted : QStringLiteral("this computer")},
    };
    if (docker)
        levels.append({QStringLiteral("docker"), QStringLiteral("Docker apps & data"), *docker,
                       volume, QStringLiteral("the Velmora volume")});
    return levels;
}

std::optional<Capacity> macVolumeCapacity(const QString& path)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // f_blocks and f_bavail count units of f_frsize, not of f_bsize. f_bavail leaves out the
    // blocks kept for root, so these count as used: 1000 blocks of 4096 bytes with 900 available
    // give 409600 bytes used.
    const std::uint64_t total = std::uint64_t(info.f_blocks) * info.f_frsize;
    const std::uint64_t available = std::uint64_t(info.f_bavail) * info.f_frsize;
    if (total < 1)
        return std::nullopt;
    return Capacity{total, total > available ? total - available : 0, false};
}

std::optional<QList<CapacityLevel>> storageCapacityLevels(const QString& macPath,
                                                          const std::optional<DiskUsage>& volume,
                                                          const std::optional<DiskUsage>& docker)
{
    std::optional<Capacity> dockerLevel;
    if (docker)
        dockerLevel = Capacity{unsignedBytes(docker->total), unsignedBytes(docker->used), false};
    return storageCapacityLevels(macVolumeCapacity(macPath), volume, dockerLevel);
}

std::optional<QList<CapacityLevel>>
storageCapacityLevels(const std::optional<Capacity>& host, const std::optional<DiskUsage>& volume,
                      const std::optional<Capacity>& docker, const std::optional<QString>& diskName)
{
    if (!host || !volume)
        return std::nullopt;
    const Capacity volumeLevel{unsignedBytes(volume->total), unsignedBytes(volume->used), false};
    return nestedCapacityLevels(*host, volumeLevel, docker, diskName);
}

} // namespace storage
