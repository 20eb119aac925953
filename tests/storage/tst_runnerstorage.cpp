// Where the Runner store is, the plans that move it (as exact command tables), and the copies
// earlier moves left behind. The plans also run with the real tools, whole and cut short.

#include "storage/RunnerStorage.h"

#include "platform/linux/SpawnProcessRunner.h"
#include "support/Files.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace storage;
using RunnerStorage::Step;

namespace {

// The plans build the names of what they prepare or set aside from this stamp, so a fixed one
// gives exact names: `data` is archived as `data.moved-1218-0535`.
const QString stamp = QStringLiteral("1218-0535");
// The copies run as rsync started so that they end with the application.
const QStringList endedWithUs{u"--pdeathsig"_qs, u"KILL"_qs, u"--"_qs, u"/usr/bin/rsync"_qs};
const QString verifyTitle =
    QStringLiteral("Verifying every file arrived (names, sizes, times, permissions and links)");

// The target is stored as written and need not exist; a relative one is read from the folder that
// holds the link. A failed check returns from this helper only, and the calling test runs on.
void makeLink(const QString& target, const QString& link)
{
    QVERIFY2(
        ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0,
        qPrintable(link));
}

// A store with two Runners, a hidden file and a link, as the hosting leaves it.
void fillStore(const QString& store)
{
    testsupport::writeFile(store + u"/buckets/blog/index.html", "<h1>blog</h1>");
    // Readable by its owner only, which gives the copy and its verification a permission to keep
    // that differs from a plain file's.
    testsupport::writeFile(store + u"/buckets/shop/.env", "SECRET=1", QFile::ReadOwner);
    testsupport::writeFile(store + u"/backups/latest.enc", QByteArray(4096, 'b'));
    // Relative, so that in a copied store the link leads to the copy's own file and not back to
    // the original.
    makeLink(QStringLiteral("index.html"), store + u"/buckets/blog/home.html");
    // Two names of one file, as package managers and layered images leave them.
    testsupport::writeFile(store + u"/buckets/shop/lib/a.so", QByteArray(4096, 'h'));
    // A hard link: one inode under two names. A copy without rsync's `-H` would turn it into two
    // separate files, which `storeUsable` detects by comparing inodes.
    QVERIFY(::link(QFile::encodeName(store + u"/buckets/shop/lib/a.so").constData(),
                   QFile::encodeName(store + u"/buckets/shop/lib/b.so").constData()) == 0);
}

// A step as a plan is expected to hold it: its output read as one stream.
Step expectedStep(const QString& program, const QStringList& arguments, const QString& title,
                  std::chrono::milliseconds timeLimit)
{
    Step step;
    step.title = title;
    step.program = program;
    step.arguments = arguments;
    step.timeLimit = timeLimit;
    step.mergeOutput = true;
    return step;
}

// Gives one line per step for failure messages. The words are joined without quoting, so the text
// is for reading and not for a shell.
QString describe(const QList<Step>& steps)
{
    QStringList lines;
    for (const Step& step : steps)
        lines.append(step.program + u' ' + step.arguments.join(u' ') + u"  # " + step.title);
    return lines.join(u'\n');
}

// Runs the steps with the real tools, stopping at the first that fails; the failed title.
std::optional<QString> runSteps(const QList<Step>& steps)
{
    platform::SpawnProcessRunner runner;
    for (const Step& step : steps) {
        // Waits for each step before starting the next, since a later step works on what the
        // earlier ones left.
        const core::ProcessResult result = testsupport::waitFor(runner.run(step));
        if (!result.succeeded())
            return step.title + u": " + QString::fromUtf8(result.standardOutput);
        // An rsync dry run succeeds even when it finds differences and merely prints a line for
        // each. Its exit code therefore proves nothing, and the verification passes only if the
        // output is blank.
        if (step.arguments.contains(u"--dry-run") && !result.standardOutput.trimmed().isEmpty())
            return step.title + u": differences " + QString::fromUtf8(result.standardOutput);
    }
    return std::nullopt;
}

// Whether the default path gives the Runners' files as fillStore made them.
bool storeUsable(const QString& store)
{
    // Reads go through `store`, so it may be the folder itself or a link to it. `home.html` is
    // checked for its contents and for being a link, because a copy that followed links would have
    // the right contents too. Equal inodes show that the hard link survived.
    return testsupport::fileContents(store + u"/buckets/blog/index.html") == "<h1>blog</h1>" &&
           testsupport::fileContents(store + u"/buckets/blog/home.html") == "<h1>blog</h1>" &&
           QFileInfo(store + u"/buckets/blog/home.html").isSymLink() &&
           testsupport::fileContents(store + u"/backups/latest.enc") == QByteArray(4096, 'b') &&
           testsupport::inodeOf(store + u"/buckets/shop/lib/a.so") ==
               testsupport::inodeOf(store + u"/buckets/shop/lib/b.so");
}

// The processes whose command line names `path`.
QStringList processesNaming(const QString& path)
{
    QStringList found;
    const QByteArray needle = QFile::encodeName(path);
    for (const QString& pid : QDir(u"/proc"_qs).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile line(u"/proc/"_qs + pid + u"/cmdline");
        // Folders of /proc that belong to no process have no such file, and a process may have
        // ended since the listing; both are passed over.
        if (!line.open(QIODevice::ReadOnly))
            continue;
        // The arguments are separated by NUL bytes, but a path within one argument stays in one
        // piece, so a plain search for its bytes finds it.
        const QByteArray command = line.readAll();
        // A zombie waiting for its parent has an empty command line: it is gone already.
        if (command.contains(needle))
            found.append(pid);
    }
    return found;
}

QString shellQuoted(const QString& text)
{
    // Nothing is special to the shell inside single quotes except the quote itself. Each one
    // closes the string, adds an escaped quote and opens it again: `it's` becomes `'it'\''s'`. The
    // text is copied first because `replace` changes the string it is called on.
    return u'\'' + QString(text).replace(u"'"_qs, u"'\\''"_qs) + u'\'';
}

} // namespace

