// The main window's sidebar over real models: hosting states, Runner rows, pills, the link
// picker, the context menu, the sheets, and rows built only for the Runners in sight and
// updated in place.
#include "Screenshot.h"
#include "SidebarFixture.h"

#include "app/views/LinkPickerPopover.h"
#include "app/views/LiveAppLEDDot.h"
#include "app/views/SidebarActionPill.h"
#include "app/views/SidebarRunnerRow.h"
#include "app/views/SidebarWidgets.h"
#include "app/views/SymbolView.h"
#include "app/views/ViewStyle.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVariantAnimation>

using app::SidebarSelection;
using sidebar::SidebarRow;
using sidebartest::Fixture;
using LEDState = LiveAppBackendTruthLogic::LEDState;
Q_DECLARE_METATYPE(OstrelPresentationState)

namespace {

const QStringList hostingRows = {QStringLiteral("ostrelRow"),      QStringLiteral("mcpServerRow"),
                                 QStringLiteral("activityLogRow"), QStringLiteral("terminalRow"),
                                 QStringLiteral("velmoraRow"),     QStringLiteral("emailRow")};

SidebarRow* row(SidebarView& view, const QString& name)
{
    return view.findChild<SidebarRow*>(name);
}

QString labelText(QWidget& parent, const QString& name)
{
    const auto* label = parent.findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<none>");
}

QString placeholderTitle(SidebarView& view)
{
    QWidget* placeholder = view.findChild<QWidget*>(QStringLiteral("runnersPlaceholder"));
    return placeholder ? labelText(*placeholder, QStringLiteral("placeholderTitle")) : QString();
}

QString placeholderCaption(SidebarView& view)
{
    QWidget* placeholder = view.findChild<QWidget*>(QStringLiteral("runnersPlaceholder"));
    return placeholder ? labelText(*placeholder, QStringLiteral("placeholderCaption")) : QString();
}

SidebarActionPill* pill(SidebarRunnerRow& runnerRow, const char* name)
{
    return runnerRow.findChild<SidebarActionPill*>(QString::fromLatin1(name));
}

// The pills on show, by label, in order.
QStringList pillLabels(SidebarRunnerRow& runnerRow)
{
    QStringList labels;
    for (const char* name : {"linkPill", "configPill", "logsPill", "terminalPill"})
        if (SidebarActionPill* found = pill(runnerRow, name); found && !found->isHidden())
            labels.append(found->label());
    return labels;
}

QStringList menuTexts(QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    return texts;
}

QAction* menuAction(QMenu& menu, const QString& name)
{
    for (QAction* action : menu.actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}

VelmoraLink shopLink()
{
    VelmoraLink link;
    link.projectName = QStringLiteral("shop");
    link.publicURL = QStringLiteral("https://shop.example.net");
    link.connectionApplied = true;
    return link;
}

QString publicAddress(qint64 port)
{
    return QStringLiteral("https://%1-shop.example.net").arg(port);
}

// Runs a pill's hover animation to its end.
void finishHover(SidebarActionPill& pill)
{
    auto* animation = pill.findChild<QVariantAnimation*>();
    QVERIFY(animation);
    animation->setCurrentTime(animation->duration());
}

} // namespace

class TestSidebar final : public QObject {
    Q_OBJECT
private slots:
    void hostingStates_data();
    void hostingStates();
    void hostingRowsSelectOnlyWhenUsable();
    void terminalRowFollowsAccess();
    void runnerRowsShowTheirRunners();
    void rowWithoutTypeShowsADash();
    void guestTextsAreNeverMarkup();
    void pillsSelectAndHighlight();
    void linkPillFollowsTheAccount();
    void linkPickerOneAtATime();
    void contextMenu();
    void liveAppDots();
    void pillHoverAndActiveLook();
    void newRunnerSheet();
    void recoverySheet();
    void unchangedRefreshBuildsNothing();
    void runnerStatesScreenshots();
};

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
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(view.hostingState(), state);

    // The status dot.
    auto* dot = view.findChild<SymbolView*>(QStringLiteral("ostrelStatusDot"));
    QVERIFY(dot);
    QCOMPARE(dot->accessibleName(), QStringLiteral("Ostrel status: ") + title);
    QCOMPARE(dot->color(), ViewStyle::tintColor(RollupTint(dotTint), view.palette()));
    QCOMPARE(labelText(*row(view, QStringLiteral("ostrelRow")), QStringLiteral("backendNote")),
             QStringLiteral("simulated"));

