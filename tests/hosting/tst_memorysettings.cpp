/*
 * Pins down the arithmetic behind the guest's memory: the most a host allows, the amount a start
 * takes from a stored preference, its size in bytes, and whether a template's stated need exceeds
 * an allocation. Both tests are driven by tables. For the first, store() writes a row's value into
 * in-memory preferences with its own type, and MemorySettings reads it back against a fixed host
 * size. The second sets the need on a DeployTemplate and asks it directly.
 */
#include "hosting/MemorySettings.h"
#include "platform/Preferences.h"
#include "support/FixedSystemInfo.h"
#include "templates/DeployTemplate.h"

#include <QTest>
#include <QVariant>

#include <cmath>
#include <limits>

using namespace hosting;

namespace {

constexpr quint64 GiB = 1ULL << 30;

// Stores the row's value under "guestMemoryGB" with the type it has in the table; an
// invalid QVariant stores nothing.
void store(platform::Preferences& prefs, const QVariant& value)
{
    // The key is spelled out here instead of taken from the settings code, so a changed key makes
    // the rows with a usable stored value fail.
    const QString key = QStringLiteral("guestMemoryGB");
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        break;
    case QMetaType::LongLong:
        prefs.setInteger(key, value.toLongLong());
        break;
    case QMetaType::Double:
        prefs.setReal(key, value.toDouble());
        break;
    case QMetaType::QString:
        prefs.setText(key, value.toString());
        break;
    case QMetaType::Bool:
        prefs.setBool(key, value.toBool());
        break;
    default:
        // QFAIL leaves by a plain return, so it ends this helper and not the calling test, and it
        // needs the helper to return void.
        QFAIL("unsupported value type in the table");
    }
}

} // namespace

class TestMemorySettings final : public QObject {
    Q_OBJECT
private slots:
    void boundsAndStoredValue_data();
    void boundsAndStoredValue();
    void memoryBlocked_data();
    void memoryBlocked();
};

// One row per host and stored value: the host's upper bound, the gigabytes a start uses and
// the bytes the machine is made with.
void TestMemorySettings::boundsAndStoredValue_data()
{
    QTest::addColumn<quint64>("hostBytes");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("maxGB");
    QTest::addColumn<int>("startGB");
    QTest::addColumn<quint64>("startBytes");

    const QVariant absent;
    const quint64 h16 = 17'179'869'184ULL;
    // The values must be qint64 inside the variant: a plain int would have the type Int, which
    // store() does not accept.
    auto i = [](qint64 v) { return QVariant::fromValue(v); };

    // With nothing stored the default of 4 applies. Stored whole numbers are clamped to the range
    // from 2 to the host's bound, so 20 becomes 14 and both 1 and -8 become 2; an odd 3 is kept
    // although the slider moves in steps of two.
    QTest::newRow("16 GB, absent") << h16 << absent << 14 << 4 << 4 * GiB;
    QTest::newRow("16 GB, 20 clamped down") << h16 << i(20) << 14 << 14 << 14 * GiB;
    QTest::newRow("16 GB, 1 clamped up") << h16 << i(1) << 14 << 2 << 2 * GiB;
    QTest::newRow("16 GB, odd 3 kept") << h16 << i(3) << 14 << 3 << 3 * GiB;
    QTest::newRow("16 GB, 14 at the bound") << h16 << i(14) << 14 << 14 << 14 * GiB;
    QTest::newRow("16 GB, negative") << h16 << i(-8) << 14 << 2 << 2 * GiB;
    QTest::newRow("16 GB, huge") << h16 << i(std::numeric_limits<qint64>::max()) << 14 << 14
                                 << 14 * GiB;
    // A value that is not a whole number counts as absent and gives 4, not a clamped result: text,
    // 6.5, infinity, NaN, a flag and a real too large for an integer. The real 6.0 is whole and
    // gives 6.
    QTest::newRow("16 GB, text") << h16 << QVariant(QStringLiteral("8")) << 14 << 4 << 4 * GiB;
    QTest::newRow("16 GB, fraction") << h16 << QVariant(6.5) << 14 << 4 << 4 * GiB;
    QTest::newRow("16 GB, integral real") << h16 << QVariant(6.0) << 14 << 6 << 6 * GiB;
    QTest::newRow("16 GB, infinity")
        << h16 << QVariant(std::numeric_limits<double>::infinity()) << 14 << 4 << 4 * GiB;
    QTest::newRow("16 GB, NaN") << h16 << QVariant(std::nan("")) << 14 << 4 << 4 * GiB;
    QTest::newRow("16 GB, real beyond integers") << h16 << QVariant(1e30) << 14 << 4 << 4 * GiB;
    QTest::newRow("16 GB, flag") << h16 << QVariant(true) << 14 << 4 << 4 * GiB;
    // Host memory is rounded down to whole gigabytes before 2 are held back: one byte under 16 GB
    // counts as 15 and leaves 13.
    QTest::newRow("just under 16 GB") << h16 - 1 << i(20) << 13 << 13 << 13 * GiB;
    // The default is clamped as well: 5 less 2 leaves 3, so the absent value starts with 3 instead
    // of 4.
    QTest::newRow("exactly 5 GB") << 5 * GiB << absent << 3 << 3 << 3 * GiB;
    QTest::newRow("one byte under 5 GB") << 5 * GiB - 1 << i(8) << 2 << 2 << 2 * GiB;
    QTest::newRow("4 GB") << 4 * GiB << absent << 2 << 2 << 2 * GiB;
    // A host size of 0 still yields the minimum of 2 as the bound, so the subtraction must not go
    // below it or wrap around.
    QTest::newRow("unknown host memory") << quint64(0) << i(6) << 2 << 2 << 2 * GiB;
    QTest::newRow("64 GB, 64 stored") << 64 * GiB << i(64) << 62 << 62 << 62 * GiB;
}

