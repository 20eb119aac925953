/*
 * Checks the setup log on real files, comparing the exact bytes that a SetupLog leaves on disk.
 * Most tests build a log in a cleared scratch folder, append entries with fixed UTC times and read
 * the file back; the default-instance test uses the platform's logs folder instead. Several tests
 * point two instances at the same folder, because the file and not the object carries the shared
 * state. The cap tests write the files directly first and then add one entry to see whether a new
 * file is begun.
 */
#include "hosting/SetupLog.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>
#include <thread>
#include <vector>

using hosting::SetupLog;
using testsupport::clearedPath;
using testsupport::fileContents;
using testsupport::inodeOf;

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    // The explicit UTC spec keeps the expected stamps independent of the time zone of the computer
    // running the tests.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

class TestSetupLog final : public QObject {
    Q_OBJECT
private slots:
    void appendsKeepEarlierEntries();
    void timestampForm_data();
    void timestampForm();
    void multiLineMessageSpansLines();
    void concurrentAppendsFromTwoInstancesAreAllKept();
    void uncreatableFolderDropsEntriesQuietly();
    void deletedFolderLosesAppendsUntilANewInstance();
    void defaultInstanceUsesTheLogsFolder();
    void reachingTheCapStartsANewFile_data();
    void reachingTheCapStartsANewFile();
};

void TestSetupLog::appendsKeepEarlierEntries()
{
    const QString dir = clearedPath(QStringLiteral("setuplog-append"));
    SetupLog log(dir);
    QVERIFY(QFileInfo(dir).isDir()); // made at construction
    QCOMPARE(log.fileURL(), dir + u"/setup.log");
    QCOMPARE(log.directoryURL(), dir);

    log.log(QStringLiteral("Downloading guest image"), utc(2025, 1, 31, 12, 34, 56));
    QCOMPARE(fileContents(log.fileURL()),
             QByteArray("2025-01-31T12:34:56Z Downloading guest image\n"));

    // Replacing the file through a temporary copy could give the same bytes but would change the
    // inode, so comparing inodes tells an append from a rewrite.
    const ino_t inode = inodeOf(log.fileURL());
    log.log(QStringLiteral("Guest image ready \u2713"), utc(2025, 1, 31, 12, 35, 0));
    QCOMPARE(inodeOf(log.fileURL()), inode); // appended in place, never rewritten
    QCOMPARE(fileContents(log.fileURL()),
             QByteArray("2025-01-31T12:34:56Z Downloading guest image\n"
                        "2025-01-31T12:35:00Z Guest image ready \xe2\x9c\x93\n"));

    // A new instance (as the full reset makes) appends to what is there.
    SetupLog other(dir);
    other.log(QStringLiteral("Reset"), utc(2025, 2, 1, 0, 0, 0));
    QVERIFY(fileContents(log.fileURL()).startsWith("2025-01-31T12:34:56Z Downloading"));
    // The leading line break in the expected ending proves that the new entry begins a line of its
    // own.
    QVERIFY(fileContents(log.fileURL()).endsWith("\n2025-02-01T00:00:00Z Reset\n"));
}

void TestSetupLog::timestampForm_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("expected");
    QTest::newRow("UTC") << utc(2025, 1, 31, 12, 34, 56) << QStringLiteral("2025-01-31T12:34:56Z");
    // 999 ms is cut off, not rounded up to second 57.
    QTest::newRow("fraction dropped")
        << utc(2025, 1, 31, 12, 34, 56, 999) << QStringLiteral("2025-01-31T12:34:56Z");
    // The zone is 7200 seconds, two hours, ahead of UTC, so 14:34:56 there must come out as
    // 12:34:56Z.
    QTest::newRow("other zone") << QDateTime(QDate(2025, 1, 31), QTime(14, 34, 56), QTimeZone(7200))
                                << QStringLiteral("2025-01-31T12:34:56Z");
    QTest::newRow("single digits")
        << utc(2025, 3, 4, 5, 6, 7) << QStringLiteral("2025-03-04T05:06:07Z");
}

