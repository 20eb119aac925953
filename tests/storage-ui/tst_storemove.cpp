// The move of the Runner store on real folders with the real rsync, mv and ln: away to another
// folder and back, verified, with the move guard up for every step; two moves in the same
// minute; the refusals; step failures and what they leave on disk; the archived copies.

#include "platform/linux/SpawnProcessRunner.h"
#include "storage-ui/StoreMove.h"
#include "storage/RunnerDataFolder.h"
#include "storage/StoreMoveJournal.h"
#include "support/FakeProcessRunner.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using storage::StoreMove;
using storage::RunnerStorage::DestinationChoice;
using testsupport::FakeProcessRunner;

namespace {

// Runs the real tools and notes, for each, whether the move guard was up; can fail one tool.
class GuardedRunner final : public core::ProcessRunner {
public:
    explicit GuardedRunner(const storage::MoveGuard& guard)
        : m_guard(guard)
    {
    }
    QCoro::Task<core::ProcessResult> run(core::ToolRun request) override
    {
        guardUp.append(m_guard.isMoving());
        programs.append(request.program);
        if (request.program == failProgram) {
            // As the real runner answers a step: its output in one stream.
            core::ProcessResult refused = FakeProcessRunner::exited(1, "refused by the test");
            refused.merged = request.mergeOutput;
            co_return refused;
        }
        co_return co_await m_real.run(std::move(request));
    }

    QList<bool> guardUp;
    QStringList programs;
    QString failProgram;

private:
    const storage::MoveGuard& m_guard;
    platform::SpawnProcessRunner m_real;
};

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct MoveFixture {
    MoveFixture()
        : store(root.path() + u"/Tarnwick")
        , dataFolder(store)
        , runner(dataFolder.moveGuard())
    {
        writeFile(store + u"/buckets/web-1/index.html", "<h1>shop</h1>");
        writeFile(store + u"/buckets/web-1/.tovel/config.json", "{}");
        move = std::make_unique<StoreMove>(
            StoreMove::Dependencies{&runner, &dataFolder, [this] { return hostingLive; },
                                    [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4)); }});
    }

    QTemporaryDir root;
    QString store;
    storage::RunnerDataFolder dataFolder;
    GuardedRunner runner;
    bool hostingLive = false;
    std::unique_ptr<StoreMove> move;
};

// Runs the real tools until the application "dies" at one request: the program of that step
// runs (a copy only in part, as a kill in its middle leaves it) and then the move is destroyed
// before it hears back, leaving on disk what a killed application leaves.
class DyingRunner final : public core::ProcessRunner {
public:
    QCoro::Task<core::ProcessResult> run(core::ToolRun request) override;

    int dieAt = -1; // counted in requests since `seen` was last set
    bool partly = false;
    std::function<void()> die;
    int seen = 0;

private:
    platform::SpawnProcessRunner m_real;
};

QCoro::Task<core::ProcessResult> DyingRunner::run(core::ToolRun request)
{
    const int index = seen++;
    if (index == dieAt && partly) {
        // Only the small files arrive.
        const qsizetype rsync = request.arguments.indexOf(u"-aSH"_qs);
        if (rsync >= 0)
            request.arguments.insert(rsync + 1, u"--max-size=100"_qs);
    }
    core::ProcessResult result = co_await m_real.run(std::move(request));
    if (index == dieAt && die)
        die();
    co_return result;
}

// The names beside `path` (in its folder) that contain `part`.
QStringList namesBeside(const QString& path, const QString& part)
{
    QStringList names;
    const QFileInfo info(path);
    for (const QString& name :
         QDir(info.absolutePath()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                             QDir::NoDotAndDotDot)) {
        if (name.startsWith(info.fileName() + u'.') && name.contains(part))
            names.append(name);
    }
    return names;
}

} // namespace

class TestStoreMove final : public QObject {
    Q_OBJECT
private slots:
    void awayAndBackInOneMinute();
    void refusals();
    void failedSwitchLeavesTheStoreInPlace();
    void stepFailures();
    void reclaimRemovesOnlyTheSelection();
    void interruptedMoveIsFinishedOrUndoneAtStart_data();
    void interruptedMoveIsFinishedOrUndoneAtStart();
    void failedStepsUndoTheMove();
    void olderCopyLeftByAMoveIsNotAdopted();
    void newerArchiveIsTold();
    void doneMessageGoesWithTheArchive();
};

