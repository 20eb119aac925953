#pragma once

#include <QCoroTask>

namespace storage {

// The encrypted Runner space. For now no space can be configured, so there is never anything
// to unlock: this is the seam hosting awaits before it provisions or starts.
class EncryptedVolume final {
public:
    EncryptedVolume() = delete;

    // Unlocks a configured, unmounted space whose passphrase is stored and waits until it is
    // mounted (or gives up). With nothing configured it returns at once. Never throws.
    static QCoro::Task<void> unlockAndWaitIfConfigured();
};

} // namespace storage