void TestSetupLog::timestampForm()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, expected);
    QCOMPARE(SetupLog::formatTimestamp(time), expected);
}

void TestSetupLog::multiLineMessageSpansLines()
{
    const QString dir = clearedPath(QStringLiteral("setuplog-multiline"));
    SetupLog log(dir);
    // The inner line break is written as it is and the second line gets no stamp, so a reader of
    // the log cannot assume that one line is one entry.
    log.log(QStringLiteral("Sync failed:\nno space left"), utc(2025, 1, 31, 12, 34, 56));
    QCOMPARE(fileContents(log.fileURL()),
             QByteArray("2025-01-31T12:34:56Z Sync failed:\nno space left\n"));
}

// Appends come from the main thread and from background work at once, and the full reset
// writes through an instance of its own: every entry must land exactly once and whole.
void TestSetupLog::concurrentAppendsFromTwoInstancesAreAllKept()
{
    const QString dir = clearedPath(QStringLiteral("setuplog-threads"));
    SetupLog first(dir);
    SetupLog second(dir);
    constexpr int threads = 8;
    constexpr int perThread = 200;
    const QString padding(300, QLatin1Char('x')); // long entries make torn writes visible

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The
        // captures by reference hold because every worker is joined before the test ends.
        workers.emplace_back([&, t] {
            // Even threads use one instance and odd threads the other, so four threads compete
            // inside each instance while the two instances compete for the file. A lock held per
            // object would not cover the second case.
            const SetupLog& log = (t % 2 == 0) ? first : second;
            for (int i = 0; i < perThread; ++i)
                log.log(QStringLiteral("t%1 i%2 ").arg(t).arg(i) + padding);
        });
    }
    for (auto& worker : workers)
        worker.join();

    const QList<QByteArray> lines = fileContents(first.fileURL()).split('\n');
    // 8 threads times 200 entries give 1600 line breaks, and splitting there yields 1601 parts,
    // the last one empty. An entry is at most 330 bytes, about 528,000 in all, which has to stay
    // within maxBytes or entries would move to the previous file.
    QCOMPARE(lines.size(), threads * perThread + 1);
    QVERIFY(lines.last().isEmpty());
    QSet<QByteArray> seen;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        // The stamp fills positions 0 to 19, the space is at 20 and the message starts at 21. The
        // size test comes first so that reading position 20 stays in range.
        QVERIFY2(line.size() > 21 && line.at(20) == ' ' && line.endsWith(padding.toLatin1()),
                 line.left(60).constData());
        // The tag is the first two words of the message, such as "t3 i17", which names one entry
        // of one thread.
        const QByteArray tag =
            line.mid(21).split(' ').first() + ' ' + line.mid(21).split(' ').at(1);
        QVERIFY2(!seen.contains(tag), tag.constData());
        seen.insert(tag);
    }
    QCOMPARE(seen.size(), threads * perThread);
}

void TestSetupLog::uncreatableFolderDropsEntriesQuietly()
{
    const QString dir = clearedPath(QStringLiteral("setuplog-blocked"));
    QVERIFY(QDir().mkpath(dir));
    QFile blocker(dir + u"/file");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // Neither the constructor nor the append may throw or report; the entry is simply lost.
    SetupLog log(dir + u"/file/logs"); // a folder below a file cannot exist
    log.log(QStringLiteral("lost"));
    QVERIFY(!QFileInfo::exists(log.fileURL()));
    QCOMPARE(fileContents(dir + u"/file"), QByteArray());
}

