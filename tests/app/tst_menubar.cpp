/*
 * Drives the menu-bar panel and its tray item against a real client and model that talk over HTTP
 * to a guest simulator in the same process. The widget tests build a Guest first and a panel or
 * tray item on its model second, so the widgets are destroyed before the model they watch. Showing
 * the panel starts a list request, the answer changes the model, and the model changes the
 * widgets, which the tests find by object name and read back. Checks that depend on a request
 * therefore wait for its result first. The mapping from state text to label, symbol and tint is
 * tested apart, with a table and no guest.
 */
#include "Screenshot.h"

#include "GuestSimulator.h"
#include "support/FindChild.h"
#include "support/HttpServerDouble.h"
#include "support/ListedRunner.h"
#include "support/SourceFolders.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include "app/AppAppearance.h"
#include "app/views/MenuBarExtra.h"
#include "app/views/MenuBarView.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"
#include "guest-api/BucketAPIClient.h"
#include "platform/Preferences.h"
#include "runners/AppModel.h"
#include "runners/RollupPresentation.h"

#include <QComboBox>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Given to the simulator and, through a callback, to the client, so both sides agree on it.
const QString secret = QStringLiteral("menu-bar-secret");

// The guest service (the simulator, in this process) and the real client and Runner model.
struct Guest {
    // Members are initialised in the order they are declared, whatever order this list has, so
    // whatever an argument uses must be declared above the member it builds. With reachable false
    // the && stops early: sim never listens and the client gets the URL of the closed port. The
    // same URL is used when listen() fails, so that failure shows up as an unreachable guest.
    explicit Guest(bool reachable = true)
        : folder(testsupport::scratchRoot() + QStringLiteral("/menubar-XXXXXX"))
        , sim(options(folder.path()))
        , client(
              reachable && sim.listen() ? sim.baseUrl() : closed.baseUrl(), [] { return secret; },
              &session)
        , model(client, sourceFolders.dataFolder(folder.path() + QStringLiteral("/data")),
                sourceFolders.folders())
    {
        sim.setSecret(secret);
    }

    // Static because it is called while the members are still being initialised. The path ends in
    // /data like the one the model gets through sourceFolders, so both name the same folder.
    static guestsim::Options options(const QString& path)
    {
        guestsim::Options out;
        out.dataFolder = path + QStringLiteral("/data");
        return out;
    }

    // Goes through the client, so it needs a reachable Guest. Nothing here tells the model, so a
    // test sees the new bucket only after a refresh of the model.
    QString create(const QString& name, RollupState state)
    {
        const CreateBucketResponse created = testsupport::waitFor(client.createBucket(
            QStringLiteral("local"), name, QStringLiteral("static"), QString()));
        const QString id = created.bucket.id;
        // The id comes with the answer, so the state can be forced only after the creation has
        // ended.
        sim.forceRunnerState(id, state);
        return id;
    }

    // Counts since the simulator was built and never resets, so a test compares running totals.
    // The method and the exact path must both match, which keeps other requests made by a test out
    // of the count.
    int listRequests() const
    {
        int count = 0;
        // The && binds tighter than the ?:, so the whole condition picks the number: GET /buckets
        // adds 1, POST /buckets adds 0.
        for (const auto& request : sim.requests())
            count += request.method == "GET" && request.path == u"/buckets" ? 1 : 0;
        return count;
    }

    // Destruction runs in reverse order: the model goes first, then the client and its network
    // session, then the simulator, and the folder is deleted once nothing above uses it.
    QTemporaryDir folder;
    // Built for a reachable Guest too, because the client's URL is chosen at run time.
    testsupport::ClosedLoopbackPort closed;
    guestsim::GuestSimulator sim;
    QNetworkAccessManager session;
    BucketAPIClient client;
    testsupport::SourceFolders sourceFolders;
    AppModel model;
};

// A copy of what one line showed when it was read. It stays valid after the line is deleted but
// does not follow later changes, so tests call rowsOf() again after each step.
struct Row {
    QString name;
    QString symbol;
    QColor tint;
    QString port;
};

