/*
 * Tests the feed updater against a local HTTP server whose answers each test sets. A check asks
 * the scripted delegate for the allowed channels, fetches the feed, picks the newest allowed build
 * and tells the recording driver the outcome. The tests then read the server's request list, the
 * delegate's question count and the driver's records. Checks are asynchronous, so results are
 * polled for, and an updater does nothing until it is started. Build comparison and the rules for
 * overriding the web host are tested directly, without a server.
 */
#include "support/HttpServerDouble.h"

#include "platform/FeedUpdater.h"
#include "platform/ServiceHosts.h"
#include "platform/UpdateFeed.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using platform::FeedUpdater;
using platform::UpdateOffer;
using testsupport::HttpServerDouble;

// Lets an optional offer be a test data column: addColumn and QFETCH pass values through QVariant,
// which needs the type declared.
Q_DECLARE_METATYPE(std::optional<UpdateOffer>)

namespace {

// Answers the channel question with whatever the test set, counting the questions.
class ScriptedDelegate final : public platform::UpdaterDelegate {
public:
    QSet<QString> answer;
    int questions = 0;
    QSet<QString> allowedChannels(const platform::Updater&) override
    {
        ++questions;
        return answer;
    }
};

// Records what the updater tells the user.
class RecordingDriver final : public platform::UpdateUserDriver {
public:
    QList<std::pair<UpdateOffer, bool>> offers;
    QStringList upToDate;
    QStringList failures;
    // The sum of all three kinds of message, so comparing it with 0 proves silence and with 1
    // proves a single answer.
    int shown() const { return int(offers.size() + upToDate.size() + failures.size()); }

    void showUpdateFound(const UpdateOffer& offer, bool userInitiated) override
    {
        offers.append({offer, userInitiated});
    }
    void showUpToDate(const QString& currentVersion) override { upToDate.append(currentVersion); }
    void showCheckFailed(const QString& reason) override { failures.append(reason); }
};

// A null channel or link leaves the element out altogether; an item without a channel is how the
// feed marks a stable release. The texts are inserted as they are, so they must already be valid
// XML.
QByteArray feedItem(const char* version, const char* build, const char* channel = nullptr,
                    const char* link = nullptr)
{
    QByteArray item = "<item><title>Velmora</title><glint:shortVersionString>" +
                      QByteArray(version) + "</glint:shortVersionString><glint:version>" +
                      QByteArray(build) + "</glint:version>";
    if (channel)
        item += "<glint:channel>" + QByteArray(channel) + "</glint:channel>";
    if (link)
        item += "<link>" + QByteArray(link) + "</link>";
    return item + "</item>";
}

// Declares the namespace behind the "glint:" prefix that the items use; without it the prefix
// would be unbound in the document.
QByteArray feed(const QByteArray& items)
{
    return "<?xml version=\"1.0\"?><rss xmlns:glint=\"https://tovel.io/ns\"><channel>" + items +
           "</channel></rss>";
}

// 2.1 (300) stable, 2.2 (320) beta, 2.3 (330) on a channel nobody allows, and an item without
// a build.
QByteArray standardFeed()
{
    // The builds are not in order, so neither the first nor the last item is right by position.
    // The item without a build has the highest version, 9, and would stand out if versions were
    // compared instead of builds.
    return feed(feedItem("2.2", "320", "beta", "https://tovel.io/releases/2.2") +
                feedItem("2.3", "330", "nightly") +
                feedItem("2.1", "300", nullptr, "https://tovel.io/releases/2.1") +
                "<item><glint:shortVersionString>9</glint:shortVersionString></item>");
}

} // namespace

class TestFeedUpdater final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void comparesBuilds_data();
    void comparesBuilds();
    void webHostOverrideRules_data();
    void webHostOverrideRules();
    void webHostFromTheEnvironment();

    void notStartedCannotCheck();
    void userCheckOffersNewestAllowedBuild_data();
    void userCheckOffersNewestAllowedBuild();
    void asksTheDelegateAtEveryCheck();
    void cannotCheckWhileACheckRuns();
    void failedChecksAreShownOnlyWhenTheUserAsked_data();
    void failedChecksAreShownOnlyWhenTheUserAsked();
    void backgroundCheckTellsOnlyOfNewerBuilds();
    void releasePageMustBeAWebAddress();
    void checksOnItsOwnScheduleOnceStarted();

