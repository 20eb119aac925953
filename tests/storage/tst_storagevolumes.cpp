// The destination volumes of a store move from findmnt and lsblk, their verdicts, the label of
// the disk under the store and whether a place is encrypted.

#include "storage/RunnerStorage.h"
#include "storage/StorageProtection.h"

#include "platform/MountTable.h"
#include "support/FakeProcessRunner.h"
#include "support/Files.h"
#include "support/WaitFor.h"

#include <QTest>

using namespace storage;
using RunnerStorage::Eligibility;
using RunnerStorage::VolumeFacts;
using testsupport::FakeProcessRunner;

namespace {

// Checks how mounts and block devices are turned into volume choices, disk labels and encryption
// answers. Most cases are tables: a slot ending in _data fills rows, and the slot of the same name
// runs once for each row. The pure rules are called directly, while the asynchronous lookups get a
// fake runner that replays recorded findmnt and lsblk output and are waited for to the end. Each
// such test builds its own runner, so no answers or request counts carry over between rows.
constexpr qint64 gib = qint64(1) << 30;

// Reads a recorded tool output from the source tree, so the tests need no particular disks on the
// machine that runs them.
QByteArray fixture(const QString& name)
{
    return testsupport::fileContents(testsupport::sourceDir() + u"/tests/data/storage/" + name);
}

// Answers findmnt and lsblk from the recorded tables.
void answerFromFixtures(FakeProcessRunner& runner)
{
    // The whole request is compared, program and arguments alike. A run that differs in one
    // argument falls through to exit code 2, and the code under test then sees a failed tool
    // instead of a plausible table.
    runner.setHandler([](const core::ToolRun& request) {
        if (request == platform::MountTable::findmntRun())
            return FakeProcessRunner::succeeded(fixture(u"findmnt.json"_qs));
        if (request == platform::MountTable::lsblkRun())
            return FakeProcessRunner::succeeded(fixture(u"lsblk.json"_qs));
        return FakeProcessRunner::exited(2, {}, "unexpected");
    });
}

// Builds a volume where just the properties the verdict depends on vary. The defaults describe a
// local, writable disk, so a row names a flag when that flag is its subject.
VolumeFacts facts(QString fsType, qint64 freeBytes, bool isLocal = true, bool isReadOnly = false)
{
    VolumeFacts result;
    result.name = u"Disk"_qs;
    result.path = u"/media/me/Disk"_qs;
    result.isLocal = isLocal;
    result.isReadOnly = isReadOnly;
    result.fsType = std::move(fsType);
    result.freeBytes = freeBytes;
    return result;
}

// Starts with a space because the file system's name goes in front: "exfat" gives "exfat volume —
// Runner files would lose…".
const QString compactText =
    u" volume — Runner files would lose their compact format (a 32 GB disk image would occupy "
    u"all 32 GB)."_qs;

} // namespace

// Qt Test finds the private slots through the meta-object and pairs data with test by name, so
// renaming one of a pair without the other leaves the test without its rows.
class TestStorageVolumes final : public QObject {
    Q_OBJECT
private slots:
    void toolRequestsAreExact();
    void tablesParse();
    void eligibility_data();
    void eligibility();
    void customPathProblem_data();
    void customPathProblem();
    void connectedVolumesListsMountsBelowTheRoot();
    void connectedVolumesEmptyWhenFindmntFails();
    void physicalDiskNamesTheWholeDisk_data();
    void physicalDiskNamesTheWholeDisk();
    void physicalDiskOfStartupDiskRunsNothing();
    void physicalDiskLabel_data();
    void physicalDiskLabel();
    void volumeEncrypted_data();
    void volumeEncrypted();
    void formatBytes_data();
    void formatBytes();
};

void TestStorageVolumes::toolRequestsAreExact()
{
    // Spelled out in full because the fake runner compares against these same functions: a changed
    // column or flag would still match there and be answered from the old recording. Here it
    // fails.
    const core::ToolRun findmnt = platform::MountTable::findmntRun();
    QCOMPARE(findmnt.program, u"/usr/bin/findmnt"_qs);
    QCOMPARE(findmnt.arguments,
             (QStringList{u"--json"_qs, u"--list"_qs, u"--bytes"_qs, u"--output"_qs,
                          u"TARGET,SOURCE,FSTYPE,OPTIONS,UUID,LABEL,AVAIL"_qs}));
    const core::ToolRun lsblk = platform::MountTable::lsblkRun();
    QCOMPARE(lsblk.program, u"/usr/bin/lsblk"_qs);
    QCOMPARE(lsblk.arguments, (QStringList{u"--json"_qs, u"--bytes"_qs, u"--output"_qs,
                                           u"NAME,PATH,TYPE,MODEL,TRAN,RM,HOTPLUG"_qs}));
}

