// The arithmetic behind the storage card: nested capacities and their share labels, use
// against the cap, and the protection state decided from where the store really lives.

#include "storage/CapacityLevels.h"
#include "storage/StorageCardFigures.h"
#include "storage/StorageProtection.h"
#include "storage/StorageStoredItems.h"

#include "platform/Preferences.h"
#include "support/FakeProcessRunner.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using storage::Capacity;
using storage::StorageCardFigures;
using storage::StorageProtection;

namespace {

constexpr std::uint64_t GB = 1'000'000'000;

StorageInfo report(QList<qint64> runnerBytes, std::optional<qint64> docker,
                   std::optional<DiskUsage> disk = std::nullopt)
{
    StorageInfo info;
    int index = 0;
    for (const qint64 bytes : runnerBytes) {
        const QString id = QStringLiteral("r") + QString::number(index++);
        info.runners.append({id, id, std::nullopt, bytes});
    }
    info.dockerBytes = docker;
    info.disk = disk;
    return info;
}

} // namespace

class TestStorageFigures final : public QObject {
    Q_OBJECT
private slots:
    void nestedCapacities();
    void shareLabel_data();
    void shareLabel();
    void levelsForTheCard();
    void capFigures();
    void hostSpaceWarningAtItsBoundary();
    void everyFigureFromOneMeasurement();
    void protection_data();
    void protection();
    void onlyKnownEncryptionCountsAsProtected();
    void storeOutOfReachIsDisconnected_data();
    void storeOutOfReachIsDisconnected();
};

void TestStorageFigures::nestedCapacities()
{
    const Capacity mac{1000 * GB, 400 * GB, false};
    const Capacity volume{500 * GB, 100 * GB, true};
    QCOMPARE(volume.effectiveTotal(mac), 500 * GB);
    QCOMPARE(volume.shareOf(mac), 50.0);
    // The parent nearly full: the child can only reach its used bytes plus the parent's free.
    const Capacity fullMac{1000 * GB, 950 * GB, false};
    QCOMPARE(volume.effectiveTotal(fullMac), 150 * GB);
    // More used than total: nothing free, and a child reaches no further than it already is.
    const Capacity overfull{100, 150, false};
    QCOMPARE(overfull.freeBytes(), 0u);
    QCOMPARE((Capacity{80, 30, false}.effectiveTotal(overfull)), 30u);
    // No division by zero; never above 100.
    QCOMPARE((Capacity{0, 10, false}.usedPercent()), 0.0);
    QCOMPARE((Capacity{10, 50, false}.usedPercent()), 100.0);
    QCOMPARE((Capacity{10, 50, true}.shareOf(Capacity{0, 0, false})), 0.0);
    QCOMPARE((Capacity{500, 0, true}.shareOf(Capacity{100, 0, false})), 100.0);
}

