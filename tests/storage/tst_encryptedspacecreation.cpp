// Turning a chosen disk into the encrypted Runner space: the commands, what is stored, the
// progress lines, each failure's text, and when an open space is adopted instead.

#include "storage/EncryptedSpaceCreation.h"

#include "EncryptedSpaceTools.h"
#include "platform/Preferences.h"
#include "support/Files.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/WaitFor.h"

#include <QSignalSpy>
#include <QTest>

using storage::EncryptedSpaceCreation;
using storage::EncryptedVolume;
using storage::RecoveryPhrase;
using testsupport::EncryptedSpaceTools;

namespace {

// The one identifier that ties a test together: the fake findmnt reports it for the disk, the
// keyring files the passphrase under it, and the preference stores it.
const QString diskUuid = QStringLiteral("5e1f3c2a-77aa-4b1e-9d55-0c0ffee00001");
// Eight words whose passphrase() is the words joined by blanks, "acorn bolt … zinnia". The tests
// spell that line out rather than call passphrase() where the exact bytes matter.
const RecoveryPhrase phrase(QStringList{u"acorn"_qs, u"bolt"_qs, u"cedar"_qs, u"dune"_qs,
                                        u"ember"_qs, u"fox"_qs, u"grove"_qs, u"zinnia"_qs});

// One creation flow over fakes. The volume and the creation are declared after the runner,
// secrets, defaults, sleeper and tools they point to, so they are destroyed first. A Fixture must
// stay where it was built: the runner's handler and the title connection hold addresses inside it.
struct Fixture {
    testsupport::FakeProcessRunner runner;
    testsupport::MemorySecretStore secrets;
    platform::Preferences defaults;
    testsupport::ManualSleeper sleeper; // the waits for the mount pass at once
    EncryptedSpaceTools tools;
    QString disk;
    std::unique_ptr<EncryptedVolume> volume;
    std::unique_ptr<EncryptedSpaceCreation> creation;
    QStringList titles;

    // The defaults describe a disk that can hold a space. A test of an unsuitable disk passes
    // another file system or an empty UUID, which the fake findmnt lists as null.
    Fixture(const QString& fsType = u"ext4"_qs, const QString& uuid = diskUuid)
    {
        const QString root = testsupport::freshTestFolder(u"create"_qs);
        disk = root + u"/media/T7";
        // The disk's folder really exists because the code under test makes the cipher folder in
        // it; the fake gocryptfs touches no files.
        QDir().mkpath(disk);
        // The mount point is only named here, not made. A test that wants a space already open has
        // to create the folder too, see openSpaceOf().
        tools.mountPoint = root + u"/run/velmora/Velmora";
        tools.disks.append({disk, u"/dev/sdb1"_qs, fsType, uuid});
        tools.install(runner);
        EncryptedVolume::Dependencies dependencies;
        dependencies.processes = &runner;
        dependencies.secrets = &secrets;
        dependencies.defaults = &defaults;
        sleeper.setAutoAdvance(true);
        dependencies.sleeper = &sleeper;
        dependencies.mountPoint = tools.mountPoint;
        // The creation takes the volume by reference, so the volume is built first and both use
        // the same runner and preferences.
        volume = std::make_unique<EncryptedVolume>(std::move(dependencies));
        creation = std::make_unique<EncryptedSpaceCreation>(*volume, runner, defaults);
        // Connected before any test can start a creation, so titles holds the whole sequence,
        // including the empty title that clears the progress line.
        QObject::connect(creation.get(), &EncryptedSpaceCreation::stepTitleChanged, creation.get(),
                         [this](const QString& title) { titles.append(title); });
    }

    // Runs the coroutine to its end. The result is the folder to use, or nothing on failure, in
    // which case flowError() has the text.
    std::optional<QString> create() { return testsupport::waitFor(creation->create(disk, phrase)); }

