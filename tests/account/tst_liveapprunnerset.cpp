/*
 * Checks how the list of buckets is narrowed to the runners that Live App serves, and whether
 * docker is needed for them. Both questions take the same bucket list and a predicate that tells
 * whether an id is switched on. The table feeds one set of rows to build and hasDocker, so the two
 * answers must agree on which runners count: switched on and with a port. A separate test records
 * the predicate's calls, because a caller may notice how often and in what order it is asked.
 */
#include "account-ui/LiveAppRunnerSet.h"

#include <QSet>
#include <QTest>

// The table keeps both types in QVariant columns, so they have to be declared as metatypes,
// outside any namespace.
Q_DECLARE_METATYPE(QList<BucketSummary>)
Q_DECLARE_METATYPE(LiveAppRunners)

namespace {

// Makes a running bucket. The order of the ports matters, since the first one is the port that
// build picks, and a type left out stays absent rather than empty.
BucketSummary runner(const QString& id, QList<qint64> ports, std::optional<QString> type = {})
{
    BucketSummary out;
    out.id = id;
    out.name = id;
    out.type = std::move(type);
    out.state = QStringLiteral("running");
    out.ports = std::move(ports);
    return out;
}

} // namespace

class TestLiveAppRunnerSet final : public QObject {
    Q_OBJECT
private slots:
    void buildAndHasDocker_data();
    void buildAndHasDocker();
    void asksEachRunnerOnceInListOrder();
};

void TestLiveAppRunnerSet::buildAndHasDocker_data()
{
    QTest::addColumn<QList<BucketSummary>>("buckets");
    QTest::addColumn<QStringList>("liveAppOn");
    QTest::addColumn<LiveAppRunners>("expected");
    QTest::addColumn<bool>("hasDocker");

    const QString nodejs = QStringLiteral("nodejs");
    // Three rules at once: c has a port but is not switched on and drops out, b gives its first
    // port 8080 and not 8081, and a, which has no type, becomes "static".
    QTest::newRow("switched-on runners with ports, sorted by id")
        << QList<BucketSummary>{runner(QStringLiteral("b"), {8080, 8081}, nodejs),
                                runner(QStringLiteral("a"), {3000}),
                                runner(QStringLiteral("c"), {4000}, nodejs)}
        << QStringList{QStringLiteral("a"), QStringLiteral("b")}
        << LiveAppRunners{{QStringLiteral("a"), 3000, QStringLiteral("static")},
                          {QStringLiteral("b"), 8080, nodejs}}
        << false;
    // Being switched on and of type docker is not enough: without a port d is not served, so it
    // must not make hasDocker true either.
    QTest::newRow("docker runner without a port is left out")
        << QList<BucketSummary>{runner(QStringLiteral("d"), {}, QStringLiteral("docker")),
                                runner(QStringLiteral("s"), {80}, QStringLiteral("static"))}
        << QStringList{QStringLiteral("d"), QStringLiteral("s")}
        << LiveAppRunners{{QStringLiteral("s"), 80, QStringLiteral("static")}} << false;
    QTest::newRow("docker with a port")
        << QList<BucketSummary>{runner(QStringLiteral("d"), {5000}, QStringLiteral("docker"))}
        << QStringList{QStringLiteral("d")}
        << LiveAppRunners{{QStringLiteral("d"), 5000, QStringLiteral("docker")}} << true;
    QTest::newRow("docker-compose counts")
        << QList<BucketSummary>{runner(QStringLiteral("d"), {5000},
                                       QStringLiteral("docker-compose"))}
        << QStringList{QStringLiteral("d")}
        << LiveAppRunners{{QStringLiteral("d"), 5000, QStringLiteral("docker-compose")}} << true;
    // The type is compared exactly, case included, and is passed on to the result as it was
    // written.
    QTest::newRow("Docker with a capital is not docker")
        << QList<BucketSummary>{runner(QStringLiteral("d"), {5000}, QStringLiteral("Docker"))}
        << QStringList{QStringLiteral("d")}
        << LiveAppRunners{{QStringLiteral("d"), 5000, QStringLiteral("Docker")}} << false;
    QTest::newRow("docker runner switched off does not count")
        << QList<BucketSummary>{runner(QStringLiteral("d"), {5000}, QStringLiteral("docker"))}
        << QStringList{} << LiveAppRunners{} << false;
    // Z is U+005A and a is U+0061, so a plain code order puts Z1 first. A locale-aware sort could
    // turn them round.
    QTest::newRow("upper case sorts before lower case")
        << QList<BucketSummary>{runner(QStringLiteral("a1"), {1}),
                                runner(QStringLiteral("Z1"), {2})}
        << QStringList{QStringLiteral("a1"), QStringLiteral("Z1")}
        << LiveAppRunners{{QStringLiteral("Z1"), 2, QStringLiteral("static")},
                          {QStringLiteral("a1"), 1, QStringLiteral("static")}}
        << false;
    // U+FF21 is below U+1F600 as a code point, but above its first UTF-16 unit (U+D83D).
    const QString wide = QString(QChar(0xFF21));
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // The emoji comes first in the input, so the expected order only appears if the sort looks at
    // whole code points. The usual QString comparison works on UTF-16 units and would leave the
    // emoji first.
    QTest::newRow("ids compare by code points")
        << QList<BucketSummary>{runner(emoji, {1}), runner(wide, {2})} << QStringList{emoji, wide}
        << LiveAppRunners{{wide, 2, QStringLiteral("static")}, {emoji, 1, QStringLiteral("static")}}
        << false;
    // Duplicates are neither merged nor reordered: x with port 2 stays ahead of x with port 1,
    // which needs a stable sort.
    QTest::newRow("equal ids keep their order")
        << QList<BucketSummary>{runner(QStringLiteral("x"), {2}), runner(QStringLiteral("w"), {9}),
                                runner(QStringLiteral("x"), {1})}
        << QStringList{QStringLiteral("x"), QStringLiteral("w")}
        << LiveAppRunners{{QStringLiteral("w"), 9, QStringLiteral("static")},
                          {QStringLiteral("x"), 2, QStringLiteral("static")},
                          {QStringLiteral("x"), 1, QStringLiteral("static")}}
        << false;
    // A switched-on id with no bucket behind it adds nothing.
    QTest::newRow("no runners") << QList<BucketSummary>{} << QStringList{QStringLiteral("a")}
                                << LiveAppRunners{} << false;
}

