/*
 * Follows the release history from feed bytes to widgets: the parser turns XML into
 * ReleaseHistoryItem lists, the renderer turns notes into plain text, the fetcher joins an HTTP
 * GET with the parser, and the views show the result. init() starts a new local server before each
 * case and data row and points VELMORA_WEB_HOST at it, so the live feed address leads there. The
 * first cases are tables of input and expected value. The later ones set the server's answer, show
 * a real widget, wait for its load state and find its labels by object name.
 */
#include "Screenshot.h"

#include "support/HttpServerDouble.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include "app/ReleaseHistoryFetcher.h"
#include "app/ReleaseHistoryParser.h"
#include "app/ReleaseNotesRenderer.h"
#include "app/UpdateChannels.h"
#include "app/views/ReleaseHistoryView.h"
#include "app/views/UpdatesSettingsView.h"
#include "platform/Preferences.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

using testsupport::HttpServerDouble;

// Lets a table column hold the list in a QVariant. It has to stand at global scope, ahead of the
// first use of the type as a column.
Q_DECLARE_METATYPE(QList<ReleaseHistoryItem>)

namespace {

// An absent date or absent notes stay empty optionals, which is different from an empty text: the
// rows in the view treat them as not given.
ReleaseHistoryItem item(const char* version, const char* build, std::optional<QDateTime> date = {},
                        std::optional<QString> notes = {}, bool beta = false)
{
    return {QString::fromUtf8(version), QString::fromUtf8(build), std::move(date), std::move(notes),
            beta};
}

// Built in UTC, so the expected values do not depend on the time zone of the machine that runs the
// tests.
QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

QByteArray fixtureFeed()
{
    QFile file(testsupport::sourceDir() + QStringLiteral("/tests/data/app/appcast.xml"));
    // Ends the whole run: an empty array would look like a feed without items and make the
    // failures below hard to read.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the fixture feed is missing");
    return file.readAll();
}

// An item element from its children.
QByteArray itemXml(const QByteArray& children)
{
    return "<item>" + children + "</item>";
}

QByteArray feedXml(const QByteArray& items)
{
    return "<?xml version=\"1.0\"?><rss xmlns:glint=\"https://tovel.io/ns\"><channel>" + items +
           "</channel></rss>";
}

// The builds alone show which items were kept and in what order, which reads better in a failure
// message than whole items.
QStringList buildsOf(const QList<ReleaseHistoryItem>& items)
{
    QStringList builds;
    for (const ReleaseHistoryItem& entry : items)
        builds.append(entry.build);
    return builds;
}

// Gives the rows that exist in the widget tree, in tree order, so it shows both the beta filter
// and the order in which the view built them.
QStringList rowBuilds(const ReleaseHistoryView& view)
{
    QStringList builds;
    for (const ReleaseHistoryRow* row : view.findChildren<ReleaseHistoryRow*>())
        builds.append(row->item().build);
    return builds;
}

// Runs the event loop while it waits, which the network reply needs in order to arrive. Returns at
// once when the state is already reached and false after 5 s.
bool waitForState(ReleaseHistoryView& view, ReleaseHistoryView::LoadState state)
{
    return QTest::qWaitFor([&] { return view.loadState() == state; }, 5000);
}

} // namespace

class TestReleaseHistory final : public QObject {
    Q_OBJECT
private slots:
    void init();

    void parsesItems_data();
    void parsesItems();
    void readsTheFixedDateForm_data();
    void readsTheFixedDateForm();
    void rendersNotes_data();
    void rendersNotes();

    void fetchesTheFeed();
    void fetchFailuresGiveNothing_data();
    void fetchFailuresGiveNothing();
    void liveFeedIsOnTheServiceWebHost();

    void sheetListsReleasesNewestFirstWithBetaOnlyWhenOptedIn();
    void sheetShowsFailureForMissingOrEmptyFeed_data();
    void sheetShowsFailureForMissingOrEmptyFeed();
    void sheetWithOnlyBetaItemsIsLoadedButEmpty();
    void rowShowsBadgeDateAndNotes();

