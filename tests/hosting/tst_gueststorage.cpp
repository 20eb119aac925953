/*
 * Checks how the storage folders are worked out from an application support path and environment
 * overrides, which Runner ids may become folder names, when two paths overlap, and how the README
 * and the volumes folder are created. Most of it is table-driven: a slot ending in _data fills the
 * rows, and Qt Test runs the slot of the same base name once for each row. The environment is
 * passed in as a map, so the results do not depend on the variables of the test process. Tests
 * that write files start from a fresh folder under a name of their own, so they do not disturb
 * each other.
 */
#include "hosting/GuestStorage.h"
#include "platform/Paths.h"
#include "storage/RunnerDataFolder.h"
#include "support/Files.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <unistd.h>

using namespace hosting;
using Env = GuestStorage::Environment;
using testsupport::fileContents;
using testsupport::freshFolder;

namespace {

// Passed in place of the real application support folder, so the expected paths are the same on
// every machine.
const QString kAppSupport = QStringLiteral("/home/ann/.local/share");

// The README as a user sees it, typed out here on its own.
const char kReadme[] =
    "# Velmora data\n"
    "\n"
    "This folder holds everything Velmora runs on your computer: your Runners'\n"
    "files and the system disk they run from.\n"
    "\n"
    "If a .img file in here looks large, don't panic \xe2\x80\x94 it is a sparse file\n"
    "that only takes as much disk space as you actually use.\n"
    "\n"
    "To see the real size:\n"
    "  - Run \"du -sh guest-build/*.img\" in Terminal, or\n"
    "  - Right-click the file, choose \"Get Info\", and read \"size on disk\".\n"
    "\n"
    "Please don't move, rename, or edit anything in here by hand \xe2\x80\x94 use the\n"
    "Velmora app instead. Deleting this folder deletes your Runners.";

} // namespace

class TestGuestStorage final : public QObject {
    Q_OBJECT
private slots:
    void folders_data();
    void folders();
    void runnerIds_data();
    void runnerIds();
    void overlap_data();
    void overlap();
    void overlapDoesNotFollowSymbolicLinks();
    void readmeIsWrittenOnce();
    void readmeNeedsItsFolder();
    void preparedDataFolderWritesTheReadmeOnlyForTheDefault();
    void volumesRoot();
    void shares_data();
    void shares();
};