    // Gives the runs that act on a space, as program followed by arguments, so value(1) of a row
    // is the first argument. The findmnt runs are left out: their number depends on how often the
    // code looks for the mount, and the tests compare whole lists.
    QList<QStringList> toolRuns() const
    {
        QList<QStringList> runs;
        for (const core::ToolRun& request : runner.requests()) {
            if (request.program != platform::MountTable::findmntProgram)
                runs.append(QStringList{request.program} + request.arguments);
        }
        return runs;
    }

    // Shows a space as open without any gocryptfs run. The source is the cipher folder on
    // diskPath, which is how the code can tell whose space it is, and the folder at the mount
    // point is made so that the mount does not pass for a dead one.
    void openSpaceOf(const QString& diskPath)
    {
        QDir().mkpath(tools.mountPoint);
        tools.atMountPoint = EncryptedSpaceTools::Mount{tools.mountPoint,
                                                        EncryptedVolume::cipherFolder(diskPath),
                                                        EncryptedVolume::mountedFileSystemType,
                                                        {}};
    }
};

} // namespace

// Each test builds its own Fixture, so no keyring entry, preference or mount is carried from one
// to the next. The slots ending in _data supply the rows for the test of the same name.
class TestEncryptedSpaceCreation final : public QObject {
    Q_OBJECT
private slots:
    void createsStoresRecordsAndOpens();
    void failedCommandKeepsTheEndOfItsOutput_data();
    void failedCommandKeepsTheEndOfItsOutput();
    void diskThatCannotHoldASpace_data();
    void diskThatCannotHoldASpace();
    void keyringRefusalLeavesPreferenceUnwritten();
    void openSpaceOfThisDiskAndPhraseIsAdopted();
    void openSpaceIsNotAdoptedForAnotherDiskOrPhrase();
    void existingSpaceOnTheDiskNeedsItsOwnPhrase_data();
    void existingSpaceOnTheDiskNeedsItsOwnPhrase();
};

// The full successful path: make the space, store its key, then open it. The fake brings the mount
// up at the first findmnt run after gocryptfs succeeds, since mountAfterListings stays 0.
void TestEncryptedSpaceCreation::createsStoresRecordsAndOpens()
{
    Fixture f;
    // The spy has to exist before create() runs, or the change to "creating" would be missed.
    QSignalSpy creating(f.creation.get(), &EncryptedSpaceCreation::creatingChanged);
    QCOMPARE(f.create(), std::optional(f.tools.mountPoint + u"/Velmora"));

    const QString cipher = f.disk + u"/Velmora.gocryptfs";
    // Comparing the whole list also proves that nothing else ran, such as an unmount. The cipher
    // folder comes after "--", so a path starting with a dash could not be read as an option.
    QCOMPARE(f.toolRuns(),
             (QList<QStringList>{
                 {u"/usr/bin/gocryptfs"_qs, u"-init"_qs, u"-q"_qs, u"--"_qs, cipher},
                 {u"/usr/bin/gocryptfs"_qs, u"-q"_qs, u"--"_qs, cipher, f.tools.mountPoint}}));
    // The passphrase, the line the user saved, and one line feed: on standard input, both
    // times.
    for (const core::ToolRun& request : f.runner.requests()) {
        // Only gocryptfs is handed the passphrase, so the findmnt requests in the same record are
        // passed over.
        if (request.program == EncryptedVolume::gocryptfsProgram)
            QCOMPARE(request.standardInput,
                     QByteArray("acorn bolt cedar dune ember fox grove zinnia\n"));
    }
    // The fake makes no folder, so this mode comes from the creation itself: the owner alone may
    // enter.
    QCOMPARE(testsupport::modeOf(cipher), mode_t(0700));
    // The stored key lacks the line feed that ends the standard input; that one is added per run.
    QCOMPARE(f.secrets.read(EncryptedVolume::keychainService, diskUuid).data,
             QByteArray("acorn bolt cedar dune ember fox grove zinnia"));
    QCOMPARE(f.defaults.text(EncryptedVolume::configKey), std::optional(diskUuid));
    // No size budget is promised or kept: nothing could hold the space to one.
    QVERIFY(!f.defaults.contains(storage::encryptedVolumeBudgetSetting().key));
    // The order matters: the key is stored before the space is opened, so a space in use has its
    // key kept. The last, empty title takes the progress line away.
    QCOMPARE(
        f.titles,
        (QStringList{u"Finding the disk…"_qs, u"Creating the encrypted “Velmora” space…"_qs,
                     u"Storing the key in your keyring…"_qs, u"Opening the space…"_qs, QString()}));
    // Two changes: on at the start and off at the end.
    QCOMPARE(creating.size(), 2);
    QVERIFY(!f.creation->creating());
    QCOMPARE(f.creation->flowError(), QString());
}