// A macro and not a function, so that a failed `QVERIFY2` returns from the test itself. `run` is
// evaluated once, which matters because it changes files, and the loop makes the whole act as one
// statement.
#define QVERIFY_NO_FAILED_STEP(run)                                                                \
    do {                                                                                           \
        const std::optional<QString> failed = run;                                                 \
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));                                 \
    } while (false)

// The tests fall into two kinds. Some compare a plan with the exact commands expected, without
// running anything; others run the commands on a small store below a test folder and look at what
// is left on disk. Both rest on one rule of the plans: the default path is switched by the last
// step, after the copy has been verified, so stopping earlier leaves the old store in use. What
// was replaced stays under an archive name until `reclaim` removes it.
class TestRunnerStorage final : public QObject {
    Q_OBJECT
private slots:
    void targetPathOnVolume();
    void currentLocationFollowsLinks();
    void directorySizeCountsAllocatedBytes();
    void existingData();
    void moveToEmptyPlaceIsCopyVerifySwitch();
    void moveOverExistingDataSetsItAsideFirst();
    void noStepsWhenDestinationIsTheStore();
    void reintegrateAdoptsWithoutCopying();
    void returnToDefaultCopiesThenSwitches();
    void archivedCopiesListsWhatMovesLeft();
    void reclaimRefusesLiveAndForeignFolders();
    void reclaimRemovesArchivesAndLinkedData();
    void realMoveAndReturnRoundTrip();
    void interruptedMoveLeavesStoreUsable();
    void interruptedReturnLeavesStoreUsable();
    void killedCopyLeavesOriginalInPlace();
    void copyEndsWithItsStarter();
    void newestChangeAndArchivedDestinations();
    void otherDiskIsNamed();
};

void TestRunnerStorage::targetPathOnVolume()
{
    QCOMPARE(RunnerStorage::targetPath(u"/media/me/T7"_qs), u"/media/me/T7/Velmora"_qs);
    // A trailing slash on the volume must not lead to a doubled one in the result.
    QCOMPARE(RunnerStorage::targetPath(u"/media/me/T7/"_qs), u"/media/me/T7/Velmora"_qs);
}

void TestRunnerStorage::currentLocationFollowsLinks()
{
    const QString root = testsupport::freshTestFolder(u"location"_qs);
    QDir().mkpath(root + u"/data");
    QDir().mkpath(root + u"/disk/Velmora");
    // The expected path goes through `resolved` as well, since the test folder may itself lie
    // behind a link.
    QCOMPARE(RunnerStorage::currentLocation(root + u"/data"),
             (RunnerStorage::Location{RunnerStorage::resolved(root + u"/data"), false}));
    makeLink(root + u"/disk/Velmora", root + u"/linked");
    const RunnerStorage::Location moved = RunnerStorage::currentLocation(root + u"/linked");
    QVERIFY(moved.isMoved);
    QCOMPARE(moved.resolvedPath, RunnerStorage::resolved(root + u"/disk/Velmora"));
}

void TestRunnerStorage::directorySizeCountsAllocatedBytes()
{
    const QString root = testsupport::freshTestFolder(u"size"_qs);
    // A missing folder counts as empty, not as an error.
    QCOMPARE(RunnerStorage::directorySize(root + u"/missing"), 0);

    // A sparse 32 GiB disk image with 1 MiB written counts for about 1 MiB.
    const QString image = root + u"/buckets/db/disk.img";
    // The order makes the file sparse: 1 MiB (1 << 20 bytes) is really written, then the resize
    // extends the length to 32 GiB without giving the rest any blocks.
    testsupport::writeFile(image, QByteArray(1 << 20, 'd'));
    QVERIFY(QFile::resize(image, qint64(32) << 30));
    // A link to something huge counts as the link only.
    makeLink(image, root + u"/buckets/db/alias.img");
    const qint64 size = RunnerStorage::directorySize(root);
    // The lower bound is the 1 MiB written. The upper one of 4 MiB leaves room for the folders'
    // own blocks, yet is far below the 32 GiB that summing up file lengths would give.
    QVERIFY2(size >= (1 << 20) && size < (4 << 20), qPrintable(QString::number(size)));

    // An image never written occupies nothing.
    const QString empty = root + u"/buckets/vm/empty.img";
    testsupport::writeFile(empty, QByteArray());
    QVERIFY(QFile::resize(empty, qint64(8) << 30));
    // The new folder and file entry may take a little space, so the growth is held below 64 KiB (1
    // << 16) instead of being compared with zero.
    QVERIFY(RunnerStorage::directorySize(root) - size < (1 << 16));

    QCOMPARE(RunnerStorage::directorySize(image), qint64(32) << 30); // a file: its size
}