void TestStorageFigures::shareLabel_data()
{
    QTest::addColumn<Capacity>("child");
    QTest::addColumn<Capacity>("parent");
    QTest::addColumn<QString>("label");
    const Capacity volume{500 * GB, 0, true};
    QTest::newRow("3 GB in 500") << Capacity{50 * GB, 3 * GB, false} << volume
                                 << u"<1% of the Velmora volume"_qs;
    QTest::newRow("0.5%") << Capacity{50 * GB, 2'500'000'000, false} << volume
                          << u"<1% of the Velmora volume"_qs;
    QTest::newRow("1.5% rounds up")
        << Capacity{50 * GB, 7'500'000'000, false} << volume << u"2% of the Velmora volume"_qs;
    QTest::newRow("nothing used") << Capacity{50 * GB, 0, false} << volume
                                  << u"0% of the Velmora volume"_qs;
    QTest::newRow("99.5% rounds to 100")
        << Capacity{995, 0, true} << Capacity{1000, 0, false} << u"100% of the Velmora volume"_qs;
    QTest::newRow("larger than the parent")
        << Capacity{5000, 0, true} << Capacity{1000, 0, false} << u"100% of the Velmora volume"_qs;
    QTest::newRow("parent of zero size")
        << Capacity{10, 5, true} << Capacity{0, 0, false} << u"0% of the Velmora volume"_qs;
}

void TestStorageFigures::shareLabel()
{
    QFETCH(Capacity, child);
    QFETCH(Capacity, parent);
    QFETCH(QString, label);
    QCOMPARE(storage::capacityShareLabel(child, parent, u"the Velmora volume"_qs), label);
}

void TestStorageFigures::levelsForTheCard()
{
    const DiskUsage volume{500, 100, 400};
    // This computer's real disk under the test's folder.
    const auto two = storage::storageCapacityLevels(QDir::tempPath(), volume, std::nullopt);
    QVERIFY(two);
    QCOMPARE(two->size(), 2);
    QCOMPARE(two->at(0).id, u"mac"_qs);
    QVERIFY(!two->at(0).parent);
    // The Runner volume is a sparse image: it takes from the host what it holds.
    QCOMPARE(two->at(1).capacity, (Capacity{500, 100, false}));
    QCOMPARE(two->at(1).parentName, std::optional(u"this computer"_qs));
    const auto three =
        storage::storageCapacityLevels(QDir::tempPath(), volume, DiskUsage{80, 10, 70});
    QVERIFY(three);
    QCOMPARE(three->at(2).capacity, (Capacity{80, 10, false}));
    QCOMPARE(three->at(2).parent, std::optional(Capacity{500, 100, false}));
    // Without the guest's Runner disk, or without the host's figures: no levels.
    QVERIFY(!storage::storageCapacityLevels(QDir::tempPath(), std::nullopt, std::nullopt));
    QVERIFY(!storage::storageCapacityLevels(u"/no/such/folder/anywhere"_qs, volume, std::nullopt));
    // A negative figure from the guest counts as nothing.
    const auto negative =
        storage::storageCapacityLevels(QDir::tempPath(), DiskUsage{-1, -5, 0}, std::nullopt);
    QCOMPARE(negative->at(1).capacity, (Capacity{0, 0, false}));
}

void TestStorageFigures::capFigures()
{
    QCOMPARE(storage::appStorageUsed({}, std::nullopt), 0);
    QCOMPARE(storage::appStorageUsed(report({3, 4}, 5).runners, 5), 12);

    // Exactly at the cap is not over it.
    const StorageCardFigures atCap(report({15'000'000'000}, 5'000'000'000), 20);
    QVERIFY(!atCap.overCap);
    QCOMPARE(atCap.summary(), u"20.0 GB of 20 GB used \u00B7 0 B free"_qs);
    QCOMPARE(atCap.freeInCap, 0);
    QCOMPARE(atCap.dockerShare, 5'000'000'000);
    QCOMPARE(atCap.runnerShare, 15'000'000'000);

    const StorageCardFigures over(report({15'000'000'001}, 5'000'000'000), 20);
    QVERIFY(over.overCap);
    QCOMPARE(over.summary(), u"20.0 GB used \u00B7 over the 20 GB cap"_qs);
    QCOMPARE(over.barScale, 20'000'000'001);

    // No report: zero use at the cap.
    const StorageCardFigures none(std::nullopt, 20);
    QCOMPARE(none.summary(), u"0 B of 20 GB used \u00B7 20.0 GB free"_qs);
    QCOMPARE(none.dockerBytes, 0);

    // A cap of 0 and nothing used: the blocks are empty, nothing divides by zero.
    const StorageCardFigures empty(report({}, std::nullopt), 0);
    QCOMPARE(StorageCardFigures::segmentWidth(300, empty.dockerShare, empty.barScale), 0.0);
    QCOMPARE(StorageCardFigures::segmentWidth(300, empty.runnerShare, empty.barScale), 0.0);
    QCOMPARE(StorageCardFigures::segmentWidth(300, 50, 100), 150.0);

    // A cap too large for its bytes saturates rather than wrapping round to a negative cap.
    const StorageCardFigures huge(report({1}, 0), std::numeric_limits<qint64>::max());
    QVERIFY(!huge.overCap);
    QVERIFY(huge.capBytes > 0);
}

void TestStorageFigures::hostSpaceWarningAtItsBoundary()
{
    const qint64 used = 4'000'000'000;
    const qint64 room = 20'000'000'000 - used;
    const auto figures = [&](qint64 available) {
        const StorageInfo info = report({used}, std::nullopt, DiskUsage{100, 50, available});
        return StorageCardFigures(info, 20).hostSpaceWarning(info);
    };
    QVERIFY(!figures(room));
    QCOMPARE(
        figures(room - 1),
        std::optional(u"Only 16.0 GB free on this computer \u2014 less than the cap allows."_qs));
    // Over the cap the warning never shows, however little room is left.
    const StorageInfo over = report({30'000'000'000}, std::nullopt, DiskUsage{100, 50, 0});
    QVERIFY(!StorageCardFigures(over, 20).hostSpaceWarning(over));
    const StorageInfo noDisk = report({used}, std::nullopt);
    QVERIFY(!StorageCardFigures(noDisk, 20).hostSpaceWarning(noDisk));
}

void TestStorageFigures::everyFigureFromOneMeasurement()
{
    // The guest names no Docker figure; its system disk (which holds Docker) uses 35.2 GB of a
    // 270.6 GB volume whose image lies on a 102.7 GB disk with 60 GB free.
    StorageInfo info = report({2 * GB}, std::nullopt, DiskUsage{270'600'000'000, 20 * GB, 250 * GB});
    info.rootDisk = DiskUsage{64 * GB, 35'200'000'000, 28'800'000'000};
    const storage::HostMeasurement host{Capacity{102'700'000'000, 42'700'000'000, false},
                                        std::nullopt};
    const StorageCardFigures figures(info, 200, host);
    const auto levels = figures.capacityLevels(info);
    QVERIFY(levels);
    QCOMPARE(levels->size(), 3);
    // One Docker figure for the legend, the cap bar and the Docker level.
    QCOMPARE(figures.dockerBytes, 35'200'000'000);
    QCOMPARE(figures.dockerShare, 35'200'000'000);
    QCOMPARE(qint64(levels->at(2).capacity.usedBytes), figures.dockerBytes);
    // The volume's share of the disk is what it holds there, never its nominal size.
    QCOMPARE(storage::capacityShareLabel(levels->at(1).capacity, *levels->at(1).parent,
                                         *levels->at(1).parentName),
             u"19% of this computer"_qs);
    // The warning's free space is the room the volume's bar shows: the disk's 60 GB.
    const qint64 room = qint64(levels->at(1).capacity.effectiveTotal(levels->at(1).parent) -
                               levels->at(1).capacity.usedBytes);
    QCOMPARE(room, 60 * GB);
    QCOMPARE(figures.hostSpaceWarning(info),
             std::optional(QString(u"Only " + storage::formatBytes(room) +
                                   u" free on this computer \u2014 less than the cap allows.")));
    // A report with its own Docker figure keeps it everywhere.
    info.dockerBytes = 5 * GB;
    const StorageCardFigures counted(info, 200, host);
    QCOMPARE(counted.dockerBytes, 5 * GB);
    QCOMPARE(qint64(counted.capacityLevels(info)->at(2).capacity.usedBytes), 5 * GB);

    // A store on another disk: the bars and the warning name that disk.
    const StorageCardFigures moved(info, 200, {host.disk, u"Fast"_qs});
    const auto movedLevels = moved.capacityLevels(info);
    QCOMPARE(movedLevels->at(0).name, u"\u201CFast\u201D"_qs);
    QCOMPARE(movedLevels->at(1).parentName, std::optional(u"\u201CFast\u201D"_qs));
    QVERIFY(moved.hostSpaceWarning(info)->contains(u"free on \u201CFast\u201D"_qs));
    // Without the host's figures there are no levels, and the guest's room is told.
    const StorageCardFigures unmeasured(info, 200);
    QVERIFY(!unmeasured.capacityLevels(info));
    QCOMPARE(unmeasured.hostSpaceWarning(info), std::nullopt);
}

void TestStorageFigures::protection_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<std::optional<bool>>("encrypted");
    QTest::addColumn<StorageProtection>("expected");
    const std::optional<bool> unknown;
    const QString space = u"/run/user/1000/velmora/Velmora"_qs;
    QTest::newRow("other disk, encrypted")
        << u"/media/me/Fast/Velmora"_qs << false << std::optional(true)
        << StorageProtection::encrypted(u"Fast"_qs);
    QTest::newRow("other disk, plain")
        << u"/media/me/Fast/Velmora"_qs << true << std::optional(false)
        << StorageProtection::notProtectedExternal(u"Fast"_qs);
    QTest::newRow("other disk, unknown") << u"/media/me/Fast/Velmora"_qs << true << unknown
                                         << StorageProtection::notProtectedExternal(u"Fast"_qs);
    QTest::newRow("volumes root itself")
        << u"/media/me/"_qs << false << unknown
        << StorageProtection::notProtectedExternal(u"external disk"_qs);
    QTest::newRow("inside the space, unknown")
        << space + u"/Velmora" << true << unknown << StorageProtection::encrypted(u"Velmora"_qs);
    QTest::newRow("the space's mount point itself")
        << space << true << unknown << StorageProtection::encrypted(u"Velmora"_qs);
    QTest::newRow("space not configured")
        << space + u"/Velmora" << false << unknown << StorageProtection::undetermined();
    QTest::newRow("a name that merely begins like the space")
        << space + u"Other/x" << true << std::optional(false)
        << StorageProtection::notProtectedInternal();
    QTest::newRow("own disk, encrypted")
        << u"/home/me/.local/share/Tarnwick"_qs << false << std::optional(true)
        << StorageProtection::diskEncryption();
    QTest::newRow("own disk, plain")
        << u"/home/me/.local/share/Tarnwick"_qs << false << std::optional(false)
        << StorageProtection::notProtectedInternal();
    QTest::newRow("own disk, unknown") << u"/home/me/.local/share/Tarnwick"_qs << false << unknown
                                       << StorageProtection::undetermined();
    QTest::newRow("a sibling of the volumes root is this computer's")
        << u"/media/meat/x"_qs << false << std::optional(false)
        << StorageProtection::notProtectedInternal();
}

void TestStorageFigures::protection()
{
    QFETCH(QString, path);
    QFETCH(bool, configured);
    QFETCH(std::optional<bool>, encrypted);
    QFETCH(StorageProtection, expected);
    const StorageProtection decided = StorageProtection::determine(
        path, u"/media/me"_qs, configured, u"/run/user/1000/velmora/Velmora"_qs, encrypted);
    QCOMPARE(decided.kind(), expected.kind());
    QCOMPARE(decided.name(), expected.name());
}

void TestStorageFigures::onlyKnownEncryptionCountsAsProtected()
{
    QVERIFY(StorageProtection::encrypted(u"Velmora"_qs).isProtected());
    QVERIFY(StorageProtection::diskEncryption().isProtected());
    QVERIFY(!StorageProtection::notProtectedInternal().isProtected());
    QVERIFY(!StorageProtection::notProtectedExternal(u"Fast"_qs).isProtected());
    // A disk whose encryption could not be told is never shown as protected.
    QVERIFY(!StorageProtection::undetermined().isProtected());
    QCOMPARE(StorageProtection::undetermined().badgeText(), u"UNKNOWN"_qs);
    QCOMPARE(StorageProtection::encrypted(u"Velmora"_qs).caption(),
             u"Encrypted \u201CVelmora\u201D space \u00B7 unlocks automatically"_qs);
}

void TestStorageFigures::storeOutOfReachIsDisconnected_data()
{
    QTest::addColumn<QString>("target");  // where the store's link leads, below the test folder
    QTest::addColumn<bool>("there");      // the folder it leads to is there
    QTest::addColumn<bool>("mountPoint"); // the space's (empty) mount point is there
    QTest::addColumn<bool>("configured");
    QTest::addColumn<StorageProtection>("expected");
    QTest::newRow("space open") << u"run/Velmora/Velmora"_qs << true << true << true
                                << StorageProtection::encrypted(u"Velmora"_qs);
    QTest::newRow("space gone") << u"run/Velmora/Velmora"_qs << false << true << true
                                << StorageProtection::disconnected(u"Velmora"_qs);
    QTest::newRow("space and mount point gone")
        << u"run/Velmora/Velmora"_qs << false << false << true
        << StorageProtection::disconnected(u"Velmora"_qs);
    QTest::newRow("other disk unplugged") << u"media/Fast/Velmora"_qs << false << false << true
                                          << StorageProtection::disconnected(u"Fast"_qs);
    QTest::newRow("no space configured")
        << u"run/Velmora/Velmora"_qs << false << true << false << StorageProtection::undetermined();
}

// A store whose space or disk went away is shown as disconnected, not as lying unprotected on
// this computer's disk (where its link and the bare mount point are).
void TestStorageFigures::storeOutOfReachIsDisconnected()
{
    QFETCH(QString, target);
    QFETCH(bool, there);
    QFETCH(bool, mountPoint);
    QFETCH(bool, configured);
    QFETCH(StorageProtection, expected);
    const QTemporaryDir root;
    const QString base = root.path() + u"/home/Tarnwick";
    QVERIFY(QDir().mkpath(root.path() + u"/home"));
    if (mountPoint)
        QVERIFY(QDir().mkpath(root.path() + u"/run/Velmora"));
    if (there)
        QVERIFY(QDir().mkpath(root.path() + u'/' + target));
    QVERIFY(QFile::link(root.path() + u'/' + target, base));
    platform::Preferences preferences;
    if (configured)
        storage::encryptedVolumeSetting().write(preferences, u"5e1f3c2a"_qs);
    // The mount table cannot be read: no disk says whether it is encrypted.
    testsupport::FakeProcessRunner runner;
    runner.setHandler(
        [](const core::ToolRun&) { return testsupport::FakeProcessRunner::exited(1); });

    const StorageProtection decided = testsupport::waitFor(StorageProtection::currentAsync(
        {&runner, &preferences, root.path() + u"/media", root.path() + u"/run/Velmora"}, base));
    QCOMPARE(decided.kind(), expected.kind());
    QCOMPARE(decided.name(), expected.name());
}

QTEST_GUILESS_MAIN(TestStorageFigures)
#include "tst_storagefigures.moc"