void TestStoreMove::awayAndBackInOneMinute()
{
    MoveFixture f;
    const QString destination = f.root.path() + u"/disk/Velmora";
    testsupport::waitFor(f.move->move(destination, DestinationChoice::replace));
    QCOMPARE(f.move->moveError(), std::nullopt);
    QVERIFY(f.move->moveDone());
    QVERIFY(!f.move->isMoving());
    QVERIFY(!f.move->stepTitle());
    // Every step ran with hosting held off, and the hold ends with the move.
    QVERIFY(!f.runner.guardUp.isEmpty());
    QVERIFY(!f.runner.guardUp.contains(false));
    QVERIFY(!f.dataFolder.moveGuard().isMoving());
    // The default path leads to the verified copy; the original is set aside, not deleted.
    QVERIFY(QFileInfo(f.store).isSymLink());
    QVERIFY(f.move->isMoved());
    QCOMPARE(f.move->livePath(), QFileInfo(destination).canonicalFilePath());
    QCOMPARE(readFile(f.store + u"/buckets/web-1/index.html"), QByteArray("<h1>shop</h1>"));
    QVERIFY(QFileInfo::exists(destination + u"/README.txt"));
    const QString firstArchive = f.store + u".moved-0102-0304";
    QCOMPARE(readFile(firstArchive + u"/buckets/web-1/index.html"), QByteArray("<h1>shop</h1>"));
    // The data folder's users read the path again.
    QCOMPARE(f.dataFolder.path(), f.store);

    // Back in the same minute: the second move's archive names do not meet the first's.
    testsupport::waitFor(f.move->move(f.store, DestinationChoice::replace));
    QCOMPARE(f.move->moveError(), std::nullopt);
    QVERIFY(f.move->moveDone());
    QVERIFY(!QFileInfo(f.store).isSymLink());
    QVERIFY(QFileInfo(f.store).isDir());
    QCOMPARE(readFile(f.store + u"/buckets/web-1/.tovel/config.json"), QByteArray("{}"));
    QVERIFY(QFileInfo(firstArchive).isDir());
    QVERIFY(!QFileInfo::exists(firstArchive + u"/Tarnwick.moved-0102-0304-2"));
    const QFileInfo oldLink(f.store + u".moved-0102-0304-2");
    QVERIFY(oldLink.isSymLink());
    QCOMPARE(oldLink.symLinkTarget(), QFileInfo(destination).absoluteFilePath());
    QVERIFY(!f.dataFolder.moveGuard().isMoving());

    testsupport::waitFor(f.move->reloadArchives());
    QStringList names;
    for (const auto& archive : f.move->archives())
        names.append(QFileInfo(archive.path).fileName());
    names.sort();
    QCOMPARE(names,
             (QStringList{u"Tarnwick.moved-0102-0304"_qs, u"Tarnwick.moved-0102-0304-2"_qs}));
}

void TestStoreMove::refusals()
{
    MoveFixture f;
    // Hosting runs: nothing is touched, the guard never goes up.
    f.hostingLive = true;
    QSignalSpy guard(&f.dataFolder.moveGuard(), &storage::MoveGuard::isMovingChanged);
    testsupport::waitFor(
        f.move->move(f.root.path() + u"/disk/Velmora", DestinationChoice::replace));
    QCOMPARE(f.move->moveError(), std::optional(StoreMove::hostingRunningMessage));
    QCOMPARE(guard.size(), 0);
    QVERIFY(!QFileInfo::exists(f.root.path() + u"/disk"));
    f.hostingLive = false;

    struct Case {
        QString path;
        QString message;
    };
    const QList<Case> cases{
        {f.store + u"/buckets/Velmora", StoreMove::insideStoreMessage},
        {f.store + u"/Velmora", StoreMove::insideStoreMessage},
        {f.root.path(), StoreMove::holdsStoreMessage},
        {QFileInfo(f.store).canonicalFilePath(), StoreMove::alreadyThereMessage},
    };
    for (const Case& refused : cases) {
        testsupport::waitFor(f.move->move(refused.path, DestinationChoice::replace));
        QVERIFY2(f.move->moveError() == refused.message,
                 qPrintable(refused.path + u" -> " + f.move->moveError().value_or(QString())));
        QVERIFY(!f.move->moveDone());
        QVERIFY(!f.dataFolder.moveGuard().isMoving());
    }
    QVERIFY(f.runner.programs.isEmpty());
    // Nothing was made inside the store, and the question about existing data is never asked
    // for a refused folder.
    QVERIFY(!QFileInfo::exists(f.store + u"/Velmora"));
    QVERIFY(!testsupport::waitFor(f.move->existingDataAt(f.root.path())));
    QVERIFY(QFileInfo(f.store).isDir() && !QFileInfo(f.store).isSymLink());
}

