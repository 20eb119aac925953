// The Runner toast center and the screens' status rules, without widgets, on virtual time.
#include "support/ManualSleeper.h"

#include "app/RunnerToast.h"
#include "status/StatusKind.h"
#include "status/StatusState.h"
#include "app/ToastCenter.h"
#include "core/Sleeper.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using app::RunnerToast;
using app::RunnerToastKind;
using app::StatusKind;
using app::StatusState;
using app::StatusTint;
using app::ToastCenter;

// The declarations let these types serve as test data columns, which addColumn and QFETCH handle
// by meta type. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<ComposeStartProgress>)
Q_DECLARE_METATYPE(app::StatusTint)
Q_DECLARE_METATYPE(app::StatusKind)

namespace {

RunnerToast toast(const QString& id, const QString& name, RunnerToastKind kind)
{
    return RunnerToast{id, name, std::move(kind)};
}

// The bucket id is fixed and detail keeps its default, so two records made with the same arguments
// are equal and a test can vary one field at a time.
ComposeStartProgress record(const QString& stage, qint64 percent, bool stalled = false)
{
    ComposeStartProgress progress;
    progress.bucketId = QStringLiteral("b1");
    progress.stage = stage;
    progress.percent = percent;
    progress.stalled = stalled;
    return progress;
}

// Lets cancelled sleeps finish (their cancellation travels through the event loop).
void settle()
{
    // The second pass takes up anything the first one left queued.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

// Time stands still in these tests until the sleeper is advanced, so an eight-second wait costs
// nothing and its last millisecond can be checked. Each test declares its sleeper before the
// object that waits on it, so the sleeper is destroyed last. requests() lists the waits asked for
// and pendingCount() tells how many are still open.
class TestStatusModels final : public QObject {
    Q_OBJECT

private slots:
    // Toast center.
    void toastDismissesItselfAfterEightSeconds();
    void secondShowReplacesAndRestartsTheTimer();
    void equalToastKeepsTheCardAndRestartsTheTimer();
    void dismissTakesTheToastAndItsTimerAway();
    void dismissWithNothingShownDoesNothing();
    void centerGoneBeforeTheTimerIsLeftAlone();

    // Status rules.
    void tintNames_data();
    void tintNames();
    void progressDisplayText_data();
    void progressDisplayText();
    void statusEquality_data();
    void statusEquality();

    // Status dismissal.
    void hudAndToastClearAfterTheDelay_data();
    void hudAndToastClearAfterTheDelay();
    void progressIsNeverClearedByTheOverlay();
    void hudReplacedByProgressKeepsTheProgress();
    void differentHudGetsAFullWait();
    void equalHudDoesNotLengthenTheWait();
    void clearedAndSetAgainWaitsAnew();
    void noStatusSchedulesNothing();
    void toastActionRunsOnceAndClearsAtOnce();
    void actionSettingANewStatusKeepsIt();
    void stateGoneDuringTheWaitIsLeftAlone();
};

// Follows one toast through its whole life: shown with one change signal, cleared with a second.
void TestStatusModels::toastDismissesItselfAfterEightSeconds()
{
    testsupport::ManualSleeper sleeper;
    ToastCenter center(8s, sleeper);
    QSignalSpy changed(&center, &ToastCenter::currentChanged);
    QVERIFY(!center.current());

    const RunnerToast blog = toast(QStringLiteral("b1"), QStringLiteral("Blog"),
                                   RunnerToastKind::live(QStringLiteral("https://blog.example")));
    center.show(blog);
    QCOMPARE(center.current(), blog);
    QCOMPARE(changed.count(), 1);
    QVERIFY(center.isDismissalPending());

    // Both sides of the limit: at 7999 ms the toast still stands, and one millisecond later, at
    // 8000, it is gone.
    sleeper.advance(7999ms);
    QCOMPARE(center.current(), blog);
    sleeper.advance(1ms);
    QVERIFY(!center.current());
    QCOMPARE(changed.count(), 2);
    QVERIFY(!center.isDismissalPending());
    // One wait of the full length was asked for, not a series of short ones.
    QCOMPARE(sleeper.requests(), std::vector<std::chrono::milliseconds>{8000ms});
}

// The first toast is shown at 0 s and the second at 5 s, so the first wait would end at 8 s and
// the second ends at 13 s.
void TestStatusModels::secondShowReplacesAndRestartsTheTimer()
{
    testsupport::ManualSleeper sleeper;
    ToastCenter center(8s, sleeper);
    QSignalSpy changed(&center, &ToastCenter::currentChanged);
    const RunnerToast first =
        toast(QStringLiteral("b1"), QStringLiteral("Blog"), RunnerToastKind::failed());
    const RunnerToast second =
        toast(QStringLiteral("b2"), QStringLiteral("Shop"), RunnerToastKind::runningNoLink());

    center.show(first);
    sleeper.advance(5s);
    center.show(second);
    QCOMPARE(center.current(), second);
    // One signal for each show. The replacement is a single change, with no empty state reported
    // in between.
    QCOMPARE(changed.count(), 2);
    settle();
    // Checked after settle(), because the cancelled wait leaves the sleeper only once the event
    // loop has run. What remains is the second toast's wait.
    QCOMPARE(sleeper.pendingCount(), 1);

    // The first toast's timer would have ended here; it must not clear the second one.
    sleeper.advance(3s);
    QCOMPARE(center.current(), second);
    // 5 s + 3 s + 4.999 s = 12.999 s, one millisecond before the second toast's end.
    sleeper.advance(4999ms);
    QCOMPARE(center.current(), second);
    sleeper.advance(1ms);
    QVERIFY(!center.current());
    QCOMPARE(changed.count(), 3);
}

// Shown at 0 s and again at 6 s. At 12 s the toast still stands, although the first wait would
// have ended at 8 s, and it goes at 14 s.
void TestStatusModels::equalToastKeepsTheCardAndRestartsTheTimer()
{
    testsupport::ManualSleeper sleeper;
    ToastCenter center(8s, sleeper);
    QSignalSpy changed(&center, &ToastCenter::currentChanged);
    const RunnerToast blog =
        toast(QStringLiteral("b1"), QStringLiteral("Blog"), RunnerToastKind::runningNoLink());

    center.show(blog);
    sleeper.advance(6s);
    // A copy is passed, so the match rests on the toast's value and not on its being the same
    // object.
    center.show(RunnerToast(blog));
    // No second signal: listeners are not told of an equal toast, even though its time starts
    // afresh.
    QCOMPARE(changed.count(), 1);
    sleeper.advance(6s);
    QCOMPARE(center.current(), blog);
    sleeper.advance(2s);
    QVERIFY(!center.current());
    QCOMPARE(changed.count(), 2);
}

void TestStatusModels::dismissTakesTheToastAndItsTimerAway()
{
    testsupport::ManualSleeper sleeper;
    ToastCenter center(8s, sleeper);
    QSignalSpy changed(&center, &ToastCenter::currentChanged);
    center.show(toast(QStringLiteral("b1"), QStringLiteral("Blog"), RunnerToastKind::failed()));
    sleeper.advance(2s);
    // Dismissal clears the toast at once and cancels its wait; the sleeper drops that wait after
    // settle().
    center.dismiss();
    QVERIFY(!center.current());
    QVERIFY(!center.isDismissalPending());
    QCOMPARE(changed.count(), 2);
    settle();
    QCOMPARE(sleeper.pendingCount(), 0);

    // A toast shown after the dismissal gets its own full time.
    const RunnerToast shop =
        toast(QStringLiteral("b2"), QStringLiteral("Shop"), RunnerToastKind::failed());
    center.show(shop);
    // The clock now stands at 8 s, where the dismissed toast's wait would have ended. The new one
    // was shown at 2 s and lasts until 10 s.
    sleeper.advance(6s);
    QCOMPARE(center.current(), shop);
    sleeper.advance(2s);
    QVERIFY(!center.current());
}

// With no toast there is no change to report and no wait to ask for, so neither the signal count
// nor the request list moves.
void TestStatusModels::dismissWithNothingShownDoesNothing()
{
    testsupport::ManualSleeper sleeper;
    ToastCenter center(8s, sleeper);
    QSignalSpy changed(&center, &ToastCenter::currentChanged);
    center.dismiss();
    QVERIFY(!center.current());
    QCOMPARE(changed.count(), 0);
    QVERIFY(sleeper.requests().empty());
}

void TestStatusModels::centerGoneBeforeTheTimerIsLeftAlone()
{
    testsupport::ManualSleeper sleeper;
    // Held by pointer so that it can be destroyed in the middle of the wait while the sleeper
    // lives on.
    auto center = std::make_unique<ToastCenter>(8s, sleeper);
    center->show(toast(QStringLiteral("b1"), QStringLiteral("Blog"), RunnerToastKind::failed()));
    center.reset();
    // The destroyed center cancels its wait, and the sleeper lets go of it only after the event
    // loop has run.
    settle();
    QCOMPARE(sleeper.pendingCount(), 0);
    sleeper.advance(10s); // nothing left to resume; the sanitizer leg catches a dangling frame
}

// Names are matched exactly and everything else falls back to green: "Red" fails on its case, "
// orange" on its leading space, and "purple" is not a known name.
void TestStatusModels::tintNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<StatusTint>("tint");
    QTest::newRow("red") << QStringLiteral("red") << StatusTint::red;
    QTest::newRow("orange") << QStringLiteral("orange") << StatusTint::orange;
    QTest::newRow("blue") << QStringLiteral("blue") << StatusTint::blue;
    QTest::newRow("green") << QStringLiteral("green") << StatusTint::green;
    QTest::newRow("empty") << QString() << StatusTint::green;
    QTest::newRow("capital Red") << QStringLiteral("Red") << StatusTint::green;
    QTest::newRow("BLUE") << QStringLiteral("BLUE") << StatusTint::green;
    QTest::newRow("padded") << QStringLiteral(" orange") << StatusTint::green;
    QTest::newRow("purple") << QStringLiteral("purple") << StatusTint::green;
}

void TestStatusModels::tintNames()
{
    QFETCH(QString, name);
    QFETCH(StatusTint, tint);
    QCOMPARE(app::statusTint(name), tint);
}

// With no record or in the idle stage the text is the plain title and there is no bar. In another
// stage the stage decides the text and the bar is shown, with a general text for a stage that is
// not known.
void TestStatusModels::progressDisplayText_data()
{
    QTest::addColumn<std::optional<ComposeStartProgress>>("progress");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bar");
    const std::optional<ComposeStartProgress> none;
    QTest::newRow("no record") << none << QStringLiteral("Starting Blog") << false;
    // A percentage alone does not bring up the bar: at 40 percent the idle stage still shows only
    // the title.
    QTest::newRow("idle at 40") << std::optional(record(QStringLiteral("idle"), 40))
                                << QStringLiteral("Starting Blog") << false;
    // The stalled mark adds nothing while idle; in the pulling stage it appends the "still
    // working" words to the stage text.
    QTest::newRow("idle stalled") << std::optional(record(QStringLiteral("idle"), 0, true))
                                  << QStringLiteral("Starting Blog") << false;
    QTest::newRow("pulling") << std::optional(record(QStringLiteral("pulling"), 30))
                             << QStringLiteral("Downloading image\u2026") << true;
    QTest::newRow("pulling stalled")
        << std::optional(record(QStringLiteral("pulling"), 30, true))
        << QStringLiteral("Downloading image\u2026 \u2014 still working") << true;
    QTest::newRow("unknown stage") << std::optional(record(QStringLiteral("warming"), 5))
                                   << QStringLiteral("Preparing\u2026") << true;
}

void TestStatusModels::progressDisplayText()
{
    QFETCH(std::optional<ComposeStartProgress>, progress);
    QFETCH(QString, text);
    QFETCH(bool, bar);
    // The title given here is the text that the rows without a stage expect back unchanged.
    QCOMPARE(app::progressDisplayText(QStringLiteral("Starting Blog"), progress), text);
    QCOMPARE(app::progressShowsBar(progress), bar);
}

// The equality rule matters to the dismissal tests below: setting an equal status again keeps the
// running wait, while a different one starts its own. So each field has to count.
void TestStatusModels::statusEquality_data()
{
    QTest::addColumn<StatusKind>("a");
    QTest::addColumn<StatusKind>("b");
    QTest::addColumn<bool>("equal");
    const QString s = QStringLiteral("checkmark.circle.fill");
    const QString t = QStringLiteral("Saved");
    const QString g = QStringLiteral("green");
    QTest::newRow("same hud") << StatusKind::hud(s, t, g) << StatusKind::hud(s, t, g) << true;
    QTest::newRow("hud tint") << StatusKind::hud(s, t, g)
                              << StatusKind::hud(s, t, QStringLiteral("red")) << false;
    QTest::newRow("hud vs toast") << StatusKind::hud(s, t, g)
                                  << StatusKind::toast(s, t, std::nullopt, g) << false;
    // No action and an action with empty text are two different toasts.
    QTest::newRow("toast no action vs empty action")
        << StatusKind::toast(s, t, std::nullopt, g) << StatusKind::toast(s, t, QString(), g)
        << false;
    QTest::newRow("same toast") << StatusKind::toast(s, t, QStringLiteral("Undo"), g)
                                << StatusKind::toast(s, t, QStringLiteral("Undo"), g) << true;
    const ComposeStartProgress base = record(QStringLiteral("pulling"), 30);
    // Makes a status whose record differs from the base in just the field that the given change
    // sets. The base is copied first, so the rows do not affect one another.
    auto changed = [&](auto change) {
        ComposeStartProgress other = base;
        change(other);
        return StatusKind::progress(t, other);
    };
    QTest::newRow("same progress")
        << StatusKind::progress(t, base) << StatusKind::progress(t, base) << true;
    // A missing record is not equal to a present one, even under the same title.
    QTest::newRow("progress without record")
        << StatusKind::progress(t) << StatusKind::progress(t, base) << false;
    QTest::newRow("progress id") << StatusKind::progress(t, base)
                                 << changed([](auto& p) { p.bucketId = QStringLiteral("b2"); })
                                 << false;
    QTest::newRow("progress stage")
        << StatusKind::progress(t, base)
        << changed([](auto& p) { p.stage = QStringLiteral("idle"); }) << false;
    QTest::newRow("progress percent")
        << StatusKind::progress(t, base) << changed([](auto& p) { p.percent = 31; }) << false;
    QTest::newRow("progress detail")
        << StatusKind::progress(t, base)
        << changed([](auto& p) { p.detail = QStringLiteral("layer 2/5"); }) << false;
    QTest::newRow("progress stalled")
        << StatusKind::progress(t, base) << changed([](auto& p) { p.stalled = true; }) << false;
}

void TestStatusModels::statusEquality()
{
    QFETCH(StatusKind, a);
    QFETCH(StatusKind, b);
    QFETCH(bool, equal);
    // Compared both ways round, so a comparison that depends on the order of its operands fails.
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
}

// A hud and a toast follow the same rule, also when the toast carries an action that nobody
// presses.
void TestStatusModels::hudAndToastClearAfterTheDelay_data()
{
    QTest::addColumn<StatusKind>("status");
    QTest::newRow("hud") << StatusKind::hud(QStringLiteral("checkmark.circle.fill"),
                                            QStringLiteral("Saved"), QStringLiteral("green"));
    QTest::newRow("toast") << StatusKind::toast(QStringLiteral("xmark.octagon.fill"),
                                                QStringLiteral("Check failed"),
                                                QStringLiteral("Retry"), QStringLiteral("red"));
}

void TestStatusModels::hudAndToastClearAfterTheDelay()
{
    QFETCH(StatusKind, status);
    testsupport::ManualSleeper sleeper;
    // The delay is given in seconds: 1.5 becomes the single wait of 1500 ms checked at the end.
    StatusState state(1.5, sleeper);
    QSignalSpy changed(&state, &StatusState::statusChanged);
    state.setStatus(status);
    QCOMPARE(changed.count(), 1);
    QVERIFY(state.isDismissalPending());
    // At 1499 ms the status still stands, and the next millisecond clears it.
    sleeper.advance(1499ms);
    QCOMPARE(state.status(), status);
    sleeper.advance(1ms);
    QVERIFY(!state.status());
    QCOMPARE(changed.count(), 2);
    QCOMPARE(sleeper.requests(), std::vector<std::chrono::milliseconds>{1500ms});
    QVERIFY(!state.isDismissalPending());
}

// A progress status stays until something else replaces or clears it. No wait is asked for, so
// even an hour changes nothing.
void TestStatusModels::progressIsNeverClearedByTheOverlay()
{
    testsupport::ManualSleeper sleeper;
    StatusState state(1.5, sleeper);
    const StatusKind progress = StatusKind::progress(QStringLiteral("Starting Blog"));
    state.setStatus(progress);
    QVERIFY(!state.isDismissalPending());
    sleeper.advance(1h);
    QCOMPARE(state.status(), progress);
    QVERIFY(sleeper.requests().empty());
}

void TestStatusModels::hudReplacedByProgressKeepsTheProgress()
{
    testsupport::ManualSleeper sleeper;
    StatusState state(1.5, sleeper);
    state.setStatus(StatusKind::hud(QStringLiteral("checkmark.circle.fill"),
                                    QStringLiteral("Saved"), QStringLiteral("green")));
    sleeper.advance(1s);
    const StatusKind progress =
        StatusKind::progress(QStringLiteral("Starting"), record(QStringLiteral("pulling"), 10));
    // Set at 1 s, half a second before the hud's wait would end. The hud's wait has to be
    // cancelled here, or it would clear the progress at 1.5 s.
    state.setStatus(progress);
    QVERIFY(!state.isDismissalPending());
    settle();
    sleeper.advance(10s);
    // Runs the event loop once more, so that a late clearing still in the queue would show before
    // the check.
    settle();
    QCOMPARE(state.status(), progress);
}

// The second hud comes at 1 s and gets its own 1.5 s. It outlives the first wait's end at 1.5 s,
// still stands at 2.499 s and goes at 2.5 s.
void TestStatusModels::differentHudGetsAFullWait()
{
    testsupport::ManualSleeper sleeper;
    StatusState state(1.5, sleeper);
    const QString symbol = QStringLiteral("checkmark.circle.fill");
    state.setStatus(StatusKind::hud(symbol, QStringLiteral("Saved"), QStringLiteral("green")));
    sleeper.advance(1s);
    const StatusKind second =
        StatusKind::hud(symbol, QStringLiteral("Saved again"), QStringLiteral("green"));
    state.setStatus(second);
    settle();
    sleeper.advance(500ms); // the first wait's end
    QCOMPARE(state.status(), second);
    sleeper.advance(999ms);
    QCOMPARE(state.status(), second);
    sleeper.advance(1ms);
    QVERIFY(!state.status());
}

// Set at 0 s and again at 1 s, the hud still goes at 1.5 s, not at 2.5 s. ToastCenter does the
// opposite and restarts the time for an equal toast.
void TestStatusModels::equalHudDoesNotLengthenTheWait()
{
    testsupport::ManualSleeper sleeper;
    StatusState state(1.5, sleeper);
    QSignalSpy changed(&state, &StatusState::statusChanged);
    const StatusKind hud = StatusKind::hud(QStringLiteral("checkmark.circle.fill"),
                                           QStringLiteral("Saved"), QStringLiteral("green"));
    state.setStatus(hud);
    sleeper.advance(1s);
    state.setStatus(hud);
    QCOMPARE(changed.count(), 1);
    sleeper.advance(500ms);
    QVERIFY(!state.status());
    // The repeated call asked for no second wait.
    QCOMPARE(sleeper.requests().size(), 1u);
}

// The clearing in between makes the equal hud count as new. Set again at 1 s, it passes the old
// end at 1.5 s, still stands at 2 s and goes at 2.5 s.
void TestStatusModels::clearedAndSetAgainWaitsAnew()
{
    testsupport::ManualSleeper sleeper;
    StatusState state(1.5, sleeper);
    const StatusKind hud = StatusKind::hud(QStringLiteral("checkmark.circle.fill"),
                                           QStringLiteral("Saved"), QStringLiteral("green"));
    state.setStatus(hud);
    sleeper.advance(1s);
    state.setStatus(std::nullopt);
    QVERIFY(!state.isDismissalPending());
    state.setStatus(hud);
    settle();
    sleeper.advance(1s);
    QCOMPARE(state.status(), hud);
    sleeper.advance(500ms);
    QVERIFY(!state.status());
}

// Setting no status over no status is not a change, so there is no signal and no wait.
void TestStatusModels::noStatusSchedulesNothing()
{
    testsupport::ManualSleeper sleeper;
    StatusState state(1.5, sleeper);
    QSignalSpy changed(&state, &StatusState::statusChanged);
    state.setStatus(std::nullopt);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!state.isDismissalPending());
    QVERIFY(sleeper.requests().empty());
}

