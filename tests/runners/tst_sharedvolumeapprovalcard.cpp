/*
 * Checks the card that asks whether a Runner may use a shared Docker volume, first alone with
 * hand-made requests and then inside its section with a simulated guest. Alone, the card is filled
 * through update() and its labels are compared with exact text. In the section, the card appears
 * once the model has loaded a review, and clicks run through the model to the guest, whose
 * recorded requests are then examined. Widgets are found by object name, so those names are part
 * of what these tests hold fixed.
 */
#include "SharedVolumeFixture.h"
#include "runners/views/SharedVolumeApprovalCardView.h"
#include "runners/views/SharedVolumeApprovalSection.h"

#include "support/FindChild.h"
#include "support/Screenshot.h"
#include "support/TestPaths.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace runnertest;

class TestSharedVolumeApprovalCard final : public QObject {
    Q_OBJECT

private slots:
    void infoText_data();
    void infoText();
    void buttonsWithoutAFillDoNothing();
    void sectionDrawsNothingWithoutAPendingRequest();
    void allowAndKeepThroughTheGuest();
};

namespace {

// The key and folder are fixed because the expected texts in infoText_data() repeat them; the
// arguments are the parts that change the wording.
SharedVolumeRequest request(bool exists, const QStringList& modes,
                            const QList<SharedVolumeMount>& mounts,
                            const QList<SharedVolumeAuthorizedRunner>& grants)
{
    SharedVolumeRequest out;
    out.key = QStringLiteral("media");
    out.requestedModes = modes;
    out.mounts = mounts;
    out.exists = exists;
    out.folder = QStringLiteral("/Users/me/Velmora Volumes/media");
    out.authorizedRunners = grants;
    return out;
}

// Looks the label up on every call, so the text read after a click is the current one and no test
// holds a pointer across a change of card.
QString labelText(const QWidget* root, const char* name)
{
    return testsupport::child<QLabel>(root, name)->text();
}

QPushButton* button(const QWidget* root, const char* name)
{
    return testsupport::child<QPushButton>(root, name);
}

} // namespace

// The expected text is built line by line: new or existing volume, folder, holders if there are
// some, then access. A missing part drops its whole line, so no blank line is left.
void TestSharedVolumeApprovalCard::infoText_data()
{
    QTest::addColumn<SharedVolumeRequest>("request");
    QTest::addColumn<QString>("text");
    const QString folder = QStringLiteral("File manager folder: /Users/me/Velmora Volumes/media");
    const QString rw = QStringLiteral("read-write");
    const QString ro = QStringLiteral("read-only");

    QTest::newRow("new, nobody holds it")
        << request(false, {ro}, {}, {})
        << QStringList{QStringLiteral("Creates a new shared volume."), folder,
                       QStringLiteral("Access: read-only")}
               .join(u'\n');
    // One read-write among the modes is enough for "read and write". Holders appear by name in the
    // order given, Photos before Blog, not sorted. The bool that differs between the two mounts
    // leaves no trace in the text.
    QTest::newRow("existing, two holders, mounts")
        << request(true, {ro, rw},
                   {{QStringLiteral("web"), QStringLiteral("/srv/media"), false},
                    {QStringLiteral("worker"), QStringLiteral("/data"), true}},
                   {{QStringLiteral("b2"), QStringLiteral("Photos"), ro},
                    {QStringLiteral("a1"), QStringLiteral("Blog"), rw}})
        << QStringList{QStringLiteral("Joins the existing shared volume other Runners already "
                                      "use."),
                       folder, QStringLiteral("Already authorized: Photos, Blog"),
                       QStringLiteral("Access: read and write — web: /srv/media, worker: /data")}
               .join(u'\n');
    // With no mode requested the access reads as read-only, and with no mounts the dash and the
    // list after it are left out.
    QTest::newRow("nothing asked") << request(false, {}, {}, {})
                                   << QStringList{QStringLiteral("Creates a new shared volume."),
                                                  folder, QStringLiteral("Access: read-only")}
                                          .join(u'\n');
}

// The card is filled with a null model, so drawing the texts must not need one.
void TestSharedVolumeApprovalCard::infoText()
{
    QFETCH(SharedVolumeRequest, request);
    QFETCH(QString, text);
    SharedVolumeApprovalCardView card;
    BucketSummary runner;
    runner.id = QStringLiteral("r1");
    card.update(nullptr, runner, request);
    QCOMPARE(labelText(&card, "shared-volume-key"), QStringLiteral("media"));
    QCOMPARE(labelText(&card, "shared-volume-info"), text);
    QVERIFY(card.findChild<QLabel*>(QStringLiteral("shared-volume-info"))->wordWrap());
    QCOMPARE(button(&card, "shared-volume-allow")->text(), QStringLiteral("Allow and deploy"));
    QCOMPARE(button(&card, "shared-volume-keep")->text(),
             QStringLiteral("Keep current deployment"));
}

// This card never had update() called on it, so it has no model, Runner or request to act on. A
// click must then neither crash nor report a completion.
void TestSharedVolumeApprovalCard::buttonsWithoutAFillDoNothing()
{
    SharedVolumeApprovalCardView card;
    int completions = 0;
    card.setActionCompletion([&] { ++completions; });
    QTest::mouseClick(button(&card, "shared-volume-allow"), Qt::LeftButton);
    QTest::mouseClick(button(&card, "shared-volume-keep"), Qt::LeftButton);
    // Handles events already posted, so a completion queued by the clicks would be counted before
    // the check.
    QCoreApplication::processEvents();
    QCOMPARE(completions, 0);
}

