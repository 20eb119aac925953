/*
 * Checks how an AppImage judges the place it runs from, offers to install itself, copies itself
 * and starts again from the new copy. The pure decisions are compared with tables, while the whole
 * flow runs through promptIfNeeded on real files in fresh folders. ScriptedPrompt, FakeDesktop and
 * callbacks take the place of the dialogs, the desktop and the restart, and record what they were
 * asked, so a test can compare both the files and the calls. The restart is checked first by its
 * arguments alone and then with a real shell and a real waiting process.
 */
#include "app/MoveToApplications.h"
#include "support/FakeDesktop.h"
#include "support/Files.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace app;
using testsupport::fileContents;
using testsupport::freshFolder;
using testsupport::waitForFile;
using testsupport::writeFile;

// Lets lists of destinations travel through a test table. The macro has to stand outside every
// namespace, hence the qualified name.
Q_DECLARE_METATYPE(app::InstallDestination)

namespace {

const QString home = QStringLiteral("/home/jane");
// Anything below this root counts as a removable volume, even when it is writable.
const QString volumes = QStringLiteral("/media/jane");

// Answers with a value set beforehand and records each call, so no window opens and no test waits
// for a user.
class ScriptedPrompt final : public MoveToApplications::Prompt {
public:
    // Returns without ever suspending, so the flow continues at once. The states pile up over
    // several calls, while the offered list holds just the latest one.
    QCoro::Task<std::optional<int>> chooseDestination(AppInstallState state,
                                                      QList<InstallDestination> choices) override
    {
        asked.append(state);
        offered = choices;
        co_return answer;
    }
    void showFailure(const QString& title, const QString& text) override
    {
        failures.append({title, text});
    }

    // An index into the offered list, where 0 is the user's own Applications folder. Left empty,
    // it stands for "Not Now".
    std::optional<int> answer;
    // Stays empty when the flow ends without asking, which is how a test proves that no dialog
    // appeared.
    QList<AppInstallState> asked;
    QList<InstallDestination> offered;
    QList<std::pair<QString, QString>> failures;
};

} // namespace

class TestMoveToApplications final : public QObject {
    Q_OBJECT
private slots:
    void classification_data();
    void classification();
    void destinations_data();
    void destinations();
    void systemFolderOfferedOnlyWhereItWorks_data();
    void systemFolderOfferedOnlyWhereItWorks();
    void installableFolders_data();
    void installableFolders();
    void bundlePathComesFromTheAppImageVariable();
    void installedSeesNoDialog();
    void notNowChangesNothing();
    void installCopiesTrashesTheOldCopyAndRelaunches();
    void refusedTrashShowsTheSystemFolderHint();
    void uncreatableFolderShowsTheOwnFolderHint();
    void relaunchScriptNeverHoldsThePath();
    void relaunchFallsBackToStartingTheProgram();
    void relaunchReallyWaitsAndRunsAnAwkwardPath();
};

// The flags outrank the folder: the same path in the own Applications folder is installed with
// both flags false, but runningFromReadOnly as soon as either of them is true.
void TestMoveToApplications::classification_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("translocated");
    QTest::addColumn<AppInstallState>("expected");
    using S = AppInstallState;
    QTest::newRow("own Applications")
        << home + u"/Applications/Velmora.AppImage" << false << false << S::installed;
    QTest::newRow("system folder")
        << QStringLiteral("/opt/velmora/Velmora.AppImage") << false << false << S::installed;
    // Only a file directly inside the Applications folder counts as installed; one level deeper it
    // is treated like any other writable place.
    QTest::newRow("subfolder of own Applications")
        << home + u"/Applications/old/Velmora.AppImage" << false << false << S::runningFromWritable;
    QTest::newRow("Downloads") << home + u"/Downloads/Velmora-1.0-x86_64.AppImage" << false << false
                               << S::runningFromWritable;
    // The volumes root decides here, as both flags are false.
    QTest::newRow("removable volume, writable")
        << volumes + u"/USB/Velmora.AppImage" << false << false << S::runningFromReadOnly;
    QTest::newRow("read-only volume")
        << home + u"/Applications/Velmora.AppImage" << true << false << S::runningFromReadOnly;
    QTest::newRow("translocated") << home + u"/Applications/Velmora.AppImage" << false << true
                                  << S::runningFromReadOnly;
    // "/media/janet" begins with the text "/media/jane" but is a different folder. A plain prefix
    // test would get this wrong, so the root has to match up to a path separator.
    QTest::newRow("volumes root look-alike") << QStringLiteral("/media/janet/Velmora.AppImage")
                                             << false << false << S::runningFromWritable;
}

