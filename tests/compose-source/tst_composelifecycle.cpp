// The compose lifecycle panel of a docker Runner against the guest simulator: every action with
// its progress and outcome, the guest's start progress polled on a manual sleeper, the wait for
// the guest's Docker runtime and its one retry, the enable rules, and screenshots of each state.
#include "../app/Screenshot.h"
#include "ComposeFixture.h"

#include "widgets/StatusOverlay.h"
#include "widgets/ViewStyle.h"
#include "compose-source/views/ComposeLayout.h"
#include "compose-source/views/ComposePanel.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using composetest::awaitTask;
using composetest::Fixture;

namespace {

// Looks a button up by its object name anywhere below root. It gives null when no child matches,
// and the tests dereference the result directly, so a renamed button crashes a test instead of
// failing a comparison.
QPushButton* button(QWidget& root, const char* name)
{
    return root.findChild<QPushButton*>(QString::fromLatin1(name));
}

// The layout gets the fixture's manual sleeper, so card timeouts and polling waits pass when a
// test advances it, not in real time. It also holds on to the editor and the sleeper, so the
// callers declare it after both and it is destroyed first. It is shown because one test searches
// for a visible button.
std::unique_ptr<ComposeLayout> layoutFor(ConfigEditor& editor, Fixture& f)
{
    auto layout = std::make_unique<ComposeLayout>(editor, ComposeFrameParts{}, f.sleeper);
    layout->resize(1000, 640);
    layout->show();
    return layout;
}

// Returns a placeholder instead of dereferencing null, because QTRY_COMPARE calls this repeatedly
// while the editor still shows another kind of status or none. A failed comparison then prints
// which card was missing.
QString hudTitle(const ConfigEditor& editor)
{
    const auto* hud = editor.status() ? editor.status()->asHud() : nullptr;
    return hud ? hud->title : QStringLiteral("<no hud>");
}

QString toastMessage(const ConfigEditor& editor)
{
    const auto* toast = editor.status() ? editor.status()->asToast() : nullptr;
    return toast ? toast->message : QStringLiteral("<no toast>");
}

QString progressTitle(const ConfigEditor& editor)
{
    const auto* progress = editor.status() ? editor.status()->asProgress() : nullptr;
    return progress ? progress->title : QStringLiteral("<no progress>");
}

// The full set that has to be disabled while an action is busy. A new lifecycle button belongs
// here too, or the busy checks will not cover it.
const char* const lifecycleButtons[] = {"compose-run", "compose-stop", "compose-update",
                                        "compose-down", "compose-recreate"};

} // namespace

// Qt Test runs each slot once per row of its _data partner, and each run builds its own Fixture,
// so no guest state carries over. Two manual clocks drive the tests: f.sim.clock moves the guest
// (start stages, runtime install, delayed answers) and f.sleeper moves the app's own waits (polls,
// card timeouts). A test picks the order of events by choosing which clock to move first. QTRY
// macros are still needed after that, because requests and answers pass through the event loop.
class TestComposeLifecycle final : public QObject {
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
    void enableRules_data();
    void enableRules();
    void runPollsTheStartProgress();
    void lateStartProgressNeverReplacesTheOutcome();
    void actionsEndInTheirCards_data();
    void actionsEndInTheirCards();
    void failuresEndInToasts_data();
    void failuresEndInToasts();
    void recreateStartsOnlyAfterTheGuestTookTheStackDown();
    void dockerRuntimeWatch_data();
    void dockerRuntimeWatch();
    void installRetryHappensOnce_data();
    void installRetryHappensOnce();
    void screenshotsOfEachState();
};

