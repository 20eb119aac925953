#pragma once

#include "LLMVendor.h"

#include "core/StoredItems.h"

#include <QString>

#include <memory>
#include <optional>

namespace platform {
class SecretStore;
}

// The user's own AI keys: one keyring item per vendor (service "io.velmora.ai-key", account the
// vendor's raw value, the key's UTF-8 bytes). Failures are silent: load gives nothing, save
// gives false. A key is never logged or shown anywhere but in its own masked field.
//
// Each call is one keyring call that may wait on the keyring daemon: call it off the GUI thread.
class LLMKeyStore final {
public:
    static inline const QString service = QStringLiteral("io.velmora.ai-key");

    explicit LLMKeyStore(std::shared_ptr<platform::SecretStore> secrets);

    // The stored key; nothing when none is stored, the keyring could not be read or the
    // stored bytes are not UTF-8.
    std::optional<QString> load(LLMVendor vendor) const;
    // Stores `key` exactly as given, replacing the vendor's previous key in one step, so a
    // failed save keeps the previous key. The empty text removes the key. Whether it worked;
    // the managed allowance has no key and is never written (false).
    bool save(const QString& key, LLMVendor vendor);

private:
    std::shared_ptr<platform::SecretStore> m_secrets;
};

// AI assistance's keyring items: the vendors' keys, which the reset removes, and the service
// "io.velmora.ai", which only the uninstaller clears.
inline core::KeyringItems assistKeyringItems()
{
    return {{QStringLiteral("io.velmora.ai"), {}, false}, {LLMKeyStore::service, {}, true}};
}