    // Rows 2 to 6 are usable only online; the first always, and the Design row too.
    const bool online = state == OstrelPresentationState::online;
    for (const QString& name : hostingRows) {
        SidebarRow* hostingRow = row(view, name);
        QVERIFY2(hostingRow, qPrintable(name));
        const bool usable = online || name == u"ostrelRow";
        QVERIFY2(hostingRow->isEnabled() == usable, qPrintable(name));
        QCOMPARE(hostingRow->opacity(), usable ? 1.0 : 0.35);
    }
    QVERIFY(row(view, QStringLiteral("cavrelRow"))->isEnabled());

    // The Runners section.
    QCOMPARE(placeholderTitle(view), placeholder);
    QCOMPARE(placeholderCaption(view), caption);
    QVERIFY(view.runnerRows().isEmpty());
    auto* plus = view.findChild<QToolButton*>(QStringLiteral("newRunnerButton"));
    QCOMPARE(plus->isEnabled(), online);
    QCOMPARE(plus->accessibleName(), QStringLiteral("New Runner"));
    QCOMPARE(plus->toolTip(), online ? QStringLiteral("New Runner")
                                     : QStringLiteral("Start Ostrel to create Runners"));

    QVERIFY(apptest::saveScreenshot(view, QStringLiteral("sidebar-") +
                                              QString::fromLatin1(QTest::currentDataTag())));
}

void TestSidebar::hostingRowsSelectOnlyWhenUsable()
{
    Fixture fixture;
    SidebarView& view = fixture.sidebar();
    QCOMPARE(view.minimumWidth(), 240);
    QCOMPARE(view.maximumWidth(), 360);
    QCOMPARE(view.sizeHint().width(), 260);

    // Stopped: the disabled rows ignore clicks; Ostrel and Cavrel take them.
    QTest::mouseClick(row(view, QStringLiteral("mcpServerRow")), Qt::LeftButton);
    QCOMPARE(fixture.state.selection(), std::nullopt);
    QTest::mouseClick(row(view, QStringLiteral("cavrelRow")), Qt::LeftButton);
    QCOMPARE(fixture.state.selection(), SidebarSelection::cavrel());
    QVERIFY(row(view, QStringLiteral("cavrelRow"))->isSelected());
    QTest::mouseClick(row(view, QStringLiteral("ostrelRow")), Qt::LeftButton);
    QCOMPARE(fixture.state.selection(), SidebarSelection::runtime());
    QVERIFY(row(view, QStringLiteral("ostrelRow"))->isSelected());
    QVERIFY(!row(view, QStringLiteral("cavrelRow"))->isSelected());

    fixture.goOnline();
    const QList<SidebarSelection> selections = {
        SidebarSelection::runtime(),     SidebarSelection::mcpServer(),
        SidebarSelection::activityLog(), SidebarSelection::terminal(),
        SidebarSelection::velmora(),     SidebarSelection::velmoraEmail()};
    fixture.account.setTerminalAccessGranted(true);
    for (qsizetype i = 0; i < hostingRows.size(); ++i) {
        QTest::mouseClick(row(view, hostingRows[i]), Qt::LeftButton);
        QCOMPARE(fixture.state.selection(), selections[i]);
        for (qsizetype j = 0; j < hostingRows.size(); ++j)
            QCOMPARE(row(view, hostingRows[j])->isSelected(), i == j);
    }
}