// The type matters for Run alone in these rows: docker and docker-compose speak of a stack, while
// static or a missing type gives the plain "Starting…". The last row covers a title without
// wording of its own, which falls back to the title itself, as in "Install…" and "Install done".
void TestComposeLifecycle::texts_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QString>("success");
    QTest::newRow("run docker") << "Run"
                                << "docker"
                                << "Starting the stack…"
                                << "Running";
    QTest::newRow("run compose") << "Run"
                                 << "docker-compose"
                                 << "Starting the stack…"
                                 << "Running";
    QTest::newRow("run static") << "Run"
                                << "static"
                                << "Starting…"
                                << "Running";
    QTest::newRow("run no type") << "Run"
                                 << ""
                                 << "Starting…"
                                 << "Running";
    QTest::newRow("stop") << "Stop"
                          << "docker"
                          << "Stopping…"
                          << "Stopped";
    QTest::newRow("down") << "Down"
                          << "docker"
                          << "Taking the stack down…"
                          << "Stack down";
    QTest::newRow("recreate") << "Recreate"
                              << "docker"
                              << "Recreating…"
                              << "Recreated";
    QTest::newRow("update") << "Update"
                            << "docker"
                            << "Pulling images…"
                            << "Updated";
    QTest::newRow("other") << "Install"
                           << "wasm"
                           << "Install…"
                           << "Install done";
}

void TestComposeLifecycle::texts()
{
    QFETCH(QString, title);
    QFETCH(QString, type);
    QFETCH(QString, progress);
    QFETCH(QString, success);
    // An empty cell in the table stands for a Runner that lists no type, which the lifecycle code
    // takes as nullopt and not as an empty string.
    const std::optional<QString> listed = type.isEmpty() ? std::nullopt : std::optional(type);
    QCOMPARE(ComposeLifecycle::progressTitle(title, listed), progress);
    QCOMPARE(ComposeLifecycle::pastTense(title), success);

    // 140 characters over the whole text, counted as characters (an emoji is one).
    const QString prefix = QStringLiteral("Run failed — ");
    // The prefix has 13 characters, so 127 are left for the error. This text fits exactly and must
    // stay whole; the 200 characters below must be cut to the first 127, with no ellipsis added.
    const QString exact = QString(140 - prefix.size(), u'x');
    QCOMPARE(ComposeLifecycle::failureText(QStringLiteral("Run"), exact).size(), 140);
    const QString longer = QString(200, u'y');
    QCOMPARE(ComposeLifecycle::failureText(QStringLiteral("Run"), longer),
             prefix + QString(140 - prefix.size(), u'y'));
    // 13 + 120 + 10 gives 143 characters, so three of the ten whales must go. In UTF-16 units the
    // text is 147 long, as each whale takes two; a cut at 140 units would split the fourth whale's
    // surrogate pair and leave 137 code points.
    const QString emoji = QString(120, u'z') + QStringLiteral("🐳🐳🐳🐳🐳🐳🐳🐳🐳🐳");
    QCOMPARE(ComposeLifecycle::failureText(QStringLiteral("Run"), emoji).toUcs4().size(), 140);
}

// The state travels as an int and is cast back in the test, so the enum needs no metatype
// registration. Run is refused for degraded and starting as well as for running, with the same
// help text, while failed and unknown still allow it.
void TestComposeLifecycle::enableRules_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("runEnabled");
    QTest::addColumn<QString>("runHelp");
    const QString start = QStringLiteral(
        "Start the stack (docker compose up). Brings every service up on its allocated port.");
    const QString already = QStringLiteral("This stack is already running.");
    QTest::newRow("stopped") << int(RollupState::stopped) << true << start;
    QTest::newRow("failed") << int(RollupState::failed) << true << start;
    QTest::newRow("unknown") << int(RollupState::unknown) << true << start;
    QTest::newRow("running") << int(RollupState::running) << false << already;
    QTest::newRow("degraded") << int(RollupState::degraded) << false << already;
    QTest::newRow("starting") << int(RollupState::starting) << false << already;
}

