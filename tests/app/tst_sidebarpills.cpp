// The main window's sidebar over real models: the Runner rows' pills, the link picker, the
// context menu, the Live App dots and the sheets the sidebar opens.
#include "Screenshot.h"
#include "SidebarFixture.h"
#include "SidebarProbes.h"

#include "app/views/LinkPickerPopover.h"
#include "app/views/LiveAppLEDDot.h"
#include "app/views/SidebarActionPill.h"
#include "app/views/SidebarRunnerRow.h"
#include "app/views/SidebarWidgets.h"
#include "backups/views/BackupRecoveryView.h"
#include "support/FindChild.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

using app::SidebarSelection;
using sidebartest::Fixture;
using LEDState = LiveAppBackendTruthLogic::LEDState;
// Exercises what a user can do from a Runner row and what the sidebar opens in reply, again over
// the fixture's models. Clicks and triggered actions go in through the widgets; the results are
// read from the window state, which holds the selection, the open link picker, the pending
// deletion and the sheet flags, and from the fakes that record opened addresses and account calls.
// That state works in both directions: setting it opens a picker or sheet, and closing one resets
// it. The sheet tests pass their own page factories in the options, so they can keep the callbacks
// and act as the page.
Q_DECLARE_METATYPE(OstrelPresentationState)

using namespace sidebarprobe;

class TestSidebarPills final : public QObject {
    Q_OBJECT
private slots:
    void pillsSelectAndHighlight();
    void linkPillFollowsTheAccount();
    void linkPickerOneAtATime();
    void contextMenu();
    void liveAppDots();
    void pillHoverAndActiveLook();
    void newRunnerSheet();
    void recoverySheet();
    void restoreSheetInTheWindow();
};

// Walks a single selection through the overview, configuration, logs and container shell of one
// Runner, then on to another. Shop is of type "docker" because this needs a row with a logs and a
// terminal pill.
void TestSidebarPills::pillsSelectAndHighlight()
{
    Fixture fixture;
    const QString shop = fixture.create(QStringLiteral("Shop"), QStringLiteral("docker"));
    const QString blog = fixture.create(QStringLiteral("Blog"), QStringLiteral("static"));
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();
    SidebarRunnerRow* shopRow = view.runnerRow(shop);
    SidebarRunnerRow* blogRow = view.runnerRow(blog);
    // These pointers are used through the whole test, which works because a change of selection
    // updates a row in place and does not replace it.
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

    // Nothing switches Shop's pill off directly. There is one selection for the window, so
    // choosing a pill in another row must make the old one inactive.
    QTest::mouseClick(pill(*blogRow, "configPill"), Qt::LeftButton);
    QCOMPARE(fixture.state.selection(), SidebarSelection::bucketConfig(blog));
    QVERIFY(blogRow->model().highlighted);
    QVERIFY(!pill(*shopRow, "terminalPill")->isActive());
}

// Takes the same pill through its forms in order: not connected, waiting for an address, a single
// link, several links, and disconnected again. Each step starts from the account state left by the
// one before.
void TestSidebarPills::linkPillFollowsTheAccount()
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
    // Disabled in both cases, but dimmed just without a connection. This is how a pill that is
    // waiting differs from one that has nothing to wait for.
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
    // With a single address the click goes straight to the browser and must not leave a picker
    // marked as open.
    QCOMPARE(fixture.state.openLinkPickerFor(), std::nullopt);

    // One answering port stays the plain "Open"; a second one brings the picker.
    fixture.answerProbes({{blog, {{0, port, true}, {1, 4001, false}}}});
    QCOMPARE(blogRow->model().linkPill.form, app::LinkPill::Form::open);
    // Now both ports answer, given in reverse order. What counts is the number of ports that
    // answer: one of two kept the pill at "Open", while two of two turn it into the picker.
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