private:
    // The interval defaults to zero. Tests that count requests or messages use that default and
    // rely on no scheduled check adding to them.
    std::unique_ptr<FeedUpdater> makeUpdater(const QString& currentBuild,
                                             std::chrono::milliseconds interval = {});

    std::unique_ptr<HttpServerDouble> m_server;
    std::unique_ptr<QNetworkAccessManager> m_network;
    ScriptedDelegate m_delegate;
    RecordingDriver m_driver;
};

// Runs before each test. The new server starts with no recorded requests, and the assignments
// clear the delegate's answer and count and the driver's records, so every test counts from zero.
void TestFeedUpdater::init()
{
    m_server = std::make_unique<HttpServerDouble>();
    QVERIFY(m_server->listen());
    m_network = std::make_unique<QNetworkAccessManager>();
    m_delegate = ScriptedDelegate();
    m_driver = RecordingDriver();
}

// Runs after each test, also a failed one, so an override set by one test cannot redirect the
// next.
void TestFeedUpdater::cleanup()
{
    qunsetenv(platform::ServiceHosts::webHostVariable);
}

// Needs init() to have run, for the server's address. The updater works with the fixture's own
// delegate and driver, so a test may change the answer after creating it. The version "2.0" is
// what an up-to-date message must show.
std::unique_ptr<FeedUpdater> TestFeedUpdater::makeUpdater(const QString& currentBuild,
                                                          std::chrono::milliseconds interval)
{
    FeedUpdater::Settings settings;
    settings.feedUrl = m_server->url(QStringLiteral("/updates/appcast.xml"));
    settings.currentVersion = QStringLiteral("2.0");
    settings.currentBuild = currentBuild;
    settings.checkInterval = interval;
    return std::make_unique<FeedUpdater>(settings, *m_network, &m_delegate, m_driver);
}

void TestFeedUpdater::comparesBuilds_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    // 1 means that a is the newer build, -1 that b is, 0 that they are equal.
    QTest::addColumn<int>("order");
    QTest::newRow("numbers, not text") << QStringLiteral("10") << QStringLiteral("9") << 1;
    QTest::newRow("equal") << QStringLiteral("300") << QStringLiteral("300") << 0;
    // The second pieces decide, 10 against 9. As text, "1.10.0" would sort before "1.9.9".
    QTest::newRow("dotted") << QStringLiteral("1.10.0") << QStringLiteral("1.9.9") << 1;
    QTest::newRow("missing piece is zero") << QStringLiteral("1.2") << QStringLiteral("1.2.0") << 0;
    QTest::newRow("leading zeros") << QStringLiteral("007") << QStringLiteral("7") << 0;
    // Thirty digits against twenty, both beyond an unsigned 64-bit integer. Comparing as text
    // would also go wrong, since "1" sorts before "9".
    QTest::newRow("longer than 64 bits") << QStringLiteral("123456789012345678901234567890")
                                         << QStringLiteral("99999999999999999999") << 1;
    QTest::newRow("older") << QStringLiteral("299") << QStringLiteral("300") << -1;
}

void TestFeedUpdater::comparesBuilds()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    QCOMPARE(platform::UpdateFeed::compareBuilds(a, b), order);
    // Swapping the builds must turn the sign around. The comparison is exact, so compareBuilds()
    // must return 1, 0 or -1, not just any number of the right sign.
    QCOMPARE(platform::UpdateFeed::compareBuilds(b, a), -order);
}

// The rows spell out the rule: https to any host, plain http only to the machine itself, and
// nothing beyond scheme, host and port except a lone trailing slash.
void TestFeedUpdater::webHostOverrideRules_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("usable");
    QTest::newRow("https") << QStringLiteral("https://updates.example.org") << true;
    QTest::newRow("https with slash") << QStringLiteral("https://updates.example.org/") << true;
    QTest::newRow("https with port") << QStringLiteral("https://example.org:8443") << true;
    QTest::newRow("http loopback") << QStringLiteral("http://127.0.0.1:8080") << true;
    QTest::newRow("http localhost") << QStringLiteral("http://localhost:8080") << true;
    QTest::newRow("http ipv6 loopback") << QStringLiteral("http://[::1]:8080") << true;
    QTest::newRow("http elsewhere") << QStringLiteral("http://example.org") << false;
    // A private network address is still another machine, so plain http is refused there as well.
    QTest::newRow("http private address") << QStringLiteral("http://192.168.1.2") << false;
    QTest::newRow("with a path") << QStringLiteral("https://example.org/feed") << false;
    QTest::newRow("with a query") << QStringLiteral("https://example.org/?a=b") << false;
    QTest::newRow("with user info") << QStringLiteral("https://u:p@example.org") << false;
    QTest::newRow("file") << QStringLiteral("file:///tmp") << false;
    // Without a scheme, the whole text is parsed as a relative path, so there is no host at all.
    QTest::newRow("not an address") << QStringLiteral("tovel.io") << false;
}

