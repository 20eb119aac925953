/*
 * Runs the real uninstall script under bash against throwaway home folders and checks what is
 * gone, what stays and what was printed. A test builds its folders, lets UninstallCommand::install
 * write the script, and feeds the answers through standard input. The removal tests that compare
 * whole trees take a snapshot after the install and before the run, so the script's own folder is
 * part of the comparison. Because the script deletes that folder from a detached shell after it
 * exits, tests wait for it to vanish before they compare or end. The last two tests also share the
 * keyring of the session they run in.
 */
#include "StoredItemsFixture.h"

#include "app/KeyringItems.h"
#include "app/StoredItemsCatalogue.h"
#include "app/UninstallCommand.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/linux/LibsecretStore.h"
#include "support/Files.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <sys/stat.h>
#include <utime.h>

using namespace app;
using testsupport::fileContents;
using testsupport::writeFile;

namespace {

// Holds paths alone and deletes nothing when it goes out of scope. The folders stay on disk for
// inspection until freshHome is called again with the same name.
struct Home {
    QString root;
    QString home, data, state, cache, config;

    // Starts from an empty environment instead of the test's own, so the script sees just what is
    // inserted here. The session bus address and XDG_RUNTIME_DIR are therefore absent unless a
    // caller adds them, which the keyring and mount runs do.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("USER"), QStringLiteral("jane"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_STATE_HOME"), state);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        // freshHome does not create this folder; it is a path inside the scratch root, which keeps
        // the value away from the machine's real disks.
        env.insert(QStringLiteral("VELMORA_VOLUMES_ROOT"), root + u"/media");
        // A UTF-8 locale matters because the output is decoded as UTF-8 and one test looks for a
        // check mark in it.
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        return env;
    }
};

// The same name gives the same path, so leftovers of an earlier run are deleted first. Two tests
// that could overlap, for instance through a detached removal still under way, need different
// names.
Home freshHome(const QString& name)
{
    const QString root = testsupport::scratchRoot() + u"/uninstall-" + name;
    QDir(root).removeRecursively();
    // The values are matched to the fields by position: root, home, data, state, cache, config.
    // Reordering the fields without this list would swap folders silently, since all are strings.
    Home h{root,
           root + u"/home",
           root + u"/data",
           root + u"/state",
           root + u"/cache",
           root + u"/config"};
    for (const QString& dir : {h.home, h.data, h.state, h.cache, h.config})
        QDir().mkpath(dir);
    return h;
}

// Every file and folder below `root`, relative to it.
QSet<QString> tree(const QString& root)
{
    QSet<QString> paths;
    // Hidden is needed to see ".cavrel", and System lists broken links too. Links to folders are
    // listed but not entered, as FollowSymlinks is not given.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The extra 1 drops the slash after the root: with root "/t/r", "/t/r/data/x" becomes
    // "data/x". The root must therefore come without a trailing slash.
    while (it.hasNext())
        paths.insert(it.next().mid(root.size() + 1));
    return paths;
}

// A tree with everything the uninstaller removes, and neighbours it must leave alone.
void populate(const Home& h)
{
    writeFile(h.data + u"/Tarnwick/guest-build/ubuntu.img");
    writeFile(h.data + u"/Tarnwick/data/buckets/b1/index.html");
    writeFile(h.state + u"/Velmora/setup.log");
    writeFile(h.cache + u"/com.velmora.app/crash-reports/r.json");
    writeFile(h.config + u"/Velmora/preferences.json");
    writeFile(h.data + u"/Cavrel/app.bin");
    writeFile(h.home + u"/.cavrel/ostrel.json");
    writeFile(h.home + u"/Applications/Velmora.AppImage", "app");
    // Neighbours.
    writeFile(h.data + u"/Tarnwick-notes/keep.txt");
    // The neighbours are near misses on purpose: names that extend a removed name ("VelmoraX",
    // "com.velmora.app.other"), and the same file name in another folder ("Applications/old",
    // "Downloads"). A removal by prefix, wildcard or file name search would take one of them and
    // fail the comparison.
    writeFile(h.data + u"/Velmora Volumes/keep.txt");
    writeFile(h.home + u"/Documents/Velmora Volumes/v/keep.txt");
    writeFile(h.home + u"/Applications/Other.AppImage");
    writeFile(h.home + u"/Applications/old/Velmora.AppImage");
    writeFile(h.home + u"/Downloads/Velmora.AppImage");
    writeFile(h.state + u"/Other/log");
    writeFile(h.cache + u"/com.velmora.app.other/x");
    writeFile(h.config + u"/VelmoraX/x");
}

