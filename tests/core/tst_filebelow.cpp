/*
 * Checks reading, listing, writing, copying and removing below a base folder in which links and
 * FIFOs have been planted. `init()` builds the same tree before each run, with a secret file
 * beside the base folder that two links lead to. The tests then go through that tree, first with
 * the free functions that take a base and a relative path, then with held folders. What matters is
 * both the answer and the disk afterwards: a refusal has to leave the outside folder as it was.
 */
#include "core/AtomicFile.h"
#include "core/FileBelow.h"
#include "core/FileBelowRead.h"
#include "core/HeldFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// The data folder is shared with the guest, which can plant links, FIFOs and huge files in it:
// nothing below `base` may lead the host outside it or block it.
class TestFileBelow final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each row of a data table, so a
    // test may change the tree freely.
    void init();
    void readsOnlyRegularFilesBelow_data();
    void readsOnlyRegularFilesBelow();
    void listsEntriesWithoutFollowingLinks();
    void writesBelowWithoutFollowingLinks();
    void entriesAreToldApart_data();
    void entriesAreToldApart();
    void treesAreCopiedAndRemovedWithoutFollowingLinks();
    void aLinkedFolderIsNeverHeld();

private:
    void write(const QString& relative, const QByteArray& data);
    // Owns the whole tree; assigning a new folder deletes the previous one with its contents.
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
    // Makes the parents too, so this one call provides `buckets`, `r1` and `.tovel`.
    QVERIFY(QDir().mkpath(m_base + u"/buckets/r1/.tovel"));
    QVERIFY(QDir().mkpath(m_outside));
    write(QStringLiteral("buckets/r1/compose.yml"), "services: {}\n");
    write(QStringLiteral("buckets/r1/.hidden"), "h");
    // The size serves two rows of the reading table: over a limit of 1024, and exactly at a limit
    // of 2048.
    write(QStringLiteral("buckets/r1/big"), QByteArray(2048, 'x'));
    QFile secret(m_outside + u"/secret");
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("outside");
    secret.close();
    // `QFile::link()` takes the target first and the name of the link second.
    QVERIFY(QFile::link(m_outside + u"/secret", m_base + u"/buckets/r1/linked"));
    QVERIFY(QFile::link(m_outside, m_base + u"/buckets/r2"));
    // Nobody opens the other end of this FIFO, so a plain blocking open for reading would hang the
    // test.
    QVERIFY(::mkfifo(QFile::encodeName(m_base + u"/buckets/r1/fifo").constData(), 0600) == 0);
}

// A failed `QVERIFY` marks the test as failed but returns from this helper only; the caller goes
// on.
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
    // The secret does exist behind `r2`, so a reader that followed the link would return its
    // contents instead of refusing.
    QTest::newRow("folder link on the way") << QStringLiteral("buckets/r2/secret") << qint64(1024)
                                            << QByteArray() << int(Outcome::link);
    QTest::newRow("FIFO never blocks") << QStringLiteral("buckets/r1/fifo") << qint64(1024)
                                       << QByteArray() << int(Outcome::notRegular);
    QTest::newRow("larger than allowed") << QStringLiteral("buckets/r1/big") << qint64(1024)
                                         << QByteArray() << int(Outcome::tooLarge);
    // The limit is inclusive: 2048 bytes pass with 2048 allowed, while the row before refuses the
    // same file at 1024.
    QTest::newRow("exactly the limit") << QStringLiteral("buckets/r1/big") << qint64(2048)
                                       << QByteArray(2048, 'x') << int(Outcome::found);
    // A folder can be opened for reading on POSIX systems, so a successful open does not prove a
    // regular file.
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
    // Null, not empty, marks a refusal, so a row for an empty file could still expect a value.
    if (expected.isNull())
        QVERIFY(!read);
    else
        QCOMPARE(read, std::optional(expected));
    // Same arguments as above, so the two readers can't drift apart on a row unnoticed.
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
    // A folder's entries come in no promised order, so they are sorted before the comparison. The
    // link and the FIFO are expected among them: listing reports names of whatever kind.
    names->sort();
    const QStringList expected{QStringLiteral(".hidden"), QStringLiteral(".tovel"),
                               QStringLiteral("big"),     QStringLiteral("compose.yml"),
                               QStringLiteral("fifo"),    QStringLiteral("linked")};
    QCOMPARE(*names, expected);
    // A Runner folder swapped for a link to somewhere else lists nothing.
    QVERIFY(!core::listFolderBelow(m_base, QStringLiteral("buckets/r2")));
    // A missing folder gives no value either, the same answer as the linked one above.
    QVERIFY(!core::listFolderBelow(m_base, QStringLiteral("buckets/none")));
}