// Gives one entry for each line widget, in the order findChildren returns them, and an empty list
// when there are none. Tests index the result, so that order matters. Each line must hold all
// three named children, as the lookups are used without a check.
QList<Row> rowsOf(const MenuBarView& panel)
{
    QList<Row> rows;
    for (const QWidget* row : panel.findChildren<QWidget*>(QStringLiteral("runnerRow"))) {
        const auto* symbol = row->findChild<SymbolView*>(QStringLiteral("runnerSymbol"));
        rows.append({row->findChild<QLabel*>(QStringLiteral("runnerName"))->text(),
                     symbol->symbol(), symbol->color(),
                     row->findChild<QLabel*>(QStringLiteral("runnerPortLabel"))->text()});
    }
    return rows;
}

QString statusText(const MenuBarView& panel)
{
    return testsupport::child<QLabel>(panel, "statusLabel")->text();
}

// The symbol belongs to the panel, so the reference is good only while the panel lives.
const SymbolView& statusSymbol(const MenuBarView& panel)
{
    return *testsupport::child<SymbolView>(panel, "statusSymbol");
}

// Resolves the expected colour with the palette of the widget under test, so the comparisons do
// not depend on fixed colour values.
QColor tint(RollupTint tint, const QWidget& widget)
{
    return ViewStyle::tintColor(tint, widget.palette());
}

} // namespace

// QtTest runs the private slots in the order they are declared and calls a slot ending in _data
// first, to fill the table for the test of the same name.
class TestMenuBar final : public QObject {
    Q_OBJECT
private slots:
    void rollupPresentation_data();
    void rollupPresentation();

    void unreachableGuest();
    void runnersWithTheirStatesAndPorts();
    void longNameEndsInAnEllipsisBeforeItsPort();
    void eachShowingAndRefreshRefreshOnce();
    void quitAndOpenButtons();
    void appearancePicker();
    void trayItemTogglesThePanel();
};

// The tint is stored as an int and cast again in the test, so the table needs no metatype for the
// enumeration.
void TestMenuBar::rollupPresentation_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<int>("tint");
    QTest::newRow("starting") << "starting"
                              << "starting"
                              << "clock.fill" << int(RollupTint::orange);
    QTest::newRow("running") << "running"
                             << "running"
                             << "circle.fill" << int(RollupTint::green);
    QTest::newRow("degraded") << "degraded"
                              << "degraded"
                              << "exclamationmark.triangle.fill" << int(RollupTint::yellow);
    // Shares its symbol with "running", so the tint alone tells the two icons apart.
    QTest::newRow("stopped") << "stopped"
                             << "stopped"
                             << "circle.fill" << int(RollupTint::secondary);
    QTest::newRow("failed") << "failed"
                            << "failed"
                            << "xmark.octagon.fill" << int(RollupTint::red);
    QTest::newRow("unknown") << "unknown"
                             << "unknown"
                             << "questionmark.circle.fill" << int(RollupTint::secondary);
    // Text outside the known set becomes the unknown state, and the label then says "unknown"
    // instead of repeating "exited".
    QTest::newRow("unrecognised text") << "exited"
                                       << "unknown"
                                       << "questionmark.circle.fill" << int(RollupTint::secondary);
    // Matching is case-sensitive: "Running" is not taken for "running".
    QTest::newRow("other letter case") << "Running"
                                       << "unknown"
                                       << "questionmark.circle.fill" << int(RollupTint::secondary);
}

void TestMenuBar::rollupPresentation()
{
    QFETCH(QString, state);
    QFETCH(QString, label);
    QFETCH(QString, symbol);
    QFETCH(int, tint);
    const RollupState rollup = RollupPresentation::fromStateText(state);
    QCOMPARE(RollupPresentation::label(rollup), label);
    QCOMPARE(RollupPresentation::symbol(rollup), symbol);
    QCOMPARE(int(RollupPresentation::tint(rollup)), tint);
}