void TestComposeLifecycle::enableRules()
{
    QFETCH(int, state);
    QFETCH(bool, runEnabled);
    QFETCH(QString, runHelp);
    Fixture f;
    const QString id = f.create(QStringLiteral("docker-compose"));
    // Running is reached by a real start, and a new Runner is already stopped. The other states
    // are forced on the simulator, which may refuse, hence the check.
    if (RollupState(state) == RollupState::running)
        awaitTask(f.model.start(f.bucket(id)));
    else if (RollupState(state) != RollupState::stopped)
        QVERIFY(f.sim.sim.forceRunnerState(id, RollupState(state)));
    // Forced states change the guest alone, so the model has to fetch them before the editor is
    // made from its bucket.
    awaitTask(f.model.refresh());
    auto editor = f.editor(id);
    auto layout = layoutFor(*editor, f);
    QCOMPARE(button(*layout, "compose-run")->isEnabled(), runEnabled);
    QCOMPARE(button(*layout, "compose-run")->toolTip(), runHelp);
    // Stop is the exact opposite of Run in each of the six states, so one of the two is on
    // whenever no action is busy.
    QCOMPARE(button(*layout, "compose-stop")->isEnabled(), !runEnabled);
    for (const char* name : {"compose-update", "compose-down", "compose-recreate"})
        QVERIFY2(button(*layout, name)->isEnabled(), name);

    // While any action runs, all five wait, whatever the state.
    editor->setComposeBusy(true);
    for (const char* name : lifecycleButtons)
        QVERIFY2(!button(*layout, name)->isEnabled(), name);
    // The destructive ones look off as well: their red is for when they can be used.
    const QColor red = ViewStyle::failureRed();
    for (const char* name : {"compose-down", "compose-recreate"}) {
        // Both colour groups are read from one palette. Comparing the Disabled group too catches a
        // red set for all groups at once, which would leave a greyed-out Down looking usable.
        const QPalette palette = button(*layout, name)->palette();
        QCOMPARE(palette.color(QPalette::Active, QPalette::ButtonText), red);
        QVERIFY2(palette.color(QPalette::Disabled, QPalette::ButtonText) != red, name);
    }
    editor->setComposeBusy(false);
    // Ending the busy state must bring back the rule for the Runner's state, not simply enable
    // everything.
    QCOMPARE(button(*layout, "compose-run")->isEnabled(), runEnabled);
}

void TestComposeLifecycle::runPollsTheStartProgress()
{
    // Each stage of the guest's start waits for the test.
    Fixture f(composetest::simOptions(true, 1s));
    const QString id = f.create(QStringLiteral("docker-compose"));
    auto editor = f.editor(id);
    auto layout = layoutFor(*editor, f);

    // Busy is checked straight after the click with no waiting, so the panel must set it
    // synchronously. Otherwise a second click could slip in before the event loop runs.
    button(*layout, "compose-run")->click();
    QVERIFY(editor->composeBusy());
    for (const char* name : lifecycleButtons)
        QVERIFY2(!button(*layout, name)->isEnabled(), name);
    // The first request goes out at once and its answer fills the card.
    QTRY_COMPARE(f.requests("GET", u"/buckets/" + id + u"/start-progress"), 1);
    // The status can be empty or of another kind while this is polled, so each part is tested
    // before the next is dereferenced.
    QTRY_VERIFY(editor->status() && editor->status()->asProgress() &&
                editor->status()->asProgress()->composeProgress);
    QCOMPARE(progressTitle(*editor), QStringLiteral("Starting the stack…"));
    // The first request may reach the guest before the start does.
    const QString firstStage = editor->status()->asProgress()->composeProgress->stage;
    QVERIFY2(firstStage == u"preparing" || firstStage == u"idle", qPrintable(firstStage));
    // Wait until the poller is really asleep before moving time; an advance made earlier would
    // find no wait to end, and the second request would not follow.
    QTRY_COMPARE(f.sleeper.pendingCount(), 1);
    QCOMPARE(f.sleeper.requests().back(), 1500ms);

    // The guest moves on; 1.5 s later the card follows.
    QVERIFY(f.sim.clock.runNext());
    // The guest has to move before the sleeper does. The other way round, the second poll could
    // read the old stage and the "pulling" check would have to wait for a third one that nobody
    // triggers.
    f.sleeper.advance(1500ms);
    QTRY_COMPARE(f.requests("GET", u"/buckets/" + id + u"/start-progress"), 2);
    QTRY_COMPARE(editor->status()->asProgress()->composeProgress->stage, QStringLiteral("pulling"));
    QCOMPARE(editor->status()->asProgress()->composeProgress->percent, 30);

    // The start ends: the poller stops, the card says so.
    f.sim.clock.runAll();
    QTRY_COMPARE(hudTitle(*editor), QStringLiteral("Running"));
    QVERIFY(!editor->composeBusy());
    QCOMPARE(f.bucket(id).state, QStringLiteral("running"));
    // The count is taken after the outcome and compared again below. Ten seconds would cover six
    // more polls of 1.5 s, so a poller left running would show up. The short real wait gives a
    // stray request time to arrive, since an absence cannot be waited for with QTRY.
    const int polls = f.requests("GET", u"/buckets/" + id + u"/start-progress");
    // No request after the outcome; the card goes after its 1.5 s.
    f.sleeper.advance(10s);
    QTest::qWait(20);
    QCOMPARE(f.requests("GET", u"/buckets/" + id + u"/start-progress"), polls);
    QTRY_VERIFY(!editor->status());
}

