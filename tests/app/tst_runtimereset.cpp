/*
 * Checks the full reset that arm() leaves for a later run: what it removes, what it spares and how
 * it reports. In a typical test freshFolders() clears a scratch home, makeFile() plants files,
 * arm() sets a mark in a Preferences object, and run() or perform() carries out the reset. run()
 * hands over recording callbacks, so the test can compare the calls afterwards with what targets()
 * lists. Arming has to come first, as runIfArmed() returns false and leaves everything alone
 * without the mark. The later tests go wider and cover a bound disk, the report's wording, the
 * setup log and the launch steps.
 */
#include "StoredItemsFixture.h"

#include "app/LaunchSteps.h"
#include "app/RuntimeReset.h"
#include "app/StoredItemsCatalogue.h"
#include "platform/Preferences.h"
#include "support/MemorySecretStore.h"
#include "support/PrivateMounts.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace app;
using Status = RuntimeReset::Outcome::Status;

namespace {

// A home with the app's folders below XDG-style roots, like the test runner's own.
AppFolders freshFolders(const QString& name)
{
    // The name keeps one test's home apart from another's. Two tests sharing a name would wipe
    // each other's files.
    const QString root = testsupport::scratchRoot() + u"/reset-" + name;
    // Clears what an earlier run or data row left. The roots are not created again here, so a
    // target folder exists only if the test plants something in it.
    QDir(root).removeRecursively();
    // Filled by position: application support, logs, caches, config. Swapping two would send the
    // planted files to folders the reset does not look at.
    return {root + u"/data", root + u"/state", root + u"/cache", root + u"/config"};
}

// A failed QVERIFY in here returns from this helper only. The test is marked as failed but carries
// on without the file.
void makeFile(const QString& path)
{
    // Everything before the last slash is created first, so ".../Tarnwick/data/x" makes
    // ".../Tarnwick/data". The path must contain a slash.
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// What the reset's callbacks were given, in call order. completions holds one list per call, so a
// test can tell "called once with three outcomes" from "called three times".
struct Calls {
    QStringList keychain;
    QStringList domains;
    QList<QList<RuntimeReset::Outcome>> completions;
};

// Runs an armed reset with recorders in place of the real keyring and preference removal, and
// passes on whether it ran. A test can swap `files` to make a removal fail.
bool run(const AppFolders& folders, platform::Preferences& defaults, Calls& calls,
         const RuntimeReset::FileOperations& files = RuntimeReset::FileOperations::standard())
{
    // The lambdas hold `calls` and `defaults` by reference, and the tests read `calls` as soon as
    // this returns, so they count on the callbacks having run by then.
    return RuntimeReset::runIfArmed(
        folders, defaults, files, [&](const QString& s) { calls.keychain.append(s); },
        [&](const QString& d) {
            calls.domains.append(d);
            // Plays the part of removing the whole domain. The mark goes with it, so a test that
            // must show the reset dropping the mark by itself passes an empty callback instead.
            defaults.removeAll();
        },
        [&](const QList<RuntimeReset::Outcome>& outcomes) { calls.completions.append(outcomes); });
}

} // namespace

class TestRuntimeReset final : public QObject {
    Q_OBJECT
private slots:
    void targetsAreExactlyTheThreeFolders();
    void notArmedTouchesNothing_data();
    void notArmedTouchesNothing();
    void armedRemovesTheTargetsAndNothingElse();
    void absentFoldersReportClean();
    void aFailedFolderDoesNotStopTheRest();
    void aMountedDiskBelowAFolderKeepsItsFiles();
    void reportText();
    void setupLogHoldsOnlyTheNewEntry();
    void armedLaunchClearsEveryDeclaredItem();
};

void TestRuntimeReset::targetsAreExactlyTheThreeFolders()
{
    const AppFolders folders{QStringLiteral("/d"), QStringLiteral("/l"), QStringLiteral("/c"),
                             QStringLiteral("/cfg")};
    // The order matters as well as the content: other tests index directories[0] to [2] as
    // application support, logs and caches. Nothing below "/cfg" is listed, so the preferences go
    // through the domain and not as a folder.
    const RuntimeReset::Targets expected{
        {QStringLiteral("/d/Tarnwick"), QStringLiteral("/l/Velmora"),
         QStringLiteral("/c/com.velmora.app")},
        QStringLiteral("com.velmora.app"),
        {QStringLiteral("io.velmora.ostrel"), QStringLiteral("io.tovel.tarnwick.velmora"),
         QStringLiteral("io.velmora.ai-key")}};
    QCOMPARE(RuntimeReset::targets(folders), expected);
}

void TestRuntimeReset::notArmedTouchesNothing_data()
{
    QTest::addColumn<int>("stored"); // -1 absent, 0 false, 2 text "true"
    QTest::newRow("absent") << -1;
    QTest::newRow("false") << 0;
    // The text "true" is not the boolean true. A reading that converted text would start a reset
    // here.
    QTest::newRow("not a truth value") << 2;
}

void TestRuntimeReset::notArmedTouchesNothing()
{
    QFETCH(int, stored);
    // The three rows share this folder name, which works because each call wipes it first.
    const AppFolders folders = freshFolders(QStringLiteral("unarmed"));
    makeFile(folders.applicationSupport + u"/Tarnwick/data/x");
    platform::Preferences defaults;
    // The value -1 matches neither branch and leaves the key unset.
    if (stored == 0)
        defaults.setBool(RuntimeReset::pendingSetting().key, false);
    else if (stored == 2)
        defaults.setText(RuntimeReset::pendingSetting().key, QStringLiteral("true"));
    // An unrelated setting as a witness: the domain callback in run() would wipe it, so finding it
    // below shows that the preferences were not cleared.
    defaults.setText(QStringLiteral("appearance"), QStringLiteral("dark"));
    Calls calls;
    QVERIFY(!run(folders, defaults, calls));
    QVERIFY(QFile::exists(folders.applicationSupport + u"/Tarnwick/data/x"));
    QVERIFY(calls.keychain.isEmpty() && calls.domains.isEmpty() && calls.completions.isEmpty());
    QCOMPARE(defaults.text(QStringLiteral("appearance")), std::optional(QStringLiteral("dark")));
}

void TestRuntimeReset::armedRemovesTheTargetsAndNothingElse()
{
    const AppFolders folders = freshFolders(QStringLiteral("armed"));
    makeFile(folders.applicationSupport + u"/Tarnwick/guest-build/ubuntu.img");
    makeFile(folders.logs + u"/Velmora/setup.log");
    makeFile(folders.caches + u"/com.velmora.app/crash-reports/a.json");
    // What stays: the uninstaller's folder, neighbours with similar names, other apps.
    const QStringList kept{folders.applicationSupport + u"/Velmora/Uninstall Velmora.command",
                           folders.applicationSupport + u"/Tarnwick2/x",
                           folders.logs + u"/VelmoraOther/x", folders.caches + u"/other/x",
                           folders.config + u"/Velmora/preferences.json"};
    for (const QString& path : kept)
        makeFile(path);
    // A link inside a target is removed, never followed.
    const QString outside = folders.applicationSupport + u"/outside/keep.txt";
    // This file sits beside Tarnwick and is reached from inside it only through the link made
    // next.
    makeFile(outside);
    // QFile::link() takes the existing path first and the new link second. The Tarnwick folder
    // must already be there, which the first makeFile() saw to.
    QVERIFY(QFile::link(folders.applicationSupport + u"/outside",
                        folders.applicationSupport + u"/Tarnwick/link"));

    platform::Preferences defaults;
    RuntimeReset::arm(defaults);
    QVERIFY(RuntimeReset::isArmed(defaults));
    defaults.setText(QStringLiteral("appearance"), QStringLiteral("dark"));
    Calls calls;
    QVERIFY(run(folders, defaults, calls));

    const RuntimeReset::Targets targets = RuntimeReset::targets(folders);
    for (const QString& dir : targets.directories)
        QVERIFY2(!QFileInfo::exists(dir), qPrintable(dir));
    for (const QString& path : kept)
        QVERIFY2(QFile::exists(path), qPrintable(path));
    QVERIFY(QFile::exists(outside));
    QCOMPARE(calls.keychain, targets.keychainServices);
    QCOMPARE(calls.domains, QStringList{QStringLiteral("com.velmora.app")});
    QVERIFY(!defaults.contains(RuntimeReset::pendingSetting().key));
    // The domain callback emptied the preferences, so no keys here means that nothing was written
    // back after it.
    QVERIFY(defaults.keys().isEmpty());
    QCOMPARE(calls.completions.size(), 1);
    // One outcome per folder in the order of targets(), with an empty detail where the removal
    // worked.
    const QList<RuntimeReset::Outcome> expected{{targets.directories[0], Status::removed, {}},
                                                {targets.directories[1], Status::removed, {}},
                                                {targets.directories[2], Status::removed, {}}};
    QCOMPARE(calls.completions.first(), expected);
    QVERIFY(!run(folders, defaults, calls)); // not repeated
}

void TestRuntimeReset::absentFoldersReportClean()
{
    const AppFolders folders = freshFolders(QStringLiteral("absent"));
    platform::Preferences defaults;
    RuntimeReset::arm(defaults);
    // Calls perform() directly to get the outcomes back. Both callbacks are empty, so the mark
    // found gone at the end was dropped by perform() itself.
    const QList<RuntimeReset::Outcome> outcomes = RuntimeReset::perform(
        folders, defaults, RuntimeReset::FileOperations::standard(), [](const QString&) {},
        [](const QString&) {});
    QCOMPARE(outcomes.size(), 3);
    for (const RuntimeReset::Outcome& outcome : outcomes)
        QCOMPARE(outcome.status, Status::absent);
    // A folder that was not there counts as clean, not as a failure.
    QVERIFY(RuntimeReset::reportText(outcomes).endsWith(
        u"Result: CLEAN \u2014 the next launch reinstalls from scratch."));
    QVERIFY(!RuntimeReset::isArmed(defaults));
}

void TestRuntimeReset::aFailedFolderDoesNotStopTheRest()
{
    const AppFolders folders = freshFolders(QStringLiteral("locked"));
    // Has to match the path from targets() to the letter, or the replacement below would pass it
    // on and nothing would fail.
    const QString locked = folders.applicationSupport + u"/Tarnwick";
    makeFile(locked + u"/guest-build/ubuntu.img");
    makeFile(folders.logs + u"/Velmora/setup.log");
    makeFile(folders.caches + u"/com.velmora.app/x");
    RuntimeReset::FileOperations files = RuntimeReset::FileOperations::standard();
    // Copied before the member is replaced. Calling files.removeRecursively from inside the new
    // lambda would call that lambda again without end.
    const auto standardRemove = files.removeRecursively;
    // A returned text means the removal failed and becomes the outcome's detail.
    files.removeRecursively = [&](const QString& path) -> std::optional<QString> {
        if (path == locked) // as a running virtual machine holding its disk would
            return QStringLiteral("Device or resource busy");
        return standardRemove(path);
    };
    platform::Preferences defaults;
    RuntimeReset::arm(defaults);
    Calls calls;
    QVERIFY(run(folders, defaults, calls, files));
    const QList<RuntimeReset::Outcome> outcomes = calls.completions.first();
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    QCOMPARE(outcomes[0], (RuntimeReset::Outcome{locked, Status::failed,
                                                 QStringLiteral("Device or resource busy")}));
    QCOMPARE(outcomes[1].status, Status::removed);
    QCOMPARE(outcomes[2].status, Status::removed);
    // The keyring services are still cleared although the first folder failed.
    QCOMPARE(calls.keychain.size(), 3);
    // A failed reset is not repeated.
    QVERIFY(!defaults.contains(RuntimeReset::pendingSetting().key));
    QVERIFY(QFile::exists(locked + u"/guest-build/ubuntu.img"));
}

void TestRuntimeReset::aMountedDiskBelowAFolderKeepsItsFiles()
{
    const AppFolders folders = freshFolders(QStringLiteral("mounted"));
    const QString tarnwick = folders.applicationSupport + u"/Tarnwick";
    const QString mountPoint = tarnwick + u"/data/space";
    // Lies beside this test's home and not below it, so freshFolders() does not clear it and the
    // next line has to.
    const QString disk = testsupport::scratchRoot() + u"/reset-mounted-disk";
    QDir(disk).removeRecursively();
    makeFile(disk + u"/Velmora/buckets/b1/index.html");
    makeFile(tarnwick + u"/guest-build/ubuntu.img");
    // The folder must exist before the disk can be bound onto it.
    QVERIFY(QDir().mkpath(mountPoint));
    // The result leaves as a number: 0 when the folder was reported as failed, 1 for any other
    // status, 2 when the bind did not work. No number at all means private mounts could not be
    // had, and the test is skipped.
    const std::optional<int> answer = testsupport::inPrivateMounts([&]() -> int {
        if (!testsupport::bindFolder(disk, mountPoint))
            return 2;
        platform::Preferences defaults;
        RuntimeReset::arm(defaults);
        const QList<RuntimeReset::Outcome> outcomes = RuntimeReset::perform(
            folders, defaults, RuntimeReset::FileOperations::standard(), [](const QString&) {},
            [](const QString&) {});
        // value(0) gives a default outcome for an empty list, where outcomes[0] would be out of
        // range.
        return outcomes.value(0).status == Status::failed ? 0 : 1;
    });
    if (!answer)
        QSKIP("this system allows no private mount namespaces");
    QCOMPARE(*answer, 0); // reported as not removed
    // Looks at the disk by its own path. A removal that went through the mount point would have
    // deleted this file.
    QVERIFY(QFile::exists(disk + u"/Velmora/buckets/b1/index.html"));
}

void TestRuntimeReset::reportText()
{
    const QList<RuntimeReset::Outcome> outcomes{
        {QStringLiteral("/a"), Status::removed, {}},
        {QStringLiteral("/b"), Status::absent, {}},
        {QStringLiteral("/c"), Status::failed, QStringLiteral("Permission denied")}};
    // Labels are padded to nine characters so the paths line up: "removed" takes two spaces,
    // "absent" and "FAILED" three. Only the failed line counts towards "1 item(s)"; the absent one
    // does not.
    QCOMPARE(
        RuntimeReset::reportText(outcomes),
        QStringView(u"Reset report:\n"
                    u"  \u2713 removed  /a\n"
                    u"  \u00b7 absent   /b\n"
                    u"  \u2717 FAILED   /c \u2014 Permission denied\n"
                    u"Result: INCOMPLETE \u2014 1 item(s) could not be removed.\n"
                    u"Fix: fully quit Velmora first (a live VM keeps the runtime image locked), "
                    u"check folder permissions, then reset again."));
    // With no outcomes nothing failed, so the result is CLEAN. The report has no newline at its
    // end.
    QCOMPARE(RuntimeReset::reportText({}),
             QStringView(
                 u"Reset report:\nResult: CLEAN \u2014 the next launch reinstalls from scratch."));
}

void TestRuntimeReset::setupLogHoldsOnlyTheNewEntry()
{
    const AppFolders folders = freshFolders(QStringLiteral("log"));
    // Its content is "x", so a log that was appended to and not replaced would fail the
    // startsWith() check below.
    makeFile(folders.logs + u"/Velmora/setup.log"); // an older log, removed by the reset
    platform::Preferences defaults;
    RuntimeReset::arm(defaults);
    const QDateTime now(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC);
    QString diagnostics;
    QVERIFY(RuntimeReset::runIfArmed(
        folders, defaults, RuntimeReset::FileOperations::standard(), [](const QString&) {},
        [](const QString&) {},
        [&](const QList<RuntimeReset::Outcome>& outcomes) {
            // Runs once the folders are gone, so the Velmora log folder is made anew. Written any
            // earlier, the entry would be deleted with the old log.
            RuntimeReset::defaultOnComplete(outcomes, folders.logs, now,
                                            [&](const QString& report) { diagnostics = report; });
        }));
    QFile log(folders.logs + u"/Velmora/setup.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.startsWith(u"2025-03-04T05:06:07Z full reset ran\nReset report:\n"),
             qPrintable(text));
    // The report names the very folder the log now lies in: it was removed first and then created
    // again for this entry.
    QVERIFY(text.contains(u"  \u2713 removed  " + folders.logs + u"/Velmora\n"));
    QVERIFY(text.endsWith(u"Result: CLEAN \u2014 the next launch reinstalls from scratch.\n"));
    // The diagnostics text starts at the report itself, without the line that carries the time.
    QVERIFY(diagnostics.startsWith(u"Reset report:"));
}

// The launch step as the application runs it: every declared setting goes with the preferences,
// every keyring item the reset names goes, and the items it keeps (the backup identity, the
// encrypted space's passphrases, the uninstaller-only service) stay.
void TestRuntimeReset::armedLaunchClearsEveryDeclaredItem()
{
    const AppFolders folders = freshFolders(QStringLiteral("declared"));
    const QString preferencesFile = folders.config + u"/Velmora/preferences.json";
    const core::StoredItems items = storedItems();
    testsupport::MemorySecretStore keyring;
    {
        platform::Preferences planted(preferencesFile);
        apptest::plantSettings(items.settings, planted);
        QVERIFY(apptest::plantKeyringItems(items.keyringItems, keyring));
        // Armed after planting, so that a planted value for the same key could not replace the
        // mark.
        RuntimeReset::arm(planted);
        // The next object knows only what reached the file. If saving had failed, the mark would
        // be lost and the reset would not run.
        QVERIFY(planted.lastSaveError().isEmpty());
    }

    platform::Preferences preferences(preferencesFile);
    LaunchStepContext launch;
    launch.folders = folders;
    launch.preferences = &preferences;
    launch.secrets = &keyring;
    // Answers the prompt with false at once, so the launch steps do not wait for a person.
    launch.runDestructiveResetFlow = [](const LaunchReset::PromptCopy&) -> QCoro::Task<bool> {
        co_return false;
    };
    // Does nothing, so the test process does not start itself again.
    launch.relaunchSelf = [] {};
    QCOMPARE(testsupport::waitFor(runLaunchSteps(launch)), LaunchStepsResult::continued);

    // Opened from the file once more, to check what was saved and not what `preferences` holds in
    // memory.
    const platform::Preferences reread(preferencesFile);
    for (const core::SettingItem& setting : items.settings)
        QVERIFY2(!reread.contains(setting.key), qPrintable(setting.key));
    int kept = 0;
    for (const core::KeyringItem& item : items.keyringItems) {
        // Checks both directions: an item marked removedByReset must be gone, any other must still
        // be there.
        QVERIFY2(apptest::holds(item, keyring) == !item.removedByReset, qPrintable(item.service));
        kept += item.removedByReset ? 0 : 1;
    }
    QVERIFY(kept > 0); // the reset has items to keep, and kept them
}

// Needs no display: the application object it creates is a QCoreApplication.
QTEST_GUILESS_MAIN(TestRuntimeReset)
#include "tst_runtimereset.moc"
