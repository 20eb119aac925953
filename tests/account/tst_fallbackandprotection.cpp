// The Live App fallback panel and a Runner's protection switches on screen, over plain values
// and a protection model in memory: what each state shows, what each control calls or stores,
// and screenshots of the main states.
#include "account-model/ProtectionModel.h"
#include "account-ui/LiveAppBlockingMessage.h"
#include "account-ui/views/LiveAppFallbackPanel.h"
#include "account-ui/views/RunnerProtectionViews.h"
#include "account-ui/views/MiddleElidedLabel.h"
#include "account-ui/views/ScreenParts.h"
#include "support/FindChild.h"
#include "support/Screenshot.h"
#include "widgets/SymbolView.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using testsupport::child;
using testsupport::saveScreenshot;

namespace {

// Counts back from now in UTC and formats to whole seconds, since Qt::ISODate drops milliseconds.
// At 12:00:30 UTC, isoAgo(30) ends in "T12:00:00Z". Ages are relative to the running clock, so
// tests should pick values well away from any freshness limit.
QString isoAgo(int seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODate);
}

// An enabled, running report whose last replication succeeded `agoSeconds` ago for `runners`.
LiveAppSyncReport report(const QStringList& runners = {}, int agoSeconds = 30,
                         std::optional<qint64> intervalMs = 60000)
{
    LiveAppSyncReport sync;
    sync.enabled = true;
    sync.running = true;
    // Passing std::nullopt here leaves the report without an interval, which is the "absent" row
    // of intervalText_data.
    sync.intervalMs = intervalMs;
    LiveAppSyncStatus status;
    status.lastAttemptAt = isoAgo(agoSeconds);
    status.lastSuccessAt = isoAgo(agoSeconds);
    QList<LiveAppSyncStatus::RunnerOutcome> outcomes;
    for (const QString& id : runners)
        outcomes.append({id, true, std::nullopt});
    // Assigned even when no ids were given, so such a report carries an empty list and names no
    // Runner as replicated.
    status.runners = outcomes;
    // The status is filled in on every call, which is what lets tests write
    // `paused.status->paused` on a fresh report without checking it first.
    sync.status = status;
    return sync;
}

// Tally of the panel's three callbacks. The callbacks hold a reference to it, so each test
// declares its Counts before the panel and it is destroyed after the panel.
struct Counts {
    int test = 0;
    int force = 0;
    int back = 0;
};

// Builds the panel's callbacks by position: test, force, back. Swapping two of them would still
// compile, because all three lambdas have the same shape, but the counts would then be credited to
// the wrong button.
LiveAppFallbackPanel::Actions counting(Counts& counts)
{
    return {[&counts] { ++counts.test; }, [&counts] { ++counts.force; },
            [&counts] { ++counts.back; }};
}

// Reads a label found by object name below `root`. The pointer is used unchecked, so a name that
// may be absent is looked up with findChild in the tests instead.
QString text(const QWidget* root, const QString& name)
{
    return child<QLabel>(root, name)->text();
}

// Several dots share the object name "dot", so callers pass the enclosing pill or indicator as
// `root` rather than the whole toggle. Otherwise the colour could come from a neighbour.
QColor dotColor(const QWidget* root, const QString& name)
{
    return child<ScreenParts::Dot>(root, name)->color();
}

} // namespace

// Qt Test runs each private slot as a test and pairs a slot with the `_data` slot of the same
// name. Each test builds its own model and widgets, so no state passes from one to the next.
class TestFallbackAndProtection final : public QObject {
    Q_OBJECT
private slots:
    void intervalText_data();
    void intervalText();
    void fallbackWithoutLiveApp();
    void fallbackServingSides();
    void forceFailoverIsConfirmed();
    void standbyResults();
    void blockingMessage_data();
    void blockingMessage();
    void backupSwitchStoresOnlyBackup();
    void backupSwitchShowsWhetherThePhraseRestoresIt();
    void liveAppSwitchShowsTheFallbackFirst();
    void liveAppSwitchWhileConfirming();
    void liveAppSwitchOffAndLifecycle();
    void readyPillWhileVerifying();
    void servingSideIndicator();
    void blockingVariablesDisableTheSwitch();
};