void TestRunnerStorage::existingData()
{
    const QString root = testsupport::freshTestFolder(u"existing"_qs);
    // Nothing at the path, an empty folder and a plain file are the three cases with no data to
    // keep or adopt.
    QCOMPARE(RunnerStorage::existingDataAt(root + u"/missing"), std::nullopt);
    QDir().mkpath(root + u"/empty");
    QCOMPARE(RunnerStorage::existingDataAt(root + u"/empty"), std::nullopt);
    testsupport::writeFile(root + u"/file");
    QCOMPARE(RunnerStorage::existingDataAt(root + u"/file"), std::nullopt);
    // One hidden file is enough to make a folder count as data. A listing that left out hidden
    // entries would call it empty, and a move would then copy into it.
    testsupport::writeFile(root + u"/hidden/.keep", QByteArray(5000, 'k'));
    const std::optional<RunnerStorage::ExistingData> hidden =
        RunnerStorage::existingDataAt(root + u"/hidden");
    QVERIFY(hidden);
    QCOMPARE(hidden->path, root + u"/hidden");
    // Only a lower bound, as the space allocated for 5000 bytes is rounded up to whole blocks.
    QVERIFY(hidden->bytes >= 5000);
}

void TestRunnerStorage::moveToEmptyPlaceIsCopyVerifySwitch()
{
    const QString root = testsupport::freshTestFolder(u"move"_qs);
    const QString source = root + u"/data";
    QDir().mkpath(source);
    QDir().mkpath(root + u"/empty");
    testsupport::writeFile(root + u"/file");
    // None of these destinations holds data to set aside, so they share one plan of four steps.
    for (const QString& destination :
         QStringList{root + u"/missing", root + u"/empty", root + u"/file"}) {
        // The slash after the source makes rsync copy what is in the folder and not the folder
        // itself. `-a` keeps times, permissions and links, `-S` holes and `-H` hard links; the dry
        // run has the same flags, so it reports what a second copy would still change. The link is
        // made under a spare name first, and `mv -b` then renames `data` to `data.moved-1218-0535`
        // and the link to `data`. `-T` keeps `mv` from putting the link inside the `data` folder.
        const QList<Step> expected{
            expectedStep(u"/usr/bin/setpriv"_qs,
                         endedWithUs + QStringList{u"-aSH"_qs, source + u'/', destination + u'/'},
                         u"Copying Runners (keeps disk images compact)"_qs,
                         RunnerStorage::copyTimeLimit),
            expectedStep(u"/usr/bin/setpriv"_qs,
                         endedWithUs + QStringList{u"-aSH"_qs, u"--dry-run"_qs,
                                                   u"--itemize-changes"_qs, source + u'/',
                                                   destination + u'/'},
                         verifyTitle, RunnerStorage::verifyTimeLimit),
            expectedStep(u"/usr/bin/ln"_qs,
                         {u"-s"_qs, u"-T"_qs, destination, source + u".link-1218-0535"},
                         u"Preparing the link to the new home"_qs, RunnerStorage::renameTimeLimit),
            expectedStep(u"/usr/bin/mv"_qs,
                         {u"-T"_qs, u"-b"_qs, u"--suffix=.moved-1218-0535"_qs,
                          source + u".link-1218-0535", source},
                         u"Archiving the original and pointing Velmora at the new home (nothing "
                         u"is deleted)"_qs,
                         RunnerStorage::renameTimeLimit),
        };
        const QList<Step> steps = RunnerStorage::movePlan(source, destination, stamp);
        QVERIFY2(steps == expected, qPrintable(describe(steps)));
        QCOMPARE(RunnerStorage::plan(source, destination, stamp,
                                     RunnerStorage::DestinationChoice::replace),
                 expected);
    }
}

void TestRunnerStorage::moveOverExistingDataSetsItAsideFirst()
{
    const QString root = testsupport::freshTestFolder(u"over"_qs);
    const QString source = root + u"/data";
    const QString destination = root + u"/disk/Velmora";
    QDir().mkpath(source);
    // A single stray hidden file already counts as existing data, and so adds a step to the plan.
    testsupport::writeFile(destination + u"/.DS_Store");
    const QList<Step> steps = RunnerStorage::movePlan(source, destination, stamp);
    // The usual four steps with one in front that renames the old folder. The copy then starts
    // with a free destination, so no old file can mix with the new ones.
    QCOMPARE(steps.size(), 5);
    QCOMPARE(steps.first(),
             expectedStep(u"/usr/bin/mv"_qs,
                          {u"-T"_qs, destination, destination + u".superseded-1218-0535"},
                          u"Archiving what was already there (nothing is deleted)"_qs,
                          RunnerStorage::renameTimeLimit));
    // The copy is the same as for an empty place; it is merely the second step here instead of the
    // first.
    QCOMPARE(steps.at(1).arguments,
             (endedWithUs + QStringList{u"-aSH"_qs, source + u'/', destination + u'/'}));
    // Only the verification is a dry run, and it runs right after the copy.
    for (qsizetype i = 0; i < steps.size(); ++i)
        QCOMPARE(steps.at(i).arguments.contains(u"--dry-run"), i == 2);
}

