#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct DiskUsage;

namespace storage {

// The sizes of one level of nested storage: this computer's disk, the guest's Runner disk (a
// file whose whole size is set aside on the host), the guest's Docker area.
struct Capacity {
    std::uint64_t totalBytes = 0;
    std::uint64_t usedBytes = 0;
    // The level takes its whole size from its parent up front.
    bool reservesSpace = false;

    std::uint64_t freeBytes() const;
    // 0 for a zero total, else the used share, at most 100.
    double usedPercent() const;
    // What the level can reach inside `parent`: it cannot grow past the parent's free space.
    std::uint64_t effectiveTotal(const std::optional<Capacity>& parent) const;
    // Its share of the parent's size (its whole size when it reserves space), at most 100.
    double shareOf(const Capacity& parent) const;

    bool operator==(const Capacity&) const = default;
};

struct CapacityLevel {
    QString id; // "mac", "volume" or "docker"
    QString name;
    Capacity capacity;
    std::optional<Capacity> parent;
    std::optional<QString> parentName;

    bool operator==(const CapacityLevel&) const = default;
};

// "<1% of …" for a share between 0 and 1, else the share rounded half away from zero.
QString capacityShareLabel(const Capacity& child, const Capacity& parent,
                           const QString& parentName);

// This computer (or, with `diskName`, the disk of that name that holds the store), the Runner
// volume inside it and, when given, the Docker area inside that.
QList<CapacityLevel> nestedCapacityLevels(const Capacity& mac, const Capacity& volume,
                                          const std::optional<Capacity>& docker,
                                          const std::optional<QString>& diskName = std::nullopt);

// The sizes of the file system holding `path`; none when they cannot be read or the total is 0.
std::optional<Capacity> macVolumeCapacity(const QString& path);

// The levels for the storage card: none without the host's figures or the guest's Runner disk.
// The Runner volume is a sparse image on the host: it takes from the host's disk what it holds,
// not its whole size.
std::optional<QList<CapacityLevel>> storageCapacityLevels(const QString& macPath,
                                                          const std::optional<DiskUsage>& volume,
                                                          const std::optional<DiskUsage>& docker);
// The same from figures already measured: the host's disk, the guest's Runner volume, and the
// Docker area's size and what it uses (the one Docker figure the card shows everywhere).
std::optional<QList<CapacityLevel>>
storageCapacityLevels(const std::optional<Capacity>& host, const std::optional<DiskUsage>& volume,
                      const std::optional<Capacity>& docker,
                      const std::optional<QString>& diskName = std::nullopt);

} // namespace storage