    void updatesTabSwitchesBetaAndOpensHistory();

private:
    // Replaced in init(), so requests and prepared answers of one case or row do not reach the
    // next.
    std::unique_ptr<HttpServerDouble> m_server;
};

void TestReleaseHistory::init()
{
    m_server = std::make_unique<HttpServerDouble>();
    QVERIFY(m_server->listen());
    // Set after listen(), because the address contains the port that the server was given. Setting
    // it before each case also restores it after the case that unsets it.
    qputenv("VELMORA_WEB_HOST", m_server->baseUrl().toString().toUtf8());
}

void TestReleaseHistory::parsesItems_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QList<ReleaseHistoryItem>>("expected");

    QTest::newRow("fixture feed: document order, skips, trimmed texts, dates, beta")
        << fixtureFeed()
        << QList<ReleaseHistoryItem>{
               item("2.2", "320", utc(2025, 6, 16, 9, 30, 0),
                    QStringLiteral("<ul><li>Live App for static Runners</li><li>New "
                                   "console</li></ul>"),
                    true),
               item("2.1", "300", utc(2025, 6, 3, 12, 5, 0),
                    QStringLiteral("<p>Faster start.</p><p>Fewer &amp; smaller bugs.</p>")),
               item("2.0", "250")};
    // "\n beta \n" is trimmed to "beta" and marks the item. "BETA" does not match, but its item is
    // kept as an ordinary release.
    QTest::newRow("channel trimmed of line breaks counts, other case does not")
        << feedXml(itemXml("<glint:shortVersionString>1</glint:shortVersionString>"
                           "<glint:version>1</glint:version><glint:channel>\n beta \n"
                           "</glint:channel>") +
                   itemXml("<glint:shortVersionString>2</glint:shortVersionString>"
                           "<glint:version>2</glint:version><glint:channel>BETA</glint:channel>"))
        << QList<ReleaseHistoryItem>{item("1", "1", {}, {}, true), item("2", "2")};
    // The version of item 5 is a single blank, which trims to nothing; item 6 has no build. Both
    // go, and item 7 shows that parsing carries on after them.
    QTest::newRow("empty version or missing build drops the item")
        << feedXml(itemXml("<glint:shortVersionString> </glint:shortVersionString>"
                           "<glint:version>5</glint:version>") +
                   itemXml("<glint:shortVersionString>6</glint:shortVersionString>") +
                   itemXml("<glint:shortVersionString>7</glint:shortVersionString>"
                           "<glint:version>7</glint:version>"))
        << QList<ReleaseHistoryItem>{item("7", "7")};
    // The child element discards the text before it: "lead " and "bold" are lost and " tail" is
    // trimmed to "tail". Notes therefore keep their markup only when the feed carries it as
    // escaped text or CDATA.
    QTest::newRow("a value is the text after the element's last child")
        << feedXml(itemXml("<glint:shortVersionString>3</glint:shortVersionString>"
                           "<glint:version>3</glint:version>"
                           "<description>lead <b>bold</b> tail</description>"))
        << QList<ReleaseHistoryItem>{item("3", "3", {}, QStringLiteral("tail"))};
    // The second item has a build but no version. If version 4 were carried over, it would turn up
    // as a release 4 with build 5.
    QTest::newRow("fields do not leak from one item into the next")
        << feedXml(itemXml("<glint:shortVersionString>4</glint:shortVersionString>"
                           "<glint:version>4</glint:version><glint:channel>beta</glint:channel>"
                           "<description>notes</description>") +
                   itemXml("<glint:version>5</glint:version>"))
        << QList<ReleaseHistoryItem>{item("4", "4", {}, QStringLiteral("notes"), true)};
    // The text ends inside the closing tag of item 9's build, so that item never closes and is
    // dropped, while item 8 was complete before the error. This document also leaves the glint
    // prefix undeclared, and item 8 is still expected.
    QTest::newRow("a document that breaks off keeps its complete items")
        << QByteArray("<rss><channel>" +
                      itemXml("<glint:shortVersionString>8</glint:shortVersionString>"
                              "<glint:version>8</glint:version>") +
                      "<item><glint:shortVersionString>9</glint:shortVersionString>"
                      "<glint:version>9</glint")
        << QList<ReleaseHistoryItem>{item("8", "8")};
    // Unreadable input gives an empty list and no separate error, so a caller cannot tell it from
    // a feed without releases.
    QTest::newRow("not XML") << QByteArray("404 page not found") << QList<ReleaseHistoryItem>{};
    QTest::newRow("empty body") << QByteArray() << QList<ReleaseHistoryItem>{};
}