void TestMemorySettings::boundsAndStoredValue()
{
    QFETCH(quint64, hostBytes);
    QFETCH(QVariant, stored);
    QFETCH(int, maxGB);
    QFETCH(int, startGB);
    QFETCH(quint64, startBytes);

    // The host's memory as a start reads it, through the platform interface.
    const testsupport::FixedSystemInfo host(hostBytes);
    platform::Preferences prefs; // in memory
    store(prefs, stored);

    QCOMPARE(MemorySettings::maxGB(host.physicalMemoryBytes()), maxGB);
    const int gb = MemorySettings::storedGB(prefs, host.physicalMemoryBytes());
    QCOMPARE(gb, startGB);
    // QCOMPARE wants the same type on both sides, hence the cast.
    QCOMPARE(quint64(MemorySettings::bytes(gb)), startBytes);
}

void TestMemorySettings::memoryBlocked_data()
{
    QTest::addColumn<std::optional<qint64>>("minMemoryMB");
    QTest::addColumn<int>("allocatedGB");
    QTest::addColumn<bool>("blocked");

    // The allocation is turned into megabytes at 1024 each and must be smaller than the need to
    // block: 4 GB is 4096, so a need of 4096 passes and 4097 does not. 62 GB is 63488, short of
    // 65536. Without a stated need nothing is blocked, even at 0 GB.
    QTest::newRow("need equals allocation") << std::optional<qint64>(4096) << 4 << false;
    QTest::newRow("one megabyte more") << std::optional<qint64>(4097) << 4 << true;
    QTest::newRow("well below") << std::optional<qint64>(512) << 2 << false;
    QTest::newRow("no need given, small") << std::optional<qint64>() << 2 << false;
    QTest::newRow("no need given, none allocated") << std::optional<qint64>() << 0 << false;
    QTest::newRow("large need") << std::optional<qint64>(65536) << 62 << true;
}

void TestMemorySettings::memoryBlocked()
{
    QFETCH(std::optional<qint64>, minMemoryMB);
    QFETCH(int, allocatedGB);
    QFETCH(bool, blocked);
    DeployTemplate deployTemplate;
    deployTemplate.minMemoryMB = minMemoryMB;
    QCOMPARE(deployTemplate.memoryBlocked(allocatedGB), blocked);
}

QTEST_GUILESS_MAIN(TestMemorySettings)
#include "tst_memorysettings.moc"