// Covers the race between two answers: the start finishes while the progress request is still
// open, and the progress answer then comes in after the final card.
void TestComposeLifecycle::lateStartProgressNeverReplacesTheOutcome()
{
    Fixture f;
    const QString id = f.create(QStringLiteral("docker-compose"));
    auto editor = f.editor(id);
    auto layout = layoutFor(*editor, f);
    // The guest answers the progress request only when the test lets it.
    guestsim::GuestSimulator::Fault slow;
    // A fault takes the path from /poc/local on, while the request counts in these tests use the
    // shorter ending. With a delay but no status set, the guest still answers 200, just late on
    // its own clock.
    slow.path = u"/poc/local/buckets/" + id + u"/start-progress";
    slow.delay = 5s;
    f.sim.sim.addFault(slow);

    button(*layout, "compose-run")->click();
    QTRY_COMPARE(hudTitle(*editor), QStringLiteral("Running"));
    QTRY_COMPARE(f.requests("GET", u"/buckets/" + id + u"/start-progress"), 1);
    // Releases the held answer. The sleeper is deliberately left alone in this test, because
    // advancing it would time out the "Running" card whose survival is being checked.
    f.sim.clock.runAll();
    // A request is listed as soon as it reaches the guest, so its presence proves nothing about
    // the answer; the 200 status does. Looking at the first match is enough because exactly one
    // such request was counted above.
    const auto answered = [&f, &id] {
        for (const auto& request : f.sim.sim.requests()) {
            if (request.path.endsWith(u"/buckets/" + id + u"/start-progress"))
                return request.status == 200;
        }
        return false;
    };
    QTRY_VERIFY(answered());
    QTest::qWait(20);
    QCOMPARE(hudTitle(*editor), QStringLiteral("Running"));
}

// The actions column lists what reached the guest's compose action endpoint. Run and Stop have
// endpoints of their own, so their lists are empty. Recreate shows just "down" because its second
// half is an ordinary start, which is also why it ends in running.
void TestComposeLifecycle::actionsEndInTheirCards_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<bool>("startRunning");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QString>("success");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("finalState");
    QTest::newRow("run") << "compose-run" << false << "Starting the stack…"
                         << "Running" << QStringList() << "running";
    QTest::newRow("stop") << "compose-stop" << true << "Stopping…"
                          << "Stopped" << QStringList() << "stopped";
    QTest::newRow("update") << "compose-update" << true << "Pulling images…"
                            << "Updated" << QStringList{QStringLiteral("pull")} << "running";
    QTest::newRow("down") << "compose-down" << true << "Taking the stack down…"
                          << "Stack down" << QStringList{QStringLiteral("down")} << "stopped";
    QTest::newRow("recreate") << "compose-recreate" << true << "Recreating…"
                              << "Recreated" << QStringList{QStringLiteral("down")} << "running";
}