void TestMenuBar::unreachableGuest()
{
    Guest guest(false);
    platform::Preferences preferences;
    MenuBarView panel(guest.model, preferences);
    panel.show();
    QTRY_VERIFY(guest.model.lastError().has_value()); // the refresh on showing ended

    QCOMPARE(statusText(panel), QStringLiteral("Guest not reachable"));
    // Symbol and tint equal those of a stopped Runner, so the status text has to carry the
    // difference.
    QCOMPARE(statusSymbol(panel).symbol(), QStringLiteral("circle.fill"));
    QCOMPARE(statusSymbol(panel).color(), tint(RollupTint::secondary, panel));
    // The label exists only while the list is empty; with Runners present another test expects no
    // such child at all, not a hidden one.
    auto* empty = panel.findChild<QLabel*>(QStringLiteral("noRunnersLabel"));
    QVERIFY(empty);
    QCOMPARE(empty->text(), QStringLiteral("No Runners yet"));
    QVERIFY(rowsOf(panel).isEmpty());
    QVERIFY(apptest::saveScreenshot(panel, QStringLiteral("menu-bar-unreachable")));
}

void TestMenuBar::longNameEndsInAnEllipsisBeforeItsPort()
{
    Guest guest;
    guest.create(QStringLiteral("customer-portal-staging-environment-for-the-north-region"),
                 RollupState::running);
    platform::Preferences preferences;
    MenuBarView panel(guest.model, preferences);
    panel.show();
    QTRY_COMPARE(guest.model.buckets().size(), 1);
    QTRY_VERIFY(panel.findChild<QWidget*>(QStringLiteral("runnerRow")));
    QVERIFY(apptest::saveScreenshot(panel, QStringLiteral("menu-bar-long-name")));
    const QList<Row> rows = rowsOf(panel);
    QCOMPARE(rows.size(), 1);
    // The label's text itself is shortened, not just its drawing. U+2026 is the single ellipsis
    // character, so three full stops would not pass.
    QVERIFY2(rows.first().name.endsWith(QChar(0x2026)), qPrintable(rows.first().name));
    QVERIFY(rows.first().name.startsWith(QStringLiteral("customer-")));
    QVERIFY(rows.first().port.startsWith(u':'));
}