void TestStorageVolumes::tablesParse()
{
    const std::optional<QList<platform::MountEntry>> mounts =
        platform::MountTable::parseFindmnt(fixture(u"findmnt.json"_qs));
    QVERIFY(mounts);
    QCOMPARE(mounts->size(), 10);
    // Positions refer to the order of mounts in the recorded table, so inserting a mount in the
    // fixture shifts the entries checked here.
    const platform::MountEntry& t7 = mounts->at(2);
    QCOMPARE(t7.target, u"/media/me/T7"_qs);
    QCOMPARE(t7.uuid, u"5e1f3c2a-77aa-4b1e-9d55-0c0ffee00001"_qs);
    QCOMPARE(t7.availableBytes, qint64(500000000000));
    QVERIFY(!t7.readOnly());
    QVERIFY(mounts->at(4).readOnly());
    QCOMPARE(
        platform::MountTable::mountHolding(*mounts, u"/media/me/T7/Velmora/buckets"_qs)->target,
        u"/media/me/T7"_qs);
    // A mount holds a path by whole folder names, not by leading text: /media/me/T70 begins with
    // /media/me/T7 but is a different folder, so it falls back to the root mount.
    QCOMPARE(platform::MountTable::mountHolding(*mounts, u"/media/me/T70"_qs)->target, u"/"_qs);

    const std::optional<QList<platform::BlockDevice>> devices =
        platform::MountTable::parseLsblk(fixture(u"lsblk.json"_qs));
    QVERIFY(devices);
    QCOMPARE(devices->size(), 4);
    // Older lsblk writes its flags as "1" and "0".
    QVERIFY(devices->at(2).removable);
    // The chain runs from the whole disk down to the device asked for: the first link is nvme0n1,
    // the last is the crypt device. Labels need the first end, encryption the links in between and
    // after.
    const QList<platform::BlockDevice> chain =
        platform::MountTable::chainTo(*devices, u"/dev/mapper/root"_qs);
    QCOMPARE(chain.size(), 3);
    QCOMPARE(chain.first().name, u"nvme0n1"_qs);
    QCOMPARE(chain.last().type, u"crypt"_qs);

    // Unreadable text and valid JSON with the other tool's top-level key both give no value, which
    // keeps "could not be read" apart from a list that is merely empty.
    QCOMPARE(platform::MountTable::parseFindmnt("not json"), std::nullopt);
    QCOMPARE(platform::MountTable::parseFindmnt(R"({"blockdevices": []})"), std::nullopt);
    QCOMPARE(platform::MountTable::parseLsblk(R"({"filesystems": []})"), std::nullopt);
}

void TestStorageVolumes::eligibility_data()
{
    QTest::addColumn<VolumeFacts>("volume");
    // The streamed type must match the column's type exactly, which is why a zero is written as
    // qint64(0): a plain 0 is an int and Qt Test would abort on it.
    QTest::addColumn<qint64>("storeBytes");
    QTest::addColumn<Eligibility>("expected");
    const Eligibility network =
        Eligibility::ineligible(u"Network volume — Runners must live on a local disk."_qs);
    // Breaks two rules at once and expects the network reason, which fixes the order: the network
    // check comes before the read-only one.
    QTest::newRow("network and read-only")
        << facts(u"nfs4"_qs, 100 * gib, false, true) << qint64(0) << network;
    QTest::newRow("read-only") << facts(u"ext4"_qs, 100 * gib, true, true) << qint64(0)
                               << Eligibility::ineligible(u"Read-only volume."_qs);
    QTest::newRow("exfat") << facts(u"exfat"_qs, 100 * gib) << qint64(0)
                           << Eligibility::ineligible(u"exfat"_qs + compactText);
    QTest::newRow("vfat") << facts(u"vfat"_qs, 100 * gib) << qint64(0)
                          << Eligibility::ineligible(u"vfat"_qs + compactText);
    QTest::newRow("unknown") << facts(u"unknown"_qs, 100 * gib) << qint64(0)
                             << Eligibility::ineligible(u"unknown"_qs + compactText);
    // File system names are compared without regard to case.
    QTest::newRow("BTRFS in capitals")
        << facts(u"BTRFS"_qs, 100 * gib) << qint64(0) << Eligibility::eligible();
    // The need is the store's size plus a margin of 2 GiB: 10 + 2 = 12 GiB. Having exactly that is
    // enough; the next row has one byte less and is refused.
    QTest::newRow("exactly enough")
        << facts(u"ext4"_qs, 12 * gib) << 10 * gib << Eligibility::eligible();
    const Eligibility needs12 =
        Eligibility::ineligible(u"Not enough free space — 12 GB needed."_qs);
    QTest::newRow("one byte short") << facts(u"xfs"_qs, 12 * gib - 1) << 10 * gib << needs12;
    // 10.5 + 2 = 12.5 GiB is shown as 13, so the number given is never below the real need. The
    // text says GB but counts units of 2^30 bytes, unlike formatBytes, which divides by 1000.
    QTest::newRow("half a GiB more rounds up")
        << facts(u"f2fs"_qs, 0) << 10 * gib + gib / 2
        << Eligibility::ineligible(u"Not enough free space — 13 GB needed."_qs);
    // With nothing to move, the margin still applies: 0 + 2 GiB is more than the 1 GiB free.
    QTest::newRow("empty store needs the margin")
        << facts(u"ext4"_qs, gib) << qint64(0)
        << Eligibility::ineligible(u"Not enough free space — 2 GB needed."_qs);
}