void TestEncryptedSpaceCreation::failedCommandKeepsTheEndOfItsOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("shown");
    // The output is 500 + 1 + 1000 = 1501 characters, so keeping the last 1000 leaves exactly the
    // "b" part, without the line feed before it.
    QTest::newRow("long: its last 1000 characters")
        << QByteArray(QByteArray(500, 'a') + '\n' + QByteArray(1000, 'b')) << QString(1000, u'b');
    QTest::newRow("120 characters") << QByteArray(120, 'x') << QString(120, u'x');
    // Blanks and line feeds at both ends are dropped, including the two blanks before
    // "gocryptfs:".
    QTest::newRow("blank lines around it") << QByteArray("\n\n  gocryptfs: fatal: cannot init\n\n")
                                           << u"gocryptfs: fatal: cannot init"_qs;
}

void TestEncryptedSpaceCreation::failedCommandKeepsTheEndOfItsOutput()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, shown);
    Fixture f;
    // The fake counts only 0 as success, so the -init run fails, and the flow ends there with the
    // tool's output as the reason.
    f.tools.gocryptfsExit = 6;
    f.tools.gocryptfsOutput = output;
    QCOMPARE(f.create(), std::nullopt);
    QCOMPARE(f.creation->flowError(),
             u"Creating the encrypted “Velmora” space failed: "_qs + shown);
    // A failure clears the progress line just as success does; otherwise the last step would stay
    // on show beside the error.
    QCOMPARE(f.creation->stepTitle(), QString());
    QVERIFY(!f.creation->creating());
    // Nothing is stored for a space that was not made.
    QVERIFY(!f.secrets.firstAccount(EncryptedVolume::keychainService));
    QVERIFY(!f.defaults.contains(EncryptedVolume::configKey));
}

// Two reasons to refuse a disk: its file system, and a missing UUID, without which there is
// nothing to file the key under or to find the disk by later.
void TestEncryptedSpaceCreation::diskThatCannotHoldASpace_data()
{
    QTest::addColumn<QString>("fsType");
    QTest::addColumn<QString>("uuid");
    QTest::newRow("exFAT") << u"exfat"_qs << u"66A1-0F2E"_qs;
    QTest::newRow("no UUID") << u"ext4"_qs << QString();
}

void TestEncryptedSpaceCreation::diskThatCannotHoldASpace()
{
    QFETCH(QString, fsType);
    QFETCH(QString, uuid);
    Fixture f(fsType, uuid);
    QCOMPARE(f.create(), std::nullopt);
    QCOMPARE(f.creation->flowError(), EncryptedSpaceCreation::unsuitableDiskMessage);
    // The refusal comes from the findmnt listing alone, before gocryptfs could touch the disk.
    QVERIFY(f.toolRuns().isEmpty());

    // The disk is a suitable one here, but the listing itself fails. That gets its own text with
    // findmnt's error output, not the message about an unsuitable disk.
    Fixture unreadable;
    unreadable.tools.findmntFails = true;
    QCOMPARE(unreadable.create(), std::nullopt);
    QCOMPARE(unreadable.creation->flowError(),
             u"Listing the mounted disks failed: findmnt: cannot read"_qs);
}

