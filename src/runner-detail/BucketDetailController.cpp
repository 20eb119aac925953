/*
 * Drives one Runner's page by turning its actions into detached tasks on the Runner model and
 * mirroring the answers into fields with change signals. State is compared before it is stored, so
 * those signals mean a real change. The Runner's id ties the parts together: list refreshes are
 * matched by it, and it keys both the status loop and the one-off loads. Coroutines copy what they
 * need before they suspend and check that the controller still exists before they write to it
 * again.
 */
#include "BucketDetailController.h"

#include "account-model/VelmoraModel.h"
#include "console/OstrelPresentationState.h"
#include "core/Detach.h"
#include "core/Sleeper.h"
#include "runners/AppModel.h"
#include "runners/RollupPresentation.h"

const QString BucketDetailController::deleteMessage =
    QStringLiteral("This stops the Runner and permanently removes it and its files from this "
                   "computer. This can't be undone.");
const QString BucketDetailController::deleteFailedText =
    QStringLiteral("The Runner could not be deleted.");

// The sync flow gets a function rather than a copy of the Runner, so whenever it asks it sees the
// entry the last list refresh left in m_bucket.
BucketDetailController::BucketDetailController(AppModel& model, VelmoraModel& velmoraModel,
                                               BucketSummary bucket, core::Sleeper& sleeper,
                                               std::function<void()> onDeleted, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_velmoraModel(velmoraModel)
    , m_bucket(std::move(bucket))
    , m_sleeper(sleeper)
    , m_onDeleted(std::move(onDeleted))
    , m_vibeSync(model, [this] { return m_bucket; })
{
    // This is how a folder passed to chooseVibeSource() reaches m_vibeSourceURL; that method does
    // not set the field itself. Connecting the same folder again emits nothing here.
    connect(&m_vibeSync, &VibeSourceSyncFlow::folderConnected, this, [this](const QString& folder) {
        if (m_vibeSourceURL != folder) {
            m_vibeSourceURL = folder;
            emit vibeSourceChanged();
        }
    });
    connect(&m_vibeSync, &VibeSourceSyncFlow::changed, this,
            &BucketDetailController::vibeSyncChanged);
    // The page follows its Runner's entry through every refresh of the list; while the Runner
    // is missing from it the last entry stays.
    connect(&m_model, &AppModel::bucketsChanged, this, [this] {
        for (const BucketSummary& entry : m_model.buckets()) {
            if (entry.id == m_bucket.id) {
                setBucket(entry);
                return;
            }
        }
    });
}

BucketDetailController::~BucketDetailController() = default;

void BucketDetailController::setBucket(const BucketSummary& bucket)
{
    // The assertion is gone from release builds, so callers must keep to the same id themselves: a
    // status loop already running keeps asking for the id it captured.
    Q_ASSERT(bucket.id == m_bucket.id);
    if (bucket == m_bucket)
        return;
    m_bucket = bucket;
    emit bucketChanged();
}

RollupState BucketDetailController::state() const
{
    return RollupPresentation::fromStateText(m_bucket.state);
}

std::optional<QString> BucketDetailController::publicURLString() const
{
    // The empty check must come before first(), which needs at least one element. With ports 3000
    // and 8080, only 3000 is given an address.
    if (!m_velmoraModel.isGreen() || m_bucket.ports.isEmpty())
        return std::nullopt;
    const std::optional<VelmoraLink> link = m_velmoraModel.link();
    if (!link)
        return std::nullopt;
    return link->publicURLFor(m_bucket.ports.first());
}

PublicEndpointState BucketDetailController::endpoint() const
{
    // publicURLString() is also none when the account is not green, so the flag is passed
    // separately to tell that case from a green account without an address.
    return PublicEndpointState::resolve(m_velmoraModel.isGreen(), publicURLString());
}

std::optional<QString> BucketDetailController::startError() const
{
    const auto entry = m_model.startErrors().constFind(m_bucket.id);
    if (entry == m_model.startErrors().cend())
        return std::nullopt;
    return *entry;
}

bool BucketDetailController::startEnabled() const
{
    // In a state that is neither running nor stopped, both this and stopEnabled() are true.
    return state() != RollupState::running;
}

bool BucketDetailController::stopEnabled() const
{
    return state() != RollupState::stopped;
}

bool BucketDetailController::restartEnabled() const
{
    return bucketRestartEnabled(state());
}

bool BucketDetailController::showsSourcePanel() const
{
    return m_bucket.type == u"static" || m_bucket.type == u"nodejs";
}

QList<RunnerReservedPort> BucketDetailController::reservedPorts() const
{
    // An id without an entry gives an empty list, just like a Runner with no reserved ports;
    // loadOnShow() treats the two alike.
    return m_model.reservedPortsByBucket().value(m_bucket.id);
}

void BucketDetailController::start()
{
    core::detach(m_model.start(m_bucket), "starting a Runner");
}

void BucketDetailController::stop()
{
    core::detach(m_model.stop(m_bucket), "stopping a Runner");
}

void BucketDetailController::restart()
{
    core::detach(m_model.restart(m_bucket), "restarting a Runner");
}

QString BucketDetailController::deleteTitle(const QString& name)
{
    return u"Delete “" + name + u"”?";
}

void BucketDetailController::requestDelete()
{
    if (m_showDeleteConfirmation)
        return;
    m_showDeleteConfirmation = true;
    emit showDeleteConfirmationChanged();
}

void BucketDetailController::cancelDelete()
{
    if (!m_showDeleteConfirmation)
        return;
    m_showDeleteConfirmation = false;
    emit showDeleteConfirmationChanged();
}

void BucketDetailController::confirmDelete()
{
    // The old error goes before the task starts, so clearing it cannot wipe out this attempt's
    // result. It also means that failing twice with the same text is announced twice, because the
    // value passes through none in between.
    cancelDelete();
    setDeleteError(std::nullopt);
    core::detach(deleteTask(QPointer(this), &m_model, m_bucket, m_onDeleted), "deleting a Runner");
}

// Static, with every argument held by the coroutine itself, so the deletion and its callback
// complete even when the controller goes meanwhile. The model is a plain pointer and must stay
// alive until the end.
QCoro::Task<> BucketDetailController::deleteTask(QPointer<BucketDetailController> self,
                                                 AppModel* model, BucketSummary bucket,
                                                 std::function<void()> onDeleted)
{
    auto deletion = model->deleteBucket(bucket);
    const bool deleted = co_await std::move(deletion);
    if (deleted) {
        // This runs whether or not the controller still exists. Nothing touches the controller
        // afterwards, so the callback may close the page.
        if (onDeleted)
            onDeleted();
        co_return;
    }
    // The page stays; it says why, in the Runner model's words.
    if (self)
        self->setDeleteError(model->lastError().value_or(deleteFailedText));
}

void BucketDetailController::setDeleteError(std::optional<QString> error)
{
    if (error == m_deleteError)
        return;
    m_deleteError = std::move(error);
    emit deleteErrorChanged();
}

std::optional<bool> BucketDetailController::autoSyncEnabled() const
{
    return m_model.vibeSyncEnabled(m_bucket.id);
}

void BucketDetailController::chooseVibeSource(const QString& folder)
{
    m_vibeSync.connectFolder(folder);
}

void BucketDetailController::syncVibeSource()
{
    m_vibeSync.sync();
}

void BucketDetailController::setAutoSync(bool enabled)
{
    m_vibeSync.setAutoSync(enabled);
}

void BucketDetailController::setStatus(std::optional<BucketStatus> status)
{
    // None equals none here, so repeated failed requests emit only once.
    if (status == m_status)
        return; // an unchanged answer redraws nothing
    m_status = std::move(status);
    emit statusChanged();
}

void BucketDetailController::setShown(bool shown)
{
    if (!shown) {
        // Only the status loop stops; page loads already under way carry on.
        m_poll.reset();
        return;
    }
    const QString id = m_bucket.id;
    m_poll.setKey(id, [this, id](core::CancelToken token) { return pollStatus(id, token); });
    // Once per page: a page hidden and shown again does not load again.
    m_onShow.setKey(id, [this, bucket = m_bucket](core::CancelToken token) {
        return loadOnShow(bucket, token);
    });
}

QCoro::Task<> BucketDetailController::pollStatus(QString bucketId, core::CancelToken token)
{
    // The loop may outlive this object while it waits: it keeps what it needs.
    QPointer self(this);
    AppModel* model = &m_model;
    core::Sleeper* sleeper = &m_sleeper;
    while (!token.isCancelled()) {
        auto request = model->status(bucketId);
        std::optional<BucketStatus> answer = co_await std::move(request);
        // The page may have been hidden or destroyed during the request; a late answer is then
        // dropped.
        if (!self || token.isCancelled())
            co_return;
        self->setStatus(std::move(answer));
        // The pause counts from the answer, not from the request: an answer that takes 3 seconds
        // puts the requests 5 seconds apart.
        co_await sleeper->sleep(pollInterval, token); // throws when cancelled
    }
}

QCoro::Task<> BucketDetailController::loadOnShow(BucketSummary bucket, core::CancelToken token)
{
    QPointer self(this);
    AppModel* model = &m_model;
    // The source folder at once; the two guest calls run side by side.
    const std::optional<QString> folder = model->vibeSourceURL(bucket.id);
    // Members can be used directly up to the first co_await; after it, self has to be checked.
    if (folder != m_vibeSourceURL) {
        m_vibeSourceURL = folder;
        emit vibeSourceChanged();
    }
    core::detach(model->refreshVibeSyncEnabled(bucket), "reading the source folder's sync");
    auto request = model->sharedVolumeReview(bucket);
    const auto review = co_await std::move(request);
    Q_UNUSED(review) // the Runner model keeps it for the approval card
    if (!self || token.isCancelled())
        co_return;
    // Looked up only after the wait, so ports that were cached meanwhile are kept. The config's
    // ports fill an empty entry and never replace a filled one, and an empty config stores
    // nothing.
    if (model->reservedPortsByBucket().value(bucket.id).isEmpty()) {
        const QList<RunnerReservedPort> ports = model->reservedPortsInConfig(bucket.id);
        if (!ports.isEmpty())
            model->setReservedPorts(ports, bucket.id);
    }
}
