/*
 * Checks how the model turns a Docker Runner's requests for shared volumes into decisions. A
 * review fetched from the guest is cached under the Runner's id, and the pending decision is the
 * first request in it that has not been answered. Approving posts the mode and the digest of the
 * reviewed compose file, then tries to start the Runner; declining is recorded in the model alone.
 * Each test builds its own fixture, so no review or dismissal carries over. Several tests clear
 * the simulator's log after the setup, because the setup's requests are recorded too.
 */
#include "SharedVolumeFixture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace runnertest;

class TestAppModelSharedVolumes final : public QObject {
    Q_OBJECT

private slots:
    void reviewIsLoadedAndCached();
    void failedReviewLoadKeepsTheLastReview();
    void approveWithoutReviewLoadsItFirst();
    void approveWhenTheLoadFailsAnswersFalse();
    void approveSendsEffectiveModeAndDigestThenStarts_data();
    void approveSendsEffectiveModeAndDigestThenStarts();
    void failedAuthorizationLeavesTheRequestPending();
    void unknownKeySendsNothing();
    void approvalAnswersTrueWhenTheStartIsRefused();
    void declineSendsNothingAndShowsTheNextRequest();
    void resetForgetsOnlyThatRunnersDismissals();
};

namespace {
// The value of the "error" field in the injected replies below: the model is expected to show that
// text, not the raw JSON around it.
const QString kErrorBody = QStringLiteral("Review unavailable");

// A body that is not a JSON object gives an empty object, so the comparison with the expected
// fields fails without a special case.
QJsonObject bodyOf(const guestsim::GuestSimulator::RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}
} // namespace

void TestAppModelSharedVolumes::reviewIsLoadedAndCached()
{
    SharedVolumeFixture f;
    QVERIFY(f.listening);
    const BucketSummary runner = f.dockerRunner(QStringLiteral("media app"));
    QVERIFY(!f.model.pendingSharedVolumeDecision(runner)); // nothing loaded yet

    QSignalSpy reviews(&f.model, &AppModel::sharedVolumeReviewsChanged);
    const auto review = awaitTask(f.model.sharedVolumeReview(runner));
    QVERIFY(review);
    QCOMPARE(reviews.count(), 1);
    // The review that is returned and the one that is cached have to be equal, as the pending
    // decision is worked out from the cache.
    QCOMPARE(f.model.sharedVolumeReviews().value(runner.id), *review);
    QCOMPARE(review->volumes.size(), 2);
    QVERIFY(!review->composeDigest.isEmpty());
    // Both volumes are unanswered, so the first one, "media", is offered; "cache" waits behind it.
    QCOMPARE(f.model.pendingSharedVolumeDecision(runner)->key, QStringLiteral("media"));

    // A reload of an equal review is still a change of the Runner's entry.
    awaitTask(f.model.sharedVolumeReview(runner));
    QCOMPARE(reviews.count(), 2);
}

void TestAppModelSharedVolumes::failedReviewLoadKeepsTheLastReview()
{
    SharedVolumeFixture f;
    const BucketSummary runner = f.dockerRunner(QStringLiteral("media app"));
    const auto first = awaitTask(f.model.sharedVolumeReview(runner));
    QVERIFY(first);

    // Method and full path limit the fault to loading this Runner's review.
    f.sim.addFault({.method = "GET",
                    .path = u"/poc/local/buckets/" + runner.id + u"/shared-docker-volumes",
                    .status = 503,
                    .body = R"({"error":"Review unavailable"})"});
    // Attached after the successful load, so a count of 0 shows that the failed one did not touch
    // the cache entry.
    QSignalSpy reviews(&f.model, &AppModel::sharedVolumeReviewsChanged);
    QVERIFY(!awaitTask(f.model.sharedVolumeReview(runner)));
    // A missing error becomes an empty string here, which differs from the expected text and fails
    // the comparison.
    QCOMPARE(f.model.lastError().value_or(QString()), kErrorBody);
    QCOMPARE(reviews.count(), 0);
    QCOMPARE(f.model.sharedVolumeReviews().value(runner.id), *first);
    QCOMPARE(f.model.pendingSharedVolumeDecision(runner)->key, QStringLiteral("media"));
}