// Picks the path itself and what lies under it. The added slash keeps siblings out:
// "data/Tarnwick" matches "data/Tarnwick/data" but not "data/Tarnwick-notes". A prefix that is not
// in the set gives an empty result.
QSet<QString> below(const QSet<QString>& all, const QString& prefix)
{
    QSet<QString> result;
    for (const QString& path : all)
        if (path == prefix || path.startsWith(prefix + u'/'))
            result.insert(path);
    return result;
}

// An exit code of -1 remains when the script could not be installed or did not finish in time, so
// a comparison with 0 fails in those cases.
struct Run {
    int exitCode = -1;
    QString output;
};

Run runScript(const Home& h, const QByteArray& answers)
{
    // Tests that installed the script before taking their snapshot reach this second install with
    // identical content, which leaves the file as it is and the snapshot valid.
    const std::optional<QString> script = UninstallCommand::install(h.data);
    if (!script)
        return {};
    QProcess bash;
    bash.setProcessEnvironment(h.environment());
    bash.setWorkingDirectory(h.home);
    bash.setProcessChannelMode(QProcess::MergedChannels);
    bash.start(QStringLiteral("/bin/bash"), {*script});
    // QProcess buffers the answers until bash has started, so no wait is needed between start and
    // write.
    bash.write(answers);
    // Closing the input makes a question beyond the given answers read end of file instead of
    // blocking until the timeout.
    bash.closeWriteChannel();
    // On a timeout the early return destroys the QProcess, which kills the bash that is still
    // running.
    if (!bash.waitForFinished(30000))
        return {};
    return {bash.exitCode(), QString::fromUtf8(bash.readAll())};
}