void TestSidebar::terminalRowFollowsAccess()
{
    Fixture fixture;
    SidebarView& view = fixture.sidebar();
    SidebarRow* terminal = row(view, QStringLiteral("terminalRow"));
    QVERIFY(terminal->isHidden());
    fixture.account.setTerminalAccessGranted(true);
    QVERIFY(!terminal->isHidden());
    fixture.account.setTerminalAccessGranted(false);
    QVERIFY(terminal->isHidden());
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
    fixture.model.setReservedPorts(
        {RunnerReservedPort{41000, QStringLiteral("tcp"), 3000, std::nullopt, std::nullopt}}, shop);

    const QList<SidebarRunnerRow*> rows = view.runnerRows();
    QCOMPARE(rows.size(), 3);
    QStringList shown, listed;
    for (SidebarRunnerRow* runnerRow : rows)
        shown.append(runnerRow->bucketId());
    for (const BucketSummary& bucket : fixture.model.buckets())
        listed.append(bucket.id);
    QCOMPARE(shown, listed);

    struct Expected {
        QString id;
        QString name, type, symbol;
        RollupTint tint;
        QString port;
        QStringList pills;
    };
    const auto summary = [&fixture](const QString& id) {
        for (const BucketSummary& bucket : fixture.model.buckets())
            if (bucket.id == id)
                return bucket;
        return BucketSummary{};
    };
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
    model.linkPill = app::linkPillFor({}, std::nullopt, false);
    SidebarRunnerRow runnerRow(model, state, desktop);
    QCOMPARE(labelText(runnerRow, QStringLiteral("runnerType")), QStringLiteral("—"));
    auto* symbol = runnerRow.findChild<SymbolView*>(QStringLiteral("runnerStateSymbol"));
    QCOMPARE(symbol->symbol(), QStringLiteral("questionmark.circle.fill"));
    QCOMPARE(symbol->color(), ViewStyle::tintColor(RollupTint::secondary, runnerRow.palette()));
    QVERIFY(runnerRow.findChild<QLabel*>(QStringLiteral("runnerPortLabel"))->text().isEmpty());
    QCOMPARE(pillLabels(runnerRow),
             (QStringList{QStringLiteral("Link"), QStringLiteral("Config")}));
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
    for (const char* name : {"runnerName", "runnerType", "runnerPortLabel"}) {
        const auto* label = runnerRow.findChild<QLabel*>(QString::fromLatin1(name));
        QVERIFY2(label, name);
        QVERIFY2(label->textFormat() == Qt::PlainText, name);
    }
    QCOMPARE(labelText(runnerRow, QStringLiteral("runnerName")), QStringLiteral("<b>Shop</b>"));
}

void TestSidebar::pillsSelectAndHighlight()
{
    Fixture fixture;
    const QString shop = fixture.create(QStringLiteral("Shop"), QStringLiteral("docker"));
    const QString blog = fixture.create(QStringLiteral("Blog"), QStringLiteral("static"));
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();
    SidebarRunnerRow* shopRow = view.runnerRow(shop);
    SidebarRunnerRow* blogRow = view.runnerRow(blog);
    QVERIFY(shopRow && blogRow);

    // The top line opens the Runner's overview and highlights the row; no pill is active.
    QTest::mouseClick(shopRow->findChild<QWidget*>(QStringLiteral("runnerTopLine")),
                      Qt::LeftButton);
    QCOMPARE(fixture.state.selection(), SidebarSelection::bucket(shop));
    QVERIFY(shopRow->model().highlighted);
    QVERIFY(!pill(*shopRow, "configPill")->isActive());
    QVERIFY(!blogRow->model().highlighted);

    // The configuration pill: active, the row still highlighted.
    QTest::mouseClick(pill(*shopRow, "configPill"), Qt::LeftButton);
    QCOMPARE(fixture.state.selection(), SidebarSelection::bucketConfig(shop));
    QVERIFY(shopRow->model().highlighted);
    QVERIFY(pill(*shopRow, "configPill")->isActive());

    // Logs: the pill is active and the row stays highlighted.
    QTest::mouseClick(pill(*shopRow, "logsPill"), Qt::LeftButton);
    QCOMPARE(fixture.state.selection(), SidebarSelection::bucketLogs(shop));
    QVERIFY(pill(*shopRow, "logsPill")->isActive());
    QVERIFY(!pill(*shopRow, "configPill")->isActive());
    QVERIFY(shopRow->model().highlighted);

    // The container shell: its pill is active, the row is not highlighted.
    QTest::mouseClick(pill(*shopRow, "terminalPill"), Qt::LeftButton);
    QCOMPARE(fixture.state.selection(), SidebarSelection::bucketTerminal(shop));
    QVERIFY(pill(*shopRow, "terminalPill")->isActive());
    QVERIFY(!shopRow->model().highlighted);

    QTest::mouseClick(pill(*blogRow, "configPill"), Qt::LeftButton);
    QCOMPARE(fixture.state.selection(), SidebarSelection::bucketConfig(blog));
    QVERIFY(blogRow->model().highlighted);
    QVERIFY(!pill(*shopRow, "terminalPill")->isActive());
}

