// The source-folder sync of the Runner model: the automatic-sync flags kept by the guest, one
// folder watcher per Runner with automatic sync on, and the mirror-and-restart itself.

#include "AppModel.h"

#include "core/Detach.h"
#include "hosting/GuestStorage.h"
#include "platform/Paths.h"

#include <QSet>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

namespace GuestStorage = hosting::GuestStorage;

// Handed to each watcher that syncVibeWatchers creates, so one value governs all Runners.
constexpr std::chrono::milliseconds kQuietWindow = 800ms;

} // namespace

const QString AppModel::noVibeSourceText =
    QStringLiteral("No source folder is connected to this Runner. Choose the folder first.");

// The two-argument constructor runs to its end first, so whatever it does happens before the given
// store is in place.
AppModel::AppModel(BucketService& service, VibeSourceStore vibeSourceStore, QObject* parent)
    : AppModel(service, parent)
{
    m_vibeSourceStore = std::move(vibeSourceStore);
}

void AppModel::rememberVibeSource(const QString& folder, const QString& bucketId)
{
    m_vibeSourceStore.save(folder, bucketId);
}

std::optional<QString> AppModel::vibeSourceURL(const QString& bucketId) const
{
    return m_vibeSourceStore.sourceURL(bucketId);
}

void AppModel::forgetVibeSource(const QString& bucketId)
{
    m_vibeSourceStore.remove(bucketId);
}

// None means no flag has been cached for the Runner, which is different from a cached false.
// syncVibeWatchers treats both as off.
std::optional<bool> AppModel::vibeSyncEnabled(const QString& bucketId) const
{
    const auto flag = m_vibeSyncEnabledByBucket.constFind(bucketId);
    if (flag == m_vibeSyncEnabledByBucket.cend())
        return std::nullopt;
    return flag.value();
}

QStringList AppModel::vibeWatcherIds() const
{
    QStringList ids;
    for (const auto& [id, watcher] : m_vibeWatchers)
        ids.append(id);
    return ids;
}

void AppModel::setVibeSyncFlag(const QString& bucketId, bool enabled)
{
    m_vibeSyncEnabledByBucket.insert(bucketId, enabled);
    emit vibeSyncEnabledByBucketChanged();
}

// A failed call keeps the earlier flag and watchers. The flag is cached before the watchers are
// synced because syncVibeWatchers reads only the cache.
QCoro::Task<> AppModel::refreshVibeSyncEnabled(BucketSummary runner)
{
    const std::optional<bool> enabled =
        co_await silently(m_service.vibeSyncEnabled(scope(runner), runner.id));
    if (!enabled)
        co_return;
    setVibeSyncFlag(runner.id, *enabled);
    syncVibeWatchers();
}

// The guest is asked first. If it refuses, the answer is false, the text is in lastError, and
// cache and watchers stay as they were.
QCoro::Task<bool> AppModel::setVibeSyncEnabled(bool enabled, BucketSummary runner)
{
    const bool stored =
        co_await recording(m_service.setVibeSyncEnabled(scope(runner), runner.id, enabled));
    if (!stored)
        co_return false;
    setVibeSyncFlag(runner.id, enabled);
    syncVibeWatchers();
    co_return true;
}

// Brings the watchers in line with the listed Runners, their cached flags and the stored folders.
// Calling it again with nothing changed does nothing and emits nothing, so it can follow any
// change of these.
void AppModel::syncVibeWatchers()
{
    QSet<QString> listed;
    for (const BucketSummary& runner : m_buckets)
        listed.insert(runner.id);

    bool changed = false;
    // erase returns the next position, so the iterator is advanced by hand only for a watcher that
    // stays.
    for (auto it = m_vibeWatchers.begin(); it != m_vibeWatchers.end();) {
        if (listed.contains(it->first) && m_vibeSyncEnabledByBucket.value(it->first, false)) {
            ++it;
            continue;
        }
        it->second->stop();
        it = m_vibeWatchers.erase(it);
        changed = true;
    }
    for (const BucketSummary& runner : m_buckets) {
        // The first pass has removed what must go, so a watcher found here is one to keep.
        if (m_vibeWatchers.count(runner.id) || !m_vibeSyncEnabledByBucket.value(runner.id, false))
            continue;
        const std::optional<QString> folder = m_vibeSourceStore.sourceURL(runner.id);
        // Sync can be on without a connected folder. A folder saved later gets its watcher at the
        // next call of this method.
        if (!folder)
            continue;
        auto watcher = std::make_unique<VibeSourceWatcher>(*folder, kQuietWindow);
        // The callback can fire long after this loop, so it owns a copy of the id and a QPointer
        // that turns null once the model is destroyed.
        watcher->start([model = QPointer<AppModel>(this), id = runner.id] {
            if (model)
                core::detach(syncAfterChange(model, id), "automatic source-folder sync");
        });
        m_vibeWatchers.emplace(runner.id, std::move(watcher));
        changed = true;
    }
    if (changed)
        emit vibeWatchersChanged();
}