// Every folder operation with its defaults and overrides. `which` names the operation.
void TestGuestStorage::folders_data()
{
    // Column names and types must match the QFETCH lines in folders(), which look them up by name
    // at run time.
    QTest::addColumn<QString>("which");
    QTest::addColumn<Env>("env");
    QTest::addColumn<QString>("expected");

    const QString project = kAppSupport + u"/Tarnwick";
    const Env none;
    QTest::newRow("project") << "project" << none << project;
    QTest::newRow("data") << "data" << none << project + u"/data";
    QTest::newRow("internal") << "internal" << none << project + u"/guest-build";
    QTest::newRow("working default") << "working" << none << project + u"/guest-build";
    QTest::newRow("backup default") << "backup" << none << project + u"/guest-build/backups";
    QTest::newRow("source default") << "source" << none << project + u"/service-source";

    // Moving the guest folder moves the working folder to "/g" and, with no backup override, the
    // backups to "/g/backups". The internal and source folders must stay under the project folder.
    const Env guest{{QStringLiteral("TARNWICK_GUEST_DIR"), QStringLiteral("/g")}};
    QTest::newRow("working override") << "working" << guest << "/g";
    QTest::newRow("backup follows guest") << "backup" << guest << "/g/backups";
    QTest::newRow("internal ignores override") << "internal" << guest << project + u"/guest-build";
    QTest::newRow("source ignores guest") << "source" << guest << project + u"/service-source";

    // With both variables set, the backup one wins and is used as it stands: the result is "/b",
    // with no "backups" added.
    Env both = guest;
    both.insert(QStringLiteral("TARNWICK_BACKUP_DIR"), QStringLiteral("/b"));
    QTest::newRow("backup override wins") << "backup" << both << "/b";
    QTest::newRow("working ignores backup") << "working" << both << "/g";

    // An override of nothing but white space counts as not set. The search then goes on to the
    // guest folder, so the answer is "/g/backups" and not the project default.
    const Env blankBackup{{QStringLiteral("TARNWICK_GUEST_DIR"), QStringLiteral("/g")},
                          {QStringLiteral("TARNWICK_BACKUP_DIR"), QStringLiteral(" \t\n")}};
    QTest::newRow("blank backup counts as absent") << "backup" << blankBackup << "/g/backups";

    // White space at both ends is cut, the newline included, so a value read from a command's
    // output still works.
    QTest::newRow("source trimmed")
        << "source"
        << Env{{QStringLiteral("TARNWICK_SOURCE_DIR"), QStringLiteral("  /Volumes/Work/src \n")}}
        << "/Volumes/Work/src";
    QTest::newRow("source blanks")
        << "source" << Env{{QStringLiteral("TARNWICK_SOURCE_DIR"), QStringLiteral("   ")}}
        << project + u"/service-source";
    QTest::newRow("source empty") << "source"
                                  << Env{{QStringLiteral("TARNWICK_SOURCE_DIR"), QString()}}
                                  << project + u"/service-source";
    // Only the ends are trimmed: " /My Disk/vm " becomes "/My Disk/vm", and the blank inside the
    // name stays.
    QTest::newRow("inner blanks kept")
        << "working" << Env{{QStringLiteral("TARNWICK_GUEST_DIR"), QStringLiteral(" /My Disk/vm ")}}
        << "/My Disk/vm";
    const QString hostData = QStringLiteral("TARNWICK_HOST_DATA_DIR");
    // The guest override is set here but must not move the host data folder.
    QTest::newRow("host data default") << "hostData" << guest << project + u"/data";
    QTest::newRow("host data override")
        << "hostData" << Env{{hostData, QStringLiteral("/d")}} << "/d";
    QTest::newRow("host data empty")
        << "hostData" << Env{{hostData, QString()}} << project + u"/data";
    // Unlike the source, guest and backup overrides, this one is taken literally, so the leading
    // blank survives. Sending all overrides through one trimming helper would break this row.
    QTest::newRow("host data untrimmed")
        << "hostData" << Env{{hostData, QStringLiteral(" /My Disk/data")}} << " /My Disk/data";
    // Built in two steps: hostDataDir() gives "/d", then RunnerDataFolder adds "/buckets/web-1".
    QTest::newRow("runner folder follows host data")
        << "sharedRunner" << Env{{hostData, QStringLiteral("/d")}} << "/d/buckets/web-1";
    QTest::newRow("runner folder default")
        << "sharedRunner" << none << project + u"/data/buckets/web-1";
    // The lower-case key is not recognised, so the default applies.
    QTest::newRow("name is case-sensitive")
        << "source" << Env{{QStringLiteral("tarnwick_source_dir"), QStringLiteral("/x")}}
        << project + u"/service-source";
}

void TestGuestStorage::folders()
{
    QFETCH(QString, which);
    QFETCH(Env, env);
    QFETCH(QString, expected);

    // Stays empty when no branch matches. Since every row expects a non-empty path, a mistyped
    // operation name fails the comparison instead of passing unnoticed.
    QString actual;
    if (which == u"project")
        actual = GuestStorage::projectDir(kAppSupport);
    else if (which == u"data")
        actual = GuestStorage::defaultDataDir(kAppSupport);
    else if (which == u"internal")
        actual = GuestStorage::defaultInternalDir(kAppSupport);
    else if (which == u"working")
        actual = GuestStorage::workingDir(env, kAppSupport);
    else if (which == u"backup")
        actual = GuestStorage::backupDir(env, kAppSupport);
    else if (which == u"source")
        actual = GuestStorage::sourceDir(env, kAppSupport);
    else if (which == u"hostData")
        actual = GuestStorage::hostDataDir(env, kAppSupport);
    else if (which == u"sharedRunner")
        actual = storage::RunnerDataFolder(GuestStorage::hostDataDir(env, kAppSupport))
                     .runnerFolder(QStringLiteral("web-1"))
                     .value_or(QStringLiteral("refused"));
    // A refused Runner folder arrives here as "refused", which equals none of the expected paths,
    // so the failure message shows what happened.
    QCOMPARE(actual, expected);
}