// The minutes are rounded down but not below one: 119999 ms is 1.99 minutes and reads "every 1
// min", while 30000 ms would round down to 0 and is raised to 1. An absent, zero or negative
// interval gives no text at all.
void TestFallbackAndProtection::intervalText_data()
{
    // The column names must match the QFETCH names in intervalText, and the types must match
    // exactly, or the fetch aborts the test.
    QTest::addColumn<std::optional<qint64>>("interval");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absent") << std::optional<qint64>() << QString();
    QTest::newRow("zero") << std::optional<qint64>(0) << QString();
    QTest::newRow("negative") << std::optional<qint64>(-5) << QString();
    QTest::newRow("half a minute")
        << std::optional<qint64>(30000) << QStringLiteral(" \u00b7 every 1 min");
    QTest::newRow("90 s") << std::optional<qint64>(90000) << QStringLiteral(" \u00b7 every 1 min");
    QTest::newRow("just under two")
        << std::optional<qint64>(119999) << QStringLiteral(" \u00b7 every 1 min");
    QTest::newRow("five") << std::optional<qint64>(300000) << QStringLiteral(" \u00b7 every 5 min");
}

void TestFallbackAndProtection::intervalText()
{
    QFETCH(std::optional<qint64>, interval);
    QFETCH(QString, expected);
    LiveAppSyncReport sync = report({}, 30, interval);
    QCOMPARE(LiveAppFallbackPanel::intervalText(sync), expected);
    QCOMPARE(LiveAppFallbackPanel::intervalText(std::nullopt), QString());

    Counts counts;
    // The panel's inputs are positional: report, standby results, test running, whether the
    // fallback serves (may be absent), and change running. The last three are easy to mix up,
    // since plain booleans fit each of them.
    LiveAppFallbackPanel panel({sync, {}, false, false, false}, counting(counts));
    // Checks that the panel appends the same text the static function returns. For the rows with
    // no interval, the line simply ends after "cloud fallback".
    QCOMPARE(text(&panel, QStringLiteral("replication")),
             QStringLiteral("Replication: this computer \u2192 cloud fallback") + expected);
}

// Live App counts as off in two ways: no report at all, or a report with `enabled` false. The
// disabled one still has a recent success in its status, so the flag has to win over good
// replication data.
void TestFallbackAndProtection::fallbackWithoutLiveApp()
{
    LiveAppSyncReport disabled = report();
    disabled.enabled = false;
    const QList<LiveAppStandbyTest> results{{QStringLiteral("shop"), true, 200, QString()}};
    for (const std::optional<LiveAppSyncReport>& shown :
         {std::optional<LiveAppSyncReport>(), std::optional<LiveAppSyncReport>(disabled)}) {
        Counts counts;
        // The fallback is said to be serving here, yet no "servingSide" row may appear: being off
        // hides the row whatever that flag says.
        LiveAppFallbackPanel panel({shown, results, false, true, false}, counting(counts));
        QCOMPARE(text(&panel, QStringLiteral("summary")), QStringLiteral("Live App is off"));
        QCOMPARE(dotColor(&panel, QStringLiteral("statusDot")), ScreenParts::secondary(&panel));
        QPushButton* test = child<QPushButton>(&panel, QStringLiteral("testButton"));
        QVERIFY(!test->isEnabled());
        QVERIFY(!panel.findChild<QLabel*>(QStringLiteral("replication")));
        QVERIFY(!panel.findChild<QWidget*>(QStringLiteral("servingSide")));
        // The standby block is there whenever there are results.
        QVERIFY(panel.findChild<QWidget*>(QStringLiteral("standby:shop")));
        // QPushButton::click() does nothing on a disabled button, so the count stays 0 only
        // because the button really is disabled.
        test->click();
        QCOMPARE(counts.test, 0);
    }
}

