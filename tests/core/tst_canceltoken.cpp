/*
 * Checks the cancel token and the sleepers built on it. A token is cancelled, its callbacks are
 * delivered later through the event loop of the context's thread, and a coroutine sleeping with
 * that token ends with `CancelledError`. The system sleeper is measured in real time, while the
 * manual one moves its own clock when the test advances it, so long waits take almost no real
 * time. Each test makes its own tokens, clocks and sleepers, so no state passes from one to the
 * next.
 */
#include "core/CancelToken.h"
#include "core/Sleeper.h"
#include "support/ManualClock.h"
#include "support/ManualSleeper.h"
#include "support/WaitFor.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <thread>

using namespace std::chrono_literals;

class TestCancelToken final : public QObject {
    Q_OBJECT
private slots:
    void copiesShareOneState();
    void callbackRunsOnceThroughTheEventLoop();
    void callbackOnCancelledTokenStillRuns();
    void droppedRegistrationOrContextSilencesCallback();
    void cancelFromAnotherThreadNotifiesContextThread();

    void systemSleeperWaitsAndCancelsEarly();

    void manualSleeperCompletesWhenTimeIsAdvanced();
    void manualSleeperRunsLoopsInVirtualTime();
    void manualSleeperAutoAdvance();
    void manualSleeperCancel();
    void lentSleeperWaitsThroughItsLender();
};

void TestCancelToken::copiesShareOneState()
{
    core::CancelToken token;
    // A const copy is enough to cancel: `cancel()` changes the state the copies share, not the
    // copy itself.
    const core::CancelToken copy = token;
    const core::CancelToken other;
    QVERIFY(!token.isCancelled());
    copy.cancel();
    QVERIFY(token.isCancelled());
    QVERIFY(copy.isCancelled());
    QVERIFY(!other.isCancelled());
    QVERIFY(token == copy);
    QVERIFY(!(token == other));
    QVERIFY_THROWS_EXCEPTION(core::CancelledError, token.throwIfCancelled());
    // An exception escaping from here would fail the test, so returning is the check.
    other.throwIfCancelled();
}

void TestCancelToken::callbackRunsOnceThroughTheEventLoop()
{
    QObject context;
    core::CancelToken token;
    int calls = 0;
    // The registration is kept in a variable for the whole test, because dropping it would silence
    // the callback.
    const auto registration = token.onCancel(&context, [&calls] { ++calls; });
    // Shows that registering alone queues nothing; without this round of events a call queued too
    // early would go unseen.
    QCoreApplication::processEvents();
    QCOMPARE(calls, 0);
    token.cancel();
    // Never inside cancel(): the callback may resume code that destroys the canceller.
    QCOMPARE(calls, 0);
    // Cancels again while the first call is still queued; the later cancel comes after it has been
    // delivered. Neither may add a second call.
    token.cancel();
    QTRY_COMPARE(calls, 1);
    token.cancel();
    // Gives a wrongly queued second call the chance to run before the count is compared.
    QCoreApplication::processEvents();
    QCOMPARE(calls, 1);
}

void TestCancelToken::callbackOnCancelledTokenStillRuns()
{
    QObject context;
    core::CancelToken token;
    token.cancel();
    bool called = false;
    const auto registration = token.onCancel(&context, [&called] { called = true; });
    QTRY_VERIFY(called);
}

void TestCancelToken::droppedRegistrationOrContextSilencesCallback()
{
    core::CancelToken token;
    QObject context;
    bool afterReset = false;
    bool afterContextGone = false;
    bool afterMove = false;
    auto dropped = token.onCancel(&context, [&afterReset] { afterReset = true; });
    auto moved = token.onCancel(&context, [&afterMove] { afterMove = true; });
    // The callback must follow the registration into `target`, although the emptied `moved` lives
    // on to the end of the test.
    core::CancelToken::Registration target = std::move(moved);
    auto* shortLived = new QObject;
    const auto orphan =
        token.onCancel(shortLived, [&afterContextGone] { afterContextGone = true; });
    token.cancel();
    dropped.reset();   // after cancel, before the queued call runs
    delete shortLived; // the queued call goes with its context
    QTRY_VERIFY(afterMove);
    // `afterMove` shows that the queued calls are being delivered; this further round lets the two
    // silenced ones run if they are still queued, so that the checks below mean something.
    QCoreApplication::processEvents();
    QVERIFY(!afterReset);
    QVERIFY(!afterContextGone);
}

