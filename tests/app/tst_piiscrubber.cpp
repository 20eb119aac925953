#include "app/PiiScrubber.h"

#include <QDateTime>
#include <QTest>

#include <thread>
#include <vector>

using namespace app;

class TestPiiScrubber final : public QObject {
    Q_OBJECT
private slots:
    void redactsText_data();
    void redactsText();
    void sensitiveKeys_data();
    void sensitiveKeys();
    void walksNestedValues();
    void scrubsEveryPartOfAnEvent();
    void breadcrumbs();
    void concurrentFirstUseSharesOneTable();
};

void TestPiiScrubber::redactsText_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    const QString jwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJl");
    QTest::newRow("web token") << u"token " + jwt + u" end"
                               << QStringLiteral("token [redacted-token] end");
    QTest::newRow("token after Bearer") << u"Authorization: Bearer " + jwt
                                        << QStringLiteral("Authorization: Bearer [redacted-token]");
    QTest::newRow("bearer any case") << QStringLiteral("bEaReR \t abc.DEF~+/=-123 rest")
                                     << QStringLiteral("Bearer [redacted] rest");
    QTest::newRow("bearer without credential")
        << QStringLiteral("Bearer ") << QStringLiteral("Bearer ");
    QTest::newRow("user and password in address")
        << QStringLiteral("fetch https://alice:s3cr3t@example.com/repo.git failed")
        << QStringLiteral("fetch https://[redacted]@example.com/repo.git failed");
    QTest::newRow("scheme with plus") << QStringLiteral("git+ssh://bob:pw@host/x")
                                      << QStringLiteral("git+ssh://[redacted]@host/x");
    QTest::newRow("e-mail") << QStringLiteral("mail Jane.Doe+tag@Example.co.uk now")
                            << QStringLiteral("mail [redacted-email] now");
    QTest::newRow("macOS home") << QStringLiteral("open /Users/jane/Library/x.log")
                                << QStringLiteral("open ~/Library/x.log");
    QTest::newRow("Linux home") << QStringLiteral("at /home/jane.doe/.local/share/Tarnwick/data")
                                << QStringLiteral("at ~/.local/share/Tarnwick/data");
    QTest::newRow("home stops at a quote")
        << QStringLiteral("\"/home/jane\" and '/Users/bob'") << QStringLiteral("\"~\" and '~'");
    QTest::newRow("home in any case") << QStringLiteral("/HOME/jane/x") << QStringLiteral("~/x");
    QTest::newRow("/home alone stays") << QStringLiteral("/home/") << QStringLiteral("/home/");
    QTest::newRow("32 hex digits")
        << u"key " + QString(32, u'a') + u" end" << QStringLiteral("key [redacted-hex] end");
    QTest::newRow("64 hex digits mixed case")
        << QStringLiteral("0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123")
        << QStringLiteral("[redacted-hex]");
    QTest::newRow("31 hex digits stay") << QString(31, u'f') << QString(31, u'f');
    QTest::newRow("hex glued to letters stays")
        << u"x" + QString(32, u'a') + u"g" << u"x" + QString(32, u'a') + u"g";
    QTest::newRow("several matches of one rule")
        << QStringLiteral("a@b.io, c@d.io") << QStringLiteral("[redacted-email], [redacted-email]");
    QTest::newRow("nothing to redact")
        << QStringLiteral("plain text 123") << QStringLiteral("plain text 123");
    QTest::newRow("empty") << QString() << QString();
}

void TestPiiScrubber::redactsText()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(PiiScrubber::redact(input), expected);
}

void TestPiiScrubber::sensitiveKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("sensitive");
    for (const char* key :
         {"userPassword", "API-KEY", "api_key", "apikey", "Set-Cookie", "X-Auth-Token",
          "Authorization", "client_secret", "sessionId", "PASSWD", "adminPassword", "bearer"})
        QTest::newRow(key) << QString::fromLatin1(key) << true;
    for (const char* key : {"auth", "key", "user", "api", "path"})
        QTest::newRow(key) << QString::fromLatin1(key) << false;
}