// Drives one panel through several states with setInputs. Widgets are looked up again after each
// change, so the test does not depend on old ones surviving a redraw.
void TestFallbackAndProtection::fallbackServingSides()
{
    Counts counts;
    // The fallback serves: "Return to Computer" hands back at once, without a question.
    LiveAppFallbackPanel panel({report({QStringLiteral("shop")}), {}, false, true, false},
                               counting(counts));
    // The fixed width matters to the checks below: on a much wider panel the caption could fit on
    // one line and fail the two-line height check.
    panel.resize(320, 240);
    QVERIFY(saveScreenshot(panel, QStringLiteral("account/fallback-forced")));
    // The caption under "Failover forced" shows its two lines under the title, not over it.
    const QLabel* forced = nullptr;
    const QLabel* serving = nullptr;
    for (const QLabel* label : panel.findChildren<QLabel*>()) {
        if (label->text() == u"Failover forced")
            forced = label;
        // These labels are found by their text. simplified() turns line breaks and runs of spaces
        // into single spaces, so the prefix matches wherever the caption is broken.
        if (label->text().simplified().startsWith(u"Serving from the cloud fallback"))
            serving = label;
    }
    // A failed QVERIFY leaves the test function, so a label that was not found stops here instead
    // of being dereferenced below.
    QVERIFY(forced && serving);
    // QRect::bottom() is top + height - 1, so labels that touch still pass: a title 20 high at y 0
    // has bottom 19, and a caption at y 20 lies below it. geometry() is relative to the parent, so
    // the comparison assumes both labels share one.
    QVERIFY(forced->geometry().bottom() < serving->geometry().top());
    QVERIFY(serving->height() >= 2 * serving->fontMetrics().height());
    // Beside the button, not under it.
    QPushButton* returnButton = child<QPushButton>(&panel, QStringLiteral("returnButton"));
    // Both points are mapped into the panel because the caption and the button may have different
    // parents. The caption's right edge must not pass the button's left edge.
    QVERIFY(serving->mapTo(&panel, QPoint(serving->width(), 0)).x() <=
            returnButton->mapTo(&panel, QPoint()).x());
    QPushButton* back = child<QPushButton>(&panel, QStringLiteral("returnButton"));
    QCOMPARE(back->text(), QStringLiteral("Return to Computer"));
    back->click();
    QCOMPARE(counts.back, 1);
    // Returning is deliberately tested as a one-step action, in contrast to forcing, which
    // forceFailoverIsConfirmed shows must open a question first.
    QVERIFY(!panel.confirmation());

    // Absent flag: the divider stays, no serving row.
    panel.setInputs({report(), {}, false, std::nullopt, false});
    QVERIFY(!panel.findChild<QWidget*>(QStringLiteral("servingSide")));

    // While a change runs, the button reads "…" and is disabled.
    for (bool fallbackServes : {true, false}) {
        panel.setInputs({report(), {}, false, fallbackServes, true});
        // The serving side decides which button exists under which name: "returnButton" while the
        // fallback serves, "forceButton" while this computer does. The busy state must cover both.
        auto* button = child<QPushButton>(&panel, fallbackServes ? QStringLiteral("returnButton")
                                                                 : QStringLiteral("forceButton"));
        QCOMPARE(button->text(), QStringLiteral("\u2026"));
        QVERIFY(!button->isEnabled());
    }

    // Testing: the button says so and cannot be pressed again.
    panel.setInputs({report(), {}, true, false, false});
    QCOMPARE(child<QPushButton>(&panel, QStringLiteral("testButton"))->text(),
             QStringLiteral("Testing\u2026"));
    QVERIFY(!child<QPushButton>(&panel, QStringLiteral("testButton"))->isEnabled());
    panel.setInputs({report(), {}, false, false, false});
    child<QPushButton>(&panel, QStringLiteral("testButton"))->click();
    QCOMPARE(counts.test, 1);

    // A paused report with an error: blue dot, red summary beginning "Paused — ".
    LiveAppSyncReport paused = report();
    paused.status->paused = true;
    paused.status->lastError = QStringLiteral("disk full");
    panel.setInputs({paused, {}, false, false, false});
    // The pause decides the dot's colour and the error decides the summary's, so the two differ
    // here although they come from the same status.
    QCOMPARE(dotColor(&panel, QStringLiteral("statusDot")), ScreenParts::blue());
    QLabel* summary = child<QLabel>(&panel, QStringLiteral("summary"));
    QVERIFY(summary->text().startsWith(QStringLiteral("Paused \u2014 ")));
    QCOMPARE(summary->palette().color(QPalette::WindowText), ScreenParts::red());
}

