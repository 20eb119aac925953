// The design tool's install, start, plugin commands and removal: exactly what runs, in which
// order, and what each failure says, over the fake process runner.
#include "integrations/CavrelSourceInstall.h"

#include "support/FakeDesktop.h"
#include "support/FakeProcessRunner.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using testsupport::FakeProcessRunner;

namespace {

// A full 40-digit hash, because install() turns away a short name: with "main" in its place it
// fails before any command runs. The faked rev-parse replies repeat this value, so the commit
// check passes unless a test answers otherwise.
const QString pinned = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

// Reduces each recorded run to the program's file name and its arguments, joined by spaces, so a
// test can compare whole command lines and their order in one go. "<root>/bin/pnpm" with the
// argument "install" becomes "pnpm install". An argument holding a space would look like two, and
// the folder is lost, so tests that care about either look at the requests themselves.
QStringList argumentsOf(const FakeProcessRunner& runner)
{
    QStringList lines;
    for (const core::ToolRun& request : runner.requests())
        lines.append(QFileInfo(request.program).fileName() + u' ' + request.arguments.join(u' '));
    return lines;
}

// Makes the parent folders and then an empty file; opening for writing alone also empties a file
// that was there. A failed QVERIFY leaves only this helper: the test is marked as failed but its
// calling function runs on.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

// Each test sets up m_settings, m_runner and files under m_root, builds the object with make(),
// calls one operation and then reads back what the fake runner recorded. A slot ending in _data
// supplies the rows for the slot of the same name, and init() runs before each row, so rows can't
// lean on one another.
class TestCavrelSourceInstall final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void missingPrerequisites_data();
    void missingPrerequisites();
    void installCommands_data();
    void installCommands();
    void installRunsWhatTheCheckoutNeeds_data();
    void installRunsWhatTheCheckoutNeeds();
    void installWithToolsMissingRunsNothing();
    void installRefusesACheckoutAtAnotherCommit();
    void failuresCarryTheOutputsTail_data();
    void failuresCarryTheOutputsTail();
    void startRetriesOnceAfterAStaleRun_data();
    void startRetriesOnceAfterAStaleRun();
    void pluginCommands_data();
    void pluginCommands();
    void removal();

private:
    // Takes m_settings as they stand at the call, so a test that changes a setting does so first
    // and then makes a new object.
    CavrelSourceInstall make();

    // One folder for the whole test object; init() empties it between rows.
    QTemporaryDir m_root;
    FakeProcessRunner m_runner;
    // Filled anew by init(); a test may change single fields before make().
    CavrelSourceInstall::Settings m_settings;
};

// Qt Test calls this before each test function and, where there is data, before each row.
void TestCavrelSourceInstall::init()
{
    // A fresh fake forgets the requests of the row before; the checks that nothing ran depend on
    // that.
    m_runner = FakeProcessRunner();
    // This deletes the folder itself along with its contents, so it has to be made again at the
    // same path before anything is put in it.
    QDir(m_root.path()).removeRecursively();
    QDir().mkpath(m_root.path());
    // Clears changes a test made, such as the commit "main", before the usual values are filled
    // in.
    m_settings = {};
    m_settings.applicationSupport = m_root.filePath(QStringLiteral("share"));
    m_settings.caches = m_root.filePath(QStringLiteral("cache"));
    m_settings.resourceFolder = m_root.filePath(QStringLiteral("resources"));
    m_settings.repoURL = QStringLiteral("https://git.example.com/cavrel.git");
    m_settings.pinnedCommit = pinned;
    // The install test expects this with /usr/local/bin put in front, not passed on as it is.
    m_settings.inheritedPath = QStringLiteral("/usr/bin:/bin");
    // The tools are found in the second folder; a program the folders lack runs from the first.
    m_settings.searchPaths = {m_root.filePath(QStringLiteral("local")),
                              m_root.filePath(QStringLiteral("bin"))};
    // Node is left out, so the plugin commands, which run it, show the fallback to the first
    // folder, while git and pnpm show the lookup.
    for (const QString& tool : {u"git"_qs, u"pnpm"_qs})
        touch(m_settings.searchPaths.at(1) + u'/' + tool);
}

