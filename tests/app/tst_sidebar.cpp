// The main window's sidebar over real models: hosting states, Runner rows, and rows built only
// for the Runners in sight and updated in place. Pills, menus and sheets: tst_sidebarpills.
#include "Screenshot.h"
#include "SidebarFixture.h"
#include "SidebarProbes.h"

#include "app/views/LinkPickerPopover.h"
#include "app/views/LiveAppLEDDot.h"
#include "app/views/SidebarActionPill.h"
#include "app/views/SidebarRunnerRow.h"
#include "app/views/SidebarWidgets.h"
#include "widgets/LineLimitedLabel.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using app::SidebarSelection;
using sidebar::SidebarRow;
using sidebartest::Fixture;
// Drives the sidebar through a fixture of real models and reads the resulting widgets back by
// object name. The usual path is to set up Runners and the account, take the view from the
// fixture, bring hosting online and then compare rows, labels, symbols and colours. Tests about
// the look of a single row skip the fixture and hand a filled RunnerRowModel straight to a
// SidebarRunnerRow. Functions ending in _data supply the table for the test of the same name, and
// their enum columns need the metatype declarations here. The refresh test is one long sequence in
// which later steps build on the scroll position, counters and list left by earlier ones.
Q_DECLARE_METATYPE(OstrelPresentationState)
Q_DECLARE_METATYPE(RollupState)

using namespace sidebarprobe;

class TestSidebar final : public QObject {
    Q_OBJECT
private slots:
    void hostingStates_data();
    void hostingStates();
    void hostingRowsSelectOnlyWhenUsable();
    void terminalRowFollowsAccess();
    void runnerRowsShowTheirRunners();
    void rowWithoutTypeShowsADash();
    void rowsOfRunnersCutOffFromTheirStorage_data();
    void rowsOfRunnersCutOffFromTheirStorage();
    void guestTextsAreNeverMarkup();
    void namesShowWhatWouldReorderOrBreakThem_data();
    void namesShowWhatWouldReorderOrBreakThem();
    void unchangedRefreshBuildsNothing();
    void whatTheListLeftOutIsSaid();
    void runnerStatesScreenshots();
};

// Each row pairs a hosting state with what the sidebar must show for it. The tint travels as an
// int and is cast back to RollupTint in the test, so that enum needs no metatype declaration.
void TestSidebar::hostingStates_data()
{
    QTest::addColumn<OstrelPresentationState>("state");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("dotTint"); // a RollupTint
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<QString>("caption");

    using S = OstrelPresentationState;
    QTest::newRow("stopped") << S::stopped << "Stopped" << int(RollupTint::secondary)
                             << "Ostrel is stopped"
                             << "Click Start to load your Runners.";
    QTest::newRow("launching") << S::launching << "Launching Ostrel…" << int(RollupTint::orange)
                               << "Starting Ostrel…"
                               << "Please wait while Runners become available.";
    QTest::newRow("startingService") << S::startingService << "Starting the Runner service…"
                                     << int(RollupTint::orange) << "Starting the Runner service…"
                                     << "The runtime and terminal are ready.";
    QTest::newRow("online") << S::online << "Online" << int(RollupTint::green) << "No Runners yet"
                            << "Click + above to create one.";
    QTest::newRow("stopping") << S::stopping << "Stopping Ostrel…" << int(RollupTint::orange)
                              << "Stopping Ostrel…"
                              << "<none>";
    QTest::newRow("shutdownUnconfirmed") << S::shutdownUnconfirmed << "Shutdown not confirmed"
                                         << int(RollupTint::red) << "Shutdown not confirmed"
                                         << "Open Ostrel and retry Stop.";
}