void TestFeedUpdater::webHostOverrideRules()
{
    QFETCH(QString, url);
    QFETCH(bool, usable);
    // Strict parsing makes QUrl reject malformed text, where its default mode would try to correct
    // it.
    QCOMPARE(platform::ServiceHosts::isUsableWebHost(QUrl(url, QUrl::StrictMode)), usable);
}

void TestFeedUpdater::webHostFromTheEnvironment()
{
    const QUrl built = platform::ServiceHosts::buildWebHost();
    QCOMPARE(built.scheme(), QStringLiteral("https"));
    QCOMPARE(platform::ServiceHosts::webHost(), built.adjusted(QUrl::StripTrailingSlash));

    // The override ends in a slash and the path begins with one; the result must have just one
    // between them.
    qputenv(platform::ServiceHosts::webHostVariable, "http://127.0.0.1:4321/");
    QCOMPARE(platform::ServiceHosts::webAddress(QStringLiteral("/updates/guest-manifest.json")),
             QUrl(QStringLiteral("http://127.0.0.1:4321/updates/guest-manifest.json")));

    // An unsafe override is ignored with a warning.
    qputenv(platform::ServiceHosts::webHostVariable, "http://updates.example.org");
    // Must come before the call that warns. It also makes the warning compulsory: the test fails
    // if no matching message appears.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("ignoring VELMORA_WEB_HOST")));
    QCOMPARE(platform::ServiceHosts::webHost(), built.adjusted(QUrl::StripTrailingSlash));
}

void TestFeedUpdater::notStartedCannotCheck()
{
    m_server->setDefaultResponse(HttpServerDouble::Response::text(200, standardFeed()));
    // The first argument, false, leaves the controller's updater unstarted, so the check requested
    // below must not reach the server.
    platform::FeedUpdaterController idle(false, &m_delegate, {}, *m_network, m_driver);
    QVERIFY(!idle.updater().canCheckForUpdates());
    idle.updater().checkForUpdates();
    // Lets pending events run once, so a request wrongly queued by the check would have a chance
    // to go out before the count.
    QTest::qWait(0);
    QCOMPARE(m_server->requests().size(), 0);

    auto updater = makeUpdater(QStringLiteral("1"));
    QSignalSpy changes(updater.get(), &platform::Updater::canCheckForUpdatesChanged);
    updater->start();
    QVERIFY(updater->canCheckForUpdates());
    // A second start changes nothing, so only the first one is reported.
    updater->start();
    QCOMPARE(changes.size(), 1);
}

void TestFeedUpdater::userCheckOffersNewestAllowedBuild_data()
{
    QTest::addColumn<bool>("betaAllowed");
    QTest::addColumn<QString>("currentBuild");
    QTest::addColumn<std::optional<UpdateOffer>>("offer");
    // The empty channel matches an item that has no channel element.
    const UpdateOffer stable{QStringLiteral("2.1"), QStringLiteral("300"), QString(),
                             QUrl(QStringLiteral("https://tovel.io/releases/2.1"))};
    const UpdateOffer beta{QStringLiteral("2.2"), QStringLiteral("320"), QStringLiteral("beta"),
                           QUrl(QStringLiteral("https://tovel.io/releases/2.2"))};
    QTest::newRow("stable newer") << false << QStringLiteral("250")
                                  << std::optional<UpdateOffer>(stable);
    // The only allowed build, 300, is the one already running; 320 is newer but on the beta
    // channel.
    QTest::newRow("beta newer, not allowed")
        << false << QStringLiteral("300") << std::optional<UpdateOffer>();
    QTest::newRow("beta allowed wins")
        << true << QStringLiteral("250") << std::optional<UpdateOffer>(beta);
    // Build 330 is newer still, but "nightly" is not an allowed channel, so there is nothing to
    // offer.
    QTest::newRow("beta allowed, already on it")
        << true << QStringLiteral("320") << std::optional<UpdateOffer>();
    QTest::newRow("running a newer build")
        << false << QStringLiteral("1000") << std::optional<UpdateOffer>();
}

