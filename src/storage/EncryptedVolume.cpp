#include "EncryptedVolume.h"

namespace storage {

QCoro::Task<void> EncryptedVolume::unlockAndWaitIfConfigured()
{
    co_return; // nothing configured
}

} // namespace storage
