#include "core/AtomicFile.h"
#include "core/FileBelow.h"
#include "core/FileBelowRead.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// The data folder is shared with the guest, which can plant links, FIFOs and huge files in it:
// nothing below `base` may lead the host outside it or block it.
class TestFileBelow final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void readsOnlyRegularFilesBelow_data();
    void readsOnlyRegularFilesBelow();
    void listsEntriesWithoutFollowingLinks();
    void writesBelowWithoutFollowingLinks();

private:
    void write(const QString& relative, const QByteArray& data);
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_base;
    QString m_outside;
};

void TestFileBelow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_base = m_dir->path() + u"/data";
    m_outside = m_dir->path() + u"/outside";
    QVERIFY(QDir().mkpath(m_base + u"/buckets/r1/.tovel"));
    QVERIFY(QDir().mkpath(m_outside));
    write(QStringLiteral("buckets/r1/compose.yml"), "services: {}\n");
    write(QStringLiteral("buckets/r1/.hidden"), "h");
    write(QStringLiteral("buckets/r1/big"), QByteArray(2048, 'x'));
    QFile secret(m_outside + u"/secret");
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("outside");
    secret.close();
    QVERIFY(QFile::link(m_outside + u"/secret", m_base + u"/buckets/r1/linked"));
    QVERIFY(QFile::link(m_outside, m_base + u"/buckets/r2"));
    QVERIFY(::mkfifo(QFile::encodeName(m_base + u"/buckets/r1/fifo").constData(), 0600) == 0);
}

void TestFileBelow::write(const QString& relative, const QByteArray& data)
{
    QFile file(m_base + u'/' + relative);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

void TestFileBelow::readsOnlyRegularFilesBelow_data()
{
    // Both readers over one table: the plain one reads or not, the telling one says why not.
    using Outcome = core::FileBelowRead::Outcome;
    QTest::addColumn<QString>("relative");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QByteArray>("expected"); // null: nothing read
    QTest::addColumn<int>("outcome");
    QTest::newRow("regular file") << QStringLiteral("buckets/r1/compose.yml") << qint64(1024)
                                  << QByteArray("services: {}\n") << int(Outcome::found);
    QTest::newRow("hidden file") << QStringLiteral("buckets/r1/.hidden") << qint64(1024)
                                 << QByteArray("h") << int(Outcome::found);
    QTest::newRow("missing") << QStringLiteral("buckets/r1/none") << qint64(1024) << QByteArray()
                             << int(Outcome::missing);
    QTest::newRow("folder on the way missing") << QStringLiteral("buckets/r9/none") << qint64(1024)
                                               << QByteArray() << int(Outcome::missing);
    QTest::newRow("link to a file outside") << QStringLiteral("buckets/r1/linked") << qint64(1024)
                                            << QByteArray() << int(Outcome::link);
    QTest::newRow("folder link on the way") << QStringLiteral("buckets/r2/secret") << qint64(1024)
                                            << QByteArray() << int(Outcome::link);
    QTest::newRow("FIFO never blocks") << QStringLiteral("buckets/r1/fifo") << qint64(1024)
                                       << QByteArray() << int(Outcome::notRegular);
    QTest::newRow("larger than allowed") << QStringLiteral("buckets/r1/big") << qint64(1024)
                                         << QByteArray() << int(Outcome::tooLarge);
    QTest::newRow("exactly the limit") << QStringLiteral("buckets/r1/big") << qint64(2048)
                                       << QByteArray(2048, 'x') << int(Outcome::found);
    QTest::newRow("a folder") << QStringLiteral("buckets/r1/.tovel") << qint64(1024)
                              << QByteArray() << int(Outcome::notRegular);
}

void TestFileBelow::readsOnlyRegularFilesBelow()
{
    QFETCH(QString, relative);
    QFETCH(qint64, maxBytes);
    QFETCH(QByteArray, expected);
    QFETCH(int, outcome);
    const std::optional<QByteArray> read = core::readRegularFileBelow(m_base, relative, maxBytes);
    if (expected.isNull())
        QVERIFY(!read);
    else
        QCOMPARE(read, std::optional(expected));
    const core::FileBelowRead told = core::FileBelowRead::read(m_base, relative, maxBytes);
    QCOMPARE(int(told.outcome), outcome);
    QCOMPARE(told.bytes, expected.isNull() ? QByteArray() : expected);
    // Only what is there but refused has a reason to show.
    QCOMPARE(told.reason(maxBytes).isEmpty(), told.found() || told.missing());
}

void TestFileBelow::listsEntriesWithoutFollowingLinks()
{
    std::optional<QStringList> names = core::listFolderBelow(m_base, QStringLiteral("buckets/r1"));
    QVERIFY(names);
    names->sort();
    const QStringList expected{QStringLiteral(".hidden"), QStringLiteral(".tovel"),
                               QStringLiteral("big"),     QStringLiteral("compose.yml"),
                               QStringLiteral("fifo"),    QStringLiteral("linked")};
    QCOMPARE(*names, expected);
    // A Runner folder swapped for a link to somewhere else lists nothing.
    QVERIFY(!core::listFolderBelow(m_base, QStringLiteral("buckets/r2")));
    QVERIFY(!core::listFolderBelow(m_base, QStringLiteral("buckets/none")));
}

void TestFileBelow::writesBelowWithoutFollowingLinks()
{
    core::writeFileAtomicallyBelow(m_base, QStringLiteral("buckets/r3/.tovel/config.json"), "{}");
    QCOMPARE(
        core::readRegularFileBelow(m_base, QStringLiteral("buckets/r3/.tovel/config.json"), 16),
        std::optional(QByteArray("{}")));
    // Through a linked folder nothing is written outside.
    bool refused = false;
    try {
        core::writeFileAtomicallyBelow(m_base, QStringLiteral("buckets/r2/new"), "x");
    } catch (const core::FileError&) {
        refused = true;
    }
    QVERIFY(refused);
    QVERIFY(!QFile::exists(m_outside + u"/new"));
    // A link in place of the file is replaced, never written through.
    core::writeFileAtomicallyBelow(m_base, QStringLiteral("buckets/r1/linked"), "mine");
    QFile secret(m_outside + u"/secret");
    QVERIFY(secret.open(QIODevice::ReadOnly));
    QCOMPARE(secret.readAll(), QByteArray("outside"));
}

QTEST_GUILESS_MAIN(TestFileBelow)
#include "tst_filebelow.moc"
