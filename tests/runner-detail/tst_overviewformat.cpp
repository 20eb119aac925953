/*
 * Checks the text that the overview shows for a Runner: its uptime, its four stat cards, its
 * instance rows and the symbol and address of a reserved port. Tables of rows feed the uptime,
 * card and port tests, while the instance rows are compared directly. Missing figures are expected
 * as an em dash, except the restart count, which falls back to "0". The tests build plain values
 * in memory and share no state, so they can run in any order.
 */
#include "runner-detail/OverviewFormat.h"

#include <QTest>

#include <limits>

using namespace OverviewFormat;

namespace {

// Decodes the literals as UTF-8, because several expected texts contain an em dash, which is not
// ASCII.
QStringList texts(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* text : list)
        out.append(QString::fromUtf8(text));
    return out;
}

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

class TestOverviewFormat final : public QObject {
    Q_OBJECT
private slots:
    void uptime_data();
    void uptime();
    void cards_data();
    void cards();
    void instanceRows();
    void reservedPorts_data();
    void reservedPorts();
};

void TestOverviewFormat::uptime_data()
{
    QTest::addColumn<std::optional<double>>("seconds");
    QTest::addColumn<QString>("text");
    // Taking the seconds as an optional double lets integer literals and nullopt share one helper,
    // and gives the column exactly the type that QFETCH later asks for.
    const auto row = [](const char* name, std::optional<double> s, const char* text) {
        QTest::newRow(name) << s << QString::fromUtf8(text);
    };
    row("absent", std::nullopt, "—");
    row("negative", -1, "—");
    row("not a number", std::numeric_limits<double>::quiet_NaN(), "—");
    row("infinite", std::numeric_limits<double>::infinity(), "—");
    // 2^63 is one more than the largest signed 64-bit integer, so it has no whole-second value in
    // that type and counts as unknown.
    row("2^63", 0x1p63, "—");
    row("zero", 0, "0s");
    row("cut towards zero", 59.9, "59s");
    row("one minute", 60, "1m");
    // 3599 s is 59 min 59 s. Below one hour only the minutes are shown, and they are cut rather
    // than rounded up to an hour.
    row("last minute of the hour", 3599, "59m");
    row("one hour", 3600, "1h 0m");
    row("last second of the day", 86399, "23h 59m");
    row("one day", 86400, "1d 0h");
    // 90061 s is 86400 + 3600 + 61, so the text stops at "1d 1h" and drops the remaining minute
    // and second.
    row("a day, an hour and a bit", 90061, "1d 1h");
    // 2^62 s is 53375995583650 days and 27904 s, and 27904 / 3600 cut to a whole number gives 7 h.
    // A result computed in 32 bits would fail here.
    row("largest whole seconds", 0x1p62, "53375995583650d 7h");
}

void TestOverviewFormat::uptime()
{
    QFETCH(std::optional<double>, seconds);
    QFETCH(QString, text);
    QCOMPARE(formatUptime(seconds), text);
}

void TestOverviewFormat::cards_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QList<qint64>>("ports");
    QTest::addColumn<std::optional<BucketStatus>>("status");
    QTest::addColumn<QStringList>("values");

    BucketInstance first;
    first.instance = 1;
    first.actualState = QStringLiteral("running");
    // 3725 s is 1 h 2 min 5 s, which the first row expects as "1h 2m".
    first.uptime = 3725;
    first.restartCount = 4;
    // The second instance differs in uptime and restarts, so cards that took the last instance
    // would show "10s" and "9", and cards that added the restarts up would show 13.
    BucketInstance second = first;
    second.instance = 2;
    second.uptime = 10;
    second.restartCount = 9;
    BucketStatus two;
    two.instances = {first, second};
    BucketStatus none;
    BucketInstance bare;
    bare.instance = 1;
    // Its one instance has neither uptime nor restart count set, which must read the same as
    // having no instance at all.
    BucketStatus uncounted;
    uncounted.instances = {bare};

    QTest::newRow("first port, first instance")
        << "running" << QList<qint64>{8080, 8081} << std::optional(two)
        << texts({"running", "8080", "1h 2m", "4"});
    QTest::newRow("no port, no status")
        << "stopped" << QList<qint64>{} << std::optional<BucketStatus>()
        << texts({"stopped", "—", "—", "0"});
    QTest::newRow("status without instances")
        << "failed" << QList<qint64>{3000} << std::optional(none)
        << texts({"failed", "3000", "—", "0"});
    QTest::newRow("instance without figures")
        << "degraded" << QList<qint64>{3000} << std::optional(uncounted)
        << texts({"degraded", "3000", "—", "0"});
    // A state outside the known set is shown as "unknown" instead of being passed through to the
    // card.
    QTest::newRow("a state the guest made up")
        << "paused" << QList<qint64>{1} << std::optional<BucketStatus>()
        << texts({"unknown", "1", "—", "0"});
    QTest::newRow("letter case counts")
        << "Running" << QList<qint64>{1} << std::optional<BucketStatus>()
        << texts({"unknown", "1", "—", "0"});
}