void TestLiveAppRunnerSet::buildAndHasDocker()
{
    QFETCH(QList<BucketSummary>, buckets);
    QFETCH(QStringList, liveAppOn);
    QFETCH(LiveAppRunners, expected);
    QFETCH(bool, hasDocker);

    const auto isLiveApp = [&liveAppOn](const QString& id) { return liveAppOn.contains(id); };
    QCOMPARE(LiveAppRunnerSet::build(buckets, isLiveApp), expected);
    QCOMPARE(LiveAppRunnerSet::hasDocker(buckets, isLiveApp), hasDocker);
}

void TestLiveAppRunnerSet::asksEachRunnerOnceInListOrder()
{
    // The ids are unsorted and a has no port, so asking after sorting, or only for runners with
    // ports, would show in the record.
    const QList<BucketSummary> buckets{runner(QStringLiteral("c"), {1}),
                                       runner(QStringLiteral("a"), {}),
                                       runner(QStringLiteral("b"), {2})};
    QStringList asked;
    const auto isLiveApp = [&asked](const QString& id) {
        asked.append(id);
        return true;
    };
    // The predicate says yes to all three, but a has no port, so two entries remain.
    QCOMPARE(LiveAppRunnerSet::build(buckets, isLiveApp).size(), 2);
    // Comparing the whole list checks the order and also that no id is asked about twice.
    QCOMPARE(asked, (QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}));
}

QTEST_GUILESS_MAIN(TestLiveAppRunnerSet)
#include "tst_liveapprunnerset.moc"
