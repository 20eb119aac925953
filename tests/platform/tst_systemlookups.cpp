// The operating system's answers that Qt has no form for: address literals and user homes.

#include "platform/SystemLookups.h"

#include <QTest>

// Table-driven checks: each _data() function lists inputs with the expected answers, and its
// partner runs once per row.
class TestSystemLookups final : public QObject {
    Q_OBJECT
private slots:
    void addressLiterals_data();
    void addressLiterals();
    void homeFolders_data();
    void homeFolders();
};

// No row expects both answers to be true, as a text belongs to one family at most.
void TestSystemLookups::addressLiterals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("v4");
    QTest::addColumn<bool>("v6");
    QTest::newRow("dotted") << u"192.168.1.20"_qs << true << false;
    QTest::newRow("loopback 6") << u"::1"_qs << false << true;
    // The dotted tail does not make this an IPv4 literal; the whole text counts as IPv6.
    QTest::newRow("mapped") << u"::ffff:10.0.0.1"_qs << false << true;
    QTest::newRow("full 6") << u"2001:db8:0:0:0:0:0:1"_qs << false << true;
    QTest::newRow("three parts") << u"10.1.2"_qs << false << false;
    QTest::newRow("part too big") << u"256.1.1.1"_qs << false << false;
    // Nothing is trimmed: one blank is enough for a refusal.
    QTest::newRow("trailing blank") << u"10.0.0.1 "_qs << false << false;
    // A zone suffix is refused although the address before it is valid.
    QTest::newRow("zone") << u"fe80::1%eth0"_qs << false << false;
    QTest::newRow("two gaps") << u"1::2::3"_qs << false << false;
    QTest::newRow("name") << u"example.org"_qs << false << false;
    QTest::newRow("empty") << QString() << false << false;
}

void TestSystemLookups::addressLiterals()
{
    QFETCH(QString, text);
    QFETCH(bool, v4);
    QFETCH(bool, v6);
    // Both functions see every text, so each is also tested against the other family's literals.
    QCOMPARE(platform::isIPv4Literal(text), v4);
    QCOMPARE(platform::isIPv6Literal(text), v6);
}

void TestSystemLookups::homeFolders_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<std::optional<QString>>("home");
    // The system's own account, which every Linux system has.
    QTest::newRow("root") << u"root"_qs << std::optional<QString>(u"/root"_qs);
    // An unknown account yields no value at all, which differs from an empty path.
    QTest::newRow("no such account") << u"no-such-velmora-user"_qs << std::optional<QString>();
}

void TestSystemLookups::homeFolders()
{
    QFETCH(QString, user);
    QFETCH(std::optional<QString>, home);
    QCOMPARE(platform::homeFolderOf(user), home);
}

QTEST_GUILESS_MAIN(TestSystemLookups)
#include "tst_systemlookups.moc"