// The state holds at most one Runner id for the open picker, so opening a second picker replaces
// the first. The test follows that id and the popup together.
void TestSidebarPills::linkPickerOneAtATime()
{
    Fixture fixture;
    const QString a = fixture.create(QStringLiteral("Alpha"), QStringLiteral("docker"));
    const QString b = fixture.create(QStringLiteral("Beta"), QStringLiteral("docker"));
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();
    fixture.account.setGreen(true);
    fixture.account.setLink(shopLink());
    // Alpha's ports are given out of order and 5002 does not answer. The picker must therefore
    // sort them and leave one out.
    fixture.answerProbes({{a, {{1, 5001, true}, {0, 5000, true}, {2, 5002, false}}},
                          {b, {{0, 6100, true}, {1, 6101, true}}}});
    // One popup serves the whole sidebar and is pointed at one Runner after another, so this
    // pointer stays valid for both rows.
    LinkPickerPopover* picker = view.linkPicker();

    // (Clicks go to the buttons directly: a real click elsewhere would first reach the popup.)
    pill(*view.runnerRow(a), "linkPill")->click();
    QCOMPARE(fixture.state.openLinkPickerFor(), std::optional<QString>(a));
    QVERIFY(picker->isVisible());
    QCOMPARE(picker->shownFor(), std::optional<QString>(a));
    // Each button has its address as its object name, so label and target are joined and checked
    // together. The list is not sorted here, so it also shows the order of the buttons.
    QStringList buttons;
    for (const QPushButton* button : picker->findChildren<QPushButton*>())
        buttons.append(button->text() + u' ' + button->objectName());
    // The first port carries the label "Open" and further ones "Port" with their number. From the
    // input 5001, 5000 and 5002 come 5000 first, then 5001.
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
    // Setting the id alone opens the popup, with no click on a pill. Hiding it afterwards must
    // clear the id, or the window would go on believing that a picker is open.
    QVERIFY(picker->isVisible());
    picker->hide();
    QCOMPARE(fixture.state.openLinkPickerFor(), std::nullopt);
}

// The entries depend on the type of the Runner and on its link, so menus are made for two Runners
// and under three account states.
void TestSidebarPills::contextMenu()
{
    Fixture fixture;
    const QString blog = fixture.create(QStringLiteral("Blog"), QStringLiteral("static"));
    const QString api = fixture.create(QStringLiteral("Api"), QStringLiteral("nodejs"));
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();

    const QString configuration = QStringLiteral("Open Configuration");
    const QString remove = QStringLiteral("Delete Runner…");
    // The mark that stands for a separator in the lists compared below.
    const QString separator = QStringLiteral("—");
    {
        // Made without a parent, so the caller owns the menu and the smart pointer deletes it.
        std::unique_ptr<QMenu> menu(view.runnerRow(blog)->makeContextMenu(nullptr));
        QCOMPARE(menuTexts(*menu), (QStringList{configuration, separator, remove}));
    }
    fixture.account.setGreen(true);
    fixture.account.setLink(shopLink());
    // A new menu is made after the account has changed, since the test looks at the entries a menu
    // has when it is built.
    std::unique_ptr<QMenu> menu(view.runnerRow(api)->makeContextMenu(nullptr));
    QCOMPARE(menuTexts(*menu), (QStringList{configuration, QStringLiteral("Open Logs"),
                                            QStringLiteral("Open public URL"), separator, remove}));

    // trigger() runs an action without showing the menu, so no popup has to be opened and clicked.
    menuAction(*menu, QStringLiteral("openLogsAction"))->trigger();
    QCOMPARE(fixture.state.selection(), SidebarSelection::bucketLogs(api));
    menuAction(*menu, QStringLiteral("openConfigurationAction"))->trigger();
    QCOMPARE(fixture.state.selection(), SidebarSelection::bucketConfig(api));
    menuAction(*menu, QStringLiteral("openPublicURLAction"))->trigger();
    const qint64 port = view.runnerRow(api)->model().bucket.ports.value(0);
    QCOMPARE(fixture.desktop.openedUrls, QList<QUrl>{QUrl(publicAddress(port))});
    menuAction(*menu, QStringLiteral("deleteRunnerAction"))->trigger();
    // The entry leaves a pending deletion in the state, with the id and the name of the Runner.
    // This check comes first because the next lines dereference the optional.
    QVERIFY(fixture.state.pendingDelete());
    QCOMPARE(fixture.state.pendingDelete()->id, api);
    QCOMPARE(fixture.state.pendingDelete()->name, QStringLiteral("Api"));

    // A link whose address the browser must not get is not offered.
    VelmoraLink odd = shopLink();
    // The link is otherwise the same as before, so the ftp scheme alone accounts for the missing
    // entry and the hidden pill.
    odd.publicURL = QStringLiteral("ftp://shop.example.net");
    fixture.account.setLink(odd);
    std::unique_ptr<QMenu> without(view.runnerRow(api)->makeContextMenu(nullptr));
    QVERIFY(!menuAction(*without, QStringLiteral("openPublicURLAction")));
    QVERIFY(pill(*view.runnerRow(api), "linkPill")->isHidden());
}