void TestSetupLog::deletedFolderLosesAppendsUntilANewInstance()
{
    const QString dir = clearedPath(QStringLiteral("setuplog-deleted"));
    SetupLog log(dir);
    log.log(QStringLiteral("before"), utc(2025, 1, 1, 0, 0, 0));
    QVERIFY(QDir(dir).removeRecursively());

    log.log(QStringLiteral("lost"), utc(2025, 1, 1, 0, 0, 1));
    // Appending must not bring the folder back; only construction makes it.
    QVERIFY(!QFileInfo::exists(dir));

    SetupLog again(dir);
    again.log(QStringLiteral("after"), utc(2025, 1, 1, 0, 0, 2));
    // The old instance works again once the folder exists, so each append has to find the file by
    // its path. A handle kept open from before would still write to the deleted file.
    log.log(QStringLiteral("old instance"), utc(2025, 1, 1, 0, 0, 3));
    QCOMPARE(fileContents(again.fileURL()), QByteArray("2025-01-01T00:00:02Z after\n"
                                                       "2025-01-01T00:00:03Z old instance\n"));
}

void TestSetupLog::defaultInstanceUsesTheLogsFolder()
{
    const QString expected = platform::Paths::logs() + u"/Velmora/setup.log";
    // This check stands before the construction because constructing the log already creates the
    // folder.
    QVERIFY(expected.startsWith(testsupport::scratchRoot())); // never the developer's logs
    const SetupLog log;
    QCOMPARE(log.fileURL(), expected);
    QVERIFY(QFileInfo(platform::Paths::logs() + u"/Velmora").isDir());
    log.log(QStringLiteral("hello"), utc(2025, 1, 31, 12, 34, 56));
    QCOMPARE(fileContents(expected), QByteArray("2025-01-31T12:34:56Z hello\n"));
}

void TestSetupLog::reachingTheCapStartsANewFile_data()
{
    QTest::addColumn<qint64>("existing"); // bytes in setup.log before the entry
    QTest::addColumn<bool>("turned");
    // The entry is 26 bytes: 20 for the stamp, a space, 4 for "step" and the line break.
    const qint64 entry = QByteArray("2025-01-31T12:34:56Z step\n").size();
    // The file ends at exactly maxBytes, which still counts as fitting.
    QTest::newRow("room left") << SetupLog::maxBytes - entry << false;
    // With one more byte the result would be maxBytes + 1, so the new file is begun before the
    // entry is written.
    QTest::newRow("one byte short") << SetupLog::maxBytes - entry + 1 << true;
    // A file already over the cap is moved aside whole, not trimmed.
    QTest::newRow("far beyond") << 3 * SetupLog::maxBytes << true;
}

void TestSetupLog::reachingTheCapStartsANewFile()
{
    QFETCH(qint64, existing);
    QFETCH(bool, turned);
    const QString dir =
        clearedPath(QStringLiteral("setuplog-cap-") + QLatin1String(QTest::currentDataTag()));
    // The log is built first because its constructor makes the folder that the direct writes below
    // need.
    SetupLog log(dir);
    const QByteArray old(existing, 'o');
    {
        QFile file(log.fileURL());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(old), existing);
    }
    {
        // An older previous file is put in place so that a turn has to replace it, while an append
        // with room left must not touch it.
        QFile previous(log.previousFileURL());
        QVERIFY(previous.open(QIODevice::WriteOnly));
        previous.write("the one before");
    }
    log.log(QStringLiteral("step"), utc(2025, 1, 31, 12, 34, 56));
    if (turned) {
        QCOMPARE(fileContents(log.fileURL()), QByteArray("2025-01-31T12:34:56Z step\n"));
        QCOMPARE(fileContents(log.previousFileURL()), old);
    } else {
        QCOMPARE(QFileInfo(log.fileURL()).size(), SetupLog::maxBytes);
        QVERIFY(fileContents(log.fileURL()).endsWith("2025-01-31T12:34:56Z step\n"));
        QCOMPARE(fileContents(log.previousFileURL()), QByteArray("the one before"));
    }
}

QTEST_GUILESS_MAIN(TestSetupLog)
#include "tst_setuplog.moc"
