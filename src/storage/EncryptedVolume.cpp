#include "EncryptedVolume.h"

#include <QThread>
#include <QThreadPool>

namespace storage {

QCoro::Task<void> EncryptedVolume::unlockAndWaitIfConfigured()
{
    co_return; // nothing configured
}

void EncryptedVolume::autoUnlockIfConfigured(std::function<void(const QString&)> status)
{
    Q_UNUSED(status); // nothing configured: nothing to unlock, nothing to report
}

QCoro::Task<bool> EncryptedVolume::healIfNeeded(bool hostingRunning,
                                                std::function<void(const QString&)> status,
                                                core::CancelToken cancel)
{
    Q_UNUSED(hostingRunning);
    Q_UNUSED(status); // nothing configured: nothing to remount, nothing to report
    Q_UNUSED(cancel);
    co_return false;
}

void EncryptedVolume::startOnUtilityThread(std::function<void()> job)
{
    // A pool of its own, so that slow remounts never hold threads the rest of the application
    // waits for. It waits for its jobs when the process ends.
    struct UtilityPool {
        UtilityPool() { pool.setThreadPriority(QThread::LowPriority); }
        QThreadPool pool;
    };
    static UtilityPool utility;
    utility.pool.start(std::move(job));
}

} // namespace storage
