// The mirror on real temporary folders. Failures are injected through the mirror's copy and
// move operations, which otherwise do the real work.

#include "VibeTreeSupport.h"
#include "runners/VibeSourceMirror.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include "core/AtomicFile.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace vibetest;
using VibeSourceMirror::NativePath;
using Kind = VibeSourceSyncError::Kind;

namespace {

// A type of its own lets a test prove that the injected error comes out of the mirror as it was
// thrown, not wrapped or replaced.
class InjectedFailure final : public core::Error {
public:
    // This text returns at the start of the restoreIncomplete description in
    // entriesThatCannotBePutBackAreKept().
    QString description() const override { return QStringLiteral("injected failure"); }
};

} // namespace

class TestVibeSourceMirror : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this before every test function and every data row, so each row starts with an
    // empty folder. Just the paths are set here; each test makes the folders it needs, which lets
    // some of them start without a Runner folder.
    void init()
    {
        m_dir.emplace(testsupport::scratchRoot() + QStringLiteral("/mirror-XXXXXX"));
        QVERIFY(m_dir->isValid());
        m_source = m_dir->path() + u"/work/site";
        m_data = m_dir->path() + u"/data";
        m_runner = m_data + u"/buckets/web";
    }
    void cleanup()
    {
        // QDir cannot remove names that are not valid UTF-8.
        std::error_code ignored;
        // The error_code overload does not throw, so a failed removal cannot hide the result of
        // the test that has just run.
        std::filesystem::remove_all(nativePath(m_dir->path()).toStdString(), ignored);
        m_dir.reset();
    }

    // Two names are special at the top level: the Runner keeps its own .tovel, and .busyunzip is
    // neither taken from the source nor left in the Runner folder. All else in the Runner folder
    // is replaced by what the source holds.
    void copiesEverythingButTheKeptNames()
    {
        put(m_source + u"/index.html", "<h1>new</h1>");
        put(m_source + u"/.env", "KEY=1");
        put(m_source + u"/.tovel/config.json", "source config");
        put(m_source + u"/.busyunzip", "");
        put(m_source + u"/assets/img/logo.svg", "<svg/>");
        put(m_source + u"/run.sh", "#!/bin/sh");
        QVERIFY(QFile::setPermissions(m_source + u"/run.sh",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The target is relative and must arrive unchanged. Following the link would make a second
        // copy of index.html instead.
        QCOMPARE(::symlink("index.html", nativePath(m_source + u"/home.html").constData()), 0);
        // A name that is not valid UTF-8 survives.
        putNative(nativePath(m_source) + "/caf\xe9.txt", "latin-1 name");

        // These entries have no counterpart in the source and must be gone afterwards, the folder
        // with its content and the name that is not UTF-8 included.
        put(m_runner + u"/old.txt", "old");
        put(m_runner + u"/oldfolder/inner.txt", "old inner");
        put(m_runner + u"/.tovel/config.json", "runner config");
        put(m_runner + u"/.busyunzip", "stale");
        putNative(nativePath(m_runner) + "/old-caf\xe9.txt", "old latin-1 name");

        // A snapshot maps relative paths to a string of kind, permissions and content, such as
        // "file:700:#!/bin/sh", so comparing two of them covers all three at once.
        const auto sourceBefore = snapshot(m_source);
        const VibeSourceSyncResult result =
            VibeSourceMirror::mirror(m_source, m_runner, {}, m_data);
        // The result counts top-level entries, not files: index.html, .env, assets, run.sh,
        // home.html and the latin-1 name make 6. The folder assets counts once, and the two
        // special names do not count.
        QCOMPARE(result, VibeSourceSyncResult{6});

        // The Runner folder should equal the source without the special names; the Runner's own
        // .tovel is checked separately and then taken out of the comparison.
        auto expected = sourceBefore;
        expected.remove(".busyunzip");
        expected.remove(".tovel");
        expected.remove(".tovel/config.json");
        const auto after = snapshot(m_runner);
        QCOMPARE(after.value(".tovel/config.json"), QByteArray("file:644:runner config"));
        auto withoutConfig = after;
        withoutConfig.remove(".tovel");
        withoutConfig.remove(".tovel/config.json");
        QCOMPARE(withoutConfig, expected);
        QCOMPARE(after.value("run.sh"), QByteArray("file:700:#!/bin/sh"));
        QCOMPARE(after.value("home.html"), QByteArray("link:index.html"));
        // The source is only read, so it must be the same before and after.
        QCOMPARE(snapshot(m_source), sourceBefore);
        // Modification times are not part of the comparison above, so the copied time is checked
        // here.
        QCOMPARE(QFileInfo(m_runner + u"/index.html").lastModified(),
                 QFileInfo(m_source + u"/index.html").lastModified());
        // The mirror works with temporary folders next to the Runner folder; after a success none
        // of them may remain.
        QCOMPARE(names(m_data + u"/buckets"), QStringList{QStringLiteral("web")});
    }

    // An empty source is valid and not taken for a missing one: it clears the Runner folder down
    // to its configuration and reports 0 entries.
    void anEmptySourceLeavesOnlyTheConfiguration()
    {
        QVERIFY(QDir().mkpath(m_source));
        put(m_runner + u"/old.txt");
        put(m_runner + u"/.tovel/config.json");
        QCOMPARE(VibeSourceMirror::mirror(m_source, m_runner), VibeSourceSyncResult{0});
        QCOMPARE(names(m_runner), QStringList{QStringLiteral(".tovel")});
    }

    // Several parent levels are missing too, and the mirror has to make them all. No data folder
    // is passed, so the place is not restricted.
    void createsAMissingRunnerFolder()
    {
        put(m_source + u"/index.html");
        const QString deep = m_dir->path() + u"/not/yet/there/web";
        QCOMPARE(VibeSourceMirror::mirror(m_source, deep), VibeSourceSyncResult{1});
        QCOMPARE(names(deep), QStringList{QStringLiteral("index.html")});
    }

    // Both rows must fail before the Runner folder is touched; a source that cannot be read must
    // not end up as an empty Runner.
    void refusesAMissingSource_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("nothing") << QStringLiteral("/work/missing/../gone");
        QTest::newRow("a file") << QStringLiteral("/work/file.txt");
    }
    void refusesAMissingSource()
    {
        QFETCH(QString, source);
        put(m_dir->path() + u"/work/file.txt");
        put(m_runner + u"/keep.txt");
        const auto before = snapshot(m_data);
        try {
            VibeSourceMirror::mirror(m_dir->path() + source, m_runner);
            QFAIL("no error");
        } catch (const VibeSourceSyncError& error) {
            // The error carries the cleaned path: /work/missing/../gone is reported as /work/gone.
            const QString path = QDir::cleanPath(m_dir->path() + source);
            QCOMPARE(error, VibeSourceSyncError::sourceUnavailable(path));
            QCOMPARE(error.description(),
                     u"The source folder is unavailable: " + path + u". Choose the folder again.");
        }
        QCOMPARE(snapshot(m_data), before);
    }

    // Mirroring between overlapping folders would delete or copy the very files being read. The
    // rows cover equality and both directions of nesting, spelled plainly, with dots, and through
    // links.
    void refusesOverlappingFolders_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("runner");
        QTest::newRow("the same folder")
            << QStringLiteral("/data/buckets/web") << QStringLiteral("/data/buckets/web");
        QTest::newRow("the same through a link")
            << QStringLiteral("/link-to-web") << QStringLiteral("/data/buckets/web");
        QTest::newRow("the same with a trailing slash and dots")
            << QStringLiteral("/data/buckets/./web/") << QStringLiteral("/data/buckets/web");
        QTest::newRow("source inside the Runner folder")
            << QStringLiteral("/data/buckets/web/src") << QStringLiteral("/data/buckets/web");
        QTest::newRow("Runner folder inside the source")
            << QStringLiteral("/data") << QStringLiteral("/data/buckets/web");
        QTest::newRow("Runner folder inside the source through a link")
            << QStringLiteral("/link-to-buckets") << QStringLiteral("/data/buckets/web");
        // This Runner folder does not exist, so the check has to work for a path that cannot be
        // resolved to its end.
        QTest::newRow("Runner folder not yet made inside the source")
            << QStringLiteral("/data") << QStringLiteral("/data/buckets/new");
    }
    void refusesOverlappingFolders()
    {
        QFETCH(QString, source);
        QFETCH(QString, runner);
        const QString root = m_dir->path();
        // Creates the Runner folder and the src folder inside it in one step, so both exist for
        // the rows that name them.
        put(m_runner + u"/src/index.html");
        QVERIFY(QFile::link(m_runner, root + u"/link-to-web"));
        QVERIFY(QFile::link(m_data + u"/buckets", root + u"/link-to-buckets"));
        const auto before = snapshot(root);
        try {
            // No data folder is passed, so the refusal comes from the overlap rule and not from
            // the check on where the Runner folder lies.
            VibeSourceMirror::mirror(root + source, root + runner);
            QFAIL("no error");
        } catch (const VibeSourceSyncError& error) {
            QCOMPARE(error.kind(), Kind::unsafeFolderRelationship);
            QCOMPARE(error.description(),
                     QStringLiteral("The source folder and Runner folder must be separate."));
        }
        // The snapshot covers the whole root, so it would also show a folder made for the Runner
        // that did not exist yet.
        QCOMPARE(snapshot(root), before);
    }

    // "/data/buckets/app" is a textual prefix of "/data/buckets/app2" but not its parent; the
    // overlap check must compare whole path components.
    void siblingsWithACommonBeginningPass()
    {
        put(m_data + u"/buckets/app/index.html", "from app");
        put(m_data + u"/buckets/app2/old.txt");
        QCOMPARE(VibeSourceMirror::mirror(m_data + u"/buckets/app", m_data + u"/buckets/app2"),
                 VibeSourceSyncResult{1});
        QCOMPARE(read(m_data + u"/buckets/app2/index.html"), QByteArray("from app"));
    }

    // With a data folder given, the Runner folder must lie strictly below it and be reached
    // without links. Even a link that leads to another folder inside is refused, and so is the
    // data folder itself.
    void refusesARunnerFolderOutsideTheDataFolder_data()
    {
        QTest::addColumn<QString>("runner");
        QTest::newRow("a link to a folder inside") << QStringLiteral("/data/buckets/alias");
        QTest::newRow("a link to a folder outside") << QStringLiteral("/data/buckets/home");
        QTest::newRow("below a linked parent") << QStringLiteral("/data/escape/web");
        QTest::newRow("outside") << QStringLiteral("/elsewhere/web");
        QTest::newRow("the data folder itself") << QStringLiteral("/data");
    }
    void refusesARunnerFolderOutsideTheDataFolder()
    {
        QFETCH(QString, runner);
        const QString root = m_dir->path();
        put(m_source + u"/index.html");
        put(m_runner + u"/keep.txt");
        // Stands for files outside the data folder, reachable through the links home and escape;
        // the snapshot at the end proves that they stay.
        put(root + u"/home/precious.txt");
        QVERIFY(QFile::link(m_runner, m_data + u"/buckets/alias"));
        QVERIFY(QFile::link(root + u"/home", m_data + u"/buckets/home"));
        QVERIFY(QFile::link(root + u"/home", m_data + u"/escape"));
        const auto before = snapshot(root);
        try {
            VibeSourceMirror::mirror(m_source, root + runner, {}, m_data);
            QFAIL("no error");
        } catch (const VibeSourceSyncError& error) {
            // The error names the path as it was passed, not where a link leads.
            QCOMPARE(error, VibeSourceSyncError::unsafeRunnerFolder(root + runner));
        }
        QCOMPARE(snapshot(root), before);
    }

    // Here the data folder is named through a link and the Runner folder through the real path.
    // Both have to be resolved before they are compared; links are refused below the data folder,
    // not on the way to it.
    void aDataFolderReachedThroughALinkIsAccepted()
    {
        put(m_source + u"/index.html");
        put(m_runner + u"/old.txt");
        QVERIFY(QFile::link(m_data, m_dir->path() + u"/data-link"));
        QCOMPARE(VibeSourceMirror::mirror(m_source, m_runner, {}, m_dir->path() + u"/data-link"),
                 VibeSourceSyncResult{1});
        QCOMPARE(names(m_runner), QStringList{QStringLiteral("index.html")});
    }

    // The Runner folder holds five entries a…e and its configuration; the source three.
    void aFailureLeavesTheRunnerFolderAsBefore_data()
    {
        // Copies and moves are counted from 1, so 0 means that this operation never fails.
        QTest::addColumn<int>("failingCopy");
        QTest::addColumn<int>("failingMove");
        // Moves 1 to 5 set aside a to e, as .tovel stays in place, and moves 6 to 8 bring in a, d
        // and z. Failing move 3 therefore hits the setting aside, and failing move 8 leaves
        // everything in but the last entry.
        QTest::newRow("copy of the second entry") << 2 << 0;
        QTest::newRow("setting aside the third of five") << 0 << 3;
        QTest::newRow("setting aside the last") << 0 << 5;
        QTest::newRow("moving in the first") << 0 << 6;
        QTest::newRow("moving in the third") << 0 << 8;
    }
    void aFailureLeavesTheRunnerFolderAsBefore()
    {
        QFETCH(int, failingCopy);
        QFETCH(int, failingMove);
        // Names a and d exist on both sides with different content, so a half-done swap shows up
        // in the content even where the names agree.
        for (const char* name : {"a.txt", "c.txt", "d.txt"})
            put(m_runner + u'/' + QLatin1String(name), QByteArray("old ") + name);
        put(m_runner + u"/b/inner", "old inner");
        put(m_runner + u"/e/deep/inner", "old deep");
        put(m_runner + u"/.tovel/config.json", "config");
        for (const char* name : {"a.txt", "d.txt", "z.txt"})
            put(m_source + u'/' + QLatin1String(name), QByteArray("new ") + name);
        QCOMPARE(names(m_source).size(), 3);

        // Before the swap starts, even a marker someone else left stays as it was.
        if (failingCopy)
            put(m_runner + u"/.busyunzip", "left by an unzip");
        // Five entries and .tovel make 6; the marker is the seventh.
        QCOMPARE(names(m_runner).size(), failingCopy ? 7 : 6);
        const auto before = snapshot(m_runner);

        int copies = 0;
        int moves = 0;
        VibeSourceMirror::Operations operations;
        // Counts the call and then hands on to the real copy, so the steps before the failure
        // truly change the disk and there is something to undo.
        operations.copy = [&](const NativePath& from, int to, const NativePath& name) {
            if (++copies == failingCopy)
                throw InjectedFailure();
            VibeSourceMirror::copyTree(from, to, name);
        };
        operations.move = [&](int from, const NativePath& fromName, int to,
                              const NativePath& toName) {
            // Equality matters here: putting entries back goes through the same hook and raises
            // the count further. With a greater-or-equal test the rollback would fail as well.
            if (++moves == failingMove)
                throw InjectedFailure();
            VibeSourceMirror::moveEntry(from, fromName, to, toName);
        };
        // After a complete rollback the original error comes through; a different type would mean
        // that the restoring itself had trouble.
        QVERIFY_THROWS_EXCEPTION(InjectedFailure,
                                 VibeSourceMirror::mirror(m_source, m_runner, operations));
        QCOMPARE(snapshot(m_runner), before);
        // Neither the staged copies nor the folder for entries set aside may stay behind after a
        // failure.
        QCOMPARE(names(m_data + u"/buckets"), QStringList{QStringLiteral("web")});

        // The same mirror without failures succeeds afterwards.
        QFile::remove(m_runner + u"/.busyunzip");
        // The entries b, c and e have no counterpart in the source and are gone now; a failed
        // attempt leaves nothing that blocks the next one.
        QCOMPARE(VibeSourceMirror::mirror(m_source, m_runner), VibeSourceSyncResult{3});
        QCOMPARE(names(m_runner), QStringList({QStringLiteral(".tovel"), QStringLiteral("a.txt"),
                                               QStringLiteral("d.txt"), QStringLiteral("z.txt")}));
    }

    // When the rollback fails too, the old entries must not be deleted with the temporary folder.
    // Moves 1 and 2 set aside a and b, move 3 fails on c, then b goes back and a does not. So b
    // and c end up in the Runner folder and a stays in the rollback folder.
    void entriesThatCannotBePutBackAreKept()
    {
        for (const char* name : {"a", "b", "c"})
            put(m_runner + u'/' + QLatin1String(name), QByteArray("precious ") + name);
        put(m_source + u"/index.html");

        int moves = 0;
        VibeSourceMirror::Operations operations;
        operations.move = [&](int from, const NativePath& fromName, int to,
                              const NativePath& toName) {
            ++moves;
            // Setting aside "c" fails, and so does putting "a" back.
            if (moves == 3 || (moves > 3 && fromName == "a"))
                throw InjectedFailure();
            VibeSourceMirror::moveEntry(from, fromName, to, toName);
        };
        // Declared outside the try block because the folder named by the error is examined after
        // the catch.
        QString rollback;
        try {
            VibeSourceMirror::mirror(m_source, m_runner, operations);
            QFAIL("no error");
        } catch (const VibeSourceSyncError& error) {
            // The injected error is replaced by one that carries the path of the rollback folder.
            // Its description starts with the original text and names the folder, so the user can
            // find the entries.
            QCOMPARE(error.kind(), Kind::restoreIncomplete);
            rollback = error.path();
            QVERIFY(error.description().startsWith(u"injected failure Some of the Runner"));
            QVERIFY(error.description().contains(rollback));
        }
        QVERIFY(QFileInfo(rollback).fileName().startsWith(u".velmora-sync-rollback-"));
        QCOMPARE(read(rollback + u"/a"), QByteArray("precious a"));
        QCOMPARE(names(m_runner), QStringList({QStringLiteral("b"), QStringLiteral("c")}));
        // The two names are web and the rollback folder that is kept on purpose.
        QCOMPARE(names(m_data + u"/buckets").size(), 2); // no staging folder, no marker
    }

    // The guest shares the data folder and may swap the Runner folder (or its parent) for a
    // link to a folder of this computer while the mirror runs: nothing there is touched.
    void aRunnerFolderSwappedForALinkMidwayStaysHarmless_data()
    {
        QTest::addColumn<QString>("swapped"); // "runner" or "buckets"
        // There are two old entries, so moves 1 and 2 set them aside and moves 3 and 4 bring in
        // the new ones. The values 1 and 3 are the first move of each phase.
        QTest::addColumn<int>("atMove");
        QTest::newRow("runner, while setting aside") << "runner" << 1;
        QTest::newRow("runner, while moving in") << "runner" << 3;
        QTest::newRow("buckets, while setting aside") << "buckets" << 1;
        QTest::newRow("buckets, while moving in") << "buckets" << 3;
    }
    void aRunnerFolderSwappedForALinkMidwayStaysHarmless()
    {
        QFETCH(QString, swapped);
        QFETCH(int, atMove);
        const QString outside = m_dir->path() + u"/home/private";
        put(outside + u"/id_rsa", "private key");
        put(outside + u"/notes.txt", "notes");
        // Taken before the mirror runs; it is the measure of whether anything was written to or
        // removed from the folder the link leads to.
        const auto outsideBefore = snapshot(outside);
        put(m_runner + u"/old1.txt", "old 1");
        put(m_runner + u"/old2.txt", "old 2");
        put(m_source + u"/index.html", "new");
        put(m_source + u"/app.js", "new js");

        // The folder to be renamed and replaced by a link: the Runner folder itself or its parent.
        const QString moved = swapped == u"runner" ? m_runner : QString(m_data + u"/buckets");
        int moves = 0;
        VibeSourceMirror::Operations operations;
        operations.move = [&](int from, const NativePath& fromName, int to,
                              const NativePath& toName) {
            // The swap happens right before the real move, at a point where the mirror has already
            // done its checks and opened its folders.
            if (++moves == atMove) {
                QVERIFY(QFile::rename(moved, moved + u"-elsewhere"));
                QVERIFY(QFile::link(
                    swapped == u"runner" ? outside : QString(m_dir->path() + u"/home"), moved));
                // With the parent replaced, the Runner's path leads through home/web. This second
                // link makes it end in the private folder, so code that went by the path again
                // would reach those files.
                if (swapped == u"buckets")
                    QVERIFY(QFile::link(outside, m_dir->path() + u"/home/web"));
            }
            VibeSourceMirror::moveEntry(from, fromName, to, toName);
        };
        // The mirror still succeeds with both entries, because a move names an opened folder and
        // an entry in it rather than a full path, and a swapped path does not redirect that.
        QCOMPARE(VibeSourceMirror::mirror(m_source, m_runner, operations, m_data),
                 VibeSourceSyncResult{2});
        QCOMPARE(snapshot(outside), outsideBefore);
        // The work went into the folder that was opened, wherever the guest moved it.
        const QString opened = swapped == u"runner" ? QString(m_runner + u"-elsewhere")
                                                    : QString(m_data + u"/buckets-elsewhere/web");
        QCOMPARE(names(opened),
                 QStringList({QStringLiteral("app.js"), QStringLiteral("index.html")}));
    }

    // Unlike the swap midway, the link is there before the mirror starts, so the mirror must
    // refuse to begin.
    void aRunnerFolderThatIsALinkIsRefused_data()
    {
        QTest::addColumn<QString>("linked"); // "runner", "buckets"
        QTest::newRow("runner") << "runner";
        QTest::newRow("buckets") << "buckets";
    }
    void aRunnerFolderThatIsALinkIsRefused()
    {
        QFETCH(QString, linked);
        const QString outside = m_dir->path() + u"/home/private";
        // The file exists both under web and directly in the folder, so each row leads to a real
        // target: through buckets the Runner path becomes private/web, through the Runner link it
        // is private itself.
        put(outside + u"/web/id_rsa", "private key");
        put(outside + u"/id_rsa", "private key");
        const auto before = snapshot(outside);
        put(m_source + u"/index.html", "new");
        QVERIFY(QDir().mkpath(m_data + u"/buckets"));
        // The folder buckets was just made, and QFile::link does not overwrite an existing name.
        // For the second row the first link attempt thus fails, and the empty folder is removed
        // before linking again.
        if (linked == u"runner")
            QVERIFY(QFile::link(outside, m_runner));
        else
            QVERIFY(QFile::link(outside, m_data + u"/buckets") ||
                    (QDir(m_data + u"/buckets").removeRecursively() &&
                     QFile::link(outside, m_data + u"/buckets")));
        QVERIFY_THROWS_EXCEPTION(VibeSourceSyncError,
                                 VibeSourceMirror::mirror(m_source, m_runner, {}, m_data));
        QCOMPARE(snapshot(outside), before);
    }

    // A pipe has no content to copy, and opening one for reading can block until someone writes.
    // The mirror reports it as a file error and leaves the Runner folder as it was, although
    // index.html alone could have been copied.
    void refusesEntriesThatAreNotFilesFoldersOrLinks()
    {
        put(m_source + u"/index.html");
        QVERIFY(::mkfifo(nativePath(m_source + u"/pipe").constData(), 0600) == 0);
        put(m_runner + u"/old.txt");
        const auto before = snapshot(m_runner);
        QVERIFY_THROWS_EXCEPTION(core::FileError, VibeSourceMirror::mirror(m_source, m_runner));
        QCOMPARE(snapshot(m_runner), before);
    }

    // The background form takes the data folder as its third argument and no operations. Its
    // result and its errors both arrive through the returned task, so they appear when it is
    // waited for.
    void mirrorsInTheBackground()
    {
        put(m_source + u"/index.html", "new");
        put(m_runner + u"/old.txt");
        const VibeSourceSyncResult result =
            testsupport::waitFor(VibeSourceMirror::mirrorInBackground(m_source, m_runner, m_data));
        QCOMPARE(result, VibeSourceSyncResult{1});
        QCOMPARE(names(m_runner), QStringList{QStringLiteral("index.html")});

        // A missing source is reported with the same error type as in the direct call.
        QVERIFY_THROWS_EXCEPTION(VibeSourceSyncError,
                                 testsupport::waitFor(VibeSourceMirror::mirrorInBackground(
                                     m_dir->path() + u"/missing", m_runner)));
        // This Runner folder lies beside the data folder, so the refusal shows that the background
        // form passes the data folder on to the check.
        QVERIFY_THROWS_EXCEPTION(VibeSourceSyncError,
                                 testsupport::waitFor(VibeSourceMirror::mirrorInBackground(
                                     m_source, m_dir->path() + u"/outside", m_data)));
    }

private:
    // Optional, so that init() can make a new folder for each row and cleanup() can end it before
    // the next.
    std::optional<QTemporaryDir> m_dir;
    // The source lies outside the data folder and the Runner folder two levels below it, so by
    // default the three satisfy the overlap and location checks. A test that wants a refusal has
    // to build its own paths or links.
    QString m_source;
    QString m_data;
    QString m_runner;
};

// The mirror needs no window, so a core application is enough; it also provides the event loop for
// the background test.
QTEST_GUILESS_MAIN(TestVibeSourceMirror)
#include "tst_vibesourcemirror.moc"
