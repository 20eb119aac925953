#pragma once

#include "LLMClient.h"
#include "LLMKeyStore.h"
#include "LLMVendor.h"

#include "core/StoredItems.h"
#include "platform/Setting.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace platform {
class Preferences;
class SecretStore;
} // namespace platform

// What one AI request uses: the vendor, the model and the key (for the managed allowance a
// managed token fresh from the exchange).
struct AIConfig {
    LLMVendor vendor = LLMVendor::managed;
    QString model;
    QString key; // a secret: never logged or shown
    bool operator==(const AIConfig&) const = default;
};

// Chooses the configuration of each AI request from the preferences, the user's keys and, when
// no own key is usable, the managed allowance of the signed-in cloud account. Nothing is kept
// between calls: every call reads the preferences and the keyring again, and every fallback to
// the managed allowance exchanges a new token.
class AIConfigResolver final {
public:
    // The chosen vendor's raw value ("aiVendor"; none chosen when absent) and the model asked
    // for ("aiModel"; the vendor's default when absent or blank).
    static platform::Setting<QString> vendorSetting() { return {QStringLiteral("aiVendor"), {}}; }
    static platform::Setting<QString> modelSetting() { return {QStringLiteral("aiModel"), {}}; }
    static inline const QString vendorKey = vendorSetting().key;
    static inline const QString modelKey = modelSetting().key;

    // `preferences` and `client` must outlive the resolver and every task it starts.
    AIConfigResolver(platform::Preferences& preferences,
                     std::shared_ptr<platform::SecretStore> secrets, const LLMClient& client);

    // The user's own-key configuration, or nothing (no vendor chosen, the managed allowance
    // chosen, or no key stored). Reads the keyring: call it off the GUI thread.
    std::optional<AIConfig> currentAIConfig() const;
    // The configuration every AI request uses, or nothing. The keyring is read off the calling
    // thread. The managed fallback's exchange refused with 401 (sign-in no longer valid) or 402
    // (included allowance used up) throws its LLMError, and any other failure of the exchange
    // throws ManagedAIUnavailableError, both for LLMClient::friendlyAIError with the managed
    // vendor.
    QCoro::Task<std::optional<AIConfig>> resolveAIConfig() const;

private:
    platform::Preferences& m_preferences;
    std::shared_ptr<platform::SecretStore> m_secrets;
    const LLMClient& m_client;
};

// What AI assistance keeps: the vendor and model choices and the keyring items of the keys.
inline core::StoredItems assistStoredItems()
{
    return {{AIConfigResolver::vendorSetting().item(), AIConfigResolver::modelSetting().item()},
            assistKeyringItems()};
}
