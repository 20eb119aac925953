// The diagnostics report: its sections and their order, the log tails, the masking of secrets
// in every form they take in a log line, the install lines and where the file goes.
#include "StoredItemsFixture.h"

#include "app/DiagnosticsReport.h"
#include "app/KeyringItems.h"
#include "app/StoredItemsCatalogue.h"
#include "platform/Preferences.h"
#include "support/MemorySecretStore.h"
#include "support/Files.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace app;
using testsupport::fileContents;
using testsupport::writeFile;

namespace {

const QString kSecret =
    QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
const QString kVendorKey = QStringLiteral("sk-ant-api03-Zq7XbN2mK4pLr8Tv-Hw3yJ6cF1dS9gE0uA5");

struct Home {
    Home()
        : folder(testsupport::scratchRoot() + QStringLiteral("/report-XXXXXX"))
    {
        locations.home = folder.path();
        locations.desktop = folder.path() + QStringLiteral("/Desktop");
        locations.applicationSupport = folder.path() + QStringLiteral("/.local/share");
        locations.logs = folder.path() + QStringLiteral("/.local/state");
    }
    std::optional<QString> write(const std::optional<QString>& reset = std::nullopt,
                                 const QStringList& secrets = {},
                                 const QList<DiagnosticsReport::Section>& more = {})
    {
        BuildInfo bundle;
        bundle.shortVersion = QStringLiteral("1.4.2");
        bundle.version = QStringLiteral("812");
        return DiagnosticsReport::write(reset, locations, at, bundle, QStringLiteral("/opt/v"),
                                        secrets, more);
    }
    QTemporaryDir folder;
    DiagnosticsReport::Locations locations;
    QDateTime at = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
};

} // namespace

class TestDiagnosticsReport final : public QObject {
    Q_OBJECT
private slots:
    void tail_data();
    void tail();
    void redact_data();
    void redact();
    void heldValuesAreMasked_data();
    void heldValuesAreMasked();
    void movedFoldersAreRead();
    void freshComputerStillGetsAReport();
    void resetSectionComesFirst();
    void installedFilesAreMarkedPresent();
    void secretsNeverReachTheFile();
    void failedWriteLeavesNoFile();
    void declaredKeyringItemsAreMasked();
    void storedItemsAreListedWithoutWhatTheyHold();
    void keyringItemsShowTheirState_data();
    void keyringItemsShowTheirState();
};

void TestDiagnosticsReport::tail_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("expected");
    QByteArray thousand;
    QStringList last;
    for (int i = 1; i <= 1000; ++i) {
        thousand += "line " + QByteArray::number(i) + '\n';
        if (i > 801)
            last.append(u"line "_qs + QString::number(i));
    }
    last.append(QString()); // the empty piece after the last line feed counts
    QTest::newRow("1000 lines ending with a line feed") << thousand << last.join(u'\n');
    QByteArray ten;
    for (int i = 1; i <= 10; ++i)
        ten += "l" + QByteArray::number(i) + (i < 10 ? "\n" : "");
    QTest::newRow("10 lines") << ten << QString::fromLatin1(ten);
    QTest::newRow("not UTF-8 shows replacement characters")
        << QByteArray("boot \xff\xfe ok\n") << u"boot \uFFFD\uFFFD ok\n"_qs;
}

void TestDiagnosticsReport::tail()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, expected);
    QTemporaryDir folder(testsupport::scratchRoot() + QStringLiteral("/tail-XXXXXX"));
    const QString path = folder.path() + QStringLiteral("/setup.log");
    writeFile(path, contents);
    const QString tail = DiagnosticsReport::tail(path, 200);
    QCOMPARE(tail.split(u'\n').size(), std::min<qsizetype>(200, expected.split(u'\n').size()));
    QCOMPARE(tail, expected);

    // Missing and empty files both give the remark with the full path.
    const QString empty = folder.path() + QStringLiteral("/empty.log");
    writeFile(empty, {});
    QCOMPARE(DiagnosticsReport::tail(empty, 200), u"(missing: "_qs + empty + u')');
    const QString none = folder.path() + QStringLiteral("/none.log");
    QCOMPARE(DiagnosticsReport::tail(none, 200), u"(missing: "_qs + none + u')');
}

