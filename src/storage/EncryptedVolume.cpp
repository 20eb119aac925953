#include "EncryptedVolume.h"

namespace storage {

QCoro::Task<void> EncryptedVolume::unlockAndWaitIfConfigured()
{
    co_return; // nothing configured
}

void EncryptedVolume::autoUnlockIfConfigured(std::function<void(const QString&)> status)
{
    Q_UNUSED(status); // nothing configured: nothing to unlock, nothing to report
}

bool EncryptedVolume::healIfNeeded(bool hostingRunning, std::function<void(const QString&)> status)
{
    Q_UNUSED(hostingRunning);
    Q_UNUSED(status); // nothing configured: nothing to remount, nothing to report
    return false;
}

} // namespace storage