void TestComposeLifecycle::actionsEndInTheirCards()
{
    QFETCH(QString, buttonName);
    QFETCH(bool, startRunning);
    QFETCH(QString, progress);
    QFETCH(QString, success);
    QFETCH(QStringList, actions);
    QFETCH(QString, finalState);
    Fixture f;
    const QString id = f.create(QStringLiteral("docker-compose"));
    // Stop is disabled for a stopped Runner, so its row needs a started stack; a click on a
    // disabled button would do nothing. Run needs the opposite.
    if (startRunning)
        awaitTask(f.model.start(f.bucket(id)));
    auto editor = f.editor(id);
    auto layout = layoutFor(*editor, f);
    QSignalSpy statuses(editor.get(), &ConfigEditor::statusChanged);

    button(*layout, buttonName.toLatin1().constData())->click();
    // Checked without waiting: the progress card must be up when the click returns, before any
    // answer from the guest can replace it.
    QCOMPARE(progressTitle(*editor), progress);
    QTRY_COMPARE(hudTitle(*editor), success);
    QVERIFY(!editor->composeBusy());
    QCOMPARE(editor->status()->asHud()->symbol, QStringLiteral("checkmark.circle.fill"));
    QCOMPARE(editor->status()->asHud()->tintName, QStringLiteral("green"));
    QCOMPARE(f.composeActions(), actions);
    // Fetches the state from the guest again, so the comparison shows what the action did there
    // and not what the model assumed.
    awaitTask(f.model.refresh());
    QCOMPARE(f.bucket(id).state, finalState);
    // The overlay shows the card, then clears it after 1.5 s.
    QVERIFY(layout->overlay()->status() == editor->status());
    f.sleeper.advance(1500ms);
    QTRY_VERIFY(!editor->status());
}

// Two kinds of failure are covered. An error status puts the guest's own error text in the toast,
// while a 200 with success false has no text to show and gives the general hint to open Logs. The
// last row is an exception: a missing Docker runtime gets advice in place of the guest's words.
void TestComposeLifecycle::failuresEndInToasts_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QString>("faultPath"); // after the Runner's path
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("toast");
    QTest::newRow("stop refused") << "compose-stop"
                                  << "stop" << 500 << QByteArray(R"({"error":"the stack is busy"})")
                                  << "Stop failed — the stack is busy";
    QTest::newRow("update answered false")
        << "compose-update"
        << "compose/action" << 200 << QByteArray(R"({"success":false,"action":"pull"})")
        << "Update reported an error — open Logs for details.";
    QTest::newRow("down refused") << "compose-down"
                                  << "compose/action" << 500
                                  << QByteArray(R"({"error":"no such network"})")
                                  << "Down failed — no such network";
    // The prefix "Run failed — " takes 13 of the 140 characters, so 127 of the 200 e's remain.
    // This checks that the limit holds in the toast itself and not just in the text helper.
    QTest::newRow("long run failure")
        << "compose-run"
        << "start" << 500
        << QByteArray(R"({"error":")") + QByteArray(200, 'e') + QByteArray(R"("})")
        << QStringLiteral("Run failed — ") + QString(140 - 13, u'e');
    QTest::newRow("first run without the Docker runtime")
        << "compose-run"
        << "start" << 500 << QByteArray(R"({"error":"Docker runtime is not installed"})")
        << QStringLiteral("Run failed — the Docker runtime is not installed yet. Update installs "
                          "it (one-time, ~1–2 min).");
}

void TestComposeLifecycle::failuresEndInToasts()
{
    QFETCH(QString, buttonName);
    QFETCH(QString, faultPath);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, toast);
    Fixture f;
    const QString id = f.create(QStringLiteral("docker-compose"));
    // Stop needs a running stack to be enabled and Run a stopped one, so the Run rows stop it
    // again. This comes before the fault is added, which would otherwise hit the setup's own start
    // or stop.
    awaitTask(f.model.start(f.bucket(id)));
    if (buttonName == u"compose-run")
        awaitTask(f.model.stop(f.bucket(id)));
    auto editor = f.editor(id);
    auto layout = layoutFor(*editor, f);
    guestsim::GuestSimulator::Fault fault;
    fault.path = u"/poc/local/buckets/" + id + u'/' + faultPath;
    fault.status = status;
    fault.body = body;
    f.sim.sim.addFault(fault);

    button(*layout, buttonName.toLatin1().constData())->click();
    QTRY_COMPARE(toastMessage(*editor), toast);
    QVERIFY(!editor->composeBusy());
    const auto* shown = editor->status()->asToast();
    QCOMPARE(shown->actionTitle, std::optional<QString>(QStringLiteral("Logs")));
    QCOMPARE(shown->tintName, QStringLiteral("red"));
    QCOMPARE(shown->symbol, QStringLiteral("exclamationmark.triangle.fill"));

    // The toast's Logs opens the Runner's logs.
    QTRY_VERIFY(layout->overlay()->toast() != nullptr);
    QPushButton* logs = nullptr;
    // Searches by text and visibility because the toast's button is not reached by an object name
    // here. The loop has no break, so the last visible match is the one clicked.
    for (QPushButton* candidate : layout->findChildren<QPushButton*>()) {
        if (candidate->text() == u"Logs" && candidate->isVisible())
            logs = candidate;
    }
    QVERIFY(logs);
    logs->click();
    QCOMPARE(f.openLogsCalls, 1);
}

