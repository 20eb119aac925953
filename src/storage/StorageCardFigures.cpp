/*
 * Turns one guest storage report, one host measurement and a cap in gigabytes into the figures a
 * storage card draws. The constructor computes the byte counts once, and the summary, the warning
 * and the levels read them afterwards. The warning and the levels take the report again for its
 * disk sizes, so callers must pass the one the object was built from. Sums and the cap saturate at
 * the 64-bit limits instead of wrapping.
 */
#include "StorageCardFigures.h"

#include "RunnerStorage.h"
#include "StorageProtection.h"

#include <algorithm>
#include <limits>

namespace storage {

namespace {

constexpr qint64 bytesPerGB = 1'000'000'000;

// Overflow needs two operands of the same sign, so the sign of b alone tells which limit was
// passed.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

} // namespace

qint64 appStorageUsed(const QList<RunnerUsage>& runners, std::optional<qint64> dockerBytes)
{
    qint64 total = dockerBytes.value_or(0);
    for (const RunnerUsage& runner : runners)
        total = saturatingAdd(total, runner.bytes);
    return total;
}

HostMeasurement HostMeasurement::of(const QString& defaultBase)
{
    const QString store = RunnerStorage::resolved(defaultBase);
    return {macVolumeCapacity(store), RunnerStorage::otherDiskName(store, defaultBase)};
}

StorageCardFigures::StorageCardFigures(const std::optional<StorageInfo>& info, qint64 cap,
                                       HostMeasurement measured)
    : host(std::move(measured))
    , capGB(cap)
{
    // A stored cap so large that its bytes do not fit counts as the largest figure there is.
    if (__builtin_mul_overflow(capGB, bytesPerGB, &capBytes))
        capBytes =
            capGB < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    if (info) {
        // The guest's own Docker count wins, then its system disk's use, then 0. A negative count
        // is raised to 0, which the unsigned cast in capacityLevels relies on.
        dockerBytes = std::max<qint64>(
            info->dockerBytes.value_or(info->rootDisk ? info->rootDisk->used : 0), 0);
        for (const RunnerUsage& runner : info->runners)
            runnersBytes = saturatingAdd(runnersBytes, runner.bytes);
        usedBytes = appStorageUsed(info->runners, dockerBytes);
    }
    // With a 20 GB cap, 3 GB of Docker and 2 GB of Runners, 5 GB is used, 15 GB is free and the
    // bar spans 20 GB. With 25 GB used the bar spans 25 GB, so its blocks still fit.
    overCap = capBytes < usedBytes;
    freeInCap = overCap ? 0 : std::max<qint64>(capBytes - usedBytes, 0);
    dockerShare = std::max<qint64>(std::min(usedBytes, dockerBytes), 0);
    runnerShare = std::max<qint64>(usedBytes - dockerShare, 0);
    barScale = std::max(usedBytes, capBytes);
}

QString StorageCardFigures::summary() const
{
    if (overCap)
        return formatBytes(usedBytes) + u" used \u00B7 over the " + QString::number(capGB) +
               u" GB cap";
    return formatBytes(usedBytes) + u" of " + QString::number(capGB) + u" GB used \u00B7 " +
           formatBytes(freeInCap) + u" free";
}

std::optional<QString>
StorageCardFigures::hostSpaceWarning(const std::optional<StorageInfo>& info) const
{
    if (!info || !info->disk || overCap)
        return std::nullopt;
    // Both sides must have the room, so the smaller figure counts. The host's unsigned count is
    // limited to INT64_MAX first, because a larger one would turn negative in the cast.
    qint64 room = info->disk->available;
    if (host.disk)
        room = std::min<qint64>(
            room, qint64(std::min<std::uint64_t>(host.disk->freeBytes(), std::uint64_t(INT64_MAX))));
    // overCap was ruled out above, so the difference is what the cap still allows: with 5 of 20 GB
    // used, 15 GB of room gives no warning and 14 GB does.
    if (room >= capBytes - usedBytes)
        return std::nullopt;
    const QString where =
        host.diskName ? QString(u"\u201C" + *host.diskName + u"\u201D") : u"this computer"_qs;
    return u"Only " + formatBytes(room) + u" free on " + where +
           u" \u2014 less than the cap allows.";
}

std::optional<QList<CapacityLevel>>
StorageCardFigures::capacityLevels(const std::optional<StorageInfo>& info) const
{
    if (!info)
        return std::nullopt;
    std::optional<Capacity> docker;
    if (info->rootDisk)
        docker = Capacity{std::uint64_t(std::max<qint64>(info->rootDisk->total, 0)),
                          std::uint64_t(dockerBytes), false};
    return storageCapacityLevels(host.disk, info->disk, docker, host.diskName);
}

double StorageCardFigures::segmentWidth(double width, qint64 share, qint64 scale)
{
    // A bar 300 wide with a share of 5 and a scale of 20 gives 75. The divisor is at least 1, so
    // an empty scale yields a finite width.
    const double result = width * double(share) / double(std::max<qint64>(scale, 1));
    return result < 0 ? 0 : result;
}

} // namespace storage
