// The encrypted Runner space: its commands, how the configured space is found, the three
// unlock paths and what they log, and where its slow work runs. The tools are played by a
// fake process runner; tst_gocryptfsspace runs the real ones.

#include "storage/EncryptedVolume.h"

#include "EncryptedSpaceTools.h"
#include "core/Detach.h"
#include "core/ResumeLatch.h"
#include "platform/Preferences.h"
#include "support/Files.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/WaitFor.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <future>

using namespace std::chrono_literals;
using storage::EncryptedVolume;
using testsupport::EncryptedSpaceTools;

namespace {

// Reported by the fake findmnt for the disk and used as the keyring account. The log lines show
// only its first eight characters, "5e1f3c2a…".
const QString diskUuid = QStringLiteral("5e1f3c2a-77aa-4b1e-9d55-0c0ffee00001");
// The phrase as the user saved it, words joined by blanks. It is also the form in which the key is
// kept now.
const QString passphrase = QStringLiteral("acorn bolt cedar dune ember fox grove zinnia");
// How earlier versions made (and stored) the passphrase of the same phrase.
const QString earlierPassphrase = QStringLiteral("acorn-bolt-cedar-dune-ember-fox-grove-zinnia");

// One volume over fakes, with the disk "T7" mounted and nothing configured.
struct Fixture {
    // The volume keeps pointers to the runner, secrets, defaults and sleeper, and its log writes
    // into logLines. It is declared after them, so it is destroyed while they still exist.
    testsupport::FakeProcessRunner runner;
    testsupport::MemorySecretStore secrets;
    platform::Preferences defaults;
    // Stands in for the clock: with auto-advance a sleep ends at once, yet its length is recorded,
    // so tests can check a wait of seconds without spending it.
    testsupport::ManualSleeper sleeper;
    QStringList logLines;
    EncryptedSpaceTools tools;
    QString root;
    QString disk;
    std::unique_ptr<EncryptedVolume> volume;

    Fixture()
    {
        root = testsupport::freshTestFolder(QStringLiteral("space"));
        disk = root + u"/media/T7";
        // A real folder, since the code looks in the file system for the cipher folder on a disk,
        // see spaceOpensFromTheMountHoldingItsFolder().
        QDir().mkpath(disk);
        // Not created here: the unlock has to make it, with the right mode, and its absence is
        // what makes a listed mount look dead in staleMountIsTakenAwayFirst().
        tools.mountPoint = root + u"/run/velmora/Velmora";
        tools.disks.append({disk, QStringLiteral("/dev/sdb1"), QStringLiteral("ext4"), diskUuid});
        // The handler refers to this fixture's tools, so a test can change their script at any
        // time before a run. A test may also replace the handler and pass requests on to
        // tools.answer().
        tools.install(runner);
        sleeper.setAutoAdvance(true);
        EncryptedVolume::Dependencies dependencies;
        dependencies.processes = &runner;
        dependencies.secrets = &secrets;
        dependencies.defaults = &defaults;
        dependencies.log = [this](const QString& line) { logLines.append(line); };
        dependencies.sleeper = &sleeper;
        dependencies.mountPoint = tools.mountPoint;
        volume = std::make_unique<EncryptedVolume>(std::move(dependencies));
    }

    // Makes the disk the configured one without mounting anything. With withKey false the
    // preference names a disk whose key the keyring lacks.
    void configure(bool withKey = true)
    {
        defaults.setText(EncryptedVolume::configKey, diskUuid);
        if (withKey)
            secrets.write(EncryptedVolume::keychainService, diskUuid, passphrase.toUtf8());
    }

    // Puts the space in the mount listing without a gocryptfs run. The folder must exist as well,
    // or the mount counts as dead. The source is the cipher folder on the disk, which leads the
    // code back to the disk's UUID.
    void mountSpace()
    {
        QDir().mkpath(tools.mountPoint);
        tools.atMountPoint =
            EncryptedSpaceTools::Mount{tools.mountPoint, EncryptedVolume::cipherFolder(disk),
                                       EncryptedVolume::mountedFileSystemType, QString()};
    }