// Recreate is two requests, a down and then a start. Starting after a down that did not happen
// would report a recreated stack that was never taken down, so the count of starts is checked
// after each attempt.
void TestComposeLifecycle::recreateStartsOnlyAfterTheGuestTookTheStackDown()
{
    Fixture f;
    const QString id = f.create(QStringLiteral("docker-compose"));
    awaitTask(f.model.start(f.bucket(id)));
    auto editor = f.editor(id);
    auto layout = layoutFor(*editor, f);
    // The setup has already started the stack once, so later counts are compared with this value
    // and not with zero.
    const int startsBefore = f.requests("POST", u"/buckets/" + id + u"/start");
    guestsim::GuestSimulator::Fault fault;
    fault.path = u"/poc/local/buckets/" + id + u"/compose/action";
    fault.status = 200;
    fault.body = R"({"success":false,"action":"down"})";
    // One use only: each fault answers a single down, so the third attempt below reaches the
    // simulator's normal behaviour.
    fault.times = 1;
    f.sim.sim.addFault(fault);

    // The guest did not take the stack down: nothing was recreated, and the card says so.
    button(*layout, "compose-recreate")->click();
    QTRY_COMPARE(toastMessage(*editor),
                 QStringLiteral("Recreate reported an error — open Logs for details."));
    QCOMPARE(f.requests("POST", u"/buckets/" + id + u"/start"), startsBefore);

    // The request itself fails: the model's error text.
    fault.status = 500;
    fault.body = R"({"error":"docker is wedged"})";
    f.sim.sim.addFault(fault);
    f.sleeper.advance(1500ms);
    QTRY_VERIFY(button(*layout, "compose-recreate")->isEnabled());
    button(*layout, "compose-recreate")->click();
    QTRY_COMPARE(toastMessage(*editor), QStringLiteral("Recreate failed — docker is wedged"));
    QCOMPARE(f.requests("POST", u"/buckets/" + id + u"/start"), startsBefore);

    // Taken down, then started.
    f.sleeper.advance(1500ms);
    QTRY_VERIFY(button(*layout, "compose-recreate")->isEnabled());
    button(*layout, "compose-recreate")->click();
    QTRY_COMPARE(hudTitle(*editor), QStringLiteral("Recreated"));
    // Exactly one start over three attempts, which belongs to the one down that succeeded.
    QCOMPARE(f.requests("POST", u"/buckets/" + id + u"/start"), startsBefore + 1);
}

// The checks column is the number of status requests before the panel decides. Two are enough when
// the install ends, well or badly, between them. When the status keeps failing, the panel gives up
// after 90 checks 4 s apart, which is six minutes of sleeper time and next to none in reality.
void TestComposeLifecycle::dockerRuntimeWatch_data()
{
    QTest::addColumn<std::optional<QString>>("installError");
    QTest::addColumn<bool>("statusFails");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("checks");
    QTest::newRow("installed") << std::optional<QString>() << false << "Updated" << 2;
    QTest::newRow("install failed") << std::optional<QString>(QStringLiteral("disk full")) << false
                                    << "Docker runtime install failed — disk full." << 2;
    QTest::newRow("never answers")
        << std::optional<QString>() << true
        << "Still installing the Docker runtime — try again in a minute." << 90;
}

