// The move of the Runner store on real folders with the real rsync, mv and ln: away to another
// folder and back, verified, with the move guard up for every step; two moves in the same
// minute; the refusals; step failures and what they leave on disk; the archived copies.

#include "platform/linux/SpawnProcessRunner.h"
#include "storage-ui/StoreMove.h"
#include "storage/RunnerDataFolder.h"
#include "support/FakeProcessRunner.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

class TestStoreMove final : public QObject {
    Q_OBJECT
private slots:
    void awayAndBackInOneMinute();
    void refusals();
    void failedSwitchLeavesTheStoreInPlace();
    void stepFailures();
    void reclaimRemovesOnlyTheSelection();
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
    QCOMPARE(copy.program, u"/usr/bin/rsync"_qs);
    QCOMPARE(copy.arguments, (QStringList{u"-aS"_qs, store + u'/', destination + u'/'}));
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

QTEST_GUILESS_MAIN(TestStoreMove)
#include "tst_storemove.moc"