// A Runner id comes from the guest; only ids that name one folder inside "buckets" pass.
void TestGuestStorage::runnerIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("safe");

    QTest::newRow("plain") << "shop-2" << true;
    // Two dots are harmful only as a complete name. Inside a longer one they are ordinary
    // characters, so a search for ".." anywhere in the id would be too strict.
    QTest::newRow("dots inside") << "a..b" << true;
    QTest::newRow("hidden name") << ".cache" << true;
    QTest::newRow("blank and unicode") << QStringLiteral("my caf\u00e9") << true;
    QTest::newRow("empty") << "" << false;
    // "." would resolve to "buckets" itself and ".." to the data folder above it, so neither names
    // a folder of its own for one Runner.
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    // Joined to "data/buckets", this id would resolve to "etc" in the project folder, two levels
    // up.
    QTest::newRow("climbs out") << "../../etc" << false;
    QTest::newRow("two components") << "a/b" << false;
    QTest::newRow("absolute") << "/etc" << false;
    // System calls end a path at the first NUL, so "a", NUL, "b" would open the folder "a", which
    // may belong to another Runner.
    QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(u'\0') + u"b") << false;
}

void TestGuestStorage::runnerIds()
{
    QFETCH(QString, id);
    QFETCH(bool, safe);
    // The check on the id and the path builder are tested with the same rows, so the two cannot
    // drift apart without a failure here.
    QCOMPARE(GuestStorage::isSafeRunnerId(id), safe);
    const auto folder =
        storage::RunnerDataFolder(GuestStorage::hostDataDir({}, kAppSupport)).runnerFolder(id);
    QCOMPARE(folder.has_value(), safe);
    // Reading the optional is fine here: the comparison above leaves the test if a safe id came
    // back without a folder.
    if (safe)
        QCOMPARE(*folder, kAppSupport + u"/Tarnwick/data/buckets/" + id);
}

void TestGuestStorage::overlap_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("overlap");

    QTest::newRow("same") << "/a/b"
                          << "/a/b" << true;
    QTest::newRow("trailing slash") << "/a/b"
                                    << "/a/b/" << true;
    QTest::newRow("inside") << "/a/b/c"
                            << "/a/b" << true;
    // The same pair as the row before, swapped: the answer must not depend on which path comes
    // first.
    QTest::newRow("inside, other order") << "/a/b"
                                         << "/a/b/c" << true;
    // Paths have to be compared by whole components. "/a/bc" begins with the characters of "/a/b"
    // but does not lie inside it.
    QTest::newRow("common prefix only") << "/a/bc"
                                        << "/a/b" << false;
    // The first path is reduced before comparing: "." drops out and "b/.." cancels, which leaves
    // "/a/c".
    QTest::newRow("dot and dot-dot") << "/a/./b/../c"
                                     << "/a/c" << true;
    QTest::newRow("empty components") << "/a//b"
                                      << "/a/b" << true;
    // Letter case counts, even where the file system itself would treat both spellings as one
    // folder.
    QTest::newRow("case matters") << "/A/b"
                                  << "/a/b" << false;
    QTest::newRow("siblings") << "/a/b"
                              << "/a/c" << false;
    // The root already ends in a slash. A prefix test that adds another would look for "//" and
    // miss "/a", so this row guards that edge.
    QTest::newRow("root holds everything") << "/"
                                           << "/a" << true;
    // A relative path is resolved against the current folder of the process, so "sub" contains the
    // absolute "sub/inner" below it.
    QTest::newRow("relative to current folder")
        << "sub" << QDir::currentPath() + u"/sub/inner" << true;
}