void TestCancelToken::cancelFromAnotherThreadNotifiesContextThread()
{
    QObject context;
    core::CancelToken token;
    QThread* calledOn = nullptr;
    const auto registration =
        token.onCancel(&context, [&calledOn] { calledOn = QThread::currentThread(); });
    std::thread canceller([token] { token.cancel(); });
    // This thread handles no events before the join, so the call can't have been delivered here
    // yet. Had the callback run inside `cancel()`, `calledOn` would now hold the other thread and
    // the comparison below would fail.
    canceller.join();
    QVERIFY(token.isCancelled());
    QTRY_COMPARE(calledOn, QThread::currentThread());
}

void TestCancelToken::systemSleeperWaitsAndCancelsEarly()
{
    core::SystemSleeper sleeper;
    QElapsedTimer elapsed;

    elapsed.start();
    testsupport::waitFor(sleeper.sleep(40ms));
    // Allows 5 ms less than the 40 ms asked for, as a timer may fire slightly early and
    // `elapsed()` cuts down to whole milliseconds.
    QVERIFY2(elapsed.elapsed() >= 35, qPrintable(QString::number(elapsed.elapsed())));

    core::CancelToken token;
    // The timer fires from this thread's event loop, so the cancel arrives only if `waitFor()`
    // keeps that loop running.
    QTimer::singleShot(20ms, [token] { token.cancel(); });
    elapsed.start();
    QVERIFY_THROWS_EXCEPTION(core::CancelledError, testsupport::waitFor(sleeper.sleep(60s, token)));
    // The bound is far below the 60 s asked for, yet wide enough for a slow machine.
    QVERIFY(elapsed.elapsed() < 10'000);

    // Already cancelled: ends at once, without waiting at all.
    elapsed.start();
    QVERIFY_THROWS_EXCEPTION(core::CancelledError, testsupport::waitFor(sleeper.sleep(60s, token)));
    QVERIFY(elapsed.elapsed() < 10'000);
}

void TestCancelToken::manualSleeperCompletesWhenTimeIsAdvanced()
{
    testsupport::ManualClock clock;
    testsupport::ManualSleeper sleeper(&clock);
    // The start values are read rather than assumed; the checks at the end compare differences.
    const auto startMonotonic = clock.monotonicNow();
    const auto startWall = clock.wallNow();

    bool done = false;
    // The captures live in the lambda object, not in the coroutine, so `body` has to outlive the
    // task made from it.
    auto body = [&]() -> QCoro::Task<void> {
        co_await sleeper.sleep(2s);
        done = true;
    };
    // The task starts at once and runs up to its first `co_await`, which is why one sleep is
    // already pending on the next line.
    auto task = body();
    QCOMPARE(sleeper.pendingCount(), 1);
    // The end is inclusive: 1999 ms leave the 2 s sleep waiting, one more completes it.
    // `advance()` resumes the sleeper before it returns, so no event loop is needed here.
    sleeper.advance(1999ms);
    QVERIFY(!done);
    sleeper.advance(1ms);
    QVERIFY(done);
    QCOMPARE(sleeper.pendingCount(), 0);
    QCOMPARE(clock.monotonicNow() - startMonotonic, std::chrono::steady_clock::duration(2s));
    QCOMPARE(startWall.msecsTo(clock.wallNow()), 2000);
}

void TestCancelToken::manualSleeperRunsLoopsInVirtualTime()
{
    testsupport::ManualClock clock;
    testsupport::ManualSleeper sleeper(&clock);
    const auto start = clock.monotonicNow();
    std::vector<std::chrono::steady_clock::duration> wokeAt;
    auto pollerBody = [&]() -> QCoro::Task<void> {
        for (int i = 0; i < 10; ++i) {
            co_await sleeper.sleep(2s);
            wokeAt.push_back(clock.monotonicNow() - start);
        }
    };
    auto poller = pollerBody();
    // A second sleeper in between: wake-ups come in the order of their ends.
    std::vector<int> order;
    // Notes how many times the poller had woken when the 3 s sleep ended, which places that
    // wake-up among the others.
    auto otherBody = [&]() -> QCoro::Task<void> {
        co_await sleeper.sleep(3s);
        order.push_back(int(wokeAt.size()));
    };
    auto other = otherBody();

    // A single call has to serve sleeps that begin while it runs: the poller wakes at 2, 4, 6, 8
    // and 10 s, each sleep counted from the wake-up before it. The sixth would end at 12 s and
    // stays pending.
    sleeper.advance(10s);
    QCOMPARE(wokeAt.size(), size_t(5));
    QCOMPARE(wokeAt.back(), std::chrono::steady_clock::duration(10s));
    QCOMPARE(order, std::vector<int>{1}); // after the 2 s wake-up, before the 4 s one
    QCOMPARE(sleeper.elapsed(), 10s);
    QCOMPARE(sleeper.requests().size(), size_t(7)); // six 2 s sleeps and the 3 s one
    QCOMPARE(sleeper.pendingCount(), 1);
}

void TestCancelToken::manualSleeperAutoAdvance()
{
    testsupport::ManualClock clock;
    testsupport::ManualSleeper sleeper(&clock);
    // From here on a sleep moves the clock by itself, with no call to `advance()`.
    sleeper.setAutoAdvance(true);
    const auto start = clock.monotonicNow();
    auto loop = [&]() -> QCoro::Task<int> {
        int rounds = 0;
        while (clock.monotonicNow() - start < 60s) {
            co_await sleeper.sleep(2s);
            ++rounds;
        }
        co_return rounds;
    };
    QElapsedTimer elapsed;
    elapsed.start();
    // The loop runs while less than 60 s have passed: after 29 rounds it is at 58 s and goes on,
    // after 30 it is at 60 s and stops.
    QCOMPARE(testsupport::waitFor(loop()), 30);
    QVERIFY(elapsed.elapsed() < 2000);
    QCOMPARE(sleeper.requests().size(), size_t(30));
    QCOMPARE(sleeper.requests().front(), 2s);
    QCOMPARE(sleeper.elapsed(), 60s);
}

void TestCancelToken::manualSleeperCancel()
{
    testsupport::ManualSleeper sleeper;
    core::CancelToken token;
    bool cancelled = false;
    auto body = [&]() -> QCoro::Task<void> {
        try {
            co_await sleeper.sleep(5s, token);
        } catch (const core::CancelledError&) {
            cancelled = true;
        }
    };
    auto task = body();
    token.cancel();
    QVERIFY(!cancelled); // as with the real sleeper, through the event loop
    QTRY_VERIFY(cancelled);
    QCOMPARE(sleeper.pendingCount(), 0);
    QCOMPARE(sleeper.elapsed(), 0s);

    // Sleeping on a cancelled token fails at once but is still recorded.
    QVERIFY_THROWS_EXCEPTION(core::CancelledError, testsupport::waitFor(sleeper.sleep(1s, token)));
    // The 5 s sleep cancelled above and the 1 s one refused at the start.
    QCOMPARE(sleeper.requests().size(), size_t(2));

    // Destroying the sleeper cancels what still sleeps on it.
    bool ended = false;
    auto* shortLived = new testsupport::ManualSleeper;
    auto orphanBody = [&]() -> QCoro::Task<void> {
        try {
            co_await shortLived->sleep(5s);
        } catch (const core::CancelledError&) {
            ended = true;
        }
    };
    auto orphan = orphanBody();
    // Unlike a cancelled token, this resumes the coroutine before `delete` returns, so `ended` is
    // checked without running events.
    delete shortLived;
    QVERIFY(ended);
}

// A lent sleeper waits exactly as its lender would: the same duration, and the same token.
void TestCancelToken::lentSleeperWaitsThroughItsLender()
{
    testsupport::ManualSleeper lender;
    core::LentSleeper lent(lender);
    core::CancelToken token;
    bool done = false;
    bool cancelled = false;
    // Both parameters are taken by value, so they live in the coroutine and survive its
    // suspension; references to the callers' temporaries would not.
    auto wait = [&](std::chrono::milliseconds duration,
                    core::CancelToken with) -> QCoro::Task<void> {
        try {
            co_await lent.sleep(duration, with);
            done = true;
        } catch (const core::CancelledError&) {
            cancelled = true;
        }
    };
    // An empty token that nobody cancels, so this wait ends by time alone.
    auto first = wait(3s, {});
    QCOMPARE(lender.pendingCount(), 1);
    lender.advance(2999ms);
    QVERIFY(!done);
    lender.advance(1ms);
    QVERIFY(done);

    auto second = wait(5s, token);
    token.cancel();
    QTRY_VERIFY(cancelled);
    QCOMPARE(lender.pendingCount(), 0);
    QCOMPARE(lender.requests(), (std::vector<std::chrono::milliseconds>{3s, 5s}));
}

// Supplies a `main` with an application object but no GUI; the queued callbacks and timers need
// its event loop.
QTEST_GUILESS_MAIN(TestCancelToken)
#include "tst_canceltoken.moc"
