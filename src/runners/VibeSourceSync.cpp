/*
 * Connects the remembered folders, the automatic-sync flags and the folder watchers, and runs the
 * syncs themselves. A changed flag leads to syncWatchers(), which starts or drops watchers; a
 * watcher's callback goes through syncAfterChange() to syncVibeSourceAndRestart(), which direct
 * callers use too. There the gate grants the Runner's turn, and mirrorAndRestart() copies the
 * folder, restarts the Runner and refreshes, stopping at the first of the copy and the restart
 * that fails. The flags are held in memory, the folders in the store.
 */
#include "VibeSourceSync.h"

#include "core/Detach.h"
#include "storage/RunnerDataFolder.h"

#include <QSet>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// Counted from the last change of a burst: changes at 0, 300 and 700 ms lead to one callback at
// about 1500 ms.
constexpr std::chrono::milliseconds kQuietWindow = 800ms;

} // namespace

const QString VibeSourceSync::noVibeSourceText =
    QStringLiteral("No source folder is connected to this Runner. Choose the folder first.");

VibeSourceSync::VibeSourceSync(const RunnerCalls& calls,
                               const storage::RunnerDataFolder& dataFolder, RunnerList runners,
                               Refresh refresh, Folders folders)
    : m_calls(calls)
    , m_dataFolder(dataFolder)
    , m_runners(std::move(runners))
    , m_refresh(std::move(refresh))
    , m_store(std::move(folders.store))
    , m_watch(std::move(folders.watch))
    , m_sleeper(*folders.sleeper)
{
    // The sleeper is dereferenced in the initializer list above, so it must not be null either.
    Q_ASSERT(m_watch);
}

VibeSourceSync::~VibeSourceSync() = default;

void VibeSourceSync::rememberVibeSource(const QString& folder, const QString& bucketId)
{
    m_store.save(folder, bucketId);
}

std::optional<QString> VibeSourceSync::vibeSourceURL(const QString& bucketId) const
{
    return m_store.sourceURL(bucketId);
}

void VibeSourceSync::forget(const QString& bucketId)
{
    // A running watcher is not touched here; the next syncWatchers() finds no flag for the id and
    // drops it.
    m_store.remove(bucketId);
    m_vibeSyncEnabledByBucket.remove(bucketId);
}

std::optional<bool> VibeSourceSync::vibeSyncEnabled(const QString& bucketId) const
{
    const auto flag = m_vibeSyncEnabledByBucket.constFind(bucketId);
    if (flag == m_vibeSyncEnabledByBucket.cend())
        return std::nullopt;
    return flag.value();
}

QStringList VibeSourceSync::vibeWatcherIds() const
{
    QStringList ids;
    for (const auto& [id, watcher] : m_watchers)
        ids.append(id);
    return ids;
}

void VibeSourceSync::setVibeSyncFlag(const QString& bucketId, bool enabled)
{
    m_vibeSyncEnabledByBucket.insert(bucketId, enabled);
    emit vibeSyncEnabledByBucketChanged();
}

QCoro::Task<> VibeSourceSync::refreshVibeSyncEnabled(BucketSummary runner)
{
    const std::optional<bool> enabled = co_await RunnerCalls::silently(
        m_calls.service().vibeSyncEnabled(RunnerCalls::scope(runner), runner.id));
    // Without an answer the last known flag and the watchers stay as they are, rather than being
    // treated as off.
    if (!enabled)
        co_return;
    setVibeSyncFlag(runner.id, *enabled);
    syncWatchers();
}

QCoro::Task<bool> VibeSourceSync::setVibeSyncEnabled(bool enabled, BucketSummary runner)
{
    // The guest is written first and the local flag follows on success, so a failed write leaves
    // flag and watchers unchanged.
    const bool stored = co_await m_calls.recording(
        m_calls.service().setVibeSyncEnabled(RunnerCalls::scope(runner), runner.id, enabled));
    if (!stored)
        co_return false;
    setVibeSyncFlag(runner.id, enabled);
    syncWatchers();
    co_return true;
}