void TestGuestStorage::overlap()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, overlap);
    QCOMPARE(GuestStorage::pathsOverlap(a, b), overlap);
}

void TestGuestStorage::overlapDoesNotFollowSymbolicLinks()
{
    const QString dir = freshFolder(QStringLiteral("storage-links"));
    QVERIFY(QDir().mkpath(dir + u"/real"));
    QVERIFY(QFile::link(dir + u"/real", dir + u"/link"));
    // Both names lead to the same folder on disk, yet they do not overlap, because the comparison
    // works on the path text and does not resolve links.
    QVERIFY(!GuestStorage::pathsOverlap(dir + u"/real", dir + u"/link"));
    // The path "link/x" was never created, so the comparison must also work for folders that do
    // not exist yet.
    QVERIFY(GuestStorage::pathsOverlap(dir + u"/link", dir + u"/link/x"));
}

void TestGuestStorage::readmeIsWrittenOnce()
{
    // Compared as UTF-8 bytes, because the expected text spells its dashes as byte escapes.
    QCOMPARE(GuestStorage::readmeContent(QStringLiteral("Velmora")).toUtf8(), QByteArray(kReadme));
    // Fourteen lines give thirteen line breaks: the last line ends without one.
    QCOMPARE(GuestStorage::readmeContent(QStringLiteral("Velmora")).count(u'\n'), 13);

    const QString base = freshFolder(QStringLiteral("storage-readme"));
    const QString path = base + u"/README.txt";
    QVERIFY(GuestStorage::writeReadmeIfMissing(base));
    QCOMPARE(fileContents(path), QByteArray(kReadme));
    // Hidden entries are listed too, so a temporary file left beside the README would fail this.
    QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("README.txt")});

    // An edited README is never rewritten.
    {
        // WriteOnly empties the existing file. The block ends the life of the QFile, which flushes
        // and closes it, so the new text is on disk before the calls below look at it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("my notes");
    }
    // False means that nothing was written, which covers a README that is already there as well as
    // a folder that is missing.
    QVERIFY(!GuestStorage::writeReadmeIfMissing(base));
    QCOMPARE(fileContents(path), QByteArray("my notes"));

    // Anything at that path blocks the write, a folder too.
    const QString other = freshFolder(QStringLiteral("storage-readme-folder"));
    QVERIFY(QDir().mkpath(other + u"/README.txt"));
    QVERIFY(!GuestStorage::writeReadmeIfMissing(other));
    QVERIFY(QFileInfo(other + u"/README.txt").isDir());
}

void TestGuestStorage::readmeNeedsItsFolder()
{
    const QString missing = freshFolder(QStringLiteral("storage-readme-missing")) + u"/Tarnwick";
    QVERIFY(!GuestStorage::writeReadmeIfMissing(missing));
    QVERIFY(!QFileInfo::exists(missing)); // the base folder is not created
    QVERIFY(QDir().mkpath(missing));
    QVERIFY(GuestStorage::writeReadmeIfMissing(missing)); // a later call writes it
}

// The application's data folder is worked out once, at launch; the README goes into the
// project folder only when the data folder is the default one inside it.
void TestGuestStorage::preparedDataFolderWritesTheReadmeOnlyForTheDefault()
{
    const QString appSupport = freshFolder(QStringLiteral("storage-prepare"));
    const QString readme = GuestStorage::projectDir(appSupport) + u"/README.txt";
    // Made up front because writeReadmeIfMissing() does not create its base folder. With the
    // folder in place, the missing README after the first call is down to the override and not to
    // a missing folder.
    QVERIFY(QDir().mkpath(GuestStorage::projectDir(appSupport)));

    const Env elsewhere{{GuestStorage::hostDataDirEnvKey, QStringLiteral("/srv/data")}};
    QCOMPARE(GuestStorage::prepareHostDataDir(elsewhere, appSupport), QStringLiteral("/srv/data"));
    QVERIFY(!QFileInfo::exists(readme));

    // With no override the data folder is the default one, and the README lands one level above
    // it, in the project folder.
    QCOMPARE(GuestStorage::prepareHostDataDir({}, appSupport),
             GuestStorage::defaultDataDir(appSupport));
    QCOMPARE(fileContents(readme), QByteArray(kReadme));
}

