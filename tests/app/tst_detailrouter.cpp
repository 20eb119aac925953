#include "account-ui/views/AccountPages.h"
#include "app/SidebarSelection.h"
#include "app/views/DetailRouter.h"
#include "assist/views/AssistPages.h"
#include "console/views/ConsolePages.h"
#include "integrations/views/IntegrationPages.h"
#include "runner-detail/views/RunnerDetailPages.h"
#include "support/FakeProcessRunner.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using app::DetailRouter;
using app::SidebarSelection;

// Qt Test moves row values between addColumn and QFETCH by metatype, so both types are declared as
// such. The macro belongs outside any namespace, hence its place above the anonymous one.
Q_DECLARE_METATYPE(SidebarSelection)
Q_DECLARE_METATYPE(app::DetailPageOffer::WindowTitle)

namespace {

// The name is derived from the id, so bucket("a") is listed as "Runner a", the text that the title
// checks expect.
BucketSummary bucket(const char* id, const char* state = "running")
{
    BucketSummary summary;
    summary.id = QString::fromLatin1(id);
    summary.name = u"Runner " + summary.id;
    summary.type = QStringLiteral("docker");
    summary.state = QString::fromLatin1(state);
    return summary;
}

// A Runner page with view state of its own and a record of what it was told.
class RecordingRunnerPage final : public QWidget, public app::DetailPageUpdates {
public:
    // Keeps the actions it was given, which lets a test press the page's buttons by calling them
    // directly.
    RecordingRunnerPage(const BucketSummary& bucket, app::RunnerPageActions pageActions)
        : shown(bucket)
        , actions(std::move(pageActions))
    {
        setObjectName(QStringLiteral("recordingRunnerPage"));
    }
    // The router calls this instead of building a new page when the selected Runner's entry
    // changes; overwriting the copy makes that visible to the test.
    void bucketChanged(const BucketSummary& bucket) override { shown = bucket; }

    BucketSummary shown;
    app::RunnerPageActions actions;
    QString unsavedText; // view state that must not carry over to another Runner
};

// The pages the features offer, each without its builder: what stands in for a page that cannot
// be built.
app::DetailPages standIns()
{
    // Static, so it is still there after this function has returned the offer that was made with
    // it.
    static testsupport::FakeProcessRunner processes; // never run: no page is built
    app::DetailPages standIn;
    // Each offer is copied on purpose: the elements of a braced list are const, and the copy can
    // be changed and then moved into the collection.
    for (app::DetailPageOffer offer :
         {pages::runtime(), pages::terminal(), pages::bucketTerminal(), pages::mcpServer({}),
          pages::activityLog(), pages::bucketLogs(), pages::velmora(), pages::velmoraEmail(),
          pages::cavrel({}), pages::bucket(), pages::bucketConfig(processes)}) {
        // Clears just the builder. Name, title and object name remain those of the real feature,
        // so the routing tests check the actual offers.
        offer.build = {};
        standIn.add(std::move(offer));
    }
    return standIn;
}

// Reads the heading of the current page, or an empty string if it has no label of that name, as
// with pages made by the tests' own builders.
QString shownText(const DetailRouter& router)
{
    const auto* label = router.currentPage()->findChild<QLabel*>(QStringLiteral("pageTitle"));
    // A label in Qt's default automatic mode would interpret tags inside a Runner's name.
    // Returning a text no test expects makes the comparison in the caller fail.
    if (label && label->textFormat() != Qt::PlainText)
        return QStringLiteral("(a title that would render markup)"); // names come from the guest
    return label ? label->text() : QString();
}

} // namespace

// The two table-driven slots run once for each row of their data function; the other tests each
// build their own router, so no state carries over between them.
class TestDetailRouter : public QObject {
    Q_OBJECT
private slots:
    void freshRouterShowsEmptyState();
    void hostingEntriesRoute_data();
    void hostingEntriesRoute();
    void runnerPageFollowsTheList();
    void anotherRunnerGetsAFreshPage();
    void pageCallbacksMoveSelection();
    void accountPageGetsEveryRunner();
    void aFeatureAddsAPageOfItsOwn_data();
    void aFeatureAddsAPageOfItsOwn();
    void selectionsCompareAndHash();
};

// Without pages, Runners or a selection the router still shows something, and it has no title at
// all instead of an empty one.
void TestDetailRouter::freshRouterShowsEmptyState()
{
    DetailRouter router({});
    router.resize(600, 400);
    router.show();
    QCOMPARE(router.currentPage()->objectName(), QStringLiteral("detailEmptyState"));
    QCOMPARE(shownText(router), QStringLiteral("Select Velmora, Ostrel, or a Runner"));
    QCOMPARE(router.title(), std::nullopt);
    // Grabbing paints the widget into a pixmap, so drawing the empty state is exercised as well.
    QVERIFY(!router.grab().isNull());
}