// Goes through the question twice on one panel, first cancelling and then confirming, so the
// counts also show that a cancelled round leaves nothing behind that fires later.
void TestFallbackAndProtection::forceFailoverIsConfirmed()
{
    Counts counts;
    LiveAppFallbackPanel panel({report({QStringLiteral("shop")}), {}, false, false, false},
                               counting(counts));
    panel.resize(320, 240);
    QVERIFY(saveScreenshot(panel, QStringLiteral("account/fallback-serving-here")));

    // Cancel: nothing is called, and the question goes.
    child<QPushButton>(&panel, QStringLiteral("forceButton"))->click();
    QCOMPARE(counts.force, 0);
    // click() has already returned while the question is open, so the box must not be run with a
    // blocking exec(): the test could then never reach its buttons.
    QMessageBox* box = panel.confirmation();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Force failover to the cloud fallback?"));
    QCOMPARE(box->informativeText(),
             QStringLiteral("Live traffic moves to the cloud fallback right now, even though this "
                            "computer is online. Use Return to Computer when you're done."));
    child<QPushButton>(box, QStringLiteral("cancelForce"))->click();
    // The box may go away only once the event loop runs, so this polls for it instead of checking
    // at once.
    QTRY_VERIFY(!panel.confirmation());
    QCOMPARE(counts.force, 0);

    // Confirmed while a change already runs: the question outlives the redraw and still
    // forces, once.
    child<QPushButton>(&panel, QStringLiteral("forceButton"))->click();
    // Fetched again because the earlier pointer belongs to the cancelled box, which the panel no
    // longer reports.
    box = panel.confirmation();
    QVERIFY(box);
    QVERIFY_SCREEN(*box);
    panel.setInputs({report({QStringLiteral("shop")}), {}, false, false, true});
    // Comparing pointers shows that the same box survived the redraw, not that an equal one was
    // opened in its place.
    QCOMPARE(panel.confirmation(), box);
    child<QPushButton>(box, QStringLiteral("confirmForce"))->click();
    // The count is cumulative. The cancelled round left it at 0, so 1 means this confirmation
    // fired exactly once.
    QCOMPARE(counts.force, 1);
    QTRY_VERIFY(!panel.confirmation());
    QCOMPARE(counts.back, 0);
}

// Shows one ready and one failed Runner side by side. The ready one is given a message on purpose,
// to prove that a reason is shown only for a failure.
void TestFallbackAndProtection::standbyResults()
{
    const QString longId =
        QStringLiteral("a-runner-with-a-remarkably-long-identifier-that-goes-on");
    Counts counts;
    LiveAppFallbackPanel panel(
        {report({QStringLiteral("shop")}),
         {{QStringLiteral("shop"), true, 200, QStringLiteral("ignored when ready")},
          {longId, false, 502,
           QStringLiteral("The fallback answered 502 Bad Gateway on every one of its staged "
                          "addresses, so this Runner is not serving there yet.")}},
         false,
         false,
         false},
        counting(counts));
    panel.resize(320, 400);
    QVERIFY(saveScreenshot(panel, QStringLiteral("account/fallback-standby-check")));
    QWidget* ready = child<QWidget>(&panel, QStringLiteral("standby:shop"));
    QVERIFY(!ready->findChild<QLabel*>(QStringLiteral("reason")));
    QCOMPARE(child<SymbolView>(ready, QString())->symbol(),
             QStringLiteral("checkmark.circle.fill"));
    // The object name uses the whole id, not the shortened text, so rows can be found however
    // narrow the panel is.
    QWidget* failed = child<QWidget>(&panel, QStringLiteral("standby:") + longId);
    QVERIFY(child<QLabel>(failed, QStringLiteral("reason"))->wordWrap());
    QCOMPARE(child<SymbolView>(failed, QString())->symbol(), QStringLiteral("xmark.octagon.fill"));
    // The long id is cut in the middle on its one line.
    auto* id = child<MiddleElidedLabel>(failed, QStringLiteral("bucketId"));
    QCOMPARE(id->fullText(), longId);
    QVERIFY(id->text().contains(QStringLiteral("\u2026")));
    // Only the two ends are compared, as in "a-run…on", because how much of the id fits between
    // them depends on the font and the width.
    QVERIFY(id->text().startsWith(QStringLiteral("a-run")));
    QVERIFY(id->text().endsWith(QStringLiteral("on")));
}