// Checks before it waits, so a path that is already absent gives true at once, even with a timeout
// of 0. Otherwise it looks again about every 50 ms, and qWait keeps events running meanwhile.
bool waitUntilGone(const QString& path, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (QFileInfo::exists(path)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Installs the uninstaller in `h` and runs it with this session's keyring, confirming the
// removal and declining the rest; its exit code, or nothing when it could not run to its end.
std::optional<int> uninstallWithSessionKeyring(const Home& h)
{
    QProcessEnvironment env = h.environment();
    // The base environment leaves the bus address out, so the other runs are not handed this
    // session's keyring.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    const std::optional<QString> script = UninstallCommand::install(h.data);
    if (!script)
        return std::nullopt;
    QProcess bash;
    bash.setProcessEnvironment(env);
    bash.setProcessChannelMode(QProcess::MergedChannels);
    bash.start(QStringLiteral("/bin/bash"), {*script});
    bash.write("y\nn\nn\n");
    bash.closeWriteChannel();
    // An exit code means nothing after a crash, so the exit status is checked as well. The empty
    // result can't compare equal to an expected 0.
    if (!bash.waitForFinished(30000) || bash.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return bash.exitCode();
}

// Runs the uninstaller in a mount namespace of its own (inside a user namespace: no privileges
// needed) where `disk` is bound onto `mountPoint`, as a mounted disk or the encrypted space
// sits below one of the folders it removes. `tools` holds stand-ins put first on the path:
// "sleep" answers at once, so the detached removal of the script's own folder follows at once.
// Nothing when the system allows no such namespaces.
std::optional<Run> runWithMount(const Home& h, const QString& disk, const QString& mountPoint,
                                const QString& tools, const QByteArray& answers,
                                const QString& runtimeDir = {})
{
    // The two kinds of failure stay apart: an empty Run, with exit code -1, makes the test fail,
    // while nullopt makes it skip.
    const std::optional<QString> script = UninstallCommand::install(h.data);
    if (!script)
        return Run{};
    QProcessEnvironment env = h.environment();
    env.insert(QStringLiteral("PATH"), tools + u':' + qEnvironmentVariable("PATH"));
    if (!runtimeDir.isEmpty())
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    QProcess bash;
    bash.setProcessEnvironment(env);
    bash.setWorkingDirectory(h.home);
    bash.setProcessChannelMode(QProcess::MergedChannels);
    // The -r option maps the user to root inside the namespace, which allows the bind mount, and
    // -m keeps that mount out of the test's own view. For the inner shell "mounting" is $0, so
    // disk, mountPoint and the script are $1, $2 and $3. Its exec hands the same input and exit
    // code on to the script; 97 means the bind itself failed.
    bash.start(QStringLiteral("/usr/bin/unshare"),
               {QStringLiteral("-r"), QStringLiteral("-m"), QStringLiteral("/bin/bash"),
                QStringLiteral("-c"),
                QStringLiteral("mount --bind -- \"$1\" \"$2\" || exit 97; exec /bin/bash \"$3\""),
                QStringLiteral("mounting"), disk, mountPoint, *script});
    bash.write(answers);
    bash.closeWriteChannel();
    if (!bash.waitForFinished(30000))
        return Run{};
    const QString output = QString::fromUtf8(bash.readAll());
    // With merged channels, an error of unshare itself is the first output, as nothing else has
    // run yet. The script's own messages further down do not count as a missing namespace.
    if (output.startsWith(u"unshare: "))
        return std::nullopt;
    return Run{bash.exitCode(), output};
}

// A folder of stand-in programs, each a shell script with the given body.
QString toolsFolder(const QString& root, const QMap<QString, QByteArray>& tools)
{
    const QString folder = root + u"/tools";
    for (auto it = tools.constBegin(); it != tools.constEnd(); ++it)
        writeFile(folder + u'/' + it.key(), "#!/bin/sh\n" + it.value() + '\n',
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

} // namespace

// Qt Test runs the slots in the order declared, and a slot with a "_data" partner once per row.
// Tests pass nothing to each other, as each one that needs folders makes its own home.
class TestUninstaller final : public QObject {
    Q_OBJECT
private slots:
    void installWritesAnExecutableScript();
    void scriptRemovesEveryDeclaredKeyringService();
    void unchangedFileIsLeftAlone();
    void otherContentIsReplaced_data();
    void otherContentIsReplaced();
    void unwritablePlaceGivesNothing();
    void answeringNoRemovesNothing();
    void removesExactlyTheListedPaths_data();
    void removesExactlyTheListedPaths();
    void quitsOnlyTheInstalledCopy();
    void removesNothingThroughAMount_data();
    void removesNothingThroughAMount();
    void realKeyringLosesExactlyTheAppsServices();
    void everyDeclaredItemIsRemoved();
};

void TestUninstaller::installWritesAnExecutableScript()
{
    const Home h = freshHome(QStringLiteral("install"));
    const std::optional<QString> path = UninstallCommand::install(h.data);
    // A failure here returns from the test, so the dereferences of path below are reached with a
    // value present.
    QCOMPARE(path, std::optional(h.data + u"/Velmora/Uninstall Velmora.command"));
    QCOMPARE(QString::fromUtf8(fileContents(*path)), UninstallCommand::script());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(*path).constData(), &st), 0);
    // The mask keeps the permission bits together with setuid, setgid and sticky, so 0755 also
    // proves that none of those three is set.
    QCOMPARE(st.st_mode & 07777, 0755u);
    QVERIFY(UninstallCommand::script().startsWith(u"#!/bin/bash\n#"));
    QVERIFY(UninstallCommand::script().contains(u"\nset -u\n"));
}

void TestUninstaller::scriptRemovesEveryDeclaredKeyringService()
{
    const QString& script = UninstallCommand::script();
    QVERIFY(!script.contains(u"@KEYRING_SERVICES@"));
    // The whole loop header is matched, so adding, dropping or reordering a declared service needs
    // a change here too.
    QVERIFY(script.contains(
        u"\nfor service in io.velmora.ostrel io.tovel.tarnwick.velmora io.velmora.ai "
        u"io.velmora.ai-key io.velmora.backup-key io.velmora.runner-volume; do\n"));
    // The names stand unquoted in the script: a declared name must be a plain word.
    const QRegularExpression plain(QStringLiteral("^[a-z0-9][a-z0-9.-]*$"));
    // "io.velmora.ai-key" passes. A name with a space would become two words in the loop, and one
    // with "*" could expand to file names.
    for (const core::KeyringItem& item : keyringItems())
        QVERIFY2(plain.match(item.service).hasMatch(), qPrintable(item.service));
}

void TestUninstaller::unchangedFileIsLeftAlone()
{
    const Home h = freshHome(QStringLiteral("unchanged"));
    const QString path = *UninstallCommand::install(h.data);
    const QByteArray encoded = QFile::encodeName(path);
    // Mode 0700 and a date in the past act as markers. An install that wrote the file again would
    // move the time to now, and one that merely reset the mode would bring back 0755; both markers
    // must survive.
    QCOMPARE(::chmod(encoded.constData(), 0700), 0);
    const utimbuf old{1000000000, 1000000000};
    QCOMPARE(::utime(encoded.constData(), &old), 0);
    QCOMPARE(UninstallCommand::install(h.data), std::optional(path));
    struct stat st {};
    QCOMPARE(::stat(encoded.constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0700u);
    QCOMPARE(st.st_mtime, time_t(1000000000));
}

void TestUninstaller::otherContentIsReplaced_data()
{
    QTest::addColumn<QByteArray>("existing");
    QTest::newRow("older script") << QByteArray("#!/bin/bash\necho old\n");
    // These bytes do not form valid UTF-8, so the replacement must also work when the present
    // content cannot be decoded as text.
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\x80 broken");
    QTest::newRow("empty") << QByteArray();
}

void TestUninstaller::otherContentIsReplaced()
{
    QFETCH(QByteArray, existing);
    const Home h = freshHome(QStringLiteral("replace"));
    const QString path = UninstallCommand::destination(h.data);
    writeFile(path, existing);
    // Takes the execute bits away first, so the checks below prove that install sets the mode on a
    // file that already existed and does not just keep the old one.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(UninstallCommand::install(h.data), std::optional(path));
    QCOMPARE(QString::fromUtf8(fileContents(path)), UninstallCommand::script());
    QVERIFY(QFile::permissions(path) & QFileDevice::ExeOwner);
    QVERIFY(QFile::permissions(path) & QFileDevice::ExeOther);
}

void TestUninstaller::unwritablePlaceGivesNothing()
{
    const Home h = freshHome(QStringLiteral("blocked"));
    // A plain file in the folder's place blocks the install whatever user runs the test, whereas
    // removed write permission would not stop root.
    writeFile(h.data + u"/Velmora", "a file where the folder should be");
    QCOMPARE(UninstallCommand::install(h.data), std::nullopt);
}

void TestUninstaller::answeringNoRemovesNothing()
{
    const Home h = freshHome(QStringLiteral("no"));
    populate(h);
    // Installed before the snapshot, so the script's folder belongs to both trees and the later
    // comparison needs no exception for it.
    UninstallCommand::install(h.data);
    const QSet<QString> before = tree(h.root);
    const Run run = runScript(h, "n\n");
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.output.contains(u"Cancelled."), qPrintable(run.output));
    // Compares names and not contents: it shows that nothing was removed, added or renamed.
    QCOMPARE(tree(h.root), before);
}

void TestUninstaller::removesExactlyTheListedPaths_data()
{
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<bool>("cavrel");
    // The answers are, in order, the removal itself, Cavrel, and the account, which is declined in
    // both rows. The second row uses "yes", "Y" and "no" so that the longer and capital spellings
    // are covered as well.
    QTest::newRow("keep Cavrel") << QByteArray("y\nn\nn\n") << false;
    QTest::newRow("remove Cavrel") << QByteArray("yes\nY\nno\n") << true;
}

void TestUninstaller::removesExactlyTheListedPaths()
{
    QFETCH(QByteArray, answers);
    QFETCH(bool, cavrel);
    const Home h = freshHome(cavrel ? QStringLiteral("cavrel") : QStringLiteral("yes"));
    populate(h);
    UninstallCommand::install(h.data);
    const QString rel = h.root + u'/';
    const QSet<QString> before = tree(h.root);

    const Run run = runScript(h, answers);
    QCOMPARE(run.exitCode, 0);
    // The script's own folder goes last, from a detached shell, two seconds later.
    QVERIFY(waitUntilGone(h.data + u"/Velmora", 10000));

    QSet<QString> expectedGone;
    QStringList listed{h.data + u"/Tarnwick",
                       h.state + u"/Velmora",
                       h.cache + u"/com.velmora.app",
                       h.config + u"/Velmora",
                       h.home + u"/Applications/Velmora.AppImage",
                       h.data + u"/Velmora"};
    if (cavrel)
        listed << h.data + u"/Cavrel" << h.home + u"/.cavrel";
    // Cutting off the root and its slash turns an absolute path into the form tree() uses,
    // "data/Tarnwick" for example. below() then adds what was inside it before the run.
    for (const QString& path : listed)
        expectedGone += below(before, path.mid(rel.size()));
    const QSet<QString> after = tree(h.root);
    // Equality works both ways: a listed path that survived is missing on the left, and a
    // neighbour that was taken is extra there.
    QCOMPARE(before - after, expectedGone);
    // Nothing new but the Trash that received the app copy.
    const QSet<QString> added = after - before;
    for (const QString& path : added)
        QVERIFY2(path.startsWith(u"data/Trash"), qPrintable(path));

    QVERIFY2(run.output.contains(u"  removed runtime + data + state\n"), qPrintable(run.output));
    QVERIFY(run.output.contains(u"  removed caches, web storage, and crash reports\n"));
    QVERIFY(run.output.contains(u"  cleared preferences\n"));
    QVERIFY(run.output.contains(u"  removed keychain items\n"));
    // Together with the next check this demands exactly one of the two messages, the one that fits
    // the answer given.
    QCOMPARE(run.output.contains(u"  keeping Cavrel\n"), !cavrel);
    QCOMPARE(run.output.contains(u"  removed Cavrel\n"), cavrel);
    const QString copy = h.home + u"/Applications/Velmora.AppImage";
    // Either wording passes, because the app copy may go to the Trash or be deleted directly. The
    // check on added paths likewise accepts a run that created no Trash.
    QVERIFY(run.output.contains(u"  moved to Trash: " + copy + u'\n') ||
            run.output.contains(u"  removed: " + copy + u'\n'));
    QVERIFY(run.output.contains(u"\u2713 Velmora is fully removed"));
    QVERIFY(run.output.contains(
        u"  Kept your account. To delete it later: https://velmora.app/account/delete\n"));
}

void TestUninstaller::quitsOnlyTheInstalledCopy()
{
    const Home h = freshHome(QStringLiteral("quit"));
    const QString installed = h.home + u"/Applications/Velmora.AppImage";
    QDir().mkpath(h.home + u"/Applications");
    // A copy of sleep gives a real process whose executable is the installed path, and QFile::copy
    // carries the execute permission over.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), installed));
    // The installed copy, running.
    QProcess app;
    app.start(installed, {QStringLiteral("60")});
    QVERIFY(app.waitForStarted());
    // A process that merely names the path on its command line stays.
    QProcess bystander;
    // After -c and its command, the next argument becomes the shell's $0. The path thus appears
    // among the arguments while the program that runs is /bin/sh.
    bystander.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("sleep 60"), installed});
    QVERIFY(bystander.waitForStarted());

    const Run run = runScript(h, "y\nn\nn\n");
    QCOMPARE(run.exitCode, 0);
    // The app is a child of this test, so the wait also collects its exit status, which the next
    // check reads.
    QVERIFY(app.waitForFinished(5000));
    // Qt reports a process ended by a signal as CrashExit; had the 60 seconds simply run out, this
    // would be NormalExit.
    QCOMPARE(app.exitStatus(), QProcess::CrashExit); // ended by its signal
    QCOMPARE(bystander.state(), QProcess::Running);
    bystander.kill();
    bystander.waitForFinished();
    QVERIFY(waitUntilGone(h.data + u"/Velmora", 10000));
}