void TestStoreMove::failedSwitchLeavesTheStoreInPlace()
{
    MoveFixture f;
    const QString destination = f.root.path() + u"/disk/Velmora";
    f.runner.failProgram = storage::RunnerStorage::mvProgram;
    testsupport::waitFor(f.move->move(destination, DestinationChoice::replace));
    QVERIFY(f.move->moveError());
    QVERIFY(f.move->moveError()->endsWith(u" failed: refused by the test"_qs));
    QVERIFY(!f.move->moveDone());
    QVERIFY(!f.dataFolder.moveGuard().isMoving());
    // The store is still a real folder at the default path, whole.
    QVERIFY(!QFileInfo(f.store).isSymLink());
    QCOMPARE(readFile(f.store + u"/buckets/web-1/index.html"), QByteArray("<h1>shop</h1>"));
}

void TestStoreMove::stepFailures()
{
    QTemporaryDir root;
    const QString store = root.path() + u"/Tarnwick";
    QDir().mkpath(store + u"/buckets");
    storage::RunnerDataFolder dataFolder(store);
    FakeProcessRunner fake;
    StoreMove move(
        {&fake, &dataFolder, {}, [] { return QDateTime(QDate(2026, 5, 6), QTime(7, 8)); }});
    const QString destination = root.path() + u"/other/Velmora";

    // A failing copy: its title, " failed: " and the last 1000 characters of its output.
    const QByteArray output = QByteArray(500, 'y') + QByteArray(1000, 'x') + '\n';
    fake.enqueue(FakeProcessRunner::exited(23, output));
    testsupport::waitFor(move.move(destination, DestinationChoice::replace));
    QCOMPARE(move.moveError(),
             std::optional(u"Copying Runners (keeps disk images compact) failed: "_qs +
                           QString(1000, u'x')));
    QCOMPARE(fake.requests().size(), 1u);
    const core::ToolRun& copy = fake.requests().front();
    QCOMPARE(copy.program, u"/usr/bin/setpriv"_qs);
    QCOMPARE(copy.arguments, (QStringList{u"--pdeathsig"_qs, u"KILL"_qs, u"--"_qs,
                                          u"/usr/bin/rsync"_qs, u"-aSH"_qs, store + u'/',
                                          destination + u'/'}));
    // Nothing of the failed move stays: the folder it made for the copy is gone.
    QVERIFY(!QFileInfo::exists(destination));
    QVERIFY(copy.mergeOutput);
    QCOMPARE(copy.timeLimit, storage::RunnerStorage::copyTimeLimit);

    // A verification that prints anything stops the move before the original is touched;
    // blanks and line breaks alone pass.
    fake.enqueue(FakeProcessRunner::succeeded());
    fake.enqueue(FakeProcessRunner::succeeded(">f+++++++++ buckets/a\n"));
    testsupport::waitFor(move.move(destination, DestinationChoice::replace));
    QCOMPARE(move.moveError(), std::optional(StoreMove::verificationMessage));
    QCOMPARE(fake.requests().size(), 3u);
    fake.setHandler([](const core::ToolRun&) { return FakeProcessRunner::succeeded(" \n\t\n"); });
    testsupport::waitFor(move.move(destination, DestinationChoice::replace));
    QCOMPARE(move.moveError(), std::nullopt);
    QVERIFY(move.moveDone());
    QVERIFY(!dataFolder.moveGuard().isMoving());
    // A new move clears the done message at once.
    fake.setHandler({});
    fake.enqueueError(FakeProcessRunner::cannotStart(u"/usr/bin/rsync"_qs));
    testsupport::waitFor(move.move(root.path() + u"/third/Velmora", DestinationChoice::replace));
    QVERIFY(!move.moveDone());
    QVERIFY(move.moveError());
}

