#pragma once

#include "CapacityLevels.h"
#include "StorageStoredItems.h"

#include "guest-api/StorageRecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace storage {

// The Runners' bytes plus Docker's (absent counting as 0).
qint64 appStorageUsed(const QList<RunnerUsage>& runners, std::optional<qint64> dockerBytes);

// What this computer's side measured together with the guest's report: the disk that holds the
// store, and its name when it is another disk than this computer's own.
struct HostMeasurement {
    std::optional<Capacity> disk;
    std::optional<QString> diskName;

    // Blocking file-system queries; run it off the GUI thread.
    static HostMeasurement of(const QString& defaultBase);
    bool operator==(const HostMeasurement&) const = default;
};

// The storage card's arithmetic over the guest's last report, the host's measurement taken with
// it and the cap: all of it pure, so the card only draws, and every figure it draws comes from
// that one measurement.
struct StorageCardFigures {
    static inline const QString capKey = storageCapSetting().key;
    static constexpr qint64 defaultCapGB = defaultStorageCapGB;
    static inline const QList<qint64> capChoices{5, 10, 20, 50, 100, 200};

    StorageCardFigures(const std::optional<StorageInfo>& info, qint64 capGB,
                       HostMeasurement host = {});

    HostMeasurement host;
    qint64 capGB = 0;
    qint64 capBytes = 0; // decimal gigabytes; saturates instead of overflowing
    // The Docker figure of the legend, the bar and the Docker level alike: the guest's count of
    // its Docker data, or without one what its system disk (which holds it) uses.
    qint64 dockerBytes = 0;
    qint64 runnersBytes = 0;
    qint64 usedBytes = 0;
    bool overCap = false;
    qint64 freeInCap = 0;
    qint64 dockerShare = 0;
    qint64 runnerShare = 0;
    qint64 barScale = 0;

    // The header's summary of use against the cap.
    QString summary() const;
    // The warning when the Runner volume has less room left than the cap still allows: the room
    // its level's bar shows (the host's disk may hold less than the volume could take), named
    // after the disk that holds the store.
    std::optional<QString> hostSpaceWarning(const std::optional<StorageInfo>& info) const;
    // The nested capacity levels of the same figures.
    std::optional<QList<CapacityLevel>> capacityLevels(const std::optional<StorageInfo>& info) const;
    // A block's width in a bar `width` wide (never negative, never a division by zero).
    static double segmentWidth(double width, qint64 share, qint64 scale);
};

} // namespace storage
