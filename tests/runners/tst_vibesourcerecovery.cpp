// A source-folder sync killed at any step: after the next start's recovery the Runner folder
// holds either its former files or the new ones, and nothing of the sync is left behind.

#include "VibeTreeSupport.h"

#include "runners/VibeSourceMirror.h"
#include "support/TestPaths.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

using namespace vibetest;
using Snapshot = QMap<QByteArray, QByteArray>;

class TestVibeSourceRecovery final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void killedAtAnyStepLeavesOldOrNew_data();
    void killedAtAnyStepLeavesOldOrNew();
    void leftoversWithoutARunnerAreHandled();
    void halfWrittenConfigurationFilesAreSwept();

private:
    // Runs the mirror in a child process that ends at once (no clean-up of any kind, as under
    // kill -9) when it is about to make copy number `killAtCopy` or move number `killAtMove`
    // (counted from 1; 0: never).
    void mirrorKilledAt(int killAtCopy, int killAtMove);

    std::optional<QTemporaryDir> m_dir;
    QString m_source;
    QString m_data;
    QString m_buckets;
    QString m_runner;
};

void TestVibeSourceRecovery::init()
{
    m_dir.emplace(testsupport::scratchRoot() + QStringLiteral("/recovery-XXXXXX"));
    QVERIFY(m_dir->isValid());
    m_source = m_dir->path() + u"/work/site";
    m_data = m_dir->path() + u"/data";
    m_buckets = m_data + u"/buckets";
    m_runner = m_buckets + u"/web";
}

void TestVibeSourceRecovery::cleanup()
{
    std::error_code ignored;
    std::filesystem::remove_all(nativePath(m_dir->path()).toStdString(), ignored);
    m_dir.reset();
}

void TestVibeSourceRecovery::mirrorKilledAt(int killAtCopy, int killAtMove)
{
    const pid_t child = ::fork();
    if (child == 0) {
        int copies = 0;
        int moves = 0;
        VibeSourceMirror::Operations operations;
        operations.copy = [&](const QByteArray& from, int to, const QByteArray& name) {
            if (++copies == killAtCopy)
                ::_exit(9);
            VibeSourceMirror::copyTree(from, to, name);
        };
        operations.move = [&](int fromFolder, const QByteArray& fromName, int toFolder,
                              const QByteArray& toName) {
            if (++moves == killAtMove)
                ::_exit(9);
            VibeSourceMirror::moveEntry(fromFolder, fromName, toFolder, toName);
        };
        try {
            VibeSourceMirror::mirror(m_source, m_runner, operations, m_data);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), (killAtCopy > 0 || killAtMove > 0) ? 9 : 0);
}

void TestVibeSourceRecovery::killedAtAnyStepLeavesOldOrNew_data()
{
    // Former entries: index.html, about.html, assets/ (3 moves out); new entries: index.html,
    // app.js, assets/, img/ (4 moves in).
    QTest::addColumn<int>("killAtCopy");
    QTest::addColumn<int>("killAtMove");
    QTest::addColumn<bool>("expectNew");
    QTest::newRow("copying, first entry") << 1 << 0 << false;
    QTest::newRow("copying, last entry") << 4 << 0 << false;
    QTest::newRow("setting aside, first") << 0 << 1 << false;
    QTest::newRow("setting aside, second") << 0 << 2 << false;
    QTest::newRow("setting aside, last") << 0 << 3 << false;
    QTest::newRow("moving in, first") << 0 << 4 << true;
    QTest::newRow("moving in, third") << 0 << 6 << true;
    QTest::newRow("moving in, last") << 0 << 7 << true;
}