// Takes its arguments by value because the coroutine is detached and nobody keeps them alive for
// it. The Runner is looked up again by id, as it may have left the list since the watcher started.
// With one sync running and none waiting, a change queues another; with one already waiting, it is
// dropped.
QCoro::Task<> AppModel::syncAfterChange(QPointer<AppModel> model, QString bucketId)
{
    if (!model)
        co_return;
    const QList<BucketSummary>& runners = model->m_buckets;
    const auto runner = std::find_if(runners.cbegin(), runners.cend(),
                                     [&](const BucketSummary& r) { return r.id == bucketId; });
    if (runner == runners.cend())
        co_return;
    // A sync that is still waiting for its turn copies the folder as it is when it starts, this
    // change included.
    if (model->m_vibeSyncGate.waitingCount(bucketId) > 0)
        co_return;
    // The Runner is copied into the parameter at the call, so a refresh that replaces m_buckets
    // during the sync does no harm.
    co_await model->syncVibeSourceAndRestart(*runner);
}

QCoro::Task<std::optional<VibeSourceSyncResult>>
AppModel::syncVibeSourceAndRestart(BucketSummary runner)
{
    // Copied because runner is moved away below, while both leave calls still need the id.
    const QString id = runner.id;
    co_await m_vibeSyncGate.enter(id);
    std::optional<VibeSourceSyncResult> result;
    // The turn has to be given back on failure too; otherwise later syncs of this Runner would
    // keep waiting at the gate.
    try {
        result = co_await mirrorAndRestart(std::move(runner));
    } catch (...) {
        m_vibeSyncGate.leave(id);
        throw;
    }
    m_vibeSyncGate.leave(id);
    co_return result;
}

// Gives a result only when both the copy and the restart succeeded. If just the restart fails, the
// files are already copied, yet the answer is none and lastError holds the reason.
QCoro::Task<std::optional<VibeSourceSyncResult>> AppModel::mirrorAndRestart(BucketSummary runner)
{
    // Cleared first, so a text found afterwards does not stem from an earlier action.
    setLastError(std::nullopt);
    const std::optional<QString> source = m_vibeSourceStore.sourceURL(runner.id);
    if (!source) {
        setLastError(noVibeSourceText);
        co_return std::nullopt;
    }
    // The folder the guest serves the Runner from, in the data folder the machine shares.
    const GuestStorage::Environment env = GuestStorage::processEnvironment();
    const QString appSupport = platform::Paths::applicationSupport();
    const std::optional<QString> folder =
        GuestStorage::sharedRunnerFolder(runner.id, env, appSupport);
    if (!folder) {
        setLastError(unsafeRunnerIdText(runner.id));
        co_return std::nullopt;
    }

    // Stays empty after a caught failure, and the check below then returns before the Runner is
    // restarted.
    std::optional<VibeSourceSyncResult> result;
    try {
        result = co_await VibeSourceMirror::mirrorInBackground(
            *source, *folder, GuestStorage::hostDataDir(env, appSupport));
    } catch (const std::exception& error) {
        setLastError(friendlyServiceError(error));
    }
    if (!result)
        co_return std::nullopt;

    const bool restarted =
        co_await recording(m_service.restart(scope(runner), runner.id, std::nullopt));
    if (!restarted)
        co_return std::nullopt;
    co_await refresh();
    co_return result;
}
