/*
 * Checks how the service sources bundled with the application are copied into the host folder, and
 * how versions are read and compared to decide whether a running guest has to reload. The sync
 * tests build a small bundle with Folders, call sync() and look at the resulting entries. Two
 * marker files in the target control later runs: one holds the application version, the other
 * lists the top-level names installed. The remaining tests feed tables of text to the version
 * functions and compare the bundled version with the guest simulator's.
 */
#include "hosting/GuestCodeSync.h"
#include "hosting/GuestProvisioner.h"

#include "GuestSimulator.h"
#include "core/AtomicFile.h"
#include "support/Files.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

using testsupport::fileContents;
using testsupport::writeFile;

namespace GP = hosting::GuestProvisioner;
namespace GCS = hosting::GuestCodeSync;

namespace {

// A bundle of two files and one nested folder, next to a target that is deliberately not created,
// so a test can tell whether the sync touched it. The dot file is there because a listing that
// leaves out hidden entries would miss it.
struct Folders {
    QString resources;
    QString source; // resources + "/service-source"
    QString target; // the host's service-source folder

    explicit Folders(const QString& name)
    {
        const QString root = testsupport::scratchRoot() + u"/sync-" + name;
        QDir(root).removeRecursively();
        resources = root + u"/resources";
        source = resources + u"/service-source";
        target = root + u"/host-source";
        writeFile(source + u"/codeVersion.js", "const CODE_VERSION = 'v2';");
        writeFile(source + u"/node_modules/dep/index.js", "new dep");
        writeFile(source + u"/.env.defaults", "A=1");
    }
    // Returns true when files were copied and false when there was nothing to do; a failed copy
    // throws core::FileError. Calling it twice with the default version exercises the case of an
    // unchanged application.
    bool sync(const QString& version = QStringLiteral("2.0 (7)")) const
    {
        return GP::syncBundledServiceSource(resources, target, version);
    }
    QStringList entries() const
    {
        // Hidden entries are included because the markers and staging copies start with a dot.
        // Tests compare this sorted list as a whole, so an unexpected leftover fails them.
        return QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }
};

} // namespace

class TestServiceSourceSync : public QObject {
    Q_OBJECT

private slots:
    void copiesEverythingAndWritesMarkers();
    void sameVersionDoesNothing();
    void missingManifestMarkerSyncsAgain();
    void replacesFoldersWholeAndRemovesOnlyWhatItInstalled();
    void failedCopyLeavesNoStagingAndNoMarkers();
    void noResourceFolderTouchesNothing();
    void parseVersion_data();
    void parseVersion();
    void needsReload_data();
    void needsReload();
    void bundledVersionMatchesGuestSimulator();
};

void TestServiceSourceSync::copiesEverythingAndWritesMarkers()
{
    Folders f(QStringLiteral("copy"));
    QVERIFY(f.sync());
    QCOMPARE(fileContents(f.target + u"/codeVersion.js"), QByteArray("const CODE_VERSION = 'v2';"));
    QCOMPARE(fileContents(f.target + u"/node_modules/dep/index.js"), QByteArray("new dep"));
    QCOMPARE(fileContents(f.target + u"/.env.defaults"), QByteArray("A=1"));
    QCOMPARE(fileContents(f.target + u"/.synced-app-version"), QByteArray("2.0 (7)"));
    // Just top-level names, sorted and without a final line break. The folder is one entry, as it
    // is installed and replaced whole, and the markers do not list themselves.
    QCOMPARE(fileContents(f.target + u"/.synced-manifest"),
             QByteArray(".env.defaults\ncodeVersion.js\nnode_modules"));
    QCOMPARE(f.entries(),
             (QStringList{QStringLiteral(".env.defaults"), QStringLiteral(".synced-app-version"),
                          QStringLiteral(".synced-manifest"), QStringLiteral("codeVersion.js"),
                          QStringLiteral("node_modules")}));
}

void TestServiceSourceSync::sameVersionDoesNothing()
{
    Folders f(QStringLiteral("same"));
    QVERIFY(f.sync());
    // A marker with a trailing line break still counts as this version.
    writeFile(f.target + u"/.synced-app-version", "2.0 (7)\n");
    // The edit acts as a probe: it survives a skipped sync and is overwritten by a real one, as
    // the call with the newer version shows.
    writeFile(f.target + u"/codeVersion.js", "edited in place");
    QVERIFY(!f.sync());
    QCOMPARE(fileContents(f.target + u"/codeVersion.js"), QByteArray("edited in place"));
    QVERIFY(f.sync(QStringLiteral("2.1 (8)")));
    QCOMPARE(fileContents(f.target + u"/codeVersion.js"), QByteArray("const CODE_VERSION = 'v2';"));
}