void VibeSourceSync::syncWatchers()
{
    const QList<BucketSummary>& runners = m_runners();
    QSet<QString> listed;
    for (const BucketSummary& runner : runners)
        listed.insert(runner.id);

    bool changed = false;
    // Dropping comes before adding. A Runner whose flag has not been read yet counts as off, and
    // erase() hands back the next valid position, which is why the loop advances in the keeping
    // branch alone.
    for (auto it = m_watchers.begin(); it != m_watchers.end();) {
        if (listed.contains(it->first) && m_vibeSyncEnabledByBucket.value(it->first, false)) {
            ++it;
            continue;
        }
        it->second->stop();
        it = m_watchers.erase(it);
        changed = true;
    }
    for (const BucketSummary& runner : runners) {
        if (m_watchers.count(runner.id) || !m_vibeSyncEnabledByBucket.value(runner.id, false))
            continue;
        const std::optional<QString> folder = m_store.sourceURL(runner.id);
        if (!folder)
            continue;
        auto watcher =
            std::make_unique<VibeSourceWatcher>(*folder, kQuietWindow, m_sleeper, m_watch);
        // The callback holds a guarded pointer and its own copy of the id, since it runs long
        // after this loop and must do nothing once the sync object is gone.
        watcher->start([sync = QPointer<VibeSourceSync>(this), id = runner.id] {
            if (sync)
                core::detach(syncAfterChange(sync, id), "automatic source-folder sync");
        });
        m_watchers.emplace(runner.id, std::move(watcher));
        changed = true;
    }
    // Sent once, after both loops, so a listener that calls vibeWatcherIds() sees the finished
    // set.
    if (changed)
        emit vibeWatchersChanged();
}

QCoro::Task<> VibeSourceSync::syncAfterChange(QPointer<VibeSourceSync> sync, QString bucketId)
{
    if (!sync)
        co_return;
    // The Runner is looked up again by id because it may have left the list since the watcher was
    // started.
    const QList<BucketSummary>& runners = sync->m_runners();
    const auto runner = std::find_if(runners.cbegin(), runners.cend(),
                                     [&](const BucketSummary& r) { return r.id == bucketId; });
    if (runner == runners.cend())
        co_return;
    // A sync that is still waiting for its turn copies the folder as it is when it starts, this
    // change included.
    if (sync->m_gate.waitingCount(bucketId) > 0)
        co_return;
    // A change during a running sync finds nobody waiting and queues one more; further changes
    // then find a count of 1 and return. The summary is copied into the call, so the list may
    // change while this sync is suspended.
    co_await sync->syncVibeSourceAndRestart(*runner);
}

QCoro::Task<std::optional<VibeSourceSyncResult>>
VibeSourceSync::syncVibeSourceAndRestart(BucketSummary runner)
{
    // Copied because the runner is moved away below, while leave() still needs its id.
    const QString id = runner.id;
    co_await m_gate.enter(id);
    std::optional<VibeSourceSyncResult> result;
    // The turn must be given back on failure too, or later syncs of this Runner would wait
    // forever.
    try {
        result = co_await mirrorAndRestart(std::move(runner));
    } catch (...) {
        m_gate.leave(id);
        throw;
    }
    m_gate.leave(id);
    co_return result;
}

QCoro::Task<std::optional<VibeSourceSyncResult>>
VibeSourceSync::mirrorAndRestart(BucketSummary runner)
{
    // Runs once the turn is held, so a queued sync does not clear the error while the one before
    // it is still working.
    m_calls.setLastError(std::nullopt);
    const std::optional<QString> source = m_store.sourceURL(runner.id);
    if (!source) {
        m_calls.setLastError(noVibeSourceText);
        co_return std::nullopt;
    }
    // The folder the guest serves the Runner from, in the data folder the machine shares (as it
    // stands now: both from one reading).
    const std::optional<QString> relative =
        storage::RunnerDataFolder::relativeRunnerFolder(runner.id);
    if (!relative) {
        m_calls.setLastError(RunnerCalls::unsafeRunnerIdText(runner.id));
        co_return std::nullopt;
    }
    const QString dataFolder = m_dataFolder.path();

    std::optional<VibeSourceSyncResult> result;
    try {
        result = co_await VibeSourceMirror::mirrorInBackground(
            *source, dataFolder + u'/' + *relative, dataFolder);
    } catch (const std::exception& error) {
        m_calls.recordFailure(error);
    }
    // After a failed mirror the error is already recorded and the Runner is not restarted.
    if (!result)
        co_return std::nullopt;

    const bool restarted = co_await m_calls.recording(
        m_calls.service().restart(RunnerCalls::scope(runner), runner.id, std::nullopt));
    // No result here does not mean an unchanged folder: the new files are already in place when
    // the restart fails.
    if (!restarted)
        co_return std::nullopt;
    // The turn is still held during the refresh, so the next sync of this Runner starts after it.
    co_await m_refresh();
    co_return result;
}
