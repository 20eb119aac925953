// The inotify folder watcher on real folders. The kernel queues an event while the file call
// that causes it runs, so a few passes of the event loop deliver it; nothing here sleeps.

#include "platform/linux/InotifyFolderWatcher.h"
#include "support/Files.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

using platform::InotifyFolderWatcher;
using testsupport::writeFile;

namespace {

// Lets the event loop deliver what the kernel has queued.
void deliver()
{
    // processEvents does not wait for new events, so a test that expects silence can call this and
    // compare counts at once. The repeats pick up events that handlers post during an earlier
    // pass.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Lets the walks of the tree, which run on the thread pool, finish and join the watcher.
bool settle(InotifyFolderWatcher& watcher)
{
    // qWaitFor keeps the event loop running while it polls, so whatever a walk sends back to this
    // thread can be handled. After 5 seconds it gives up and returns false, which the callers turn
    // into a test failure.
    return QTest::qWaitFor([&watcher] { return !watcher.isWalking(); }, 5000);
}

// A refused start returns false at once, without waiting. Tests that count watches go through this
// helper, because start can return while the walk that adds the watches is still running.
bool startSettled(InotifyFolderWatcher& watcher, const QString& folder)
{
    return watcher.start(folder) && settle(watcher);
}

} // namespace

// Each test gets its own pair of folders: tree/a/b/c is watched, and outside/x/y beside it serves
// as source or target of moves and as the target of a link. An untouched tree therefore costs four
// watches: tree, a, b and c.
class TestFolderWatcher : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_dir.emplace(testsupport::scratchRoot() + QStringLiteral("/watch-XXXXXX"));
        QVERIFY(m_dir->isValid());
        m_root = m_dir->path() + QStringLiteral("/tree");
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/a/b/c")));
        QVERIFY(QDir().mkpath(m_dir->path() + QStringLiteral("/outside/x/y")));
    }
    // Destroying the QTemporaryDir deletes the folder. The watchers are locals of the test
    // functions, so they are gone before their folders are.
    void cleanup() { m_dir.reset(); }

    // Each row is one kind of change, given the root of the tree. The rows that touch a/b/old rely
    // on the test function having written it before the watcher started.
    void reportsChangesAnywhereInTheTree_data()
    {
        QTest::addColumn<std::function<void(const QString&)>>("change");
        using F = std::function<void(const QString&)>;
        // The F(...) wrapper gives every row the column's exact type; a bare lambda has a type of
        // its own and would not match it.
        QTest::newRow("file created at the top")
            << F([](const QString& r) { writeFile(r + u"/new"); });
        QTest::newRow("file created three levels down")
            << F([](const QString& r) { writeFile(r + u"/a/b/c/new"); });
        // The write may stay in QFile's buffer until the end of the lambda, where the destructor
        // flushes and closes the file. The change has thus reached the kernel before the test
        // starts to wait.
        QTest::newRow("file written") << F([](const QString& r) {
            QFile file(r + u"/a/b/old");
            QVERIFY(file.open(QIODevice::Append));
            file.write("more");
        });
        QTest::newRow("file removed")
            << F([](const QString& r) { QVERIFY(QFile::remove(r + u"/a/b/old")); });
        QTest::newRow("file renamed") << F(
            [](const QString& r) { QVERIFY(QFile::rename(r + u"/a/b/old", r + u"/a/b/new")); });
        QTest::newRow("folder removed")
            << F([](const QString& r) { QVERIFY(QDir(r + u"/a/b/c").removeRecursively()); });
        // Only metadata changes here, no content. The file can still be deleted afterwards, since
        // that depends on the permissions of its folder.
        QTest::newRow("permissions changed") << F([](const QString& r) {
            QVERIFY(QFile::setPermissions(r + u"/a/b/old", QFile::ReadOwner));
        });
    }
    void reportsChangesAnywhereInTheTree()
    {
        QFETCH(std::function<void(const QString&)>, change);
        writeFile(m_root + u"/a/b/old");
        InotifyFolderWatcher watcher;
        QSignalSpy spy(&watcher, &InotifyFolderWatcher::changed);
        QVERIFY(startSettled(watcher, m_root));
        // One watch for each of tree, a, b and c; the file a/b/old adds none.
        QCOMPARE(watcher.watchCount(), 4);
        deliver();
        // Silence before the change ties the signal awaited below to the change itself.
        QCOMPARE(spy.count(), 0);

        change(m_root);
        // wait() counts only signals that come after it is called. None is missed, because the
        // change runs no event loop that could deliver one earlier.
        QVERIFY(spy.wait(5000));
        QVERIFY(watcher.watchesWholeTree());
    }

    // Both halves work alike: the first signal only shows that an already watched parent saw the
    // new folder. The write into the innermost folder after that shows that the added folders have
    // watches of their own.
    void watchesFoldersAddedLater()
    {
        InotifyFolderWatcher watcher;
        QSignalSpy spy(&watcher, &InotifyFolderWatcher::changed);
        QVERIFY(startSettled(watcher, m_root));

        // Created inside the tree, with a folder of its own made at once.
        QVERIFY(QDir().mkpath(m_root + u"/a/fresh/deeper"));
        // mkpath makes both folders before the event loop runs, so deeper appears while fresh has
        // no watch yet. Its creation raises no event, and it has to be found by looking into
        // fresh.
        QVERIFY(spy.wait(5000));
        deliver();
        // The order matters: events still queued may start a walk, and settling before they are
        // delivered would find no walk and return at once.
        QVERIFY(settle(watcher));
        spy.clear();
        writeFile(m_root + u"/a/fresh/deeper/file");
        QVERIFY(spy.wait(5000));

        // Moved in from outside, with its folders.
        QVERIFY(QDir().rename(m_dir->path() + u"/outside/x", m_root + u"/x"));
        // The kernel reports the move for x alone. Its subfolder y existed before and raises no
        // event, so it too must be found by looking inside x.
        QVERIFY(spy.wait(5000));
        deliver();
        QVERIFY(settle(watcher));
        spy.clear();
        writeFile(m_root + u"/x/y/file");
        QVERIFY(spy.wait(5000));
        QCOMPARE(watcher.watchCount(), 8); // tree, a, b, c, fresh, deeper, x, y
    }

    // An inotify watch stays with the folder, not with its path, so a moved folder goes on
    // reporting from its new place until its watch is removed.
    void forgetsFoldersMovedOut()
    {
        InotifyFolderWatcher watcher;
        QSignalSpy spy(&watcher, &InotifyFolderWatcher::changed);
        QVERIFY(startSettled(watcher, m_root));
        QVERIFY(QDir().rename(m_root + u"/a", m_dir->path() + u"/outside/a"));
        QVERIFY(spy.wait(5000));
        deliver();
        // Of the four watches those of a, b and c must go, although only a was moved by name; the
        // root's remains.
        QCOMPARE(watcher.watchCount(), 1);
        // The move itself was recorded, so the count of zero below needs an empty spy.
        spy.clear();

        writeFile(m_dir->path() + u"/outside/a/b/c/file");
        deliver();
        QCOMPARE(spy.count(), 0);
    }

    // The link leads to outside, which holds x and y. Following it would give seven watches
    // instead of four, and the write to outside/x would be reported.
    void doesNotFollowLinksInsideTheTree()
    {
        QVERIFY(QFile::link(m_dir->path() + u"/outside", m_root + u"/link"));
        InotifyFolderWatcher watcher;
        QSignalSpy spy(&watcher, &InotifyFolderWatcher::changed);
        QVERIFY(startSettled(watcher, m_root));
        QCOMPARE(watcher.watchCount(), 4);
        writeFile(m_dir->path() + u"/outside/x/file");
        deliver();
        QCOMPARE(spy.count(), 0);
    }

    // The rule about links holds below the root only: a root given as a link is resolved. The
    // write goes through the real path, which the watch sees just as well.
    void rootReachedThroughALinkIsWatched()
    {
        const QString link = m_dir->path() + u"/root-link";
        QVERIFY(QFile::link(m_root, link));
        InotifyFolderWatcher watcher;
        QSignalSpy spy(&watcher, &InotifyFolderWatcher::changed);
        QVERIFY(startSettled(watcher, link));
        writeFile(m_root + u"/a/b/c/file");
        QVERIFY(spy.wait(5000));
    }

    // No event loop runs between the first write and stop, so its event is still pending when the
    // watcher stops. It must be dropped, not delivered late.
    void stopEndsAllReports()
    {
        InotifyFolderWatcher watcher;
        QSignalSpy spy(&watcher, &InotifyFolderWatcher::changed);
        QVERIFY(startSettled(watcher, m_root));
        writeFile(m_root + u"/a/first"); // queued in the kernel, not yet delivered
        watcher.stop();
        writeFile(m_root + u"/a/second");
        deliver();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(watcher.watchCount(), 0);
        // Stopping a watcher that is already stopped has to be accepted.
        watcher.stop();

        // Restarting watches again.
        QVERIFY(startSettled(watcher, m_root));
        writeFile(m_root + u"/a/third");
        QVERIFY(spy.wait(5000));
    }

    // A tree with many folders (node_modules) takes long to walk: the walks at start and after
    // the kernel's queue overflowed run off the thread that owns the watcher.
    void walksTheTreeOffTheCallingThread()
    {
        InotifyFolderWatcher watcher;
        QMutex mutex;
        QSet<QThread*> threads;
        QStringList walked;
        // Set before start so that the first walk is seen as well. The observer runs on the
        // walking thread, hence the mutex around both containers.
        watcher.setWalkObserver([&](const QByteArray& folder) {
            QMutexLocker lock(&mutex);
            threads.insert(QThread::currentThread());
            walked.append(QFile::decodeName(folder));
        });
        QSignalSpy spy(&watcher, &InotifyFolderWatcher::changed);
        QVERIFY(watcher.start(m_root));
        QVERIFY(settle(watcher));
        QCOMPARE(watcher.watchCount(), 4);
        {
            // The block releases the mutex before the next events are made. Held any longer, it
            // would block the observer, and settle would wait in vain for the walk.
            QMutexLocker lock(&mutex);
            QCOMPARE(walked.size(), 4);
            QVERIFY(!threads.contains(QThread::currentThread()));
            walked.clear();
            threads.clear();
        }

        // More events than the kernel queues (16384 by default) while nobody reads them.
        QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        const int limit =
            limitFile.open(QIODevice::ReadOnly) ? limitFile.readAll().trimmed().toInt() : 16384;
        if (limit > 100000)
            QSKIP("the kernel queues too many events to overflow here");
        // The event loop does not run during the loop below, so events pile up. Each file has a
        // new name because the kernel merges identical successive events; with a limit of 16384
        // the loop makes 16484 files.
        const QByteArray prefix = QFile::encodeName(m_root + u"/a/b/many-");
        for (int i = 0; i < limit + 100; ++i) {
            const QByteArray file = prefix + QByteArray::number(i);
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        // Made when the queue is already full, so its own event is lost. Only a rescan can find it
        // and raise the count from 4 to 5.
        QVERIFY(QDir().mkpath(m_root + u"/a/b/after"));
        QVERIFY(spy.wait(5000));
        QVERIFY(settle(watcher));
        QCOMPARE(watcher.watchCount(), 5);
        QMutexLocker lock(&mutex);
        QVERIFY(walked.contains(m_root)); // the rescan of the whole tree
        QVERIFY(!threads.contains(QThread::currentThread()));
    }

    void foldersThatCannotBeWatched_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("a file") << QStringLiteral("file");
    }
    // inotify itself can watch a plain file, so the second row checks that start insists on a
    // folder. The write beside it shows that no watch was left on the parent, and a failed start
    // is not reported as a reached limit.
    void foldersThatCannotBeWatched()
    {
        QFETCH(QString, name);
        writeFile(m_dir->path() + u"/file");
        InotifyFolderWatcher watcher;
        QSignalSpy changed(&watcher, &InotifyFolderWatcher::changed);
        QSignalSpy limit(&watcher, &InotifyFolderWatcher::watchLimitReached);
        QVERIFY(!watcher.start(m_dir->path() + u'/' + name));
        QCOMPARE(watcher.watchCount(), 0);
        writeFile(m_dir->path() + u"/other");
        deliver();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(limit.count(), 0);
        watcher.stop();
    }

    void reportsTheWatchLimitOnceAndKeepsWatching()
    {
        QVERIFY(QDir().mkpath(m_root + u"/d/e"));
        InotifyFolderWatcher watcher;
        // The tree now has six folders (tree, a, b, c, d, e), so a budget of 3 leaves half of them
        // unwatched.
        watcher.setWatchBudget(3);
        QSignalSpy changed(&watcher, &InotifyFolderWatcher::changed);
        QSignalSpy limit(&watcher, &InotifyFolderWatcher::watchLimitReached);
        QVERIFY(startSettled(watcher, m_root));
        QCOMPARE(watcher.watchCount(), 3);
        QCOMPARE(limit.count(), 1);
        // The signal names a folder below the root; the slash rules out the root itself, which
        // must have a watch for the writes below to be seen.
        QVERIFY(limit.at(0).at(0).toString().startsWith(m_root + u'/'));
        QVERIFY(!watcher.watchesWholeTree());

        writeFile(m_root + u"/top");
        QVERIFY(changed.wait(5000));
        // The root reports the new folder, but no budget is left to watch it. That second shortage
        // must stay silent.
        QVERIFY(QDir().mkpath(m_root + u"/more"));
        QVERIFY(changed.wait(5000));
        QVERIFY(settle(watcher));
        QCOMPARE(limit.count(), 1); // once per start

        // Starting again without stop replaces the old run. The six folders and more make seven
        // watches.
        watcher.setWatchBudget(100);
        QVERIFY(startSettled(watcher, m_root));
        QVERIFY(watcher.watchesWholeTree());
        QCOMPARE(watcher.watchCount(), 7);
    }

private:
    std::optional<QTemporaryDir> m_dir;
    QString m_root;
};

QTEST_GUILESS_MAIN(TestFolderWatcher)
#include "tst_folderwatcher.moc"
