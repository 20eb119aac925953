/*
 * Keeps the last loaded review of each Runner and a set of answered requests, and works out the
 * pending one from both on demand. load fills the review cache; approve and decline both end in
 * dismiss, which makes pendingDecision pass over the request and move to the next. Approval runs
 * in a fixed order: review, authorisation, dismissal, start.
 */
#include "SharedVolumeReviews.h"
#include "SharedVolumeDecisions.h"

#include <algorithm>

SharedVolumeReviews::SharedVolumeReviews(const RunnerCalls& calls, Starter start)
    : m_calls(calls)
    , m_start(std::move(start))
{
}

QCoro::Task<std::optional<SharedVolumeReviewResponse>>
SharedVolumeReviews::load(BucketSummary runner)
{
    std::optional<SharedVolumeReviewResponse> review = co_await m_calls.recording(
        m_calls.service().sharedDockerVolumes(RunnerCalls::scope(runner), runner.id));
    // A failed call leaves the earlier review in place, so pendingDecision keeps working from it.
    if (review) {
        m_reviews.insert(runner.id, *review);
        emit reviewsChanged();
    }
    co_return review;
}

std::optional<SharedVolumeRequest>
SharedVolumeReviews::pendingDecision(const BucketSummary& runner) const
{
    const auto review = m_reviews.constFind(runner.id);
    if (review == m_reviews.cend())
        return std::nullopt;
    return SharedVolumeDecisions::pendingDecision(*review, runner.id, m_dismissedKeys);
}

QCoro::Task<bool> SharedVolumeReviews::approve(BucketSummary runner, QString key)
{
    // The result of load is ignored here; the lookup below decides, since a failed load leaves no
    // entry.
    if (!m_reviews.contains(runner.id))
        co_await load(runner);
    const auto cached = m_reviews.constFind(runner.id);
    if (cached == m_reviews.cend())
        co_return false;
    // Copies: the cache may be replaced while the authorisation is under way.
    const SharedVolumeReviewResponse review = *cached;
    const auto request = std::find_if(review.volumes.cbegin(), review.volumes.cend(),
                                      [&](const SharedVolumeRequest& r) { return r.key == key; });
    if (request == review.volumes.cend())
        co_return false;
    const bool authorized =
        co_await m_calls.recording(m_calls.service().authorizeSharedDockerVolume(
            RunnerCalls::scope(runner), runner.id, key, request->effectiveMode(),
            review.composeDigest));
    // A refused authorisation adds no dismissal, so the request can still come up as pending and
    // be approved again.
    if (!authorized)
        co_return false;
    // Dismissed at once: the cached review still shows the old grants and is not reloaded.
    dismiss(runner.id, key);
    co_await m_start(runner);
    co_return true;
}

void SharedVolumeReviews::decline(const BucketSummary& runner, const QString& key)
{
    dismiss(runner.id, key);
}

void SharedVolumeReviews::resetDismissals(const BucketSummary& runner)
{
    QSet<QString> kept = SharedVolumeDecisions::withoutRunner(m_dismissedKeys, runner.id);
    // An unchanged set means the Runner had no dismissals, so nothing is signalled.
    if (kept == m_dismissedKeys)
        return;
    m_dismissedKeys = std::move(kept);
    emit dismissedKeysChanged();
}

void SharedVolumeReviews::dismiss(const QString& bucketId, const QString& key)
{
    const QString entry = SharedVolumeDecisions::dismissalKey(bucketId, key);
    if (m_dismissedKeys.contains(entry))
        return;
    m_dismissedKeys.insert(entry);
    emit dismissedKeysChanged();
}
