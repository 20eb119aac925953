// Copying an app folder into a Runner folder that the guest shares and may have tampered with.

#include "support/TestPaths.h"
#include "wizard/RunnerFolderStager.h"

#include "core/AtomicFile.h"
#include "support/Files.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::failureOf;
using testsupport::fileContents;
using testsupport::writeFile;

// Checks the stager against real folders on disk. Qt Test runs init() ahead of every test function
// and data row, which gives a fresh app folder and a data path where nothing exists yet. The tests
// then plant what they need, call stage() and look at what ended up under data/buckets/r1, while
// the last pair asks overlapsDataFolder() alone. A refusal is expected as a core::FileError, which
// failureOf() turns into text; empty text stands for success.
class TestRunnerFolderStager final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void copiesTopLevelEntriesAndKeepsTheGuestConfiguration();
    void linksAreCopiedAsLinks();
    void fifosAreLeftOut();
    void plantedLinksAreNotFollowed_data();
    void plantedLinksAreNotFollowed();
    void unsafeRunnerIdsTouchNothing_data();
    void unsafeRunnerIdsTouchNothing();
    void overlapWithTheDataFolder_data();
    void overlapWithTheDataFolder();

private:
    std::unique_ptr<QTemporaryDir> m_scratch;
    QString m_source;
    QString m_data;
};

void TestRunnerFolderStager::init()
{
    // Replacing the pointer destroys the previous QTemporaryDir, which deletes its tree, so a link
    // or folder planted by one row cannot reach the next.
    m_scratch = std::make_unique<QTemporaryDir>(testsupport::scratchRoot() + u"/stager-XXXXXX");
    m_source = m_scratch->path() + u"/app";
    // Just a path: nothing creates it here, so unsafeRunnerIdsTouchNothing() can take its absence
    // as proof that nothing was written.
    m_data = m_scratch->path() + u"/data";
    writeFile(m_source + u"/index.html", "<h1>hi</h1>");
    writeFile(m_source + u"/.hidden", "h");
    writeFile(m_source + u"/assets/app.js", "js");
    // The source has a configuration of its own, with other text than the guest's, so copying it
    // over the Runner's would show in the contents.
    writeFile(m_source + u"/.tovel/config.json", "{\"mine\":true}");
}

void TestRunnerFolderStager::copiesTopLevelEntriesAndKeepsTheGuestConfiguration()
{
    const QString runner = m_data + u"/buckets/r1";
    writeFile(runner + u"/.tovel/config.json", "{\"type\":\"static\"}");
    writeFile(runner + u"/assets/old.js", "old");
    writeFile(runner + u"/guest-only.txt", "guest");

    RunnerFolderStager::stage(m_source, m_data, QStringLiteral("r1"), {QStringLiteral(".tovel")});

    QCOMPARE(fileContents(runner + u"/index.html"), QByteArray("<h1>hi</h1>"));
    QCOMPARE(fileContents(runner + u"/.hidden"), QByteArray("h"));
    QCOMPARE(fileContents(runner + u"/assets/app.js"), QByteArray("js"));
    // A same-named folder is replaced whole; other guest entries and its configuration stay.
    QVERIFY(!QFileInfo::exists(runner + u"/assets/old.js"));
    QCOMPARE(fileContents(runner + u"/guest-only.txt"), QByteArray("guest"));
    QCOMPARE(fileContents(runner + u"/.tovel/config.json"), QByteArray("{\"type\":\"static\"}"));
    // The source is only read.
    QCOMPARE(fileContents(m_source + u"/.tovel/config.json"), QByteArray("{\"mine\":true}"));
}

void TestRunnerFolderStager::linksAreCopiedAsLinks()
{
    // The link is judged by itself, not by what it points to: had the stager followed it, the
    // Runner folder would hold a plain file and isSymLink() would be false.
    QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), m_source + u"/outside"));
    RunnerFolderStager::stage(m_source, m_data, QStringLiteral("r1"), {});
    const QFileInfo copied(m_data + u"/buckets/r1/outside");
    QVERIFY(copied.isSymLink());
    QCOMPARE(copied.symLinkTarget(), QStringLiteral("/etc/hostname"));
}

void TestRunnerFolderStager::fifosAreLeftOut()
{
    // Opening a fifo for reading blocks until a writer appears, so a stager that treated it like a
    // file would hang here rather than fail.
    QCOMPARE(::mkfifo(QFile::encodeName(m_source + u"/pipe").constData(), 0600), 0);
    RunnerFolderStager::stage(m_source, m_data, QStringLiteral("r1"), {});
    QVERIFY(!QFileInfo::exists(m_data + u"/buckets/r1/pipe"));
    // A fifo is skipped without ending the copy: the ordinary entries beside it still arrive.
    QCOMPARE(fileContents(m_data + u"/buckets/r1/index.html"), QByteArray("<h1>hi</h1>"));
}

void TestRunnerFolderStager::plantedLinksAreNotFollowed_data()
{
    QTest::addColumn<QString>("linkAt"); // relative to the data folder
    // The rows put the link one level deeper each time along data/buckets/r1/assets, the path a
    // copy has to walk.
    QTest::newRow("buckets folder") << "buckets";
    QTest::newRow("Runner folder") << "buckets/r1";
    QTest::newRow("entry to replace") << "buckets/r1/assets";
}