void TestMoveToApplications::classification()
{
    QFETCH(QString, path);
    QFETCH(bool, readOnly);
    QFETCH(bool, translocated);
    QFETCH(AppInstallState, expected);
    QCOMPARE(evaluateAppInstall(path, readOnly, translocated, home, volumes), expected);
}

void TestMoveToApplications::destinations_data()
{
    QTest::addColumn<bool>("systemWide");
    QTest::addColumn<QList<InstallDestination>>("expected");
    // The own folder comes first in both rows, so index 0 means the same destination whether or
    // not the system folder is offered.
    const InstallDestination own{QStringLiteral("Install in my Applications folder"),
                                 home + u"/Applications"};
    const InstallDestination allUsers{QStringLiteral("Install for all users (/opt/velmora)"),
                                      QStringLiteral("/opt/velmora")};
    QTest::newRow("system folder installable") << true << QList<InstallDestination>{own, allUsers};
    QTest::newRow("system folder not installable") << false << QList<InstallDestination>{own};
}

void TestMoveToApplications::destinations()
{
    QFETCH(bool, systemWide);
    QFETCH(QList<InstallDestination>, expected);
    QCOMPARE(installDestinationChoices(home, systemWide), expected);
}

void TestMoveToApplications::systemFolderOfferedOnlyWhereItWorks_data()
{
    QTest::addColumn<bool>("installable");
    QTest::addColumn<int>("choices");
    QTest::newRow("installable") << true << 2;
    QTest::newRow("not installable") << false << 1;
}

// The last callback replaces the check for whether a folder can be installed into, so the result
// does not depend on the rights of the account running the test.
void TestMoveToApplications::systemFolderOfferedOnlyWhereItWorks()
{
    QFETCH(bool, installable);
    QFETCH(int, choices);
    const QString dir = freshFolder(QStringLiteral("move-offer"));
    const QString bundle = dir + u"/Downloads/Velmora.AppImage";
    writeFile(bundle, "app");
    testsupport::FakeDesktop desktop;
    ScriptedPrompt prompt; // answers "Not Now"
    QStringList asked;
    testsupport::waitFor(MoveToApplications::promptIfNeeded(
        bundle, dir, volumes, prompt, desktop, [](const QString&) { QFAIL("relaunched"); },
        [&](const QString& folder) {
            asked.append(folder);
            return installable;
        }));
    // Exactly one question, about the system folder: the own folder is offered without asking.
    QCOMPARE(asked, QStringList{MoveToApplications::systemApplicationsDir});
    QCOMPARE(prompt.offered.size(), choices);
    QCOMPARE(prompt.offered.first().dir, dir + u"/Applications");
    // Holds for both rows: with two choices the last is the system folder, and with one choice the
    // last is also the first, the own folder, so both sides are false.
    QCOMPARE(prompt.offered.last().dir == MoveToApplications::systemApplicationsDir, installable);
}

void TestMoveToApplications::installableFolders_data()
{
    QTest::addColumn<QString>("layout"); // "dir" or "file" made at "made"
    QTest::addColumn<QString>("made");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("installable");
    QTest::newRow("an existing folder") << "dir"
                                        << "opt/velmora"
                                        << "opt/velmora" << true;
    // Neither "velmora" nor "deeper" exists yet. The existing "opt" above them is enough for the
    // answer to be yes.
    QTest::newRow("a folder to make inside one") << "dir"
                                                 << "opt"
                                                 << "opt/velmora/deeper" << true;
    QTest::newRow("a file where the folder should be") << "file"
                                                       << "opt/velmora"
                                                       << "opt/velmora" << false;
    // A file cannot hold a subfolder, so looking at the missing "opt/velmora" alone would not be
    // enough; what stands above it has to be checked too.
    QTest::newRow("a file above the folder") << "file"
                                             << "opt"
                                             << "opt/velmora" << false;
}