void TestDiagnosticsReport::redact_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("variable with equals sign")
        << u"TARNWICK_API_SECRET="_qs + kSecret << u"TARNWICK_API_SECRET=<redacted>"_qs;
    QTest::newRow("colon, blank and double quotes")
        << u"TARNWICK_API_SECRET: \""_qs + kSecret + u"\""_qs
        << u"TARNWICK_API_SECRET: \"<redacted>\""_qs;
    QTest::newRow("JSON-quoted key") << u"{\"TARNWICK_API_SECRET\": \""_qs + kSecret + u"\"}"_qs
                                     << u"{\"TARNWICK_API_SECRET\": \"[redacted-hex]\"}"_qs;
    QTest::newRow("31 hex digits are left alone")
        << u"TARNWICK_API_SECRET=0123456789abcdef0123456789abcde"_qs
        << u"TARNWICK_API_SECRET=0123456789abcdef0123456789abcde"_qs;
    QTest::newRow("--env option, any token")
        << u"docker run --env TARNWICK_API_SECRET=not-hex-at-all -d img"_qs
        << u"docker run --env TARNWICK_API_SECRET=<redacted> -d img"_qs;
    QTest::newRow("header line") << u"> X-Tarnwick-Secret: "_qs + kSecret
                                 << u"> X-Tarnwick-Secret: <redacted>"_qs;
    QTest::newRow("header with a short value")
        << u"x-tarnwick-secret: s3cret"_qs << u"x-tarnwick-secret: <redacted>"_qs;
    QTest::newRow("after Bearer") << u"Authorization: Bearer "_qs + kSecret
                                  << u"Authorization: Bearer [redacted]"_qs;
    QTest::newRow("plain") << u"secret is "_qs + kSecret << u"secret is [redacted-hex]"_qs;
    QTest::newRow("vendor key header")
        << u"x-api-key: "_qs + kVendorKey << u"x-api-key: <redacted>"_qs;
    QTest::newRow("vendor key alone")
        << u"using key "_qs + kVendorKey + u" now"_qs << u"using key <redacted> now"_qs;
    QTest::newRow("web token") << u"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl end"_qs
                               << u"token [redacted-token] end"_qs;
    QTest::newRow("address password")
        << u"https://ann:hunter2@host/x"_qs << u"https://[redacted]@host/x"_qs;
    QTest::newRow("ordinary line")
        << u"web-1 | GET / 200 in 3ms"_qs << u"web-1 | GET / 200 in 3ms"_qs;
    QTest::newRow("password assignment")
        << u"db: POSTGRES_PASSWORD=hunter2 user=app"_qs
        << u"db: POSTGRES_PASSWORD=<redacted> user=app"_qs;
    QTest::newRow("password in JSON") << u"{\"password\": \"p@ss w\"}"_qs
                                      << u"{\"password\": \"<redacted> w\"}"_qs;
    QTest::newRow("query token") << u"GET /cb?access_token=abc123&x=1"_qs
                                 << u"GET /cb?access_token=<redacted>&x=1"_qs;
    QTest::newRow("cookie header") << u"Cookie: sid=abc; theme=dark"_qs
                                   << u"Cookie: <redacted>"_qs;
    QTest::newRow("set-cookie header") << u"< set-cookie: session=xyz; HttpOnly"_qs
                                       << u"< set-cookie: <redacted>"_qs;
    QTest::newRow("basic authorization") << u"Authorization: Basic YW5uOmh1bnRlcjI="_qs
                                         << u"Authorization: <redacted>"_qs;
    QTest::newRow("GitHub token") << u"using ghp_ABCDEFGHIJKLMNOPQRSTuvwxyz0123 now"_qs
                                  << u"using <redacted> now"_qs;
    QTest::newRow("AWS access key") << u"key AKIAIOSFODNN7EXAMPLE ok"_qs << u"key <redacted> ok"_qs;
    QTest::newRow("e-mail address") << u"signed in as Ann.Lee+x@example.org today"_qs
                                    << u"signed in as <redacted-email> today"_qs;
}

void TestDiagnosticsReport::heldValuesAreMasked_data()
{
    // A value the app holds, a line, and the line as the report shows it.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    const QString session = u"sessQ7w9Zx2Lm4"_qs;
    QTest::newRow("inside a word") << session << u"cookie_token_"_qs + session + u"_end"_qs
                                   << u"cookie_token_<redacted>_end"_qs;
    QTest::newRow("upper case copy")
        << kSecret << u"SECRET WAS "_qs + kSecret.toUpper() << u"SECRET WAS <redacted>"_qs;
    QTest::newRow("after token_") << kSecret << u"token_"_qs + kSecret + u" sent"_qs
                                  << u"token_<redacted> sent"_qs;
    QTest::newRow("short values are not masked")
        << u"abc123"_qs << u"build abc123 done"_qs << u"build abc123 done"_qs;
}