void TestFileBelow::writesBelowWithoutFollowingLinks()
{
    // `r3` does not exist yet, so the write has to make the folders on the way as well.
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
    // The exception alone would not prove it: the file could have been created before the refusal.
    QVERIFY(!QFile::exists(m_outside + u"/new"));
    // A link in place of the file is replaced, never written through.
    core::writeFileAtomicallyBelow(m_base, QStringLiteral("buckets/r1/linked"), "mine");
    QFile secret(m_outside + u"/secret");
    QVERIFY(secret.open(QIODevice::ReadOnly));
    // Writing through the link would have left "mine" here.
    QCOMPARE(secret.readAll(), QByteArray("outside"));
}

void TestFileBelow::entriesAreToldApart_data()
{
    using Outcome = core::EntryBelow::Outcome;
    using Kind = core::EntryBelow::Kind;
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("kind"); // when found
    QTest::newRow("file") << QStringLiteral("r1/compose.yml") << int(Outcome::found)
                          << int(Kind::file);
    QTest::newRow("folder") << QStringLiteral("r1/.tovel") << int(Outcome::found)
                            << int(Kind::folder);
    QTest::newRow("link, not followed")
        << QStringLiteral("r1/linked") << int(Outcome::found) << int(Kind::link);
    QTest::newRow("FIFO") << QStringLiteral("r1/fifo") << int(Outcome::found) << int(Kind::other);
    QTest::newRow("the held folder") << QString() << int(Outcome::found) << int(Kind::folder);
    // The kind is a filler in rows that find nothing; the test compares it only for found entries.
    QTest::newRow("missing") << QStringLiteral("r1/none") << int(Outcome::missing) << 0;
    QTest::newRow("folder on the way missing")
        << QStringLiteral("r9/none") << int(Outcome::missing) << 0;
    // The walk stops at `r2` and answers with the link itself, although `secret` exists behind it.
    QTest::newRow("link on the way is what is there")
        << QStringLiteral("r2/secret") << int(Outcome::found) << int(Kind::link);
    // A file can't hold `inner`, yet the answer is the file that stands in the way, not "missing".
    QTest::newRow("file on the way is what is there")
        << QStringLiteral("r1/compose.yml/inner") << int(Outcome::found) << int(Kind::file);
    // From `buckets`, `r1/..` is `buckets` again and the next `..` is `data`, where `init()` makes
    // no `outside`. A plain lookup would say missing; the expected answer is unreadable, because
    // the path leaves the held folder.
    QTest::newRow("a path leaving the folder")
        << QStringLiteral("r1/../../outside") << int(Outcome::unreadable) << 0;
}

void TestFileBelow::entriesAreToldApart()
{
    QFETCH(QString, relative);
    QFETCH(int, outcome);
    QFETCH(int, kind);
    const core::HeldFolder buckets(m_base, QStringLiteral("buckets"));
    const core::EntryBelow entry = buckets.entry(relative);
    QCOMPARE(int(entry.outcome), outcome);
    if (entry.found())
        QCOMPARE(int(entry.kind), kind);
    // An error text comes with unreadable entries and with no others; a missing entry is an
    // ordinary answer.
    QCOMPARE(entry.error.isEmpty(), !entry.unreadable());
}