void TestAppModelSharedVolumes::approveWithoutReviewLoadsItFirst()
{
    SharedVolumeFixture f;
    const BucketSummary runner = f.dockerRunner(QStringLiteral("media app"));
    // No review was loaded by the test, and the key is the second request: approval needs neither
    // a prior load nor the order in which requests are offered.
    QVERIFY(awaitTask(f.model.approveSharedVolume(runner, QStringLiteral("cache"))));
    QCOMPARE(f.requestsTo(QStringLiteral("/shared-docker-volumes"), "GET").size(), 1);
    QCOMPARE(f.requestsTo(QStringLiteral("/cache/authorize"), "POST").size(), 1);
    QVERIFY(f.model.sharedVolumeReviews().contains(runner.id));
}

void TestAppModelSharedVolumes::approveWhenTheLoadFailsAnswersFalse()
{
    SharedVolumeFixture f;
    const BucketSummary runner = f.dockerRunner(QStringLiteral("media app"));
    f.sim.addFault({.method = "GET",
                    .path = u"/poc/local/buckets/" + runner.id + u"/shared-docker-volumes",
                    .status = 500,
                    .body = R"({"error":"Review unavailable"})"});
    // From here on the log holds what the approval itself sends.
    f.sim.clearRequests();
    QVERIFY(!awaitTask(f.model.approveSharedVolume(runner, QStringLiteral("media"))));
    QCOMPARE(f.model.lastError().value_or(QString()), kErrorBody);
    // Without a review there is no mode or digest to send, so the approval ends before anything
    // that would change the guest, and the Runner is not started either.
    QCOMPARE(f.requestsTo(QStringLiteral("/authorize")).size(), 0);
    QCOMPARE(f.requestsTo(QStringLiteral("/start")).size(), 0);
}

// Qt Test runs this function first, by its _data suffix, and then the test of the same name once
// for each row.
void TestAppModelSharedVolumes::approveSendsEffectiveModeAndDigestThenStarts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("nextPending"); // empty: none
    QTest::newRow("read-write asked")
        << QStringLiteral("media") << QStringLiteral("read-write") << QStringLiteral("cache");
    // Approving the second request first leaves "media" pending. This tells "first unanswered in
    // the review" apart from "the one after the approved key", which the row above cannot do.
    QTest::newRow("read-only asked")
        << QStringLiteral("cache") << QStringLiteral("read-only") << QStringLiteral("media");
}

void TestAppModelSharedVolumes::approveSendsEffectiveModeAndDigestThenStarts()
{
    QFETCH(QString, key);
    QFETCH(QString, mode);
    QFETCH(QString, nextPending);
    SharedVolumeFixture f;
    const BucketSummary runner = f.dockerRunner(QStringLiteral("media app"));
    const auto review = awaitTask(f.model.sharedVolumeReview(runner));
    // Attached after the review is loaded, to count what the approval changes.
    QSignalSpy dismissed(&f.model, &AppModel::dismissedSharedVolumeKeysChanged);
    f.sim.clearRequests();

    QVERIFY(awaitTask(f.model.approveSharedVolume(runner, key)));

    const auto authorize = f.requestsTo(u'/' + key + u"/authorize", "POST");
    // On a mismatch the macro leaves the test, so first() below is not called on an empty list.
    QCOMPARE(authorize.size(), 1);
    QCOMPARE(authorize.first().status, 200);
    // The whole object is compared, so an additional field would fail as well as a wrong mode. The
    // digest has to be the one from the review that was loaded above.
    QCOMPARE(bodyOf(authorize.first()),
             (QJsonObject{{QStringLiteral("mode"), mode},
                          {QStringLiteral("composeDigest"), review->composeDigest}}));
    // An approved key is put among the dismissed ones, just like a declined key; that is what
    // removes it from the pending decision.
    QCOMPARE(dismissed.count(), 1);
    // Started after the authorisation; the review is not reloaded.
    const auto start = f.requestsTo(u"/buckets/" + runner.id + u"/start", "POST");
    QCOMPARE(start.size(), 1);
    // Ids grow in the order in which the simulator records requests, so the larger id proves that
    // the start came second.
    QVERIFY(start.first().id > authorize.first().id);
    QCOMPARE(f.sim.runnerState(runner.id).value_or(QString()), QStringLiteral("running"));
    QCOMPARE(f.requestsTo(QStringLiteral("/shared-docker-volumes"), "GET").size(), 0);
    // The cached review still contains the approved request, since it was not fetched again; the
    // next key shows because the approved one is now dismissed.
    QCOMPARE(f.model.pendingSharedVolumeDecision(runner)->key, nextPending);
}

