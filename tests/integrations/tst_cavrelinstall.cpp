// The design tool's install from a local bare repository holding a tiny project laid out as
// the tool is, with real git, node and pnpm (the pnpm of tests/integrations/node-tools): the
// install at the pinned commit, a repair, start, restart, the plugin's install, check and
// removal, the connection file, and the removal of the tool.
#include "integrations/CavrelPlugin.h"
#include "integrations/CavrelSourceInstall.h"

#include "platform/linux/SpawnProcessRunner.h"
#include "support/FakeDesktop.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

QString toolsBin()
{
    return testsupport::sourceDir() + u"/tests/integrations/node-tools/node_modules/.bin";
}

// Runs git to its end and returns its trimmed output. A failure only logs a warning and still
// returns whatever was printed, often nothing, so callers have to check the result where it
// matters.
QString runGit(const QStringList& arguments, const QString& folder)
{
    platform::SpawnProcessRunner runner;
    core::ToolRun request;
    request.program = QStringLiteral("/usr/bin/git");
    request.arguments = arguments;
    request.timeLimit = std::chrono::seconds(60);
    request.workingDirectory = folder;
    // The identity comes from the environment, so commits work on a machine where git has no user
    // configured.
    request.environment = {{QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Test")},
                           {QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("t@example.com")},
                           {QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Test")},
                           {QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("t@example.com")}};
    const core::ProcessResult result = testsupport::waitFor(runner.run(request));
    if (!result.succeeded())
        qWarning("git %s: %s", qPrintable(arguments.join(u' ')), result.standardError.constData());
    return QString::fromUtf8(result.standardOutput).trimmed();
}

// Copies files only and creates the folders they need, so an empty folder is not carried over.
// Hidden files are included.
void copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The part after the source folder keeps its leading slash: with from as /a/src, the file
        // /a/src/x/y adds /x/y to the target folder.
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(file, target);
        QFile(target).setPermissions(QFile(file).permissions());
    }
}

// Port 0 makes the system choose. The server closes on return, which leaves the number free for
// the tool to listen on.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A file that is missing or can't be opened reads as empty, the same as an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether something accepts connections on the port now.
bool answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Blocks for up to two seconds without needing an event loop; a refused connection returns
    // false sooner.
    return socket.waitForConnected(2000);
}

// Gives 0 if the file is missing or holds no number. cleanup() skips that value, because kill()
// with 0 would signal the test's own process group.
qint64 daemonPid(const QString& checkout)
{
    return readFile(checkout + u"/.tools-dev/daemon.pid").toLongLong();
}

} // namespace

// initTestCase() builds one repository for both cases. Each case installs under its own folder
// name in m_root, so neither sees the other's checkout or caches.
class TestCavrelInstall final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void installsRepairsStartsConnectsAndRemoves();
    void aCommitOtherThanThePinnedOneIsNeverInstalled();

private:
    CavrelSourceInstall::Settings settings(const QString& name) const;

    QTemporaryDir m_root;
    QString m_repository;
    // The first commit. The branch in m_repository is one commit ahead, so an install that
    // followed the branch would be noticed.
    QString m_pinned;
    // Process ids noted right after each start, so that cleanup() can end a daemon even when a
    // check fails halfway through.
    QList<qint64> m_daemons;
};

void TestCavrelInstall::initTestCase()
{
    // A failure in initTestCase() keeps Qt Test from running the cases, so a missing tool gives
    // this one message and not a string of failed installs.
    if (!QFile::exists(toolsBin() + u"/pnpm"))
        QFAIL("pnpm is missing from tests/integrations/node-tools: run scripts/setup.sh");
    const QString work = m_root.filePath(QStringLiteral("work"));
    copyTree(testsupport::sourceDir() + u"/tests/integrations/data/cavrel-tiny", work);
    // The branch is named here because git's default name depends on its configuration, and the
    // push and the check below both ask for main.
    runGit({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"),
            QStringLiteral("main")},
           work);
    runGit({QStringLiteral("add"), QStringLiteral("-A")}, work);
    runGit({QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("The tiny tool")},
           work);
    m_pinned = runGit({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}, work);
    // A full SHA-1 commit name has 40 hex digits. Since runGit() only warns, this is also where a
    // failed init, add or commit shows up.
    QCOMPARE(m_pinned.size(), 40);
    m_repository = m_root.filePath(QStringLiteral("cavrel.git"));
    // The copy is bare because git by default refuses a push to the branch that a normal
    // repository has checked out.
    runGit({QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), work,
            m_repository},
           m_root.path());
    // The repository's head moves on past the pinned commit.
    QFile marker(work + u"/NOT-PINNED");
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.write("a later commit\n");
    // Closing writes out the buffered text, so that git adds the file with its content.
    marker.close();
    runGit({QStringLiteral("add"), QStringLiteral("-A")}, work);
    runGit({QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("Later")}, work);
    runGit({QStringLiteral("push"), QStringLiteral("-q"), m_repository, QStringLiteral("main")},
           work);
    // Proves that the push arrived. If the head were still the pinned commit, an installer that
    // simply took the head would pass as well.
    QVERIFY(runGit({QStringLiteral("rev-parse"), QStringLiteral("main")}, m_repository) !=
            m_pinned);
}

