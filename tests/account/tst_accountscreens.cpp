// The account and public-connection screen and the project e-mail page on screen, over the
// recording account model: what each state shows, which model call each control makes, the
// screen's refresh and poll, copying, the profile's file, and screenshots of the main states.
#include "account-ui/views/AccountComponents.h"
#include "account-ui/views/ProjectEmailView.h"
#include "account-ui/views/MiddleElidedLabel.h"
#include "account-ui/views/ScreenParts.h"
#include "account-ui/views/VelmoraView.h"
#include "support/FakeVelmoraModel.h"
#include "support/FindChild.h"
#include "support/ManualSleeper.h"
#include "support/Screenshot.h"
#include "widgets/SymbolView.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

using testsupport::child;
using testsupport::FakeVelmoraModel;
using testsupport::ManualSleeper;
using testsupport::saveScreenshot;

namespace {

// Sets only what the screens need for a link; the optional fields stay unset. The applied flag
// decides between a link that merely exists and one whose connection is in place, which is what
// the Connect and Disconnect controls depend on.
VelmoraLink link(bool applied)
{
    VelmoraLink made;
    made.projectName = QStringLiteral("shopfront");
    made.publicURL = QStringLiteral("https://shopfront-on.velmora.example");
    made.address = QStringLiteral("10.77.0.4/32");
    made.connectionApplied = applied;
    return made;
}

// The id doubles as the name, so a menu entry such as "api (3000)" can be traced to its bucket.
// Tests that need a different visible name change it on the returned value.
BucketSummary bucket(const QString& id, const QString& state, QList<qint64> ports)
{
    BucketSummary made;
    made.id = id;
    made.name = id;
    made.state = state;
    made.ports = std::move(ports);
    return made;
}

LiveAppSyncReport enabledReport()
{
    LiveAppSyncReport sync;
    sync.enabled = true;
    sync.running = true;
    sync.intervalMs = 60000;
    LiveAppSyncStatus status;
    // Taken from the real clock rather than the manual sleeper, so the last success is about 20
    // seconds old whenever the test runs. A fixed date would make the displayed age grow from run
    // to run.
    status.lastSuccessAt = QDateTime::currentDateTimeUtc().addSecs(-20).toString(Qt::ISODate);
    status.staged = 2;
    sync.status = status;
    return sync;
}

// A complete, provisioned record. Each call builds an equal one, so tests can compute the expected
// JSON or profile from a fresh mailbox() and compare it with what the page produced from its own
// copy.
ProjectEmail mailbox()
{
    ProjectEmail email;
    email.enabled = true;
    email.provisioned = true;
    email.address = QStringLiteral("shopfront@mail.velmora.example");
    email.imapHost = QStringLiteral("imap.velmora.example");
    email.imapPort = 993;
    email.imapSSL = true;
    email.smtpHost = QStringLiteral("smtp.velmora.example");
    email.smtpPort = 587;
    email.smtpStartTLS = true;
    email.password = QStringLiteral("pw-7Hq2");
    return email;
}

// Builds the expected call list. The order matters, since QStringList comparison is element by
// element, so a test using it checks the sequence of model calls as well as their presence.
QStringList names(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

QString labelText(const QWidget* root, const QString& name)
{
    return child<QLabel>(root, name)->text();
}

// The shown screen, so its keyed tasks run, at a size the screen check accepts.
template <typename Screen> void show(Screen& screen)
{
    screen.resize(1000, 760);
    screen.show();
    // QVERIFY returns only from the function it stands in, so a failure here is recorded against
    // the test but ends just this helper, not the test that called it.
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    // Delivers what showing the window has queued, so that work started by the first show has had
    // a turn before the test clears the call list or looks for widgets.
    QCoreApplication::processEvents();
}

// The e-mail page's options in a test that does not look at its waits.
ProjectEmailView::Options emailOptions()
{
    // The options carry only a pointer, so the sleeper must outlive every page that uses it; a
    // static local does. It is shared by those tests and none of them advances it, so no timed
    // wait ends in them. A test that cares about time brings its own sleeper, as emailCopyFeedback
    // does.
    static ManualSleeper sleeper;
    ProjectEmailView::Options options;
    options.sleeper = &sleeper;
    return options;
}

} // namespace

// Each test builds its own fake model, puts it in a state, shows a real screen over it and works
// the controls by object name. Clicks are judged by the text the fake records in calls, which is
// cleared just before the action of interest. The model and sleeper are declared before the screen
// that refers to them, so the screen is destroyed first; keep that order in new tests.
class TestAccountScreens final : public QObject {
    Q_OBJECT
private slots:
    void presentation_data();
    void presentation();
    void connectionActions();
    void confirmations();
    void defaultPortMenu();
    void refreshAndPollWhileReady();
    void activityCopy();
    void activityMarksAreTheAppsOwnSymbols();
    void fallbackCard();
    void emailWithoutLink();
    void emailLoadingAndFailure();
    void emailEnable();
    void emailProvisioning();
    void emailReady();
    void emailCopyFeedback();
    void emailProfileIsPrivate();
};

// Each row gives the inputs and the whole expected header. Together the rows fix a precedence:
// hosting off overrides everything, then a tunnel known to be down, then a tunnel known to be up,
// and otherwise the stage alone names the badge.
void TestAccountScreens::presentation_data()
{
    QTest::addColumn<bool>("hostingReady");
    QTest::addColumn<bool>("hasLink");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<std::optional<bool>>("live");
    QTest::addColumn<VelmoraStage>("stage");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("badgeSymbol");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("banner");
    // The column type must match exactly, and std::nullopt has a type of its own, so the unknown
    // state needs a typed empty optional to be streamed into a row.
    const std::optional<bool> unknown;
    // Live is false here, which would otherwise raise the banner. With hosting off a dead tunnel
    // is expected, so the header asks for hosting to be started and shows no alarm.
    QTest::newRow("hosting off, even when down")
        << false << true << true << std::optional<bool>(false) << VelmoraStage::connected
        << QStringLiteral("link.circle.fill") << QStringLiteral("Ostrel off")
        << QStringLiteral("circle.dashed") << QStringLiteral("Start Ostrel first.") << false;
    QTest::newRow("down") << true << true << true << std::optional<bool>(false)
                          << VelmoraStage::connected
                          << QStringLiteral("exclamationmark.triangle.fill")
                          << QStringLiteral("Connection down")
                          << QStringLiteral("exclamationmark.circle.fill")
                          << QStringLiteral("status text") << true;
    // The only row with hosting on where the status line is not the model's text: once the tunnel
    // is known to be up, the screen puts its own sentence there.
    QTest::newRow("online") << true << true << true << std::optional<bool>(true)
                            << VelmoraStage::connected << QStringLiteral("checkmark.shield.fill")
                            << QStringLiteral("Online") << QStringLiteral("circle.fill")
                            << QStringLiteral("Ready to serve Runners from this computer.")
                            << false;
    // The badge word comes from the stage, so it already says "Online", but the dashed symbol and
    // the plain link icon show that the tunnel has not been confirmed. Unknown must not be treated
    // as down, hence no banner.
    QTest::newRow("connected, tunnel not known yet")
        << true << true << true << unknown << VelmoraStage::connected
        << QStringLiteral("link.circle.fill") << QStringLiteral("Online")
        << QStringLiteral("circle.dashed") << QStringLiteral("status text") << false;
    QTest::newRow("signed out") << true << false << false << unknown << VelmoraStage::signedOut
                                << QStringLiteral("link.circle.fill")
                                << QStringLiteral("Signed out") << QStringLiteral("circle.dashed")
                                << QStringLiteral("status text") << false;
    QTest::newRow("link not applied")
        << true << true << false << unknown << VelmoraStage::linkReady
        << QStringLiteral("link.circle.fill") << QStringLiteral("Disconnected")
        << QStringLiteral("circle.dashed") << QStringLiteral("status text") << false;
    QTest::newRow("error") << true << true << false << unknown << VelmoraStage::error
                           << QStringLiteral("link.circle.fill") << QStringLiteral("Error")
                           << QStringLiteral("circle.dashed") << QStringLiteral("status text")
                           << false;
}

void TestAccountScreens::presentation()
{
    QFETCH(bool, hostingReady);
    QFETCH(bool, hasLink);
    QFETCH(bool, applied);
    QFETCH(std::optional<bool>, live);
    QFETCH(VelmoraStage, stage);
    QFETCH(QString, icon);
    QFETCH(QString, badge);
    QFETCH(QString, badgeSymbol);
    QFETCH(QString, status);
    QFETCH(bool, banner);
    FakeVelmoraModel model;
    if (hasLink)
        model.setLink(link(applied));
    model.setConnectionLive(live);
    model.setStage(stage);
    // A fixed marker text: a row expecting "status text" proves the model's line is passed
    // through, while any other expectation proves the screen replaced it.
    model.setStatusText(QStringLiteral("status text"));
    ManualSleeper sleeper;
    VelmoraView view(model, hostingReady, {}, {&sleeper, {}});
    show(view);
    QCOMPARE(child<SymbolView>(&view, QStringLiteral("headerIcon"))->symbol(), icon);
    QCOMPARE(labelText(&view, QStringLiteral("badgeText")), badge);
    QCOMPARE(child<SymbolView>(&view, QStringLiteral("badgeSymbol"))->symbol(), badgeSymbol);
    QCOMPARE(labelText(&view, QStringLiteral("statusLine")), status);
    QCOMPARE(view.findChild<QWidget*>(QStringLiteral("connectionDownBanner")) != nullptr, banner);
    QCOMPARE(view.findChild<QWidget*>(QStringLiteral("publicURL")) != nullptr, hasLink);
    QCOMPARE(child<StepPill>(&view, QStringLiteral("stepOstrel"))->ok(), hostingReady);
    QCOMPARE(child<StepPill>(&view, QStringLiteral("stepPublicURL"))->ok(), hasLink);
    // All three conditions are needed. In the "hosting off" row the link exists and is applied,
    // yet this pill must not be ok, while the public address pill beside it still is.
    QCOMPARE(child<StepPill>(&view, QStringLiteral("stepConnected"))->ok(),
             hostingReady && hasLink && applied);
    // Comparing the optional with true gives false for an empty one, so an unknown tunnel counts
    // as not online, just like one that is down.
    QCOMPARE(child<StepPill>(&view, QStringLiteral("stepOnline"))->ok(),
             hostingReady && live == true);
    // Turns the row name into a file name: "hosting off, even when down" becomes
    // "hosting-off-even-when-down". Row names therefore have to stay distinct after this, or one
    // screenshot would overwrite another.
    QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',');
    QVERIFY(saveScreenshot(view, QStringLiteral("account/velmora-") + name));
}