void TestAppModelSharedVolumes::failedAuthorizationLeavesTheRequestPending()
{
    SharedVolumeFixture f;
    const BucketSummary runner = f.dockerRunner(QStringLiteral("media app"));
    QVERIFY(awaitTask(f.model.sharedVolumeReview(runner)));
    // The compose file changes after the review: the guest refuses the old digest.
    f.writeCompose(runner.id, twoVolumeCompose + "# edited\n");
    f.sim.clearRequests();

    // The cached review still carries the digest from before the edit. The added line is just a
    // YAML comment and both volumes stay as they were, so the digest depends on the file's text
    // and not on the volumes alone.
    QVERIFY(!awaitTask(f.model.approveSharedVolume(runner, QStringLiteral("media"))));
    QCOMPARE(f.model.lastError().value_or(QString()),
             QStringLiteral("The compose file changed since it was reviewed"));
    QCOMPARE(f.requestsTo(QStringLiteral("/authorize")).first().status, 409);
    QCOMPARE(f.requestsTo(QStringLiteral("/start")).size(), 0);
    // A refused approval must not dismiss the key, otherwise the user could not decide on it
    // again.
    QCOMPARE(f.model.pendingSharedVolumeDecision(runner)->key, QStringLiteral("media"));
}

void TestAppModelSharedVolumes::unknownKeySendsNothing()
{
    SharedVolumeFixture f;
    const BucketSummary runner = f.dockerRunner(QStringLiteral("media app"));
    QVERIFY(awaitTask(f.model.sharedVolumeReview(runner)));
    QVERIFY(!awaitTask(f.model.status(QStringLiteral("no-such-runner")))); // leaves an error
    // Kept to show that an unknown key neither clears the standing error nor sets a new one.
    const std::optional<QString> earlier = f.model.lastError();
    QVERIFY(earlier);
    f.sim.clearRequests();

    // "photos" is not in the loaded review, so the answer is false without a request.
    QVERIFY(!awaitTask(f.model.approveSharedVolume(runner, QStringLiteral("photos"))));
    QVERIFY(f.sim.requests().isEmpty());
    QCOMPARE(f.model.lastError(), earlier);
}

void TestAppModelSharedVolumes::approvalAnswersTrueWhenTheStartIsRefused()
{
    SharedVolumeFixture f;
    const BucketSummary runner = f.dockerRunner(QStringLiteral("media app"));
    QVERIFY(awaitTask(f.model.sharedVolumeReview(runner)));
    // The callback answers "no", which makes the model refuse the start after the authorisation
    // has gone through.
    f.model.setBeforeStartPublishesPublicHost([]() -> QCoro::Task<bool> { co_return false; });
    f.sim.clearRequests();

    // True means that the guest accepted the authorisation; whether the Runner started has to be
    // read from the last error.
    QVERIFY(awaitTask(f.model.approveSharedVolume(runner, QStringLiteral("media"))));
    QCOMPARE(f.requestsTo(QStringLiteral("/media/authorize")).size(), 1);
    QCOMPARE(f.requestsTo(QStringLiteral("/start")).size(), 0);
    QCOMPARE(f.model.lastError().value_or(QString()), AppModel::startRefusedText);
    // The approval stands despite the refused start: "media" is answered and "cache" is next.
    QCOMPARE(f.model.pendingSharedVolumeDecision(runner)->key, QStringLiteral("cache"));
}