void TestMoveToApplications::installableFolders()
{
    QFETCH(QString, layout);
    QFETCH(QString, made);
    QFETCH(QString, asked);
    QFETCH(bool, installable);
    // The folder starts empty, so only what the row lays out can affect the answer. For a file at
    // "opt/velmora" the test relies on writeFile making the missing parent folder.
    const QString dir = freshFolder(QStringLiteral("move-installable"));
    if (layout == u"dir")
        QVERIFY(QDir().mkpath(dir + u'/' + made));
    else
        writeFile(dir + u'/' + made, "not a folder");
    QCOMPARE(MoveToApplications::canInstallInto(dir + u'/' + asked), installable);
}

// An unset variable and a relative path both give no bundle, which leaves nothing to install. An
// absolute path is tidied as text: "/a/./b/V.AppImage" loses its "./" step although no such file
// needs to exist.
void TestMoveToApplications::bundlePathComesFromTheAppImageVariable()
{
    QCOMPARE(MoveToApplications::runningBundlePath(std::nullopt), std::nullopt);
    QCOMPARE(MoveToApplications::runningBundlePath(QStringLiteral("Velmora.AppImage")),
             std::nullopt);
    QCOMPARE(MoveToApplications::runningBundlePath(QStringLiteral("/a/./b/V.AppImage")),
             std::optional(QStringLiteral("/a/b/V.AppImage")));
}

// The bundle path need not exist, because the place alone settles that nothing has to be done.
void TestMoveToApplications::installedSeesNoDialog()
{
    testsupport::FakeDesktop desktop;
    ScriptedPrompt prompt;
    bool relaunched = false;
    testsupport::waitFor(MoveToApplications::promptIfNeeded(
        home + u"/Applications/Velmora.AppImage", home, volumes, prompt, desktop,
        [&](const QString&) { relaunched = true; }));
    QVERIFY(prompt.asked.isEmpty());
    QVERIFY(!relaunched);
}

void TestMoveToApplications::notNowChangesNothing()
{
    const QString dir = freshFolder(QStringLiteral("move-notnow"));
    const QString bundle = dir + u"/Downloads/Velmora-1.0.AppImage";
    writeFile(bundle, "app");
    testsupport::FakeDesktop desktop;
    // Only the desktop reports the bundle as read-only; the file itself is an ordinary one.
    // Without this entry, a path in Downloads would be classed as runningFromWritable.
    desktop.readOnlyPaths.insert(bundle);
    ScriptedPrompt prompt; // answers "Not Now"
    bool relaunched = false;
    testsupport::waitFor(MoveToApplications::promptIfNeeded(
        bundle, dir, volumes, prompt, desktop, [&](const QString&) { relaunched = true; }));
    QCOMPARE(prompt.asked, QList<AppInstallState>{AppInstallState::runningFromReadOnly});
    QVERIFY(!relaunched);
    // The destination folder may be made only after a choice, so a refusal leaves no empty folder
    // behind.
    QVERIFY(!QFileInfo::exists(dir + u"/Applications"));
    QVERIFY(prompt.failures.isEmpty());
    QVERIFY(MoveToApplications::promptText(AppInstallState::runningFromReadOnly)
                .startsWith(u"Velmora is running from the disk image"));
}