void TestStoreMove::reclaimRemovesOnlyTheSelection()
{
    MoveFixture f;
    writeFile(f.store + u".moved-0101-0101/buckets/a/big", QByteArray(64 * 1024, 'a'));
    writeFile(f.store + u".moved-0101-0202/buckets/b/small", "b");
    testsupport::waitFor(f.move->reloadArchives());
    QCOMPARE(f.move->archives().size(), 2);
    // Largest first.
    QCOMPARE(QFileInfo(f.move->archives().at(0).path).fileName(), u"Tarnwick.moved-0101-0101"_qs);
    f.move->setSelected(f.move->archives().at(0).path, true);
    f.move->setSelected(f.root.path() + u"/gone", true); // no longer listed: adds nothing
    QCOMPARE(f.move->selectedBytes(), f.move->archives().at(0).bytes);
    testsupport::waitFor(f.move->reclaimSelected());
    QVERIFY(!f.move->reclaimError());
    QVERIFY(f.move->selectedArchives().isEmpty());
    QCOMPARE(f.move->archives().size(), 1);
    QVERIFY(!QFileInfo::exists(f.store + u".moved-0101-0101"));
    QVERIFY(QFileInfo::exists(f.store + u".moved-0101-0202/buckets/b/small"));
    QCOMPARE(readFile(f.store + u"/buckets/web-1/index.html"), QByteArray("<h1>shop</h1>"));
}

void TestStoreMove::interruptedMoveIsFinishedOrUndoneAtStart_data()
{
    QTest::addColumn<QString>("kind"); // away, over (away onto data), adopt, back
    QTest::addColumn<int>("dieAt");    // the request during which the application dies
    QTest::addColumn<bool>("partly");  // in the middle of a copy
    QTest::addColumn<bool>("finished"); // the move is finished (else undone)

    // away: copy, verify, prepare link, switch
    QTest::newRow("away: in the copy") << u"away"_qs << 0 << true << false;
    QTest::newRow("away: after the copy") << u"away"_qs << 0 << false << false;
    QTest::newRow("away: after the verification") << u"away"_qs << 1 << false << false;
    QTest::newRow("away: after the link") << u"away"_qs << 2 << false << false;
    QTest::newRow("away: after the switch") << u"away"_qs << 3 << false << true;
    // over: set aside, copy, verify, prepare link, switch
    QTest::newRow("over: after the set-aside") << u"over"_qs << 0 << false << false;
    QTest::newRow("over: in the copy") << u"over"_qs << 1 << true << false;
    QTest::newRow("over: after the verification") << u"over"_qs << 2 << false << false;
    QTest::newRow("over: after the link") << u"over"_qs << 3 << false << false;
    QTest::newRow("over: after the switch") << u"over"_qs << 4 << false << true;
    // adopt: prepare link, switch
    QTest::newRow("adopt: after the link") << u"adopt"_qs << 0 << false << false;
    QTest::newRow("adopt: after the switch") << u"adopt"_qs << 1 << false << true;
    // back (after a move away): copy, verify, switch
    QTest::newRow("back: in the copy") << u"back"_qs << 0 << true << false;
    QTest::newRow("back: after the verification") << u"back"_qs << 1 << false << false;
    QTest::newRow("back: after the switch") << u"back"_qs << 2 << false << true;
}