    // Gives every run but findmnt's, so a fusermount3 run is in the list too. The tests with an
    // empty list therefore also prove that nothing was unmounted.
    std::vector<core::ToolRun> gocryptfsRuns() const
    {
        std::vector<core::ToolRun> runs;
        for (const core::ToolRun& request : runner.requests()) {
            if (request.program != platform::MountTable::findmntProgram)
                runs.push_back(request);
        }
        return runs;
    }

    // Runs the automatic unlock and gives what its status heard.
    // Runs the automatic unlock and gives what its status heard once `expected` reports came
    // (a report expected to stay away is given a moment to show up).
    QStringList autoUnlock(int expected)
    {
        // Shared with the callback because the unlock is detached: it can still report after this
        // function has given up waiting and returned.
        auto heard = std::make_shared<QStringList>();
        core::detach(
            volume->autoUnlockIfConfigured([heard](const QString& text) { heard->append(text); }),
            "unlocking in a test");
        // The unlock runs as a task of its own; every tool answers at once.
        if (expected == 0) {
            // Something that should not happen cannot be waited for, so the event loop just runs
            // for 50 ms to let a wrong report arrive.
            QTest::qWait(50);
        } else {
            // qWait() runs the event loop, which the unlock needs to get on. After five seconds
            // the loop gives up, and the caller's comparison fails on the short list instead of
            // hanging.
            QDeadlineTimer deadline(5000);
            while (heard->size() < expected && !deadline.hasExpired())
                QTest::qWait(2);
        }
        // Lets events that are already queued run, so a report too many can show up in the list as
        // well.
        QCoreApplication::processEvents();
        return *heard;
    }
};

// Strips the common prefix from the log lines and checks it on the way. A line without it replaces
// the whole result, so the comparison fails and prints the offending line.
QStringList withoutPrefix(const QStringList& lines)
{
    QStringList result;
    for (const QString& line : lines) {
        if (!line.startsWith(u"volume-unlock: "))
            return {u"unprefixed: "_qs + line};
        // "volume-unlock: " is 15 characters long, with the blank at its end.
        result.append(line.mid(15));
    }
    return result;
}

} // namespace

// Each test works on fixtures of its own; where one has several blocks, a new block starts again
// with an empty keyring and no preference.
class TestEncryptedVolume final : public QObject {
    Q_OBJECT
private slots:
    void commandsAreExact();
    void configuredIdentifierIsFoundAndRemembered();
    void onlyAGocryptfsMountCounts();
    void unlockBeforeProvisioningLogsEachStep();
    void unlockThatNeverMountsWaitsTwelveSeconds();
    void unlockWithoutKeyOrDiskSaysSo();
    void unlockSkipsWhenNothingToDo();
    void staleMountIsTakenAwayFirst();
    void spaceOpensFromTheMountHoldingItsFolder();
    void automaticUnlockReportsOnce();
    void spaceOfAnEarlierVersionTakesTheSavedLine_data();
    void spaceOfAnEarlierVersionTakesTheSavedLine();
    void healRemountsOnlyAVanishedSpace();
    void cancelledHealStopsWaiting();
    void storedPassphraseReplacesTheOld();
    void utilityThreadIsLowPriorityWorker();
};

