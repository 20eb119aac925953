/*
 * Checks a log file that takes console text from several threads and stops growing at a fixed
 * number of bytes. The tests write through a SerialLogSink and then read the file itself, mostly
 * while the sink is still open, so text has to reach the file without waiting for close(). The cap
 * applies to the UTF-8 bytes written over the sink's lifetime, not to characters or to the current
 * size of the file.
 */
#include "core/AtomicFile.h"
#include "hosting/SerialLogSink.h"
#include "support/Files.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <thread>
#include <vector>

using hosting::SerialLogSink;
using testsupport::fileContents;
using testsupport::inodeOf;

namespace {

// 5 · 1024 · 1024 bytes. It has to equal the sink's own limit, as the tests expect exact sizes.
constexpr qint64 kCap = 5'242'880;

// Wipes and recreates the folder for this name, so two sinks alive at once need different names,
// or the second call would delete the first one's file.
QString freshLogPath(const QString& name)
{
    const QString dir = testsupport::scratchRoot() + u"/serial-" + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir + u"/serial-console.log";
}

} // namespace

class TestSerialLogSink final : public QObject {
    Q_OBJECT
private slots:
    void newSinkEmptiesTheOldLog();
    void writesAppendInOrder();
    void oversizedTextIsCutAtTheCap();
    void cutMaySplitACharacter();
    void deletedFileIsRecreatedAndTheCountGoesOn();
    void concurrentWritesStopExactlyAtTheCap();
};

void TestSerialLogSink::newSinkEmptiesTheOldLog()
{
    const QString path = freshLogPath(QStringLiteral("reset"));
    core::writeFileAtomically(path, "old boot messages\n");
    // Constructing the sink is enough to empty the file; no write is needed.
    SerialLogSink sink(path);
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(QFileInfo(path).size(), 0);

    // A fresh path gets an empty file too.
    const QString other = freshLogPath(QStringLiteral("fresh"));
    SerialLogSink second(other);
    QVERIFY(QFileInfo::exists(other));
}

void TestSerialLogSink::writesAppendInOrder()
{
    const QString path = freshLogPath(QStringLiteral("order"));
    SerialLogSink sink(path);
    sink.write(QStringLiteral("[    0.000000] Linux version 6.8\n"));
    const ino_t inode = inodeOf(path);
    sink.write(QStringLiteral("Ubuntu 24.04 \u2014 login: "));
    QCOMPARE(inodeOf(path), inode); // appended in place, not rewritten into a new file
    QCOMPARE(fileContents(path), QByteArray("[    0.000000] Linux version 6.8\n"
                                            "Ubuntu 24.04 \xe2\x80\x94 login: "));
    // The count is in bytes: the dash takes three, so 55 characters make 57 bytes.
    QCOMPARE(sink.bytesWritten(), fileContents(path).size());
}

void TestSerialLogSink::oversizedTextIsCutAtTheCap()
{
    const QString path = freshLogPath(QStringLiteral("cap"));
    SerialLogSink sink(path);
    // One write larger than the whole cap: the first 5,242,880 bytes are kept and the other
    // 757,120 dropped.
    sink.write(QString(6'000'000, QLatin1Char('k')));
    QCOMPARE(QFileInfo(path).size(), kCap);
    QCOMPARE(sink.bytesWritten(), kCap);

    sink.write(QStringLiteral("more"));
    QCOMPARE(QFileInfo(path).size(), kCap);
    sink.close();
}

void TestSerialLogSink::cutMaySplitACharacter()
{
    const QString path = freshLogPath(QStringLiteral("split"));
    SerialLogSink sink(path);
    sink.write(QString(kCap - 2, QLatin1Char('a')));
    // Two bytes of room are left, so the first two of the sign's three bytes go in and its last
    // byte and "abc" are lost. Readers of a full log must expect a broken character at its end.
    sink.write(QStringLiteral("\u20acabc")); // the euro sign is three bytes in UTF-8
    const QByteArray data = fileContents(path);
    QCOMPARE(data.size(), kCap);
    QCOMPARE(data.right(3), QByteArray("a\xe2\x82"));
}

void TestSerialLogSink::deletedFileIsRecreatedAndTheCountGoesOn()
{
    const QString path = freshLogPath(QStringLiteral("deleted"));
    SerialLogSink sink(path);
    sink.write(QString(kCap - 10, QLatin1Char('a')));
    QVERIFY(QFile::remove(path));

    sink.write(QStringLiteral("0123456789ABCDEF"));
    // The earlier bytes still count although their file is gone: 10 of the 16 characters fit. The
    // new file holds 10 bytes while the sink reports the full cap.
    QCOMPARE(fileContents(path), QByteArray("0123456789")); // only the room left under the cap
    QCOMPARE(sink.bytesWritten(), kCap);
}

void TestSerialLogSink::concurrentWritesStopExactlyAtTheCap()
{
    const QString path = freshLogPath(QStringLiteral("threads"));
    SerialLogSink sink(path);
    // Twelve chunks make 8,400,000 bytes. Seven fit whole (4,900,000), and the eighth is cut to
    // 342,880. Checking the room and writing must be one step under a lock, or two threads could
    // both claim the same room.
    const QString chunk(700'000, QLatin1Char('z'));
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 3; ++i)
                sink.write(chunk);
        });
    // The writers hold references to the sink and the chunk, so they must all have ended before
    // the file is closed and measured.
    for (auto& writer : writers)
        writer.join();
    sink.close();
    QCOMPARE(QFileInfo(path).size(), kCap);
}

QTEST_GUILESS_MAIN(TestSerialLogSink)
#include "tst_seriallogsink.moc"