void TestSidebar::linkPillFollowsTheAccount()
{
    Fixture fixture;
    const QString blog = fixture.create(QStringLiteral("Blog"), QStringLiteral("static"));
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();
    SidebarRunnerRow* blogRow = view.runnerRow(blog);
    SidebarActionPill* link = pill(*blogRow, "linkPill");
    const qint64 port = blogRow->model().bucket.ports.value(0);

    // Not connected: the dimmed, disabled "Link".
    QCOMPARE(link->label(), QStringLiteral("Link"));
    QVERIFY(!link->isEnabled());
    QVERIFY(link->isDimmed());
    QCOMPARE(link->toolTip(), QStringLiteral("Connect Velmora to get this Runner's public URL."));

    // Connected, no address yet.
    fixture.account.setGreen(true);
    QCOMPARE(link->label(), QStringLiteral("Starting…"));
    QVERIFY(!link->isEnabled());
    QVERIFY(!link->isDimmed());
    QCOMPARE(link->toolTip(),
             QStringLiteral("Runner is still starting — its public link will appear "
                            "automatically once the port is ready."));

    // With the link: "Open" opens the first port's address.
    fixture.account.setLink(shopLink());
    QCOMPARE(link->label(), QStringLiteral("Open"));
    QVERIFY(link->isEnabled());
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(fixture.desktop.openedUrls, QList<QUrl>{QUrl(publicAddress(port))});
    QCOMPARE(fixture.state.openLinkPickerFor(), std::nullopt);

    // One answering port stays the plain "Open"; a second one brings the picker.
    fixture.answerProbes({{blog, {{0, port, true}, {1, 4001, false}}}});
    QCOMPARE(blogRow->model().linkPill.form, app::LinkPill::Form::open);
    fixture.answerProbes({{blog, {{1, 4001, true}, {0, port, true}}}});
    QCOMPARE(blogRow->model().linkPill.form, app::LinkPill::Form::picker);
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(fixture.desktop.openedUrls.size(), 1); // the picker opened instead
    QCOMPARE(fixture.state.openLinkPickerFor(), std::optional<QString>(blog));
    QVERIFY(link->isActive());

    // The account drops: back to "Link", and the picker closes.
    fixture.account.setGreen(false);
    QCOMPARE(link->label(), QStringLiteral("Link"));
    QVERIFY(!view.linkPicker()->isVisible());
}

void TestSidebar::linkPickerOneAtATime()
{
    Fixture fixture;
    const QString a = fixture.create(QStringLiteral("Alpha"), QStringLiteral("docker"));
    const QString b = fixture.create(QStringLiteral("Beta"), QStringLiteral("docker"));
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();
    fixture.account.setGreen(true);
    fixture.account.setLink(shopLink());
    fixture.answerProbes({{a, {{1, 5001, true}, {0, 5000, true}, {2, 5002, false}}},
                          {b, {{0, 6100, true}, {1, 6101, true}}}});
    LinkPickerPopover* picker = view.linkPicker();

    // (Clicks go to the buttons directly: a real click elsewhere would first reach the popup.)
    pill(*view.runnerRow(a), "linkPill")->click();
    QCOMPARE(fixture.state.openLinkPickerFor(), std::optional<QString>(a));
    QVERIFY(picker->isVisible());
    QCOMPARE(picker->shownFor(), std::optional<QString>(a));
    QStringList buttons;
    for (const QPushButton* button : picker->findChildren<QPushButton*>())
        buttons.append(button->text() + u' ' + button->objectName());
    QCOMPARE(buttons, (QStringList{QStringLiteral("Open ") + publicAddress(5000),
                                   QStringLiteral("Port 5001 ") + publicAddress(5001)}));
    QVERIFY(picker->width() >= 180);

    // Opening B's picker closes A's.
    pill(*view.runnerRow(b), "linkPill")->click();
    QCOMPARE(fixture.state.openLinkPickerFor(), std::optional<QString>(b));
    QCOMPARE(picker->shownFor(), std::optional<QString>(b));
    QVERIFY(picker->isVisible());
    QVERIFY(!pill(*view.runnerRow(a), "linkPill")->isActive());
    QVERIFY(pill(*view.runnerRow(b), "linkPill")->isActive());

    // Choosing a link opens it and closes the picker.
    auto* port = picker->findChild<QPushButton*>(publicAddress(6101));
    QVERIFY(port);
    port->click();
    QCOMPARE(fixture.desktop.openedUrls, QList<QUrl>{QUrl(publicAddress(6101))});
    QCOMPARE(fixture.state.openLinkPickerFor(), std::nullopt);
    QVERIFY(!picker->isVisible());

    // Closed from outside (a click elsewhere, Escape): the window forgets it too.
    fixture.state.setOpenLinkPickerFor(a);
    QVERIFY(picker->isVisible());
    picker->hide();
    QCOMPARE(fixture.state.openLinkPickerFor(), std::nullopt);
}