// Walks one screen through no link, link not applied, applied but down, busy, and hosting off.
// Because the same screen is kept, it also proves that the controls follow later changes of the
// model and not just the state at construction.
void TestAccountScreens::connectionActions()
{
    FakeVelmoraModel model;
    ManualSleeper sleeper;
    VelmoraView view(model, true, {}, {&sleeper, {}});
    show(view);
    // Without a link: no Connect, and the link's actions are disabled.
    QVERIFY(!view.findChild<QPushButton*>(QStringLiteral("connectButton")));
    for (const char* name : {"checkButton", "disconnectButton", "retireButton"})
        QVERIFY2(!child<QPushButton>(&view, QString::fromLatin1(name))->isEnabled(), name);
    // Signing out depends on the account and not on a link, so it stays available while the three
    // link actions are disabled.
    QVERIFY(child<QPushButton>(&view, QStringLiteral("signOutButton"))->isEnabled());
    // Opened once and never again in this test; the later check after a redraw relies on the
    // screen remembering that it is open.
    child<QToolButton>(&view, QStringLiteral("diagnosticsDisclosure"))->click();
    QTRY_VERIFY(view.findChild<QWidget*>(QStringLiteral("diagnosticsDetails")));
    QVERIFY(view.findChild<QWidget*>(QStringLiteral("diagnosticsDetails"))
                ->findChildren<QLabel*>()
                .last()
                ->text() == QStringLiteral("No connection details yet."));

    model.setLink(link(false));
    // Brings the controls up to date at once instead of waiting for the event loop. Buttons are
    // looked up again after a redraw and never kept from before it, because a redraw may replace
    // them.
    view.redrawNow();
    model.calls.clear();
    child<QPushButton>(&view, QStringLiteral("connectButton"))->click();
    child<QPushButton>(&view, QStringLiteral("checkButton"))->click();
    // There is a link but no applied connection, so there is nothing to disconnect, although
    // checking and connecting are both possible.
    QVERIFY(!child<QPushButton>(&view, QStringLiteral("disconnectButton"))->isEnabled());
    QCOMPARE(model.callsWithoutUpkeep(), (names({"connect", "refresh"})));
    // The diagnostics stayed open through the redraws and show the link.
    QVERIFY(view.findChild<QWidget*>(QStringLiteral("diagnosticsDetails")));
    QVERIFY(saveScreenshot(view, QStringLiteral("account/velmora-link-not-applied-details")));

    model.setLink(link(true));
    model.setConnectionLive(false);
    view.redrawNow();
    model.calls.clear();
    // Reconnect has no model call of its own: it records the same "connect" as the Connect button.
    // It appears when the link is applied but the tunnel is down.
    child<QPushButton>(&view, QStringLiteral("reconnectButton"))->click();
    child<QPushButton>(&view, QStringLiteral("disconnectButton"))->click();
    QCOMPARE(model.callsWithoutUpkeep(), (names({"connect", "disconnect"})));

    // Busy: every action is disabled, sign-out included.
    model.setBusy(true);
    // The applied link with its dead tunnel is kept from the step above, so reconnectButton still
    // exists and can be checked for being disabled.
    view.redrawNow();
    for (const char* name :
         {"reconnectButton", "checkButton", "disconnectButton", "retireButton", "signOutButton"})
        QVERIFY2(!child<QPushButton>(&view, QString::fromLatin1(name))->isEnabled(), name);

    // Hosting off: Reconnect and Connect wait for hosting, the banner goes.
    model.setBusy(false);
    model.setLink(link(false));
    view.setHostingReady(false);
    view.redrawNow();
    QVERIFY(!child<QPushButton>(&view, QStringLiteral("connectButton"))->isEnabled());
    // Checking the link needs only the link, so it remains possible while hosting is off;
    // connecting does not.
    QVERIFY(child<QPushButton>(&view, QStringLiteral("checkButton"))->isEnabled());
}

