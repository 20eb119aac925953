// The source-folder sync through the Runner model: real folders in the shared data folder, a
// fake guest, and virtual time for the watchers' quiet window.

#include "RunnerTestSupport.h"
#include "VibeTreeSupport.h"

#include "core/Sleeper.h"
#include "platform/Paths.h"
#include "storage/RunnerDataFolder.h"
#include "support/ManualSleeper.h"
#include "support/SourceFolders.h"
#include "support/TestPaths.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace runnertest;
using namespace vibetest;
using namespace std::chrono_literals;

namespace {

BucketSummary runnerNamed(const char* id)
{
    return runner(QString::fromUtf8(id));
}

// Gives queued events several passes, since handling one can queue the next. The count is fixed,
// so this returns even when what a test waits for never comes.
void deliver()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Each test calls the model and then looks in three places: the files on disk, the calls the fake
// guest recorded, and lastError. The guest, data folder, sleeper and model are made anew for each
// test or data row; the preferences object is kept and emptied instead.
class TestVibeSourceSync final : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_dir.emplace(testsupport::scratchRoot() + QStringLiteral("/sync-XXXXXX"));
        m_source = m_dir->path() + u"/work/site";
        m_data = platform::Paths::applicationSupport() + u"/Tarnwick/data";
        // This folder is not inside the scratch directory, so cleanup does not remove it and files
        // of an earlier test would still be here. A folder that does not exist counts as removed.
        QVERIFY(QDir(m_data).removeRecursively());
        m_sleeper = std::make_unique<testsupport::ManualSleeper>();
        m_guest = std::make_unique<FakeBucketService>();
        m_dataFolder.emplace(m_data);
        // The model works with the guest, the data folder and a raw sleeper pointer that the test
        // owns, so those three must exist first.
        m_model = std::make_unique<AppModel>(
            *m_guest, *m_dataFolder,
            VibeSourceSync::Folders{VibeSourceStore(m_preferences),
                                    testsupport::platformFolderWatcher, m_sleeper.get()});
        // The preferences outlive a single test, so source folders remembered by an earlier one
        // are dropped here.
        m_preferences.removeAll();
    }
    void cleanup()
    {
        // The model goes first, because it was given a raw pointer to the sleeper and must not
        // outlive it.
        m_model.reset();
        m_guest.reset();
        m_sleeper.reset();
        m_dataFolder.reset();
        m_dir.reset();
    }

    void withoutAFolderNothingHappens()
    {
        const auto result = awaitTask(m_model->syncVibeSourceAndRestart(runnerNamed("web")));
        QCOMPARE(result, std::nullopt);
        QCOMPARE(m_model->lastError(),
                 QStringLiteral(
                     "No source folder is connected to this Runner. Choose the folder first."));
        QVERIFY(m_guest->calls.isEmpty());
        // init removed the data folder, so finding it here would mean the sync created something
        // before it noticed that no source was set.
        QVERIFY(!QFileInfo::exists(m_data));
    }

    void mirrorsRestartsAndRefreshes_data()
    {
        // A Runner without a pocId is addressed in the scope "local", one with "p1" in the scope
        // "p1".
        QTest::addColumn<std::optional<QString>>("pocId");
        QTest::addColumn<bool>("overrideDataFolder");
        QTest::addColumn<QString>("scope");
        QTest::newRow("local") << std::optional<QString>() << false << QStringLiteral("local");
        QTest::newRow("with a scope")
            << std::optional<QString>(QStringLiteral("p1")) << false << QStringLiteral("p1");
        QTest::newRow("a moved data folder")
            << std::optional<QString>() << true << QStringLiteral("local");
    }
    void mirrorsRestartsAndRefreshes()
    {
        QFETCH(std::optional<QString>, pocId);
        QFETCH(bool, overrideDataFolder);
        QFETCH(QString, scope);
        if (overrideDataFolder) {
            m_data = m_dir->path() + u"/shared data";
            // The path changes after the model was built, so this row passes only if the model
            // asks for the folder at sync time rather than keeping the first path.
            m_dataFolder->setPath(m_data);
        }
        const BucketSummary web = runner(QStringLiteral("web"), QStringLiteral("running"),
                                         QStringLiteral("static"), pocId);
        // Both sides have a .tovel folder and only the Runner has old.txt, so the checks below can
        // tell mirrored, removed and preserved files apart.
        put(m_source + u"/index.html", "new");
        put(m_source + u"/.tovel/config.json", "source config");
        put(m_data + u"/buckets/web/old.txt");
        put(m_data + u"/buckets/web/.tovel/config.json", "runner config");
        m_guest->bucketsReply = {web};
        // With an error already showing, the empty lastError further down proves that a successful
        // sync clears it.
        seedLastError(*m_model, *m_guest, QStringLiteral("earlier"));
        m_model->rememberVibeSource(m_source, QStringLiteral("web"));

        const auto result = awaitTask(m_model->syncVibeSourceAndRestart(web));
        // The source holds index.html and .tovel/config.json, yet the result is 1, because .tovel
        // is not mirrored.
        QCOMPARE(result, VibeSourceSyncResult{1});
        QCOMPARE(m_model->lastError(), std::nullopt);
        // The whole list is compared, so the order counts: the restart comes first, then the two
        // calls of the refresh, and any extra call fails the test.
        QCOMPARE(m_guest->calls, QList<FakeBucketService::Call>(
                                     {{QStringLiteral("restart"), {scope, QStringLiteral("web")}},
                                      call("health"),
                                      call("listBuckets")}));
        QCOMPARE(names(m_data + u"/buckets/web"),
                 QStringList({QStringLiteral(".tovel"), QStringLiteral("index.html")}));
        QCOMPARE(read(m_data + u"/buckets/web/.tovel/config.json"), QByteArray("runner config"));
    }

    void aFailedMirrorDoesNotRestart_data()
    {
        // Qt Test runs a data function before init, when this test's folders do not exist yet. The
        // rows therefore carry the markers <scratch> and <data>, which the test replaces with real
        // paths.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("runnerId");
        QTest::addColumn<QString>("error");
        const QString separate =
            QStringLiteral("The source folder and Runner folder must be separate.");
        QTest::newRow("missing source")
            << QStringLiteral("<scratch>/gone") << QStringLiteral("web")
            << QStringLiteral("The source folder is unavailable: "
                              "<scratch>/gone. Choose the folder again.");
        // This row and the next cover both ways of nesting; in either one the sync would be
        // changing a tree that it also reads from.
        QTest::newRow("source contains the Runner folder")
            << QStringLiteral("<data>") << QStringLiteral("web") << separate;
        QTest::newRow("source inside the Runner folder")
            << QStringLiteral("<data>/buckets/web/src") << QStringLiteral("web") << separate;
        // The link leads to a folder outside the data folder. Following it would replace the files
        // there, among them precious.txt.
        QTest::newRow("Runner folder is a link")
            << QStringLiteral("<scratch>/work/site") << QStringLiteral("linked")
            << QStringLiteral("The Runner folder <data>/buckets/linked is a symbolic link or lies "
                              "outside the data folder; nothing was copied.");
        // As a folder name, ".." under buckets would mean the data folder itself, so the id has to
        // be refused before a path is made from it.
        QTest::newRow("unsafe id") << QStringLiteral("<scratch>/work/site") << QStringLiteral("..")
                                   << AppModel::unsafeRunnerIdText(QStringLiteral(".."));
    }
    void aFailedMirrorDoesNotRestart()
    {
        QFETCH(QString, source);
        QFETCH(QString, runnerId);
        QFETCH(QString, error);
        // Takes its text by value because replace edits the string in place.
        const auto expand = [this](QString text) {
            return text.replace(QStringLiteral("<scratch>"), m_dir->path())
                .replace(QStringLiteral("<data>"), m_data);
        };
        put(m_source + u"/index.html");
        put(m_data + u"/buckets/web/src/main.c", "old");
        put(m_dir->path() + u"/elsewhere/precious.txt");
        QVERIFY(QFile::link(m_dir->path() + u"/elsewhere", m_data + u"/buckets/linked"));
        // Two snapshots are needed because the data folder lies outside the scratch directory: the
        // first covers the source and the link's target, the second the Runner folders.
        const auto before = snapshot(m_dir->path());
        const auto dataBefore = snapshot(m_data);
        // Remembering takes even a missing or nested folder; the expected messages come from the
        // sync, which does the checking.
        m_model->rememberVibeSource(expand(source), runnerId);

        const auto result = awaitTask(m_model->syncVibeSourceAndRestart(runner(runnerId)));
        QCOMPARE(result, std::nullopt);
        QCOMPARE(m_model->lastError(), expand(error));
        QVERIFY(m_guest->calls.isEmpty());
        QCOMPARE(snapshot(m_dir->path()), before);
        QCOMPARE(snapshot(m_data), dataBefore);
    }

    void aFailedRestartKeepsTheNewFiles()
    {
        put(m_source + u"/index.html", "new");
        put(m_data + u"/buckets/web/old.txt");
        m_model->rememberVibeSource(m_source, QStringLiteral("web"));
        m_guest->failOn(QStringLiteral("restart"), guestRefusal(QStringLiteral("busy")));

        const auto result = awaitTask(m_model->syncVibeSourceAndRestart(runnerNamed("web")));
        QCOMPARE(result, std::nullopt);
        QCOMPARE(m_model->lastError(), QStringLiteral("busy"));
        // The refused restart is the only call, so no refresh follows it. The mirror had finished
        // by then and is not undone: old.txt stays gone.
        QCOMPARE(m_guest->ops(), QStringList{QStringLiteral("restart")});
        QCOMPARE(names(m_data + u"/buckets/web"), QStringList{QStringLiteral("index.html")});
    }

    void theFlagDecidesTheWatchers()
    {
        put(m_source + u"/index.html");
        // A watcher needs a folder and a flag that is on. Web and docs get a folder below, api
        // does not, so each condition can be missing on its own.
        refreshWith(*m_model, *m_guest,
                    {runnerNamed("web"), runnerNamed("api"), runnerNamed("docs")});
        m_model->rememberVibeSource(m_source, QStringLiteral("web"));
        m_model->rememberVibeSource(m_source, QStringLiteral("docs"));
        QSignalSpy watchers(m_model.get(), &AppModel::vibeWatchersChanged);
        // Until the guest has answered, the flag is unknown, which is not the same as off.
        QCOMPARE(m_model->vibeSyncEnabled(QStringLiteral("web")), std::nullopt);

        // Read from the guest.
        m_guest->vibeSyncReply = true;
        awaitTask(m_model->refreshVibeSyncEnabled(runnerNamed("web")));
        QCOMPARE(m_model->vibeSyncEnabled(QStringLiteral("web")), true);
        // Docs has a folder too, but its flag has not been read, so it gets no watcher.
        QCOMPARE(m_model->vibeWatcherIds(), QStringList{QStringLiteral("web")});
        QCOMPARE(watchers.count(), 1);

        // A failed read is silent and changes nothing.
        seedLastError(*m_model, *m_guest, QStringLiteral("earlier"));
        // The flag was true and an older error was showing; both must survive, so the failure
        // neither resets the flag nor replaces the message.
        m_guest->failOn(QStringLiteral("vibeSyncEnabled"), guestRefusal(QStringLiteral("down")));
        awaitTask(m_model->refreshVibeSyncEnabled(runnerNamed("web")));
        QCOMPARE(m_model->vibeSyncEnabled(QStringLiteral("web")), true);
        QCOMPARE(m_model->lastError(), QStringLiteral("earlier"));
        m_guest->clearFailures();

        // Written to the guest: on without a folder gives no watcher; off stops it at once.
        QVERIFY(awaitTask(m_model->setVibeSyncEnabled(true, runnerNamed("api"))));
        QVERIFY(awaitTask(m_model->setVibeSyncEnabled(true, runnerNamed("docs"))));
        // Docs was switched on after web but is listed before it, so the ids do not come in
        // starting order. Api is on but has no folder and is absent.
        QCOMPARE(m_model->vibeWatcherIds(),
                 QStringList({QStringLiteral("docs"), QStringLiteral("web")}));
        QVERIFY(awaitTask(m_model->setVibeSyncEnabled(false, runnerNamed("web"))));
        QCOMPARE(m_model->vibeWatcherIds(), QStringList{QStringLiteral("docs")});
        QCOMPARE(m_model->vibeSyncEnabled(QStringLiteral("web")), false);
        // The write is the last call recorded, so switching the flag does not set off a refresh.
        QCOMPARE(m_guest->calls.last(), call("setVibeSyncEnabled", {"local", "web", "false"}));

        // A refusal leaves the flag and the watchers as they were.
        m_guest->failOn(QStringLiteral("setVibeSyncEnabled"), guestRefusal(QStringLiteral("no")));
        QVERIFY(!awaitTask(m_model->setVibeSyncEnabled(false, runnerNamed("docs"))));
        QCOMPARE(m_model->lastError(), QStringLiteral("no"));
        QCOMPARE(m_model->vibeSyncEnabled(QStringLiteral("docs")), true);
        QCOMPARE(m_model->vibeWatcherIds(), QStringList{QStringLiteral("docs")});
    }

    void watchersFollowTheRunnerList()
    {
        put(m_source + u"/index.html");
        refreshWith(*m_model, *m_guest, {runnerNamed("web"), runnerNamed("docs")});
        m_model->rememberVibeSource(m_source, QStringLiteral("web"));
        m_model->rememberVibeSource(m_source, QStringLiteral("docs"));
        QVERIFY(awaitTask(m_model->setVibeSyncEnabled(true, runnerNamed("web"))));
        QVERIFY(awaitTask(m_model->setVibeSyncEnabled(true, runnerNamed("docs"))));

        // A failed refresh keeps them; a successful one drops the Runner that went away.
        m_guest->bucketsReply = {runnerNamed("docs")};
        // The guest's list already lacks web while health fails. Had the model used that list
        // anyway, one watcher would be left instead of two.
        m_guest->failOn(QStringLiteral("health"), guestRefusal(QStringLiteral("down")));
        awaitTask(m_model->refresh());
        QCOMPARE(m_model->vibeWatcherIds().size(), 2);
        m_guest->clearFailures();
        awaitTask(m_model->refresh());
        QCOMPARE(m_model->vibeWatcherIds(), QStringList{QStringLiteral("docs")});

        // Deleting forgets the folder and the flag.
        QVERIFY(awaitTask(m_model->deleteBucket(runnerNamed("docs"))));
        QCOMPARE(m_model->vibeSourceURL(QStringLiteral("docs")), std::nullopt);
        QCOMPARE(m_model->vibeSyncEnabled(QStringLiteral("docs")), std::nullopt);
        // Web only vanished from the list and was not deleted through the model, so its folder is
        // still remembered.
        QCOMPARE(m_model->vibeSourceURL(QStringLiteral("web")), QDir::cleanPath(m_source));
    }

    // A change during a sync queues one more sync; further changes while it waits add none.
    void changesDuringASyncQueueOneMore()
    {
        put(m_source + u"/index.html", "v1");
        refreshWith(*m_model, *m_guest, {runnerNamed("web")});
        m_model->rememberVibeSource(m_source, QStringLiteral("web"));
        QVERIFY(awaitTask(m_model->setVibeSyncEnabled(true, runnerNamed("web"))));
        // Drops the calls made during setup so that the counts below start at zero.
        m_guest->calls.clear();

        QByteArrayList servedAtRestart;
        // Runs as part of the guest's restart, while the first sync is still under way, and notes
        // what the Runner folder holds at that moment.
        m_guest->afterChange = [&](const FakeBucketService::Call& restart) {
            if (restart.op != u"restart")
                return;
            servedAtRestart.append(read(m_data + u"/buckets/web/index.html"));
            // Only the first restart makes edits. Without this stop each sync would cause the next
            // one and the counts would never settle.
            if (servedAtRestart.size() > 1)
                return;
            // While the first sync restarts the Runner, the user saves twice.
            for (const QByteArray& version : {QByteArray("v2"), QByteArray("v3")}) {
                put(m_source + u"/index.html", version);
                // Lets the watcher hear of the save before virtual time moves on, so that its
                // quiet window is already running when the sleeper advances.
                deliver();
                m_sleeper->advance(800ms);
            }
        };
        const auto first = awaitTask(m_model->syncVibeSourceAndRestart(runnerNamed("web")));
        QCOMPARE(first, VibeSourceSyncResult{1});
        QTRY_COMPARE(m_guest->count(QStringLiteral("restart")), 2);
        // The list is read after the restart, so waiting for the second read lets the queued sync
        // get as far as its refresh before the final check.
        QTRY_COMPARE(m_guest->count(QStringLiteral("listBuckets")), 2);
        // Gives a wrongly queued third sync the time to show itself; the restart count must still
        // be 2.
        m_sleeper->advance(2s);
        deliver();
        QCOMPARE(m_guest->count(QStringLiteral("restart")), 2);
        // The queued sync copies the files when its turn comes, not when it was queued, so it
        // picks up v3 and v2 is never served.
        QCOMPARE(servedAtRestart, QByteArrayList({"v1", "v3"}));
        QCOMPARE(m_model->lastError(), std::nullopt);
    }

    void theGateHandsTurnsOverInOrder()
    {
        VibeSyncGate gate;
        QStringList log;
        // The coroutine takes its arguments by value because they must last while it is suspended.
        // It enters the gate but never leaves, so each turn stays taken until the test gives it
        // up.
        const auto turn = [&](QString who, QString id) -> QCoro::Task<> {
            co_await gate.enter(id);
            log.append(who);
        };
        auto a = turn(QStringLiteral("a"), QStringLiteral("web"));
        auto b = turn(QStringLiteral("b"), QStringLiteral("web"));
        auto c = turn(QStringLiteral("c"), QStringLiteral("web"));
        auto other = turn(QStringLiteral("other"), QStringLiteral("api"));
        deliver();
        // Each id has its own queue: "a" and "other" find theirs free and enter at once, while b
        // and c wait behind a.
        QCOMPARE(log, QStringList({QStringLiteral("a"), QStringLiteral("other")}));
        QCOMPARE(gate.waitingCount(QStringLiteral("web")), 2);

        // Leaving hands the turn straight to the longest waiter, so web stays busy and the waiting
        // count falls from 2 to 1.
        gate.leave(QStringLiteral("web"));
        deliver();
        QCOMPARE(log.last(), QStringLiteral("b"));
        QCOMPARE(gate.waitingCount(QStringLiteral("web")), 1);
        gate.leave(QStringLiteral("web"));
        deliver();
        QCOMPARE(log.last(), QStringLiteral("c"));
        // Nobody waits after c, so this frees web. Api is still held by "other", which shows that
        // leaving one id does not touch another.
        gate.leave(QStringLiteral("web"));
        QVERIFY(!gate.isBusy(QStringLiteral("web")));
        QVERIFY(gate.isBusy(QStringLiteral("api")));
    }

private:
    // Members are destroyed in reverse order, so m_model, declared last, goes before the objects
    // it uses even if cleanup has not run.
    std::optional<QTemporaryDir> m_dir;
    std::optional<storage::RunnerDataFolder> m_dataFolder;
    QString m_source;
    QString m_data;
    platform::Preferences m_preferences;
    std::unique_ptr<testsupport::ManualSleeper> m_sleeper;
    std::unique_ptr<FakeBucketService> m_guest;
    std::unique_ptr<AppModel> m_model;
};

QTEST_GUILESS_MAIN(TestVibeSourceSync)
#include "tst_vibesourcesync.moc"