// A matching version alone is not enough to skip the copy. Without the manifest a later sync could
// not tell which entries it had installed, so it runs again and writes a new one.
void TestServiceSourceSync::missingManifestMarkerSyncsAgain()
{
    Folders f(QStringLiteral("nomanifest"));
    QVERIFY(f.sync());
    QVERIFY(QFile::remove(f.target + u"/.synced-manifest"));
    QVERIFY(f.sync());
    QVERIFY(QFile::exists(f.target + u"/.synced-manifest"));
}

void TestServiceSourceSync::replacesFoldersWholeAndRemovesOnlyWhatItInstalled()
{
    Folders f(QStringLiteral("replace"));
    // Part of the first bundle and dropped from the second, so the manifest written in between is
    // what identifies it as removable.
    writeFile(f.source + u"/retired.js", "old feature");
    QVERIFY(f.sync(QStringLiteral("1")));
    writeFile(f.target + u"/node_modules/stale/index.js", "installed in the guest");
    writeFile(f.target + u"/guest-env-overrides.js", "secret");
    writeFile(f.target + u"/my-notes.txt", "the user's own file");
    // Named like a staging copy that an interrupted sync left behind. The full listing at the end
    // of the test does not contain it, so the next sync has to sweep it.
    writeFile(f.target + u"/.codeVersion.js.syncing-0a1b2c3d-0000-4000-8000-00000000abcd",
              "leftover");

    QVERIFY(QFile::remove(f.source + u"/retired.js"));
    QVERIFY(f.sync(QStringLiteral("2")));
    QVERIFY(!QFile::exists(f.target + u"/node_modules/stale")); // the folder was swapped whole
    QCOMPARE(fileContents(f.target + u"/node_modules/dep/index.js"), QByteArray("new dep"));
    QVERIFY(!QFile::exists(f.target + u"/retired.js")); // an earlier sync put it there
    // Neither this file nor the notes were in the first manifest. Removing whatever the bundle
    // lacks would delete the guest's secret and the user's own files.
    QCOMPARE(fileContents(f.target + u"/guest-env-overrides.js"), QByteArray("secret"));
    QCOMPARE(fileContents(f.target + u"/my-notes.txt"), QByteArray("the user's own file"));
    QCOMPARE(f.entries(),
             (QStringList{QStringLiteral(".env.defaults"), QStringLiteral(".synced-app-version"),
                          QStringLiteral(".synced-manifest"), QStringLiteral("codeVersion.js"),
                          QStringLiteral("guest-env-overrides.js"), QStringLiteral("my-notes.txt"),
                          QStringLiteral("node_modules")}));
}

void TestServiceSourceSync::failedCopyLeavesNoStagingAndNoMarkers()
{
    Folders f(QStringLiteral("fail"));
    // A named pipe is neither file, folder nor link: it cannot be copied.
    QVERIFY(::mkfifo(QFile::encodeName(f.source + u"/zz-pipe").constData(), 0600) == 0);
    try {
        f.sync();
        QFAIL("a sync with an uncopyable entry succeeded");
    } catch (const core::FileError& error) {
        QVERIFY(error.path().endsWith(u"zz-pipe"));
    }
    // The finished entries stay, but the markers are written after all the copies, so their
    // absence makes the next start sync again instead of taking a partial copy for a complete one.
    QCOMPARE(f.entries(),
             (QStringList{QStringLiteral(".env.defaults"), QStringLiteral("codeVersion.js"),
                          QStringLiteral("node_modules")}));
}

void TestServiceSourceSync::noResourceFolderTouchesNothing()
{
    Folders f(QStringLiteral("none"));
    QDir(f.source).removeRecursively();
    QVERIFY(!f.sync());
    // The missing bundle must be noticed before the target folder is created.
    QVERIFY(!QFileInfo::exists(f.target));
}