void TestRunnerStorage::noStepsWhenDestinationIsTheStore()
{
    const QString root = testsupport::freshTestFolder(u"same"_qs);
    const QString source = root + u"/data";
    QDir().mkpath(source + u"/buckets");
    makeLink(source, root + u"/alias");
    // A link, a `.` with a trailing slash, and a path through a folder that was not created all
    // mean the store itself. The last can't be looked up on disk as it stands and has to be tidied
    // as text. Steps for such a destination would archive the store and leave its path as a link
    // that leads back to itself.
    for (const QString& destination :
         QStringList{root + u"/alias", root + u"/./data/", root + u"/other/../data"}) {
        QVERIFY2(RunnerStorage::movePlan(source, destination, stamp).isEmpty(),
                 qPrintable(destination));
        QVERIFY2(RunnerStorage::reintegratePlan(source, destination, stamp).isEmpty(),
                 qPrintable(destination));
    }
    // The return plan makes no such comparison: with one path given for both places it still has
    // its copy, verification and switch.
    QCOMPARE(RunnerStorage::movePlanToDefault(source, source, stamp).size(), 3);
}

void TestRunnerStorage::reintegrateAdoptsWithoutCopying()
{
    const QString source = u"/home/me/.local/share/Tarnwick/data"_qs;
    const QString destination = u"/media/me/T7/Velmora"_qs;
    // These are the last two steps of a move, without copy or verification: the data at the
    // destination is used as it is, and the present store is archived in the same way.
    const QList<Step> expected{
        expectedStep(u"/usr/bin/ln"_qs,
                     {u"-s"_qs, u"-T"_qs, destination, source + u".link-1218-0535"},
                     u"Preparing the link to the new home"_qs, RunnerStorage::renameTimeLimit),
        expectedStep(u"/usr/bin/mv"_qs,
                     {u"-T"_qs, u"-b"_qs, u"--suffix=.moved-1218-0535"_qs,
                      source + u".link-1218-0535", source},
                     u"Archiving the original and pointing Velmora at the existing data "
                     u"(nothing is deleted)"_qs,
                     RunnerStorage::renameTimeLimit),
    };
    QCOMPARE(RunnerStorage::reintegratePlan(source, destination, stamp), expected);
    // The choice alone selects this plan; `replace` with the same paths would begin by copying.
    QCOMPARE(RunnerStorage::plan(source, destination, stamp,
                                 RunnerStorage::DestinationChoice::reintegrate),
             expected);
}

void TestRunnerStorage::returnToDefaultCopiesThenSwitches()
{
    const QString data = u"/media/me/T7/Velmora"_qs;
    const QString base = u"/home/me/.local/share/Tarnwick/data"_qs;
    // The copy goes beside the default path under a name of its own. Until the last step the
    // default path is still the link to the other disk, and a partial copy is never taken for the
    // store.
    const QString incoming = base + u".incoming-1218-0535";
    // At the switch `base` is normally a link to a folder. Without `-T`, `mv` would follow it and
    // put the incoming folder inside the store on the other disk. With it, `-b` renames the link
    // to `data.moved-1218-0535` and the copy takes its place.
    const QList<Step> expected{
        expectedStep(u"/usr/bin/setpriv"_qs,
                     endedWithUs + QStringList{u"-aSH"_qs, data + u'/', incoming + u'/'},
                     u"Copying Runners back to this computer"_qs, RunnerStorage::copyTimeLimit),
        expectedStep(u"/usr/bin/setpriv"_qs,
                     endedWithUs + QStringList{u"-aSH"_qs, u"--dry-run"_qs,
                                               u"--itemize-changes"_qs, data + u'/',
                                               incoming + u'/'},
                     verifyTitle, RunnerStorage::verifyTimeLimit),
        expectedStep(u"/usr/bin/mv"_qs,
                     {u"-T"_qs, u"-b"_qs, u"--suffix=.moved-1218-0535"_qs, incoming, base},
                     u"Putting Runners back in the default home (the old link is archived, not "
                     u"deleted)"_qs,
                     RunnerStorage::renameTimeLimit),
    };
    QCOMPARE(RunnerStorage::movePlanToDefault(data, base, stamp), expected);
}

