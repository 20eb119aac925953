#pragma once

#include "core/CancelToken.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace storage {

// The encrypted Runner space as hosting sees it. The application makes one (EncryptedVolume)
// and hands it to what unlocks or heals it; tests give their own.
class EncryptedSpace {
public:
    virtual ~EncryptedSpace() = default;

    // Unlocks a configured, unmounted space whose passphrase is stored and waits until it is
    // mounted (or gives up). With nothing configured it returns at once. Never throws.
    virtual QCoro::Task<void> unlockAndWaitIfConfigured() = 0;

    // Unlocks a configured, unmounted space; the task ends once the unlock has run and
    // `status` (callable from any thread) has heard its outcome, once. With nothing configured,
    // or the space already mounted, it ends at once and `status` is never called. Never throws.
    virtual QCoro::Task<void>
    autoUnlockIfConfigured(std::function<void(const QString&)> status) = 0;

    // Remounts a configured space whose mount point went missing while hosting runs, telling
    // `status` about the remount first; answers whether it remounted. The blocking work runs
    // off the calling thread; once `cancel` is cancelled the task stops waiting for it and
    // answers false. With nothing configured it answers false and never calls `status`. Never
    // throws.
    virtual QCoro::Task<bool> healIfNeeded(bool hostingRunning,
                                           std::function<void(const QString&)> status,
                                           core::CancelToken cancel) = 0;
};

} // namespace storage