// Signing out and retiring the address each go through a question first. The first half cancels
// both and expects no model call, the second half confirms both and expects exactly one call each,
// in order.
void TestAccountScreens::confirmations()
{
    FakeVelmoraModel model;
    model.setLink(link(true));
    ManualSleeper sleeper;
    VelmoraView view(model, true, {}, {&sleeper, {}});
    show(view);
    model.calls.clear();

    child<QPushButton>(&view, QStringLiteral("signOutButton"))->click();
    // The click returns while the question is still open, so the box can be inspected and answered
    // from the same test function. A question that ran its own blocking loop would stop the test
    // at the click.
    QMessageBox* box = view.signOutConfirmation();
    QVERIFY(box);
    QVERIFY_SCREEN(*box);
    QCOMPARE(box->text(), QStringLiteral("Sign out of Velmora?"));
    child<QPushButton>(box, QStringLiteral("cancelSignOut"))->click();
    // The closed box leaves through the event loop, so wait until the accessor returns null.
    // Otherwise the next step could find the old box.
    QTRY_VERIFY(!view.signOutConfirmation());
    child<QPushButton>(&view, QStringLiteral("retireButton"))->click();
    box = view.retireConfirmation();
    QVERIFY(box);
    QCOMPARE(box->informativeText(),
             QStringLiteral("This permanently deletes the Velmora URL. You will need to create a "
                            "new one."));
    child<QPushButton>(box, QStringLiteral("cancelRetire"))->click();
    QTRY_VERIFY(!view.retireConfirmation());
    // Checked after both cancellations, with the list cleared before the first click, so a call
    // from either question would show up here.
    QVERIFY(model.callsWithoutUpkeep().isEmpty());

    child<QPushButton>(&view, QStringLiteral("signOutButton"))->click();
    child<QPushButton>(view.signOutConfirmation(), QStringLiteral("confirmSignOut"))->click();
    child<QPushButton>(&view, QStringLiteral("retireButton"))->click();
    child<QPushButton>(view.retireConfirmation(), QStringLiteral("confirmRetire"))->click();
    QCOMPARE(model.callsWithoutUpkeep(), (names({"signOut", "retire"})));
}