// The state is not set directly: the switch takes the fixture through the steps that lead to it,
// and the view's own hostingState() is checked before anything else. If that comparison fails, the
// fault lies in the path to the state and not in the texts.
void TestSidebar::hostingStates()
{
    QFETCH(OstrelPresentationState, state);
    QFETCH(QString, title);
    QFETCH(int, dotTint);
    QFETCH(QString, placeholder);
    QFETCH(QString, caption);

    Fixture fixture;
    fixture.account.setTerminalAccessGranted(true);
    SidebarView::Options options;
    options.backendNote = QStringLiteral("simulated");
    SidebarView& view = fixture.sidebar(std::move(options));
    switch (state) {
    case OstrelPresentationState::stopped:
        // A new fixture is already stopped, so this case has nothing to do.
        break;
    case OstrelPresentationState::launching:
        fixture.launch();
        break;
    case OstrelPresentationState::startingService:
        fixture.runShell();
        break;
    case OstrelPresentationState::online:
        fixture.goOnline();
        break;
    case OstrelPresentationState::stopping:
        fixture.beginStop();
        break;
    case OstrelPresentationState::shutdownUnconfirmed:
        fixture.refuseSecondStart();
        break;
    }
    // A failed QVERIFY or QCOMPARE returns from the function it stands in, so a helper that fails
    // does not end this test. Stopping here avoids a trail of follow-on failures.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(view.hostingState(), state);

    // The status dot.
    auto* dot = view.findChild<SymbolView*>(QStringLiteral("ostrelStatusDot"));
    QVERIFY(dot);
    QCOMPARE(dot->accessibleName(), QStringLiteral("Ostrel status: ") + title);
    // The expected colour is worked out from the view's own palette, so the check holds under a
    // light or a dark theme.
    QCOMPARE(dot->color(), ViewStyle::tintColor(RollupTint(dotTint), view.palette()));
    QCOMPARE(labelText(*row(view, QStringLiteral("ostrelRow")), QStringLiteral("backendNote")),
             QStringLiteral("simulated"));

    // Rows 2 to 6 are usable only online, but for the Terminal, which shows the machine's
    // start-up output in every state; the first always, and the Design row too.
    const bool online = state == OstrelPresentationState::online;
    for (const QString& name : hostingRows) {
        SidebarRow* hostingRow = row(view, name);
        QVERIFY2(hostingRow, qPrintable(name));
        // Launching, for example, leaves ostrelRow and terminalRow enabled at opacity 1.0, while
        // the other hosting rows are disabled at 0.35. The row name goes into the failure message
        // because the data tag tells just the state.
        const bool usable = online || name == u"ostrelRow" || name == u"terminalRow";
        QVERIFY2(hostingRow->isEnabled() == usable, qPrintable(name));
        QCOMPARE(hostingRow->opacity(), usable ? 1.0 : 0.35);
    }
    QVERIFY(row(view, QStringLiteral("cavrelRow"))->isEnabled());

    // The Runners section.
    QCOMPARE(placeholderTitle(view), placeholder);
    QCOMPARE(placeholderCaption(view), caption);
    // This fixture creates no Runners, so the list is empty even when online. That is why the
    // online row of the table expects a placeholder too.
    QVERIFY(view.runnerRows().isEmpty());
    auto* plus = view.findChild<QToolButton*>(QStringLiteral("newRunnerButton"));
    QCOMPARE(plus->isEnabled(), online);
    QCOMPARE(plus->accessibleName(), QStringLiteral("New Runner"));
    QCOMPARE(plus->toolTip(), online ? QStringLiteral("New Runner")
                                     : QStringLiteral("Start Ostrel to create Runners"));

    // The data tag makes the file name distinct for each state, for example sidebar-launching.
    QVERIFY(apptest::saveScreenshot(view, QStringLiteral("sidebar-") +
                                              QString::fromLatin1(QTest::currentDataTag())));
}