// triggerAction() is given the status that was pressed and runs the action only for a toast that
// is still the current status, so a press on an outdated card has no effect.
void TestStatusModels::toastActionRunsOnceAndClearsAtOnce()
{
    testsupport::ManualSleeper sleeper;
    StatusState state(1.5, sleeper);
    int actions = 0;
    state.setOnAction([&actions] { ++actions; });
    const StatusKind toastStatus =
        StatusKind::toast(QStringLiteral("xmark.octagon.fill"), QStringLiteral("Check failed"),
                          QStringLiteral("Retry"), QStringLiteral("red"));

    // Nothing to run for a hud or a stale toast.
    const StatusKind hud = StatusKind::hud(QStringLiteral("checkmark.circle.fill"),
                                           QStringLiteral("Saved"), QStringLiteral("green"));
    state.setStatus(hud);
    state.triggerAction(hud);
    // Here the hud is the current status, so the toast passed in is not the one on show.
    state.triggerAction(toastStatus);
    QCOMPARE(actions, 0);
    QCOMPARE(state.status(), hud);

    state.setStatus(toastStatus);
    // Well inside the 1.5 s delay, so it is the action and not the timer that clears the toast.
    sleeper.advance(200ms);
    state.triggerAction(toastStatus);
    QCOMPARE(actions, 1);
    QVERIFY(!state.status());
    // The wait goes with the toast. Left open, it could end during a later status.
    QVERIFY(!state.isDismissalPending());
    // A second press while the card leaves.
    state.triggerAction(toastStatus);
    QCOMPARE(actions, 1);
}