// Covers which ports are offered, how the stored choice is matched, what choosing an entry does,
// how long names are shortened, and when the menu is left out altogether.
void TestAccountScreens::defaultPortMenu()
{
    const QList<BucketSummary> buckets{
        bucket(QStringLiteral("api"), QStringLiteral("running"), {3000, 3001}),
        bucket(QStringLiteral("idle"), QStringLiteral("stopped"), {9000}),
        bucket(QStringLiteral("bare"), QStringLiteral("running"), {}),
        bucket(QStringLiteral("web"), QStringLiteral("running"), {8080})};
    const QList<DefaultPortOption> options = VelmoraView::portOptions(buckets);
    // One option per port of each running bucket: api gives 3000 and 3001, web gives 8080. The
    // bucket "idle" has a port but is stopped, and "bare" runs without ports, so neither adds any;
    // web is therefore at index 2.
    QCOMPARE(options.size(), 3);
    QCOMPARE(options[2].bucket.id, QStringLiteral("web"));

    FakeVelmoraModel model;
    model.setLink(link(true));
    model.setConnectionLive(true);
    // No bucket above is called "peer", so only the port number can lead to the "api (3001)" entry
    // expected as current below.
    model.setDefaultPortSelection(VelmoraDefaultPort{QStringLiteral("peer"), 3001});
    model.setDefaultPortError(QStringLiteral("Could not set default port: refused"));
    ManualSleeper sleeper;
    VelmoraView view(model, true, buckets, {&sleeper, {}});
    show(view);
    QVERIFY(saveScreenshot(view, QStringLiteral("account/velmora-online-default-port")));
    auto* menu = child<QComboBox>(&view, QStringLiteral("defaultPortMenu"));
    QStringList entries;
    for (int i = 0; i < menu->count(); ++i)
        entries.append(menu->itemText(i));
    // Entry 0 stands for the default and is not part of portOptions, so every option sits one
    // place further down in the menu than in the list.
    QCOMPARE(entries, (names({"6000 (default)", "api (3000)", "api (3001)", "web (8080)"})));
    QCOMPARE(menu->currentText(), QStringLiteral("api (3001)"));
    QCOMPARE(labelText(&view, QStringLiteral("defaultPortError")),
             QStringLiteral("Could not set default port: refused"));
    model.calls.clear();
    // Emits the signal a user's choice would give; setCurrentIndex alone does not emit activated.
    // Entry 3 is options[2], so port 8080 is set, while entry 0 clears the stored choice instead
    // of setting 6000.
    menu->activated(3);
    menu->activated(0);
    QCOMPARE(model.callsWithoutUpkeep(), (names({"setDefaultPort 8080", "clearDefaultPort"})));

    // A stored port that no option has selects nothing of the Runners'.
    model.setDefaultPortSelection(VelmoraDefaultPort{QStringLiteral("peer"), 7777});
    view.redrawNow();
    menu = child<QComboBox>(&view, QStringLiteral("defaultPortMenu"));
    // Accepts both no selection (-1) and the default entry (0). What matters is that an unmatched
    // port, 7777 here, never makes a Runner's entry look chosen.
    QVERIFY(menu->currentIndex() <= 0);

    // A long name ends in "…" and keeps its port in view, within the menu's width.
    BucketSummary longName = bucket(QStringLiteral("long"), QStringLiteral("running"), {4321});
    longName.name = QStringLiteral("customer-portal-staging-environment-for-the-north-region");
    view.setBuckets({longName});
    view.redrawNow();
    menu = child<QComboBox>(&view, QStringLiteral("defaultPortMenu"));
    // Entry 0 is the default, so the only Runner's only port is entry 1. The shortening has to hit
    // the name and not the tail, because the port is what tells two entries of one Runner apart.
    const QString entry = menu->itemText(1);
    QVERIFY2(entry.endsWith(QStringLiteral("\u2026 (4321)")), qPrintable(entry));
    QVERIFY(entry.startsWith(QStringLiteral("customer-")));
    menu->setCurrentIndex(1);
    QStyleOptionComboBox option;
    // The combo box's own initStyleOption is protected, so a plain option takes size, font and
    // state from the widget. The style then gives the rectangle left for text once frame and arrow
    // are taken off, which is the width the entry must fit.
    option.initFrom(menu);
    const QRect textRoom = menu->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                         QStyle::SC_ComboBoxEditField, menu);
    QVERIFY2(menu->fontMetrics().horizontalAdvance(entry) <= textRoom.width(),
             qPrintable(QString::number(textRoom.width())));
    // The tooltip carries the unshortened name with its port, so nothing is lost to the ellipsis.
    QCOMPARE(menu->itemData(1, Qt::ToolTipRole).toString(), longName.name + u" (4321)"_qs);

    // Not online, or only Runners without running ports: no selector.
    view.setBuckets({buckets[1], buckets[2]});
    view.redrawNow();
    QVERIFY(!view.findChild<QComboBox*>(QStringLiteral("defaultPortMenu")));
    // The offering Runners are back, so the missing menu after this is due to the tunnel being
    // down and to nothing else.
    view.setBuckets(buckets);
    model.setConnectionLive(false);
    view.redrawNow();
    QVERIFY(!view.findChild<QComboBox*>(QStringLiteral("defaultPortMenu")));
}

// Follows two activities of the screen: a refresh made when hosting becomes ready, and a poll
// every 15 seconds for as long as it stays ready. The manual sleeper supplies the time, so no real
// waiting for the interval is needed.
void TestAccountScreens::refreshAndPollWhileReady()
{
    FakeVelmoraModel model;
    model.setLink(link(true));
    ManualSleeper sleeper;
    {
        // The inner scope destroys this screen before the second one is built on the same model
        // and sleeper, so the calls recorded afterwards can only come from the second.
        VelmoraView view(model, false, {}, {&sleeper, {}});
        show(view);
        // A link exists, but without hosting the screen neither refreshes nor polls.
        QVERIFY(model.calls.isEmpty());
        // Hosting becomes ready: one refresh in order, and the poll starts at once.
        view.setHostingReady(true);
        QTRY_COMPARE(model.calls.count(QStringLiteral("pollConnection")), 1);
        // refreshDefaultPort is the last step of the refresh, so once it is there the list can be
        // copied complete.
        QTRY_VERIFY(model.calls.contains(QStringLiteral("refreshDefaultPort")));
        QStringList refresh = model.calls;
        // The poll runs beside the refresh and may be recorded anywhere among its steps. Taking it
        // out leaves the three refresh calls, whose order is fixed.
        refresh.removeAll(QStringLiteral("pollConnection"));
        QCOMPARE(refresh, (names({"refresh", "refreshLiveAppSync", "refreshDefaultPort"})));
        // 14 seconds must not bring a second poll and the fifteenth must, which pins the interval
        // from both sides.
        sleeper.advance(std::chrono::seconds(14));
        QCOMPARE(model.calls.count(QStringLiteral("pollConnection")), 1);
        sleeper.advance(std::chrono::seconds(1));
        QTRY_COMPARE(model.calls.count(QStringLiteral("pollConnection")), 2);
        // Hosting stops: the poll stops.
        view.setHostingReady(false);
        QCoreApplication::processEvents();
        // Sixty seconds would have been enough for four more polls at 15 seconds each. Events are
        // processed before and after, so that the stop takes effect first and a poll that was
        // still due would be recorded.
        sleeper.advance(std::chrono::seconds(60));
        QCoreApplication::processEvents();
        QCOMPARE(model.calls.count(QStringLiteral("pollConnection")), 2);
        // The second poll did not repeat the refresh: that belongs to hosting becoming ready, not
        // to the interval.
        QCOMPARE(model.calls.count(QStringLiteral("refresh")), 1);
    }
    // Without a link the refresh does nothing but the poll still runs.
    model.setLink(std::nullopt);
    model.calls.clear();
    VelmoraView view(model, true, {}, {&sleeper, {}});
    show(view);
    // Compares the complete list, so any refresh call made without a link would fail here, not
    // just a missing poll.
    QTRY_COMPARE(model.calls, QStringList{QStringLiteral("pollConnection")});
}

