#include "LLMKeyStore.h"

#include "platform/SecretStore.h"

#include <QStringDecoder>

LLMKeyStore::LLMKeyStore(std::shared_ptr<platform::SecretStore> secrets)
    : m_secrets(std::move(secrets))
{
    Q_ASSERT(m_secrets);
}

std::optional<QString> LLMKeyStore::load(LLMVendor vendor) const
{
    const auto result = m_secrets->read(service, vendor.rawValue());
    if (!result.ok())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString key = decoder.decode(result.data);
    if (decoder.hasError())
        return std::nullopt;
    return key;
}

bool LLMKeyStore::save(const QString& key, LLMVendor vendor)
{
    if (!vendor.needsKey())
        return false;
    if (key.isEmpty())
        return m_secrets->remove(service, vendor.rawValue()).ok;
    // The secret service replaces an item's data in one call: the old key stays until the new
    // one is stored.
    return m_secrets->write(service, vendor.rawValue(), key.toUtf8()).ok;
}