// The keyring is written after the space is made and before the preference, so a refusal leaves a
// space on the disk that is not yet configured. The message therefore asks the user to keep the
// phrase.
void TestEncryptedSpaceCreation::keyringRefusalLeavesPreferenceUnwritten()
{
    Fixture f;
    f.secrets.failWrites = true;
    QCOMPARE(f.create(), std::nullopt);
    QCOMPARE(f.creation->flowError(),
             u"Couldn’t store the key in your keyring — the space was created; keep your "
             u"recovery phrase safe and try again."_qs);
    // Had the preference been written, later unlocks would look for a key that the keyring does
    // not hold.
    QVERIFY(!f.defaults.contains(EncryptedVolume::configKey));
    QCOMPARE(f.toolRuns().size(), 1); // created, never opened
}

// Adoption needs two matches: the open space lies on the chosen disk, and the keyring's key for
// that disk is this phrase.
void TestEncryptedSpaceCreation::openSpaceOfThisDiskAndPhraseIsAdopted()
{
    Fixture f;
    f.openSpaceOf(f.disk);
    f.secrets.write(EncryptedVolume::keychainService, diskUuid, phrase.passphrase().toUtf8());
    // Counted after the test's own write, so the comparison below sees only what create() writes.
    const int writes = f.secrets.writeCount();
    QCOMPARE(f.create(), std::optional(f.tools.mountPoint + u"/Velmora"));
    QVERIFY(f.toolRuns().isEmpty());
    QCOMPARE(f.secrets.writeCount(), writes);
    QVERIFY(!f.defaults.contains(EncryptedVolume::configKey));
    QCOMPARE(f.creation->flowError(), QString());
}

// Breaks one condition of the adoption at a time. In no case is a tool other than findmnt expected
// to act on the space that is open.
void TestEncryptedSpaceCreation::openSpaceIsNotAdoptedForAnotherDiskOrPhrase()
{
    {
        Fixture f;
        const QString other = f.disk + u"-other";
        f.tools.disks.append({other, u"/dev/sdc1"_qs, u"ext4"_qs, u"other-uuid"_qs});
        f.openSpaceOf(other);
        // This phrase is stored for the other disk, so the disk is the only thing that does not
        // match.
        f.secrets.write(EncryptedVolume::keychainService, u"other-uuid"_qs,
                        phrase.passphrase().toUtf8());
        QCOMPARE(f.create(), std::nullopt);
        QCOMPARE(f.creation->flowError(), EncryptedSpaceCreation::otherSpaceOpenMessage);
        QVERIFY(f.toolRuns().isEmpty());
    }
    {
        Fixture f;
        f.openSpaceOf(f.disk);
        // The disk matches and only the key differs, which gives the message about an existing
        // space rather than about another open one.
        f.secrets.write(EncryptedVolume::keychainService, diskUuid, "another-phrase");
        QCOMPARE(f.create(), std::nullopt);
        QCOMPARE(f.creation->flowError(), EncryptedSpaceCreation::existingSpaceMessage);
        QVERIFY(f.toolRuns().isEmpty());
    }
    {
        // A plain, unencrypted file system at the mount point is never handed on.
        Fixture f;
        // With the folder in place the mount is a live one, so only its type and source speak
        // against it.
        QDir().mkpath(f.tools.mountPoint);
        f.tools.atMountPoint = EncryptedSpaceTools::Mount{f.tools.mountPoint, u"/dev/sdd1"_qs,
                                                          u"ext4"_qs, u"plain"_qs};
        QCOMPARE(f.create(), std::nullopt);
        QCOMPARE(f.creation->flowError(), EncryptedSpaceCreation::otherSpaceOpenMessage);
    }
}

