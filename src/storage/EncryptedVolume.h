#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

namespace storage {

// The encrypted Runner space. For now no space can be configured, so there is never anything
// to unlock: this is the seam hosting awaits before it provisions or starts.
class EncryptedVolume final {
public:
    EncryptedVolume() = delete;

    // Unlocks a configured, unmounted space whose passphrase is stored and waits until it is
    // mounted (or gives up). With nothing configured it returns at once. Never throws.
    static QCoro::Task<void> unlockAndWaitIfConfigured();

    // Starts unlocking a configured, unmounted space and returns at once; `status` (callable
    // from any thread) hears the outcome once. With nothing configured, or the space already
    // mounted, nothing happens and `status` is never called.
    static void autoUnlockIfConfigured(std::function<void(const QString&)> status);

    // Remounts a configured space whose mount point went missing while hosting runs, telling
    // `status` about the remount first; answers whether it remounted. Blocks, so callers run it
    // off the GUI thread. With nothing configured it answers false and never calls `status`.
    static bool healIfNeeded(bool hostingRunning, std::function<void(const QString&)> status);
};

} // namespace storage