void TestFeedUpdater::userCheckOffersNewestAllowedBuild()
{
    QFETCH(bool, betaAllowed);
    QFETCH(QString, currentBuild);
    QFETCH(std::optional<UpdateOffer>, offer);
    m_server->setDefaultResponse(HttpServerDouble::Response::text(200, standardFeed()));
    // Otherwise the answer stays empty, which leaves only the items without a channel.
    if (betaAllowed)
        m_delegate.answer = {QStringLiteral("beta")};
    auto updater = makeUpdater(currentBuild);
    updater->start();
    updater->checkForUpdates();
    QTRY_COMPARE(m_driver.shown(), 1);
    QCOMPARE(m_server->lastRequest().path, QStringLiteral("/updates/appcast.xml"));
    if (offer) {
        QCOMPARE(m_driver.offers.size(), 1);
        QCOMPARE(m_driver.offers.first().first, *offer);
        // The flag passed along with the offer: the user asked for this check.
        QVERIFY(m_driver.offers.first().second);
    } else {
        // The message names the running version from the settings, not one from the feed.
        QCOMPARE(m_driver.upToDate, QStringList{QStringLiteral("2.0")});
    }
}

void TestFeedUpdater::asksTheDelegateAtEveryCheck()
{
    m_server->setDefaultResponse(HttpServerDouble::Response::text(200, standardFeed()));
    auto updater = makeUpdater(QStringLiteral("300"));
    updater->start();
    updater->checkForUpdates();
    QTRY_COMPARE(m_driver.shown(), 1);
    QCOMPARE(m_delegate.questions, 1);
    QCOMPARE(m_driver.upToDate.size(), 1);

    // The answer changes between checks: the next check follows it.
    m_delegate.answer = {QStringLiteral("beta")};
    // The driver's message alone does not prove that the updater is ready again, and a check
    // requested too early would be ignored.
    QTRY_VERIFY(updater->canCheckForUpdates());
    updater->checkForUpdates();
    QTRY_COMPARE(m_driver.shown(), 2);
    QCOMPARE(m_delegate.questions, 2);
    QCOMPARE(m_driver.offers.size(), 1);
    QCOMPARE(m_driver.offers.first().first.build, QStringLiteral("320"));
}

void TestFeedUpdater::cannotCheckWhileACheckRuns()
{
    // The server holds its answer back until respond() is called, which keeps the first check
    // running for as long as the test needs.
    m_server->enqueue(HttpServerDouble::Response::later());
    auto updater = makeUpdater(QStringLiteral("250"));
    updater->start();
    // Created after start(), so that the change made by starting is not counted.
    QSignalSpy changes(updater.get(), &platform::Updater::canCheckForUpdatesChanged);
    updater->checkForUpdates();
    // The change is reported within checkForUpdates() itself, before the event loop runs.
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().first().toBool(), false);
    QVERIFY(!updater->canCheckForUpdates());
    QVERIFY(m_server->waitForRequests(1));

    updater->checkForUpdates(); // ignored while the first runs
    QTest::qWait(0);
    QCOMPARE(m_server->requests().size(), 1);

    QVERIFY(m_server->respond(0, HttpServerDouble::Response::text(200, standardFeed())));
    QTRY_VERIFY(updater->canCheckForUpdates());
    // Exactly two changes, to false and back to true: the ignored second check caused none.
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.last().first().toBool(), true);
    QCOMPARE(m_driver.offers.size(), 1);
}

void TestFeedUpdater::failedChecksAreShownOnlyWhenTheUserAsked_data()
{
    QTest::addColumn<int>("status"); // 0: connection refused
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");
    QTest::newRow("404") << 404 << standardFeed() << QStringLiteral("HTTP status 404");
    QTest::newRow("not XML") << 200 << QByteArray("<html><body>")
                             << QStringLiteral("could not be read");
    QTest::newRow("refused") << 0 << QByteArray() << QStringLiteral("could not be reached");
}