// Empty names are dropped before counting, and the count chooses singular or plural: {"B", "",
// "A", "B"} leaves three names and reads "variables". A missing value, not an empty string, stands
// for "no message".
void TestFallbackAndProtection::blockingMessage_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<std::optional<QString>>("expected");
    // Stops before the plural ending, so that each expected text goes on with either " that" or "s
    // that".
    const QString prefix = QStringLiteral("The docker compose file uses environment variable");
    QTest::newRow("none") << QStringList() << std::optional<QString>();
    QTest::newRow("only empty names")
        << QStringList{QString(), QString()} << std::optional<QString>();
    QTest::newRow("one") << QStringList{QStringLiteral("HOST_IP")}
                         << std::optional<QString>(
                                prefix +
                                QStringLiteral(" that can not be used with Live App: HOST_IP"));
    QTest::newRow("two, an empty one dropped, order and copies kept")
        << QStringList{QStringLiteral("B"), QString(), QStringLiteral("A"), QStringLiteral("B")}
        << std::optional<QString>(prefix +
                                  QStringLiteral("s that can not be used with Live App: B, A, B"));
}

void TestFallbackAndProtection::blockingMessage()
{
    QFETCH(QStringList, names);
    QFETCH(std::optional<QString>, expected);
    QCOMPARE(LiveAppBlockingMessage::text(names), expected);
}

// Covers two rules: the backup switch leaves the Live App wish and its callback alone, and every
// view of a Runner reflects the one store.
void TestFallbackAndProtection::backupSwitchStoresOnlyBackup()
{
    MemoryProtectionModel protection;
    QStringList liveAppChanges;
    protection.setOnLiveAppChange([&liveAppChanges](const QString& id, bool on) {
        liveAppChanges.append(id + (on ? u" on" : u" off"));
    });
    RunnerProtectionSection section(protection, QStringLiteral("shop"), {});
    section.resize(520, 260);
    QVERIFY(saveScreenshot(section, QStringLiteral("account/protection-off")));
    QCheckBox* backup = section.backup()->toggle();
    QVERIFY(!backup->isChecked());
    QVERIFY(!section.liveApp()->toggle()->isChecked());
    backup->click();
    // RunnerProtection lists backup first and Live App second. The extra parentheses are needed
    // because the preprocessor would otherwise split the macro's arguments at the comma inside the
    // braces.
    QCOMPARE(protection.protection(QStringLiteral("shop")), (RunnerProtection{true, false}));
    QVERIFY(liveAppChanges.isEmpty());
    // Another view of the same Runner follows the store.
    RunnerBackupToggle other(protection, QStringLiteral("shop"));
    // This view was built after the change, so it must read the stored state when it is
    // constructed rather than wait for a notification.
    QVERIFY(other.toggle()->isChecked());
    other.toggle()->click();
    // Checked without waiting, so the first view has to be updated during the other view's click
    // and not on a later turn of the event loop.
    QVERIFY(!backup->isChecked());
}

void TestFallbackAndProtection::backupSwitchShowsWhetherThePhraseRestoresIt()
{
    MemoryProtectionModel protection;
    RunnerBackupToggle toggle(protection, QStringLiteral("shop"));
    toggle.resize(520, 120);
    // The window must really be shown: isVisible() is false for any child of a hidden window, so
    // the checks for a visible line would fail without this.
    toggle.show();
    QVERIFY(QTest::qWaitForWindowExposed(&toggle));
    const auto line = [&toggle] {
        return child<QWidget>(&toggle, QStringLiteral("backupProtected"));
    };
    // Off: nothing to say.
    QVERIFY(!line()->isVisible());
    toggle.toggle()->click();
    QVERIFY(line()->isVisible());
    // An unset dynamic property gives an invalid QVariant, which does not equal QVariant(false).
    // The toggle therefore has to set the property explicitly even before setBackupProtected is
    // called.
    QCOMPARE(line()->property("backupProtected"), QVariant(false));
    QCOMPARE(line()->findChild<SymbolView*>()->symbol(),
             QStringLiteral("exclamationmark.triangle.fill"));
    toggle.setBackupProtected(true);
    QCOMPARE(line()->property("backupProtected"), QVariant(true));
    QCOMPARE(line()->findChild<SymbolView*>()->symbol(), QStringLiteral("checkmark.shield.fill"));
    QVERIFY(saveScreenshot(toggle, QStringLiteral("account/backup-protected")));
    // The backup is still marked as protected at this point, so the line disappears because of the
    // switch alone.
    toggle.toggle()->click();
    QVERIFY(!line()->isVisible());
}

