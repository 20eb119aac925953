#include "app/ForceQuitBackstop.h"
#include "app/QuitCoordinator.h"
#include "app/TerminationSignalSource.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <coroutine>
#include <csignal>
#include <memory>
#include <mutex>

using app::QuitCoordinator;

namespace {

// A stop's answer, given by the test; the waiting task goes on inside the call that gives it.
struct PendingStop {
    // Empty means not answered yet. A false answer is still an answer, so test has_value() and not
    // the bool inside.
    std::optional<bool> answer;
    // Null while nothing waits. There is room for one waiter: a second co_await on the same object
    // would overwrite the first handle, and that coroutine would stay suspended.
    std::coroutine_handle<> waiter;

    // The first answer wins and later ones are dropped. An answer given before anyone waits is
    // kept, and await_ready() then lets the coroutine go on without suspending.
    void finish(bool safeToTerminate)
    {
        if (answer)
            return;
        // Stored before the resume, because await_resume() reads it as soon as the coroutine goes
        // on.
        answer = safeToTerminate;
        // The handle is taken out before the resume: the coroutine may run to its end and free its
        // frame inside resume(), and a handle left here would then dangle.
        if (const auto handle = std::exchange(waiter, {}))
            handle.resume();
    }
};

// Waits for a PendingStop's answer.
struct StopAnswer {
    // Shared between the coroutine frame and whoever gives the answer, so the state outlives
    // whichever of them lets go first.
    std::shared_ptr<PendingStop> pending;
    bool await_ready() const noexcept { return pending->answer.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { pending->waiter = waiter; }
    // Reached only when an answer was there beforehand or finish() has just stored one, so the
    // dereference has a value.
    bool await_resume() const noexcept { return *pending->answer; }
};

// The runtime model as the quit path sees it; a stop waits until the test answers it through
// pendingCompletion.
class FakeRuntime final : public QObject {
public:
    // True by default, so a quit is held back unless the test clears it.
    bool active = true;
    // One entry per stop() call, holding the count that was passed; its size therefore tells how
    // often a stop was asked for.
    QList<std::optional<int>> stops;
    // Empty until the first stop(), and replaced by each further one. Calling it twice for the
    // same stop is harmless, as PendingStop keeps the first answer.
    std::function<void(bool)> pendingCompletion;

    bool hasActiveMachine() const { return active; }
    // A QCoro::Task starts running at the call, so `stops` and `pendingCompletion` are set by the
    // time requestQuit() returns, although the answer is still open.
    QCoro::Task<bool> stop(std::optional<int> dockerRunnersRunning)
    {
        stops.append(dockerRunnersRunning);
        const auto pending = std::make_shared<PendingStop>();
        // Captures the shared state and not `this`, so a copy of the function can still answer
        // after the member was replaced.
        pendingCompletion = [pending](bool safeToTerminate) { pending->finish(safeToTerminate); };
        StopAnswer answer{pending};
        const bool safeToTerminate = co_await answer;
        co_return safeToTerminate;
    }
};

// The callbacks from options() capture this object, so it has to outlive the coordinator: the
// cases declare the recorder first, and locals are destroyed in reverse order.
struct Recorder {
    QList<double> backstops;
    int terminations = 0;

    QuitCoordinator::Options options()
    {
        // The first callback arms the backstop and the second ends the application; here both just
        // record the call.
        return {[this](double seconds) { backstops.append(seconds); }, [this] { ++terminations; }};
    }
};

// Time for the backstop thread: its sleep ends only when the test has moved the time past the
// deadline. `observed` tells the test that the thread has looked at the latest time.
struct ManualBackstopTime {
    // Guards the fields below, which both the test and the backstop thread read and write.
    std::mutex mutex;
    // Serves both directions: the test announces a new time on it, the thread announces what it
    // has seen. That is why the code uses notify_all and waits on conditions.
    std::condition_variable changed;
    std::chrono::milliseconds now{0};
    // Starts at a value that no test time has, so nothing counts as seen before the thread has
    // looked once.
    std::chrono::milliseconds observed{-1};
    QList<std::chrono::milliseconds> sleeps;
    int exits = 0;