// The runs column shows the order of attempts: first the phrase joined by blanks, then joined by
// "-", and "-passwd" only when the second one opened the space. An "-init" in the list would mean
// that the existing space was made anew.
void TestEncryptedSpaceCreation::existingSpaceOnTheDiskNeedsItsOwnPhrase_data()
{
    QTest::addColumn<QByteArray>("opensWith"); // the passphrase the space on the disk takes
    QTest::addColumn<bool>("keyring");         // this phrase's key is in the keyring
    QTest::addColumn<QStringList>("runs");     // gocryptfs's first argument, run after run
    QTest::addColumn<bool>("taken");
    const QByteArray saved = "acorn bolt cedar dune ember fox grove zinnia";
    const QByteArray earlier = "acorn-bolt-cedar-dune-ember-fox-grove-zinnia";
    // Both writings are refused with status 12, hence two "-q" runs and no third.
    QTest::newRow("another phrase")
        << QByteArray("apple basil chess delta eagle fossil gecko hazel") << true
        << QStringList{u"-q"_qs, u"-q"_qs} << false;
    QTest::newRow("its own phrase") << saved << true << QStringList{u"-q"_qs} << true;
    // The keyring lost its key: the phrase alone opens the space and puts the key back.
    QTest::newRow("its own phrase, keyring lost")
        << saved << false << QStringList{u"-q"_qs} << true;
    // Made by an earlier version, with the words joined by "-": it opens, and from then on
    // takes the saved line.
    QTest::newRow("made by an earlier version")
        << earlier << false << QStringList{u"-q"_qs, u"-q"_qs, u"-passwd"_qs} << true;
}

void TestEncryptedSpaceCreation::existingSpaceOnTheDiskNeedsItsOwnPhrase()
{
    QFETCH(QByteArray, opensWith);
    QFETCH(bool, keyring);
    QFETCH(QStringList, runs);
    QFETCH(bool, taken);
    Fixture f;
    // With this file in the cipher folder the disk already holds a space, so create() opens it
    // instead of running -init.
    testsupport::writeFile(f.disk + u"/Velmora.gocryptfs/gocryptfs.conf", "{}");
    // From here on the fake refuses a mount given any other passphrase, as the real tool would.
    f.tools.passphrase = opensWith;
    if (keyring)
        f.secrets.write(EncryptedVolume::keychainService, diskUuid, phrase.passphrase().toUtf8());

    QCOMPARE(f.create(),
             taken ? std::optional(f.tools.mountPoint + u"/Velmora") : std::optional<QString>());
    QStringList firstArguments;
    // Element 0 is the program, so value(1) is "-q", "-init" or "-passwd".
    for (const QStringList& run : f.toolRuns())
        firstArguments.append(run.value(1));
    QCOMPARE(firstArguments, runs); // never made again
    // After a refusal the preference must stay unwritten; the checks below apply only to a space
    // that was opened.
    if (!taken) {
        QCOMPARE(f.creation->flowError(), EncryptedSpaceCreation::existingSpaceMessage);
        QVERIFY(!f.defaults.contains(EncryptedVolume::configKey));
        return;
    }
    QCOMPARE(f.creation->flowError(), QString());
    // Holds for the rows that began with an empty keyring too: opening the space puts the key
    // back, in the writing with blanks.
    QCOMPARE(f.secrets.read(EncryptedVolume::keychainService, diskUuid).data,
             QByteArray("acorn bolt cedar dune ember fox grove zinnia"));
    QCOMPARE(f.defaults.text(EncryptedVolume::configKey), std::optional(diskUuid));
    // The saved line opens the space by hand.
    QCOMPARE(f.tools.passphrase,
             std::optional(QByteArray("acorn bolt cedar dune ember fox grove zinnia")));
}

// Runs the tests with a QCoreApplication, whose event loop the coroutines need, and no display.
// The moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestEncryptedSpaceCreation)
#include "tst_encryptedspacecreation.moc"