CavrelSourceInstall TestCavrelSourceInstall::make()
{
    return CavrelSourceInstall(m_settings, m_runner);
}

// The expected lists keep the order git, node, pnpm, whatever the order of the files or folders
// given.
void TestCavrelSourceInstall::missingPrerequisites_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("searchPaths");
    QTest::addColumn<QStringList>("missing");
    const QStringList standard{u"/usr/local/bin"_qs, u"/usr/bin"_qs};
    QTest::newRow("none") << QStringList() << standard << QStringList({u"git"_qs, u"node"_qs, u"pnpm"_qs});
    // Git and pnpm are in the second folder and node in the first: each tool is looked for on its
    // own, and one hit in any listed folder is enough.
    QTest::newRow("all, in either folder")
        << QStringList({u"/usr/bin/git"_qs, u"/usr/local/bin/node"_qs, u"/usr/bin/pnpm"_qs}) << standard
        << QStringList();
    // Only a listed folder joined with the tool's name counts. Node under /opt/node/bin is present
    // but never matched, so it is reported along with pnpm, and git alone is found.
    QTest::newRow("elsewhere does not count")
        << QStringList({u"/usr/bin/git"_qs, u"/opt/node/bin/node"_qs, u"/home/u/.local/bin/pnpm"_qs})
        << standard << QStringList({u"node"_qs, u"pnpm"_qs});
    // Git exists here too, but with no folder to look in there is no path to try, so all three are
    // missing.
    QTest::newRow("no folders") << QStringList({u"/usr/bin/git"_qs}) << QStringList()
                                << QStringList({u"git"_qs, u"node"_qs, u"pnpm"_qs});
}

// The existence check is handed in as a function over the row's list, so the result doesn't depend
// on the tools of the machine that runs the test.
void TestCavrelSourceInstall::missingPrerequisites()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, searchPaths);
    QFETCH(QStringList, missing);
    QCOMPARE(CavrelSourceInstall::missingPrerequisites(
                 [&present](const QString& path) { return present.contains(path); }, searchPaths),
             missing);
}

// Node's command brings in npm as well, which the pnpm command then needs; the message for several
// missing tools puts them in that order.
void TestCavrelSourceInstall::installCommands_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("command");
    QTest::newRow("git") << "git" << "sudo apt install git";
    QTest::newRow("node") << "node" << "sudo apt install nodejs npm";
    QTest::newRow("pnpm, pinned") << "pnpm" << "sudo npm install -g pnpm@9.15.9";
    // "Git" isn't one of the known names, so it gets the general form with the name unchanged:
    // "sudo apt install Git".
    QTest::newRow("names match in their case only") << "Git" << "sudo apt install Git";
}

void TestCavrelSourceInstall::installCommands()
{
    QFETCH(QString, tool);
    QFETCH(QString, command);
    QCOMPARE(CavrelSourceInstall::installCommand(tool), command);
}