    // The hooks hold a share of this object, so the backstop thread can still use it after the
    // test function has returned.
    app::ForceQuitBackstopHooks hooks(const std::shared_ptr<ManualBackstopTime>& self)
    {
        return {[self](std::chrono::milliseconds interval) { self->sleep(interval); },
                [self] {
                    // Counts the exit instead of ending the process, which would end the test run
                    // as well.
                    std::lock_guard lock(self->mutex);
                    ++self->exits;
                    self->changed.notify_all();
                }};
    }

    void sleep(std::chrono::milliseconds interval)
    {
        std::unique_lock lock(mutex);
        sleeps.append(interval);
        // Counted from the time at which the sleep begins: a sleep of 55,000 ms started at 0 goes
        // on waiting at 54,999 and returns at 55,000.
        const auto deadline = now + interval;
        for (;;) {
            // Published before the deadline check, so advanceTo() is answered whether the thread
            // goes on sleeping or leaves.
            observed = now;
            changed.notify_all();
            if (now >= deadline)
                return;
            // Releases the mutex while waiting, so the test can move the time. A wake-up without a
            // new time just goes round the loop again.
            changed.wait(lock);
        }
    }

    // Moves the time and waits until the thread has seen it (and ended, when it was due).
    bool advanceTo(std::chrono::milliseconds time)
    {
        std::unique_lock lock(mutex);
        now = time;
        changed.notify_all();
        // A thread that has already ended looks at no further time, so an exit counts as seen too.
        // The 5 s are real time and turn a hang into a false result.
        return changed.wait_for(lock, std::chrono::seconds(5),
                                [&] { return observed == now || exits > 0; });
    }

    // The thread leaves its sleep before it ends the process: wait for the end itself.
    bool waitForExit()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return exits > 0; });
    }

    // Needed before the first advanceTo(), since the deadline counts from the time at the start of
    // the sleep. With the time moved to 54,999 first, a 55,000 ms sleep would end at 109,999.
    bool waitForSleep()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return !sleeps.isEmpty(); });
    }
};

BucketSummary bucket(const char* type, const char* state)
{
    BucketSummary summary;
    summary.id = QString::fromLatin1(type) + u'-' + QString::fromLatin1(state);
    // An empty type leaves the field at its default, which gives the untyped bucket that the count
    // has to pass over.
    if (*type)
        summary.type = QString::fromLatin1(type);
    summary.state = QString::fromLatin1(state);
    return summary;
}

} // namespace

// Qt Test runs the private slots as cases; a slot ending in _data fills the table for its
// namesake, which then runs once per row. There is no shared fixture: a case keeps its objects as
// locals.
class TestQuitCoordinator : public QObject {
    Q_OBJECT
private slots:
    void quitsAtOnceWithoutRuntimeOrMachine();
    void heldQuitArmsBackstopForDockerCount_data();
    void heldQuitArmsBackstopForDockerCount();
    void heldQuitEndsOnceWhenStopCompletes();
    void heldQuitWaitsForTheWorkAfterTheStop();
    void secondQuitWhileHeldDoesNothingNew();
    void lateCompletionAfterCoordinatorWentDoesNothing();
    void applicationQuitEventGoesThroughCoordinator();
    void backstopThreadEndsProcessAtDeadline();
    void dockerCount_data();
    void dockerCount();
    void sigtermReachesCoordinator();
    void unsavedEditsAskFirst_data();
    void unsavedEditsAskFirst();
};