void TestPiiScrubber::sensitiveKeys()
{
    QFETCH(QString, key);
    QFETCH(bool, sensitive);
    QCOMPARE(PiiScrubber::isSensitiveKey(key), sensitive);
    const QVariant secret =
        QVariantList{QStringLiteral("a"), QVariantMap{{QStringLiteral("b"), 1}}};
    const QVariantMap redacted = PiiScrubber::redactAny(QVariantMap{{key, secret}}).toMap();
    if (sensitive)
        QCOMPARE(redacted.value(key), QVariant(QStringLiteral("[redacted]")));
    else
        QCOMPARE(redacted.value(key), secret); // walked, nothing to redact inside
}

void TestPiiScrubber::walksNestedValues()
{
    const QDateTime when(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const QVariantMap input{
        {QStringLiteral("servers"),
         QVariantList{QVariantMap{{QStringLiteral("url"), QStringLiteral("https://u:p@h.io/")},
                                  {QStringLiteral("nested"),
                                   QVariantList{QVariantMap{
                                       {QStringLiteral("deep"), QStringLiteral("/home/jane/x")},
                                       {QStringLiteral("token"), 42}}}}},
                      QStringLiteral("a@b.io"), 7}},
        {QStringLiteral("paths"), QStringList{QStringLiteral("/Users/bob/a"), QStringLiteral("b")}},
        {QStringLiteral("hash"),
         QVariantHash{{QStringLiteral("Cookie"), QStringLiteral("c")},
                      {QStringLiteral("note"), QStringLiteral("mail a@b.io")}}},
        {QStringLiteral("count"), 3},
        {QStringLiteral("flag"), true},
        {QStringLiteral("when"), when},
    };
    const QVariantMap expected{
        {QStringLiteral("servers"),
         QVariantList{
             QVariantMap{{QStringLiteral("url"), QStringLiteral("https://[redacted]@h.io/")},
                         {QStringLiteral("nested"),
                          QVariantList{QVariantMap{
                              {QStringLiteral("deep"), QStringLiteral("~/x")},
                              {QStringLiteral("token"), QStringLiteral("[redacted]")}}}}},
             QStringLiteral("[redacted-email]"), 7}},
        {QStringLiteral("paths"), QStringList{QStringLiteral("~/a"), QStringLiteral("b")}},
        {QStringLiteral("hash"),
         QVariantHash{{QStringLiteral("Cookie"), QStringLiteral("[redacted]")},
                      {QStringLiteral("note"), QStringLiteral("mail [redacted-email]")}}},
        {QStringLiteral("count"), 3},
        {QStringLiteral("flag"), true},
        {QStringLiteral("when"), when},
    };
    QCOMPARE(PiiScrubber::redactAny(input).toMap(), expected);
}

void TestPiiScrubber::scrubsEveryPartOfAnEvent()
{
    QCOMPARE(PiiScrubber::scrub(std::nullopt), std::nullopt);

    platform::CrashEvent event;
    event.eventId = QStringLiteral("e1");
    event.level = QStringLiteral("fatal");
    event.user = QVariantMap{{QStringLiteral("email"), QStringLiteral("a@b.io")}};
    event.serverName = QStringLiteral("janes-laptop");
    event.request = QVariantMap{{QStringLiteral("url"), QStringLiteral("http://x")}};
    event.message = QStringLiteral("failed for a@b.io");
    event.exceptions = {{QStringLiteral("std::runtime_error"),
                         QStringLiteral("open /home/jane/x: denied"),
                         {QStringLiteral("/home/jane/Applications/Velmora.AppImage(+0x1234)")}}};
    event.extra = QVariantMap{{QStringLiteral("apiKey"), QStringLiteral("k")},
                              {QStringLiteral("path"), QStringLiteral("/Users/jane/y")}};
    event.tags = QVariantMap{
        {QStringLiteral("url"), QStringLiteral("https://h.io/cb?token=eyJabcd.efghij.klmnop")},
        {QStringLiteral("session"), QStringLiteral("s")}};
    event.contexts =
        QVariantMap{{QStringLiteral("runtime"),
                     QVariantMap{{QStringLiteral("home"), QStringLiteral("/home/jane")},
                                 {QStringLiteral("secretThing"), 1}}}};
    platform::CrashBreadcrumb crumb;
    crumb.message = QStringLiteral("GET https://u:p@h.io/");
    crumb.data = QVariantMap{
        {QStringLiteral("url"), QString(QStringLiteral("https://h.io/?k=") + QString(40, u'b'))}};
    event.breadcrumbs = {crumb};

    const platform::CrashEvent scrubbed = *PiiScrubber::scrub(event);
    QCOMPARE(scrubbed.eventId, QStringLiteral("e1"));
    QCOMPARE(scrubbed.level, QStringLiteral("fatal"));
    QVERIFY(!scrubbed.user && !scrubbed.serverName && !scrubbed.request);
    QCOMPARE(scrubbed.message,
             std::optional<QString>(QStringLiteral("failed for [redacted-email]")));
    QCOMPARE(scrubbed.exceptions.size(), 1);
    QCOMPARE(scrubbed.exceptions[0].type, QStringLiteral("std::runtime_error"));
    QCOMPARE(scrubbed.exceptions[0].value, QStringLiteral("open ~/x: denied"));
    QCOMPARE(scrubbed.exceptions[0].frames,
             QStringList{QStringLiteral("~/Applications/Velmora.AppImage(+0x1234)")});
    QCOMPARE(*scrubbed.extra, (QVariantMap{{QStringLiteral("apiKey"), QStringLiteral("[redacted]")},
                                           {QStringLiteral("path"), QStringLiteral("~/y")}}));
    QCOMPARE(scrubbed.tags.value(QStringLiteral("url")).toString(),
             QStringLiteral("https://h.io/cb?token=[redacted-token]"));
    QCOMPARE(scrubbed.tags.value(QStringLiteral("session")).toString(),
             QStringLiteral("[redacted]"));
    QCOMPARE(scrubbed.contexts.value(QStringLiteral("runtime")).toMap(),
             (QVariantMap{{QStringLiteral("home"), QStringLiteral("~")},
                          {QStringLiteral("secretThing"), QStringLiteral("[redacted]")}}));
    QCOMPARE(scrubbed.breadcrumbs[0].message,
             std::optional<QString>(QStringLiteral("GET https://[redacted]@h.io/")));
    QCOMPARE(scrubbed.breadcrumbs[0].data.value(QStringLiteral("url")).toString(),
             QStringLiteral("https://h.io/?k=[redacted-hex]"));

    platform::CrashEvent bare;
    bare.message = std::nullopt;
    const platform::CrashEvent bareScrubbed = *PiiScrubber::scrub(bare);
    QVERIFY(!bareScrubbed.message && !bareScrubbed.extra);
}

void TestPiiScrubber::breadcrumbs()
{
    platform::CrashBreadcrumb none;
    none.category = QStringLiteral("ui");
    const platform::CrashBreadcrumb untouched = PiiScrubber::scrubBreadcrumb(none);
    QVERIFY(!untouched.message);
    QCOMPARE(untouched.category, QStringLiteral("ui"));

    platform::CrashBreadcrumb crumb;
    crumb.message = QStringLiteral("signed in as a@b.io");
    crumb.data = QVariantMap{{QStringLiteral("headers"),
                              QVariantMap{{QStringLiteral("Authorization"), QStringLiteral("x")}}}};
    const platform::CrashBreadcrumb scrubbed = PiiScrubber::scrubBreadcrumb(crumb);
    QCOMPARE(*scrubbed.message, QStringLiteral("signed in as [redacted-email]"));
    QCOMPARE(scrubbed.data.value(QStringLiteral("headers"))
                 .toMap()
                 .value(QStringLiteral("Authorization")),
             QVariant(QStringLiteral("[redacted]")));
}

void TestPiiScrubber::concurrentFirstUseSharesOneTable()
{
    std::vector<std::thread> threads;
    std::vector<QString> results(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &results] {
            results[static_cast<size_t>(i)] =
                PiiScrubber::redact(QStringLiteral("a@b.io /home/x/y"));
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const QString& result : results)
        QCOMPARE(result, QStringLiteral("[redacted-email] ~/y"));
    QCOMPARE(PiiScrubber::replacements().size(), 7);
}

QTEST_GUILESS_MAIN(TestPiiScrubber)
#include "tst_piiscrubber.moc"