// Clicks are tried twice: while stopped, when a disabled row must leave the selection alone, and
// again online, when each hosting row must select its own page.
void TestSidebar::hostingRowsSelectOnlyWhenUsable()
{
    Fixture fixture;
    SidebarView& view = fixture.sidebar();
    QCOMPARE(view.minimumWidth(), 240);
    QCOMPARE(view.maximumWidth(), 360);
    QCOMPARE(view.sizeHint().width(), 260);

    // Stopped: the disabled rows ignore clicks; Ostrel and Cavrel take them.
    QTest::mouseClick(row(view, QStringLiteral("mcpServerRow")), Qt::LeftButton);
    // Nothing was selected to begin with, so an empty selection shows that the click was ignored.
    QCOMPARE(fixture.state.selection(), std::nullopt);
    QTest::mouseClick(row(view, QStringLiteral("cavrelRow")), Qt::LeftButton);
    QCOMPARE(fixture.state.selection(), SidebarSelection::cavrel());
    QVERIFY(row(view, QStringLiteral("cavrelRow"))->isSelected());
    QTest::mouseClick(row(view, QStringLiteral("ostrelRow")), Qt::LeftButton);
    QCOMPARE(fixture.state.selection(), SidebarSelection::runtime());
    QVERIFY(row(view, QStringLiteral("ostrelRow"))->isSelected());
    QVERIFY(!row(view, QStringLiteral("cavrelRow"))->isSelected());

    fixture.goOnline();
    // Paired with hostingRows by index, so both lists need the same order and length. A row added
    // to one has to be added to the other at the same place.
    const QList<SidebarSelection> selections = {
        SidebarSelection::runtime(),     SidebarSelection::mcpServer(),
        SidebarSelection::activityLog(), SidebarSelection::terminal(),
        SidebarSelection::velmora(),     SidebarSelection::velmoraEmail()};
    // Without access the Terminal row stays hidden, and the loop below clicks that row as well.
    fixture.account.setTerminalAccessGranted(true);
    for (qsizetype i = 0; i < hostingRows.size(); ++i) {
        QTest::mouseClick(row(view, hostingRows[i]), Qt::LeftButton);
        QCOMPARE(fixture.state.selection(), selections[i]);
        // Checks every row after each click, so a row that keeps its old selected look fails here
        // as surely as one that does not gain it.
        for (qsizetype j = 0; j < hostingRows.size(); ++j)
            QCOMPARE(row(view, hostingRows[j])->isSelected(), i == j);
    }
}

void TestSidebar::terminalRowFollowsAccess()
{
    Fixture fixture;
    SidebarView& view = fixture.sidebar();
    SidebarRow* terminal = row(view, QStringLiteral("terminalRow"));
    // isHidden() reports whether the row itself was hidden, whereas isVisible() would also be
    // false for a row in a window not yet shown. The same row object is shown and hidden as access
    // changes, so the pointer stays good.
    QVERIFY(terminal->isHidden());
    fixture.account.setTerminalAccessGranted(true);
    QVERIFY(!terminal->isHidden());
    fixture.account.setTerminalAccessGranted(false);
    QVERIFY(terminal->isHidden());

    // While the machine starts, the Terminal opens (its start-up output is the point of it)
    // while the pages that need the guest service wait.
    fixture.account.setTerminalAccessGranted(true);
    fixture.launch();
    // Waiting until this row is unavailable makes sure the sidebar has taken in the launch.
    // Checked earlier, the Terminal row would prove nothing about the starting state.
    QTRY_VERIFY(!row(view, QStringLiteral("activityLogRow"))->isAvailable());
    QVERIFY(terminal->isAvailable());
    QTest::mouseClick(terminal, Qt::LeftButton);
    QCOMPARE(fixture.state.selection(), std::optional(SidebarSelection::terminal()));
}

