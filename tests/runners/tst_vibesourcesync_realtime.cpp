// The one source-folder sync test on real time: the real watcher, the real quiet window, a
// fake guest whose restart only records when it came. Takes about two seconds.

#include "RunnerTestSupport.h"
#include "VibeTreeSupport.h"

#include "platform/Paths.h"
#include "storage/RunnerDataFolder.h"
#include "support/SourceFolders.h"
#include "support/TestPaths.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace runnertest;
using namespace vibetest;

// Saves ten files 100 ms apart in a synced source folder and checks what the model makes of them.
// The guest's change hook is the probe: at each restart it notes the time since the last save and
// the file names then in the runner folder. Sync must be on before the hook is set and the saves
// begin, and the checks wait until the restart has come.
class TestVibeSourceSyncRealTime final : public QObject {
    Q_OBJECT
private slots:
    void tenSavesGiveOneMirrorAndOneRestart()
    {
        QTemporaryDir dir(testsupport::scratchRoot() + QStringLiteral("/realtime-XXXXXX"));
        const QString source = dir.path() + u"/site";
        const QString runnerFolder =
            platform::Paths::applicationSupport() + u"/Tarnwick/data/buckets/web";
        put(source + u"/index.html", "v0");
        // The source has no such file and the expected names leave it out, so the mirror must also
        // delete.
        put(runnerFolder + u"/old.txt");

        FakeBucketService guest;
        platform::Preferences preferences;
        storage::RunnerDataFolder dataFolder(platform::Paths::applicationSupport() +
                                             u"/Tarnwick/data");
        core::SystemSleeper sleeper; // this test measures real time
        AppModel model(guest, dataFolder,
                       {VibeSourceStore(preferences), testsupport::platformFolderWatcher, &sleeper});
        const BucketSummary web = runner(QStringLiteral("web"));
        refreshWith(model, guest, {web});
        model.rememberVibeSource(source, QStringLiteral("web"));
        QVERIFY(awaitTask(model.setVibeSyncEnabled(true, web)));
        // Drops the calls made while sync was switched on, so the restart count covers the saves
        // alone.
        guest.calls.clear();

        QElapsedTimer sinceLastSave;
        QList<qint64> restartsAfterLastSave;
        QStringList servedAtRestart;
        guest.afterChange = [&](const FakeBucketService::Call& call) {
            if (call.op != u"restart")
                return;
            restartsAfterLastSave.append(sinceLastSave.elapsed());
            // Listed during the restart itself: a file mirrored only afterwards would be missing
            // here.
            servedAtRestart = names(runnerFolder);
        };

        QStringList expected{QStringLiteral("index.html")};
        for (int i = 0; i < 10; ++i) {
            const QString name = u"page" + QString::number(i) + u".html";
            put(source + u'/' + name, "saved");
            sinceLastSave.start();
            expected.append(name);
            // The saves span about 900 ms, so a 750 ms wait counted from the first save would end
            // before the last one.
            QTest::qWait(100);
        }
        QTRY_COMPARE_WITH_TIMEOUT(restartsAfterLastSave.size(), 1, 5000);
        QTest::qWait(300); // a second sync would have started by now
        QCOMPARE(restartsAfterLastSave.size(), 1);
        QCOMPARE(guest.count(QStringLiteral("restart")), 1);
        const qint64 delay = restartsAfterLastSave.first();
        QVERIFY2(delay >= 750 && delay <= 1500, qPrintable(QString::number(delay)));
        expected.sort();
        QCOMPARE(servedAtRestart, expected);
        QCOMPARE(model.lastError(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestVibeSourceSyncRealTime)
#include "tst_vibesourcesync_realtime.moc"