void TestUninstaller::removesNothingThroughAMount_data()
{
    QTest::addColumn<QString>("mountPoint"); // below the test's root
    QTest::addColumn<bool>("runtimeDir");    // XDG_RUNTIME_DIR set
    QTest::addColumn<bool>("unmountFails");
    QTest::addColumn<QString>("kept"); // the folder left whole, below the root; none: all go
    // Without a runtime folder the encrypted space is mounted inside Velmora's data folder.
    QTest::newRow("space in the data folder")
        << QStringLiteral("data/Velmora/Volumes/Velmora") << false << false << QString();
    // This mount lies outside the data folder, so the script can find it just through
    // XDG_RUNTIME_DIR, which the row sets to the "run" folder below the root.
    QTest::newRow("space in the runtime folder")
        << QStringLiteral("run/velmora/Velmora") << true << false << QString();
    QTest::newRow("a disk inside the runtime data")
        << QStringLiteral("data/Tarnwick/data") << false << false << QString();
    QTest::newRow("a disk that cannot be unmounted")
        << QStringLiteral("data/Tarnwick/data") << false << true << QStringLiteral("data/Tarnwick");
    QTest::newRow("a space that cannot be unmounted")
        << QStringLiteral("data/Velmora/Volumes/Velmora") << false << true
        << QStringLiteral("data/Velmora");
}