void TestStorageVolumes::eligibility()
{
    QFETCH(VolumeFacts, volume);
    QFETCH(qint64, storeBytes);
    QFETCH(Eligibility, expected);
    const Eligibility actual = RunnerStorage::eligibility(volume, storeBytes);
    QVERIFY2(actual == expected, qPrintable(actual.reason()));
}

void TestStorageVolumes::customPathProblem_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("problem");
    // Two wordings for two degrees of certainty: a known sync folder "would" upload, while Desktop
    // and Documents merely "could".
    const QString synced =
        u"That folder syncs with a cloud service — a Runner disk image there would upload "
        u"gigabytes continuously. Choose a plain folder."_qs;
    const QString desktop =
        u"Desktop and Documents may sync with a cloud service — a Runner disk image there could "
        u"upload gigabytes. Choose a plain folder."_qs;
    QTest::newRow("Dropbox") << u"/home/me/Dropbox/runners"_qs << synced;
    QTest::newRow("Nextcloud itself") << u"/home/me/Nextcloud"_qs << synced;
    QTest::newRow("online drive") << u"/run/user/1000/gvfs/google-drive:host=x/abc"_qs << synced;
    QTest::newRow("Documents itself") << u"/home/me/Documents"_qs << desktop;
    QTest::newRow("inside Desktop") << u"/home/me/Desktop/store"_qs << desktop;
    // The root user's home lies directly at /root rather than below /home, so it has to be
    // recognised separately.
    QTest::newRow("root's Documents") << u"/root/Documents/x"_qs << desktop;
    // An empty problem stands for an accepted path. These rows guard against matching too widely:
    // a name that merely begins with Documents, and a Documents folder outside a home folder.
    QTest::newRow("longer sibling") << u"/home/me/DocumentsOld"_qs << QString();
    QTest::newRow("Documents on a volume") << u"/media/me/T7/Documents"_qs << QString();
    QTest::newRow("plain") << u"/srv/velmora"_qs << QString();
}

void TestStorageVolumes::customPathProblem()
{
    QFETCH(QString, path);
    QFETCH(QString, problem);
    QCOMPARE(RunnerStorage::customPathProblem(path).value_or(QString()), problem);
}