// Pins the command lines word for word, because the fake runner would accept wrong ones that the
// real tools refuse.
void TestEncryptedVolume::commandsAreExact()
{
    // The passphrase reaches gocryptfs on its standard input, never on its command line.
    const core::ToolRun create =
        EncryptedVolume::createPlan(u"/media/me/T7/Velmora.gocryptfs"_qs, u"a-b-c"_qs);
    QCOMPARE(create.title, u"Creating the encrypted “Velmora” space"_qs);
    QCOMPARE(create.program, u"/usr/bin/gocryptfs"_qs);
    QCOMPARE(create.arguments,
             (QStringList{u"-init"_qs, u"-q"_qs, u"--"_qs, u"/media/me/T7/Velmora.gocryptfs"_qs}));
    // The passphrase is ended by a line feed, which is added here and is not part of the key.
    QCOMPARE(create.standardInput, QByteArray("a-b-c\n"));
    // Output and errors are read as one stream, so the text of a failure is kept whichever of the
    // two gocryptfs writes to.
    QVERIFY(create.mergeOutput);
    const core::ToolRun unlock = EncryptedVolume::unlockPlan(
        u"/media/me/T7/Velmora.gocryptfs"_qs, u"/run/user/1000/velmora/Velmora"_qs, u"a-b-c"_qs);
    QCOMPARE(unlock.title, u"Unlocking the encrypted space"_qs);
    QCOMPARE(unlock.program, u"/usr/bin/gocryptfs"_qs);
    QCOMPARE(unlock.arguments,
             (QStringList{u"-q"_qs, u"--"_qs, u"/media/me/T7/Velmora.gocryptfs"_qs,
                          u"/run/user/1000/velmora/Velmora"_qs}));
    QCOMPARE(unlock.standardInput, QByteArray("a-b-c\n"));
    // One minute, after which a gocryptfs that does not end is given up.
    QCOMPARE(unlock.timeLimit, std::chrono::milliseconds(60'000));
    // The disk's path ends in "/" here; the result must not hold a double slash, since it is
    // compared with what the mount listing gives as source.
    QCOMPARE(EncryptedVolume::cipherFolder(u"/media/me/T7/"_qs),
             u"/media/me/T7/Velmora.gocryptfs"_qs);
}

// The order of the search: the preference, then the disk of the open space, then an account in the
// keyring. Whatever is found by the later two is written to the preference, so the next call can
// stop at the first.
void TestEncryptedVolume::configuredIdentifierIsFoundAndRemembered()
{
    {
        // An empty preference counts as none: the open space's disk is used and remembered.
        Fixture f;
        f.defaults.setText(EncryptedVolume::configKey, QString());
        // A different account in the keyring shows that the open space comes before it.
        f.secrets.write(EncryptedVolume::keychainService, u"other-uuid"_qs, "x");
        f.mountSpace();
        QCOMPARE(testsupport::waitFor(f.volume->configuredUUID()), std::optional(diskUuid));
        QCOMPARE(f.defaults.text(EncryptedVolume::configKey), std::optional(diskUuid));
    }
    {
        // Without an open space, the account of a stored passphrase.
        Fixture f;
        // The keyring is asked for any account of the service, so a lost preference can be
        // recovered while the disk is not even mounted.
        f.secrets.write(EncryptedVolume::keychainService, u"kept-uuid"_qs, "x");
        QCOMPARE(testsupport::waitFor(f.volume->configuredUUID()), std::optional(u"kept-uuid"_qs));
        QCOMPARE(f.defaults.text(EncryptedVolume::configKey), std::optional(u"kept-uuid"_qs));
    }
    {
        // A stored preference wins without asking anything.
        Fixture f;
        f.defaults.setText(EncryptedVolume::configKey, u"stored"_qs);
        QCOMPARE(testsupport::waitFor(f.volume->configuredUUID()), std::optional(u"stored"_qs));
        // Not even findmnt ran.
        QVERIFY(f.runner.requests().empty());
    }
    {
        Fixture f;
        QCOMPARE(testsupport::waitFor(f.volume->configuredUUID()), std::nullopt);
        // Finding nothing must leave the preference absent, not write an empty one.
        QVERIFY(!f.defaults.contains(EncryptedVolume::configKey));
    }
}

// Two questions that can differ: mountedVolumeUUID() asks whether the encrypted space is mounted
// and from which disk, while isMounted() asks only whether a live mount sits at the mount point.
void TestEncryptedVolume::onlyAGocryptfsMountCounts()
{
    Fixture f;
    f.mountSpace();
    QCOMPARE(testsupport::waitFor(f.volume->mountedVolumeUUID()), std::optional(diskUuid));
    QVERIFY(testsupport::waitFor(f.volume->isMounted()));
    // The space is open, but the phrase comes from the keyring, which has no key for this disk
    // yet.
    QCOMPARE(testsupport::waitFor(f.volume->currentRecoveryPhrase()), std::nullopt);
    f.secrets.write(EncryptedVolume::keychainService, diskUuid, passphrase.toUtf8());
    QCOMPARE(testsupport::waitFor(f.volume->currentRecoveryPhrase()), std::optional(passphrase));

    // A plain file system mounted there is no encrypted space, though something is mounted.
    f.tools.atMountPoint = EncryptedSpaceTools::Mount{f.tools.mountPoint, u"/dev/sdc1"_qs,
                                                      u"ext4"_qs, u"plain-uuid"_qs};
    // The plain file system has a UUID of its own, and it must not be taken for that of a disk
    // holding a space.
    QCOMPARE(testsupport::waitFor(f.volume->mountedVolumeUUID()), std::nullopt);
    QVERIFY(testsupport::waitFor(f.volume->isMounted()));
}

// The unlock that is awaited to its end, as opposed to the detached one behind autoUnlock(). It
// returns only once the mount is confirmed or the wait has run out.
void TestEncryptedVolume::unlockBeforeProvisioningLogsEachStep()
{
    Fixture f;
    f.configure();
    f.tools.gocryptfsOutput = "\n  mounted\n";
    // The fake counts down from 3: the first three findmnt runs after gocryptfs find 3, 2 and 1
    // left and list no mount, and the fourth finds 0 and lists it.
    f.tools.mountAfterListings = 3;
    testsupport::waitFor(f.volume->unlockAndWaitIfConfigured());

    const std::vector<core::ToolRun> runs = f.gocryptfsRuns();
    QCOMPARE(runs.size(), size_t(1));
    QCOMPARE(runs.front().program, u"/usr/bin/gocryptfs"_qs);
    QCOMPARE(runs.front().arguments,
             (QStringList{u"-q"_qs, u"--"_qs, f.disk + u"/Velmora.gocryptfs", f.tools.mountPoint}));
    // The passphrase goes on standard input only.
    QCOMPARE(runs.front().standardInput, passphrase.toUtf8() + '\n');
    // Mounted on the fourth look, 1.5 s after gocryptfs ended: three sleeps.
    QCOMPARE(f.sleeper.requests(), (std::vector<std::chrono::milliseconds>(3, 500ms)));
    // gocryptfs's output "\n  mounted\n" is logged trimmed, so one run stays one line in the log.
    QCOMPARE(withoutPrefix(f.logLines),
             (QStringList{u"configured (5e1f3c2a…), unmounted, key present — running gocryptfs"_qs,
                          u"gocryptfs exit=0 · mounted"_qs,
                          u"mount confirmed at "_qs + f.tools.mountPoint}));
    // The words at both ends of the phrase stand for the whole: the log may say that a key is
    // present, but not what it is.
    for (const QString& line : f.logLines)
        QVERIFY(!line.contains(u"acorn") && !line.contains(u"zinnia"));
    // The fixture did not make this folder, so the unlock did, and with access for the owner
    // alone.
    QVERIFY(QFileInfo(f.tools.mountPoint).isDir());
    QCOMPARE(testsupport::modeOf(f.tools.mountPoint), mode_t(0700));
}

// A failed gocryptfs run does not end the wait: the mount is still looked for until the time is
// up. That is 24 sleeps of 500 ms, which makes 12 s.
void TestEncryptedVolume::unlockThatNeverMountsWaitsTwelveSeconds()
{
    Fixture f;
    f.configure();
    f.tools.gocryptfsExit = 12;
    // 500 characters, of which the log line below keeps 200, so a talkative tool cannot flood the
    // log.
    f.tools.gocryptfsOutput = QByteArray(500, 'e');
    testsupport::waitFor(f.volume->unlockAndWaitIfConfigured());
    QCOMPARE(f.sleeper.requests().size(), size_t(24));
    QCOMPARE(f.sleeper.elapsed(), 12s);
    // mid(1) leaves out the first line, the one about the key being present, which
    // unlockBeforeProvisioningLogsEachStep() already checks.
    QCOMPARE(withoutPrefix(f.logLines).mid(1),
             (QStringList{u"gocryptfs exit=12 · "_qs + QString(200, u'e'),
                          u"STILL not mounted after unlock"_qs}));
}

// Two obstacles known before gocryptfs is started. Neither starts it, and the user hears a
// different status for each.
void TestEncryptedVolume::unlockWithoutKeyOrDiskSaysSo()
{
    {
        Fixture f;
        f.configure(false);
        testsupport::waitFor(f.volume->unlockAndWaitIfConfigured());
        QCOMPARE(withoutPrefix(f.logLines),
                 QStringList{u"configured (5e1f3c2a…) but NO passphrase in the keyring — cannot "
                             u"unlock"_qs});
        QVERIFY(f.gocryptfsRuns().empty());
        // The same fixture again through the automatic unlock. Nothing has changed in between, so
        // it meets the same missing key and reports it.
        QCOMPARE(f.autoUnlock(1), QStringList{EncryptedVolume::noKeyStatus});
    }
    {
        // The disk holding the space is not plugged in: nothing can mount it, so no wait.
        Fixture f;
        f.configure();
        // The listing now holds only the root file system, so the configured UUID matches no
        // mounted disk.
        f.tools.disks.clear();
        testsupport::waitFor(f.volume->unlockAndWaitIfConfigured());
        // The exit status -1 belongs to no process: the line keeps the usual form although
        // gocryptfs did not run.
        QCOMPARE(withoutPrefix(f.logLines).mid(1),
                 (QStringList{u"gocryptfs exit=-1 · the disk holding the space is not mounted"_qs,
                              u"STILL not mounted after unlock"_qs}));
        QVERIFY(f.gocryptfsRuns().empty());
        // The wait for the mount is skipped, since no run was started that could bring it up.
        QVERIFY(f.sleeper.requests().empty());
        QCOMPARE(f.autoUnlock(1), QStringList{EncryptedVolume::failedStatus});
    }
}

// Nothing configured and already open are both normal states: they are logged, but the status
// callback stays silent and no tool but findmnt runs.
void TestEncryptedVolume::unlockSkipsWhenNothingToDo()
{
    {
        Fixture f;
        testsupport::waitFor(f.volume->unlockAndWaitIfConfigured());
        QCOMPARE(
            withoutPrefix(f.logLines),
            QStringList{u"no configured UUID (defaults/disk/keyring all empty) — skipping"_qs});
        // No report is expected, so the helper waits its fixed moment instead of for a count.
        QCOMPARE(f.autoUnlock(0), QStringList{});
        QVERIFY(f.gocryptfsRuns().empty());
    }
    {
        Fixture f;
        f.configure();
        f.mountSpace();
        testsupport::waitFor(f.volume->unlockAndWaitIfConfigured());
        QCOMPARE(withoutPrefix(f.logLines), QStringList{u"already mounted — nothing to do"_qs});
        QCOMPARE(f.autoUnlock(0), QStringList{});
        QVERIFY(f.gocryptfsRuns().empty());
    }
}

// A dead mount has to be removed before the new one, as it still occupies the mount point. The
// test checks both runs and their order.
void TestEncryptedVolume::staleMountIsTakenAwayFirst()
{
    // The space's gocryptfs died: the mount is still listed but its folder does not answer
    // (here: is not there at all).
    Fixture f;
    f.configure();
    // Set by hand rather than with mountSpace(), which would also make the folder and so a live
    // mount.
    f.tools.atMountPoint = EncryptedSpaceTools::Mount{f.tools.mountPoint,
                                                      EncryptedVolume::cipherFolder(f.disk),
                                                      EncryptedVolume::mountedFileSystemType,
                                                      {}};
    // The listing alone is not believed: the folder has to answer too.
    QVERIFY(!testsupport::waitFor(f.volume->isMounted()));
    QCOMPARE(f.autoUnlock(1), QStringList{EncryptedVolume::unlockedStatus});
    const std::vector<core::ToolRun> runs = f.gocryptfsRuns();
    QCOMPARE(runs.size(), size_t(2));
    QCOMPARE(runs.at(0).program, u"/usr/bin/fusermount3"_qs);
    // "-u" unmounts and "-z" does so lazily, detaching the mount even while something still holds
    // it.
    QCOMPARE(runs.at(0).arguments, (QStringList{u"-u"_qs, u"-z"_qs, u"--"_qs, f.tools.mountPoint}));
    QCOMPARE(runs.at(1).program, u"/usr/bin/gocryptfs"_qs);
}

// The UUID alone does not settle where the space is, as both mounts share it. The code has to look
// for the cipher folder under each candidate.
void TestEncryptedVolume::spaceOpensFromTheMountHoldingItsFolder()
{
    // The disk's file system is mounted twice (a subvolume first); only the second mount's root
    // holds the encrypted folder.
    Fixture f;
    f.configure();
    const QString subvolume = f.root + u"/media/T7-home";
    QDir().mkpath(subvolume);
    // Prepended so that findmnt lists it before the right mount; code that took the first match
    // would go wrong here.
    f.tools.disks.prepend({subvolume, u"/dev/sdb1"_qs, u"btrfs"_qs, diskUuid});
    // Only the second mount gets the folder, which is the one difference the search can go by.
    QDir().mkpath(f.disk + u"/Velmora.gocryptfs");
    QCOMPARE(f.autoUnlock(1), QStringList{EncryptedVolume::unlockedStatus});
    QCOMPARE(f.gocryptfsRuns().size(), size_t(1));
    // The arguments are "-q", "--", the cipher folder and the mount point, so index 2 is the
    // cipher folder.
    QCOMPARE(f.gocryptfsRuns().front().arguments.at(2), f.disk + u"/Velmora.gocryptfs");
}

// One unlock gives one report, of success or of failure, and a single gocryptfs run suffices when
// the key opens the space at once.
void TestEncryptedVolume::automaticUnlockReportsOnce()
{
    Fixture f;
    f.configure();
    QCOMPARE(f.autoUnlock(1), QStringList{EncryptedVolume::unlockedStatus});
    QCOMPARE(f.gocryptfsRuns().size(), size_t(1));
    QCOMPARE(f.gocryptfsRuns().front().standardInput, passphrase.toUtf8() + '\n');

    // With exit status 1 the fake brings up no mount, so the wait runs out, in no real time, and
    // the failure is reported.
    Fixture failing;
    failing.configure();
    failing.tools.gocryptfsExit = 1;
    QCOMPARE(failing.autoUnlock(1), QStringList{EncryptedVolume::failedStatus});
}

// The inputs column tells the runs apart by their lines: a mount is given one line, the
// passphrase, and a change is given two, the old one and then the new one.
void TestEncryptedVolume::spaceOfAnEarlierVersionTakesTheSavedLine_data()
{
    QTest::addColumn<QString>("stored");     // in the keyring
    QTest::addColumn<QString>("opensWith");  // the space's passphrase
    QTest::addColumn<QStringList>("inputs"); // what gocryptfs is given, run after run
    QTest::addColumn<int>("passwdExit");     // of the change to the saved line
    QTest::addColumn<QString>("keyringAfter");
    QTest::addColumn<QString>("opensAfter");
    const QString saved = passphrase + u'\n';
    const QString earlier = earlierPassphrase + u'\n';
    // The stored key opens the space on the first run. The second run changes the passphrase,
    // after which the keyring and the space both take the line with blanks.
    QTest::newRow("stored and made with \"-\"")
        << earlierPassphrase << earlierPassphrase << QStringList{earlier, earlier + saved} << 0
        << passphrase << passphrase;
    // The change of the passphrase failed before: the keyring still holds the old writing.
    QTest::newRow("stored with \"-\", already changed")
        << earlierPassphrase << passphrase << QStringList{earlier, saved} << 0 << passphrase
        << passphrase;
    // The space is open by then, so a failed change is no failed unlock. The keyring must keep the
    // old writing, because the space still takes only that one; the change can be tried again at a
    // later unlock.
    QTest::newRow("the change fails")
        << earlierPassphrase << earlierPassphrase << QStringList{earlier, earlier + saved} << 1
        << earlierPassphrase << earlierPassphrase;
}

// A space made with the words joined by "-" still opens, and from then on opens with the line
// the user saved (blanks), by hand too.
void TestEncryptedVolume::spaceOfAnEarlierVersionTakesTheSavedLine()
{
    QFETCH(QString, stored);
    QFETCH(QString, opensWith);
    QFETCH(QStringList, inputs);
    QFETCH(int, passwdExit);
    QFETCH(QString, keyringAfter);
    QFETCH(QString, opensAfter);
    Fixture f;
    // Not done with configure(), which would store the writing with blanks instead of the row's
    // own.
    f.defaults.setText(EncryptedVolume::configKey, diskUuid);
    f.secrets.write(EncryptedVolume::keychainService, diskUuid, stored.toUtf8());
    f.tools.passphrase = opensWith.toUtf8();
    // Replaces the handler installed by the fixture. Only a change that is meant to fail is
    // answered here; setting gocryptfsExit instead would make the mount fail as well. The rest
    // goes to the tools, which refuse a wrong passphrase with status 12.
    f.runner.setHandler([&f, passwdExit](const core::ToolRun& request) {
        if (request.arguments.contains(u"-passwd") && passwdExit != 0)
            return testsupport::FakeProcessRunner::exited(passwdExit, "cannot write");
        return f.tools.answer(request);
    });

    // The same status in all three rows, also where the change of the passphrase fails.
    QCOMPARE(f.autoUnlock(1), QStringList{EncryptedVolume::unlockedStatus});
    QStringList given;
    for (const core::ToolRun& run : f.gocryptfsRuns())
        given.append(QString::fromUtf8(run.standardInput));
    QCOMPARE(given, inputs);
    const QString cipher = EncryptedVolume::cipherFolder(f.disk);
    // Two line feeds in the last input mark a change of the passphrase, whose command line is then
    // checked. In the "already changed" row the last input has one line, so there is none to
    // check.
    if (inputs.size() > 1 && inputs.last().count(u'\n') == 2)
        QCOMPARE(f.gocryptfsRuns().back().arguments,
                 (QStringList{u"-passwd"_qs, u"-q"_qs, u"--"_qs, cipher}));
    // The keyring and the space are compared separately: a key that no longer fits its space would
    // lock the user out at the next automatic unlock.
    QCOMPARE(QString::fromUtf8(f.secrets.read(EncryptedVolume::keychainService, diskUuid).data),
             keyringAfter);
    QCOMPARE(f.tools.passphrase, std::optional(opensAfter.toUtf8()));
}

// Healing acts only if hosting runs, a space is configured and its mount is gone. The blocks take
// these away in turn, and the result says whether a remount took place.
void TestEncryptedVolume::healRemountsOnlyAVanishedSpace()
{
    const auto heal = [](Fixture& f, bool hostingRunning, QStringList& heard) {
        const bool remounted = testsupport::waitFor(f.volume->healIfNeeded(
            hostingRunning, [&heard](const QString& text) { heard.append(text); }, {}));
        // Gives a report that should not come a moment to arrive before the caller looks at the
        // list.
        QTest::qWait(50);
        return remounted;
    };
    {
        Fixture f;
        f.configure();
        QStringList heard;
        QVERIFY(heal(f, true, heard));
        // The user first hears that the space dropped out, then that it is back, in this order.
        QCOMPARE(heard,
                 (QStringList{EncryptedVolume::droppedStatus, EncryptedVolume::unlockedStatus}));
    }
    {
        Fixture f;
        f.configure();
        QStringList heard;
        // Without hosting nothing needs the space, so its absence is left alone and not reported.
        QVERIFY(!heal(f, false, heard));
        // Now hosting runs but the space is there, which is the other half of the condition.
        f.mountSpace();
        QVERIFY(!heal(f, true, heard));
        QVERIFY(heard.isEmpty());
        QVERIFY(f.gocryptfsRuns().empty());
    }
    {
        // Nothing is configured, so a missing mount is not a lost space.
        Fixture f;
        QStringList heard;
        QVERIFY(!heal(f, true, heard));
        QVERIFY(heard.isEmpty());
    }
    {
        // Cancelled while it looked: no remount.
        Fixture f;
        f.configure();
        core::CancelToken cancel;
        // Cancelled before the call, so the heal starts with a token that is already set and must
        // give up without a report.
        cancel.cancel();
        QStringList heard;
        QVERIFY(!testsupport::waitFor(f.volume->healIfNeeded(
            true, [&heard](const QString& text) { heard.append(text); }, cancel)));
        QVERIFY(heard.isEmpty());
    }
}

// The heal is stuck on a tool that never answers, so it can only end if the cancellation wakes it.
// Checking the token between steps would not be enough, as the step in hand never finishes.
void TestEncryptedVolume::cancelledHealStopsWaiting()
{
    // A runner whose tools never end (a hung findmnt).
    struct HungRunner final : core::ProcessRunner {
        // Nothing in the test resumes this latch, so whoever awaits run() stays suspended.
        core::detail::ResumeLatch never;
        QCoro::Task<core::ProcessResult> run(core::ToolRun) override
        {
            co_await never;
            // Not reached, but the coroutine needs a result to return.
            co_return core::ProcessResult{};
        }
    };
    Fixture f;
    f.configure();
    auto hung = std::make_unique<HungRunner>();
    EncryptedVolume::Dependencies dependencies;
    dependencies.processes = hung.get();
    dependencies.secrets = &f.secrets;
    dependencies.defaults = &f.defaults;
    dependencies.sleeper = &f.sleeper;
    dependencies.mountPoint = f.tools.mountPoint;
    // A second volume over the fixture's keyring, preferences and sleeper; only its runner
    // differs, so the configured disk and key are the same.
    EncryptedVolume volume(std::move(dependencies));
    core::CancelToken cancel;
    // Fires from the event loop that waitFor() runs, at a time when the heal is already waiting
    // for findmnt. The captured copy of the token cancels the one passed below.
    QTimer::singleShot(20, [cancel] { cancel.cancel(); });
    QStringList heard;
    // The outcome is false, the same as for a heal that had nothing to do, and the missing mount
    // is not reported since it was never established.
    QVERIFY(!testsupport::waitFor(volume.healIfNeeded(
        true, [&heard](const QString& text) { heard.append(text); }, cancel)));
    QVERIFY(heard.isEmpty());
    // The hung look is left suspended for good; its runner must outlive it.
    hung.release();
}

// Storing under the same account overwrites, so a disk has one key and the latest counts.
void TestEncryptedVolume::storedPassphraseReplacesTheOld()
{
    Fixture f;
    QVERIFY(testsupport::waitFor(f.volume->storePassphrase(u"first"_qs, diskUuid)));
    QVERIFY(testsupport::waitFor(f.volume->storePassphrase(passphrase, diskUuid)));
    QCOMPARE(testsupport::waitFor(f.volume->loadPassphrase(diskUuid)), std::optional(passphrase));
    QCOMPARE(f.secrets.firstAccount(EncryptedVolume::keychainService), std::optional(diskUuid));
    // From here on the fake keyring refuses writes; the key stored before stays in place.
    f.secrets.failWrites = true;
    QVERIFY(!testsupport::waitFor(f.volume->storePassphrase(passphrase, u"other"_qs)));
    f.secrets.failReads = true;
    // The key is still there but cannot be read. The caller gets the same answer as for no key,
    // not an error.
    QCOMPARE(testsupport::waitFor(f.volume->loadPassphrase(diskUuid)), std::nullopt);
}

// Slow work must leave the calling thread and run at low priority, so both the thread and its
// priority are checked.
void TestEncryptedVolume::utilityThreadIsLowPriorityWorker()
{
    // Carries the findings back to the test's thread, where the comparisons are made.
    std::promise<std::pair<QThread*, QThread::Priority>> ran;
    auto result = ran.get_future();
    storage::EncryptedVolume::startOnUtilityThread([&ran] {
        // The priority is read while the thread runs, because QThread::priority() no longer gives
        // the set value once a thread has ended.
        ran.set_value({QThread::currentThread(), QThread::currentThread()->priority()});
    });
    // Bounds the wait to five seconds; get() alone would block for good if the work never ran.
    QCOMPARE(result.wait_for(5s), std::future_status::ready);
    const auto [thread, priority] = result.get();
    // The pointer is only compared, not followed, since the worker may have ended by now.
    QVERIFY(thread != QThread::currentThread());
    QCOMPARE(priority, QThread::LowPriority);
}

// A QCoreApplication is enough: the tests need its event loop for timers and coroutines, but no
// display.
QTEST_GUILESS_MAIN(TestEncryptedVolume)
#include "tst_encryptedvolume.moc"