void TestVibeSourceRecovery::killedAtAnyStepLeavesOldOrNew()
{
    QFETCH(int, killAtCopy);
    QFETCH(int, killAtMove);
    QFETCH(bool, expectNew);
    put(m_runner + u"/index.html", "old index");
    put(m_runner + u"/about.html", "old about");
    put(m_runner + u"/assets/site.css", "old css");
    put(m_runner + u"/.tovel/config.json", "{}");
    put(m_source + u"/index.html", "new index");
    put(m_source + u"/app.js", "new app");
    put(m_source + u"/assets/site.css", "new css");
    put(m_source + u"/img/logo.svg", "<svg/>");
    const Snapshot before = snapshot(m_runner);
    // What a sync that completes leaves, in a Runner folder of its own.
    const QString reference = m_buckets + u"/reference";
    put(reference + u"/.tovel/config.json", "{}");
    VibeSourceMirror::mirror(m_source, reference, {}, m_data);
    Snapshot after = snapshot(reference);
    QVERIFY(after.contains("app.js"));

    mirrorKilledAt(killAtCopy, killAtMove);
    // The kill left something behind: that is what the next start has to mend.
    QVERIFY(names(m_buckets).size() > 2 || QFile::exists(m_runner + u"/.busyunzip"));

    const QStringList done = VibeSourceMirror::recoverInterrupted(m_buckets);
    QVERIFY(!done.isEmpty());
    QCOMPARE(snapshot(m_runner), expectNew ? after : before);
    QCOMPARE(names(m_buckets), (QStringList{QStringLiteral("reference"), QStringLiteral("web")}));
    // A second start finds nothing to do.
    QCOMPARE(VibeSourceMirror::recoverInterrupted(m_buckets), QStringList());
    // And the next sync works as ever.
    VibeSourceMirror::mirror(m_source, m_runner, {}, m_data);
    QCOMPARE(snapshot(m_runner), after);
}

void TestVibeSourceRecovery::leftoversWithoutARunnerAreHandled()
{
    // A staging folder with no record goes; a rollback folder with no record (its Runner
    // unknown) stays, since it may hold the only copy of someone's files; a record naming a
    // link or a path is not followed.
    put(m_buckets + u"/.velmora-sync-staging-a1/index.html", "partial");
    put(m_buckets + u"/.velmora-sync-rollback-b2/index.html", "someone's files");
    QDir().mkpath(m_dir->path() + u"/outside");
    put(m_dir->path() + u"/outside/keep.txt", "outside");
    QVERIFY(QFile::link(m_dir->path() + u"/outside", m_buckets + u"/escape"));
    put(m_buckets + u"/.velmora-sync-movingin-c3", "escape");
    put(m_buckets + u"/.velmora-sync-staging-c3/keep.txt", "from the guest");
    put(m_buckets + u"/.velmora-sync-movingin-d4", "../outside");

    VibeSourceMirror::recoverInterrupted(m_buckets);
    QCOMPARE(names(m_buckets), (QStringList{QStringLiteral(".velmora-sync-rollback-b2"),
                                            QStringLiteral("escape")}));
    QCOMPARE(read(m_dir->path() + u"/outside/keep.txt"), QByteArray("outside"));
    QCOMPARE(names(m_dir->path() + u"/outside"), QStringList{QStringLiteral("keep.txt")});
}

void TestVibeSourceRecovery::halfWrittenConfigurationFilesAreSwept()
{
    put(m_runner + u"/.tovel/config.json", "{}");
    put(m_runner + u"/.tovel/.config.json.tmp-1f2e3d4c5b6a", "{\"type\": \"sta");
    put(m_buckets + u"/api/.tovel/.compose.yml.tmp-Xy12Ab", "servi");
    put(m_buckets + u"/api/index.html.tmp-1", "a Runner's own file");
    put(m_dir->path() + u"/outside/.secret.tmp-1", "outside");
    QVERIFY(QFile::link(m_dir->path() + u"/outside/.secret.tmp-1",
                        m_buckets + u"/api/.tovel/.linked.tmp-2"));
    QVERIFY(QFile::link(m_dir->path() + u"/outside", m_buckets + u"/escape"));

    QCOMPARE(VibeSourceMirror::sweepTemporaries(m_buckets), 2);
    QCOMPARE(names(m_runner + u"/.tovel"), QStringList{QStringLiteral("config.json")});
    QCOMPARE(names(m_buckets + u"/api/.tovel"), QStringList{QStringLiteral(".linked.tmp-2")});
    QVERIFY(QFile::exists(m_buckets + u"/api/index.html.tmp-1"));
    QCOMPARE(read(m_dir->path() + u"/outside/.secret.tmp-1"), QByteArray("outside"));
}

QTEST_GUILESS_MAIN(TestVibeSourceRecovery)
#include "tst_vibesourcerecovery.moc"