// What is mounted below a folder the uninstaller removes (the encrypted space's cipher folder,
// here bound from `disk`) is unmounted first and never loses a file; what cannot be unmounted
// keeps its folder whole.
void TestUninstaller::removesNothingThroughAMount()
{
    QFETCH(QString, mountPoint);
    QFETCH(bool, runtimeDir);
    QFETCH(bool, unmountFails);
    QFETCH(QString, kept);
    // The row's name becomes part of the folder, "mount-space-in-the-data-folder" for example, so
    // that rows do not share a home.
    const Home h =
        freshHome(u"mount-" + QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-'));
    populate(h);
    // The disk lies outside the folders to be removed. If one of its files vanishes, it was
    // deleted through the mount.
    const QString disk = h.root + u"/disk/Velmora.gocryptfs";
    writeFile(disk + u"/gocryptfs.conf", "conf");
    writeFile(disk + u"/AbCd/EfGh", "cipher text");
    // A bind mount needs an existing target. Where populate already filled that folder, the mount
    // hides its content from the script.
    QVERIFY(QDir().mkpath(h.root + u'/' + mountPoint));
    QMap<QString, QByteArray> standIns{{QStringLiteral("sleep"), "exit 0"}};
    // Both unmount commands are replaced, so falling back from one to the other fails too and the
    // script has to keep the folder.
    if (unmountFails) {
        standIns.insert(QStringLiteral("fusermount3"), "exit 1");
        standIns.insert(QStringLiteral("umount"), "exit 1");
    }
    const QString tools = toolsFolder(h.root, standIns);

    const std::optional<Run> run =
        runWithMount(h, disk, h.root + u'/' + mountPoint, tools, "y\nn\nn\n",
                     runtimeDir ? h.root + u"/run" : QString());
    if (!run)
        QSKIP("this system allows no private mount namespaces");
    // Success is expected even when a folder had to be kept. A failed bind shows up here as 97,
    // with its message in the output.
    QVERIFY2(run->exitCode == 0, qPrintable(run->output));
    if (kept.isEmpty()) {
        // The script's own folder goes last, from a detached shell.
        QVERIFY(waitUntilGone(h.data + u"/Velmora", 10000));
        QVERIFY(!QFileInfo::exists(h.data + u"/Tarnwick"));
        if (runtimeDir)
            QVERIFY(!QFileInfo::exists(h.root + u"/run/velmora"));
    } else {
        QVERIFY2(run->output.contains(u"  kept " + h.root + u'/' + kept +
                                      u": a disk is still mounted inside it\n"),
                 qPrintable(run->output));
        // The test looks from outside the namespace, where nothing is mounted, so this sees the
        // underlying folder itself.
        QVERIFY(QFileInfo::exists(h.root + u'/' + mountPoint));
    }
    // A bind mount shows the same files and not a copy, so a deletion made through it would be
    // visible at the disk's own path.
    QCOMPARE(fileContents(disk + u"/gocryptfs.conf"), QByteArray("conf"));
    QCOMPARE(fileContents(disk + u"/AbCd/EfGh"), QByteArray("cipher text"));
}

// Runs under tests/support/with-keyring.sh (a private bus with a real gnome-keyring daemon).
void TestUninstaller::realKeyringLosesExactlyTheAppsServices()
{
    if (qEnvironmentVariableIsEmpty("VELMORA_KEYRING_SESSION"))
        QSKIP("needs the private keyring session of with-keyring.sh");
    platform::LibsecretStore keyring;
    const QStringList services{
        QStringLiteral("io.velmora.ostrel"),     QStringLiteral("io.tovel.tarnwick.velmora"),
        QStringLiteral("io.velmora.ai"),         QStringLiteral("io.velmora.ai-key"),
        QStringLiteral("io.velmora.backup-key"), QStringLiteral("io.velmora.runner-volume")};
    for (const QString& service : services) {
        // Two accounts per service catch a removal that stops after the first match.
        QVERIFY(keyring.write(service, QStringLiteral("one"), "1").ok);
        QVERIFY(keyring.write(service, QStringLiteral("two"), "2").ok);
    }
    // This name extends a removed service name, so matching by prefix instead of the whole name
    // would delete it.
    const QString other = QStringLiteral("io.velmora.ostrel.other");
    QVERIFY(keyring.write(other, QStringLiteral("one"), "keep").ok);

    const Home h = freshHome(QStringLiteral("keyring"));
    QCOMPARE(uninstallWithSessionKeyring(h), std::optional(0));

    for (const QString& service : services)
        QVERIFY2(!keyring.firstAccount(service), qPrintable(service));
    QCOMPARE(keyring.read(other, QStringLiteral("one")).data, QByteArray("keep"));
    QVERIFY(waitUntilGone(h.data + u"/Velmora", 10000));
}

// Runs under tests/support/with-keyring.sh: a value planted under every declared setting (in the
// preferences file where the application keeps it) and every declared keyring item is gone.
void TestUninstaller::everyDeclaredItemIsRemoved()
{
    if (qEnvironmentVariableIsEmpty("VELMORA_KEYRING_SESSION"))
        QSKIP("needs the private keyring session of with-keyring.sh");
    const Home h = freshHome(QStringLiteral("declared"));
    const core::StoredItems items = storedItems();
    // The preferences file where the application puts it for this home.
    const QString relative =
        platform::Paths::preferencesFile().mid(platform::Paths::config().size());
    // The part cut out above keeps its leading slash: with config "/c", the file "/c/x/p.json"
    // gives "/x/p.json", which can be appended to this home's config folder directly.
    const QString preferencesFile = h.config + relative;
    {
        // The inner scope ends this object before the script runs, so it cannot hold or save the
        // planted values afterwards.
        platform::Preferences planted(preferencesFile);
        apptest::plantSettings(items.settings, planted);
        // Without this check a failed save would leave nothing on disk, and the test would pass
        // without having tested a removal.
        QVERIFY(planted.lastSaveError().isEmpty());
    }
    platform::LibsecretStore keyring;
    QVERIFY(apptest::plantKeyringItems(items.keyringItems, keyring));

    QCOMPARE(uninstallWithSessionKeyring(h), std::optional(0));

    // A new object has to load from the path again, so it cannot answer from the values planted in
    // memory.
    const platform::Preferences reread(preferencesFile);
    for (const core::SettingItem& setting : items.settings)
        QVERIFY2(!reread.contains(setting.key), qPrintable(setting.key));
    for (const core::KeyringItem& item : items.keyringItems)
        QVERIFY2(!apptest::holds(item, keyring), qPrintable(item.service));
    QVERIFY(waitUntilGone(h.data + u"/Velmora", 10000));
}

// Creates a QCoreApplication, so the tests need no display yet still have the event loop that
// qWait uses.
QTEST_GUILESS_MAIN(TestUninstaller)
#include "tst_uninstaller.moc"