// What the fallback reports outranks the stored wish. The model starts empty, so its wish for
// "shop" is off, while the report lists "shop" as replicated.
void TestFallbackAndProtection::liveAppSwitchShowsTheFallbackFirst()
{
    MemoryProtectionModel protection;
    LiveAppToggleInputs inputs;
    inputs.liveAppSync = report({QStringLiteral("shop")});
    inputs.liveAppFailbackPending = false;
    inputs.standbyResults = {{QStringLiteral("shop"), true, 200, QString()}};
    RunnerLiveAppToggle toggle(protection, QStringLiteral("shop"), inputs);
    toggle.resize(520, 200);
    QVERIFY(saveScreenshot(toggle, QStringLiteral("account/liveapp-active")));
    // Listed by the fallback: on, although the stored wish is off.
    QVERIFY(toggle.toggle()->isChecked());
    QVERIFY(!toggle.findChild<QWidget*>(QStringLiteral("confirming")));
    QCOMPARE(dotColor(child<QWidget>(&toggle, QStringLiteral("readyPill")), QStringLiteral("dot")),
             ScreenParts::green());
    QCOMPARE(dotColor(child<QWidget>(&toggle, QStringLiteral("activePill")), QStringLiteral("dot")),
             ScreenParts::green());
    // Switching it off keeps the wish off (nothing to change) and the switch shows the fallback.
    toggle.toggle()->click();
    QCOMPARE(protection.protection(QStringLiteral("shop")).liveApp, false);
    // The click unticks the checkbox itself, but the store does not change, so the toggle has to
    // put the tick back on its own. That may happen after the click returns, hence the polling.
    QTRY_VERIFY(toggle.toggle()->isChecked());

    // A stale success: still on, but no longer Active.
    inputs.liveAppSync = report({QStringLiteral("shop")}, 3 * 3600);
    toggle.setInputs(inputs);
    QVERIFY(toggle.toggle()->isChecked());
    QCOMPARE(child<QWidget>(&toggle, QStringLiteral("activePill"))->toolTip(),
             QStringLiteral("Not currently syncing"));
    QCOMPARE(dotColor(child<QWidget>(&toggle, QStringLiteral("freshness")), QStringLiteral("dot")),
             ScreenParts::red());
}

// The reverse case: the wish is on, but no report lists the Runner yet.
void TestFallbackAndProtection::liveAppSwitchWhileConfirming()
{
    MemoryProtectionModel protection;
    QStringList changes;
    protection.setOnLiveAppChange(
        [&changes](const QString& id, bool on) { changes.append(id + (on ? u" on" : u" off")); });
    RunnerLiveAppToggle toggle(protection, QStringLiteral("shop"), {});
    QVERIFY(!toggle.toggle()->isChecked());
    QVERIFY(!toggle.findChild<QWidget*>(QStringLiteral("pills")));
    toggle.toggle()->click();
    // Comparing the whole list also proves that the callback ran just once for one click.
    QCOMPARE(changes, QStringList{QStringLiteral("shop on")});
    QCOMPARE(protection.protection(QStringLiteral("shop")), (RunnerProtection{false, true}));
    // Not yet listed: on, "Confirming…", and the pills and indicators appear.
    QTRY_VERIFY(toggle.findChild<QWidget*>(QStringLiteral("confirming")));
    QVERIFY(toggle.toggle()->isChecked());
    QVERIFY(toggle.findChild<QWidget*>(QStringLiteral("pills")));
    QVERIFY(toggle.findChild<QWidget*>(QStringLiteral("activeSide")));
    QVERIFY(toggle.findChild<QWidget*>(QStringLiteral("freshness")));
    toggle.resize(520, 200);
    QVERIFY(saveScreenshot(toggle, QStringLiteral("account/liveapp-confirming")));
}