void TestReleaseHistory::parsesItems()
{
    QFETCH(QByteArray, document);
    QFETCH(QList<ReleaseHistoryItem>, expected);
    const QList<ReleaseHistoryItem> items = ReleaseHistoryParser::parse(document);
    // Compared first for a readable failure; the full comparison after it covers dates, notes and
    // the beta mark.
    QCOMPARE(buildsOf(items), buildsOf(expected));
    QCOMPARE(items, expected);
}

// One exact form is read: weekday, two-digit day, short English month, four-digit year, time and
// numeric zone. The rows from "named zone" on each break one part of it and expect no date.
void TestReleaseHistory::readsTheFixedDateForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: no date

    QTest::newRow("numeric zone east")
        << QStringLiteral("Tue, 03 Jun 2025 14:05:00 +0200") << utc(2025, 6, 3, 12, 5, 0);
    // 23:30 at 1 h 30 min west of UTC is 01:00 on the next day, so the conversion has to carry
    // into the new month and year.
    QTest::newRow("numeric zone west")
        << QStringLiteral("Wed, 31 Dec 2025 23:30:00 -0130") << utc(2026, 1, 1, 1, 0, 0);
    QTest::newRow("zero zone") << QStringLiteral("Sun, 01 Jun 2025 00:00:00 +0000")
                               << utc(2025, 6, 1, 0, 0, 0);
    QTest::newRow("named zone") << QStringLiteral("Tue, 03 Jun 2025 14:05:00 GMT") << QDateTime();
    QTest::newRow("one-digit day")
        << QStringLiteral("Tue, 3 Jun 2025 14:05:00 +0000") << QDateTime();
    QTest::newRow("full month name")
        << QStringLiteral("Tue, 03 June 2025 14:05:00 +0000") << QDateTime();
    // Guards against reading names in the language of the system: a German weekday is refused
    // wherever the test runs.
    QTest::newRow("other language")
        << QStringLiteral("Di, 03 Jun 2025 14:05:00 +0000") << QDateTime();
    QTest::newRow("ISO date") << QStringLiteral("2025-06-03T14:05:00Z") << QDateTime();
    QTest::newRow("no such day") << QStringLiteral("Mon, 30 Feb 2025 10:00:00 +0000")
                                 << QDateTime();
    QTest::newRow("no such hour") << QStringLiteral("Mon, 02 Jun 2025 24:00:00 +0000")
                                  << QDateTime();
    QTest::newRow("text around it")
        << QStringLiteral("Tue, 03 Jun 2025 14:05:00 +0000 extra") << QDateTime();
}

void TestReleaseHistory::readsTheFixedDateForm()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const std::optional<QDateTime> date = ReleaseHistoryParser::parseDate(text);
    // An invalid QDateTime in the table stands for an empty result.
    QCOMPARE(date.has_value(), expected.isValid());
    if (date) {
        QCOMPARE(*date, expected);
        // Comparing two QDateTime values compares the moment, so 14:05 at +0200 would equal 12:05
        // UTC; the time spec needs its own check.
        QCOMPARE(date->timeSpec(), Qt::UTC);
    }
}