// Each row fails twice on the same updater, first in the background without a word, then on the
// user's request with a message. This also shows that a failed check does not block the next one.
void TestFeedUpdater::failedChecksAreShownOnlyWhenTheUserAsked()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);
    testsupport::ClosedLoopbackPort closed;
    m_server->setDefaultResponse(HttpServerDouble::Response::text(status, body));
    FeedUpdater::Settings settings;
    // Status 0 points the updater at a closed port, so the server's response is not used in that
    // row.
    settings.feedUrl = status == 0 ? closed.baseUrl() : m_server->url(QStringLiteral("/feed"));
    settings.currentBuild = QStringLiteral("1");
    settings.checkInterval = {};
    FeedUpdater updater(settings, *m_network, &m_delegate, m_driver);
    updater.start();

    updater.checkInBackground();
    // The updater is busy from the moment the check begins, so this waits for its end; only then
    // does the silence below mean anything.
    QTRY_VERIFY(updater.canCheckForUpdates());
    QCOMPARE(m_driver.shown(), 0);

    updater.checkForUpdates();
    QTRY_COMPARE(m_driver.failures.size(), 1);
    QVERIFY2(m_driver.failures.first().contains(reason), qPrintable(m_driver.failures.first()));
    QVERIFY(m_driver.offers.isEmpty());
    QVERIFY(updater.canCheckForUpdates());
}

void TestFeedUpdater::backgroundCheckTellsOnlyOfNewerBuilds()
{
    m_server->setDefaultResponse(HttpServerDouble::Response::text(200, standardFeed()));
    auto current = makeUpdater(QStringLiteral("300"));
    current->start();
    current->checkInBackground();
    // Makes sure the feed was really requested, so that the silence comes from the comparison and
    // not from a check that never ran.
    QVERIFY(m_server->waitForRequests(1));
    QTRY_VERIFY(current->canCheckForUpdates());
    QCOMPARE(m_driver.shown(), 0);

    // One build older than the stable 300, so the same feed now yields an offer, marked as not
    // requested by the user.
    auto old = makeUpdater(QStringLiteral("299"));
    old->start();
    old->checkInBackground();
    QTRY_COMPARE(m_driver.offers.size(), 1);
    QCOMPARE(m_driver.offers.first().first.build, QStringLiteral("300"));
    QVERIFY(!m_driver.offers.first().second);
}

// Calls newestOffer() directly with made-up items. A link that is not a web address costs the
// offer only its release page: build 3 is still offered to someone running build 1.
void TestFeedUpdater::releasePageMustBeAWebAddress()
{
    const QList<platform::UpdateFeedItem> items = {{QStringLiteral("3"), QStringLiteral("3"),
                                                    QString(),
                                                    QStringLiteral("javascript:alert(1)")}};
    const auto offer = FeedUpdater::newestOffer(items, {}, QStringLiteral("1"));
    QVERIFY(offer);
    QVERIFY(offer->releasePage.isEmpty());

    const QList<platform::UpdateFeedItem> file = {{QStringLiteral("3"), QStringLiteral("3"),
                                                   QString(),
                                                   QStringLiteral("file:///etc/passwd")}};
    QVERIFY(FeedUpdater::newestOffer(file, {}, QStringLiteral("1"))->releasePage.isEmpty());
}

void TestFeedUpdater::checksOnItsOwnScheduleOnceStarted()
{
    m_server->setDefaultResponse(HttpServerDouble::Response::text(200, standardFeed()));
    auto updater = makeUpdater(QStringLiteral("300"), std::chrono::milliseconds(1));
    // Several times the one-millisecond interval, long enough for a schedule to show itself if it
    // ran before start().
    QTest::qWait(5);
    QCOMPARE(m_server->requests().size(), 0); // not started: no schedule
    updater->start();
    // Two requests, not one, prove that the schedule repeats.
    QVERIFY(m_server->waitForRequests(2));
    updater.reset(); // ends a check still waiting for the feed
    QTest::qWait(0);
    QCOMPARE(m_driver.shown(), 0); // up to date: the schedule stays silent
}

QTEST_MAIN(TestFeedUpdater)
#include "tst_feedupdater.moc"
