/*
 * Checks the pure rules that pick which shared volume request a Runner must still decide. A review
 * lists requests with the grants already given; pendingDecision() returns the first one that is
 * neither covered by the Runner's own grant nor dismissed. Dismissals are kept by the caller as a
 * set of strings, built with dismissalKey() and cleared for one Runner with withoutRunner(). No
 * guest, model or widget takes part.
 */
#include "runners/SharedVolumeDecisions.h"

#include <QTest>

class TestSharedVolumeDecisions final : public QObject {
    Q_OBJECT

private slots:
    void pendingDecision_data();
    void pendingDecision();
    void dismissalsMoveToTheNextRequest();
    void withoutRunnerKeepsOtherRunners();
};

namespace {

// Other ids in these tests, such as r1x and r10, begin with this one, so matching by prefix
// instead of by whole id would be caught.
const QString kRunner = QStringLiteral("r1");
const QString kReadOnly = QStringLiteral("read-only");
const QString kReadWrite = QStringLiteral("read-write");

// Sets the fields these rules are tested on and leaves the others, such as the mounts, at their
// defaults.
SharedVolumeRequest request(const QString& key, const QStringList& modes,
                            const QList<SharedVolumeAuthorizedRunner>& grants = {})
{
    SharedVolumeRequest out;
    out.key = key;
    out.requestedModes = modes;
    out.folder = u"/vol/" + key;
    out.authorizedRunners = grants;
    return out;
}

SharedVolumeAuthorizedRunner grant(const QString& runnerId, const QString& mode)
{
    return {runnerId, u"Runner " + runnerId, mode};
}

// The review always names r1 as its Runner, even where a test asks on behalf of r2; the id passed
// to pendingDecision() is the one that decides.
SharedVolumeReviewResponse review(const QList<SharedVolumeRequest>& volumes)
{
    return {kRunner, QStringLiteral("sha256:abc"), volumes};
}

} // namespace

void TestSharedVolumeDecisions::pendingDecision_data()
{
    QTest::addColumn<QList<SharedVolumeRequest>>("volumes");
    QTest::addColumn<QString>("pendingKey"); // empty: nothing pending

    QTest::newRow("no grant") << QList{request(QStringLiteral("media"), {kReadOnly})}
                              << QStringLiteral("media");
    // One read-write among the modes makes the request a read-write one, which a read-only grant
    // does not cover, so the Runner is asked again.
    QTest::newRow("rw asked, ro grant")
        << QList{request(QStringLiteral("media"), {kReadOnly, kReadWrite},
                         {grant(kRunner, kReadOnly)})}
        << QStringLiteral("media");
    QTest::newRow("rw asked, rw grant")
        << QList{request(QStringLiteral("media"), {kReadWrite}, {grant(kRunner, kReadWrite)})}
        << QString();
    QTest::newRow("ro asked, ro grant")
        << QList{request(QStringLiteral("media"), {kReadOnly}, {grant(kRunner, kReadOnly)})}
        << QString();
    // When no mode is requested, the Runner's grant covers the request even if its mode is an
    // unknown word.
    QTest::newRow("nothing asked, any grant")
        << QList{request(QStringLiteral("media"), {}, {grant(kRunner, QStringLiteral("odd"))})}
        << QString();
    // The read-only grant comes first and settles the matter; the read-write grant behind it would
    // cover the request but is not considered.
    QTest::newRow("only the first grant counts")
        << QList{request(QStringLiteral("media"), {kReadWrite},
                         {grant(kRunner, kReadOnly), grant(kRunner, kReadWrite)})}
        << QStringLiteral("media");
    QTest::newRow("other Runners' grants do not cover")
        << QList{request(
               QStringLiteral("media"), {kReadOnly},
               {grant(QStringLiteral("r2"), kReadWrite), grant(QStringLiteral("r1x"), kReadWrite)})}
        << QStringLiteral("media");
    // Here a is covered, and b and c have no grant; the order of the review decides, so b is
    // returned.
    QTest::newRow("first uncovered in order")
        << QList{request(QStringLiteral("a"), {kReadOnly}, {grant(kRunner, kReadOnly)}),
                 request(QStringLiteral("b"), {kReadOnly}), request(QStringLiteral("c"), {})}
        << QStringLiteral("b");
    QTest::newRow("empty review") << QList<SharedVolumeRequest>() << QString();
}

void TestSharedVolumeDecisions::pendingDecision()
{
    QFETCH(QList<SharedVolumeRequest>, volumes);
    QFETCH(QString, pendingKey);
    const auto pending = SharedVolumeDecisions::pendingDecision(review(volumes), kRunner, {});
    // An empty key in the row stands for no result, so presence is compared first and the key is
    // read only when there is a result.
    QCOMPARE(pending.has_value(), !pendingKey.isEmpty());
    if (pending)
        QCOMPARE(pending->key, pendingKey);
    // A review that has not been loaded is treated like one with nothing pending.
    QVERIFY(!SharedVolumeDecisions::pendingDecision(std::nullopt, kRunner, {}));
}

void TestSharedVolumeDecisions::dismissalsMoveToTheNextRequest()
{
    const auto reviewed = review(
        {request(QStringLiteral("a"), {kReadOnly}), request(QStringLiteral("b"), {kReadWrite})});
    // The key is Runner id, bar, volume key. The exact form matters because withoutRunner() has to
    // recognise a Runner's entries by it.
    QSet<QString> dismissed{SharedVolumeDecisions::dismissalKey(kRunner, QStringLiteral("a"))};
    QCOMPARE(*dismissed.begin(), QStringLiteral("r1|a"));
    QCOMPARE(SharedVolumeDecisions::pendingDecision(reviewed, kRunner, dismissed)->key,
             QStringLiteral("b"));
    // Another Runner's dismissal of the same key does not hide it here.
    QCOMPARE(SharedVolumeDecisions::pendingDecision(reviewed, QStringLiteral("r2"), dismissed)->key,
             QStringLiteral("a"));
    // With a and b both dismissed nothing is left, although neither was ever granted.
    dismissed.insert(SharedVolumeDecisions::dismissalKey(kRunner, QStringLiteral("b")));
    QVERIFY(!SharedVolumeDecisions::pendingDecision(reviewed, kRunner, dismissed));
}

// An entry belongs to the Runner when it begins with the id and the bar. So "r1|b|c" goes even
// though its volume key holds a bar itself, while "r10|a" and "r1x|a" stay.
void TestSharedVolumeDecisions::withoutRunnerKeepsOtherRunners()
{
    const QSet<QString> dismissed{QStringLiteral("r1|a"), QStringLiteral("r1|b|c"),
                                  QStringLiteral("r10|a"), QStringLiteral("r1x|a"),
                                  QStringLiteral("r2|a")};
    QCOMPARE(
        SharedVolumeDecisions::withoutRunner(dismissed, kRunner),
        (QSet<QString>{QStringLiteral("r10|a"), QStringLiteral("r1x|a"), QStringLiteral("r2|a")}));
}

QTEST_GUILESS_MAIN(TestSharedVolumeDecisions)
#include "tst_sharedvolumedecisions.moc"