void TestMoveToApplications::installCopiesTrashesTheOldCopyAndRelaunches()
{
    const QString dir = freshFolder(QStringLiteral("move-install"));
    const QString bundle = dir + u"/Downloads/Velmora-2.0-x86_64.AppImage";
    // Written without the execute right, so the check on the installed copy proves that installing
    // adds it.
    writeFile(bundle, "new build", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // An older copy already has the target name, which forces the flow through the trash.
    writeFile(dir + u"/Applications/Velmora.AppImage", "old build");
    testsupport::FakeDesktop desktop;
    desktop.trashDir = dir + u"/Trash";
    ScriptedPrompt prompt;
    prompt.answer = 0;
    QString relaunched;
    testsupport::waitFor(MoveToApplications::promptIfNeeded(
        bundle, dir, volumes, prompt, desktop, [&](const QString& path) { relaunched = path; }));
    // The name is fixed at the destination: "Velmora-2.0-x86_64.AppImage" is installed as
    // "Velmora.AppImage", so a newer version lands on the path of the older one.
    const QString installed = dir + u"/Applications/Velmora.AppImage";
    QCOMPARE(relaunched, installed);
    QCOMPARE(fileContents(installed), QByteArray("new build"));
    QVERIFY(QFile::permissions(installed) & QFileDevice::ExeOwner);
    QCOMPARE(fileContents(bundle), QByteArray("new build")); // the running copy stays
    // The single request is for the old installed copy. The bundle that is running is neither
    // moved nor trashed.
    QCOMPARE(desktop.trashRequests, QStringList{installed});
    QCOMPARE(fileContents(dir + u"/Trash/Velmora.AppImage.1"), QByteArray("old build"));
    QVERIFY(prompt.failures.isEmpty());
}

void TestMoveToApplications::refusedTrashShowsTheSystemFolderHint()
{
    const QString dir = freshFolder(QStringLiteral("move-refused"));
    const QString bundle = dir + u"/Velmora.AppImage";
    writeFile(bundle, "app");
    testsupport::FakeDesktop desktop;
    // Makes the step before the copy fail, so everything after it must be skipped.
    desktop.refuseTrash = true;
    // The system folder cannot be written here; its hint is checked on its own.
    QCOMPARE(MoveToApplications::failureText(MoveToApplications::systemApplicationsDir,
                                             QStringLiteral("E")),
             QStringView(u"A copy already in /opt/velmora may be open or owned by another account. "
                         u"Quit any running Velmora and try again, choose \u201cmy Applications "
                         u"folder\u201d instead, or drag Velmora there yourself.\n\nE"));

    // Without a copy in the way there would be nothing to trash, and the refusal would never be
    // met.
    writeFile(dir + u"/Applications/Velmora.AppImage", "owned by someone else");
    ScriptedPrompt prompt;
    prompt.answer = 0;
    bool relaunched = false;
    testsupport::waitFor(MoveToApplications::promptIfNeeded(
        bundle, dir, volumes, prompt, desktop, [&](const QString&) { relaunched = true; }));
    QVERIFY(!relaunched);
    // After a failure the flow points the user to the bundle, so that it can be dragged by hand as
    // the message asks.
    QCOMPARE(desktop.revealed, QStringList{bundle});
    QCOMPARE(prompt.failures.size(), 1);
    QCOMPARE(prompt.failures[0].first, QStringView(u"Couldn\u2019t install Velmora there"));
    // The message is built from a hint that depends on the destination, an empty line and the
    // reason that was reported.
    QCOMPARE(prompt.failures[0].second,
             QStringLiteral("Please drag Velmora into your Applications folder yourself, then "
                            "open it from there.\n\nThe item could not be moved to the Trash."));
    // A refused trash must leave the old copy as it was; it is not overwritten instead.
    QCOMPARE(fileContents(dir + u"/Applications/Velmora.AppImage"),
             QByteArray("owned by someone else"));
}

void TestMoveToApplications::uncreatableFolderShowsTheOwnFolderHint()
{
    const QString dir = freshFolder(QStringLiteral("move-blocked"));
    const QString bundle = dir + u"/Velmora.AppImage";
    writeFile(bundle, "app");
    // A plain file at the folder's path blocks its creation for every account, even one that
    // ignores permission bits.
    writeFile(dir + u"/Applications", "a file where the folder should be");
    testsupport::FakeDesktop desktop;
    ScriptedPrompt prompt;
    prompt.answer = 0;
    testsupport::waitFor(MoveToApplications::promptIfNeeded(
        bundle, dir, volumes, prompt, desktop, [](const QString&) { QFAIL("relaunched"); }));
    QCOMPARE(prompt.failures.size(), 1);
    QVERIFY(prompt.failures[0].second.startsWith(u"Please drag Velmora"));
    // The reported reason follows the hint and names the folder that could not be made.
    QVERIFY(prompt.failures[0].second.contains(dir + u"/Applications"));
}

void TestMoveToApplications::relaunchScriptNeverHoldsThePath()
{
    // The process id is the only value put into the script. Signal 0 delivers nothing and just
    // tells whether the process still exists, so the loop sleeps in steps of 0.2 seconds until it
    // is gone. The exec then turns the shell into the application, which it takes from its first
    // argument.
    QCOMPARE(
        MoveToApplications::relaunchWaitScript(4242),
        QStringLiteral("while kill -0 4242 2>/dev/null; do /bin/sleep 0.2; done; exec \"$1\""));
    QStringList calls;
    bool exited = false;
    // Spaces, quotes and a command substitution: pasted into the script text, this path would be
    // split and partly executed.
    const QString path = QStringLiteral("/tmp/a \"b\" $(touch x)/V.AppImage");
    MoveToApplications::relaunch(path, 7,
                                 {[&](const QString& program, const QStringList& arguments) {
                                      calls.append(program);
                                      calls.append(arguments);
                                      return true;
                                  },
                                  [&] { exited = true; }});
    // With sh -c, the first argument after the script becomes $0 and the next one $1. The fixed
    // word fills $0 so that the path arrives as $1; without it the script would run an empty name.
    QCOMPARE(calls, (QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                 MoveToApplications::relaunchWaitScript(7),
                                 QStringLiteral("velmora-relaunch"), path}));
    QVERIFY(exited);
}