void TestRunnerStorage::archivedCopiesListsWhatMovesLeft()
{
    const QString root = testsupport::freshTestFolder(u"archives"_qs);
    const QString live = root + u"/disk/Velmora";
    testsupport::writeFile(live + u"/buckets/a/f", QByteArray(8192, 'l'));
    makeLink(live, root + u"/data");
    testsupport::writeFile(root + u"/data.moved-1201-0900/buckets/a/f", QByteArray(40000, 'm'));
    // An archive name without a stamp is accepted as well.
    testsupport::writeFile(root + u"/data.moved/buckets/a/f", QByteArray(20000, 'p'));
    testsupport::writeFile(root + u"/data.incoming-1202-1000/buckets/a/f", QByteArray(100, 'i'));
    // This name is expected to be left out of the list below, although it stands beside the
    // others.
    testsupport::writeFile(root + u"/data.superseded-1203-1100/buckets/a/f", QByteArray(9, 's'));
    testsupport::writeFile(root + u"/other/old/buckets/a/f", QByteArray(90000, 'o'));
    // A relative link is read against its own folder, not the current one.
    makeLink(u"other/old"_qs, root + u"/data.moved-1204-1200");
    // A link to the live store is never listed.
    makeLink(u"disk/Velmora"_qs, root + u"/data.moved-1205-1300");

    const QList<RunnerStorage::Archive> archives = RunnerStorage::archivedCopies(root + u"/data");
    QStringList names;
    for (const RunnerStorage::Archive& archive : archives)
        names.append(archive.path.section(u'/', -1));
    // The order is compared too. With this data it runs from the most bytes to the fewest (90000,
    // 40000, 20000, 100) and is also the reverse order of the names, so the check can't tell these
    // two rules apart.
    QCOMPARE(names, (QStringList{u"data.moved-1204-1200"_qs, u"data.moved-1201-0900"_qs,
                                 u"data.moved"_qs, u"data.incoming-1202-1000"_qs}));
    const RunnerStorage::Archive& linked = archives.first();
    QVERIFY(linked.isLink);
    // The link holds `other/old`, but the target is given as a full path, so a caller can use it
    // from any working folder.
    QCOMPARE(linked.targetPath, std::optional<QString>(root + u"/other/old"));
    // The size is that of the folder the link leads to, as this is what removing the archive would
    // free.
    QVERIFY(linked.bytes >= 90000);
    QVERIFY(!archives.at(1).isLink);
    QCOMPARE(archives.at(1).targetPath, std::nullopt);

    // A default path whose parent folder is missing gives an empty list, not an error.
    QCOMPARE(RunnerStorage::archivedCopies(root + u"/nowhere/data"),
             QList<RunnerStorage::Archive>{});
}

void TestRunnerStorage::reclaimRefusesLiveAndForeignFolders()
{
    const QString root = testsupport::freshTestFolder(u"refuse"_qs);
    const QString live = root + u"/data";
    testsupport::writeFile(live + u"/buckets/a/f");
    testsupport::writeFile(root + u"/home/notes.txt", "mine");
    // This link has an archive's name but leads to a folder of other files. Following it without a
    // look at the contents would delete them.
    makeLink(root + u"/home", root + u"/data.moved-1");
    makeLink(live, root + u"/data.moved-2");
    testsupport::writeFile(root + u"/data.moved-3/notes.txt", "not a store");

    // The list is written by hand because `archivedCopies` leaves out links to the live store.
    // `reclaim` must therefore check each entry itself and not rely on where the list came from.
    // The last entry has nothing on disk under its name; its target, `root`, contains `data`, so
    // removing that folder would take the live store along.
    const QList<RunnerStorage::Archive> given{
        {root + u"/data.moved-2", true, live, 0},
        {root + u"/data.moved-1", true, root + u"/home", 0},
        {root + u"/data.moved-3", false, std::nullopt, 0},
        {root + u"/data.moved-4", true, root, 0}, // holds the live store
    };
    // There is one message for each refused entry, in the order given, and a refusal does not stop
    // the entries after it from being handled.
    QCOMPARE(RunnerStorage::reclaim(given, live),
             (QStringList{
                 u"data.moved-2: refused — this is the live Runner storage, not an old copy."_qs,
                 u"data.moved-1: refused — it does not look like Runner storage."_qs,
                 u"data.moved-3: refused — it does not look like Runner storage."_qs,
                 u"data.moved-4: refused — this is the live Runner storage, not an old copy."_qs}));
    QVERIFY(QFile::exists(live + u"/buckets/a/f"));
    QCOMPARE(testsupport::fileContents(root + u"/home/notes.txt"), QByteArray("mine"));
    // A refusal leaves the link as well as its target, so the entry is still there to be looked
    // at.
    QVERIFY(QFileInfo(root + u"/data.moved-1").isSymLink());
    QVERIFY(QFile::exists(root + u"/data.moved-3/notes.txt"));
}

void TestRunnerStorage::reclaimRemovesArchivesAndLinkedData()
{
    const QString root = testsupport::freshTestFolder(u"reclaim"_qs);
    const QString live = root + u"/data";
    testsupport::writeFile(live + u"/buckets/a/f");
    testsupport::writeFile(root + u"/data.moved-1/buckets/a/f");
    testsupport::writeFile(root + u"/disk/Velmora/buckets/b/f");
    // One archive is a folder and the other a link to data elsewhere, so both ways of removing are
    // used.
    makeLink(u"disk/Velmora"_qs, root + u"/data.moved-2");

    const QList<RunnerStorage::Archive> archives = RunnerStorage::archivedCopies(live);
    QCOMPARE(archives.size(), 2);
    // An empty list means that no entry was refused or failed.
    QCOMPARE(RunnerStorage::reclaim(archives, live), QStringList{});
    QVERIFY(!QFileInfo::exists(root + u"/data.moved-1"));
    // `exists` follows links, so with the target gone it would be false even if the link had been
    // left behind. `isSymLink` looks at the link itself.
    QVERIFY(!QFileInfo(root + u"/data.moved-2").isSymLink());
    // For a linked archive the data goes too; removing just the link would leave the space taken
    // with nothing pointing to it.
    QVERIFY(!QFileInfo::exists(root + u"/disk/Velmora"));
    QVERIFY(QFile::exists(live + u"/buckets/a/f"));
}