// Covers both sources for the dot: the local switch, used while there is no report, and the report
// of the backend, which outranks it once it lists the Runner.
void TestSidebarPills::liveAppDots()
{
    Fixture fixture;
    const QString a = fixture.create(QStringLiteral("Alpha"), QStringLiteral("docker"));
    const QString b = fixture.create(QStringLiteral("Beta"), QStringLiteral("docker"));
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();
    // Finds the dot again on each call through the current row, so no pointer to it is kept
    // between changes.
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
    // The time of the last success is now, well within the interval of 60,000 ms set above. An old
    // time could make the report count as stale and change the dots.
    status.lastSuccessAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    // The outcomes run against the switches on purpose. B is off locally but reported as fine, so
    // it must turn active; A is on locally but reported as failed, so it must show the error.
    status.runners = QList<LiveAppSyncStatus::RunnerOutcome>{{b, true, std::nullopt},
                                                             {a, false, QStringLiteral("x")}};
    report.status = status;
    fixture.account.setLiveAppSync(report);
    QCOMPARE(dot(b)->state(), LEDState::active);
    QCOMPARE(dot(b)->accessibleName(), QStringLiteral("Live App: active"));
    QCOMPARE(dot(a)->state(), LEDState::error);
    QCOMPARE(dot(a)->color(), ViewStyle::tintColor(RollupTint::red, view.palette()));
    // Only setting up pulses here. The error has to stop the pulse and return to full opacity,
    // even if the dot was dim when the report came in.
    QVERIFY(!dot(a)->dim());
    QCOMPARE(dot(a)->opacity(), 1.0);
}

// The width follows an animation, so the pill is measured before hovering, after the animation has
// ended, and again after the pointer has left.
void TestSidebarPills::pillHoverAndActiveLook()
{
    Fixture fixture;
    const QString blog = fixture.create(QStringLiteral("Blog"), QStringLiteral("static"));
    SidebarView& view = fixture.sidebar();
    fixture.goOnline();
    SidebarActionPill* config = pill(*view.runnerRow(blog), "configPill");
    QCOMPARE(config->toolTip(), QStringLiteral("Config"));
    QCOMPARE(config->height(), SidebarActionPill::pillHeight);
    const int narrow = config->sizeHint().width();
    // At rest the width is the two paddings plus 12, which leaves no room for the label; it
    // appears on hovering.
    QCOMPARE(narrow, 2 * SidebarActionPill::basePadding + 12);

    // The event is built by hand and sent straight to the pill, so the result does not depend on
    // where the real mouse pointer is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), config->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(config, &enter);
    QVERIFY(config->hovering());
    // Brings the animation to its end. Measured sooner, the width could be anywhere between narrow
    // and wide.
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
    // Lets pending layout and paint work finish, so the picture shows the active look.
    QCoreApplication::processEvents();
    const QImage image = config->grab().toImage();
    // Samples near the right edge at half height, where the background is free of the symbol. In
    // an image 24 wide and 20 high this is the pixel at 21, 10. rgb() compares the colours without
    // their transparency.
    QCOMPARE(image.pixelColor(image.width() - 3, image.height() / 2).rgb(),
             sidebar::accentColor(config->palette()).rgb());
}

void TestSidebarPills::newRunnerSheet()
{
    Fixture fixture;
    int made = 0;
    AppModel* given = nullptr;
    NewRunnerSheetCallbacks callbacks;
    SidebarView::Options options;
    // Stands in for the page factory. It counts its calls and copies the callbacks out, so the
    // test can do what the page would do. The label returned ends up inside the sheet, as the
    // findChild() check below confirms.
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
    // A QPointer turns null when the dialog is destroyed, which is what the QTRY_VERIFY further
    // down waits for.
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
    // With no reservation to hand out, the account fails the request. The callback must then give
    // an empty optional, and the call is still recorded.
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
    // The view lets go of the sheet at once, while the dialog object may live a little longer. A
    // callback comes from a page inside that dialog, so deleting it on the spot would pull the
    // page away beneath its own call.
    QVERIFY(!view.newRunnerSheet());
    QTRY_VERIFY(!sheet); // deleted once the callback has returned

    // Each presentation is a fresh sheet; cancel closes it.
    fixture.state.setShowNewBucketPopover(true);
    // A second call to the factory shows that the old page is not reused. callbacks now belongs to
    // this new sheet, and onCancel() below acts on it.
    QCOMPARE(made, 2);
    callbacks.onCancel();
    QVERIFY(!fixture.state.showNewBucketPopover());
    QVERIFY(!view.newRunnerSheet());

    // Closed by the platform (Escape): the flag follows.
    fixture.state.setShowNewBucketPopover(true);
    // reject() is what Qt calls for Escape in a dialog. No callback of the page runs here, so the
    // sidebar has to notice the closing by itself.
    view.newRunnerSheet()->reject();
    QVERIFY(!fixture.state.showNewBucketPopover());
    QVERIFY(!view.newRunnerSheet());
}