// Takes one panel through several stages, and their order matters: the later checks for ":41000"
// rely on the reserved port stored midway, and the guest is closed last because nothing can be
// fetched after that.
void TestMenuBar::runnersWithTheirStatesAndPorts()
{
    Guest guest;
    const QString blog = guest.create(QStringLiteral("Blog"), RollupState::running);
    const QString shop = guest.create(QStringLiteral("Shop"), RollupState::failed);
    platform::Preferences preferences;
    MenuBarView panel(guest.model, preferences);
    panel.show();
    QTRY_COMPARE(guest.model.buckets().size(), 2);

    // A failed Runner wins the roll-up, while the guest answers.
    QCOMPARE(statusText(panel), QStringLiteral("Guest running"));
    QCOMPARE(statusSymbol(panel).symbol(), QStringLiteral("xmark.octagon.fill"));
    QCOMPARE(statusSymbol(panel).color(), tint(RollupTint::red, panel));
    QVERIFY(!panel.findChild<QLabel*>(QStringLiteral("noRunnersLabel")));

    // Works out the expected port text from the model: a first port of 8080 gives ":8080", and a
    // Runner that is not listed or has no ports gives an empty string. It looks the Runner up on
    // each call, so it follows later refreshes.
    const auto portOf = [&guest](const QString& id) -> QString {
        const auto runner = testsupport::listedRunner(guest.model, id);
        if (runner && !runner->ports.isEmpty())
            return u':' + QString::number(runner->ports.first());
        return QString();
    };
    QList<Row> rows = rowsOf(panel);
    QCOMPARE(rows.size(), 2);
    // Lines added to a panel that is already showing may become visible only after the event loop
    // has run.
    for (QWidget* row : panel.findChildren<QWidget*>(QStringLiteral("runnerRow")))
        QTRY_VERIFY(row->isVisible());
    QCOMPARE(rows.at(0).name, QStringLiteral("Blog"));
    QCOMPARE(rows.at(0).symbol, QStringLiteral("circle.fill"));
    QCOMPARE(rows.at(0).tint, tint(RollupTint::green, panel));
    // Without this check, two empty strings would pass the comparison below.
    QVERIFY(rows.at(0).port.startsWith(u':'));
    QCOMPARE(rows.at(0).port, portOf(blog));
    QCOMPARE(rows.at(1).name, QStringLiteral("Shop"));
    QCOMPARE(rows.at(1).symbol, QStringLiteral("xmark.octagon.fill"));
    QCOMPARE(rows.at(1).port, portOf(shop));

    // Reserved ports come first, even with internal ports.
    guest.model.setReservedPorts({RunnerReservedPort{41000, QStringLiteral("tcp"), 80, {}, {}}},
                                 shop);
    // No event loop runs between storing the port and this read, so the panel must update its line
    // directly.
    rows = rowsOf(panel);
    QCOMPARE(rows.at(1).port, QStringLiteral(":41000"));
    QCOMPARE(rows.at(0).port, portOf(blog));
    QVERIFY(apptest::saveScreenshot(panel, QStringLiteral("menu-bar-runners")));

    // The same port entry stored again, or a refresh of an unchanged list, touches no line: the
    // line widgets stay the very same ones, and a change to one Runner is shown on its own line.
    const QList<QWidget*> lineWidgets = panel.findChildren<QWidget*>(QStringLiteral("runnerRow"));
    QList<QPointer<QLabel>> names; // a deleted line would leave them empty
    for (QWidget* line : lineWidgets)
        names.append(line->findChild<QLabel*>(QStringLiteral("runnerName")));
    // Equal addresses alone could mislead, since a new line may be allocated where a deleted one
    // stood. A QPointer turns null on deletion, which settles it. The list comparison also fixes
    // the order of the lines.
    const auto linesKept = [&panel, &lineWidgets, &names] {
        return panel.findChildren<QWidget*>(QStringLiteral("runnerRow")) == lineWidgets &&
               std::all_of(names.cbegin(), names.cend(),
                           [](const QPointer<QLabel>& name) { return !name.isNull(); });
    };
    guest.model.setReservedPorts({RunnerReservedPort{41000, QStringLiteral("tcp"), 80, {}, {}}},
                                 shop);
    testsupport::waitFor(guest.model.refresh());
    QVERIFY(linesKept());
    // Changes the simulator only; the line turns from green to secondary once the refresh below
    // brings the new state in.
    guest.sim.forceRunnerState(blog, RollupState::stopped);
    testsupport::waitFor(guest.model.refresh());
    QVERIFY(linesKept());
    rows = rowsOf(panel);
    QCOMPARE(rows.at(0).tint, tint(RollupTint::secondary, panel));
    // The reserved port was stored through the model and must survive refreshes.
    QCOMPARE(rows.at(1).port, QStringLiteral(":41000"));
    QCOMPARE(lineWidgets.at(0)->property("bucketId").toString(), blog);
    QCOMPARE(lineWidgets.at(1)->property("bucketId").toString(), shop);

    // The guest stops answering: the next refresh shows it, the list stays.
    guest.sim.close();
    panel.findChild<QPushButton*>(QStringLiteral("refreshButton"))->click();
    QTRY_COMPARE(statusText(panel), QStringLiteral("Guest not reachable"));
    QCOMPARE(statusSymbol(panel).symbol(), QStringLiteral("circle.fill"));
    QCOMPARE(rowsOf(panel).size(), 2);
}

void TestMenuBar::eachShowingAndRefreshRefreshOnce()
{
    Guest guest;
    guest.create(QStringLiteral("Blog"), RollupState::running);
    platform::Preferences preferences;
    MenuBarView panel(guest.model, preferences);
    // The expected totals run 0, 1, 2, 3: one more for each showing or click, none for building or
    // hiding the panel.
    QCOMPARE(guest.listRequests(), 0); // nothing before it is shown

    panel.show();
    QTRY_COMPARE(guest.model.buckets().size(), 1);
    QCOMPARE(guest.listRequests(), 1);

    panel.findChild<QPushButton*>(QStringLiteral("refreshButton"))->click();
    QTRY_COMPARE(guest.listRequests(), 2);

    panel.hide();
    // One turn of the event loop, so that a request started by hiding has a chance to show up in
    // the count.
    QTest::qWait(0);
    QCOMPARE(guest.listRequests(), 2);
    panel.show();
    QTRY_COMPARE(guest.listRequests(), 3);
    // Let the last refresh end before the model goes.
    QTRY_COMPARE(guest.sim.requests().last().status, 200);
    // The simulator has noted its answer by now, but the client needs another turn of the event
    // loop to take it in.
    QTest::qWait(0);
}