// Covers the entries that need no Runner. Two rows expect no title, because those offers leave the
// window title alone.
void TestDetailRouter::hostingEntriesRoute_data()
{
    QTest::addColumn<SidebarSelection>("selection");
    QTest::addColumn<QString>("page");
    QTest::addColumn<std::optional<QString>>("title");
    const std::optional<QString> none;
    QTest::newRow("runtime") << SidebarSelection::runtime() << QStringLiteral("RuntimeView")
                             << std::optional(QStringLiteral("Ostrel"));
    QTest::newRow("terminal") << SidebarSelection::terminal()
                              << QStringLiteral("OstrelTerminalPage")
                              << std::optional(QStringLiteral("Terminal"));
    QTest::newRow("mcp") << SidebarSelection::mcpServer() << QStringLiteral("MCPServerView")
                         << none;
    QTest::newRow("activity") << SidebarSelection::activityLog()
                              << QStringLiteral("ActivityLogView")
                              << std::optional(QStringLiteral("Activity Log"));
    QTest::newRow("velmora") << SidebarSelection::velmora() << QStringLiteral("VelmoraView")
                             << std::optional(QStringLiteral("Velmora"));
    QTest::newRow("email") << SidebarSelection::velmoraEmail() << QStringLiteral("ProjectEmailView")
                           << std::optional(QStringLiteral("Project Email"));
    QTest::newRow("cavrel") << SidebarSelection::cavrel() << QStringLiteral("CavrelView") << none;
}

void TestDetailRouter::hostingEntriesRoute()
{
    QFETCH(SidebarSelection, selection);
    QFETCH(QString, page);
    QFETCH(std::optional<QString>, title);
    DetailRouter router(standIns());
    QSignalSpy titleChanges(&router, &DetailRouter::titleChanged);
    router.setSelection(selection);
    QCOMPARE(router.currentPage()->objectName(), page);
    QCOMPARE(router.title(), title);
    // A new router has no title, so a page without one changes nothing and must stay silent, while
    // a titled page announces itself exactly once.
    QCOMPARE(titleChanges.size(), title ? 1 : 0);
    // Finding the name a single time shows that selecting the page did not leave a duplicate in
    // the widget tree.
    QCOMPARE(router.findChildren<QWidget*>(page).size(), 1);
}

// The selection is made before the list is known and outlives the Runner's absence. The router has
// to look the Runner up again whenever the list changes, not just when the selection does.
void TestDetailRouter::runnerPageFollowsTheList()
{
    DetailRouter router(standIns());
    router.setSelection(SidebarSelection::bucketLogs(QStringLiteral("a")));
    // Not in the list: the empty state, not an error.
    QCOMPARE(router.currentPage()->objectName(), QStringLiteral("detailEmptyState"));
    // The selected Runner comes second here, so a lookup that simply took the first entry would
    // show "Runner b".
    router.setBuckets({bucket("b"), bucket("a")});
    QCOMPARE(router.currentPage()->objectName(), QStringLiteral("BucketLogsDetail"));
    QCOMPARE(shownText(router), QStringLiteral("Runner a"));
    // Gone from the list while still selected, then back.
    router.setBuckets({bucket("b")});
    QCOMPARE(router.currentPage()->objectName(), QStringLiteral("detailEmptyState"));
    // The empty state is a matter of display: the selection itself is kept, which is what brings
    // the page back two lines further down.
    QCOMPARE(router.selection(), SidebarSelection::bucketLogs(QStringLiteral("a")));
    router.setBuckets({bucket("a")});
    QCOMPARE(router.currentPage()->objectName(), QStringLiteral("BucketLogsDetail"));
}