void TestAccountScreens::activityMarksAreTheAppsOwnSymbols()
{
    // A plain desktop's fonts draw these marks as empty boxes: the lines show the application's
    // own symbols for them, and copying still gives the lines as written.
    FakeVelmoraModel model;
    ManualSleeper sleeper;
    VelmoraView view(model, true, {}, {&sleeper, {}});
    show(view);
    const QStringList written{
        QStringLiteral(
            "[10:00:02] \U0001F511 Recovering your backup key from the recovery phrase…"),
        QStringLiteral("[10:00:01] \U0001F510 Backing up the fleet blueprint…"),
        QStringLiteral("[10:00:00] \u2713 Blueprint backed up (1 object(s))")};
    // The key and lock lines should lose the mark together with the space after it, and the mark
    // moves to a symbol widget. The check mark is not one of those replaced, so the third line
    // must stay exactly as written.
    model.setActivity(written);
    // The screen takes up new activity through the event loop, so wait for all three lines before
    // collecting the labels.
    QTRY_COMPARE(view.findChildren<QLabel*>(QStringLiteral("activityLine")).size(), 3);
    const QList<QLabel*> lines = view.findChildren<QLabel*>(QStringLiteral("activityLine"));
    QCOMPARE(lines[0]->text(),
             QStringLiteral("[10:00:02] Recovering your backup key from the recovery phrase…"));
    QCOMPARE(lines[1]->text(), QStringLiteral("[10:00:01] Backing up the fleet blueprint…"));
    QCOMPARE(lines[2]->text(), written[2]);
    QStringList symbols;
    for (const SymbolView* mark : view.findChildren<SymbolView*>(QStringLiteral("activityMark"))) {
        QVERIFY(!mark->isPlaceholder());
        symbols.append(mark->symbol());
    }
    // Three lines but two symbols, since the check mark stays in its text. The order follows the
    // lines from top to bottom.
    QCOMPARE(symbols, (QStringList{QStringLiteral("key.fill"), QStringLiteral("lock.fill")}));
    QVERIFY(saveScreenshot(view, QStringLiteral("account/velmora-activity-marks")));
    child<QToolButton>(&view, QStringLiteral("copyActivityButton"))->click();
    // Copying works from the model's lines and not from the labels, so the replaced marks are
    // still in the copied text.
    QCOMPARE(QApplication::clipboard()->text(), written.join(u'\n'));
}

// Goes from an empty log to a filled one, then checks colours, the copied text and how long the
// button acknowledges a copy. Lines are shown and copied in the order the model gives them.
void TestAccountScreens::activityCopy()
{
    FakeVelmoraModel model;
    ManualSleeper sleeper;
    VelmoraView view(model, true, {}, {&sleeper, {}});
    show(view);
    auto* copy = child<QToolButton>(&view, QStringLiteral("copyActivityButton"));
    QVERIFY(!copy->isEnabled());
    QCOMPARE(labelText(&view, QStringLiteral("noActivity")), QStringLiteral("No activity yet."));

    model.setActivity({QStringLiteral("12:01 \u2715 Connect failed: refused"),
                       QStringLiteral("12:00 \u25b6 Connecting")});
    QTRY_VERIFY(child<QToolButton>(&view, QStringLiteral("copyActivityButton"))->isEnabled());
    const QList<QLabel*> lines = view.findChildren<QLabel*>(QStringLiteral("activityLine"));
    QCOMPARE(lines.size(), 2);
    // The line with the cross mark is drawn in red, the other one in the muted colour, so a
    // failure stands out in the list.
    QCOMPARE(lines[0]->palette().color(QPalette::WindowText), ScreenParts::red());
    QCOMPARE(lines[1]->palette().color(QPalette::WindowText), ScreenParts::secondary(&view));
    QVERIFY(saveScreenshot(view, QStringLiteral("account/velmora-activity")));

    child<QToolButton>(&view, QStringLiteral("copyActivityButton"))->click();
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("12:01 \u2715 Connect failed: refused\n12:00 \u25b6 Connecting"));
    // The button is looked up on every try, because the acknowledgement arrives with a redraw that
    // may have put a new button in its place.
    QTRY_COMPARE(child<QToolButton>(&view, QStringLiteral("copyActivityButton"))->text(),
                 QStringLiteral("Copied"));
    QCOMPARE(child<QToolButton>(&view, QStringLiteral("copyActivityButton"))->property("symbol"),
             QVariant(QStringLiteral("checkmark")));
    sleeper.advance(std::chrono::milliseconds(1000));
    // Copying again does not prolong the acknowledgement.
    child<QToolButton>(&view, QStringLiteral("copyActivityButton"))->click();
    // This makes 1500 ms since the first copy but only 500 ms since the second. Had the second
    // click restarted the wait, the button would still say "Copied" here.
    sleeper.advance(std::chrono::milliseconds(500));
    QTRY_COMPARE(child<QToolButton>(&view, QStringLiteral("copyActivityButton"))->text(),
                 QStringLiteral("Copy"));
    QVERIFY(!view.activityCopied());
}