void TestCavrelInstall::cleanup()
{
    // A daemon a failed test left behind.
    for (qint64 pid : std::as_const(m_daemons))
        if (pid > 0)
            ::kill(pid_t(pid), SIGTERM);
    m_daemons.clear();
}

// Each call picks two new ports, so a case calls it once and afterwards reads the ports from
// install.settings().
CavrelSourceInstall::Settings TestCavrelInstall::settings(const QString& name) const
{
    CavrelSourceInstall::Settings settings;
    settings.applicationSupport = m_root.filePath(name + u"/share");
    settings.caches = m_root.filePath(name + u"/cache");
    settings.resourceFolder = testsupport::sourceDir() + u"/resources";
    settings.repoURL = m_repository;
    settings.pinnedCommit = m_pinned;
    settings.daemonPort = freePort();
    settings.webPort = freePort();
    // The folder of the tests' own tools comes first, so its pnpm is found before one installed on
    // the system.
    settings.searchPaths = {toolsBin(), QStringLiteral("/usr/local/bin"),
                            QStringLiteral("/usr/bin")};
    // The colon at the end lets an existing PATH follow directly.
    settings.pathPrefix = toolsBin() + u':';
    return settings;
}

// One long case, because each step needs what the last one left: the repair needs the checkout,
// the plugin needs the program that the first start builds, and the removal needs a running daemon
// to stop.
void TestCavrelInstall::installsRepairsStartsConnectsAndRemoves()
{
    platform::SpawnProcessRunner processes;
    CavrelSourceInstall install(settings(QStringLiteral("full")), processes);
    const QString checkout = install.installDirectory();
    QCOMPARE(install.missingPrerequisites(), QStringList());

    QStringList phases;
    const auto onPhase = [&phases](const QString& phase) { phases.append(phase); };
    QCOMPARE(testsupport::waitFor(install.install({}, false, false, onPhase)),
             u"Installed at " + checkout);
    // The phases must come in this order and once each; the list is cleared before the repair so
    // that its phases are checked alone.
    QCOMPARE(phases, QStringList({CavrelSourceInstall::downloadPhase,
                                  CavrelSourceInstall::dependenciesPhase}));
    QVERIFY(install.isCloned());
    QVERIFY(install.isWorkingTreeComplete());
    // The checkout is on the pinned commit although the repository's branch has moved on, and the
    // file of the later commit is absent.
    QCOMPARE(runGit({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}, checkout), m_pinned);
    QVERIFY(!QFile::exists(checkout + u"/NOT-PINNED"));
    QVERIFY(QFile::exists(checkout + u"/node_modules/.bin/tools-dev"));

    // An interrupted download: the files come back from the copy on disk.
    QVERIFY(QFile::remove(checkout + u"/pnpm-workspace.yaml"));
    QVERIFY(!install.isWorkingTreeComplete());
    phases.clear();
    testsupport::waitFor(install.install({}, true, false, onPhase));
    // The repair reports the restore phase in place of the download, then installs the
    // dependencies again.
    QCOMPARE(phases, QStringList({CavrelSourceInstall::restorePhase,
                                  CavrelSourceInstall::dependenciesPhase}));
    QVERIFY(install.isWorkingTreeComplete());

    // The plugin needs the program the first start builds.
    QVERIFY(!install.isCLIBuilt());
    // The last argument tells installPlugin() whether the program is built. False makes it fail
    // with its own error, whose text is compared whole.
    QCOMPARE(testsupport::failureOf(install.installPlugin(true, true, install.isCLIBuilt())),
             CavrelPluginError(CavrelPluginError::Kind::cliNotBuilt).description());

    // Nothing may answer before the start, or the checks after it could be met by some other
    // program on the port.
    QVERIFY(!answers(install.settings().daemonPort));
    QVERIFY(testsupport::waitFor(install.start()).contains(u"Cavrel started"));
    QVERIFY(answers(install.settings().daemonPort));
    QVERIFY(answers(install.settings().webPort));
    const qint64 first = daemonPid(checkout);
    m_daemons.append(first);
    QVERIFY(install.isCLIBuilt());
    QVERIFY(testsupport::waitFor(install.restart()).contains(u"Cavrel started"));
    const qint64 second = daemonPid(checkout);
    m_daemons.append(second);
    // A new process id shows that the restart replaced the daemon; the port alone would also
    // answer if the old one had kept running.
    QVERIFY(second != first);
    QVERIFY(answers(install.settings().daemonPort));

    testsupport::waitFor(install.installPlugin(true, true, true));
    QVERIFY(install.isPluginInstalled());
    QVERIFY(QFile::exists(install.pluginDataPath() + u"/plugin.json"));
    const QString connection = m_root.filePath(QStringLiteral("full/state/ostrel.json"));
    const QString secret(64, u'b');
    CavrelPlugin::configureOstrelCredentials(connection, secret);
    QVERIFY(CavrelPlugin::ostrelCredentialsLookConfigured(connection, secret));
    const QJsonObject written = QJsonDocument::fromJson(readFile(connection)).object();
    QCOMPARE(written.value(QStringLiteral("ostrelUrl")).toString(),
             QStringLiteral("http://127.0.0.1:5175"));
    QCOMPARE(written.value(QStringLiteral("ostrelSecret")).toString(), secret);

    // An intact install passes with no output. After the removal below, the same check fails and
    // names the missing plugin.
    QCOMPARE(testsupport::waitFor(install.verifyPluginInstall(true, true, true)).trimmed(),
             QString());
    testsupport::waitFor(install.removePlugin(true, true, true));
    QVERIFY(!install.isPluginInstalled());
    QVERIFY(testsupport::failureOf(install.verifyPluginInstall(true, true, true))
                .contains(u"deploy-velmora-static is not installed"));

    testsupport::FakeDesktop desktop;
    // The trash lies inside m_root, so the test leaves the user's own trash alone and the folder
    // goes with the temporary directory.
    desktop.trashDir = m_root.filePath(QStringLiteral("Trash"));
    testsupport::waitFor(install.removeCheckout(true, desktop));
    QCOMPARE(desktop.trashRequests, QStringList{checkout});
    QVERIFY(!QFile::exists(checkout));
    QVERIFY(!install.isCloned());
    // Only the checkout is removed; the support folder around it stays.
    QVERIFY(QFileInfo(install.appSupportDir()).isDir());
    // The check is repeated because the port may take a moment to close after the daemon is told
    // to stop.
    QTRY_VERIFY(!answers(install.settings().daemonPort)); // stopped first
}