void TestSidebar::runnerRowsShowTheirRunners()
{
    Fixture fixture;
    const QString blog =
        fixture.create(QStringLiteral("Blog"), QStringLiteral("static"), RollupState::running);
    const QString shop = fixture.create(QStringLiteral("Shop"), QStringLiteral("docker-compose"),
                                        RollupState::degraded);
    const QString api =
        fixture.create(QStringLiteral("Api"), QStringLiteral("nodejs"), RollupState::failed);
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();
    QVERIFY(placeholderTitle(view).isEmpty());
    // Gives Shop a reserved port on top of its own ones. The row must then show the first number,
    // ":41000", and not 3000 or the Runner's own port.
    fixture.model.setReservedPorts(
        {RunnerReservedPort{41000, QStringLiteral("tcp"), 3000, std::nullopt, std::nullopt}}, shop);

    const QList<SidebarRunnerRow*> rows = view.runnerRows();
    QCOMPARE(rows.size(), 3);
    QStringList shown, listed;
    for (SidebarRunnerRow* runnerRow : rows)
        shown.append(runnerRow->bucketId());
    for (const BucketSummary& bucket : fixture.model.buckets())
        listed.append(bucket.id);
    // Comparing whole lists checks the order and the count as well as which Runners are present.
    QCOMPARE(shown, listed);

    struct Expected {
        QString id;
        QString name, type, symbol;
        RollupTint tint;
        QString port;
        QStringList pills;
    };
    // Looks the Runner up anew on each call and returns a copy. An unknown id yields a default
    // BucketSummary instead of failing.
    const auto summary = [&fixture](const QString& id) {
        for (const BucketSummary& bucket : fixture.model.buckets())
            if (bucket.id == id)
                return bucket;
        return BucketSummary{};
    };
    // The three types differ in their pills: "static" has Link and Config, "nodejs" adds Logs, and
    // "docker-compose" adds Logs and Terminal. Blog and Api have no reserved port, so their label
    // is a colon and the first port of the Runner itself.
    const QList<Expected> expected = {
        {blog,
         QStringLiteral("Blog"),
         QStringLiteral("static"),
         QStringLiteral("circle.fill"),
         RollupTint::green,
         u':' + QString::number(summary(blog).ports.value(0)),
         {QStringLiteral("Link"), QStringLiteral("Config")}},
        {shop,
         QStringLiteral("Shop"),
         QStringLiteral("docker-compose"),
         QStringLiteral("exclamationmark.triangle.fill"),
         RollupTint::yellow,
         QStringLiteral(":41000"),
         {QStringLiteral("Link"), QStringLiteral("Config"), QStringLiteral("Logs"),
          QStringLiteral("Terminal")}},
        {api,
         QStringLiteral("Api"),
         QStringLiteral("nodejs"),
         QStringLiteral("xmark.octagon.fill"),
         RollupTint::red,
         u':' + QString::number(summary(api).ports.value(0)),
         {QStringLiteral("Link"), QStringLiteral("Config"), QStringLiteral("Logs")}},
    };
    // Rows are found by id, so this table may stand in another order than the model's list.
    for (const Expected& want : expected) {
        SidebarRunnerRow* runnerRow = view.runnerRow(want.id);
        QVERIFY2(runnerRow, qPrintable(want.name));
        QCOMPARE(labelText(*runnerRow, QStringLiteral("runnerName")), want.name);
        QCOMPARE(labelText(*runnerRow, QStringLiteral("runnerType")), want.type);
        auto* symbol = runnerRow->findChild<SymbolView*>(QStringLiteral("runnerStateSymbol"));
        QCOMPARE(symbol->symbol(), want.symbol);
        QCOMPARE(symbol->color(), ViewStyle::tintColor(want.tint, view.palette()));
        QCOMPARE(labelText(*runnerRow, QStringLiteral("runnerPortLabel")), want.port);
        QCOMPARE(pillLabels(*runnerRow), want.pills);
    }

    // A Runner that goes away takes its row with it; the list's order is the model's.
    QVERIFY(testsupport::waitFor(fixture.model.deleteBucket(summary(shop))));
    // Row pointers taken before the deletion must not be used from here on; the remaining rows are
    // asked for again.
    QCOMPARE(view.runnerRows().size(), 2);
    QVERIFY(!view.runnerRow(shop));
}