void TestSidebar::contextMenu()
{
    Fixture fixture;
    const QString blog = fixture.create(QStringLiteral("Blog"), QStringLiteral("static"));
    const QString api = fixture.create(QStringLiteral("Api"), QStringLiteral("nodejs"));
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();

    const QString configuration = QStringLiteral("Open Configuration");
    const QString remove = QStringLiteral("Delete Runner…");
    const QString separator = QStringLiteral("—");
    {
        std::unique_ptr<QMenu> menu(view.runnerRow(blog)->makeContextMenu(nullptr));
        QCOMPARE(menuTexts(*menu), (QStringList{configuration, separator, remove}));
    }
    fixture.account.setGreen(true);
    fixture.account.setLink(shopLink());
    std::unique_ptr<QMenu> menu(view.runnerRow(api)->makeContextMenu(nullptr));
    QCOMPARE(menuTexts(*menu), (QStringList{configuration, QStringLiteral("Open Logs"),
                                            QStringLiteral("Open public URL"), separator, remove}));

    menuAction(*menu, QStringLiteral("openLogsAction"))->trigger();
    QCOMPARE(fixture.state.selection(), SidebarSelection::bucketLogs(api));
    menuAction(*menu, QStringLiteral("openConfigurationAction"))->trigger();
    QCOMPARE(fixture.state.selection(), SidebarSelection::bucketConfig(api));
    menuAction(*menu, QStringLiteral("openPublicURLAction"))->trigger();
    const qint64 port = view.runnerRow(api)->model().bucket.ports.value(0);
    QCOMPARE(fixture.desktop.openedUrls, QList<QUrl>{QUrl(publicAddress(port))});
    menuAction(*menu, QStringLiteral("deleteRunnerAction"))->trigger();
    QVERIFY(fixture.state.pendingDelete());
    QCOMPARE(fixture.state.pendingDelete()->id, api);
    QCOMPARE(fixture.state.pendingDelete()->name, QStringLiteral("Api"));

    // A link whose address the browser must not get is not offered.
    VelmoraLink odd = shopLink();
    odd.publicURL = QStringLiteral("ftp://shop.example.net");
    fixture.account.setLink(odd);
    std::unique_ptr<QMenu> without(view.runnerRow(api)->makeContextMenu(nullptr));
    QVERIFY(!menuAction(*without, QStringLiteral("openPublicURLAction")));
    QVERIFY(pill(*view.runnerRow(api), "linkPill")->isHidden());
}

void TestSidebar::liveAppDots()
{
    Fixture fixture;
    const QString a = fixture.create(QStringLiteral("Alpha"), QStringLiteral("docker"));
    const QString b = fixture.create(QStringLiteral("Beta"), QStringLiteral("docker"));
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();
    const auto dot = [&view](const QString& id) {
        return view.runnerRow(id)->findChild<LiveAppLEDDot*>();
    };
    QCOMPARE(dot(a)->state(), LEDState::off);
    QCOMPARE(dot(a)->accessibleName(), QStringLiteral("Live App: off"));
    QVERIFY(!dot(a)->dim());

    // Switched on, no report yet: setting up, pulsing.
    fixture.protection.setLiveApp(a, true);
    QCOMPARE(view.liveAppLedState(a), LEDState::settingUp);
    QCOMPARE(dot(a)->state(), LEDState::settingUp);
    QCOMPARE(dot(a)->accessibleName(), QStringLiteral("Live App: setting up"));
    QVERIFY(dot(a)->dim());
    QCOMPARE(dot(a)->color(), ViewStyle::tintColor(RollupTint::green, view.palette()));
    QCOMPARE(dot(b)->state(), LEDState::off);

    // The backend lists B (fresh and fine) and A (failed): the backend wins over the switches.
    LiveAppSyncReport report;
    report.enabled = true;
    report.running = true;
    report.intervalMs = 60'000;
    LiveAppSyncStatus status;
    status.lastSuccessAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    status.runners = QList<LiveAppSyncStatus::RunnerOutcome>{{b, true, std::nullopt},
                                                             {a, false, QStringLiteral("x")}};
    report.status = status;
    fixture.account.setLiveAppSync(report);
    QCOMPARE(dot(b)->state(), LEDState::active);
    QCOMPARE(dot(b)->accessibleName(), QStringLiteral("Live App: active"));
    QCOMPARE(dot(a)->state(), LEDState::error);
    QCOMPARE(dot(a)->color(), ViewStyle::tintColor(RollupTint::red, view.palette()));
    QVERIFY(!dot(a)->dim());
    QCOMPARE(dot(a)->opacity(), 1.0);
}