// Separates two events that both deliver a new entry: a refresh of the same Runner, which must
// keep what the user has typed, and a switch to another Runner, which must not.
void TestDetailRouter::anotherRunnerGetsAFreshPage()
{
    int builds = 0;
    app::DetailPages pages = standIns();
    // The builder is replaced before the router receives the pages, and it counts its calls so
    // that an unwanted rebuild shows up.
    pages.setBuilder(u"bucketConfig"_qs,
                     [&builds](const app::DetailPageContext&, const app::DetailRoute& route) {
                         ++builds;
                         // The Runner can be dereferenced here because a Runner's page is built
                         // once its Runner is in the list; until then the empty state is shown.
                         // The page has no parent yet, as the router takes it over.
                         return new RecordingRunnerPage(*route.bucket, route.actions);
                     });
    DetailRouter router(pages);
    router.setBuckets({bucket("a"), bucket("b")});
    router.setSelection(SidebarSelection::bucketConfig(QStringLiteral("a")));
    // The guarded pointer turns null when the page is destroyed, which the end of the test waits
    // for. The cast is a dynamic_cast because the class has no Q_OBJECT macro for qobject_cast to
    // use.
    QPointer<RecordingRunnerPage> first = dynamic_cast<RecordingRunnerPage*>(router.currentPage());
    QVERIFY(first);
    first->unsavedText = QStringLiteral("half-typed");

    // A refresh keeps the page (and its state) and hands it the Runner's new entry.
    router.setBuckets({bucket("a", "stopped"), bucket("b")});
    QCOMPARE(router.currentPage(), first.data());
    QCOMPARE(first->shown.state, QStringLiteral("stopped"));
    QCOMPARE(builds, 1);

    router.setSelection(SidebarSelection::bucketConfig(QStringLiteral("b")));
    auto* second = dynamic_cast<RecordingRunnerPage*>(router.currentPage());
    // Compared while the first page may still exist, so a reused widget would be noticed.
    QVERIFY(second && second != first.data());
    QCOMPARE(second->shown.id, QStringLiteral("b"));
    QVERIFY(second->unsavedText.isEmpty());
    QCOMPARE(builds, 2);
    // Retried, since the old page may be destroyed only after control has returned to the event
    // loop.
    QTRY_VERIFY(first.isNull()); // the old page goes
}

// Walks from the configuration page to the logs, back again and out through deletion, using
// nothing but the actions the router handed to each page.
void TestDetailRouter::pageCallbacksMoveSelection()
{
    app::DetailPages pages = standIns();
    const app::DetailPageBuilder recording = [](const app::DetailPageContext&,
                                                const app::DetailRoute& route) {
        return new RecordingRunnerPage(*route.bucket, route.actions);
    };
    pages.setBuilder(u"bucketConfig"_qs, recording);
    pages.setBuilder(u"bucketLogs"_qs, recording);
    DetailRouter router(pages);
    // Plays the part of the sidebar: a page asks for a selection through the router's signal, and
    // whoever owns the selection sets it.
    connect(&router, &DetailRouter::selectionRequested, &router,
            [&router](const SidebarSelection& selection) { router.setSelection(selection); });
    router.setBuckets({bucket("a")});
    router.setSelection(SidebarSelection::bucketConfig(QStringLiteral("a")));

    // Asks for the current page anew at each step, because every action below replaces it and a
    // stored pointer could outlive its page.
    auto page = [&router] { return dynamic_cast<RecordingRunnerPage*>(router.currentPage()); };
    page()->actions.openLogs();
    QCOMPARE(router.selection(), SidebarSelection::bucketLogs(QStringLiteral("a")));
    page()->actions.openConfig();
    QCOMPARE(router.selection(), SidebarSelection::bucketConfig(QStringLiteral("a")));
    // Deleting the Runner from its configuration page lands on the hosting page.
    page()->actions.deleted();
    QCOMPARE(router.selection(), SidebarSelection::runtime());
    QCOMPARE(router.currentPage()->objectName(), QStringLiteral("RuntimeView"));
    QCOMPARE(router.title(), std::optional(QStringLiteral("Ostrel")));
}

void TestDetailRouter::accountPageGetsEveryRunner()
{
    QList<BucketSummary> given;
    // Starts as true so that the false expected at the end has to come from the context; a builder
    // that never ran would leave it unchanged.
    bool readyGiven = true;
    app::DetailPages pages = standIns();
    pages.setBuilder(u"velmora"_qs,
                     [&](const app::DetailPageContext& context, const app::DetailRoute&) {
                         readyGiven = context.hostingReady;
                         given = context.buckets;
                         return new QWidget;
                     });
    DetailRouter router(pages);
    // Three different states, so the comparison would reveal a list filtered down to running
    // Runners or put in another order.
    const QList<BucketSummary> all{bucket("a"), bucket("b", "stopped"), bucket("c", "error")};
    router.setBuckets(all);
    router.setSelection(SidebarSelection::velmora());
    QCOMPARE(given, all);
    QCOMPARE(readyGiven, false);
}