void TestAppModelSharedVolumes::declineSendsNothingAndShowsTheNextRequest()
{
    SharedVolumeFixture f;
    const BucketSummary runner = f.dockerRunner(QStringLiteral("media app"));
    QVERIFY(awaitTask(f.model.sharedVolumeReview(runner)));
    QSignalSpy dismissed(&f.model, &AppModel::dismissedSharedVolumeKeysChanged);
    // Declining is a normal answer, so it must not change the last error, not even by clearing it.
    QSignalSpy errors(&f.model, &AppModel::lastErrorChanged);
    f.sim.clearRequests();

    awaitTask(f.model.declineSharedVolume(runner, QStringLiteral("media")));
    QCOMPARE(f.model.pendingSharedVolumeDecision(runner)->key, QStringLiteral("cache"));
    awaitTask(f.model.declineSharedVolume(runner, QStringLiteral("media"))); // idempotent
    // Two declines of the same key count as one change: the second finds the key already dismissed
    // and sends no signal.
    QCOMPARE(dismissed.count(), 1);
    awaitTask(f.model.declineSharedVolume(runner, QStringLiteral("cache")));
    QVERIFY(!f.model.pendingSharedVolumeDecision(runner));
    QVERIFY(f.sim.requests().isEmpty());
    QCOMPARE(errors.count(), 0);

    // Dismissals are matched by key text, so they survive a reload of the review.
    QVERIFY(awaitTask(f.model.sharedVolumeReview(runner)));
    QVERIFY(!f.model.pendingSharedVolumeDecision(runner));
}

void TestAppModelSharedVolumes::resetForgetsOnlyThatRunnersDismissals()
{
    SharedVolumeFixture f;
    const BucketSummary app = f.dockerRunner(QStringLiteral("app"));
    const BucketSummary appx = f.dockerRunner(QStringLiteral("appx"));
    // The exact ids matter, because one is a prefix of the other. If dismissals were matched by
    // the start of a text, resetting "app" would also forget those of "appx".
    QCOMPARE(app.id, QStringLiteral("app"));
    QCOMPARE(appx.id, QStringLiteral("appx"));
    for (const BucketSummary& runner : {app, appx}) {
        QVERIFY(awaitTask(f.model.sharedVolumeReview(runner)));
        awaitTask(f.model.declineSharedVolume(runner, QStringLiteral("media")));
        awaitTask(f.model.declineSharedVolume(runner, QStringLiteral("cache")));
        QVERIFY(!f.model.pendingSharedVolumeDecision(runner));
    }
    // Attached after the loop, whose four declines would otherwise be counted.
    QSignalSpy dismissed(&f.model, &AppModel::dismissedSharedVolumeKeysChanged);
    f.model.resetSharedVolumeDismissals(app);
    QCOMPARE(dismissed.count(), 1);
    // Both keys of this Runner are open again, so the first in the review is offered once more.
    QCOMPARE(f.model.pendingSharedVolumeDecision(app)->key, QStringLiteral("media"));
    QVERIFY(!f.model.pendingSharedVolumeDecision(appx));
    f.model.resetSharedVolumeDismissals(app); // nothing left to forget
    // A reset that finds no dismissals changes nothing and sends no signal.
    QCOMPARE(dismissed.count(), 1);
}

QTEST_GUILESS_MAIN(TestAppModelSharedVolumes)
#include "tst_appmodel_sharedvolumes.moc"