// Three ways of having nothing to stop, tried on one coordinator. The termination count goes 1, 2,
// 3, so a quit that ends at once does not leave the coordinator held and a later request is
// answered afresh.
void TestQuitCoordinator::quitsAtOnceWithoutRuntimeOrMachine()
{
    Recorder recorder;
    QuitCoordinator coordinator(recorder.options());
    // Before any main window was shown: no runtime.
    QCOMPARE(coordinator.requestQuit(), QuitCoordinator::Decision::terminateNow);
    QCOMPARE(recorder.terminations, 1);

    // Hosting stopped: a runtime without a machine.
    FakeRuntime runtime;
    runtime.active = false;
    coordinator.setRuntime(&runtime);
    QCOMPARE(coordinator.requestQuit(), QuitCoordinator::Decision::terminateNow);
    QCOMPARE(recorder.terminations, 2);
    QCOMPARE(runtime.stops.size(), 0);
    QVERIFY(recorder.backstops.isEmpty());
    QVERIFY(!coordinator.isQuitHeld());

    // A runtime that went away counts as none.
    auto* gone = new FakeRuntime;
    // Deleted while still set, so the coordinator has to notice the destruction itself; nobody
    // calls setRuntime(nullptr).
    coordinator.setRuntime(gone);
    delete gone;
    QCOMPARE(coordinator.requestQuit(), QuitCoordinator::Decision::terminateNow);
    QCOMPARE(recorder.terminations, 3);
}

// The machine gets min(20 + 15·n, 90) seconds and the backstop 5 more. Four Runners give 80 + 5 =
// 85; five would give 95, are cut to 90 and end at 95, as does any larger count.
void TestQuitCoordinator::heldQuitArmsBackstopForDockerCount_data()
{
    QTest::addColumn<int>("docker");
    QTest::addColumn<double>("backstop");
    QTest::newRow("none") << 0 << 25.0;
    QTest::newRow("one") << 1 << 40.0;
    QTest::newRow("two") << 2 << 55.0;
    QTest::newRow("three") << 3 << 70.0;
    QTest::newRow("four") << 4 << 85.0;
    QTest::newRow("five: capped") << 5 << 95.0;
    QTest::newRow("many: capped") << 40 << 95.0;
}

void TestQuitCoordinator::heldQuitArmsBackstopForDockerCount()
{
    QFETCH(int, docker);
    QFETCH(double, backstop);
    Recorder recorder;
    QuitCoordinator coordinator(recorder.options());
    FakeRuntime runtime;
    coordinator.setRuntime(&runtime);
    // Captures the row's value by copy, so the provider does not depend on the lifetime of the
    // fetched variable.
    coordinator.setDockerRunnersRunningProvider([docker] { return docker; });
    QCOMPARE(coordinator.requestQuit(), QuitCoordinator::Decision::terminateLater);
    // Armed during requestQuit() itself, while the stop is still unanswered; otherwise a stop that
    // never answers would leave nothing to end the application.
    QCOMPARE(recorder.backstops, QList<double>{backstop});
    // The machine's grace period comes from the same count as the backstop.
    QCOMPARE(runtime.stops, QList<std::optional<int>>{docker});
    QCOMPARE(recorder.terminations, 0);
}

void TestQuitCoordinator::heldQuitEndsOnceWhenStopCompletes()
{
    Recorder recorder;
    QuitCoordinator coordinator(recorder.options());
    FakeRuntime runtime;
    coordinator.setRuntime(&runtime);
    coordinator.requestQuit();
    QVERIFY(coordinator.isQuitHeld());
    QVERIFY(runtime.pendingCompletion);
    // A failed stop still ends the application, and only once.
    const auto completion = runtime.pendingCompletion;
    completion(false);
    QCOMPARE(recorder.terminations, 1);
    // PendingStop already holds an answer and drops this one, so no coroutine is resumed a second
    // time.
    completion(true);
    QCOMPARE(recorder.terminations, 1);
}

