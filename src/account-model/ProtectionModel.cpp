#include "ProtectionModel.h"

#include <algorithm>

bool ProtectionModel::anyLiveAppOn() const
{
    const QHash<QString, RunnerProtection> all = state();
    return std::any_of(all.cbegin(), all.cend(),
                       [](const RunnerProtection& entry) { return entry.liveApp; });
}

void ProtectionModel::notifyLiveAppChange(const QString& bucketId, bool on) const
{
    if (m_onLiveAppChange)
        m_onLiveAppChange(bucketId, on);
}

void ProtectionModel::notifyBackupChange(const QString& bucketId, bool on) const
{
    if (m_onBackupChange)
        m_onBackupChange(bucketId, on);
}

void MemoryProtectionModel::remove(const QString& bucketId)
{
    if (!m_state.contains(bucketId))
        return;
    const bool anyBefore = anyLiveAppOn();
    m_state.remove(bucketId);
    emit stateChanged();
    if (anyLiveAppOn() != anyBefore)
        notifyLiveAppChange(bucketId, false);
}

void MemoryProtectionModel::setLiveApp(const QString& bucketId, bool on)
{
    if (m_state.value(bucketId).liveApp == on)
        return;
    m_state[bucketId].liveApp = on;
    emit stateChanged();
    notifyLiveAppChange(bucketId, on);
}

void MemoryProtectionModel::setBackup(const QString& bucketId, bool on)
{
    if (m_state.value(bucketId).backup == on)
        return;
    m_state[bucketId].backup = on;
    emit stateChanged();
    notifyBackupChange(bucketId, on);
}