// The card needs a report that is present and enabled: no report and a disabled one both leave it
// out. The rest follows a forced failover from the question to the return, with the test setting
// the model's progress flags by hand between clicks.
void TestAccountScreens::fallbackCard()
{
    FakeVelmoraModel model;
    model.setLink(link(true));
    model.setConnectionLive(true);
    ManualSleeper sleeper;
    VelmoraView view(model, true, {}, {&sleeper, {}});
    show(view);
    QVERIFY(!view.findChild<QWidget*>(QStringLiteral("fallbackCard")));
    LiveAppSyncReport disabled = enabledReport();
    disabled.enabled = false;
    model.setLiveAppSync(disabled);
    view.redrawNow();
    QVERIFY(!view.findChild<QWidget*>(QStringLiteral("fallbackCard")));

    model.setLiveAppSync(enabledReport());
    model.setLiveAppFailbackPending(false);
    // One standby result is supplied so that the screenshot shows the card with a result in it.
    model.setStandbyResults({{QStringLiteral("shop"), true, 200, QString()}});
    view.redrawNow();
    QVERIFY(saveScreenshot(view, QStringLiteral("account/velmora-fallback")));
    QWidget* card = child<QWidget>(&view, QStringLiteral("fallbackCard"));
    model.calls.clear();
    child<QPushButton>(card, QStringLiteral("testButton"))->click();
    child<QPushButton>(card, QStringLiteral("forceButton"))->click();
    // A QPointer turns null when the box is deleted. The check after the redraw can therefore tell
    // whether the question survived, where a plain pointer would dangle.
    QPointer<QMessageBox> box =
        card->findChild<QMessageBox*>(QStringLiteral("forceFailoverConfirmation"));
    QVERIFY(box);
    // The account changes while the question is up: the screen redraws, the question stays.
    model.setSettingForcedFailover(true);
    model.setActivity({QStringLiteral("12:00 \u25b6 Fallback test")});
    // The ellipsis on the button proves the redraw really happened; only then does the next check
    // of the box mean anything.
    QTRY_COMPARE(child<QPushButton>(&view, QStringLiteral("forceButton"))->text(),
                 QStringLiteral("\u2026"));
    QVERIFY(box);
    child<QPushButton>(box, QStringLiteral("confirmForce"))->click();
    // The test now plays the account's answer: the setting has finished and a failback is pending,
    // which is when the card offers to return.
    model.setSettingForcedFailover(false);
    model.setLiveAppFailbackPending(true);
    QTRY_VERIFY(view.findChild<QPushButton*>(QStringLiteral("returnButton")));
    child<QPushButton>(&view, QStringLiteral("returnButton"))->click();
    // Opening the question adds nothing to the list; "setForcedFailover on" is recorded by its
    // confirmation. Returning asks no question and records "off" straight from the click.
    QCOMPARE(model.callsWithoutUpkeep(),
             (names({"testLiveAppStandby", "setForcedFailover on", "setForcedFailover off"})));
}

void TestAccountScreens::emailWithoutLink()
{
    FakeVelmoraModel model;
    ProjectEmailView page(model, {}, false, emailOptions());
    show(page);
    QVERIFY(page.findChild<QWidget*>(QStringLiteral("signInFirst")));
    // Without a link there is no record to ask for, so the page must stay silent until one
    // arrives.
    QVERIFY(model.calls.isEmpty());
    QVERIFY(saveScreenshot(page, QStringLiteral("account/email-sign-in-first")));
    // A link comes: the page fetches the record and polls while it is provisioned.
    model.setLink(link(true));
    QTRY_VERIFY(page.findChild<QWidget*>(QStringLiteral("loading")));
    // The order counts: the record is fetched first, then the poll for its readiness starts. The
    // fake writes the poll's arguments into the recorded text, so a changed interval or count
    // fails here too.
    QTRY_COMPARE(model.calls,
                 (names({"refreshProjectEmail", "pollProjectEmailUntilReady 5000ms 12"})));
}

// No record has been set, so the page is loading until an error arrives, and then offers to try
// again. The same error has another effect once a record is known, as emailProvisioning and
// emailReady show.
void TestAccountScreens::emailLoadingAndFailure()
{
    FakeVelmoraModel model;
    model.setLink(link(true));
    ProjectEmailView page(model, {}, true, emailOptions());
    show(page);
    QVERIFY(saveScreenshot(page, QStringLiteral("account/email-loading")));
    model.setEmailError(QStringLiteral("The account service did not answer."));
    QTRY_VERIFY(page.findChild<QWidget*>(QStringLiteral("loadFailed")));
    QVERIFY(saveScreenshot(page, QStringLiteral("account/email-load-failed")));
    QCOMPARE(labelText(&page, QStringLiteral("errorText")),
             QStringLiteral("The account service did not answer."));
    model.setEmailBusy(true);
    // The button is disabled while a request runs and comes back afterwards, so a second attempt
    // cannot be started on top of the first.
    QTRY_VERIFY(!child<QPushButton>(&page, QStringLiteral("tryAgainButton"))->isEnabled());
    model.setEmailBusy(false);
    QTRY_VERIFY(child<QPushButton>(&page, QStringLiteral("tryAgainButton"))->isEnabled());
    model.calls.clear();
    child<QPushButton>(&page, QStringLiteral("tryAgainButton"))->click();
    // Trying again makes the single fetch and does not start another poll.
    QCOMPARE(model.calls, QStringList{QStringLiteral("refreshProjectEmail")});
}

void TestAccountScreens::emailEnable()
{
    FakeVelmoraModel model;
    model.setLink(link(true));
    // A default record means that mail is known to be off, which offers the Enable button. That is
    // different from no record at all, which shows the loading or failure state.
    ProjectEmail off;
    model.setProjectEmail(off);
    model.setEmailError(QStringLiteral("Could not enable email: quota"));
    ProjectEmailView page(model, {}, true, emailOptions());
    show(page);
    QVERIFY(saveScreenshot(page, QStringLiteral("account/email-off")));
    QCOMPARE(labelText(&page, QStringLiteral("errorText")),
             QStringLiteral("Could not enable email: quota"));
    model.calls.clear();
    child<QPushButton>(&page, QStringLiteral("enableButton"))->click();
    // Enabling is followed by the same readiness poll that a new link starts, because the mailbox
    // need not be ready at once. The second call may come after the click has returned, hence the
    // wait.
    QTRY_COMPARE(model.calls,
                 (names({"enableProjectEmail", "pollProjectEmailUntilReady 5000ms 12"})));
    model.setEmailBusy(true);
    QTRY_COMPARE(child<QPushButton>(&page, QStringLiteral("enableButton"))->text(),
                 QStringLiteral("Enabling\u2026"));
    QVERIFY(!child<QPushButton>(&page, QStringLiteral("enableButton"))->isEnabled());
    QCOMPARE(child<QPushButton>(&page, QStringLiteral("enableButton"))->property("symbol"),
             QVariant(QStringLiteral("hourglass")));
}