void TestQuitCoordinator::heldQuitWaitsForTheWorkAfterTheStop()
{
    Recorder recorder;
    QuitCoordinator coordinator(recorder.options());
    FakeRuntime runtime;
    coordinator.setRuntime(&runtime);
    // The account's failover after the stop: answered by the test, within 10 s by contract.
    const auto work = std::make_shared<PendingStop>();
    // A static function taking its pointer by value keeps a share in the coroutine frame. A
    // capturing lambda written as a coroutine would read its captures through the closure object,
    // which may be gone after a suspension.
    struct Work {
        static QCoro::Task<void> run(std::shared_ptr<PendingStop> pending)
        {
            StopAnswer answer{pending};
            co_await answer;
        }
    };
    int started = 0;
    // The duration is the most this work may take and is added to the backstop: 25 s without
    // docker Runners become 35 s.
    coordinator.setAfterStop(
        [&started, work] {
            ++started;
            return Work::run(work);
        },
        std::chrono::seconds(10));
    coordinator.requestQuit();
    // The backstop leaves room for that work beside the machine's grace period.
    QCOMPARE(recorder.backstops, QList<double>{app::forceQuitBackstopSeconds(0) + 10.0});
    QCOMPARE(started, 0); // not before the stop answered
    runtime.pendingCompletion(true);
    // The work starts inside the call that answers the stop, and the application is kept until
    // that work has ended too.
    QCOMPARE(started, 1);
    QCOMPARE(recorder.terminations, 0);
    work->finish(true);
    QCOMPARE(recorder.terminations, 1);
}

void TestQuitCoordinator::secondQuitWhileHeldDoesNothingNew()
{
    Recorder recorder;
    QuitCoordinator coordinator(recorder.options());
    FakeRuntime runtime;
    coordinator.setRuntime(&runtime);
    coordinator.setDockerRunnersRunningProvider([] { return 1; });
    QCOMPARE(coordinator.requestQuit(), QuitCoordinator::Decision::terminateLater);
    // Told apart from terminateLater so that a caller can see that this request started nothing:
    // one stop and one backstop serve all three calls.
    QCOMPARE(coordinator.requestQuit(), QuitCoordinator::Decision::alreadyHeld);
    QCOMPARE(coordinator.requestQuit(), QuitCoordinator::Decision::alreadyHeld);
    QCOMPARE(runtime.stops.size(), 1);
    QCOMPARE(recorder.backstops.size(), 1);
    QCOMPARE(recorder.terminations, 0);
    runtime.pendingCompletion(true);
    QCOMPARE(recorder.terminations, 1);
}

void TestQuitCoordinator::lateCompletionAfterCoordinatorWentDoesNothing()
{
    Recorder recorder;
    // Declared outside the inner block, so the stop can still be answered once the coordinator is
    // destroyed.
    FakeRuntime runtime;
    {
        QuitCoordinator coordinator(recorder.options());
        coordinator.setRuntime(&runtime);
        coordinator.requestQuit();
    }
    // Resumes the fake's coroutine after its requester has gone; what follows the stop must not
    // touch the destroyed coordinator.
    runtime.pendingCompletion(true);
    QCOMPARE(recorder.terminations, 0);
}

void TestQuitCoordinator::applicationQuitEventGoesThroughCoordinator()
{
    Recorder recorder;
    QuitCoordinator coordinator(recorder.options());
    FakeRuntime runtime;
    coordinator.setRuntime(&runtime);
    coordinator.interceptApplicationQuit(*QCoreApplication::instance());
    // What QCoreApplication::quit() and the last-window-closed quit deliver.
    QEvent quit(QEvent::Quit);
    // sendEvent() delivers within the call, so the stop has been asked for before the next line
    // checks it.
    QVERIFY(QCoreApplication::sendEvent(QCoreApplication::instance(), &quit));
    QCOMPARE(runtime.stops.size(), 1);
    QVERIFY(coordinator.isQuitHeld());
    // Another object's quit-typed event is not a quit of the application.
    QObject other;
    QEvent unrelated(QEvent::Quit);
    QCoreApplication::sendEvent(&other, &unrelated);
    QCOMPARE(runtime.stops.size(), 1);
}