void TestReleaseHistory::rendersNotes_data()
{
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("expected");

    // None of the tags that mark notes as HTML is present, and <b> is not one of them, so only the
    // ends are trimmed and the entity stays as it is.
    QTest::newRow("plain text kept as written, tags and entities included")
        << QStringLiteral("  \n Fixed <b>bold</b> &amp; more \n")
        << QStringLiteral("Fixed <b>bold</b> &amp; more");
    // The end of a paragraph gives one line break; the break after the last one is trimmed away.
    QTest::newRow("two paragraphs, no empty line between")
        << QStringLiteral("<p>One</p><p>Two</p>") << QStringLiteral("One\nTwo");
    QTest::newRow("two list items with one empty line between")
        << QStringLiteral("<ul><li>A</li><li>B</li></ul>")
        << QStringLiteral("\u2022 A\n\n\u2022 B");
    // Entities have to be decoded after the tags are removed. In the other order &lt;b&gt; would
    // become a tag and vanish from the text.
    QTest::newRow("escaped tag comes out literal")
        << QStringLiteral("<p>Use &lt;b&gt; now &quot;&apos;</p>")
        << QStringLiteral("Use <b> now \"'");
    // <br> is dropped like an unknown tag, which joins the two letters; the forms with a slash in
    // the next row do give a break.
    QTest::newRow("line break without slash leaves no break")
        << QStringLiteral("<p>a<br>b</p>") << QStringLiteral("ab");
    QTest::newRow("both self-closing line breaks")
        << QStringLiteral("<p>a<br/>b<br />c</p>") << QStringLiteral("a\nb\nc");
    // The break comes from the closing tag, so the opening tag can carry attributes without
    // changing the result.
    QTest::newRow("paragraph with attributes is removed without a break")
        << QStringLiteral("<p class=\"x\">One</p><p>Two</p>") << QStringLiteral("One\nTwo");
    // One break from </p> and three from the <br/> tags make four in a row, which are cut to two:
    // a single empty line.
    QTest::newRow("runs of empty lines shrink to one")
        << QStringLiteral("<p>A</p><br/><br/><br/><p>B</p>") << QStringLiteral("A\n\nB");
    // The break from </p> and the line feed in the source make two, hence the empty line. Blanks
    // are trimmed line by line, not just at the ends of the whole text.
    QTest::newRow("blanks and tabs trimmed on every line")
        << QStringLiteral("<p>\t A \t</p>\n   <p>  B</p>") << QStringLiteral("A\n\nB");
    // With no lower-case marker in it, the text counts as plain and keeps its tags.
    QTest::newRow("upper-case tags are not HTML markers")
        << QStringLiteral("<P>One</P>") << QStringLiteral("<P>One</P>");
    QTest::newRow("other tags removed")
        << QStringLiteral("<p><a href=\"x\">link</a> &amp; <em>it</em></p>")
        << QStringLiteral("link & it");
}

void TestReleaseHistory::rendersNotes()
{
    QFETCH(QString, notes);
    QFETCH(QString, expected);
    QCOMPARE(ReleaseNotesRenderer::attributed(notes), expected);
}

void TestReleaseHistory::fetchesTheFeed()
{
    m_server->enqueue(HttpServerDouble::Response::text(200, fixtureFeed()));
    QNetworkAccessManager client;
    const QList<ReleaseHistoryItem> items = testsupport::waitFor(ReleaseHistoryFetcher::fetch(
        m_server->url(QStringLiteral("/updates/appcast.xml")), client));
    // The fixture also holds a skipped item, so three builds show that the fetched bytes went
    // through the parser.
    QCOMPARE(buildsOf(items),
             (QStringList{QStringLiteral("320"), QStringLiteral("300"), QStringLiteral("250")}));
    // One fetch makes one request, with no retry or request ahead of it.
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->lastRequest().method, QByteArray("GET"));
    QCOMPARE(m_server->lastRequest().path, QStringLiteral("/updates/appcast.xml"));
}