void TestRunnerStorage::realMoveAndReturnRoundTrip()
{
    const QString root = testsupport::freshTestFolder(u"roundtrip"_qs);
    const QString base = root + u"/Tarnwick/data";
    // `targetPath` adds the last folder, which does not exist yet; the copy creates it.
    const QString disk = RunnerStorage::targetPath(root + u"/disk");
    QDir().mkpath(root + u"/disk");
    fillStore(base);

    QVERIFY_NO_FAILED_STEP(runSteps(RunnerStorage::movePlan(base, disk, stamp)));
    QVERIFY(QFileInfo(base).isSymLink());
    QCOMPARE(RunnerStorage::currentLocation(base).resolvedPath, RunnerStorage::resolved(disk));
    QVERIFY(storeUsable(base));
    QVERIFY(storeUsable(base + u".moved-1218-0535")); // the original, set aside
    // The last `mv` renamed the prepared link to the default path, so nothing is left under the
    // spare name.
    QVERIFY(!QFileInfo::exists(base + u".link-1218-0535"));

    // A second stamp keeps the archive of the return from having the same name as that of the
    // move.
    const QString back = u"1219-0800"_qs;
    // The data is given by its resolved path, because `base` is the very link that the last step
    // replaces.
    QCOMPARE(runSteps(RunnerStorage::movePlanToDefault(RunnerStorage::resolved(base), base, back)),
             std::nullopt);
    QVERIFY(!QFileInfo(base).isSymLink());
    QVERIFY(storeUsable(base));
    QVERIFY(QFileInfo(base + u".moved-1219-0800").isSymLink()); // the retired link
    // The return copies and does not move, so the other disk still has its whole store.
    QVERIFY(storeUsable(disk));
    QStringList names;
    for (const RunnerStorage::Archive& archive : RunnerStorage::archivedCopies(base))
        names.append(archive.path.section(u'/', -1));
    names.sort();
    // The first is the original folder, the second the retired link, which still leads to the copy
    // on the other disk. The names are sorted above, so the order of the list plays no part here.
    QCOMPARE(names, (QStringList{u"data.moved-1218-0535"_qs, u"data.moved-1219-0800"_qs}));
}

void TestRunnerStorage::interruptedMoveLeavesStoreUsable()
{
    // The application may die between any two steps: whatever ran, the default path still
    // gives the whole store, and a later move finishes the job.
    const QList<Step> full = RunnerStorage::movePlan(u"/x"_qs, u"/y"_qs, stamp);
    // Running up to and including `full.size()` covers the move that never began (0), each place
    // where it can stop, and the finished move. The plan for `/x` and `/y` is never run and just
    // supplies the number of steps.
    for (qsizetype done = 0; done <= full.size(); ++done) {
        const QString root = testsupport::freshFolder(u"interrupted-"_qs + QString::number(done));
        const QString base = root + u"/data";
        const QString disk = root + u"/disk/Velmora";
        QDir().mkpath(root + u"/disk");
        fillStore(base);
        // Planned after the store is filled, because a plan depends on what the destination holds
        // at that moment.
        const QList<Step> steps = RunnerStorage::movePlan(base, disk, stamp);
        QVERIFY_NO_FAILED_STEP(runSteps(steps.first(done)));
        QVERIFY2(storeUsable(base), qPrintable(QString::number(done)));
        if (done < steps.size()) {
            // The second try needs its own stamp: after three steps `data.link-1218-0535` exists,
            // and `ln` would fail on the same name. Where the first try had already copied, the
            // destination now holds data, so this plan begins by setting that copy aside. After a
            // finished move there is nothing to repeat, hence the condition.
            QVERIFY_NO_FAILED_STEP(runSteps(RunnerStorage::movePlan(base, disk, u"1218-0600"_qs)));
            QVERIFY(QFileInfo(base).isSymLink());
            QVERIFY(storeUsable(base));
        }
    }
}

void TestRunnerStorage::interruptedReturnLeavesStoreUsable()
{
    const QList<Step> full = RunnerStorage::movePlanToDefault(u"/x"_qs, u"/y"_qs, stamp);
    for (qsizetype done = 0; done <= full.size(); ++done) {
        const QString root = testsupport::freshFolder(u"returning-"_qs + QString::number(done));
        const QString base = root + u"/data";
        const QString disk = root + u"/disk/Velmora";
        QDir().mkpath(root + u"/disk");
        fillStore(base);
        // A whole move comes first, under its own stamp, so that there is a link to return from
        // and its archive does not clash with the one made by the return.
        QVERIFY_NO_FAILED_STEP(runSteps(RunnerStorage::movePlan(base, disk, u"0101-0000"_qs)));
        const QList<Step> steps =
            RunnerStorage::movePlanToDefault(RunnerStorage::resolved(base), base, stamp);
        QVERIFY_NO_FAILED_STEP(runSteps(steps.first(done)));
        QVERIFY2(storeUsable(base), qPrintable(QString::number(done)));
        // The link is replaced by the last step alone. With three steps the default path is a link
        // after 0, 1 or 2 of them and a real folder after 3.
        QCOMPARE(QFileInfo(base).isSymLink(), done < steps.size());
    }
}