// The action sets a new status while triggerAction() is still at work. Clearing the toast after
// the action without looking at what is current would wipe the new status.
void TestStatusModels::actionSettingANewStatusKeepsIt()
{
    testsupport::ManualSleeper sleeper;
    StatusState state(1.5, sleeper);
    const StatusKind progress = StatusKind::progress(QStringLiteral("Retrying"));
    // The callback refers to the state that holds it, so the reference stays valid as long as the
    // callback does. The progress is copied in.
    state.setOnAction([&state, progress] { state.setStatus(progress); });
    const StatusKind toastStatus =
        StatusKind::toast(QStringLiteral("xmark.octagon.fill"), QStringLiteral("Check failed"),
                          QStringLiteral("Retry"), QStringLiteral("red"));
    state.setStatus(toastStatus);
    state.triggerAction(toastStatus);
    QCOMPARE(state.status(), progress);
}

void TestStatusModels::stateGoneDuringTheWaitIsLeftAlone()
{
    testsupport::ManualSleeper sleeper;
    auto state = std::make_unique<StatusState>(1.5, sleeper);
    state->setStatus(StatusKind::hud(QStringLiteral("checkmark.circle.fill"),
                                     QStringLiteral("Saved"), QStringLiteral("green")));
    // Goes while the hud's wait is open. The wait has to be cancelled with it, since its end would
    // otherwise act on a destroyed object.
    state.reset();
    settle();
    QCOMPARE(sleeper.pendingCount(), 0);
    // Moves past the 1.5 s at which the hud would have been cleared.
    sleeper.advance(5s);
}

// The core application object this macro creates is enough here: settle() needs its event loop,
// and none of the models needs a screen.
QTEST_GUILESS_MAIN(TestStatusModels)
#include "tst_statusmodels.moc"