void TestServiceSourceSync::parseVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("version"); // empty: nothing
    QTest::newRow("double") << QString::fromUtf8("export const CODE_VERSION = \"1.4.2\";")
                            << QString::fromUtf8("1.4.2");
    QTest::newRow("single") << QString::fromUtf8("CODE_VERSION='abc'") << QString::fromUtf8("abc");
    // Either kind of quote ends the version, even if the other kind opened it, so the result is x
    // and not the text up to the last quote.
    QTest::newRow("mixed quotes") << QString::fromUtf8("CODE_VERSION: 'x\" y'")
                                  << QString::fromUtf8("x");
    QTest::newRow("first marker") << QString::fromUtf8("CODE_VERSION = 'a' CODE_VERSION = 'b'")
                                  << QString::fromUtf8("a");
    // The search for a quote starts after the marker; starting at the beginning of the text would
    // give zz.
    QTest::newRow("quote before marker")
        << QString::fromUtf8("'zz' CODE_VERSION = \"q\"") << QString::fromUtf8("q");
    QTest::newRow("no marker") << QString::fromUtf8("VERSION = '1'") << QString::fromUtf8("");
    QTest::newRow("lower case marker")
        << QString::fromUtf8("code_version = '1'") << QString::fromUtf8("");
    QTest::newRow("no quote") << QString::fromUtf8("CODE_VERSION = 12") << QString::fromUtf8("");
    QTest::newRow("one quote") << QString::fromUtf8("CODE_VERSION = '12") << QString::fromUtf8("");
    // A pair of quotes with nothing between them counts as no version, which is why an empty
    // column can stand for nothing in the whole table.
    QTest::newRow("empty") << QString::fromUtf8("CODE_VERSION = ''") << QString::fromUtf8("");
}

void TestServiceSourceSync::parseVersion()
{
    QFETCH(QString, text);
    QFETCH(QString, version);
    // Turns an empty expected text into std::nullopt, so returning an empty string instead of
    // nothing fails the row.
    QCOMPARE(GCS::parseVersion(text), version.isEmpty() ? std::nullopt : std::optional(version));
}

// A reload needs two known versions that differ. Absent and empty values, "dev" on the application
// side and "unknown" on the guest side do not count as known, so the guest is left running
// although the texts differ.
void TestServiceSourceSync::needsReload_data()
{
    QTest::addColumn<QString>("app"); // "-": absent
    QTest::addColumn<QString>("guest");
    QTest::addColumn<bool>("reload");
    QTest::newRow("different") << QString::fromUtf8("v2") << QString::fromUtf8("v1") << true;
    QTest::newRow("equal") << QString::fromUtf8("v2") << QString::fromUtf8("v2") << false;
    QTest::newRow("app missing") << QString::fromUtf8("-") << QString::fromUtf8("v1") << false;
    QTest::newRow("guest missing") << QString::fromUtf8("v2") << QString::fromUtf8("-") << false;
    QTest::newRow("empty") << QString::fromUtf8("") << QString::fromUtf8("v1") << false;
    QTest::newRow("dev app") << QString::fromUtf8("dev") << QString::fromUtf8("v1") << false;
    QTest::newRow("unknown guest")
        << QString::fromUtf8("v2") << QString::fromUtf8("unknown") << false;
}

void TestServiceSourceSync::needsReload()
{
    QFETCH(QString, app);
    QFETCH(QString, guest);
    QFETCH(bool, reload);
    // Keeps an absent version apart from an empty one: "-" becomes std::nullopt, while "" stays a
    // value that is present but empty.
    const auto opt = [](const QString& s) {
        return s == u"-" ? std::nullopt : std::optional<QString>(s);
    };
    QCOMPARE(GCS::needsReload(opt(app), opt(guest)), reload);
}

void TestServiceSourceSync::bundledVersionMatchesGuestSimulator()
{
    // The simulator stands in for the guest service this application carries.
    const auto version = GCS::bundledVersion(testsupport::sourceDir() + u"/resources");
    // Ends the test here if no version was found, as the next line dereferences the optional.
    QVERIFY(version);
    // Changing the version in the bundled sources requires the same change in the simulator's
    // default options, or this comparison fails.
    QCOMPARE(*version, guestsim::Options().codeVersion);
    QVERIFY(!GCS::bundledVersion(testsupport::scratchRoot() + u"/nowhere"));
}

QTEST_MAIN(TestServiceSourceSync)
#include "tst_servicesourcesync.moc"
