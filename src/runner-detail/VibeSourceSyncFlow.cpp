/*
 * Runs the source-folder actions against the AppModel and keeps the one message a view shows for
 * them. connectFolder and sync report through setMessage, which stores the text with its verdict
 * before it emits changed, so a listener reads a consistent set. A sync runs as a detached
 * coroutine and may finish after the flow is gone.
 */
#include "VibeSourceSyncFlow.h"

#include "core/Detach.h"
#include "runners/AppModel.h"

const QString VibeSourceSyncFlow::syncFailedText =
    QStringLiteral("Sync could not finish. The existing Runner was left unchanged.");
const QString VibeSourceSyncFlow::sourceConnectedText =
    QStringLiteral("Source folder connected. Sync when you want to update this Runner.");
const QString VibeSourceSyncFlow::syncRunningText =
    QStringLiteral("Copying files safely before restart…");

QString VibeSourceSyncFlow::syncedText(qint64 itemCount)
{
    // 1 gives "Synced 1 top-level item and restarted."; 0 and 3 both give "items".
    return QStringLiteral("Synced ") + QString::number(itemCount) +
           QStringLiteral(" top-level item") + (itemCount == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" and restarted.");
}

VibeSourceSyncFlow::VibeSourceSyncFlow(AppModel& model, std::function<BucketSummary()> runner,
                                       QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_runner(std::move(runner))
{
}

void VibeSourceSyncFlow::connectFolder(const QString& folder)
{
    if (folder.isEmpty())
        return;
    m_model.rememberVibeSource(folder, m_runner().id);
    emit folderConnected(folder);
    setMessage(sourceConnectedText, false, false);
}

void VibeSourceSyncFlow::sync()
{
    if (m_syncing)
        return;
    // Set before the task is created: a QCoro task runs at once up to its first suspension and may
    // already clear the flag within this call.
    m_syncing = true;
    setMessage(syncRunningText, false, false);
    core::detach(syncTask(QPointer(this), &m_model, m_runner()), "syncing a source folder");
}

// Static, so that no `this` is held across the co_await; self is checked after it, because the
// flow can be destroyed while the sync is suspended.
QCoro::Task<> VibeSourceSyncFlow::syncTask(QPointer<VibeSourceSyncFlow> self, AppModel* model,
                                           BucketSummary runner)
{
    auto sync = model->syncVibeSourceAndRestart(std::move(runner));
    const std::optional<VibeSourceSyncResult> result = co_await std::move(sync);
    if (!self)
        co_return;
    self->m_syncing = false;
    if (result)
        self->setMessage(syncedText(result->itemCount), false, true);
    else
        self->setMessage(model->lastError().value_or(syncFailedText), true, false);
}

void VibeSourceSyncFlow::setAutoSync(bool enabled)
{
    // The lambda captures nothing: parameters are copied into the coroutine's frame, while
    // captures would die with the temporary lambda at the end of this statement.
    core::detach(
        [](AppModel* model, bool on, BucketSummary runner) -> QCoro::Task<> {
            const bool stored = co_await model->setVibeSyncEnabled(on, std::move(runner));
            Q_UNUSED(stored) // a failure is the Runner model's lastError
        }(&m_model, enabled, m_runner()),
        "switching the source folder's sync");
}

void VibeSourceSyncFlow::setMessage(std::optional<QString> message, bool failed, bool succeeded)
{
    m_message = std::move(message);
    m_failed = failed;
    m_succeeded = succeeded;
    emit changed();
}
