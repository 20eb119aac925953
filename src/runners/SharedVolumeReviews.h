#pragma once

// The Runner model's shared docker volume decisions: the last review of each Runner, the
// requests still waiting for the user, and the two answers of the approval card. Nothing here
// is persisted; dismissals last until the application quits. Lives on the GUI thread, owned by
// the Runner model.

#include "RunnerCalls.h"

#include "guest-api/StorageRecords.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class SharedVolumeReviews final : public QObject {
    Q_OBJECT
public:
    // The last shared-volume review of each Runner, by Runner id.
    using ReviewMap = QMap<QString, SharedVolumeReviewResponse>;
    // Starts a Runner the way the Runner model does.
    using Starter = std::function<QCoro::Task<>(BucketSummary)>;

    // `calls` is not owned and must outlive this object.
    SharedVolumeReviews(const RunnerCalls& calls, Starter start);

    // An entry is replaced by each successful load and never removed.
    const ReviewMap& reviews() const { return m_reviews; }
    // Loads and caches the Runner's review.
    QCoro::Task<std::optional<SharedVolumeReviewResponse>> load(BucketSummary runner);
    // The first request of the cached review that the Runner's grants do not cover and the user
    // has not answered in this run; sends nothing.
    std::optional<SharedVolumeRequest> pendingDecision(const BucketSummary& runner) const;
    // Authorises the volume with its effective mode and the review's compose digest (loading
    // the review first when none is cached), then dismisses it and starts the Runner. True when
    // the guest accepted the authorisation, whatever the start did; false, without a request,
    // for a key the review does not hold.
    QCoro::Task<bool> approve(BucketSummary runner, QString key);
    // Hides the request until the application quits.
    void decline(const BucketSummary& runner, const QString& key);
    // Forgets every dismissal of the Runner.
    void resetDismissals(const BucketSummary& runner);

signals:
    void reviewsChanged();
    void dismissedKeysChanged();

private:
    // Records the user's answer to one request; notifies when it is new.
    void dismiss(const QString& bucketId, const QString& key);

    const RunnerCalls& m_calls;
    Starter m_start;
    ReviewMap m_reviews;
    // Runner id + "|" + volume key of every request declined or approved in this run.
    QSet<QString> m_dismissedKeys;
};
