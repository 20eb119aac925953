/*
 * Works out which AI vendor, model and key to use. The user's own key wins; without one, the
 * stored account session is exchanged for a managed token. Keyring reads run off the calling
 * thread, the exchange is awaited afterwards, and its failures are turned into errors that say why
 * the managed allowance is unavailable.
 */
#include "AIConfig.h"

#include "account-client/VelmoraCredentials.h"
#include "core/OffThread.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"

namespace {

// Spaces and tabs only: a model text of newlines still counts as one.
bool holdsMoreThanBlanks(const QString& text)
{
    // An empty text or one of blanks alone gives false, so the vendor's default model is used.
    for (const QChar c : text) {
        if (c != u' ' && c != u'\t')
            return true;
    }
    return false;
}

// The session token is filled in only when there is no own configuration.
struct KeyringReading {
    std::optional<AIConfig> own;
    std::optional<QString> sessionToken;
};

} // namespace

AIConfigResolver::AIConfigResolver(platform::Preferences& preferences,
                                   std::shared_ptr<platform::SecretStore> secrets,
                                   const LLMClient& client)
    : m_preferences(preferences)
    , m_secrets(std::move(secrets))
    , m_client(client)
{
    // Checks the member, because the parameter has already been moved from.
    Q_ASSERT(m_secrets);
}

// Reads the keyring on the calling thread, so it can block. An unknown vendor, the managed one, or
// a missing or empty key all give no configuration.
std::optional<AIConfig> AIConfigResolver::currentAIConfig() const
{
    const std::optional<LLMVendor> vendor =
        LLMVendor::fromRawValue(vendorSetting().read(m_preferences));
    if (!vendor || *vendor == LLMVendor::managed)
        return std::nullopt;
    const std::optional<QString> key = LLMKeyStore(m_secrets).load(*vendor);
    if (!key || key->isEmpty())
        return std::nullopt;
    const QString model = modelSetting().read(m_preferences);
    return AIConfig{*vendor, holdsMoreThanBlanks(model) ? model : vendor->defaultModel(), *key};
}

QCoro::Task<std::optional<AIConfig>> AIConfigResolver::resolveAIConfig() const
{
    // Both keyring reads may wait on the keyring daemon.
    auto read = core::offThread([this] {
        KeyringReading result;
        result.own = currentAIConfig();
        if (result.own)
            return result;
        try {
            if (const auto credentials = VelmoraCredentialStore(m_secrets).load())
                result.sessionToken = credentials->sessionToken;
        } catch (const std::exception&) {
            // Unreadable credentials: no managed fallback.
        }
        return result;
    });
    const KeyringReading reading = co_await std::move(read);
    if (reading.own)
        co_return reading.own;
    // Without a session there is nothing to exchange, so the result is empty rather than an error.
    if (!reading.sessionToken || reading.sessionToken->isEmpty())
        co_return std::nullopt;
    try {
        const ManagedAIToken token = co_await m_client.exchangeManagedToken(*reading.sessionToken);
        co_return AIConfig{LLMVendor::managed, LLMVendor(LLMVendor::managed).defaultModel(),
                           token.token};
    } catch (const LLMError& error) {
        // A refused sign-in and a used-up allowance have their own words; any other failure
        // says that the allowance is unavailable and why, never that AI needs setting up.
        if (error.kind() == LLMError::Kind::badStatus &&
            (error.status() == 401 || error.status() == 402))
            throw;
        // Tested before the status, so an empty response is reported as a missing token whatever
        // status it carries.
        if (error.kind() == LLMError::Kind::emptyResponse)
            throw ManagedAIUnavailableError::noToken();
        // Status 0 is treated as no answer at all; a 503, for example, goes on to answered(503,
        // body).
        if (error.status() == 0)
            throw ManagedAIUnavailableError::unreachable(error.body());
        throw ManagedAIUnavailableError::answered(error.status(), error.body());
    } catch (const LLMTransportError& error) {
        throw ManagedAIUnavailableError::unreachable(error.description());
    }
}