void TestStoreMove::interruptedMoveIsFinishedOrUndoneAtStart()
{
    QFETCH(QString, kind);
    QFETCH(int, dieAt);
    QFETCH(bool, partly);
    QFETCH(bool, finished);

    QTemporaryDir root;
    const QString store = root.path() + u"/Tarnwick";
    const QString disk = root.path() + u"/disk/Velmora";
    writeFile(store + u"/buckets/web-1/index.html", "<h1>shop</h1>");
    writeFile(store + u"/buckets/web-1/disk.img", QByteArray(4096, 'd'));
    QVERIFY(::link(QFile::encodeName(store + u"/buckets/web-1/disk.img").constData(),
                   QFile::encodeName(store + u"/buckets/web-1/same.img").constData()) == 0);
    if (kind == u"over" || kind == u"adopt")
        writeFile(disk + u"/foreign.txt", "someone else's");
    storage::RunnerDataFolder dataFolder(store);
    DyingRunner runner;
    const auto now = [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4)); };
    auto move = std::make_unique<StoreMove>(
        StoreMove::Dependencies{&runner, &dataFolder, [] { return false; }, now});
    if (kind == u"back") {
        testsupport::waitFor(move->move(disk, DestinationChoice::replace));
        QVERIFY(move->moveDone());
    }
    runner.seen = 0;
    runner.dieAt = dieAt;
    runner.partly = partly;
    runner.die = [&move] { move.reset(); };
    const QString target = kind == u"back" ? store : disk;
    testsupport::waitFor(move->move(
        target, kind == u"adopt" ? DestinationChoice::reintegrate : DestinationChoice::replace));
    QVERIFY2(!move, "the application was to die during the move");
    QVERIFY(QFileInfo::exists(storage::StoreMoveJournal::pathFor(store)));

    // The next start.
    const storage::StoreMoveJournal::Recovery recovery = storage::StoreMoveJournal::recover(store);
    QCOMPARE(recovery.outcome, finished ? storage::StoreMoveJournal::Outcome::finished
                                        : storage::StoreMoveJournal::Outcome::undone);
    QVERIFY(!QFileInfo::exists(storage::StoreMoveJournal::pathFor(store)));
    // Where the store lives: one place, whole.
    const bool atDisk = kind == u"back" ? !finished : finished;
    const QString live = QFileInfo(store).canonicalFilePath();
    QCOMPARE(live, atDisk ? QFileInfo(disk).canonicalFilePath() : QFileInfo(store).filePath());
    if (kind == u"adopt" && finished) {
        QCOMPARE(readFile(store + u"/foreign.txt"), QByteArray("someone else's"));
    } else {
        QCOMPARE(readFile(store + u"/buckets/web-1/index.html"), QByteArray("<h1>shop</h1>"));
        QCOMPARE(readFile(store + u"/buckets/web-1/same.img"), QByteArray(4096, 'd'));
        QCOMPARE(QFileInfo(store + u"/buckets/web-1/same.img").size(), 4096);
    }
    // Nothing the move made is left beside the store or at the destination but its archive.
    QCOMPARE(namesBeside(store, u".link-"_qs), QStringList());
    QCOMPARE(namesBeside(store, u".incoming-"_qs), QStringList());
    QCOMPARE(namesBeside(store, u".moved-"_qs).size(),
             (kind == u"back" ? 1 : 0) + (finished ? 1 : 0));
    if (kind == u"away" && !finished)
        QVERIFY(!QFileInfo::exists(disk));
    if (kind == u"over" || kind == u"adopt") {
        // Someone else's data is where it was, or (replaced) set aside beside it.
        const bool setAside = kind == u"over" && finished;
        QCOMPARE(namesBeside(disk, u".superseded-"_qs).size(), setAside ? 1 : 0);
        if (!setAside && !(kind == u"adopt" && finished))
            QCOMPARE(QDir(disk).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList{u"foreign.txt"_qs});
    }

    // Work written after the restart survives a later move and the removal of every archive.
    writeFile(store + u"/after.txt", "written after the crash");
    StoreMove later({&runner, &dataFolder, [] { return false; },
                     [] { return QDateTime(QDate(2026, 2, 3), QTime(4, 5)); }});
    runner.dieAt = -1;
    testsupport::waitFor(
        later.move(later.isMoved() ? store : root.path() + u"/disk2/Velmora",
                   DestinationChoice::replace));
    QVERIFY2(later.moveDone(), qPrintable(later.moveError().value_or(QString())));
    testsupport::waitFor(later.reloadArchives());
    QVERIFY(!later.archives().isEmpty());
    for (const auto& archive : later.archives())
        later.setSelected(archive.path, true);
    testsupport::waitFor(later.reclaimSelected());
    QCOMPARE(readFile(store + u"/after.txt"), QByteArray("written after the crash"));
}