void TestRunnerFolderStager::plantedLinksAreNotFollowed()
{
    QFETCH(QString, linkAt);
    const QString elsewhere = m_scratch->path() + u"/elsewhere";
    writeFile(elsewhere + u"/keep.txt", "keep");
    writeFile(elsewhere + u"/r1/assets/keep.txt", "keep");
    // Creates the link's parent but not the link's own place, because QFile::link fails if the
    // name is taken. For "buckets/r1/assets" that makes data/buckets/r1 a real folder.
    QDir().mkpath(QFileInfo(m_data + u'/' + linkAt).path());
    // With "buckets" linked to elsewhere, data/buckets/r1/assets would resolve to
    // elsewhere/r1/assets, which exists, so following the link would meet a complete and plausible
    // folder.
    QVERIFY(QFile::link(linkAt == u"buckets" ? elsewhere : QString(elsewhere + u"/r1/assets"),
                        m_data + u'/' + linkAt));

    const QString failure = failureOf<core::FileError>(
        [&] { RunnerFolderStager::stage(m_source, m_data, QStringLiteral("r1"), {}); });
    if (linkAt == u"buckets/r1/assets") {
        // The link itself is replaced by the copy; where it pointed stays as it was.
        QCOMPARE(failure, QString());
        QVERIFY(QFileInfo(m_data + u"/buckets/r1/assets").isDir());
        QVERIFY(!QFileInfo(m_data + u"/buckets/r1/assets").isSymLink());
    } else {
        // A link in place of the buckets folder or the Runner folder itself is refused, not
        // replaced as an entry inside the Runner folder is.
        QVERIFY(!failure.isEmpty());
    }
    QCOMPARE(fileContents(elsewhere + u"/keep.txt"), QByteArray("keep"));
    QCOMPARE(fileContents(elsewhere + u"/r1/assets/keep.txt"), QByteArray("keep"));
    // These are the places a followed link would have filled: index.html by way of the buckets
    // link, app.js by way of the buckets or the assets link.
    QVERIFY(!QFileInfo::exists(elsewhere + u"/r1/index.html"));
    QVERIFY(!QFileInfo::exists(elsewhere + u"/r1/assets/app.js"));
}

void TestRunnerFolderStager::unsafeRunnerIdsTouchNothing_data()
{
    QTest::addColumn<QString>("id");
    // Joined to data/buckets, ".." is the data folder, "a/../../x" is data/x, and both "" and "."
    // are the buckets folder itself. None of them names a direct child of buckets.
    QTest::newRow("parent") << "..";
    QTest::newRow("nested") << "a/../../x";
    QTest::newRow("empty") << "";
    QTest::newRow("dot") << ".";
}

void TestRunnerFolderStager::unsafeRunnerIdsTouchNothing()
{
    QFETCH(QString, id);
    const QString failure =
        failureOf<core::FileError>([&] { RunnerFolderStager::stage(m_source, m_data, id, {}); });
    QVERIFY(!failure.isEmpty());
    // The id has to be refused before the first folder is made; even an empty data folder left
    // behind fails this.
    QVERIFY(!QFileInfo::exists(m_data));
    QVERIFY(!QFileInfo::exists(m_scratch->path() + u"/x"));
}

void TestRunnerFolderStager::overlapWithTheDataFolder_data()
{
    QTest::addColumn<QString>("folder"); // relative to the scratch folder
    QTest::addColumn<bool>("overlaps");
    QTest::newRow("the data folder") << "data" << true;
    QTest::newRow("inside it") << "data/buckets/r1" << true;
    QTest::newRow("holds it") << "" << true;
    QTest::newRow("sibling") << "app" << false;
    // "data2" begins with the text "data", so comparing paths as plain strings without regard to
    // the separator would wrongly report an overlap.
    QTest::newRow("similar name") << "data2" << false;
    QTest::newRow("link to the data folder") << "data-link" << true;
    QTest::newRow("link to a parent") << "scratch-link" << true;
}

void TestRunnerFolderStager::overlapWithTheDataFolder()
{
    QFETCH(QString, folder);
    QFETCH(bool, overlaps);
    // The folders exist for real so that the links below have something to resolve to.
    QDir().mkpath(m_data + u"/buckets/r1");
    QDir().mkpath(m_scratch->path() + u"/data2");
    QVERIFY(QFile::link(m_data, m_scratch->path() + u"/data-link"));
    // This link sits inside the app folder and points at the scratch folder, which holds the data
    // folder. The overlap shows only once the link is resolved.
    QVERIFY(QFile::link(m_scratch->path(), m_source + u"/scratch-link"));
    const QString path = folder == u"scratch-link" ? QString(m_source + u"/scratch-link")
                                                   : QString(m_scratch->path() + u'/' + folder);
    QCOMPARE(RunnerFolderStager::overlapsDataFolder(path, m_data), overlaps);
}

QTEST_GUILESS_MAIN(TestRunnerFolderStager)
#include "tst_runnerfolderstager.moc"