void TestSidebar::rowWithoutTypeShowsADash()
{
    app::MainWindowState state;
    testsupport::FakeDesktop desktop;
    RunnerRowModel model;
    model.bucket.id = QStringLiteral("b1");
    model.bucket.name = QStringLiteral("Mystery");
    model.bucket.state = QStringLiteral("exited"); // none of the rolled-up states
    // No sidebar fills the model here, so the pill is set by hand. With no links and no connection
    // it is still the plain "Link" pill expected below.
    model.linkPill = app::linkPillFor({}, std::nullopt, false);
    SidebarRunnerRow runnerRow(model, state, desktop);
    QCOMPARE(labelText(runnerRow, QStringLiteral("runnerType")), QStringLiteral("—"));
    auto* symbol = runnerRow.findChild<SymbolView*>(QStringLiteral("runnerStateSymbol"));
    QCOMPARE(symbol->symbol(), QStringLiteral("questionmark.circle.fill"));
    QCOMPARE(symbol->color(), ViewStyle::tintColor(RollupTint::secondary, runnerRow.palette()));
    // A Runner without ports gets an empty label, not ":0".
    QVERIFY(runnerRow.findChild<QLabel*>(QStringLiteral("runnerPortLabel"))->text().isEmpty());
    QCOMPARE(pillLabels(runnerRow),
             (QStringList{QStringLiteral("Link"), QStringLiteral("Config")}));
}

// The first row is the control. With the storage gone, "running" and "starting" turn into
// degraded, while "stopped" and "failed" stay as they are, since neither claims that the Runner
// works.
void TestSidebar::rowsOfRunnersCutOffFromTheirStorage_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("problem");
    QTest::addColumn<RollupState>("shown");
    QTest::newRow("running, storage there") << u"running"_qs << false << RollupState::running;
    QTest::newRow("running, storage gone") << u"running"_qs << true << RollupState::degraded;
    QTest::newRow("starting, storage gone") << u"starting"_qs << true << RollupState::degraded;
    QTest::newRow("stopped, storage gone") << u"stopped"_qs << true << RollupState::stopped;
    QTest::newRow("failed, storage gone") << u"failed"_qs << true << RollupState::failed;
}

// While the Runners' storage is out of reach a Runner that runs is not shown as well, and its
// state symbol says why.
void TestSidebar::rowsOfRunnersCutOffFromTheirStorage()
{
    QFETCH(QString, state);
    QFETCH(bool, problem);
    QFETCH(RollupState, shown);
    app::MainWindowState window;
    testsupport::FakeDesktop desktop;
    RunnerRowModel model;
    model.bucket.id = QStringLiteral("b1");
    model.bucket.name = QStringLiteral("Shop");
    model.bucket.state = state;
    model.linkPill = app::linkPillFor({}, std::nullopt, false);
    // Left unset otherwise, which is how the model says that the storage is within reach.
    if (problem)
        model.storageProblem = QStringLiteral("Runner storage is not reachable.");
    SidebarRunnerRow runnerRow(model, window, desktop);
    auto* symbol = runnerRow.findChild<SymbolView*>(QStringLiteral("runnerStateSymbol"));
    QCOMPARE(symbol->symbol(), RollupPresentation::symbol(shown));
    QCOMPARE(symbol->accessibleName(), RollupPresentation::label(shown));
    // The problem alone is not enough for a tooltip. In the row "failed, storage gone" problem is
    // true but the state shown is failed, so the tooltip must be empty; in "running, storage gone"
    // both parts hold and the text appears.
    const bool marked = problem && shown == RollupState::degraded;
    QCOMPARE(symbol->toolTip(),
             marked ? QStringLiteral("Runner storage is not reachable.") : QString());
}