void TestRunnerStorage::killedCopyLeavesOriginalInPlace()
{
    const QString root = testsupport::freshTestFolder(u"killed"_qs);
    const QString base = root + u"/data";
    const QString disk = root + u"/disk/Velmora";
    QDir().mkpath(root + u"/disk");
    fillStore(base);
    // A large sparse disk image keeps the copy busy long enough to be killed in its middle.
    const QString image = base + u"/buckets/db/disk.img";
    testsupport::writeFile(image, "head");
    // Just the first four bytes are written and the rest of the 6 GiB is a hole, so the image
    // takes hardly any disk space while rsync still has its whole length to work through.
    QVERIFY(QFile::resize(image, qint64(6) << 30));

    // The move as the application runs it, step after step, in a process group of its own.
    QStringList script{u"set -e"_qs};
    for (const Step& step : RunnerStorage::movePlan(base, disk, stamp)) {
        QStringList words{shellQuoted(step.program)};
        for (const QString& argument : step.arguments)
            words.append(shellQuoted(argument));
        script.append(words.join(u' '));
    }
    QProcess mover;
    // `setsid` gives the script a new session and process group whose number is the process id
    // that `mover` knows. The shell and what it starts belong to that group, and the test does
    // not.
    mover.setProgram(u"/usr/bin/setsid"_qs);
    mover.setArguments({u"/bin/bash"_qs, u"-c"_qs, script.join(u'\n')});
    mover.start();
    QVERIFY(mover.waitForStarted());
    // rsync writes the image into a hidden temporary file beside its final name.
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(disk + u"/buckets/db")
                                  .entryList({u".disk.img.*"_qs}, QDir::Files | QDir::Hidden)
                                  .isEmpty(),
                             20000);
    // A negative id sends the signal to the whole group, so the shell and the running copy die
    // together. SIGKILL can't be caught, which leaves neither of them a chance to tidy up.
    QCOMPARE(::kill(-pid_t(mover.processId()), SIGKILL), 0);
    QVERIFY(mover.waitForFinished(10000));

    QVERIFY(!QFileInfo(base).isSymLink());
    QVERIFY(storeUsable(base));
    // Length and first bytes are checked separately: a damaged image could have the right size,
    // and a cut one the right beginning.
    QCOMPARE(QFileInfo(image).size(), qint64(6) << 30);
    QFile original(image);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(original.read(4), QByteArray("head"));
    // No archive name means that the switch, which would have renamed the original, did not run.
    QVERIFY(!QFileInfo::exists(base + u".moved-1218-0535"));
}


void TestRunnerStorage::copyEndsWithItsStarter()
{
    const QString root = testsupport::freshTestFolder(u"orphan"_qs);
    const QString base = root + u"/data";
    const QString disk = root + u"/disk/Velmora";
    QDir().mkpath(root + u"/disk");
    fillStore(base);
    const QString image = base + u"/buckets/db/disk.img";
    testsupport::writeFile(image, "head");
    QVERIFY(QFile::resize(image, qint64(6) << 30));

    // The copy step started by a shell that is then killed alone, as the application would be:
    // the copy must not go on writing without it.
    const Step copy = RunnerStorage::movePlan(base, disk, stamp).at(0);
    QStringList words{shellQuoted(copy.program)};
    for (const QString& argument : copy.arguments)
        words.append(shellQuoted(argument));
    QProcess starter;
    starter.setProgram(u"/bin/bash"_qs);
    // The copy runs in the background and the shell waits for it. Given a single plain command,
    // bash may replace itself with it, and the kill below would then hit the copy directly instead
    // of its parent.
    starter.setArguments({u"-c"_qs, words.join(u' ') + u" & wait"});
    starter.start();
    QVERIFY(starter.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(disk + u"/buckets/db")
                                  .entryList({u".disk.img.*"_qs}, QDir::Files | QDir::Hidden)
                                  .isEmpty(),
                             20000);
    // A positive id this time: only the shell is killed, and the copy has to end through the death
    // signal set by `setpriv`.
    QCOMPARE(::kill(pid_t(starter.processId()), SIGKILL), 0);
    QVERIFY(starter.waitForFinished(10000));
    const auto orphansGone = [&disk] { return processesNaming(disk).isEmpty(); };
    // The end is not immediate. rsync works in several processes, and a death signal is not passed
    // on to a forked child, so the others stop once they notice that their partner is gone.
    QTRY_VERIFY_WITH_TIMEOUT(orphansGone(), 5000);
    // Whatever failed above, nothing of the copy outlives the test.
    for (const QString& pid : processesNaming(disk))
        ::kill(pid_t(pid.toInt()), SIGKILL);
}