void TestComposeLifecycle::dockerRuntimeWatch()
{
    QFETCH(std::optional<QString>, installError);
    QFETCH(bool, statusFails);
    QFETCH(QString, outcome);
    QFETCH(int, checks);
    // The guest has no Docker runtime yet; its install takes two steps the test runs.
    guestsim::Options options = composetest::simOptions(false, 1s);
    options.dockerInstallError = installError;
    Fixture f(options);
    const QString id = f.create(QStringLiteral("docker-compose"));
    auto editor = f.editor(id);
    auto layout = layoutFor(*editor, f);
    // Makes each status request fail while the install itself goes on, so the panel cannot learn
    // how it ended. A failed check must count towards the limit without ending the watch.
    if (statusFails) {
        guestsim::GuestSimulator::Fault fault;
        fault.path = QStringLiteral("/runtime/docker/status");
        fault.status = 500;
        f.sim.sim.addFault(fault);
    }

    // The guest answers that it installs the runtime: the panel waits for it.
    button(*layout, "compose-update")->click();
    QTRY_COMPARE(progressTitle(*editor),
                 QStringLiteral("Installing the Docker runtime (one-time, ~1–2 min)…"));
    QVERIFY(editor->composeBusy());
    // Each round first waits for a pending 4 s sleep and then wakes it, so the panel sleeps before
    // it asks, the first time included. Waiting for the request count keeps the rounds in step;
    // without it the loop could run ahead of the panel.
    for (int check = 1; check <= checks; ++check) {
        QTRY_COMPARE(f.sleeper.pendingCount(), 1);
        QCOMPARE(f.sleeper.requests().back(), 4000ms);
        // This must come before the advance. If the install ended after it, the second check would
        // still see the runtime installing and a third would be needed.
        if (check == 2)
            f.sim.clock.runAll(); // the install ends between the first and second check
        f.sleeper.advance(4s);
        QTRY_COMPARE(f.requests("GET", QStringLiteral("/runtime/docker/status")), check);
    }
    // Busy has to last for the whole watch, or the user could start another action that the retry
    // would then collide with.
    QTRY_VERIFY(!editor->composeBusy());
    if (outcome == u"Updated")
        QCOMPARE(hudTitle(*editor), outcome);
    else
        QCOMPARE(toastMessage(*editor), outcome);
    // The action ran once more only when the runtime came.
    QCOMPARE(f.composeActions().size(), outcome == u"Updated" ? 2 : 1);
    // The watch has ended: time passing asks nothing more.
    f.sleeper.advance(40s);
    QTest::qWait(20);
    QCOMPARE(f.requests("GET", QStringLiteral("/runtime/docker/status")), checks);
}

// The guest reports an ongoing install in two ways: a start is refused with an error text, while a
// compose action answers 200 with provisioning set. Both must lead to the same wait. They end
// differently, as Run shows the guest's text and the other two show the general advice.
void TestComposeLifecycle::installRetryHappensOnce_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QString>("faultPath");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("run") << "compose-run"
                         << "start"
                         << QByteArray(R"({"error":"Installing the Docker runtime, hold on"})")
                         << 503 << "Run failed — Installing the Docker runtime, hold on";
    QTest::newRow("update") << "compose-update"
                            << "compose/action"
                            << QByteArray(
                                   R"({"success":false,"action":"pull","provisioning":true})")
                            << 200
                            << "Still installing the Docker runtime — try again in a minute.";
    QTest::newRow("recreate") << "compose-recreate"
                              << "compose/action"
                              << QByteArray(
                                     R"({"success":false,"action":"down","provisioning":true})")
                              << 200
                              << "Still installing the Docker runtime — try again in a minute.";
}