void TestAccountScreens::emailProvisioning()
{
    FakeVelmoraModel model;
    model.setLink(link(true));
    ProjectEmail provisioning;
    // Enabled but not yet provisioned is the state between off and ready, and it selects the
    // provisioning panel.
    provisioning.enabled = true;
    model.setProjectEmail(provisioning);
    model.setEmailError(QStringLiteral("a poll failed"));
    ProjectEmailView page(model, {}, true, emailOptions());
    show(page);
    QVERIFY(saveScreenshot(page, QStringLiteral("account/email-provisioning")));
    QVERIFY(page.findChild<QWidget*>(QStringLiteral("provisioningPanel")));
    // An error while a record is known keeps the record's panel and is not shown here.
    QVERIFY(!page.findChild<QLabel*>(QStringLiteral("errorText")));
    model.calls.clear();
    child<QPushButton>(&page, QStringLiteral("refreshButton"))->click();
    QCOMPARE(model.calls, QStringList{QStringLiteral("refreshProjectEmail")});
}

// Takes a provisioned mailbox through its rows, the password's display and copying, a failed
// reset, and finally a record with nearly everything missing.
void TestAccountScreens::emailReady()
{
    FakeVelmoraModel model;
    model.setLink(link(true));
    model.setProjectEmail(mailbox());
    ProjectEmailView page(model,
                          {bucket(QStringLiteral("b1"), QStringLiteral("running"), {}),
                           bucket(QStringLiteral("b2"), QStringLiteral("stopped"), {})},
                          true, emailOptions());
    // Replaces the list given to the constructor before the page is shown. These buckets have
    // neither state nor ports, yet both get an address row below, so a Runner need not be running
    // to have one.
    page.setBuckets({[] {
                         BucketSummary shop = bucket(QStringLiteral("b1"), QString(), {});
                         shop.name = QStringLiteral("Shop Front");
                         return shop;
                     }(),
                     [] {
                         BucketSummary symbols = bucket(QStringLiteral("b2"), QString(), {});
                         symbols.name = QStringLiteral("***");
                         return symbols;
                     }()});
    show(page);
    QVERIFY(saveScreenshot(page, QStringLiteral("account/email-ready")));
    // Rows are found by title, as in "row:IMAP". The label may shorten its text in the middle on
    // screen, so the comparison uses the full text. The lookup is repeated on each call and so
    // survives the redraws in this test.
    const auto value = [&page](const QString& row) {
        return child<MiddleElidedLabel>(
                   child<QWidget>(&page, QStringLiteral("row:") + row), QStringLiteral("value"))
            ->fullText();
    };
    QCOMPARE(value(QStringLiteral("Address")), QStringLiteral("shopfront@mail.velmora.example"));
    QCOMPARE(value(QStringLiteral("Username")), QStringLiteral("shopfront@mail.velmora.example"));
    QCOMPARE(value(QStringLiteral("IMAP")), QStringLiteral("imap.velmora.example:993 (SSL)"));
    QCOMPARE(value(QStringLiteral("SMTP")), QStringLiteral("smtp.velmora.example:587 (STARTTLS)"));
    // The name is lowered and its space becomes a hyphen, then it goes behind a plus sign in the
    // local part: "Shop Front" gives shopfront+shop-front in front of the @.
    QCOMPARE(value(QStringLiteral("Shop Front")),
             QStringLiteral("shopfront+shop-front@mail.velmora.example"));
    // A name without letters or digits gets the plain address.
    QCOMPARE(value(QStringLiteral("***")), QStringLiteral("shopfront@mail.velmora.example"));

    // The password: hidden as eight bullets, shown on request.
    QWidget* passwordRow = child<QWidget>(&page, QStringLiteral("row:Password"));
    // Always eight bullets, whereas the password has seven characters, so the hidden form does not
    // give away its length.
    QCOMPARE(labelText(passwordRow, QStringLiteral("value")),
             QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"));
    // Shows that the clipboard does not already hold the password, without which the check after
    // the copy click would prove nothing.
    QVERIFY(QApplication::clipboard()->text() != QStringLiteral("pw-7Hq2"));
    child<QPushButton>(passwordRow, QStringLiteral("showPassword"))->click();
    // The row is fetched again on every try, since showing the password redraws it.
    QTRY_COMPARE(
        labelText(child<QWidget>(&page, QStringLiteral("row:Password")), QStringLiteral("value")),
        QStringLiteral("pw-7Hq2"));
    QVERIFY(page.passwordShown());
    child<QToolButton>(child<QWidget>(&page, QStringLiteral("row:Password")),
                       QStringLiteral("copy"))
        ->click();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("pw-7Hq2"));

    model.calls.clear();
    child<QPushButton>(&page, QStringLiteral("resetPasswordButton"))->click();
    QCOMPARE(model.calls, QStringList{QStringLiteral("resetProjectEmailPassword")});
    // A reset does not hide the password again; an error shows at the panel's foot.
    model.setEmailError(QStringLiteral("Could not reset the password: refused"));
    QTRY_VERIFY(page.findChild<QLabel*>(QStringLiteral("errorText")));
    QVERIFY(page.passwordShown());
    // With a record known, an error is added to the credentials panel and does not replace it as a
    // failed first load would.
    QVERIFY(page.findChild<QWidget*>(QStringLiteral("credentialsPanel")));

    // Without hosts, ports, address or password.
    ProjectEmail bare;
    bare.enabled = true;
    bare.provisioned = true;
    // This record sets no host, port, address or password. The rows must still show the usual
    // ports and security words, with a dash for each missing text, so "—:993 (SSL)" is expected.
    model.setProjectEmail(bare);
    page.setBuckets({});
    page.redrawNow();
    QCOMPARE(value(QStringLiteral("IMAP")), QStringLiteral("\u2014:993 (SSL)"));
    QCOMPARE(value(QStringLiteral("SMTP")), QStringLiteral("\u2014:587 (STARTTLS)"));
    QCOMPARE(value(QStringLiteral("Address")), QStringLiteral("\u2014"));
    // The password was left shown above, yet a missing one gives a dash, neither bullets nor empty
    // text, and its copy button has nothing to copy.
    QCOMPARE(
        labelText(child<QWidget>(&page, QStringLiteral("row:Password")), QStringLiteral("value")),
        QStringLiteral("\u2014"));
    QVERIFY(!child<QToolButton>(child<QWidget>(&page, QStringLiteral("row:Password")),
                                QStringLiteral("copy"))
                 ->isEnabled());
    QVERIFY(!page.findChild<QWidget*>(QStringLiteral("perRunnerPanel")));
}