// The statuses lie on both sides of success, 199 just below 200 and 304 above it, and one row has
// no server at all.
void TestReleaseHistory::fetchFailuresGiveNothing_data()
{
    QTest::addColumn<int>("status"); // 0: the connection is refused
    QTest::newRow("404") << 404;
    QTest::newRow("304") << 304;
    QTest::newRow("500") << 500;
    QTest::newRow("199") << 199;
    QTest::newRow("refused") << 0;
}

void TestReleaseHistory::fetchFailuresGiveNothing()
{
    QFETCH(int, status);
    QNetworkAccessManager client;
    testsupport::ClosedLoopbackPort closed;
    QUrl url = m_server->url(QStringLiteral("/updates/appcast.xml"));
    // Zero is no HTTP status; it picks a loopback port on which nothing listens. The other rows
    // send the complete feed as their body, so an empty result can come from the status alone.
    if (status == 0)
        url = closed.baseUrl().resolved(QUrl(QStringLiteral("/updates/appcast.xml")));
    else
        m_server->setDefaultResponse(HttpServerDouble::Response::text(status, fixtureFeed()));
    const QList<ReleaseHistoryItem> items =
        testsupport::waitFor(ReleaseHistoryFetcher::fetch(url, client));
    QVERIFY(items.isEmpty());
}

// The address is worked out at each call and not kept, since it changes once the variable is
// unset.
void TestReleaseHistory::liveFeedIsOnTheServiceWebHost()
{
    QCOMPARE(ReleaseHistoryFetcher::liveFeedURL(),
             m_server->url(QStringLiteral("/updates/appcast.xml")));
    qunsetenv("VELMORA_WEB_HOST");
    const QUrl live = ReleaseHistoryFetcher::liveFeedURL();
    // Scheme and path are checked for the built-in address, and nothing is requested from it.
    QCOMPARE(live.scheme(), QStringLiteral("https"));
    QCOMPARE(live.path(), QStringLiteral("/updates/appcast.xml"));
}

void TestReleaseHistory::sheetListsReleasesNewestFirstWithBetaOnlyWhenOptedIn()
{
    m_server->setDefaultResponse(HttpServerDouble::Response::text(200, fixtureFeed()));
    platform::Preferences preferences;
    // Declared before the view and so destroyed after it, which keeps the client alive for a load
    // that may still be running.
    QNetworkAccessManager client;
    ReleaseHistoryView view(preferences, ReleaseHistoryView::liveFetch(client));
    // A new view already reports loading before it is shown, so waiting for loaded below cannot
    // end early.
    QCOMPARE(view.loadState(), ReleaseHistoryView::LoadState::loading);
    view.show();
    QVERIFY(waitForState(view, ReleaseHistoryView::LoadState::loaded));
    QCOMPARE(m_server->lastRequest().path, QStringLiteral("/updates/appcast.xml"));

    // The beta release is fetched but hidden; the item without a build never shows.
    QCOMPARE(view.items().size(), 3);
    // The filter works on the rows: items() keeps all three releases, 320 is beta and gets no row.
    QCOMPARE(rowBuilds(view), (QStringList{QStringLiteral("300"), QStringLiteral("250")}));

    // Opting in shows it at once, in feed order.
    preferences.setBool(UpdateChannels::betaOptInSetting().key, true);
    // Checked without a wait, so the view has to rebuild its rows within the setBool() call, and
    // from the items it already holds.
    QCOMPARE(rowBuilds(view),
             (QStringList{QStringLiteral("320"), QStringLiteral("300"), QStringLiteral("250")}));
    QVERIFY(apptest::saveScreenshot(view, QStringLiteral("release-history")));

    // Every showing loads again.
    view.hide();
    view.show();
    // The state may still be loaded from the first showing, so the second request is awaited
    // first; otherwise the next wait could pass on the old result.
    QVERIFY(m_server->waitForRequests(2));
    QVERIFY(waitForState(view, ReleaseHistoryView::LoadState::loaded));
    // Three rows and not six: a reload replaces the old rows.
    QCOMPARE(rowBuilds(view).size(), 3);
}