// Uses the real armForceQuitBackstop() with manual time and looks at both sides of the deadline:
// no exit at 54,999 ms, one exit at 55,000 ms.
void TestQuitCoordinator::backstopThreadEndsProcessAtDeadline()
{
    // Two running docker Runners (one of them compose): the machine gets min(20 + 15·2, 90) = 50 s,
    // the backstop 55 s.
    auto time = std::make_shared<ManualBackstopTime>();
    Recorder recorder;
    QuitCoordinator::Options options = recorder.options();
    // Replaces just the recorder's backstop callback; terminations are still counted there.
    options.armBackstop = [time](double seconds) {
        app::armForceQuitBackstop(seconds, time->hooks(time));
    };
    QuitCoordinator coordinator(options);
    FakeRuntime runtime;
    coordinator.setRuntime(&runtime);
    // The static Runner runs as well but does not count, so the provider gives 2.
    const QList<BucketSummary> buckets{bucket("docker", "running"),
                                       bucket("docker-compose", "running"),
                                       bucket("static", "running")};
    coordinator.setDockerRunnersRunningProvider(
        [buckets] { return app::runningDockerRunners(buckets); });
    QCOMPARE(coordinator.requestQuit(), QuitCoordinator::Decision::terminateLater);
    QCOMPARE(coordinator.requestQuit(), QuitCoordinator::Decision::alreadyHeld);

    QVERIFY(time->waitForSleep());
    // The thread publishes the time and checks its deadline under one lock, so once this returns
    // it has decided to go on sleeping and the check for no exit is not a race.
    QVERIFY(time->advanceTo(std::chrono::milliseconds(54'999)));
    {
        // The lock stays in its own block because advanceTo() takes the same mutex, which cannot
        // be locked twice by one thread.
        std::lock_guard lock(time->mutex);
        QCOMPARE(time->sleeps, QList<std::chrono::milliseconds>{std::chrono::milliseconds(55'000)});
        QCOMPARE(time->exits, 0);
    }
    QVERIFY(time->advanceTo(std::chrono::milliseconds(55'000)));
    QVERIFY(time->waitForExit());
    {
        std::lock_guard lock(time->mutex);
        QCOMPARE(time->exits, 1);
        QCOMPARE(time->sleeps.size(), 1); // the second quit armed nothing
    }
    // The stop completing as well answers the quit once.
    runtime.pendingCompletion(true);
    runtime.pendingCompletion(true);
    QCOMPARE(recorder.terminations, 1);
}

// Counts need an exact match of type and state: "docker" and "docker-compose" count when
// "running", while "starting", an empty type and the capitalised "Docker" do not.
void TestQuitCoordinator::dockerCount_data()
{
    QTest::addColumn<QList<BucketSummary>>("buckets");
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << QList<BucketSummary>{} << 0;
    QTest::newRow("docker and compose running, static running")
        << QList<BucketSummary>{bucket("docker", "running"), bucket("docker-compose", "running"),
                                bucket("static", "running")}
        << 2;
    QTest::newRow("not running or untyped")
        << QList<BucketSummary>{bucket("docker", "starting"), bucket("docker", "stopped"),
                                bucket("", "running"), bucket("Docker", "running")}
        << 0;
}

void TestQuitCoordinator::dockerCount()
{
    QFETCH(QList<BucketSummary>, buckets);
    QFETCH(int, count);
    QCOMPARE(app::runningDockerRunners(buckets), count);
}

void TestQuitCoordinator::sigtermReachesCoordinator()
{
    Recorder recorder;
    QuitCoordinator coordinator(recorder.options());
    FakeRuntime runtime;
    coordinator.setRuntime(&runtime);
    // Has to listen before the raise below, as the default action of SIGTERM would end the test
    // process.
    app::TerminationSignalSource source({SIGTERM});
    QVERIFY(source.isListening());
    connect(&source, &app::TerminationSignalSource::received, &coordinator,
            [&coordinator] { coordinator.requestQuit(); });
    // Connected after the coordinator's lambda. Slots on one thread run in the order of
    // connection, so once the spy has an entry, requestQuit() has already run.
    QSignalSpy received(&source, &app::TerminationSignalSource::received);
    QCOMPARE(::raise(SIGTERM), 0);
    // wait() sees emissions made while it runs, so this also needs the source to report the signal
    // from the event loop and not inside raise().
    QVERIFY(received.wait(5000));
    QCOMPARE(received.first().first().toInt(), SIGTERM);
    QCOMPARE(runtime.stops.size(), 1);
    // A second SIGTERM while the quit is held back stops nothing again.
    QCOMPARE(::raise(SIGTERM), 0);
    QVERIFY(received.wait(5000));
    QCOMPARE(runtime.stops.size(), 1);
    QCOMPARE(recorder.backstops.size(), 1);
}

// `saves` matters just for the Save All rows. An expected termination count of 0 means that the
// application stays and the edits with it.
void TestQuitCoordinator::unsavedEditsAskFirst_data()
{
    QTest::addColumn<QStringList>("unsaved");
    QTest::addColumn<int>("answer"); // QuitCoordinator::UnsavedAnswer; -1: never asked
    QTest::addColumn<bool>("saves"); // what Save All reports
    QTest::addColumn<int>("terminations");
    QTest::addColumn<int>("savesAsked");
    using Answer = QuitCoordinator::UnsavedAnswer;
    const QStringList two{QStringLiteral("blog"), QStringLiteral("shop")};
    QTest::newRow("nothing unsaved quits at once") << QStringList{} << -1 << true << 1 << 0;
    QTest::newRow("cancel keeps the application") << two << int(Answer::cancel) << true << 0 << 0;
    QTest::newRow("discard quits") << two << int(Answer::discard) << true << 1 << 0;
    QTest::newRow("save all, then quits") << two << int(Answer::saveAll) << true << 1 << 1;
    QTest::newRow("a failed save keeps the application")
        << two << int(Answer::saveAll) << false << 0 << 1;
}

// No runtime is set, so a quit that gets past the question ends at once and the termination count
// shows the outcome directly.
void TestQuitCoordinator::unsavedEditsAskFirst()
{
    QFETCH(QStringList, unsaved);
    QFETCH(int, answer);
    QFETCH(bool, saves);
    QFETCH(int, terminations);
    QFETCH(int, savesAsked);
    Recorder recorder;
    QuitCoordinator coordinator(recorder.options());
    QList<QStringList> asked;
    std::function<void(QuitCoordinator::UnsavedAnswer)> reply;
    int saveCalls = 0;
    // The names are read through a reference at each request, so a successful save, which clears
    // the list, changes what the coordinator sees next.
    coordinator.setUnsavedWork(
        {[&unsaved] { return unsaved; },
         [&saveCalls, &unsaved, saves]() -> QCoro::Task<bool> {
             // This coroutine never suspends: it runs to its end inside the call, while the
             // closure with its captures still exists.
             ++saveCalls;
             if (saves)
                 unsaved.clear();
             co_return saves;
         }},
        [&asked, &reply](const QStringList& names,
                         std::function<void(QuitCoordinator::UnsavedAnswer)> give) {
            asked.append(names);
            // Kept instead of called, which leaves the question open until the test answers.
            reply = std::move(give);
        });

    const QuitCoordinator::Decision first = coordinator.requestQuit();
    if (answer < 0) {
        QCOMPARE(first, QuitCoordinator::Decision::terminateNow);
        QVERIFY(asked.isEmpty());
    } else {
        // Asked, naming the Runners; nothing ends while the question is open, and a second quit
        // (Ctrl+Q again, the tray's Quit) asks no second question.
        QCOMPARE(first, QuitCoordinator::Decision::askedFirst);
        QCOMPARE(asked, QList<QStringList>{unsaved});
        QCOMPARE(recorder.terminations, 0);
        QCOMPARE(coordinator.requestQuit(), QuitCoordinator::Decision::askedFirst);
        QCOMPARE(asked.size(), 1);
        reply(QuitCoordinator::UnsavedAnswer(answer));
        // If it were heard, the cancel row would count one termination instead of none.
        reply(QuitCoordinator::UnsavedAnswer::discard); // a second answer is not heard
    }
    QTRY_COMPARE(saveCalls, savesAsked);
    QCOMPARE(recorder.terminations, terminations);
    QVERIFY(!coordinator.isAskingAboutUnsaved());
    if (terminations == 0) {
        // The edits are still there: the next quit asks again.
        QCOMPARE(coordinator.requestQuit(), QuitCoordinator::Decision::askedFirst);
        QCOMPARE(asked.size(), 2);
    }
}

// No widgets are involved, but the signal case and the quit event need a QCoreApplication, which
// this main creates.
QTEST_GUILESS_MAIN(TestQuitCoordinator)
#include "tst_quitcoordinator.moc"
