#pragma once

#include "EncryptedSpace.h"

#include <functional>

namespace storage {

// The application's encrypted Runner space. For now no space can be configured, so there is
// never anything to unlock or remount: this is the seam hosting awaits before it provisions or
// starts, and heals while it runs.
class EncryptedVolume final : public EncryptedSpace {
public:
    QCoro::Task<void> unlockAndWaitIfConfigured() override;
    void autoUnlockIfConfigured(std::function<void(const QString&)> status) override;
    QCoro::Task<bool> healIfNeeded(bool hostingRunning, std::function<void(const QString&)> status,
                                   core::CancelToken cancel) override;

    // Runs `job` on a low-priority worker thread; returns at once. Slow remounts go there, so
    // they never hold threads the rest of the application waits for.
    static void startOnUtilityThread(std::function<void()> job);
};

} // namespace storage