// Of the four activity entries only the two about "shop" are shown, in the order given. The one
// for "blog" and the general "Connected" are left out, and the failed one is red.
void TestFallbackAndProtection::liveAppSwitchOffAndLifecycle()
{
    MemoryProtectionModel protection;
    LiveAppToggleInputs inputs;
    inputs.allBucketIds = {QStringLiteral("shop"), QStringLiteral("blog")};
    inputs.activity = {QStringLiteral("12:01 \u2715 Live App staging failed for shop"),
                       QStringLiteral("12:00 \u25b6 Live App enabling for shop"),
                       QStringLiteral("11:59 \u25b6 Live App enabling for blog"),
                       QStringLiteral("11:58 Connected")};
    RunnerLiveAppToggle toggle(protection, QStringLiteral("shop"), inputs);
    toggle.resize(520, 260);
    QVERIFY(saveScreenshot(toggle, QStringLiteral("account/liveapp-off-lifecycle")));
    QVERIFY(!toggle.toggle()->isChecked());
    QVERIFY(!toggle.findChild<QWidget*>(QStringLiteral("pills")));
    QVERIFY(!toggle.findChild<QWidget*>(QStringLiteral("activeSide")));
    const QList<QLabel*> lines = toggle.findChildren<QLabel*>(QStringLiteral("lifecycleLine"));
    // The size is checked before indexing, so a wrong filter fails here instead of reading past
    // the end of the list.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0]->palette().color(QPalette::WindowText), ScreenParts::red());
    QCOMPARE(lines[1]->text(), QStringLiteral("12:00 \u25b6 Live App enabling for shop"));
    QCOMPARE(lines[1]->palette().color(QPalette::WindowText), ScreenParts::secondary(&toggle));
}

void TestFallbackAndProtection::readyPillWhileVerifying()
{
    MemoryProtectionModel protection;
    // Stored before the toggle exists: with no report, the wish alone is what makes the pills
    // appear.
    protection.setLiveApp(QStringLiteral("shop"), true);
    LiveAppToggleInputs inputs;
    inputs.standbyVerifying = true;
    RunnerLiveAppToggle toggle(protection, QStringLiteral("shop"), inputs);
    QWidget* ready = child<QWidget>(&toggle, QStringLiteral("readyPill"));
    QCOMPARE(text(ready, QStringLiteral("text")), QStringLiteral("Ready\u2026"));
    QCOMPARE(ready->toolTip(), QStringLiteral("Checking\u2026"));
    QCOMPARE(dotColor(ready, QStringLiteral("dot")), ScreenParts::orange());

    // `standbyVerifying` is still true here, so a result that has already arrived takes priority
    // over a check in progress.
    inputs.standbyResults = {{QStringLiteral("shop"), true, 200, QString()}};
    toggle.setInputs(inputs);
    ready = child<QWidget>(&toggle, QStringLiteral("readyPill"));
    QCOMPARE(text(ready, QStringLiteral("text")), QStringLiteral("Ready"));
    QCOMPARE(ready->toolTip(), QStringLiteral("Verified serving on the fallback"));
    QCOMPARE(dotColor(ready, QStringLiteral("dot")), ScreenParts::green());
}