// Names and types come from the guest: "<b>x</b>" is shown as those eight characters.
void TestSidebar::guestTextsAreNeverMarkup()
{
    app::MainWindowState state;
    testsupport::FakeDesktop desktop;
    RunnerRowModel model;
    model.bucket.id = QStringLiteral("b1");
    model.bucket.name = QStringLiteral("<b>Shop</b>");
    model.bucket.type = QStringLiteral("<img src=x>");
    model.bucket.state = QStringLiteral("running");
    model.linkPill = app::linkPillFor({}, std::nullopt, false);
    SidebarRunnerRow runnerRow(model, state, desktop);
    // A QLabel left at its default format guesses whether a text is rich text, and would draw
    // "<b>Shop</b>" as a bold Shop. Checking the format covers any text that may arrive later, not
    // just the samples used here.
    for (const char* name : {"runnerName", "runnerType", "runnerPortLabel"}) {
        const auto* label = runnerRow.findChild<QLabel*>(QString::fromLatin1(name));
        QVERIFY2(label, name);
        QVERIFY2(label->textFormat() == Qt::PlainText, name);
    }
    QCOMPARE(labelText(runnerRow, QStringLiteral("runnerName")), QStringLiteral("<b>Shop</b>"));
}

// The simulated guest holds two Runners more than the limit. The model must keep just the limit,
// and the notice must give both numbers.
void TestSidebar::whatTheListLeftOutIsSaid()
{
    // The guest lists more Runners than are shown: the window says so under the list.
    Fixture fixture(int(AppModel::maxListedRunners) + 2);
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();
    QCOMPARE(fixture.model.buckets().size(), AppModel::maxListedRunners);
    const auto* notice = view.findChild<QLabel*>(QStringLiteral("runnerListNotice"));
    QVERIFY(notice);
    QTRY_VERIFY(notice->isVisible());
    QCOMPARE(notice->textFormat(), Qt::PlainText);
    // The numbers are written out: 1000 shown plus the 2 extra make 1002. A change to
    // maxListedRunners needs this text changed as well.
    QCOMPARE(notice->text(),
             u"The guest listed 1002 Runners; Velmora shows the first 1000."_qs);
}

// The input holds the real control characters, and the expected text their written form. U+202E
// becomes a backslash followed by u{202E}, and a line break becomes a backslash and an n. The
// plain name must come through unchanged.
void TestSidebar::namesShowWhatWouldReorderOrBreakThem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("right-to-left override") << u"evil\u202Egnp.exe"_qs
                                            << u"evil\\u{202E}gnp.exe"_qs;
    QTest::newRow("new line") << u"Shop\nAdmin"_qs << u"Shop\\nAdmin"_qs;
    QTest::newRow("plain") << u"Shop"_qs << u"Shop"_qs;
}

// Only the type is left unset, as the name is what counts here. The check reads fullText() because
// the drawn text depends on how wide the row happens to be.
void TestSidebar::namesShowWhatWouldReorderOrBreakThem()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    app::MainWindowState state;
    testsupport::FakeDesktop desktop;
    RunnerRowModel model;
    model.bucket.id = QStringLiteral("b1");
    model.bucket.name = name;
    model.bucket.state = QStringLiteral("running");
    model.linkPill = app::linkPillFor({}, std::nullopt, false);
    SidebarRunnerRow runnerRow(model, state, desktop);
    // The whole name, as the row shows it when it has the room (a narrow row ends it in "…").
    auto* label = runnerRow.findChild<app::LineLimitedLabel*>(QStringLiteral("runnerName"));
    QVERIFY(label);
    QCOMPARE(label->fullText(), shown);
}