// When the shell cannot be started, the program is started directly, without waiting for the old
// process. That start is refused here too, and the old process still exits, so exiting does not
// depend on success.
void TestMoveToApplications::relaunchFallsBackToStartingTheProgram()
{
    QStringList programs;
    bool exited = false;
    MoveToApplications::relaunch(QStringLiteral("/x/V.AppImage"), 7,
                                 {[&](const QString& program, const QStringList&) {
                                      programs.append(program);
                                      return false;
                                  },
                                  [&] { exited = true; }});
    QCOMPARE(programs, (QStringList{QStringLiteral("/bin/sh"), QStringLiteral("/x/V.AppImage")}));
    QVERIFY(exited);
}

void TestMoveToApplications::relaunchReallyWaitsAndRunsAnAwkwardPath()
{
    const QString dir = freshFolder(QStringLiteral("move-relaunch"));
    const QString marker = dir + u"/ran";
    // Holds an apostrophe, double quotes, a variable, backticks and a command substitution. If a
    // shell evaluated any of it, the started path would differ or a file named "pwned" would
    // appear.
    const QString awkward = dir + u"/it's a \"$HOME\" `x` $(touch pwned) dir";
    const QString app = awkward + u"/Velmora $1 'q'.AppImage";
    // The stand-in application records the path it was started as.
    writeFile(app, "#!/bin/sh\nprintf '%s' \"$0\" > \"$VELMORA_TEST_MARKER\"\n",
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The marker path travels in the environment, which the shell and the application inherit, as
    // the restart passes no arguments on to the application.
    qputenv("VELMORA_TEST_MARKER", QFile::encodeName(marker));

    QProcess old; // stands for the process being replaced
    // With its input left open, cat runs until the test closes it, so the test decides when the
    // old process ends.
    old.start(QStringLiteral("/bin/cat"), {});
    QVERIFY(old.waitForStarted());
    bool exited = false;
    // Keeps the real way of starting programs and replaces only the exit, which would otherwise
    // end the test program itself.
    auto operations = MoveToApplications::RelaunchOperations::standard();
    operations.exitNow = [&] { exited = true; };
    MoveToApplications::relaunch(app, old.processId(), operations);
    QVERIFY(exited);

    QTest::qWait(300); // the old process still runs: nothing may start yet
    QVERIFY(!QFile::exists(marker));
    old.closeWriteChannel();
    // Waiting also collects the ended child. Until that happens its process entry remains, kill -0
    // keeps succeeding and the script would go on waiting.
    QVERIFY(old.waitForFinished(5000));
    // The script notices the end within one 0.2 second sleep, so 5 seconds leave plenty of room on
    // a slow machine.
    QVERIFY(waitForFile(marker, 5000));
    QTest::qWait(50); // let printf finish writing
    QCOMPARE(QString::fromLocal8Bit(fileContents(marker)), app);
    QVERIFY(!QFile::exists(dir + u"/pwned"));
    // The substitution names a relative file, which would land in the working directory of the
    // shell, so that place is checked as well.
    QVERIFY(!QFile::exists(QDir::currentPath() + u"/pwned"));
}

// Only an event loop is needed here, for the coroutines and QProcess, so the tests run without a
// display.
QTEST_GUILESS_MAIN(TestMoveToApplications)
#include "tst_movetoapplications.moc"
