/*
 * Checks two behaviours of the link record: deriving a public address for a port, and writing and
 * reading the record as JSON. The address test is table-driven: Qt Test runs publicURLForPort once
 * for each row that publicURLForPort_data adds. The JSON test compares whole records after a round
 * trip, then drops one key and expects decoding to fail.
 */
#include "account-client/VelmoraLink.h"

#include <QTest>

class TestAccountRecords final : public QObject {
    Q_OBJECT
private slots:
    void publicURLForPort_data();
    void publicURLForPort();
    void linkJsonRoundTripAndRequiredKeys();
};

void TestAccountRecords::publicURLForPort_data()
{
    QTest::addColumn<QString>("publicURL");
    QTest::addColumn<qint64>("port");
    QTest::addColumn<QString>("expected"); // empty: none

    const QString base = QStringLiteral("https://shop.example.net/path?q=1");
    QTest::newRow("own port") << base << qint64(6000) << base;
    // The port goes in front of the first host label as "8080-"; scheme, path and query stay. Port
    // 6000 above returns the address unchanged.
    QTest::newRow("other port") << base << qint64(8080)
                                << QStringLiteral("https://8080-shop.example.net/path?q=1");
    QTest::newRow("lowest port") << base << qint64(1)
                                 << QStringLiteral("https://1-shop.example.net/path?q=1");
    QTest::newRow("highest port") << base << qint64(65535)
                                  << QStringLiteral("https://65535-shop.example.net/path?q=1");
    QTest::newRow("zero") << base << qint64(0) << QString();
    QTest::newRow("negative") << base << qint64(-1) << QString();
    QTest::newRow("too high") << base << qint64(65536) << QString();
    QTest::newRow("bare word") << QStringLiteral("shop") << qint64(8080) << QString();
    // Port 6000 normally returns the address as it is, so this row shows that an unparsable
    // address yields nothing even then.
    QTest::newRow("not a url") << QStringLiteral("http://exa mple.com") << qint64(6000) << QString();
    QTest::newRow("keeps port") << QStringLiteral("http://h.example:8443") << qint64(3000)
                                << QStringLiteral("http://3000-h.example:8443");
}

void TestAccountRecords::publicURLForPort()
{
    QFETCH(QString, publicURL);
    QFETCH(qint64, port);
    QFETCH(QString, expected);
    VelmoraLink link;
    link.publicURL = publicURL;
    const std::optional<QString> got = link.publicURLFor(port);
    // An empty optional and an empty string differ: QVERIFY2 demands the former, and its message
    // prints any address wrongly returned.
    if (expected.isEmpty())
        QVERIFY2(!got, qPrintable(got.value_or(QString())));
    else
        QCOMPARE(got.value_or(QStringLiteral("<none>")), expected);
}

void TestAccountRecords::linkJsonRoundTripAndRequiredKeys()
{
    VelmoraLink link{QStringLiteral("shop"), QStringLiteral("https://shop.example.net"),
                     QStringLiteral("10.0.0.2"), std::nullopt, true, std::nullopt};
    const QJsonObject written = link.toJson();
    // QJsonObject returns its keys sorted, and the two unset optionals write no key.
    QCOMPARE(written.keys(), (QStringList{QStringLiteral("address"),
                                          QStringLiteral("connectionApplied"),
                                          QStringLiteral("projectName"),
                                          QStringLiteral("publicURL")}));
    QCOMPARE(VelmoraLink::fromJson(core::json::Object(written)), link);

    link.lastCheck = QStringLiteral("2026-12-01T10:00:00Z");
    link.accountId = QStringLiteral("acct-1");
    QCOMPARE(VelmoraLink::fromJson(core::json::Object(link.toJson())), link);

    // This copy predates lastCheck and accountId, so connectionApplied is the only difference from
    // an object that decoded.
    QJsonObject missing = written;
    missing.remove(QStringLiteral("connectionApplied"));
    QVERIFY_THROWS_EXCEPTION(core::json::DecodingError,
                             VelmoraLink::fromJson(core::json::Object(missing)));
}

QTEST_GUILESS_MAIN(TestAccountRecords)
#include "tst_accountrecords.moc"
