#pragma once

// The Runner model's source-folder sync: the remembered source folders, the automatic-sync
// flags kept by the guest, one folder watcher per listed Runner with automatic sync on, and
// the mirror-and-restart itself. Lives on the GUI thread, owned by the Runner model, which
// must outlive the syncs it starts.

#include "RunnerCalls.h"
#include "VibeSourceMirror.h"
#include "VibeSourceStore.h"
#include "VibeSourceWatcher.h"
#include "VibeSyncGate.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace storage {
class RunnerDataFolder;
}

class VibeSourceSync final : public QObject {
    Q_OBJECT
public:
    // The Runner model's side: its current Runner list and its refresh.
    using RunnerList = std::function<const QList<BucketSummary>&()>;
    using Refresh = std::function<QCoro::Task<>()>;

    static const QString noVibeSourceText;

    // Where the source folders are remembered, what watches one of them, and what times the
    // quiet window after a change (required; not owned).
    struct Folders {
        VibeSourceStore store;
        VibeSourceWatcher::FolderWatcherFactory watch; // required
        core::Sleeper* sleeper = nullptr;
    };

    // `calls` and `dataFolder` (where the Runners' folders are mirrored into) are not owned and
    // must outlive this object.
    VibeSourceSync(const RunnerCalls& calls, const storage::RunnerDataFolder& dataFolder,
                   RunnerList runners, Refresh refresh, Folders folders);
    ~VibeSourceSync() override;

    void rememberVibeSource(const QString& folder, const QString& bucketId);
    std::optional<QString> vibeSourceURL(const QString& bucketId) const;
    // The automatic-sync flag as last read or written since launch; none before that.
    std::optional<bool> vibeSyncEnabled(const QString& bucketId) const;
    QCoro::Task<> refreshVibeSyncEnabled(BucketSummary runner); // silent
    QCoro::Task<bool> setVibeSyncEnabled(bool enabled, BucketSummary runner);
    // Clears lastError, mirrors the remembered folder into the Runner's folder in the shared
    // data folder, restarts the Runner and refreshes. Syncs of one Runner run one at a time: a
    // second one waits for the first to end.
    QCoro::Task<std::optional<VibeSourceSyncResult>> syncVibeSourceAndRestart(BucketSummary runner);
    // The Runners whose source folder is being watched.
    QStringList vibeWatcherIds() const;

    // Watches exactly the listed Runners with automatic sync on and a remembered folder.
    void syncWatchers();
    // A deleted Runner: its folder and its flag are forgotten, silently.
    void forget(const QString& bucketId);

signals:
    void vibeWatchersChanged();
    void vibeSyncEnabledByBucketChanged();

private:
    void setVibeSyncFlag(const QString& bucketId, bool enabled);
    QCoro::Task<std::optional<VibeSourceSyncResult>> mirrorAndRestart(BucketSummary runner);
    static QCoro::Task<> syncAfterChange(QPointer<VibeSourceSync> sync, QString bucketId);

    const RunnerCalls& m_calls;
    const storage::RunnerDataFolder& m_dataFolder;
    RunnerList m_runners;
    Refresh m_refresh;
    VibeSourceStore m_store;
    VibeSourceWatcher::FolderWatcherFactory m_watch;
    core::Sleeper& m_sleeper;
    // Filled by reads and writes of the flag; dropped when a Runner is deleted.
    QMap<QString, bool> m_vibeSyncEnabledByBucket;
    std::map<QString, std::unique_ptr<VibeSourceWatcher>> m_watchers;
    VibeSyncGate m_gate;
};