void TestStorageVolumes::connectedVolumesListsMountsBelowTheRoot()
{
    FakeProcessRunner runner;
    answerFromFixtures(runner);
    const QList<RunnerStorage::VolumeChoice> volumes =
        testsupport::waitFor(RunnerStorage::connectedVolumes(runner, u"/media/me"_qs, 10 * gib));
    // Each volume becomes one line of text, so a single comparison covers names, paths, verdicts
    // and order, and a failure shows the row that differs.
    QStringList rows;
    for (const RunnerStorage::VolumeChoice& volume : volumes) {
        rows.append(
            volume.facts.name + u" | " + volume.facts.path + u" | " +
            (volume.eligibility.isEligible() ? u"eligible"_qs : volume.eligibility.reason()));
    }
    // Five of the ten recorded mounts lie below the given root and are listed, refused ones
    // included with their reason. "Small Stick" at /media/me/Small shows that the name need not be
    // the folder's. Its 12 GB is the 10 GiB store plus the 2 GiB margin.
    QCOMPARE(rows,
             (QStringList{
                 u"NAS | /media/me/NAS | Network volume — Runners must live on a local disk."_qs,
                 u"BACKUP | /media/me/BACKUP | exfat"_qs + compactText,
                 u"T7 | /media/me/T7 | eligible"_qs,
                 u"Small Stick | /media/me/Small | Not enough free space — 12 GB needed."_qs,
                 u"DVD | /media/me/DVD | Read-only volume."_qs}));
    QCOMPARE(volumes.at(2).facts.uuid, u"5e1f3c2a-77aa-4b1e-9d55-0c0ffee00001"_qs);
    QCOMPARE(volumes.at(2).facts.fsType, u"ext4"_qs);
    QCOMPARE(volumes.at(2).facts.freeBytes, qint64(500000000000));
    // Listing volumes takes a single findmnt run; lsblk is not needed for it.
    QCOMPARE(runner.requests().size(), size_t(1));
}

void TestStorageVolumes::connectedVolumesEmptyWhenFindmntFails()
{
    FakeProcessRunner runner;
    // A tool that exits with an error and one that cannot be started at all both end in an empty
    // list, not in an error for the caller.
    runner.enqueue(FakeProcessRunner::exited(1, {}, "findmnt: failed"));
    QVERIFY(testsupport::waitFor(RunnerStorage::connectedVolumes(runner, u"/media/me"_qs, 0))
                .isEmpty());
    runner.enqueueError(FakeProcessRunner::cannotStart(u"/usr/bin/findmnt"_qs));
    QVERIFY(testsupport::waitFor(RunnerStorage::connectedVolumes(runner, u"/media/me"_qs, 0))
                .isEmpty());
}

void TestStorageVolumes::physicalDiskNamesTheWholeDisk_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("label");
    QTest::newRow("USB disk") << u"/media/me/T7/Velmora"_qs
                              << u"Portable SSD T7 (external, USB)"_qs;
    QTest::newRow("removable card") << u"/media/me/BACKUP"_qs << u"Card Reader (external)"_qs;
    QTest::newRow("internal SATA") << u"/media/me/Small/x"_qs << u"WD Blue (internal)"_qs;
    // A share has no local block device behind it, so there is no disk to name; the empty text
    // stands for no value.
    QTest::newRow("network share") << u"/media/me/NAS/x"_qs << QString();
    // This path lies in the mounted encrypted space, given as the last argument of the call. The
    // label is that of the disk holding the encrypted files, the same T7 as in the first row.
    QTest::newRow("inside the encrypted space")
        << u"/run/user/1000/velmora/Velmora/Velmora"_qs << u"Portable SSD T7 (external, USB)"_qs;
}

void TestStorageVolumes::physicalDiskNamesTheWholeDisk()
{
    QFETCH(QString, path);
    QFETCH(QString, label);
    FakeProcessRunner runner;
    answerFromFixtures(runner);
    QCOMPARE(testsupport::waitFor(RunnerStorage::physicalDisk(runner, u"/media/me"_qs, path,
                                                              u"/run/user/1000/velmora/Velmora"_qs))
                 .value_or(QString()),
             label);
}

void TestStorageVolumes::physicalDiskOfStartupDiskRunsNothing()
{
    FakeProcessRunner runner;
    answerFromFixtures(runner);
    // The path is not below the volumes' root, so the answer is known from the path alone and no
    // process is started.
    QCOMPARE(testsupport::waitFor(RunnerStorage::physicalDisk(
                 runner, u"/media/me"_qs, u"/home/me/.local/share/Tarnwick/data"_qs)),
             std::nullopt);
    QVERIFY(runner.requests().empty());

    FakeProcessRunner failing;
    // Queued answers are handed out in order, so findmnt's must come before lsblk's. The mount is
    // found here, but without the device table the disk stays unnamed.
    failing.enqueue(FakeProcessRunner::succeeded(fixture(u"findmnt.json"_qs)));
    failing.enqueue(FakeProcessRunner::exited(32, {}, "lsblk: failed"));
    QCOMPARE(testsupport::waitFor(
                 RunnerStorage::physicalDisk(failing, u"/media/me"_qs, u"/media/me/T7"_qs)),
             std::nullopt);
}