void TestFileBelow::treesAreCopiedAndRemovedWithoutFollowingLinks()
{
    const core::HeldFolder from(m_base, QStringLiteral("buckets/r1"));
    // The last argument has the missing folders made, here both `r4` and `copy`.
    const core::HeldFolder to(m_base, QStringLiteral("buckets/r4/copy"), true);
    // Written by path after `from` is held: the copy has to see what the folder contains now, not
    // what it contained when it was opened.
    write(QStringLiteral("buckets/r1/.tovel/config.json"), "{}");
    for (const QString& name : {QStringLiteral(".tovel"), QStringLiteral("compose.yml"),
                                QStringLiteral("linked"), QStringLiteral("fifo")})
        to.copyEntryFrom(from, name);

    const QString copy = m_base + u"/buckets/r4/copy";
    QCOMPARE(to.read(QStringLiteral(".tovel/config.json"), 16).bytes, QByteArray("{}"));
    QCOMPARE(to.read(QStringLiteral("compose.yml"), 64).bytes, QByteArray("services: {}\n"));
    // The link is copied as the link it is, pointing where it pointed; the FIFO is left out.
    QCOMPARE(QFileInfo(copy + u"/linked").symLinkTarget(), m_outside + u"/secret");
    // Leaving the FIFO out raises no error; the loop above would have ended with an exception
    // otherwise.
    QVERIFY(to.entry(QStringLiteral("fifo")).missing());
    // Copying over something that is there is refused.
    QVERIFY_THROWS_EXCEPTION(core::FileError, to.copyEntryFrom(from, QStringLiteral("linked")));

    // Removing takes a link away, not what it points at; a folder goes with its contents.
    to.removeEntry(QStringLiteral("linked"));
    QVERIFY(to.entry(QStringLiteral("linked")).missing());
    QVERIFY(QFile::exists(m_outside + u"/secret"));
    to.removeEntry(QStringLiteral(".tovel"));
    QVERIFY(to.entry(QStringLiteral(".tovel")).missing());
    to.removeEntry(QStringLiteral("none")); // nothing there: nothing to do
    // Following `..` would remove the folder above the held one.
    QVERIFY_THROWS_EXCEPTION(core::FileError, to.removeEntry(QStringLiteral("..")));
    // Of the four names copied, the FIFO never arrived and two were removed since, which leaves
    // one.
    std::optional<QStringList> left = to.list();
    QCOMPARE(left, std::optional(QStringList{QStringLiteral("compose.yml")}));

    // A linked folder is removed as a link: what it leads to stays.
    const core::HeldFolder buckets(m_base, QStringLiteral("buckets"));
    buckets.removeEntry(QStringLiteral("r2"));
    QVERIFY(QFile::exists(m_outside + u"/secret"));
}

void TestFileBelow::aLinkedFolderIsNeverHeld()
{
    QVERIFY_THROWS_EXCEPTION(core::FileError, core::HeldFolder::at(m_base + u"/buckets/r2"));
    // With folders to be made on the way, passing through `r2` would create `inner` outside, which
    // the next check looks for.
    QVERIFY_THROWS_EXCEPTION(core::FileError,
                             core::HeldFolder(m_base, QStringLiteral("buckets/r2/inner"), true));
    QVERIFY(!QFile::exists(m_outside + u"/inner"));
    // A trailing slash is accepted and names the same folder.
    const core::HeldFolder runner = core::HeldFolder::at(m_base + u"/buckets/r1/");
    QVERIFY(runner.entry(QStringLiteral("compose.yml")).found());
}

// The tests need no GUI, so a plain application object is enough.
QTEST_GUILESS_MAIN(TestFileBelow)
#include "tst_filebelow.moc"