// The panel is never shown, so it makes no refresh; click() works on a hidden button as long as it
// is enabled.
void TestMenuBar::quitAndOpenButtons()
{
    Guest guest(false);
    platform::Preferences preferences;
    MenuBarView panel(guest.model, preferences);
    QSignalSpy quit(&panel, &MenuBarView::quitRequested);
    QSignalSpy opened(&panel, &MenuBarView::openRequested);
    auto* open = panel.findChild<QPushButton*>(QStringLiteral("openButton"));
    QCOMPARE(open->text(), QStringLiteral("Open Tarnwick\u2026"));
    QVERIFY(open->isEnabled());
    open->click();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(quit.size(), 0);
    auto* quitButton = panel.findChild<QPushButton*>(QStringLiteral("quitButton"));
    QCOMPARE(quitButton->text(), QStringLiteral("Quit"));
    quitButton->click();
    QCOMPARE(quit.size(), 1);
}

void TestMenuBar::appearancePicker()
{
    Guest guest(false);
    platform::Preferences preferences;
    // Stored values are matched exactly, so "DARK" counts as unknown and the picker falls back to
    // System. Merely showing the fallback must not overwrite the stored text.
    preferences.setText(AppAppearance::setting().key, QStringLiteral("DARK"));
    MenuBarView panel(guest.model, preferences);
    auto* picker = panel.findChild<QComboBox*>(QStringLiteral("appearancePicker"));
    QCOMPARE(picker->count(), 3);
    QCOMPARE(picker->currentText(), QStringLiteral("System"));
    QCOMPARE(preferences.text(AppAppearance::setting().key),
             std::optional<QString>(QStringLiteral("DARK")));

    // Qt sends activated for a user's choice and not for setCurrentIndex(), so the test emits it
    // by hand. Emitting it does not move the combo box, so the "Dark" read below proves that the
    // panel set the picker itself.
    emit picker->activated(1); // the user chooses Dark
    QCOMPARE(preferences.text(AppAppearance::setting().key),
             std::optional<QString>(QStringLiteral("dark")));
    QCOMPARE(picker->currentText(), QStringLiteral("Dark"));

    preferences.setText(AppAppearance::setting().key, QStringLiteral("light"));
    QCOMPARE(picker->currentText(), QStringLiteral("Light"));
}

void TestMenuBar::trayItemTogglesThePanel()
{
    Guest guest(false);
    platform::Preferences preferences;
    MenuBarExtra extra(guest.model, preferences);
    QCOMPARE(extra.trayIcon().toolTip(), QStringLiteral("Tarnwick"));
    QVERIFY(!extra.trayIcon().icon().isNull());
    QVERIFY(!extra.panel().isVisible());

    // Listens on the tray item although the button sits in its panel, so the count of 1 at the end
    // proves the signal is passed on.
    QSignalSpy quit(&extra, &MenuBarExtra::quitRequested);
    extra.togglePanel(QPoint(40, 30));
    QVERIFY(extra.panel().isVisible());
    QVERIFY(extra.panel().isWindow());
    QTRY_VERIFY(guest.model.lastError().has_value()); // showing refreshed
    extra.togglePanel(QPoint(40, 30));
    QVERIFY(!extra.panel().isVisible());

    extra.panel().findChild<QPushButton*>(QStringLiteral("quitButton"))->click();
    QCOMPARE(quit.size(), 1);
}

// The widgets need the QApplication that this macro creates. The moc file is included below
// because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestMenuBar)
#include "tst_menubar.moc"