// Two counters carry this test: rowsBuilt() for rows created and rowsUpdated() for rows given new
// content. Each step notes or reuses an earlier value and checks the difference, so steps cannot
// be moved or dropped without adjusting the later ones.
void TestSidebar::unchangedRefreshBuildsNothing()
{
    Fixture fixture(500);
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();
    // A copy taken once, which the lambda below sees by reference. It does not follow the states
    // forced later on, but cutting it short near the end does change what the lambda compares
    // with.
    QList<BucketSummary> buckets = fixture.model.buckets();
    QCOMPARE(buckets.size(), 500);

    // Rows exist for the Runners in sight only: the first ones of the list, in its order, each
    // showing its own Runner, stacked one under the other.
    const auto checkRowsFollowTheList = [&view, &buckets] {
        const QList<SidebarRunnerRow*> rows = view.runnerRows();
        QVERIFY(!rows.isEmpty());
        // indexOf() compares whole summaries, so the first row in sight must be a Runner whose
        // state this test has not forced; otherwise the result is -1. The rows after it are
        // matched by id and name, which do not change.
        const qsizetype first = buckets.indexOf(rows.first()->model().bucket);
        QVERIFY(first >= 0);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i]->bucketId(), buckets[first + i].id);
            QCOMPARE(labelText(*rows[i], QStringLiteral("runnerName")), buckets[first + i].name);
            QVERIFY(rows[i]->isVisible());
            // bottom() is the last pixel inside a widget, so 1 leads to the first pixel below it
            // and 2 is the gap. A row at y 0 with height 40 has bottom 39, and the next row must
            // start at 42.
            if (i > 0)
                QCOMPARE(rows[i]->y(), rows[i - 1]->geometry().bottom() + 1 + 2);
        }
    };
    checkRowsFollowTheList();
    QCOMPARE(view.runnerRows().first()->bucketId(), buckets.first().id);
    const qsizetype inSight = view.runnerRows().size();
    // How many rows fit depends on the height of the window and the font, so the test sets a loose
    // limit, far below 500, and prints the real number when it fails.
    QVERIFY2(inSight < 50, qPrintable(QString::number(inSight)));
    QVERIFY(view.rowsBuilt() < 50);
    // The starting values, since the number of updates during the first display is not fixed. What
    // follows is measured against them.
    const int built = view.rowsBuilt();
    const int updated = view.rowsUpdated();

    // The same list again, however often it is read and redrawn.
    fixture.refresh();
    // fixture.refresh() reads the list again and view.refresh() redraws it. Both are tried,
    // because either could rebuild rows for nothing.
    view.refresh();
    QCOMPARE(view.rowsBuilt(), built);
    QCOMPARE(view.rowsUpdated(), updated);

    // One Runner in sight changes: its row alone is touched.
    const QString near = buckets[2].id;
    // Changes the simulated guest alone; the sidebar learns of it with the refresh on the next
    // line.
    fixture.sim.forceRunnerState(near, RollupState::running);
    fixture.refresh();
    QCOMPARE(view.rowsUpdated(), updated + 1);
    QCOMPARE(view.runnerRow(near)->model().bucket.state, QStringLiteral("running"));

    // A Runner out of sight changes: no row is touched until it is scrolled into sight, and
    // then its row shows it as it is now.
    const QString far = buckets[423].id;
    // Guards the step itself: if this Runner already had a row, the unchanged counter below would
    // mean nothing.
    QVERIFY(!view.runnerRow(far));
    fixture.sim.forceRunnerState(far, RollupState::failed);
    fixture.refresh();
    // Still one above the starting value, from the change to the near Runner. The far one has not
    // added to it.
    QCOMPARE(view.rowsUpdated(), updated + 1);
    view.scrollToRunner(far);
    SidebarRunnerRow* farRow = view.runnerRow(far);
    QVERIFY(farRow);
    QCOMPARE(farRow->findChild<SymbolView*>(QStringLiteral("runnerStateSymbol"))->symbol(),
             QStringLiteral("xmark.octagon.fill"));
    // The near Runner has lost its row by now, so a row pointer must not be kept across scrolling:
    // the same widget may be showing another Runner.
    QVERIFY(!view.runnerRow(near));
    checkRowsFollowTheList();
    // The rows that left the sight were bound to the Runners that came into it.
    QVERIFY(view.rowsBuilt() < 50);

    // Selecting a Runner touches only its row.
    const int beforeSelection = view.rowsUpdated();
    fixture.state.setSelection(SidebarSelection::bucketConfig(far));
    // Exactly one update, because nothing was selected before. With an earlier selection a second
    // row would have to give up its highlight.
    QCOMPARE(view.rowsUpdated(), beforeSelection + 1);
    QVERIFY(view.runnerRow(far)->model().highlighted);

    // The list is as tall as all its rows: scrolled to the end, the last Runner shows.
    auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("sidebarList"));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QVERIFY(view.runnerRow(buckets.last().id));
    checkRowsFollowTheList();

    // Hosting stops and comes back: the rows wait hidden and are not built again.
    const int builtBeforeStop = view.rowsBuilt();
    // runnerRows() returns the rows in use, so it is empty while hosting is away even though the
    // widgets still exist. The unchanged build count after the refresh proves that they were taken
    // up again.
    fixture.model.markServiceUnavailable();
    QVERIFY(view.runnerRows().isEmpty());
    fixture.refresh();
    QVERIFY(!view.runnerRows().isEmpty());
    QCOMPARE(view.rowsBuilt(), builtBeforeStop);

    // A much shorter list keeps only rows for the Runners left, from the top.
    buckets = buckets.mid(497);
    // With status 200 this acts as a canned answer to the list request, not as an error. Its body
    // holds entries 497 to 499 of the old list, so three Runners remain. None of them had its
    // state forced, which lets the model equal the local copy.
    guestsim::GuestSimulator::Fault shorter;
    shorter.method = "GET";
    shorter.path = QStringLiteral("/buckets");
    shorter.status = 200;
    shorter.body = QJsonDocument(BucketList{buckets}.toJson()).toJson();
    fixture.sim.addFault(shorter);
    fixture.refresh();
    QCOMPARE(fixture.model.buckets(), buckets);
    // The view was scrolled to the end of 500 rows. Finding all three shows that it did not stay
    // at a position the shorter list no longer has.
    QCOMPARE(view.runnerRows().size(), 3);
    checkRowsFollowTheList();
}