void TestGuestStorage::volumesRoot()
{
    // Default: the user's Documents folder, which this test run points at a scratch home.
    const QString expected = platform::Paths::documents() + u"/Velmora Volumes";
    // Must stay ahead of the first ensureRoot() call: a failed check leaves the test, so nothing
    // is created if Documents points outside the scratch area.
    QVERIFY(expected.startsWith(testsupport::scratchRoot()));
    QCOMPARE(HostVolumesRoot::ensureRoot(), std::optional(expected));
    QVERIFY(QFileInfo(expected).isDir());
    QCOMPARE(HostVolumesRoot::ensureRoot(), std::optional(expected)); // existing is fine

    // Documents that cannot hold a folder (here: a file).
    const QString dir = freshFolder(QStringLiteral("storage-volumes"));
    // Opening for writing and closing again leaves an empty file called "Documents", and no folder
    // can be created below a file.
    QFile file(dir + u"/Documents");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(HostVolumesRoot::ensureRoot(dir + u"/Documents"), std::nullopt);

    // The creator decides; its path is documents + the folder name.
    QString asked;
    // The parent folder exists here, so the empty result comes from the creator returning false.
    // The callback also keeps the path it was given, to show that it receives the full path and
    // not just the folder name.
    const auto refused = HostVolumesRoot::ensureRoot(dir, [&](const QString& path) {
        asked = path;
        return false;
    });
    QCOMPARE(refused, std::nullopt);
    QCOMPARE(asked, dir + u"/Velmora Volumes");
}

void TestGuestStorage::shares_data()
{
    QTest::addColumn<HostVolumesRoot::ShareMap>("base");
    QTest::addColumn<std::optional<QString>>("root");
    QTest::addColumn<HostVolumesRoot::ShareMap>("expected");

    const HostVolumesRoot::ShareMap base{{QStringLiteral("tarnwick"), QStringLiteral("/src")},
                                         {QStringLiteral("bucketdata"), QStringLiteral("/data")}};
    // Already carries the volumes tag with an outdated path, as input for the rows on keeping and
    // replacing it.
    HostVolumesRoot::ShareMap stale = base;
    stale.insert(QStringLiteral("velmoravolumes"), QStringLiteral("/old"));
    HostVolumesRoot::ShareMap withRoot = base;
    withRoot.insert(QStringLiteral("velmoravolumes"), QStringLiteral("/docs/Velmora Volumes"));

    QTest::newRow("no root") << base << std::optional<QString>() << base;
    // Without a root the map comes back unchanged. An old volumes entry is not removed, so a
    // caller that wants it gone has to drop it from the base.
    QTest::newRow("no root keeps a stale tag") << stale << std::optional<QString>() << stale;
    QTest::newRow("root added") << base << std::optional(QStringLiteral("/docs/Velmora Volumes"))
                                << withRoot;
    // The tag is the key, so the new root takes the place of "/old" and the result is the same map
    // as when the tag was absent before.
    QTest::newRow("root replaces")
        << stale << std::optional(QStringLiteral("/docs/Velmora Volumes")) << withRoot;
}

void TestGuestStorage::shares()
{
    QFETCH(HostVolumesRoot::ShareMap, base);
    QFETCH(std::optional<QString>, root);
    QFETCH(HostVolumesRoot::ShareMap, expected);
    QCOMPARE(HostVolumesRoot::shares(base, root), expected);
}

// Nothing here needs a widget or a screen, so the test runs on a plain QCoreApplication and works
// without a display.
QTEST_GUILESS_MAIN(TestGuestStorage)
#include "tst_gueststorage.moc"
