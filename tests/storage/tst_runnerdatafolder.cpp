// The Runners' data folder: its path and change notice, the Runner folders below it, and the
// per-file write locks.

#include "storage/RunnerDataFolder.h"

#include <QSignalSpy>
#include <QTest>

#include <future>

using storage::RunnerDataFolder;

// Each slot builds its own folder object, so no state passes from one test to the next. Qt Test
// pairs `runnerFolders_data` with `runnerFolders` by name and runs the latter once per row.
class TestRunnerDataFolder final : public QObject {
    Q_OBJECT
private slots:
    void changingThePathTellsOnlyRealChanges();
    void runnerFolders_data();
    void runnerFolders();
    void writeLocksAreOnePerFile();
    void aWriteLockOutlivesAChangeOfPath();
};

namespace {

// Whether another thread finds the mutex behind `held` taken.
bool takenElsewhere(const std::unique_lock<std::mutex>& held)
{
    // The try has to come from another thread, because `try_lock` by the thread that already owns
    // a `std::mutex` is undefined. `std::launch::async` forces that thread; a deferred task would
    // run inside `get()` on the caller.
    return !std::async(std::launch::async, [mutex = held.mutex()] {
                if (!mutex->try_lock())
                    return false;
                // A lock that was got must be given back here, before the thread that owns it
                // ends.
                mutex->unlock();
                return true;
            }).get();
}

} // namespace

void TestRunnerDataFolder::changingThePathTellsOnlyRealChanges()
{
    RunnerDataFolder folder(QStringLiteral("/data/one"));
    QSignalSpy changed(&folder, &RunnerDataFolder::pathChanged);

    folder.setPath(QStringLiteral("/data/one"));
    QCOMPARE(changed.count(), 0);

    folder.setPath(QStringLiteral("/data/two"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("/data/two"));
    QCOMPARE(folder.path(), QStringLiteral("/data/two"));
    QCOMPARE(folder.runnersFolder(), QStringLiteral("/data/two/buckets"));
}

void TestRunnerDataFolder::runnerFolders_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expected"); // empty: refused

    QTest::newRow("plain") << QStringLiteral("web-1") << QStringLiteral("/data/buckets/web-1");
    // Two dots are refused as a whole id, not as a part of one.
    QTest::newRow("dots inside") << QStringLiteral("a..b") << QStringLiteral("/data/buckets/a..b");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("dot") << QStringLiteral(".") << QString();
    QTest::newRow("dot dot") << QStringLiteral("..") << QString();
    QTest::newRow("slash") << QStringLiteral("../etc") << QString();
    // A C file API stops at a NUL, so this id would pass as "web1" to the eye but name the folder
    // "web".
    QTest::newRow("nul") << (QStringLiteral("web") + QChar(u'\0') + u"1") << QString();
}

void TestRunnerDataFolder::runnerFolders()
{
    QFETCH(QString, id);
    QFETCH(QString, expected);
    const RunnerDataFolder folder(QStringLiteral("/data"));
    const std::optional<QString> actual = folder.runnerFolder(id);
    // The three functions must agree on a refusal, so that a caller may ask whichever suits it.
    if (expected.isEmpty()) {
        QVERIFY(!actual);
        QVERIFY(!RunnerDataFolder::relativeRunnerFolder(id));
        QVERIFY(!RunnerDataFolder::isSafeRunnerId(id));
    } else {
        QCOMPARE(actual, std::optional<QString>(expected));
        QCOMPARE(RunnerDataFolder::relativeRunnerFolder(id),
                 std::optional<QString>(u"buckets/" + id));
    }
}

void TestRunnerDataFolder::writeLocksAreOnePerFile()
{
    const RunnerDataFolder folder(QStringLiteral("/data"));
    const QString config = QStringLiteral("buckets/web-1/.tovel/config.json");
    std::mutex* first = nullptr;
    {
        const std::unique_lock held = folder.lockForWriting(config);
        QVERIFY(held.owns_lock());
        QVERIFY(takenElsewhere(held));
        // Only the address is kept, to compare with after the lock has been released.
        first = held.mutex();
    }
    // Released with its holder; the same file, however spelled, has the same lock.
    const std::unique_lock again =
        folder.lockForWriting(QStringLiteral("buckets/./web-1//.tovel/config.json"));
    QCOMPARE(again.mutex(), first);
    // Another file is not held by it.
    const std::unique_lock other =
        folder.lockForWriting(QStringLiteral("buckets/web-2/.tovel/config.json"));
    // `again` is still held here. Were the two files to share a mutex, this thread would have
    // locked it twice, which is undefined and may hang instead of failing.
    QVERIFY(other.mutex() != first);
    QVERIFY(takenElsewhere(other));
}

void TestRunnerDataFolder::aWriteLockOutlivesAChangeOfPath()
{
    RunnerDataFolder folder(QStringLiteral("/data/one"));
    const QString config = QStringLiteral("buckets/web-1/.tovel/config.json");
    // The temporary lock is released at the end of this statement, so the same thread can take the
    // mutex again below.
    std::mutex* const before = folder.lockForWriting(config).mutex();
    folder.setPath(QStringLiteral("/data/two"));
    // A writer after the move waits for one that began before it: the file keeps its lock.
    QCOMPARE(folder.lockForWriting(config).mutex(), before);
}

QTEST_GUILESS_MAIN(TestRunnerDataFolder)
#include "tst_runnerdatafolder.moc"
