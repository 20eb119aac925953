#pragma once

#include "StorageStoredItems.h"

#include "guest-api/StorageRecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace storage {

// The Runners' bytes plus Docker's (absent counting as 0).
qint64 appStorageUsed(const QList<RunnerUsage>& runners, std::optional<qint64> dockerBytes);

// The storage card's arithmetic over the guest's last report and the cap: all of it pure, so
// the card only draws.
struct StorageCardFigures {
    static inline const QString capKey = storageCapSetting().key;
    static constexpr qint64 defaultCapGB = defaultStorageCapGB;
    static inline const QList<qint64> capChoices{5, 10, 20, 50, 100, 200};

    StorageCardFigures(const std::optional<StorageInfo>& info, qint64 capGB);

    qint64 capGB = 0;
    qint64 capBytes = 0; // decimal gigabytes; saturates instead of overflowing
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
    // The warning when the guest's disk has less room left than the cap still allows.
    std::optional<QString> hostSpaceWarning(const std::optional<StorageInfo>& info) const;
    // A block's width in a bar `width` wide (never negative, never a division by zero).
    static double segmentWidth(double width, qint64 share, qint64 scale);
};

} // namespace storage