void TestSidebar::runnerStatesScreenshots()
{
    Fixture fixture;
    const QList<RollupState> states = {RollupState::starting, RollupState::running,
                                       RollupState::degraded, RollupState::stopped,
                                       RollupState::failed,   RollupState::unknown};
    // Runs parallel to states: ids[i] is the Runner created in states[i], and its name is the raw
    // value of that state.
    QStringList ids;
    for (RollupState state : states)
        ids.append(fixture.create(rawValue(state), QStringLiteral("docker"), state));
    // ids[1] is the running Runner. It is also the one selected below, so the pictures include a
    // row with its Live App switched on and its highlight showing.
    fixture.protection.setLiveApp(ids[1], true);
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();
    fixture.state.setSelection(SidebarSelection::bucketConfig(ids[1]));
    for (qsizetype i = 0; i < states.size(); ++i) {
        SidebarRunnerRow* runnerRow = view.runnerRow(ids[i]);
        QVERIFY(runnerRow);
        auto* symbol = runnerRow->findChild<SymbolView*>(QStringLiteral("runnerStateSymbol"));
        QCOMPARE(symbol->symbol(), RollupPresentation::symbol(states[i]));
        QCOMPARE(symbol->color(),
                 ViewStyle::tintColor(RollupPresentation::tint(states[i]), view.palette()));
        QVERIFY(apptest::saveScreenshot(*runnerRow,
                                        QStringLiteral("sidebar-runner-") + rawValue(states[i])));
    }
    QVERIFY(apptest::saveScreenshot(view, QStringLiteral("sidebar-runners")));
}

// Creates the QApplication and runs the slots of the class. The generated moc file follows because
// the class with Q_OBJECT lives in this source file.
QTEST_MAIN(TestSidebar)
#include "tst_sidebar.moc"