// The page remembers one copied row at a time by its title. The test checks that a later copy
// takes the mark over and that the end of an earlier wait does not clear it.
void TestAccountScreens::emailCopyFeedback()
{
    FakeVelmoraModel model;
    model.setLink(link(true));
    model.setProjectEmail(mailbox());
    ManualSleeper sleeper;
    ProjectEmailView::Options options;
    options.sleeper = &sleeper;
    BucketSummary creds = bucket(QStringLiteral("b1"), QString(), {});
    creds.name = QStringLiteral("creds");
    ProjectEmailView page(model, {creds}, true, options);
    show(page);
    // Reads the button's symbol property afresh on each call, so the waiting comparisons see the
    // button that is current after a redraw.
    const auto symbol = [&page](const QString& row) {
        return child<QToolButton>(child<QWidget>(&page, QStringLiteral("row:") + row),
                                  QStringLiteral("copy"))
            ->property("symbol")
            .toString();
    };
    child<QToolButton>(child<QWidget>(&page, QStringLiteral("row:IMAP")), QStringLiteral("copy"))
        ->click();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("imap.velmora.example:993 (SSL)"));
    QTRY_COMPARE(symbol(QStringLiteral("IMAP")), QStringLiteral("checkmark"));
    sleeper.advance(std::chrono::milliseconds(1000));
    child<QToolButton>(child<QWidget>(&page, QStringLiteral("row:SMTP")), QStringLiteral("copy"))
        ->click();
    QTRY_COMPARE(symbol(QStringLiteral("SMTP")), QStringLiteral("checkmark"));
    // Copying SMTP takes the mark from IMAP at once, although the first wait has not run out yet.
    QCOMPARE(symbol(QStringLiteral("IMAP")), QStringLiteral("doc.on.doc"));
    // The IMAP copy's end leaves the later SMTP copy's mark.
    sleeper.advance(std::chrono::milliseconds(600));
    QCoreApplication::processEvents();
    QCOMPARE(page.copied(), std::optional<QString>(QStringLiteral("SMTP")));
    // SMTP's own copy is now 1600 ms old, so this time the mark does go and the row returns to its
    // normal symbol.
    sleeper.advance(std::chrono::milliseconds(1000));
    QTRY_COMPARE(page.copied(), std::optional<QString>());
    QTRY_COMPARE(symbol(QStringLiteral("SMTP")), QStringLiteral("doc.on.doc"));

    // A Runner named "creds" shares the credentials button's feedback; the JSON copies whole.
    child<QToolButton>(child<QWidget>(&page, QStringLiteral("row:creds")), QStringLiteral("copy"))
        ->click();
    // The credentials button keeps its feedback under the key "creds", the same as this Runner's
    // row title, so copying the row makes the button say "Copied!" as well.
    QTRY_COMPARE(child<QPushButton>(&page, QStringLiteral("copyCredsButton"))->text(),
                 QStringLiteral("Copied!"));
    child<QPushButton>(&page, QStringLiteral("copyCredsButton"))->click();
    // The clipboard must hold the complete JSON of the record and not the text of the row that
    // shares the key.
    QCOMPARE(QApplication::clipboard()->text(), mailbox().credentialsJSON());
}

// Saves the mail profile, which is built from a record with a password, and checks name, content
// and file mode. It then covers a cancelled choice and a record from which no profile can be
// built.
void TestAccountScreens::emailProfileIsPrivate()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    FakeVelmoraModel model;
    model.setLink(link(true));
    model.setProjectEmail(mailbox());
    QStringList offered;
    // The callback captures this variable by reference, so resetting it later makes the same
    // callback answer as a cancelled dialog would.
    std::optional<QString> answer = folder.filePath(QStringLiteral("profile.mobileconfig"));
    ProjectEmailView::Options options = emailOptions();
    // Stands in for the save dialog, which would otherwise wait for a user. It also notes every
    // suggested name, so the test can tell whether the page asked at all.
    options.chooseSaveFile = [&offered, &answer](const QString& suggested) {
        offered.append(suggested);
        return answer;
    };
    ProjectEmailView page(model, {}, true, options);
    show(page);
    child<QPushButton>(&page, QStringLiteral("downloadProfileButton"))->click();
    QCOMPARE(offered,
             QStringList{QStringLiteral("Velmora-shopfront-mail-velmora-example.mobileconfig")});
    QFile saved(*answer);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()),
             *mailbox().mobileconfig(QStringLiteral("shopfront")));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(*answer).constData(), &info), 0);
    // The mask leaves just the permission bits; 0600 lets the owner read and write and gives group
    // and others nothing. The profile needs this because it belongs to a mailbox with a password.
    QCOMPARE(info.st_mode & 0777, 0600u);

    // Cancelled: nothing is written. No profile to build: nothing is asked.
    QVERIFY(QFile::remove(*answer));
    answer.reset();
    child<QPushButton>(&page, QStringLiteral("downloadProfileButton"))->click();
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("profile.mobileconfig"))));
    ProjectEmail noPassword = mailbox();
    // The password is optional in the record, and without it no profile can be built.
    noPassword.password.reset();
    model.setProjectEmail(noPassword);
    page.redrawNow();
    // The cancelled attempt also asked for a name and left an entry, so the list is emptied before
    // checking that this click does not ask.
    offered.clear();
    child<QPushButton>(&page, QStringLiteral("downloadProfileButton"))->click();
    QVERIFY(offered.isEmpty());
}

// These tests create widgets and use the clipboard, so they need the full application object that
// this macro sets up, unlike the record tests, which run without a GUI.
QTEST_MAIN(TestAccountScreens)
#include "tst_accountscreens.moc"