// An answer counts as failed when no usable item comes out of it, whatever its status. The 404 row
// carries a good feed that must be ignored, and the last row has an item that the parser drops.
void TestReleaseHistory::sheetShowsFailureForMissingOrEmptyFeed_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("404") << 404 << fixtureFeed();
    QTest::newRow("empty 200") << 200 << QByteArray();
    QTest::newRow("feed without items") << 200 << feedXml("");
    QTest::newRow("every item lacks a build")
        << 200 << feedXml(itemXml("<glint:shortVersionString>1</glint:shortVersionString>"));
}

void TestReleaseHistory::sheetShowsFailureForMissingOrEmptyFeed()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    m_server->setDefaultResponse(HttpServerDouble::Response::text(status, body));
    platform::Preferences preferences;
    QNetworkAccessManager client;
    ReleaseHistoryView view(preferences, ReleaseHistoryView::liveFetch(client));
    view.show();
    QVERIFY(waitForState(view, ReleaseHistoryView::LoadState::failed));
    auto* pages = view.findChild<QStackedWidget*>();
    QVERIFY(pages);
    // The pages are told apart by object name, so renaming a page in the view breaks this check.
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("failedPage"));
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("failedTitle"))->text(),
             QStringLiteral("Couldn't load release history"));
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("failedDescription"))->text(),
             QStringLiteral("Check your connection and try again."));
    QVERIFY(rowBuilds(view).isEmpty());
    // The rows lead to the same page, so one picture is enough.
    if (QByteArray(QTest::currentDataTag()) == "404")
        QVERIFY(apptest::saveScreenshot(view, QStringLiteral("release-history-failed")));
}

// The state depends on the fetched items and not on the visible rows: one beta release is fetched
// and none is shown, which is loaded with an empty list and not a failure.
void TestReleaseHistory::sheetWithOnlyBetaItemsIsLoadedButEmpty()
{
    m_server->setDefaultResponse(HttpServerDouble::Response::text(
        200, feedXml(itemXml("<glint:shortVersionString>3</glint:shortVersionString>"
                             "<glint:version>3</glint:version>"
                             "<glint:channel>beta</glint:channel>"))));
    platform::Preferences preferences;
    QNetworkAccessManager client;
    ReleaseHistoryView view(preferences, ReleaseHistoryView::liveFetch(client));
    view.show();
    QVERIFY(waitForState(view, ReleaseHistoryView::LoadState::loaded));
    QVERIFY(rowBuilds(view).isEmpty());
    QCOMPARE(view.findChild<QStackedWidget*>()->currentWidget()->objectName(),
             QStringLiteral("releaseList"));
}

void TestReleaseHistory::rowShowsBadgeDateAndNotes()
{
    const QDateTime date = utc(2025, 6, 3, 12, 5, 0);
    // The row is built directly from an item, so no server, preference or beta filter plays a part
    // here.
    ReleaseHistoryRow beta(item("2.2", "320", date, QStringLiteral("<p>One</p><p>Two</p>"), true));
    QCOMPARE(beta.findChild<QLabel*>(QStringLiteral("versionLabel"))->text(),
             QStringLiteral("Version 2.2"));
    QVERIFY(beta.findChild<QLabel*>(QStringLiteral("betaBadge")));
    QCOMPARE(beta.findChild<QLabel*>(QStringLiteral("betaBadge"))->text(), QStringLiteral("BETA"));
    // The label shows the local day, which can differ from the UTC day: 12:05 UTC on 3 June is
    // already 4 June at +13:00. The expected text takes the same way through local time and the
    // default locale.
    QCOMPARE(beta.findChild<QLabel*>(QStringLiteral("dateLabel"))->text(),
             QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat));
    QCOMPARE(beta.findChild<QLabel*>(QStringLiteral("notesLabel"))->text(),
             QStringLiteral("One\nTwo"));

    // Without a date there is no date label at all, while the notes label stays and carries a
    // fixed text instead.
    ReleaseHistoryRow plain(item("2.0", "250"));
    QVERIFY(!plain.findChild<QLabel*>(QStringLiteral("betaBadge")));
    QVERIFY(!plain.findChild<QLabel*>(QStringLiteral("dateLabel")));
    QCOMPARE(plain.findChild<QLabel*>(QStringLiteral("notesLabel"))->text(),
             QStringLiteral("No release notes for this version."));
}