void TestRunnerStorage::newestChangeAndArchivedDestinations()
{
    const QString root = testsupport::freshTestFolder(u"newest"_qs);
    // Zero stands for no change found, which makes a missing folder older than a real one.
    QCOMPARE(RunnerStorage::newestChange(root + u"/missing"), 0);
    testsupport::writeFile(root + u"/old/buckets/a/f", "old");
    testsupport::writeFile(root + u"/new/buckets/a/f", "new");
    // Sets the access and modification times together. AT_SYMLINK_NOFOLLOW dates a link itself;
    // without it the time given to `alias` would land on the file in `new`.
    const auto age = [](const QString& path, qint64 seconds) {
        const timespec times[2]{{time_t(seconds), 0}, {time_t(seconds), 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times,
                             AT_SYMLINK_NOFOLLOW),
                 0);
    };
    // A link counts by its own time, never by what it points at.
    makeLink(root + u"/new/buckets/a/f", root + u"/old/buckets/alias");
    // The times are set after the files and the link exist, because adding an entry to a folder
    // renews that folder's own time.
    for (const QString& entry : {u"/buckets"_qs, u"/buckets/a"_qs, u"/buckets/a/f"_qs}) {
        age(root + u"/old" + entry, 1'000'000);
        age(root + u"/new" + entry, 1'000'000);
    }
    age(root + u"/new/buckets/a/f", 2'000'000);
    age(root + u"/old/buckets/alias", 1'500'000);
    // `alias` points to the file dated 2'000'000, so following it would give that number. The
    // folder `old` itself was created a moment ago and is not dated back, so the result also shows
    // that the top folder's own time is left out.
    QCOMPARE(RunnerStorage::newestChange(root + u"/old"), 1'500'000);
    QCOMPARE(RunnerStorage::newestChange(root + u"/new"), 2'000'000);

    // A copy an earlier move left on another disk is found through its archived link, under
    // any spelling of its path; a folder no archive leads to is not.
    const QString base = root + u"/store/data";
    QDir().mkpath(base);
    QDir().mkpath(root + u"/disk/Velmora");
    QDir().mkpath(root + u"/other/Velmora");
    // The link lies in `store`, so `../disk/Velmora` is read from there and leads to
    // `root/disk/Velmora`.
    makeLink(u"../disk/Velmora"_qs, base + u".moved-0101-0101");
    QCOMPARE(RunnerStorage::archiveLeadingTo(base, root + u"/disk/Velmora"),
             std::optional(base + u".moved-0101-0101"));
    QCOMPARE(RunnerStorage::archiveLeadingTo(base, root + u"/disk/../disk/Velmora/"),
             std::optional(base + u".moved-0101-0101"));
    // The last part of the path is the same as in the linked copy; the whole path has to match,
    // not just the name.
    QCOMPARE(RunnerStorage::archiveLeadingTo(base, root + u"/other/Velmora"), std::nullopt);
    // A folder set aside beside the default path is an archive, but no copy elsewhere.
    QDir().mkpath(base + u".moved-0202-0202");
    // It has an archive's name but is a real folder, and the answer is about links that lead to a
    // destination.
    QCOMPARE(RunnerStorage::archiveLeadingTo(base, base + u".moved-0202-0202"), std::nullopt);
}

void TestRunnerStorage::otherDiskIsNamed()
{
    const QString root = testsupport::freshTestFolder(u"disk-name"_qs);
    const QString base = root + u"/data";
    QDir().mkpath(base);
    // Data at the default path has no other disk to name.
    QCOMPARE(RunnerStorage::otherDiskName(base, base), std::nullopt);
    QDir().mkpath(root + u"/elsewhere/Velmora");
    // Another folder is not another disk: on the same file system there is still no name.
    QCOMPARE(RunnerStorage::otherDiskName(root + u"/elsewhere/Velmora", base), std::nullopt);
    // A store on another file system is named after that file system's mount point.
    struct stat here {}, shm {};
    // Two paths lie on the same file system when their device numbers are equal. The rest of the
    // test needs two different ones, so it is skipped where they match or where either path can't
    // be read.
    if (::stat(QFile::encodeName(root).constData(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev)
        QSKIP("no second file system at /dev/shm");
    // The X's are replaced to make a unique name, and the folder is removed when `other` goes out
    // of scope, also after a failed check.
    QTemporaryDir other(u"/dev/shm/velmora-disk-XXXXXX"_qs);
    QVERIFY(other.isValid());
    QDir().mkpath(other.path() + u"/Velmora");
    makeLink(other.path() + u"/Velmora", root + u"/moved");
    // After a move the store's path and the default path are the same link. The data counts by
    // where the link leads and the default path by where the link lies, or the two would never
    // differ. The name is the last part of the mount point `/dev/shm`.
    QCOMPARE(RunnerStorage::otherDiskName(root + u"/moved", root + u"/moved"),
             std::optional(u"shm"_qs));
    // Not connected: nothing to name.
    QCOMPARE(RunnerStorage::otherDiskName(root + u"/gone/Velmora", base), std::nullopt);
}

QTEST_GUILESS_MAIN(TestRunnerStorage)
#include "tst_runnerstorage.moc"