// One offer is titled in three ways: by its own title, not at all, and by the Runner's name. The
// last column is empty where the page must be built without a Runner.
void TestDetailRouter::aFeatureAddsAPageOfItsOwn_data()
{
    QTest::addColumn<SidebarSelection>("selection");
    QTest::addColumn<app::DetailPageOffer::WindowTitle>("titled");
    QTest::addColumn<std::optional<QString>>("title");
    QTest::addColumn<QString>("builtFor"); // the Runner the page was built for
    QTest::newRow("a page") << SidebarSelection::page(u"guide"_qs)
                            << app::DetailPageOffer::WindowTitle::pageTitle
                            << std::optional(u"Guide"_qs) << QString();
    QTest::newRow("untitled") << SidebarSelection::page(u"guide"_qs)
                              << app::DetailPageOffer::WindowTitle::none << std::optional<QString>()
                              << QString();
    // Both Runners are in the list; the expected title and id belong to "b", so picking the first
    // one would fail.
    QTest::newRow("a Runner's page") << SidebarSelection::runnerPage(u"guide"_qs, u"b"_qs)
                                     << app::DetailPageOffer::WindowTitle::runnerName
                                     << std::optional(u"Runner b"_qs) << u"b"_qs;
}

// A feature offers a page the shell has never heard of; the sidebar's selection of its name
// shows it, titled as offered, with no change to the shell.
void TestDetailRouter::aFeatureAddsAPageOfItsOwn()
{
    QFETCH(SidebarSelection, selection);
    QFETCH(app::DetailPageOffer::WindowTitle, titled);
    QFETCH(std::optional<QString>, title);
    QFETCH(QString, builtFor);
    // Written by the builder through a reference, therefore declared before the router that may
    // call it.
    QString routedTo;
    QString routedRunner;
    app::DetailPages pages = standIns();
    pages.add({u"guide"_qs, u"Guide"_qs, u"GuideView"_qs, titled,
               [&](const app::DetailPageContext&, const app::DetailRoute& route) {
                   routedTo = route.page;
                   // A page that belongs to no Runner gets a null pointer here, which becomes the
                   // empty id its rows expect.
                   routedRunner = route.bucket ? route.bucket->id : QString();
                   auto* page = new QWidget;
                   page->setObjectName(u"guidePage"_qs);
                   return page;
               }});
    DetailRouter router(pages);
    router.setBuckets({bucket("a"), bucket("b")});
    QSignalSpy titleChanges(&router, &DetailRouter::titleChanged);
    router.setSelection(selection);
    QCOMPARE(router.currentPage()->objectName(), u"guidePage"_qs);
    QCOMPARE(routedTo, u"guide"_qs);
    QCOMPARE(routedRunner, builtFor);
    QCOMPARE(router.title(), title);
    QCOMPARE(titleChanges.size(), title ? 1 : 0);

    // A name no feature offers shows the empty state; a builder that builds nothing, the page's
    // stand-in, titled as offered.
    router.setSelection(SidebarSelection::page(u"nowhere"_qs));
    QCOMPARE(router.currentPage()->objectName(), u"detailEmptyState"_qs);
    pages.setBuilder(u"guide"_qs, [](const app::DetailPageContext&, const app::DetailRoute&) {
        return static_cast<QWidget*>(nullptr);
    });
    // A second router is made from the changed pages, so its result cannot come from the page the
    // first one has already built.
    DetailRouter unbuilt(pages);
    unbuilt.setBuckets({bucket("a"), bucket("b")});
    unbuilt.setSelection(selection);
    QCOMPARE(unbuilt.currentPage()->objectName(), u"GuideView"_qs);
    QCOMPARE(shownText(unbuilt), builtFor.isEmpty() ? u"Guide"_qs : u"Runner b"_qs);
}

// Equal selections must hash alike to work as keys in hashed containers. Kind and Runner id both
// take part in equality, so changing either one gives a different selection.
void TestDetailRouter::selectionsCompareAndHash()
{
    const auto a = SidebarSelection::bucketConfig(QStringLiteral("x"));
    const auto b = SidebarSelection::bucketConfig(QStringLiteral("x"));
    QCOMPARE(a, b);
    QCOMPARE(qHash(a), qHash(b));
    QVERIFY(a != SidebarSelection::bucketLogs(QStringLiteral("x")));
    QVERIFY(a != SidebarSelection::bucketConfig(QStringLiteral("y")));
    QVERIFY(SidebarSelection::runtime() != SidebarSelection::terminal());
    // The named shortcuts are ordinary pages underneath: selecting by the name "runtime" gives the
    // same value as runtime().
    QCOMPARE(SidebarSelection::page(u"runtime"_qs), SidebarSelection::runtime());
    // A Runner's page with an empty id is still not the plain page of that name; the kind sets
    // them apart even though neither carries an id.
    QVERIFY(SidebarSelection::page(u"x"_qs) != SidebarSelection::runnerPage(u"x"_qs, {}));
    QCOMPARE(SidebarSelection::runtime().bucketId(), QString());
}

// The router and its pages are widgets, so a full application object is required, unlike in the
// crash reporter's tests.
QTEST_MAIN(TestDetailRouter)
#include "tst_detailrouter.moc"