void TestDiagnosticsReport::heldValuesAreMasked()
{
    QFETCH(QString, value);
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(DiagnosticsReport::redactSecrets(line, {value, QString()}), expected);
}

void TestDiagnosticsReport::movedFoldersAreRead()
{
    // The environment moved the guest's folder and the service's source: the report looks there.
    Home home;
    QTemporaryDir moved(testsupport::scratchRoot() + QStringLiteral("/moved-XXXXXX"));
    home.locations.guestDir = moved.path() + QStringLiteral("/guest");
    home.locations.sourceDir = moved.path() + QStringLiteral("/source");
    writeFile(home.locations.guestDir + QStringLiteral("/seed.img"), QByteArray(10, 'x'));
    writeFile(home.locations.sourceDir + QStringLiteral("/server.js"), "//");
    writeFile(home.locations.guestDir + QStringLiteral("/serial-console.log"), "booted here\n");
    const QString text = QString::fromUtf8(fileContents(*home.write()));
    QVERIFY2(text.contains(u"  \u2713 present  "_qs + home.locations.guestDir +
                           u"/seed.img (10 bytes)"_qs),
             qPrintable(text));
    QVERIFY(text.contains(u"  \u2713 present  "_qs + home.locations.sourceDir +
                          u"/server.js (2 bytes)"_qs));
    QVERIFY(text.contains(u"## Guest serial console (tail)\nbooted here\n"_qs));
}

void TestDiagnosticsReport::redact()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(DiagnosticsReport::redactSecrets(line), expected);
}

void TestDiagnosticsReport::freshComputerStillGetsAReport()
{
    Home home;
    const std::optional<QString> path = home.write();
    QVERIFY(path);
    // No Desktop folder: straight into the home folder, without ":" in the name.
    QCOMPARE(*path, home.folder.path() + u"/Velmora-diagnostics-2026-01-02T03-04-05Z.txt"_qs);
    const QString text = QString::fromUtf8(fileContents(*path));
    const QStringList lines = text.split(u'\n');
    QCOMPARE(
        lines.mid(0, 7),
        (QStringList{u"# Velmora diagnostics"_qs, u"generated: 2026-01-02T03:04:05Z"_qs, QString(),
                     u"## App"_qs, u"Velmora 1.4.2 (812)"_qs, u"  bundle: /opt/v"_qs, QString()}));
    QCOMPARE(lines.at(7), u"## Disk"_qs);
    QVERIFY(lines.at(8).endsWith(u" GB free") || lines.at(8) == u"unknown");
    QCOMPARE(lines.at(10), u"## Install state"_qs);
    QCOMPARE(lines.mid(11, 8).filter(u"  \u00b7 absent   "_qs).size(), 8);
    // The data folder by its Linux place, not the other platform's "Application Support".
    QCOMPARE(lines.at(11), u"  \u00b7 absent   "_qs + home.locations.dataRoot());
    QCOMPARE(lines.mid(19),
             (QStringList{QString(), u"## Setup log (tail)"_qs,
                          u"(missing: "_qs + home.locations.setupLog() + u')', QString(),
                          u"## Guest serial console (tail)"_qs,
                          u"(missing: "_qs + home.locations.serialConsoleLog() + u')', QString(),
                          QString()}));
    QVERIFY(text.endsWith(u")\n\n"));

    // With a Desktop folder the report goes there; the same second replaces the same file.
    QVERIFY(QDir().mkpath(home.locations.desktop));
    const std::optional<QString> onDesktop = home.write();
    QCOMPARE(onDesktop, std::optional(home.locations.desktop +
                                      u"/Velmora-diagnostics-2026-01-02T03-04-05Z.txt"_qs));
    QVERIFY(home.write());
    QCOMPARE(QDir(home.locations.desktop).entryList(QDir::Files).size(), 1);
}

void TestDiagnosticsReport::resetSectionComesFirst()
{
    Home home;
    const QString withReset =
        QString::fromUtf8(fileContents(*home.write(u"Removed:\n  \u2713 removed   x"_qs)));
    QVERIFY(withReset.startsWith(u"# Velmora diagnostics\ngenerated: 2026-01-02T03:04:05Z\n\n"
                                 "## Reset\nRemoved:\n  \u2713 removed   x\n\n## App\n"_qs));
    const QString emptyReset = QString::fromUtf8(fileContents(*home.write(QString())));
    QVERIFY(emptyReset.contains(u"## Reset\n(none)\n\n## App\n"));
}