void TestStoreMove::failedStepsUndoTheMove()
{
    // A step that fails leaves the store where it was, and nothing of the move behind.
    MoveFixture f;
    const QString destination = f.root.path() + u"/disk/Velmora";
    writeFile(destination + u"/foreign.txt", "theirs");
    f.runner.failProgram = storage::RunnerStorage::lnProgram;
    testsupport::waitFor(f.move->move(destination, DestinationChoice::replace));
    QVERIFY(f.move->moveError());
    QVERIFY(!f.move->moveDone());
    QVERIFY(!QFileInfo(f.store).isSymLink());
    QCOMPARE(readFile(f.store + u"/buckets/web-1/index.html"), QByteArray("<h1>shop</h1>"));
    QCOMPARE(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{u"foreign.txt"_qs});
    QCOMPARE(namesBeside(destination, u".superseded-"_qs), QStringList());
    QVERIFY(!QFileInfo::exists(storage::StoreMoveJournal::pathFor(f.store)));

    // A copy that fails (a full disk, say) takes its part copy with it.
    const QString fresh = f.root.path() + u"/other/Velmora";
    f.runner.failProgram = storage::RunnerStorage::setprivProgram;
    testsupport::waitFor(f.move->move(fresh, DestinationChoice::replace));
    QVERIFY(f.move->moveError());
    QVERIFY(!QFileInfo::exists(fresh));
    QVERIFY(!f.dataFolder.moveGuard().isMoving());
}

void TestStoreMove::olderCopyLeftByAMoveIsNotAdopted()
{
    MoveFixture f;
    const QString destination = f.root.path() + u"/disk/Velmora";
    testsupport::waitFor(f.move->move(destination, DestinationChoice::replace));
    testsupport::waitFor(f.move->move(f.store, DestinationChoice::replace));
    QVERIFY(f.move->moveDone());
    // The copy on the disk is this store's own past, listed as an archive.
    writeFile(f.store + u"/buckets/web-1/new.html", "newer than the copy");
    QVERIFY(!testsupport::waitFor(f.move->existingDataAt(destination)));
    for (const DestinationChoice choice : {DestinationChoice::reintegrate, DestinationChoice::replace}) {
        testsupport::waitFor(f.move->move(destination, choice));
        QCOMPARE(f.move->moveError(), std::optional(StoreMove::olderCopyMessage));
    }
    QVERIFY(!QFileInfo(f.store).isSymLink());
    QCOMPARE(readFile(f.store + u"/buckets/web-1/new.html"), QByteArray("newer than the copy"));
    QCOMPARE(namesBeside(destination, u".superseded-"_qs), QStringList());
}

void TestStoreMove::newerArchiveIsTold()
{
    MoveFixture f;
    writeFile(f.store + u".moved-0101-0101/buckets/a/older", "old");
    writeFile(f.store + u".moved-0101-0202/buckets/a/newer", "new");
    const auto age = [](const QString& path, qint64 seconds) {
        struct utimbuf times {};
        times.actime = times.modtime = time_t(seconds);
        QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
    };
    for (const QString& archive : {u".moved-0101-0101"_qs, u".moved-0101-0202"_qs}) {
        age(f.store + archive + u"/buckets", 1'000'000);
        age(f.store + archive + u"/buckets/a", 1'000'000);
    }
    age(f.store + u".moved-0101-0101/buckets/a/older", 1'000'000);
    // Written later than anything in the live store.
    age(f.store + u".moved-0101-0202/buckets/a/newer", QDateTime::currentSecsSinceEpoch() + 3600);
    testsupport::waitFor(f.move->reloadArchives());
    QCOMPARE(f.move->archives().size(), 2);
    f.move->setSelected(f.store + u".moved-0101-0101", true);
    QVERIFY(!f.move->selectionHoldsNewerWork());
    f.move->setSelected(f.store + u".moved-0101-0202", true);
    QVERIFY(f.move->selectionHoldsNewerWork());
}

void TestStoreMove::doneMessageGoesWithTheArchive()
{
    MoveFixture f;
    testsupport::waitFor(f.move->move(f.root.path() + u"/disk/Velmora", DestinationChoice::replace));
    QVERIFY(f.move->moveDone());
    testsupport::waitFor(f.move->reloadArchives());
    f.move->setSelected(f.move->archives().at(0).path, true);
    QCoro::Task<> reclaiming = f.move->reclaimSelected();
    // Removing a large copy takes a while: it says so meanwhile.
    QVERIFY(f.move->isReclaiming());
    testsupport::waitFor(std::move(reclaiming));
    QVERIFY(!f.move->isReclaiming());
    QVERIFY(!f.move->moveDone());
}

QTEST_GUILESS_MAIN(TestStoreMove)
#include "tst_storemove.moc"
