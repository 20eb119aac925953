// The Runner model's shared docker volume decisions: the cached reviews, the requests still
// waiting for the user, and the two answers of the approval card. Nothing here is persisted;
// dismissals last until the application quits.

#include "AppModel.h"
#include "SharedVolumeDecisions.h"

QCoro::Task<std::optional<SharedVolumeReviewResponse>>
AppModel::sharedVolumeReview(BucketSummary runner)
{
    std::optional<SharedVolumeReviewResponse> review =
        co_await recording(m_service.sharedDockerVolumes(scope(runner), runner.id));
    if (review) {
        m_sharedVolumeReviews.insert(runner.id, *review);
        emit sharedVolumeReviewsChanged();
    }
    co_return review;
}

std::optional<SharedVolumeRequest>
AppModel::pendingSharedVolumeDecision(const BucketSummary& runner) const
{
    const auto review = m_sharedVolumeReviews.constFind(runner.id);
    if (review == m_sharedVolumeReviews.cend())
        return std::nullopt;
    return SharedVolumeDecisions::pendingDecision(*review, runner.id, m_dismissedSharedVolumeKeys);
}

QCoro::Task<bool> AppModel::approveSharedVolume(BucketSummary runner, QString key)
{
    if (!m_sharedVolumeReviews.contains(runner.id))
        co_await sharedVolumeReview(runner);
    const auto cached = m_sharedVolumeReviews.constFind(runner.id);
    if (cached == m_sharedVolumeReviews.cend())
        co_return false;
    // Copies: the cache may be replaced while the authorisation is under way.
    const SharedVolumeReviewResponse review = *cached;
    const auto request = std::find_if(review.volumes.cbegin(), review.volumes.cend(),
                                      [&](const SharedVolumeRequest& r) { return r.key == key; });
    if (request == review.volumes.cend())
        co_return false;
    const bool authorized = co_await recording(m_service.authorizeSharedDockerVolume(
        scope(runner), runner.id, key, request->effectiveMode(), review.composeDigest));
    if (!authorized)
        co_return false;
    // Dismissed at once: the cached review still shows the old grants and is not reloaded.
    dismissSharedVolume(runner.id, key);
    co_await start(runner);
    co_return true;
}

QCoro::Task<> AppModel::declineSharedVolume(BucketSummary runner, QString key)
{
    dismissSharedVolume(runner.id, key);
    co_return;
}

void AppModel::resetSharedVolumeDismissals(const BucketSummary& runner)
{
    QSet<QString> kept =
        SharedVolumeDecisions::withoutRunner(m_dismissedSharedVolumeKeys, runner.id);
    if (kept == m_dismissedSharedVolumeKeys)
        return;
    m_dismissedSharedVolumeKeys = std::move(kept);
    emit dismissedSharedVolumeKeysChanged();
}

void AppModel::dismissSharedVolume(const QString& bucketId, const QString& key)
{
    const QString entry = SharedVolumeDecisions::dismissalKey(bucketId, key);
    if (m_dismissedSharedVolumeKeys.contains(entry))
        return;
    m_dismissedSharedVolumeKeys.insert(entry);
    emit dismissedSharedVolumeKeysChanged();
}