void TestStorageVolumes::physicalDiskLabel_data()
{
    QTest::addColumn<std::optional<QString>>("media");
    QTest::addColumn<bool>("internal");
    QTest::addColumn<std::optional<QString>>("bus");
    QTest::addColumn<std::optional<QString>>("label");
    // Typed as the column is, since a bare std::nullopt would not match std::optional<QString>.
    const std::optional<QString> none;
    QTest::newRow("no name") << none << true << std::optional(u"USB"_qs) << none;
    QTest::newRow("blank name") << std::optional(u"   "_qs) << false << none << none;
    // A trailing " Media" is dropped from the name, and an internal disk shows no bus even when
    // one is reported.
    QTest::newRow("internal whatever the bus")
        << std::optional(u"APPLE SSD Media"_qs) << true << std::optional(u"USB"_qs)
        << std::optional(u"APPLE SSD (internal)"_qs);
    // Blanks around the name are trimmed. No bus, an empty one and "unknown" in any case all lead
    // to plain "(external)".
    QTest::newRow("no bus") << std::optional(u" Stick "_qs) << false << none
                            << std::optional(u"Stick (external)"_qs);
    QTest::newRow("empty bus") << std::optional(u"Stick"_qs) << false << std::optional(QString())
                               << std::optional(u"Stick (external)"_qs);
    QTest::newRow("unknown bus") << std::optional(u"Stick"_qs) << false
                                 << std::optional(u"UnKnown"_qs)
                                 << std::optional(u"Stick (external)"_qs);
    QTest::newRow("bus kept") << std::optional(u"Stick"_qs) << false
                              << std::optional(u"Thunderbolt"_qs)
                              << std::optional(u"Stick (external, Thunderbolt)"_qs);
}

void TestStorageVolumes::physicalDiskLabel()
{
    QFETCH(std::optional<QString>, media);
    QFETCH(bool, internal);
    QFETCH(std::optional<QString>, bus);
    QFETCH(std::optional<QString>, label);
    QCOMPARE(RunnerStorage::physicalDiskLabel(media, internal, bus), label);
}

void TestStorageVolumes::volumeEncrypted_data()
{
    QTest::addColumn<QString>("path");
    // Three answers: true, false, and no value when it can't be told, so an unknown place is not
    // reported as unencrypted.
    QTest::addColumn<std::optional<bool>>("encrypted");
    QTest::newRow("root on dm-crypt") << u"/home/me"_qs << std::optional(true);
    // Encryption counts at either level: a crypt device below the file system, as for the root, or
    // an encrypting file system such as gocryptfs itself.
    QTest::newRow("the gocryptfs space")
        << u"/run/user/1000/velmora/Velmora/Velmora"_qs << std::optional(true);
    QTest::newRow("plain USB disk") << u"/media/me/T7/Velmora"_qs << std::optional(false);
    QTest::newRow("no block device") << u"/run/user/1000/other"_qs << std::optional<bool>();
}

void TestStorageVolumes::volumeEncrypted()
{
    QFETCH(QString, path);
    QFETCH(std::optional<bool>, encrypted);
    FakeProcessRunner runner;
    answerFromFixtures(runner);
    QCOMPARE(testsupport::waitFor(StorageProtection::volumeEncrypted(runner, path)), encrypted);
}

void TestStorageVolumes::formatBytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // Negative sizes are shown as zero. Below 1000 the count is whole; from 1000 on it has one
    // decimal, in steps of 1000: 1,500,000,000 / 10^9 = 1.5 GB.
    QTest::newRow("negative") << qint64(-5) << u"0 B"_qs;
    QTest::newRow("bytes") << qint64(999) << u"999 B"_qs;
    QTest::newRow("kilo") << qint64(1000) << u"1.0 KB"_qs;
    QTest::newRow("giga") << qint64(1'500'000'000) << u"1.5 GB"_qs;
    // PB is the largest unit, so 2 × 10^18 bytes give 2000.0 PB instead of moving on to a further
    // one.
    QTest::newRow("peta stays") << qint64(2'000'000'000'000'000'000) << u"2000.0 PB"_qs;
}

void TestStorageVolumes::formatBytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    // The namespace is needed: inside this slot a bare formatBytes would find the slot itself.
    QCOMPARE(storage::formatBytes(bytes), text);
}

// Runs with a core application and no display, which still gives the awaited lookups an event
// loop. The moc file is included below because the test class is declared in this source file.
QTEST_GUILESS_MAIN(TestStorageVolumes)
#include "tst_storagevolumes.moc"
