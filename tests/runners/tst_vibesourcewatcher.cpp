// The debouncer on virtual time, and the watcher on real folders with virtual time for its
// quiet window: the kernel queues an event during the file call that causes it, so a few passes
// of the event loop deliver it, and nothing here waits in real time.

#include "VibeTreeSupport.h"
#include "runners/VibeSourceWatcher.h"
#include "support/ManualSleeper.h"
#include "support/SourceFolders.h"
#include "support/TestPaths.h"

#include "platform/linux/InotifyFolderWatcher.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;
using testsupport::ManualSleeper;

namespace {

// Counts the callbacks that come out of bursts, cancels, restarts and destruction. A test signals
// or changes a file, calls deliver() so that the queued events reach the debouncer, and only then
// advances its ManualSleeper; time advanced earlier would not count towards the quiet window. Each
// sleeper is declared before the debouncer or watcher that uses it, so it outlives them.
void deliver()
{
    // processEvents() returns once nothing is pending instead of waiting, so this serves only
    // events that are already queued; handling one may queue another, hence several passes.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestVibeSourceWatcher : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and cleanup() after it, so no test sees the
    // files of another. The nested folders are there for the tests that need changes or watches
    // below the top.
    void init()
    {
        m_dir.emplace(testsupport::scratchRoot() + QStringLiteral("/watcher-XXXXXX"));
        m_folder = m_dir->path() + u"/site";
        QVERIFY(QDir().mkpath(m_folder + u"/deep/er"));
    }
    void cleanup() { m_dir.reset(); }

    // Debouncer

    void aBurstRunsOnceAQuietWindowAfterTheLastSignal()
    {
        ManualSleeper sleeper;
        VibeSourceDebouncer debouncer(800ms, sleeper);
        QList<int> ran;
        for (int i = 0; i < 10; ++i) {
            // Every signal brings its own action, and the newest replaces the one waiting. The
            // recorded number tells which survived: 9, the last of 0 to 9.
            debouncer.signal([&ran, i] { ran.append(i); });
            sleeper.advance(100ms);
        }
        sleeper.advance(699ms); // 799 ms after the last signal
        QVERIFY(ran.isEmpty());
        // The loop's last 100 ms, then 699 and 1, make exactly the 800 ms window.
        sleeper.advance(1ms);
        QCOMPARE(ran, QList<int>{9});
        sleeper.advance(10s);
        QCOMPARE(ran, QList<int>{9});

        // The next burst runs again.
        debouncer.signal([&ran] { ran.append(10); });
        sleeper.advance(800ms);
        QCOMPARE(ran, QList<int>({9, 10}));
    }

    void cancelledOrDestroyedNothingRuns()
    {
        ManualSleeper sleeper;
        int runs = 0;
        VibeSourceDebouncer debouncer(800ms, sleeper);
        debouncer.signal([&runs] { ++runs; });
        // 500 of the 800 ms are gone at the cancel; the second that follows goes well past the old
        // deadline.
        sleeper.advance(500ms);
        debouncer.cancel();
        sleeper.advance(1s);
        deliver();
        QCOMPARE(runs, 0);

        {
            VibeSourceDebouncer gone(800ms, sleeper);
            // The debouncer dies at the end of this block with its action still waiting, while the
            // sleeper lives on and passes the deadline.
            gone.signal([&runs] { ++runs; });
        }
        sleeper.advance(1s);
        deliver();
        QCOMPARE(runs, 0);
    }

    void signalsFromOtherThreadsRunOnTheDebouncersThread()
    {
        ManualSleeper sleeper;
        VibeSourceDebouncer debouncer(800ms, sleeper);
        QThread* ranOn = nullptr;
        int runs = 0;
        // The plain counter and pointer need no lock as long as the action runs on the test's
        // thread, which the last check confirms.
        auto action = [&] {
            ++runs;
            ranOn = QThread::currentThread();
        };
        std::unique_ptr<QThread> other(QThread::create([&] {
            for (int i = 0; i < 3; ++i)
                debouncer.signal(action);
        }));
        other->start();
        // Once the thread has ended, all three signals have been given. What they queued for this
        // thread must be delivered before time moves, or the window would not have begun.
        QVERIFY(other->wait(5000));
        deliver();
        sleeper.advance(800ms);
        QCOMPARE(runs, 1);
        QCOMPARE(ranOn, QThread::currentThread());
    }

    // Watcher

    void oneCallbackPerBurstOfChanges()
    {
        ManualSleeper sleeper;
        platform::InotifyFolderWatcher* stream = nullptr;
        VibeSourceWatcher watcher(m_folder + u"/deep/..", 800ms, sleeper, [&stream] {
            auto made = std::make_unique<platform::InotifyFolderWatcher>();
            // The watcher takes over the stream, so the test keeps a bare pointer to ask about the
            // walk; it may be used only while the watcher holds that stream.
            stream = made.get();
            return made;
        });
        QCOMPARE(watcher.path(), m_folder);
        int calls = 0;
        watcher.start([&calls] { ++calls; });
        QVERIFY(watcher.isWatching());
        // The folders below are watched once the walk of the tree, off this thread, is done.
        QVERIFY(QTest::qWaitFor([&stream] { return !stream->isWalking(); }, 5000));

        for (int i = 0; i < 10; ++i) {
            // Written two levels below the watched folder, so the callback also depends on the
            // watches set by the walk.
            vibetest::put(m_folder + u"/deep/er/file" + QString::number(i));
            deliver();
            sleeper.advance(100ms);
        }
        sleeper.advance(699ms);
        QCOMPARE(calls, 0);
        sleeper.advance(1ms);
        QCOMPARE(calls, 1);
    }

    void stopDuringTheQuietWindowCancelsTheCallback()
    {
        ManualSleeper sleeper;
        VibeSourceWatcher watcher(m_folder, 800ms, sleeper, testsupport::platformFolderWatcher);
        int calls = 0;
        watcher.start([&calls] { ++calls; });
        vibetest::put(m_folder + u"/a");
        // Delivered before stop(), so a window is already running when it is called; file b then
        // checks that no new one begins.
        deliver();
        watcher.stop();
        QVERIFY(!watcher.isWatching());
        vibetest::put(m_folder + u"/b");
        deliver();
        sleeper.advance(2s);
        QCOMPARE(calls, 0);
    }

    void startingAgainReplacesTheStreamAndThePendingCallback()
    {
        ManualSleeper sleeper;
        int streams = 0;
        // The factory runs once for each start, so two starts must count two streams.
        VibeSourceWatcher watcher(m_folder, 800ms, sleeper, [&streams] {
            ++streams;
            return platform::createFolderWatcher();
        });
        QList<int> calls;
        watcher.start([&calls] { calls.append(1); });
        vibetest::put(m_folder + u"/a");
        deliver();
        // Comes while the window for file a is still open. Neither callback may run for that file,
        // so the list stays empty even after 2 s.
        watcher.start([&calls] { calls.append(2); });
        sleeper.advance(2s);
        QVERIFY(calls.isEmpty());

        vibetest::put(m_folder + u"/b");
        deliver();
        sleeper.advance(800ms);
        QCOMPARE(calls, QList<int>{2});
        QCOMPARE(streams, 2);
    }

    void aFolderThatCannotBeWatchedIsQuiet()
    {
        ManualSleeper sleeper;
        VibeSourceWatcher watcher(m_dir->path() + u"/missing", 800ms, sleeper,
                                  testsupport::platformFolderWatcher);
        int calls = 0;
        watcher.start([&calls] { ++calls; });
        QVERIFY(!watcher.isWatching());
        // Creating the folder later must not bring the watch to life; only another start() could.
        QVERIFY(QDir().mkpath(m_dir->path() + u"/missing"));
        vibetest::put(m_dir->path() + u"/missing/file");
        deliver();
        sleeper.advance(2s);
        QCOMPARE(calls, 0);
        // Stopping a watcher that never got a stream must do no harm.
        watcher.stop();
    }

    void noCallbackAfterDestruction()
    {
        ManualSleeper sleeper;
        int calls = 0;
        {
            VibeSourceWatcher watcher(m_folder, 800ms, sleeper, testsupport::platformFolderWatcher);
            watcher.start([&calls] { ++calls; });
            vibetest::put(m_folder + u"/a");
            deliver();
            // Half of the window has passed at destruction; the 2 s afterwards cover the other 400
            // ms.
            sleeper.advance(400ms);
        }
        sleeper.advance(2s);
        deliver();
        QCOMPARE(calls, 0);
    }

    void theWatchLimitIsLoggedAndTheRestStaysWatched()
    {
        ManualSleeper sleeper;
        platform::InotifyFolderWatcher* made = nullptr;
        VibeSourceWatcher watcher(m_folder, 800ms, sleeper, [&made] {
            auto stream = std::make_unique<platform::InotifyFolderWatcher>();
            // With a budget of one, the top folder takes the only watch and deep is the first to
            // be refused, which is why the expected warning names site/deep.
            stream->setWatchBudget(1);
            made = stream.get();
            return stream;
        });
        // Must be set before start(), as the warning may come during the walk. Qt Test also fails
        // the test if the message never arrives.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("limit of file watches is reached "
                                                               "at .*/site/deep;")));
        int calls = 0;
        watcher.start([&calls] { ++calls; });
        QVERIFY(watcher.isWatching());
        QVERIFY(QTest::qWaitFor([&made] { return !made->isWalking(); }, 5000));
        // Lies directly in the top folder, the one place that still has a watch.
        vibetest::put(m_folder + u"/top");
        deliver();
        sleeper.advance(800ms);
        QCOMPARE(calls, 1);
    }

private:
    // Optional so that init() can build a new folder for each test and cleanup() can delete it
    // from disk by destroying the object.
    std::optional<QTemporaryDir> m_dir;
    QString m_folder;
};

QTEST_GUILESS_MAIN(TestVibeSourceWatcher)
#include "tst_vibesourcewatcher.moc"