// Covers the settings tab as a whole: the switch writes the preference and its caption follows,
// and the sheet opened from the tab picks up the same preference.
void TestReleaseHistory::updatesTabSwitchesBetaAndOpensHistory()
{
    m_server->setDefaultResponse(HttpServerDouble::Response::text(200, fixtureFeed()));
    platform::Preferences preferences;
    QNetworkAccessManager client;
    UpdatesSettingsView tab(preferences, ReleaseHistoryView::liveFetch(client));
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    auto* betaSwitch = tab.findChild<QCheckBox*>(QStringLiteral("betaUpdatesSwitch"));
    auto* caption = tab.findChild<QLabel*>(QStringLiteral("betaUpdatesCaption"));
    // The pointers are used right below, so a renamed object name fails here instead of crashing.
    QVERIFY(betaSwitch && caption);
    QCOMPARE(betaSwitch->text(), QStringLiteral("Get beta updates"));

    // Nothing stored: off, stable caption, and showing it stored nothing.
    QVERIFY(!betaSwitch->isChecked());
    QCOMPARE(caption->text(), QStringLiteral("This install receives stable releases only."));
    // Checks that the key is absent, not that it is false: a tab that wrote its default while
    // loading would pass the check of the switch and fail here.
    QVERIFY(!preferences.contains(UpdateChannels::betaOptInSetting().key));

    betaSwitch->click();
    // The stored value is an optional, so this tells a stored true from a key that was never
    // written.
    QCOMPARE(preferences.boolValue(UpdateChannels::betaOptInSetting().key), std::optional<bool>(true));
    QCOMPARE(caption->text(),
             QStringLiteral(
                 "This install also receives beta builds \u2014 new features land here first."));
    QVERIFY(apptest::saveScreenshot(tab, QStringLiteral("updates-settings")));

    // The release history opens on every press after the previous sheet closed.
    auto* button = tab.findChild<QPushButton*>(QStringLiteral("viewReleaseHistoryButton"));
    QCOMPARE(button->text(), QStringLiteral("View Release History\u2026"));
    // Two rounds, because the second shows that closing the first sheet leaves the tab ready to
    // open another.
    for (int opening = 1; opening <= 2; ++opening) {
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(tab.showingReleaseHistory());
        ReleaseHistoryView* sheet = tab.releaseHistorySheet();
        QVERIFY(sheet && sheet->isVisible());
        // The load has to finish before the rows are counted, as a new sheet starts without any.
        QVERIFY(waitForState(*sheet, ReleaseHistoryView::LoadState::loaded));
        QCOMPARE(rowBuilds(*sheet).size(), 3); // beta on
        // The server's count equals the round: each opening loads once, and showing the tab itself
        // asked for nothing.
        QCOMPARE(m_server->requests().size(), opening);
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("closeButton")),
                          Qt::LeftButton);
        // Closing counts at once, without running the event loop.
        QVERIFY(!tab.showingReleaseHistory());
        // The sheet object may go a little later than the closing, so this runs the event loop
        // until the tab holds none; the next press then starts from a clear state.
        QTRY_VERIFY(!tab.releaseHistorySheet());
    }
}

// These cases show real widgets, so this main creates a full QApplication.
QTEST_MAIN(TestReleaseHistory)
#include "tst_releasehistory.moc"
