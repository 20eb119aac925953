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

} // namespace storage