// The checkout lies under a temporary folder whose path is known only at run time, so the rows
// write <checkout> and the test puts the same mark into the recorded commands before comparing.
void TestCavrelSourceInstall::installRunsWhatTheCheckoutNeeds_data()
{
    QTest::addColumn<bool>("cloned");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QStringList>("phases");
    QTest::addColumn<QStringList>("commands");
    const QString checkout = QStringLiteral("<checkout>");
    // The ^{commit} suffix makes git resolve HEAD to a commit, and --verify makes it fail unless
    // that gives exactly one object.
    const QString revParse = u"git -C " + checkout + u" rev-parse --verify HEAD^{commit}";
    // With -f git overwrites changed files and brings back deleted ones, which is what lets the
    // same command serve both a new clone and a repair. With --detach HEAD names the commit itself
    // and no branch.
    const QString atPinned = u"git -C " + checkout + u" checkout -f --detach " + pinned;
    // The clone leaves the working folder without files, so the first ones to appear are those of
    // the pinned commit. The "--" ends the options, so the address can't be read as one. The check
    // comes after the checkout because it reads the HEAD the checkout has set.
    QTest::newRow("nothing there: clone, check out the pinned commit, check it")
        << false << false
        << QStringList{CavrelSourceInstall::downloadPhase, CavrelSourceInstall::dependenciesPhase}
        << QStringList{u"git clone --no-checkout -- https://git.example.com/cavrel.git " + checkout,
                       atPinned, revParse, QStringLiteral("pnpm install")};
    QTest::newRow("incomplete: restore the pinned commit's files, never clone")
        << true << false
        << QStringList{CavrelSourceInstall::restorePhase, CavrelSourceInstall::dependenciesPhase}
        << QStringList{atPinned, revParse, QStringLiteral("pnpm install")};
    // Even a complete copy has its commit checked before its dependencies are installed, as that
    // step runs code from the copy.
    QTest::newRow("complete: only the check and the dependencies")
        << true << true << QStringList{CavrelSourceInstall::dependenciesPhase}
        << QStringList{revParse, QStringLiteral("pnpm install")};
}

// The caller says whether the copy is cloned and complete; no checkout is made on disk here, and
// the commands follow the flags alone.
void TestCavrelSourceInstall::installRunsWhatTheCheckoutNeeds()
{
    QFETCH(bool, cloned);
    QFETCH(bool, complete);
    QFETCH(QStringList, phases);
    QFETCH(QStringList, commands);
    // Replies are chosen by argument, not by position, so one handler serves all three rows. The
    // line break after the hash is there because git prints one: the comparison has to work
    // without it.
    m_runner.setHandler([](const core::ToolRun& request) {
        return request.arguments.contains(u"rev-parse")
                   ? FakeProcessRunner::succeeded(pinned.toUtf8() + '\n')
                   : FakeProcessRunner::succeeded();
    });
    CavrelSourceInstall install = make();
    QStringList seen;
    // The empty first argument is the list of missing tools: nothing is missing, so the install
    // goes ahead. Each phase is reported through the callback, which collects them in order.
    QCOMPARE(testsupport::waitFor(install.install(
                 {}, cloned, complete, [&seen](const QString& phase) { seen.append(phase); })),
             u"Installed at " + install.installDirectory());
    QCOMPARE(seen, phases);
    // The path stands inside longer strings, after "git -C" for instance, so it is replaced within
    // each line rather than matched as a whole one.
    QCOMPARE(argumentsOf(m_runner).replaceInStrings(install.installDirectory(), u"<checkout>"_qs),
             commands);
    for (const core::ToolRun& request : m_runner.requests()) {
        const QString tool = QFileInfo(request.program).fileName();
        // Programs are started by the full path where they were found, so which one runs doesn't
        // depend on PATH.
        QCOMPARE(request.program, m_settings.searchPaths.at(1) + u'/' + tool);
        QVERIFY(request.mergeOutput);
        // The maps are compared whole: PATH is the only variable set, and any further one would
        // fail the test.
        QCOMPARE(request.environment,
                 (QMap<QString, QString>{{u"PATH"_qs, u"/usr/local/bin:/usr/bin:/bin"_qs}}));
        // Git is told the folder through its arguments and gets no working directory, which the
        // clone couldn't use anyway as the folder isn't there yet. pnpm works on the project it is
        // started in, so it needs the checkout.
        QCOMPARE(request.workingDirectory,
                 tool == u"pnpm" ? install.installDirectory() : QString());
        // The dependencies may take many minutes.
        if (tool == u"pnpm")
            QVERIFY(request.timeLimit >= std::chrono::minutes(30));
    }
    // The runner is a fake, so no command can have made this folder: install() makes it itself.
    QVERIFY(QFileInfo(m_settings.caches + u"/node/corepack/v1").isDir());
}