void TestDiagnosticsReport::installedFilesAreMarkedPresent()
{
    Home home;
    const QString root = home.locations.dataRoot();
    writeFile(root + QStringLiteral("/guest-build/seed.img"), QByteArray(1234, 'x'));
    writeFile(root + QStringLiteral("/service-source/guest-env-overrides.js"),
              "module.exports = { TARNWICK_API_SECRET: '" + kSecret.toLatin1() + "' };\n");
    QVERIFY(QDir().mkpath(root + QStringLiteral("/service-source/node_modules")));
    const QStringList lines = DiagnosticsReport::installState(home.locations).split(u'\n');
    QCOMPARE(lines.size(), 8);
    QVERIFY(lines.at(0).startsWith(u"  \u2713 present  "_qs + root + u" ("));
    QCOMPARE(lines.at(1), u"  \u00b7 absent   guest-build/ubuntu.img"_qs);
    QCOMPARE(lines.at(2), u"  \u2713 present  guest-build/seed.img (1234 bytes)"_qs);
    QVERIFY(lines.at(5).startsWith(
        u"  \u2713 present  service-source/guest-env-overrides.js  (per-install secret file) ("_qs));
    QVERIFY(lines.at(6).startsWith(u"  \u2713 present  service-source/node_modules ("));
}

void TestDiagnosticsReport::secretsNeverReachTheFile()
{
    Home home;
    const QByteArray secret = kSecret.toLatin1(), key = kVendorKey.toLatin1();
    writeFile(home.locations.setupLog(),
              "2026-01-02 start\nTARNWICK_API_SECRET=" + secret + "\n{\"TARNWICK_API_SECRET\":\"" +
                  secret + "\"}\nX-Tarnwick-Secret: " + secret + "\nAuthorization: Bearer " +
                  secret + "\nsecret " + secret + " in a sentence\nai key " + key + "\n");
    writeFile(home.locations.serialConsoleLog(),
              "cloud-init: --env TARNWICK_API_SECRET=" + secret + " ok\nx-api-key: " + key + "\n");
    const std::optional<QString> path = home.write();
    QVERIFY(path);
    // Only the user may read the report.
    QCOMPARE(QFileInfo(*path).permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                  QFileDevice::WriteOther),
             QFileDevice::Permissions());
    const QString text = QString::fromUtf8(fileContents(*path));
    QVERIFY(text.contains(u"2026-01-02 start"));
    QVERIFY(text.contains(u"cloud-init: --env TARNWICK_API_SECRET=<redacted> ok"));
    QVERIFY(!text.contains(kSecret));
    QVERIFY(!text.contains(kSecret.left(32)));
    QVERIFY(!text.contains(kVendorKey));
    QVERIFY(!text.contains(u"Zq7XbN2mK4pLr8Tv"));
}

void TestDiagnosticsReport::failedWriteLeavesNoFile()
{
    Home home;
    // A file where the Desktop folder should be: something exists there, but nothing can be
    // written into it.
    writeFile(home.locations.desktop, "not a folder");
    QCOMPARE(home.write(), std::nullopt);
    QCOMPARE(QDir(home.folder.path()).entryList({u"Velmora-diagnostics-*"_qs}, QDir::Files).size(),
             0);
}

void TestDiagnosticsReport::declaredKeyringItemsAreMasked()
{
    testsupport::MemorySecretStore secrets;
    QCOMPARE(storedKeyringValues(secrets), QStringList());
    secrets.write(QStringLiteral("io.velmora.ostrel"), QStringLiteral("api-secret"), "local-1");
    secrets.write(QStringLiteral("io.velmora.backup-key"), QStringLiteral("identity"),
                  "AGE-SECRET-KEY-1XYZ");
    // A service of one item per account: the first item found.
    secrets.write(QStringLiteral("io.velmora.runner-volume"), QStringLiteral("uuid-1"),
                  "word-word-word");
    // Another account of a fixed-account service, an empty item and another service: not read.
    secrets.write(QStringLiteral("io.velmora.ostrel"), QStringLiteral("other"), "not-this");
    secrets.write(QStringLiteral("io.tovel.tarnwick.velmora"), QStringLiteral("current-peer"), "");
    secrets.write(QStringLiteral("io.example.other"), QStringLiteral("a"), "unrelated");

    QStringList values = storedKeyringValues(secrets);
    values.sort();
    QCOMPARE(values, (QStringList{QStringLiteral("AGE-SECRET-KEY-1XYZ"),
                                  QStringLiteral("local-1"), QStringLiteral("word-word-word")}));
}