void TestOverviewFormat::cards()
{
    QFETCH(QString, state);
    QFETCH(QList<qint64>, ports);
    QFETCH(std::optional<BucketStatus>, status);
    QFETCH(QStringList, values);
    BucketSummary bucket;
    bucket.id = QStringLiteral("b1");
    bucket.state = state;
    bucket.ports = ports;
    const QList<StatCardText> cards = statCards(bucket, status);
    // A failed QCOMPARE returns from the test, so the loop below cannot index past a shorter list.
    QCOMPARE(cards.size(), 4);
    const QStringList keys = texts({"State", "Port", "Uptime", "Restarts"});
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(cards[i].key, keys[i]);
        QCOMPARE(cards[i].value, values[i]);
    }
}

void TestOverviewFormat::instanceRows()
{
    BucketInstance full;
    full.instance = 3;
    full.actualState = QStringLiteral("crashed");
    full.pid = 4242;
    full.port = 31000;
    // The parentheses around the expected value keep the commas inside its braces from being read
    // as further macro arguments.
    QCOMPARE(instanceRow(full),
             (InstanceRowText{text("#3"), text("crashed"), text("pid 4242"), text(":31000")}));
    BucketInstance bare;
    bare.instance = 12;
    bare.actualState = QStringLiteral("stopped");
    QCOMPARE(instanceRow(bare),
             (InstanceRowText{text("#12"), text("stopped"), text("—"), text("—")}));
}

void TestOverviewFormat::reservedPorts_data()
{
    QTest::addColumn<RunnerReservedPort>("port");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<std::optional<QString>>("address");
    const QString tcp = QStringLiteral("arrow.left.arrow.right");
    const QString udp = QStringLiteral("arrow.triangle.swap");
    QTest::newRow("tcp, no grouping")
        << RunnerReservedPort{25565, text("tcp"), 25565, QStringLiteral("203.0.113.7"),
                              std::nullopt}
        << tcp << std::optional<QString>(QStringLiteral("203.0.113.7:25565"));
    // The public port and the container port differ here (40001 and 9000), so the row proves that
    // the address is built from the public one.
    QTest::newRow("udp") << RunnerReservedPort{40001, text("udp"), 9000,
                                               QStringLiteral("203.0.113.7"), text("Game")}
                         << udp << std::optional<QString>(QStringLiteral("203.0.113.7:40001"));
    // The protocol is compared with its letter case, so "UDP" gets the tcp symbol. The row also
    // leaves out the public IP, and without it there is no address, not even a bare port.
    QTest::newRow("UDP in capitals is not udp")
        << RunnerReservedPort{40002, text("UDP"), 9000, std::nullopt, std::nullopt} << tcp
        << std::optional<QString>();
}

void TestOverviewFormat::reservedPorts()
{
    QFETCH(RunnerReservedPort, port);
    QFETCH(QString, symbol);
    QFETCH(std::optional<QString>, address);
    QCOMPARE(reservedPortSymbol(port), symbol);
    QCOMPARE(reservedPortAddress(port), address);
}

QTEST_GUILESS_MAIN(TestOverviewFormat)
#include "tst_overviewformat.moc"
