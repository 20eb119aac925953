/*
 * Items live in one map keyed by the pair of service and account, and each method holds m_mutex
 * until it returns. The failure flags are tested before the map is touched, so a refused write or
 * removal changes nothing.
 */
#include "MemorySecretStore.h"

namespace testsupport {

using platform::SecretStore;

SecretStore::ReadResult MemorySecretStore::read(const QString& service, const QString& account) const
{
    QMutexLocker lock(&m_mutex);
    if (failReads)
        return {Status::Failed, {}, QStringLiteral("The keyring is locked.")};
    const auto it = m_items.find({service, account});
    if (it == m_items.end())
        return {Status::NotFound, {}, {}};
    return {Status::Ok, it->second, {}};
}

SecretStore::WriteResult MemorySecretStore::write(const QString& service, const QString& account,
                                                  const QByteArray& data)
{
    QMutexLocker lock(&m_mutex);
    if (failWrites)
        return {false, QStringLiteral("The keyring is locked.")};
    // Replaces the data already held for this pair; that counts as a write too, while refused
    // writes and removals do not.
    m_items[{service, account}] = data;
    ++m_writes;
    return {true, {}};
}

SecretStore::WriteResult MemorySecretStore::remove(const QString& service, const QString& account)
{
    QMutexLocker lock(&m_mutex);
    if (failWrites)
        return {false, QStringLiteral("The keyring is locked.")};
    // Removing an item that is not there also succeeds.
    m_items.erase({service, account});
    return {true, {}};
}

// The map sorts by service, then account, so this gives the service's lowest account in string
// order, not the one written first. It ignores failReads.
std::optional<QString> MemorySecretStore::firstAccount(const QString& service) const
{
    QMutexLocker lock(&m_mutex);
    for (const auto& [key, data] : m_items)
        if (key.first == service)
            return key.second;
    return std::nullopt;
}

SecretStore::WriteResult MemorySecretStore::removeAll(const QString& service)
{
    QMutexLocker lock(&m_mutex);
    if (failWrites)
        return {false, QStringLiteral("The keyring is locked.")};
    std::erase_if(m_items, [&](const auto& entry) { return entry.first.first == service; });
    return {true, {}};
}

int MemorySecretStore::writeCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_writes;
}

} // namespace testsupport