void TestDiagnosticsReport::storedItemsAreListedWithoutWhatTheyHold()
{
    platform::Preferences preferences;
    preferences.setText(QStringLiteral("appearance"), QStringLiteral("dark"));
    preferences.setInteger(QStringLiteral("guestMemoryGB"), 6);
    // The account snapshot holds who the user is: only its size is shown.
    preferences.setBytes(QStringLiteral("io.tovel.tarnwick.velmora.state-v1"),
                         "{\"accountId\":\"acct-481516\"}");
    preferences.setDictionary(QStringLiteral("Velmora.VibeSourceFolders"),
                              {{QStringLiteral("b1"), QStringLiteral("/home/jane/site-source")}});
    // A value of another type than declared.
    preferences.setText(QStringLiteral("autoStartOstrel"), QStringLiteral("yes"));
    testsupport::MemorySecretStore keyring;
    const core::StoredItems items = storedItems();
    QVERIFY(apptest::plantKeyringItems(items.keyringItems, keyring));

    Home home;
    // No values to mask are given: the sections must not carry what the keyring holds at all.
    const std::optional<QString> path = home.write(
        std::nullopt, {}, DiagnosticsReport::storedItemSections(items, preferences, keyring));
    QVERIFY(path);
    const QString text = QString::fromUtf8(fileContents(*path));
    QVERIFY2(text.contains(u"\n## Guest serial console (tail)\n"), qPrintable(text));
    const qsizetype settingsAt = text.indexOf(u"\n## Settings\n");
    QVERIFY(settingsAt > text.indexOf(u"\n## Guest serial console (tail)\n"));
    QVERIFY(text.indexOf(u"\n## Keyring items\n") > settingsAt);

    const QStringList lines = text.split(u'\n');
    for (const QString& line : {u"  appearance: \"dark\""_qs, u"  guestMemoryGB: 6"_qs,
                                u"  io.tovel.tarnwick.velmora.state-v1: 27 bytes"_qs,
                                u"  Velmora.VibeSourceFolders: 1 entry"_qs,
                                u"  autoStartOstrel: a value of another type (reads as not set)"_qs,
                                u"  crashReportingEnabled: not set"_qs,
                                u"  io.tovel.tarnwick.velmora.state-v1.unreadable: not set"_qs})
        QVERIFY2(lines.contains(line), qPrintable(line + u"\n---\n" + text));
    QVERIFY(!text.contains(u"acct-481516"));
    QVERIFY(!text.contains(u"site-source"));
    for (const core::SettingItem& setting : items.settings)
        QVERIFY2(text.contains(u"\n  " + setting.key + u": "), qPrintable(setting.key));
    for (const core::KeyringItem& item : items.keyringItems) {
        QVERIFY2(text.contains(u"\n  " + item.service + u" ("), qPrintable(item.service));
        QVERIFY2(!text.contains(QString::fromUtf8(apptest::plantedSecret(item))),
                 qPrintable(item.service));
    }
    QVERIFY(!text.contains(u"s3cret-planted"));
}

void TestDiagnosticsReport::keyringItemsShowTheirState_data()
{
    QTest::addColumn<bool>("planted");
    QTest::addColumn<bool>("failReads");
    QTest::addColumn<QString>("state");
    QTest::newRow("present") << true << false << u"present"_qs;
    QTest::newRow("absent") << false << false << u"absent"_qs;
    QTest::newRow("keyring locked") << true << true << u"unreadable"_qs;
}

void TestDiagnosticsReport::keyringItemsShowTheirState()
{
    QFETCH(bool, planted);
    QFETCH(bool, failReads);
    QFETCH(QString, state);
    const core::KeyringItems items{
        {QStringLiteral("io.velmora.ostrel"), QStringLiteral("api-secret"), true}};
    testsupport::MemorySecretStore keyring;
    if (planted)
        QVERIFY(apptest::plantKeyringItems(items, keyring));
    keyring.failReads = failReads;
    const platform::Preferences preferences;
    const QList<DiagnosticsReport::Section> sections =
        DiagnosticsReport::storedItemSections({{}, items}, preferences, keyring);
    QCOMPARE(sections.size(), 2);
    QCOMPARE(sections[1],
             (DiagnosticsReport::Section{u"Keyring items"_qs,
                                         u"  io.velmora.ostrel (api-secret): "_qs + state}));
}

QTEST_GUILESS_MAIN(TestDiagnosticsReport)
#include "tst_diagnosticsreport.moc"