void TestSidebarPills::recoverySheet()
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
    // The number of list requests tells whether a refresh took place, as a failed restore leaves
    // nothing new to read.
    QCOMPARE(fixture.listRequests(), listsBefore);
    QVERIFY(view.recoverySheet()); // the sheet stays
    fixture.account.recoverAnswer = true;
    QCOMPARE(testsupport::waitFor(callbacks.onRecover(QStringLiteral("d-e-f"))), true);
    // Exactly one more request: a good restore reads the list once before it answers true.
    QCOMPARE(fixture.listRequests(), listsBefore + 1);
    QCOMPARE(fixture.account.calls, (QStringList{QStringLiteral("recoverAndRestore a-b-c"),
                                                 QStringLiteral("recoverAndRestore d-e-f")}));

    // Start fresh without Runners: the New Runner sheet follows.
    callbacks.onStartFresh();
    QVERIFY(!fixture.state.showRecovery());
    QVERIFY(!view.recoverySheet());
    QVERIFY(fixture.state.showNewBucketPopover());
    QVERIFY(view.newRunnerSheet());
    // The options set no factory for this sheet, so its default page is shown and is recognised by
    // its title.
    QCOMPARE(view.newRunnerSheet()->findChild<QLabel*>(QStringLiteral("pageTitle"))->text(),
             QStringLiteral("New Runner"));
    fixture.state.setShowNewBucketPopover(false);

    // With Runners it only closes.
    fixture.create(QStringLiteral("Blog"), QStringLiteral("static"));
    // Needed so that the model knows of the new Runner. Without it the list would still look
    // empty, and starting fresh would open the New Runner sheet again.
    fixture.refresh();
    fixture.state.setShowRecovery(true);
    callbacks.onStartFresh();
    QVERIFY(!fixture.state.showRecovery());
    QVERIFY(!fixture.state.showNewBucketPopover());
    QVERIFY(!view.newRunnerSheet());
}

void TestSidebarPills::restoreSheetInTheWindow()
{
    Fixture fixture;
    SidebarView::Options options;
    options.recoverySheet = [](const RecoverySheetCallbacks& callbacks) -> QWidget* {
        return new BackupRecoveryView(callbacks.onRecover, callbacks.onStartFresh);
    };
    SidebarView& view = fixture.sidebar(std::move(options));
    fixture.goOnline();
    fixture.state.setShowRecovery(true);
    QDialog* sheet = view.recoverySheet();
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->isVisible());
    QVERIFY(testsupport::saveScreenshot(*sheet, QStringLiteral("backups/restore-sheet-in-window")));

    // A failed restore keeps the sheet, with its text, and the sheet still fits.
    auto* phrase = testsupport::child<QLineEdit>(sheet, "backupRecoveryPhrase");
    auto* restore = testsupport::child<QPushButton>(sheet, "backupRecoveryRestore");
    // The spaces around the phrase are deliberate. The account must receive it without them, as
    // the recorded calls at the end show.
    phrase->setText(QStringLiteral(" amber-copper "));
    QTest::mouseClick(restore, Qt::LeftButton);
    // The answer to a restore arrives later, through the event loop, so the error label is polled
    // for. recoverAnswer was not set in this test, and the default makes the restore fail.
    QTRY_VERIFY(testsupport::child<QLabel>(sheet, "backupRecoveryError")->isVisible());
    QVERIFY(view.recoverySheet());
    QVERIFY_SCREEN(*sheet);

    // A restore that worked closes it.
    fixture.account.recoverAnswer = true;
    // The field is not filled in again. The second call carries the same phrase, which proves that
    // the failed attempt left the text in place.
    QTest::mouseClick(restore, Qt::LeftButton);
    QTRY_VERIFY(!view.recoverySheet());
    // Filtered, so other calls recorded by the account do not matter. Two entries mean one request
    // for each click.
    QCOMPARE(fixture.account.calls.filter(QStringLiteral("recoverAndRestore")),
             (QStringList{QStringLiteral("recoverAndRestore amber-copper"),
                          QStringLiteral("recoverAndRestore amber-copper")}));
    QVERIFY(!fixture.state.showRecovery());
}

// Provides main() and the QApplication that the widgets need; the moc output is included because
// the test class is declared in this source file.
QTEST_MAIN(TestSidebarPills)
#include "tst_sidebarpills.moc"