// Guards against an endless loop: with the runtime reported as installed and the action still
// refused, each retry could otherwise begin a new watch.
void TestComposeLifecycle::installRetryHappensOnce()
{
    QFETCH(QString, buttonName);
    QFETCH(QString, faultPath);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, outcome);
    // The guest keeps saying that it installs its runtime while its status says installed.
    Fixture f;
    const QString id = f.create(QStringLiteral("docker-compose"));
    auto editor = f.editor(id);
    auto layout = layoutFor(*editor, f);
    // No number of uses is set, so the fault answers the first request and the retry alike.
    guestsim::GuestSimulator::Fault fault;
    fault.path = u"/poc/local/buckets/" + id + u'/' + faultPath;
    fault.status = status;
    fault.body = body;
    f.sim.sim.addFault(fault);
    const QString path = u"/buckets/" + id + u'/' + faultPath;

    button(*layout, buttonName.toLatin1().constData())->click();
    QTRY_COMPARE(progressTitle(*editor),
                 QStringLiteral("Installing the Docker runtime (one-time, ~1–2 min)…"));
    QTRY_COMPARE(f.sleeper.pendingCount(), 1);
    f.sleeper.advance(4s);
    // One retry, then the outcome of what the guest answered; no second watch.
    QTRY_COMPARE(toastMessage(*editor), outcome);
    QVERIFY(!editor->composeBusy());
    // The click and its one retry make two. For Recreate both are downs, since the counted path is
    // the compose action and not the start.
    QCOMPARE(f.requests("POST", path), 2);
    QCOMPARE(f.requests("GET", QStringLiteral("/runtime/docker/status")), 1);
    // A second watch would wake after these 4 s and could retry again, so the count is checked
    // once more after them.
    f.sleeper.advance(4s);
    QTest::qWait(20);
    QCOMPARE(f.requests("POST", path), 2);
}

// The states follow one another on a single layout, so the order matters: each picture starts from
// what the one before left behind. The test asserts the states and that each picture was saved,
// not how it looks.
void TestComposeLifecycle::screenshotsOfEachState()
{
    Fixture f(composetest::simOptions(true, 1s));
    const QString id = f.create(QStringLiteral("docker-compose"));
    auto editor = f.editor(id);
    auto layout = layoutFor(*editor, f);
    QVERIFY(apptest::saveScreenshot(*layout, QStringLiteral("compose-panel-idle")));

    button(*layout, "compose-run")->click();
    // The guest's clock stands still here, which holds the start at an early stage for as long as
    // the picture takes.
    QTRY_VERIFY(editor->status() && editor->status()->asProgress() &&
                editor->status()->asProgress()->composeProgress);
    QVERIFY(apptest::saveScreenshot(*layout, QStringLiteral("compose-panel-starting")));
    f.sim.clock.runAll();
    QTRY_COMPARE(hudTitle(*editor), QStringLiteral("Running"));
    QVERIFY(apptest::saveScreenshot(*layout, QStringLiteral("compose-panel-running")));

    // The card is set by hand because this guest already has its runtime and would not lead the
    // panel into the wait.
    editor->setStatus(app::StatusKind::progress(
        QStringLiteral("Installing the Docker runtime (one-time, ~1–2 min)…")));
    QVERIFY(apptest::saveScreenshot(*layout, QStringLiteral("compose-panel-installing")));

    guestsim::GuestSimulator::Fault fault;
    fault.path = u"/poc/local/buckets/" + id + u"/stop";
    fault.status = 500;
    fault.body = R"({"error":"the stack is busy"})";
    f.sim.sim.addFault(fault);
    // Removes the hand-made card. The editor then gets a freshly fetched bucket, so that Stop is
    // enabled by the running state before it is clicked.
    editor->setStatus(std::nullopt);
    awaitTask(f.model.refresh());
    editor->setBucket(f.bucket(id));
    QTRY_VERIFY(button(*layout, "compose-stop")->isEnabled());
    button(*layout, "compose-stop")->click();
    QTRY_COMPARE(toastMessage(*editor), QStringLiteral("Stop failed — the stack is busy"));
    QVERIFY(apptest::saveScreenshot(*layout, QStringLiteral("compose-panel-failed")));

    // Narrow: the panel stands above the editor.
    layout->resize(560, 900);
    QTRY_VERIFY(!layout->isWide());
    QVERIFY(apptest::saveScreenshot(*layout, QStringLiteral("compose-panel-narrow")));
}

// Supplies main with the application object that widgets need. The moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestComposeLifecycle)
#include "tst_composelifecycle.moc"