void TestSidebar::pillHoverAndActiveLook()
{
    Fixture fixture;
    const QString blog = fixture.create(QStringLiteral("Blog"), QStringLiteral("static"));
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();
    SidebarActionPill* config = pill(*view.runnerRow(blog), "configPill");
    QCOMPARE(config->toolTip(), QStringLiteral("Config"));
    QCOMPARE(config->height(), SidebarActionPill::pillHeight);
    const int narrow = config->sizeHint().width();
    QCOMPARE(narrow, 2 * SidebarActionPill::basePadding + 12);

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), config->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(config, &enter);
    QVERIFY(config->hovering());
    finishHover(*config);
    QCOMPARE(config->reveal(), 1.0);
    // Wider padding, the spacing and the label.
    QVERIFY2(config->sizeHint().width() >= narrow + 4 + 5 + 10,
             qPrintable(QString::number(config->sizeHint().width())));
    QVERIFY(apptest::saveScreenshot(*view.runnerRow(blog), QStringLiteral("sidebar-pill-hovered")));

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(config, &leave);
    QVERIFY(!config->hovering());
    finishHover(*config);
    QCOMPARE(config->sizeHint().width(), narrow);

    // Active: white symbol on the accent colour.
    fixture.state.setSelection(SidebarSelection::bucketConfig(blog));
    QCoreApplication::processEvents();
    const QImage image = config->grab().toImage();
    QCOMPARE(image.pixelColor(image.width() - 3, image.height() / 2).rgb(),
             sidebar::accentColor(config->palette()).rgb());
}

void TestSidebar::newRunnerSheet()
{
    Fixture fixture;
    int made = 0;
    AppModel* given = nullptr;
    NewRunnerSheetCallbacks callbacks;
    SidebarView::Options options;
    options.newRunnerSheet = [&](AppModel& model, const NewRunnerSheetCallbacks& passed) {
        ++made;
        given = &model;
        callbacks = passed;
        auto* page = new QLabel(QStringLiteral("wizard"));
        page->setObjectName(QStringLiteral("wizardPage"));
        return page;
    };
    SidebarView& view = fixture.sidebar(std::move(options));
    fixture.goOnline();

    QTest::mouseClick(view.findChild<QToolButton*>(QStringLiteral("newRunnerButton")),
                      Qt::LeftButton);
    QVERIFY(fixture.state.showNewBucketPopover());
    QPointer<QDialog> sheet = view.newRunnerSheet();
    QVERIFY(sheet);
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QVERIFY(sheet->isVisible());
    QVERIFY(sheet->findChild<QLabel*>(QStringLiteral("wizardPage")));
    QCOMPARE(made, 1);
    QCOMPARE(given, &fixture.model);

    // Port reservations: the account's port, or none when it fails.
    fixture.account.reservation =
        RunnerReservedPort{42000, QStringLiteral("tcp"), 8080, std::nullopt, QStringLiteral("Web")};
    const std::optional<RunnerReservedPort> reserved = testsupport::waitFor(
        callbacks.onReservePort(8080, QStringLiteral("tcp"), QStringLiteral("Web")));
    QCOMPARE(reserved, fixture.account.reservation);
    fixture.account.reservation.reset();
    QCOMPARE(testsupport::waitFor(
                 callbacks.onReservePort(53, QStringLiteral("udp"), QStringLiteral("DNS"))),
             std::nullopt);
    QCOMPARE(fixture.account.calls, (QStringList{QStringLiteral("reservePort 8080 tcp Web"),
                                                 QStringLiteral("reservePort 53 udp DNS")}));

    // Created: the sheet closes and the new Runner's configuration opens.
    callbacks.onCreated(QStringLiteral("new-1"));
    QVERIFY(!fixture.state.showNewBucketPopover());
    QCOMPARE(fixture.state.selection(), SidebarSelection::bucketConfig(QStringLiteral("new-1")));
    QVERIFY(!view.newRunnerSheet());
    QTRY_VERIFY(!sheet); // deleted once the callback has returned

    // Each presentation is a fresh sheet; cancel closes it.
    fixture.state.setShowNewBucketPopover(true);
    QCOMPARE(made, 2);
    callbacks.onCancel();
    QVERIFY(!fixture.state.showNewBucketPopover());
    QVERIFY(!view.newRunnerSheet());

    // Closed by the platform (Escape): the flag follows.
    fixture.state.setShowNewBucketPopover(true);
    view.newRunnerSheet()->reject();
    QVERIFY(!fixture.state.showNewBucketPopover());
    QVERIFY(!view.newRunnerSheet());
}