// This compose file names no volume, so even a finished review leaves nothing to decide. The
// section must then take no space: a leftover margin would show as a gap in the page.
void TestSharedVolumeApprovalCard::sectionDrawsNothingWithoutAPendingRequest()
{
    SharedVolumeFixture f;
    const BucketSummary runner = f.dockerRunner(QStringLiteral("plain"), "services:\n  web:\n"
                                                                         "    image: nginx\n");
    SharedVolumeApprovalSection section(&f.model, runner);
    QVERIFY(awaitTask(f.model.sharedVolumeReview(runner)));
    QVERIFY(!section.card());
    QCOMPARE(section.sizeHint(), QSize(0, 0));
    QCOMPARE(section.layout()->contentsMargins(), QMargins());
}

// One run through three decisions in a fixed order, since each builds on the state left before: a
// refused Allow for media, Keep for media, then Allow for cache.
void TestSharedVolumeApprovalCard::allowAndKeepThroughTheGuest()
{
    SharedVolumeFixture f;
    QVERIFY(f.listening);
    const BucketSummary runner = f.dockerRunner(QStringLiteral("media app"));

    // The page is declared after the fixture and so destroyed before it. The section, which the
    // layout makes a child of the page, therefore goes away while the model it points to still
    // exists.
    QWidget page;
    page.setFixedSize(560, 320);
    auto* pageLayout = new QVBoxLayout(&page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* section = new SharedVolumeApprovalSection(&f.model, runner);
    pageLayout->addWidget(section);
    // The stretch takes the spare height, so the section is not pulled taller than it asks to be.
    pageLayout->addStretch(1);
    page.show();
    QVERIFY(!section->card()); // no review yet

    // The page loads the review when shown; the card follows the model.
    QVERIFY(awaitTask(f.model.sharedVolumeReview(runner)));
    QVERIFY(section->card());
    QCOMPARE(labelText(section, "shared-volume-key"), QStringLiteral("media"));
    const QString expectedInfo =
        QStringList{QStringLiteral("Creates a new shared volume."),
                    u"File manager folder: " + f.dataFolder() + u"/shared-volumes/media",
                    QStringLiteral("Access: read and write — web: /srv/media, worker: /data")}
            .join(u'\n');
    QCOMPARE(labelText(section, "shared-volume-info"), expectedInfo);
    // The gap above the card belongs to the section and exists only while there is a card; it is
    // zero again at the end of this test.
    QVERIFY(section->layout()->contentsMargins().top() > 0);
    QCOMPARE(section->layout()->contentsMargins().bottom(), 0);

    QVERIFY(testsupport::saveScreenshot(page, QStringLiteral("runners/shared-volume-card")));

    // The callback is set once and counts every finished action, failed ones included. The later
    // counts of 2 and 3 show that it stays in force when the card moves on from media to cache.
    int completions = 0;
    section->card()->setActionCompletion([&] { ++completions; });

    // A refused authorisation (the compose file changed since the review) keeps the card.
    f.writeCompose(runner.id, twoVolumeCompose + "# edited\n");
    QTest::mouseClick(button(section, "shared-volume-allow"), Qt::LeftButton);
    QTRY_COMPARE(completions, 1);
    // Authorising comes before starting, so the 409 ends the action and no start request follows.
    QCOMPARE(f.requestsTo(QStringLiteral("/media/authorize")).first().status, 409);
    QCOMPARE(f.requestsTo(QStringLiteral("/start")).size(), 0);
    QVERIFY(f.model.lastError());
    QCOMPARE(labelText(section, "shared-volume-key"), QStringLiteral("media"));
    // Loads the review of the edited compose file. Its digest is kept because the Allow for cache
    // further down must send exactly this one.
    const auto review = awaitTask(f.model.sharedVolumeReview(runner)); // the page shown again
    QVERIFY(review);

    // Keep: only dismissed; the next pending request takes the card's place.
    f.sim.clearRequests();
    QTest::mouseClick(button(section, "shared-volume-keep"), Qt::LeftButton);
    QTRY_COMPARE(completions, 2);
    // Keep is a local decision: the guest hears nothing of it, and the card changes without a new
    // review.
    QVERIFY(f.sim.requests().isEmpty());
    QCOMPARE(labelText(section, "shared-volume-key"), QStringLiteral("cache"));
    QVERIFY(
        labelText(section, "shared-volume-info").endsWith(u"Access: read-only — web: /var/cache"));

    // Allow: authorised with the effective mode and the digest, dismissed, Runner started.
    QTest::mouseClick(button(section, "shared-volume-allow"), Qt::LeftButton);
    QTRY_COMPARE(completions, 3);
    const auto authorize = f.requestsTo(QStringLiteral("/shared-docker-volumes/cache/authorize"));
    QCOMPARE(authorize.size(), 1);
    // The whole body is compared, so an extra field would fail too. The mode is read-only, the
    // access the card has just shown for cache.
    QCOMPARE(QJsonDocument::fromJson(authorize.first().body).object(),
             (QJsonObject{{QStringLiteral("mode"), QStringLiteral("read-only")},
                          {QStringLiteral("composeDigest"), review->composeDigest}}));
    QCOMPARE(f.requestsTo(u"/buckets/" + runner.id + u"/start", "POST").size(), 1);
    QCOMPARE(f.sim.runnerState(runner.id).value_or(QString()), QStringLiteral("running"));
    // Media is dismissed and cache is authorised, so no request is left and the section collapses
    // again.
    QVERIFY(!section->card());
    QCOMPARE(section->layout()->contentsMargins(), QMargins());
    QVERIFY(
        testsupport::saveScreenshot(page, QStringLiteral("runners/shared-volume-card-decided")));
}

// Real widgets need a QApplication, which the guiless variant would not create.
QTEST_MAIN(TestSharedVolumeApprovalCard)
#include "tst_sharedvolumeapprovalcard.moc"
