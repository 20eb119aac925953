#pragma once

// An encrypted Runner space that records what is asked of it, for tests of what unlocks and
// heals it.

#include "core/ResumeLatch.h"
#include "storage/EncryptedSpace.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace testsupport {

class FakeEncryptedSpace final : public storage::EncryptedSpace {
public:
    // "unlock", "autoUnlock", "heal" (hosting running) or "heal stopped", in order.
    QStringList calls;
    // Told to autoUnlockIfConfigured's status when set.
    std::optional<QString> unlockStatus;
    // What a heal answers, and what it tells its status first when set.
    bool healResult = false;
    std::optional<QString> healStatus;
    // Called at each heal.
    std::function<void()> onHeal;
    // A held heal waits until its token is cancelled, then answers false.
    bool holdHeals = false;
    int heldHeals = 0;

    QCoro::Task<void> unlockAndWaitIfConfigured() override
    {
        calls.append(QStringLiteral("unlock"));
        co_return;
    }

    // A held unlock waits until releaseUnlock(); `onUnlock` runs as it ends (a space that
    // mounts, say).
    bool holdUnlocks = false;
    std::function<void()> onUnlock;
    bool unlockHeld() const { return m_unlockLatch != nullptr; }
    void releaseUnlock()
    {
        if (m_unlockLatch)
            m_unlockLatch->open();
    }

    QCoro::Task<void> autoUnlockIfConfigured(std::function<void(const QString&)> status) override
    {
        calls.append(QStringLiteral("autoUnlock"));
        if (holdUnlocks) {
            core::detail::ResumeLatch released;
            m_unlockLatch = &released;
            co_await released;
            m_unlockLatch = nullptr;
        }
        if (onUnlock)
            onUnlock();
        if (unlockStatus)
            status(*unlockStatus);
    }

    QCoro::Task<bool> healIfNeeded(bool hostingRunning, std::function<void(const QString&)> status,
                                   core::CancelToken cancel) override
    {
        calls.append(hostingRunning ? QStringLiteral("heal") : QStringLiteral("heal stopped"));
        if (onHeal)
            onHeal();
        if (holdHeals) {
            core::detail::ResumeLatch cancelled;
            const auto registration = cancel.onCancel(&m_context, [&cancelled] { cancelled.open(); });
            ++heldHeals;
            co_await cancelled;
            --heldHeals;
            co_return false;
        }
        if (healStatus)
            status(*healStatus);
        co_return healResult;
    }

private:
    QObject m_context;
    core::detail::ResumeLatch* m_unlockLatch = nullptr;
};

} // namespace testsupport