void TestSidebar::recoverySheet()
{
    Fixture fixture;
    RecoverySheetCallbacks callbacks;
    SidebarView::Options options;
    options.recoverySheet = [&](const RecoverySheetCallbacks& given) {
        callbacks = given;
        return new QWidget;
    };
    SidebarView& view = fixture.sidebar(std::move(options));
    fixture.goOnline();

    fixture.state.setShowRecovery(true);
    QVERIFY(view.recoverySheet());
    QCOMPARE(view.recoverySheet()->windowModality(), Qt::WindowModal);
    QCOMPARE(view.recoverySheet()->windowTitle(), QStringLiteral("Restore from backup"));

    // A failed restore answers false and refreshes nothing; a good one refreshes first.
    const int listsBefore = fixture.listRequests();
    fixture.account.recoverAnswer = false;
    QCOMPARE(testsupport::waitFor(callbacks.onRecover(QStringLiteral("a-b-c"))), false);
    QCOMPARE(fixture.listRequests(), listsBefore);
    QVERIFY(view.recoverySheet()); // the sheet stays
    fixture.account.recoverAnswer = true;
    QCOMPARE(testsupport::waitFor(callbacks.onRecover(QStringLiteral("d-e-f"))), true);
    QCOMPARE(fixture.listRequests(), listsBefore + 1);
    QCOMPARE(fixture.account.calls, (QStringList{QStringLiteral("recoverAndRestore a-b-c"),
                                                 QStringLiteral("recoverAndRestore d-e-f")}));

    // Start fresh without Runners: the New Runner sheet follows.
    callbacks.onStartFresh();
    QVERIFY(!fixture.state.showRecovery());
    QVERIFY(!view.recoverySheet());
    QVERIFY(fixture.state.showNewBucketPopover());
    QVERIFY(view.newRunnerSheet());
    QCOMPARE(view.newRunnerSheet()->findChild<QLabel*>(QStringLiteral("pageTitle"))->text(),
             QStringLiteral("New Runner"));
    fixture.state.setShowNewBucketPopover(false);

    // With Runners it only closes.
    fixture.create(QStringLiteral("Blog"), QStringLiteral("static"));
    fixture.refresh();
    fixture.state.setShowRecovery(true);
    callbacks.onStartFresh();
    QVERIFY(!fixture.state.showRecovery());
    QVERIFY(!fixture.state.showNewBucketPopover());
    QVERIFY(!view.newRunnerSheet());
}