void TestCavrelInstall::aCommitOtherThanThePinnedOneIsNeverInstalled()
{
    platform::SpawnProcessRunner processes;
    CavrelSourceInstall::Settings pinnedElsewhere = settings(QStringLiteral("elsewhere"));
    pinnedElsewhere.pinnedCommit = QString(40, u'0'); // in no repository
    CavrelSourceInstall install(pinnedElsewhere, processes);
    const QString failure = testsupport::failureOf(install.install({}, false, false));
    QVERIFY2(failure.startsWith(u"git clone failed: "), qPrintable(failure));
    // Nothing of the repository was checked out, so nothing of it could run.
    QVERIFY(install.isCloned());
    QVERIFY(!install.isWorkingTreeComplete());
    QVERIFY(!QFile::exists(install.installDirectory() + u"/package.json"));
    QVERIFY(!QFile::exists(install.installDirectory() + u"/node_modules"));
    // The repair works from the copy on disk, which lacks the commit too. It has to fail with its
    // own message and not fall back to a commit that is there.
    const QString repair = testsupport::failureOf(install.install({}, true, false));
    QVERIFY2(repair.startsWith(u"Could not repair the incomplete download: "), qPrintable(repair));
    // The failed repair also ends before the dependencies are installed.
    QVERIFY(!QFile::exists(install.installDirectory() + u"/node_modules"));
}

QTEST_GUILESS_MAIN(TestCavrelInstall)
#include "tst_cavrelinstall.moc"