void TestCavrelSourceInstall::installWithToolsMissingRunsNothing()
{
    CavrelSourceInstall install = make();
    // Both flags are true, so only the list of missing tools can stop this install. The message
    // joins the separate install commands with "&&", node's first, since pnpm's uses the npm that
    // comes with it.
    QCOMPARE(testsupport::failureOf(install.install({u"node"_qs, u"pnpm"_qs}, true, true)),
             QStringLiteral("Missing required tools: node, pnpm. Install them first (e.g. in a "
                            "terminal: sudo apt install nodejs npm && sudo npm install -g "
                            "pnpm@9.15.9), then try again."));
    QVERIFY(m_runner.requests().empty());
}

void TestCavrelSourceInstall::installRefusesACheckoutAtAnotherCommit()
{
    // Forty times "f" has the form of a commit but differs from the pinned one, so it is the
    // comparison that fails and not the reading of the reply.
    m_runner.setHandler([](const core::ToolRun& request) {
        return request.arguments.contains(u"rev-parse")
                   ? FakeProcessRunner::succeeded(QByteArray(40, 'f') + '\n')
                   : FakeProcessRunner::succeeded();
    });
    CavrelSourceInstall install = make();
    // With both flags false the whole sequence starts, and each command reports success; the
    // install stops only at the commit that rev-parse names.
    const QString failure = testsupport::failureOf(install.install({}, false, false));
    QVERIFY2(failure.startsWith(u"git clone failed: the copy in "), qPrintable(failure));
    // The message quotes the commit that was found, so a user can see what the copy holds.
    QVERIFY(failure.contains(QString(40, u'f')));
    // Nothing of the checkout ran: no dependency install, which runs the project's scripts.
    QVERIFY(!argumentsOf(m_runner).contains(u"pnpm install"_qs));

    // A build that names no repository or commit clones nothing.
    m_runner = FakeProcessRunner();
    // The repository address stays set: a commit that isn't a full hash is enough to refuse. A
    // branch name could point to something else tomorrow.
    m_settings.pinnedCommit = QStringLiteral("main");
    CavrelSourceInstall unpinned = make();
    QCOMPARE(testsupport::failureOf(unpinned.install({}, false, false)),
             QStringLiteral("git clone failed: this build of Velmora names no Cavrel repository "
                            "and commit."));
    // The runner was replaced just above, so this counts only the second install, not the clone
    // before it.
    QVERIFY(m_runner.requests().empty());
}

// The rows feed pnpm's output and exit status to the test; the text shown comes from the output if
// there is any and from the status if not.
void TestCavrelSourceInstall::failuresCarryTheOutputsTail_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no output: the status") << QByteArray() << 3 << "pnpm install failed: exit 3";
    QTest::newRow("short output whole, trimmed")
        << QByteArray("ERR_PNPM_FETCH_404\n") << 1 << "pnpm install failed: ERR_PNPM_FETCH_404";
    // Of 2500 characters the last 1000 are kept, which are exactly the "b"s; the 1500 "a"s at the
    // front are dropped. The end is kept because tools tend to print the actual error last.
    QTest::newRow("the last 1000 characters")
        << QByteArray(QByteArray(1500, 'a') + QByteArray(1000, 'b')) << 1
        << QString(u"pnpm install failed: "_qs + QString(1000, u'b'));
    // A flag (four code units) counts as one character; checked on its own below.
    QTest::newRow("characters, not bytes")
        << QByteArray(QByteArray(10, 'x') + QString(999, QChar(0x00E9)).toUtf8() +
                      "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA")
        << 1 << QString();
}