void TestSidebar::unchangedRefreshBuildsNothing()
{
    Fixture fixture(500);
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();
    QList<BucketSummary> buckets = fixture.model.buckets();
    QCOMPARE(buckets.size(), 500);

    // Rows exist for the Runners in sight only: the first ones of the list, in its order, each
    // showing its own Runner, stacked one under the other.
    const auto checkRowsFollowTheList = [&view, &buckets] {
        const QList<SidebarRunnerRow*> rows = view.runnerRows();
        QVERIFY(!rows.isEmpty());
        const qsizetype first = buckets.indexOf(rows.first()->model().bucket);
        QVERIFY(first >= 0);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i]->bucketId(), buckets[first + i].id);
            QCOMPARE(labelText(*rows[i], QStringLiteral("runnerName")), buckets[first + i].name);
            QVERIFY(rows[i]->isVisible());
            if (i > 0)
                QCOMPARE(rows[i]->y(), rows[i - 1]->geometry().bottom() + 1 + 2);
        }
    };
    checkRowsFollowTheList();
    QCOMPARE(view.runnerRows().first()->bucketId(), buckets.first().id);
    const qsizetype inSight = view.runnerRows().size();
    QVERIFY2(inSight < 50, qPrintable(QString::number(inSight)));
    QVERIFY(view.rowsBuilt() < 50);
    const int built = view.rowsBuilt();
    const int updated = view.rowsUpdated();

    // The same list again, however often it is read and redrawn.
    fixture.refresh();
    view.refresh();
    QCOMPARE(view.rowsBuilt(), built);
    QCOMPARE(view.rowsUpdated(), updated);

    // One Runner in sight changes: its row alone is touched.
    const QString near = buckets[2].id;
    fixture.sim.forceRunnerState(near, RollupState::running);
    fixture.refresh();
    QCOMPARE(view.rowsUpdated(), updated + 1);
    QCOMPARE(view.runnerRow(near)->model().bucket.state, QStringLiteral("running"));

    // A Runner out of sight changes: no row is touched until it is scrolled into sight, and
    // then its row shows it as it is now.
    const QString far = buckets[423].id;
    QVERIFY(!view.runnerRow(far));
    fixture.sim.forceRunnerState(far, RollupState::failed);
    fixture.refresh();
    QCOMPARE(view.rowsUpdated(), updated + 1);
    view.scrollToRunner(far);
    SidebarRunnerRow* farRow = view.runnerRow(far);
    QVERIFY(farRow);
    QCOMPARE(farRow->findChild<SymbolView*>(QStringLiteral("runnerStateSymbol"))->symbol(),
             QStringLiteral("xmark.octagon.fill"));
    QVERIFY(!view.runnerRow(near));
    checkRowsFollowTheList();
    // The rows that left the sight were bound to the Runners that came into it.
    QVERIFY(view.rowsBuilt() < 50);

    // Selecting a Runner touches only its row.
    const int beforeSelection = view.rowsUpdated();
    fixture.state.setSelection(SidebarSelection::bucketConfig(far));
    QCOMPARE(view.rowsUpdated(), beforeSelection + 1);
    QVERIFY(view.runnerRow(far)->model().highlighted);

    // The list is as tall as all its rows: scrolled to the end, the last Runner shows.
    auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("sidebarList"));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QVERIFY(view.runnerRow(buckets.last().id));
    checkRowsFollowTheList();

    // Hosting stops and comes back: the rows wait hidden and are not built again.
    const int builtBeforeStop = view.rowsBuilt();
    fixture.model.markServiceUnavailable();
    QVERIFY(view.runnerRows().isEmpty());
    fixture.refresh();
    QVERIFY(!view.runnerRows().isEmpty());
    QCOMPARE(view.rowsBuilt(), builtBeforeStop);

    // A much shorter list keeps only rows for the Runners left, from the top.
    buckets = buckets.mid(497);
    guestsim::GuestSimulator::Fault shorter;
    shorter.method = "GET";
    shorter.path = QStringLiteral("/buckets");
    shorter.status = 200;
    shorter.body = QJsonDocument(BucketList{buckets}.toJson()).toJson();
    fixture.sim.addFault(shorter);
    fixture.refresh();
    QCOMPARE(fixture.model.buckets(), buckets);
    QCOMPARE(view.runnerRows().size(), 3);
    checkRowsFollowTheList();
}

void TestSidebar::runnerStatesScreenshots()
{
    Fixture fixture;
    const QList<RollupState> states = {RollupState::starting, RollupState::running,
                                       RollupState::degraded, RollupState::stopped,
                                       RollupState::failed,   RollupState::unknown};
    QStringList ids;
    for (RollupState state : states)
        ids.append(fixture.create(rawValue(state), QStringLiteral("docker"), state));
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

QTEST_MAIN(TestSidebar)
#include "tst_sidebar.moc"
