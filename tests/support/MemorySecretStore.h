#pragma once

#include "platform/SecretStore.h"

#include <QMutex>

#include <map>
#include <utility>

namespace testsupport {

// A SecretStore that lives in memory. `failReads` and `failWrites` make every read or
// write fail the way a locked or unavailable keyring does.
class MemorySecretStore final : public platform::SecretStore {
public:
    ReadResult read(const QString& service, const QString& account) const override;
    WriteResult write(const QString& service, const QString& account, const QByteArray& data) override;
    WriteResult remove(const QString& service, const QString& account) override;
    std::optional<QString> firstAccount(const QString& service) const override;
    WriteResult removeAll(const QString& service) override;

    bool failReads = false;
    bool failWrites = false;
    int writeCount() const;

private:
    mutable QMutex m_mutex;
    std::map<std::pair<QString, QString>, QByteArray> m_items;
    int m_writes = 0;
};

} // namespace testsupport