// `liveAppFailbackPending` has three states: unset means the side is unknown, true means the cloud
// serves, and false means this computer does. The test steps through them in that order.
void TestFallbackAndProtection::servingSideIndicator()
{
    MemoryProtectionModel protection;
    protection.setLiveApp(QStringLiteral("shop"), true);
    LiveAppToggleInputs inputs;
    RunnerLiveAppToggle toggle(protection, QStringLiteral("shop"), inputs);
    // Finds the symbol anew on each call, because setInputs may have replaced the indicator since
    // the last one.
    const auto symbol = [&toggle](const QString& name) {
        return child<SymbolView>(child<QWidget>(&toggle, QStringLiteral("activeSide")), name);
    };
    QCOMPARE(symbol(QStringLiteral("direction"))->symbol(), QStringLiteral("questionmark"));
    QCOMPARE(symbol(QStringLiteral("computer"))->color(), ScreenParts::dimmed(&toggle));
    QCOMPARE(symbol(QStringLiteral("cloud"))->color(), ScreenParts::dimmed(&toggle));
    QCOMPARE(child<QWidget>(&toggle, QStringLiteral("activeSide"))->toolTip(),
             QStringLiteral("Active side not yet confirmed."));

    inputs.liveAppFailbackPending = true;
    toggle.setInputs(inputs);
    QCOMPARE(symbol(QStringLiteral("direction"))->symbol(), QStringLiteral("pause.fill"));
    QCOMPARE(symbol(QStringLiteral("direction"))->color(), ScreenParts::orange());
    QCOMPARE(symbol(QStringLiteral("cloud"))->color(), ScreenParts::accent(&toggle));
    QCOMPARE(child<QWidget>(&toggle, QStringLiteral("activeSide"))->toolTip(),
             QStringLiteral("The cloud fallback is currently serving (Force Failover is active)."));

    inputs.liveAppFailbackPending = false;
    toggle.setInputs(inputs);
    QCOMPARE(symbol(QStringLiteral("direction"))->symbol(), QStringLiteral("arrow.right"));
    QCOMPARE(symbol(QStringLiteral("computer"))->color(), ScreenParts::accent(&toggle));
    LiveAppSyncReport paused = report({QStringLiteral("shop")});
    paused.status->paused = true;
    inputs.liveAppSync = paused;
    toggle.setInputs(inputs);
    // The same pause symbol is used when failover is forced, so the tooltip is what tells the two
    // states apart.
    QCOMPARE(symbol(QStringLiteral("direction"))->symbol(), QStringLiteral("pause.fill"));
    QCOMPARE(child<QWidget>(&toggle, QStringLiteral("activeSide"))->toolTip(),
             QStringLiteral("This computer is serving. Continuous sync is paused."));
}

void TestFallbackAndProtection::blockingVariablesDisableTheSwitch()
{
    MemoryProtectionModel protection;
    LiveAppToggleInputs inputs;
    inputs.liveAppBlockingVars = {QStringLiteral("HOST_IP")};
    inputs.liveAppError = QStringLiteral("Live App enable failed: the account named no fallback.");
    RunnerLiveAppToggle toggle(protection, QStringLiteral("shop"), inputs);
    toggle.resize(520, 220);
    QVERIFY(saveScreenshot(toggle, QStringLiteral("account/liveapp-blocked")));
    QVERIFY(!toggle.toggle()->isEnabled());
    // The expected text comes from the same function the toggle should use, as its wording is
    // covered by blockingMessage. Dereferencing works because "HOST_IP" is a non-empty name and so
    // yields a message.
    QCOMPARE(
        text(child<QWidget>(&toggle, QStringLiteral("blockingMessage")), QStringLiteral("text")),
        *LiveAppBlockingMessage::text(inputs.liveAppBlockingVars));
    QCOMPARE(text(child<QWidget>(&toggle, QStringLiteral("liveAppError")), QStringLiteral("text")),
             *inputs.liveAppError);
    // A disabled checkbox ignores click(), so the store must stay untouched.
    toggle.toggle()->click();
    QCOMPARE(protection.protection(QStringLiteral("shop")).liveApp, false);

    // The section never passes blocking variables on.
    RunnerProtectionSection section(protection, QStringLiteral("shop"), inputs);
    QVERIFY(section.liveApp()->toggle()->isEnabled());
    QVERIFY(!section.findChild<QWidget*>(QStringLiteral("blockingMessage")));
    // Empty names block nothing.
    inputs.liveAppBlockingVars = {QString()};
    toggle.setInputs(inputs);
    // The error text is still set in these inputs, so this also shows that an error alone does not
    // disable the switch.
    QVERIFY(toggle.toggle()->isEnabled());
}

// Supplies main() with an application object and runs the slots. The .moc include after it is
// needed because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestFallbackAndProtection)
#include "tst_fallbackandprotection.moc"