void TestCavrelSourceInstall::failuresCarryTheOutputsTail()
{
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    // The commit check must pass, or the failure would be its own and not that of pnpm. The row's
    // values are captured by copy, so the handler doesn't depend on this function's variables.
    m_runner.setHandler([output, exitCode](const core::ToolRun& request) {
        if (request.arguments.contains(u"rev-parse"))
            return FakeProcessRunner::succeeded(pinned.toUtf8());
        return FakeProcessRunner::exited(exitCode, output);
    });
    CavrelSourceInstall install = make();
    // With both flags true only rev-parse and "pnpm install" run, so the second is the one that
    // fails.
    const QString failure = testsupport::failureOf(install.install({}, true, true));
    // The output has 10 + 999 + 1 = 1010 characters, so the limit of 1000 drops just the ten "x".
    // Counting UTF-16 units would keep only 996 "é" beside the flag's four, and counting bytes
    // fewer still; a cut by either could also fall inside a character.
    if (QString::fromLatin1(QTest::currentDataTag()) == u"characters, not bytes") {
        // 1000 characters: the one "x" is not among them, the last 999 "é" and the flag are.
        QVERIFY(failure.endsWith(QString(999, QChar(0x00E9)) + QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA")));
        QVERIFY(!failure.contains(u'x'));
    } else {
        QCOMPARE(failure, expected);
    }
}

// Each row gives the replies to at most three runs: the first start, the stop and the second
// start. The expected commands show how many of them were used.
void TestCavrelSourceInstall::startRetriesOnceAfterAStaleRun_data()
{
    QTest::addColumn<QByteArray>("firstOutput");
    QTest::addColumn<int>("stopExit");
    QTest::addColumn<QByteArray>("secondOutput"); // empty: the second start succeeds
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("failure");
    const QString start =
        QStringLiteral("pnpm exec tools-dev start desktop --daemon-port 51970 --web-port 51971");
    const QString stop = QStringLiteral("pnpm exec tools-dev stop");
    // Holds both phrases that mark a stale run, "found active stamped processes" and "no reachable
    // IPC status". The last row has just the first of them and gets no retry.
    const QByteArray stale = "error: found active stamped processes but no reachable IPC status";
    QTest::newRow("stale: stop, then start once more")
        << stale << 0 << QByteArray() << QStringList{start, stop, start} << "";
    // The stop's exit status of 1 isn't reported: whether the retry helped is judged by the second
    // start alone.
    QTest::newRow("stale, and the stop fails: still once more")
        << stale << 1 << QByteArray() << QStringList{start, stop, start} << "";
    // The retry happens once. The user sees why the second start failed, as the stale run named by
    // the first has been dealt with by then.
    QTest::newRow("stale twice: the second failure")
        << stale << 0 << QByteArray("port 51970 in use") << QStringList{start, stop, start}
        << "Could not start Cavrel: port 51970 in use";
    QTest::newRow("one phrase only: no retry")
        << QByteArray("found active stamped processes") << 0 << QByteArray()
        << QStringList{start} << "Could not start Cavrel: found active stamped processes";
}

void TestCavrelSourceInstall::startRetriesOnceAfterAStaleRun()
{
    QFETCH(QByteArray, firstOutput);
    QFETCH(int, stopExit);
    QFETCH(QByteArray, secondOutput);
    QFETCH(QStringList, commands);
    QFETCH(QString, failure);
    // The queue answers runs in order, so these three lines must stay in the order start, stop,
    // start. Where no retry follows, the last two replies are simply left over.
    m_runner.enqueue(FakeProcessRunner::exited(1, firstOutput));
    m_runner.enqueue(FakeProcessRunner::exited(stopExit, "stop output"));
    m_runner.enqueue(secondOutput.isEmpty() ? FakeProcessRunner::succeeded("started")
                                            : FakeProcessRunner::exited(1, secondOutput));
    CavrelSourceInstall install = make();
    // On success the result is the output of the run that succeeded; a failure carries that run's
    // output behind a fixed opening.
    if (failure.isEmpty())
        QCOMPARE(testsupport::waitFor(install.start()), QStringLiteral("started"));
    else
        QCOMPARE(testsupport::failureOf(install.start()), failure);
    // Read only after the result has arrived, so the list holds the complete sequence, and an
    // extra start would show up as well.
    QCOMPARE(argumentsOf(m_runner), commands);
    for (const core::ToolRun& request : m_runner.requests())
        QCOMPARE(request.workingDirectory, install.installDirectory());
}

void TestCavrelSourceInstall::pluginCommands_data()
{
    QTest::addColumn<int>("command"); // 0 install, 1 verify, 2 remove
    QTest::addColumn<bool>("cloned");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("built");
    QTest::addColumn<bool>("withSource");
    QTest::addColumn<QString>("failure"); // empty: runs
    // The expected texts come from the errors themselves, so the rows check which error is chosen
    // and leave its wording free to change.
    const CavrelPluginError notCloned(CavrelPluginError::Kind::notCloned);
    const CavrelPluginError incomplete(CavrelPluginError::Kind::installIncomplete);
    const CavrelPluginError notBuilt(CavrelPluginError::Kind::cliNotBuilt);
    const CavrelPluginError noSource(CavrelPluginError::Kind::bundledSourceMissing);
    // Nothing is cloned, complete or built, yet only the missing clone is reported: it is checked
    // first, as the other two can't be put right without it.
    QTest::newRow("all false") << 0 << false << false << false << true << notCloned.description();
    // A built program doesn't make up for an incomplete copy; completeness is checked before the
    // build.
    QTest::newRow("incomplete, whatever the program")
        << 1 << true << false << true << true << incomplete.description();
    QTest::newRow("not built") << 2 << true << true << false << true << notBuilt.description();
    // Only installing reads the bundled source. Checking and removing name the plugin by its id,
    // so the next two rows run without the folder.
    QTest::newRow("install needs the plugin's source")
        << 0 << true << true << true << false << noSource.description();
    QTest::newRow("check runs without it") << 1 << true << true << true << false << "";
    QTest::newRow("removal runs without it") << 2 << true << true << true << false << "";
    QTest::newRow("install") << 0 << true << true << true << true << "";
}

void TestCavrelSourceInstall::pluginCommands()
{
    QFETCH(int, command);
    QFETCH(bool, cloned);
    QFETCH(bool, complete);
    QFETCH(bool, built);
    QFETCH(bool, withSource);
    QFETCH(QString, failure);
    // init() has emptied the folder, so in the other rows the source is truly absent.
    if (withSource)
        touch(m_settings.resourceFolder + u"/deploy-velmora-static/plugin.json");
    m_runner.setHandler([](const core::ToolRun&) { return FakeProcessRunner::succeeded("ok"); });
    CavrelSourceInstall install = make();
    // Starts the row's command anew on each call; the failure checks further down use it again
    // with other replies.
    auto run = [&] {
        return command == 0   ? install.installPlugin(cloned, complete, built)
               : command == 1 ? install.verifyPluginInstall(cloned, complete, built)
                              : install.removePlugin(cloned, complete, built);
    };
    // A refusal comes before any process is started, so no request may have been recorded.
    if (!failure.isEmpty()) {
        QCOMPARE(testsupport::failureOf(run()), failure);
        QVERIFY(m_runner.requests().empty());
        return;
    }
    QCOMPARE(testsupport::waitFor(run()), QStringLiteral("ok"));
    const QString cli = install.installDirectory() + u"/apps/daemon/dist/cli.js";
    // The leading "node" only stands for the program, so that the list reads like a command line;
    // the recorded arguments begin with the path of cli.js. Install passes a folder with --source,
    // the other two the plugin's id.
    const QStringList expected =
        command == 0 ? QStringList{u"node"_qs, cli, u"plugin"_qs, u"install"_qs, u"--source"_qs,
                                   m_settings.resourceFolder + u"/deploy-velmora-static",
                                   u"--daemon-url"_qs, u"http://127.0.0.1:51970"_qs}
        : command == 1 ? QStringList{u"node"_qs, cli, u"plugin"_qs, u"doctor"_qs, u"deploy-velmora-static"_qs,
                                     u"--daemon-url"_qs, u"http://127.0.0.1:51970"_qs}
                       : QStringList{u"node"_qs, cli, u"plugin"_qs, u"uninstall"_qs, u"deploy-velmora-static"_qs,
                                     u"--daemon-url"_qs, u"http://127.0.0.1:51970"_qs};
    // Written as size_t so that both sides of the comparison have the same type.
    QCOMPARE(m_runner.requests().size(), size_t(1));
    // init() put node in neither folder, so the path is formed from the first one.
    QCOMPARE(m_runner.requests().front().program, m_settings.searchPaths.at(0) + u"/node");
    QCOMPARE(QStringList{u"node"_qs} + m_runner.requests().front().arguments, expected);
    // No working directory is needed, since cli.js is given by its full path.
    QCOMPARE(m_runner.requests().front().workingDirectory, QString());

    // A failing command: its title, and its last 1000 characters or its status.
    const QString title = u"cv plugin " + expected.at(3);
    m_runner.setHandler([](const core::ToolRun&) { return FakeProcessRunner::exited(1); });
    QCOMPARE(testsupport::failureOf(run()), title + u" failed: exit 1");
    // 100 "a" and 1000 "z" make 1100 characters; the limit of 1000 leaves only the "z"s. The same
    // limit applies to a failed install.
    m_runner.setHandler([](const core::ToolRun&) {
        return FakeProcessRunner::exited(2, QByteArray(100, 'a') + QByteArray(1000, 'z'));
    });
    QCOMPARE(testsupport::failureOf(run()), title + u" failed: " + QString(1000, u'z'));
}

void TestCavrelSourceInstall::removal()
{
    testsupport::FakeDesktop desktop;
    // The fake's Trash lies under the test's own folder, so the files go there and vanish with it.
    desktop.trashDir = m_root.filePath(QStringLiteral("Trash"));
    CavrelSourceInstall install = make();
    // The first argument says whether the app is cloned. With false the call ends before the stop
    // and before the Trash is asked.
    QCOMPARE(testsupport::failureOf(install.removeCheckout(false, desktop)),
             QStringLiteral("Cavrel isn't installed."));
    QVERIFY(m_runner.requests().empty());
    QVERIFY(desktop.trashRequests.isEmpty());

    // The stop fails; the copy goes to the Trash all the same.
    touch(install.installDirectory() + u"/.git/HEAD");
    // Stands for a stop with nothing running, which must not keep anyone from removing the copy.
    m_runner.enqueue(FakeProcessRunner::exited(1, "not running"));
    testsupport::waitFor(install.removeCheckout(true, desktop));
    QCOMPARE(argumentsOf(m_runner), QStringList{u"pnpm exec tools-dev stop"_qs});
    QCOMPARE(desktop.trashRequests, QStringList{install.installDirectory()});
    // The fake really moves the folder, so its absence can be checked on disk.
    QVERIFY(!QFile::exists(install.installDirectory()));
    // Only the checkout inside this folder is moved; the folder around it stays.
    QVERIFY(QFileInfo(install.appSupportDir()).isDir());

    // The copy is already gone from disk, but the flag passed below still says it is there, so the
    // removal goes as far as the Trash. This time the refusal has to reach the caller instead of
    // being passed over like a failed stop.
    desktop.refuseTrash = true;
    m_runner.enqueue(FakeProcessRunner::succeeded());
    QCOMPARE(testsupport::failureOf(install.removeCheckout(true, desktop)),
             QStringLiteral("The item could not be moved to the Trash."));
}

// No window is made here, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestCavrelSourceInstall)
#include "tst_cavrelsourceinstall.moc"
