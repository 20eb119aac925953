/*
 * Checks crash reporting from the user's switch and the configured destination to the report that
 * reaches a server. The table-driven tests cover the pure decisions: is it enabled, where do
 * reports go, what is the release called, should it start. The others start a client through
 * CrashReporter, which installs the scrubbing hooks, or directly on the client where only spooling
 * and sending matter. A report is first written to a spool directory, then posted, and removed
 * once the server accepts it. Real crashes happen in a helper process, whose spool a client in the
 * test then picks up.
 */
#include "app/CrashReporter.h"
#include "platform/Preferences.h"
#include "platform/linux/SpoolCrashReportClient.h"
#include "support/Files.h"
#include "support/HttpServerDouble.h"
#include "support/RecordingCrashReportClient.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace app;
using testsupport::clearedPath;
using testsupport::fileContents;
using testsupport::HttpServerDouble;

namespace {

// Plants a different kind of personal data in each field: an address in the message, a host name,
// a home directory in an exception text and a password under a telling key. Tests that scrub look
// for what became of each.
platform::CrashEvent eventWithPersonalData()
{
    platform::CrashEvent event;
    event.message = QStringLiteral("sync failed for jane@example.com");
    event.serverName = QStringLiteral("janes-laptop");
    event.exceptions = {{QStringLiteral("Error"), QStringLiteral("cannot open /home/jane/x"), {}}};
    event.extra = QVariantMap{{QStringLiteral("adminPassword"), QStringLiteral("hunter2")}};
    return event;
}

// Searches the raw bytes instead of parsed fields, so a leak shows wherever in the report it sits.
// A failed check returns from this helper only; the calling test is marked failed but carries on.
void verifyFreeOfPersonalData(const QByteArray& bytes)
{
    for (const char* personal : {"jane", "hunter2", "janes-laptop"})
        QVERIFY2(!bytes.contains(personal), personal);
}

} // namespace

// The slots above the blank line decide and configure without touching disk or network, apart from
// the recording client in the last of them; those below it work with real spool directories.
class TestCrashReporter final : public QObject {
    Q_OBJECT
private slots:
    void userEnabled_data();
    void userEnabled();
    void configuredDSN_data();
    void configuredDSN();
    void releaseName_data();
    void releaseName();
    void shouldStart_data();
    void shouldStart();
    void startsWithScrubbingHooksOnlyWhenAllowedAndConfigured();

    void spoolsScrubbedReportsAndSendsThem();
    void refusedReportStaysForTheNextStart();
    void refusesADestinationThatIsNotHttp();
    void fatalSignalLeavesAMarkerThatBecomesAReport();
    void uncaughtExceptionIsSpooled();
};

void TestCrashReporter::userEnabled_data()
{
    QTest::addColumn<int>("stored"); // -1 absent, 0 false, 1 true, 2 a text
    QTest::addColumn<bool>("enabled");
    QTest::newRow("absent") << -1 << true;
    QTest::newRow("false") << 0 << false;
    QTest::newRow("true") << 1 << true;
    QTest::newRow("not a truth value") << 2 << true;
}

// The switch defaults to on: an absent value and one of the wrong type both read as enabled, so
// only a stored boolean false turns reporting off. The text "no" therefore does not.
void TestCrashReporter::userEnabled()
{
    QFETCH(int, stored);
    QFETCH(bool, enabled);
    platform::Preferences preferences;
    if (stored == 0 || stored == 1)
        preferences.setBool(CrashReporter::enabledSetting().key, stored == 1);
    else if (stored == 2)
        preferences.setText(CrashReporter::enabledSetting().key, QStringLiteral("no"));
    QCOMPARE(CrashReporter::userEnabled(preferences), enabled);
}

// The environment takes precedence over the build, surrounding whitespace is trimmed, and a value
// that is blank after trimming counts as missing. In the second row the environment holds just a
// space, tab and newline, so the build's value is used, trimmed as well.
void TestCrashReporter::configuredDSN_data()
{
    QTest::addColumn<std::optional<QString>>("environment");
    QTest::addColumn<std::optional<QString>>("build");
    QTest::addColumn<std::optional<QString>>("expected");
    // Returns the optional type itself, because a value streamed into a row must have exactly the
    // type its column was declared with. The typed empty optional below exists for the same
    // reason.
    const auto text = [](const char* value) { return std::optional(QString::fromLatin1(value)); };
    const std::optional<QString> none;
    QTest::newRow("environment wins") << text(" https://e.example/1\n")
                                      << text("https://b.example/2") << text("https://e.example/1");
    QTest::newRow("blank environment falls through")
        << text(" \t\n") << text(" https://b.example/2 ") << text("https://b.example/2");
    QTest::newRow("build only") << none << text("https://b.example/2")
                                << text("https://b.example/2");
    QTest::newRow("blank build") << none << text("  ") << none;
    QTest::newRow("neither") << none << none << none;
}

void TestCrashReporter::configuredDSN()
{
    QFETCH(std::optional<QString>, environment);
    QFETCH(std::optional<QString>, build);
    QFETCH(std::optional<QString>, expected);
    // An unrelated variable is present in each row, so a missing destination is tested against an
    // environment that is not empty.
    CrashReporter::Environment env{{QStringLiteral("PATH"), QStringLiteral("/bin")}};
    // Without a value the key is left out altogether, which is a different case from a key whose
    // value is blank.
    if (environment)
        env.insert(CrashReporter::destinationEnvKey, *environment);
    BuildInfo bundle;
    bundle.crashReportDestination = build;
    QCOMPARE(CrashReporter::configuredDSN(bundle, env), expected);
}

void TestCrashReporter::releaseName_data()
{
    QTest::addColumn<std::optional<QString>>("identifier");
    QTest::addColumn<std::optional<QString>>("shortVersion");
    QTest::addColumn<std::optional<QString>>("version");
    QTest::addColumn<QString>("expected");
    const auto text = [](const char* value) { return std::optional(QString::fromLatin1(value)); };
    QTest::newRow("all") << text("com.velmora.app") << text("1.4.2") << text("87")
                         << QStringLiteral("com.velmora.app@1.4.2+87");
    QTest::newRow("none") << std::optional<QString>() << std::optional<QString>()
                          << std::optional<QString>() << QStringLiteral("com.velmora.app@0+0");
    QTest::newRow("no build number")
        << text("x.y") << text("2.0") << std::optional<QString>() << QStringLiteral("x.y@2.0+0");
}

void TestCrashReporter::releaseName()
{
    QFETCH(std::optional<QString>, identifier);
    QFETCH(std::optional<QString>, shortVersion);
    QFETCH(std::optional<QString>, version);
    QFETCH(QString, expected);
    QCOMPARE(CrashReporter::releaseName({identifier, shortVersion, version, std::nullopt}),
             expected);
}

// Both conditions are needed: the switch on and a destination that holds more than whitespace. The
// blank row matters because this function can be called with text that configuredDSN() has not
// trimmed.
void TestCrashReporter::shouldStart_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<std::optional<QString>>("dsn");
    QTest::addColumn<bool>("expected");
    QTest::newRow("on with destination")
        << true << std::optional(QStringLiteral("https://x/1")) << true;
    QTest::newRow("off with destination")
        << false << std::optional(QStringLiteral("https://x/1")) << false;
    QTest::newRow("on without destination") << true << std::optional<QString>() << false;
    QTest::newRow("on with blank destination")
        << true << std::optional(QStringLiteral(" \n")) << false;
}

void TestCrashReporter::shouldStart()
{
    QFETCH(bool, enabled);
    QFETCH(std::optional<QString>, dsn);
    QFETCH(bool, expected);
    QCOMPARE(CrashReporter::shouldStart(enabled, dsn), expected);
}

// Two refusals come first, each with just one condition broken, then a start whose options and
// hooks are inspected through a recording client.
void TestCrashReporter::startsWithScrubbingHooksOnlyWhenAllowedAndConfigured()
{
    const CrashReporter::Environment env{
        {CrashReporter::destinationEnvKey, QStringLiteral("https://reports.example/ingest")}};
    const BuildInfo bundle{QStringLiteral("com.velmora.app"), QStringLiteral("1.0"),
                           QStringLiteral("5"), std::nullopt};

    platform::Preferences off;
    off.setBool(CrashReporter::enabledSetting().key, false);
    // Shared by both refusals, so its start counter has to be zero after each of them.
    testsupport::RecordingCrashReportClient notStarted;
    QVERIFY(!CrashReporter::startIfEnabled(off, notStarted, bundle, env));
    QCOMPARE(notStarted.startCalls, 0);

    platform::Preferences unconfigured;
    // The preferences are fresh and thus enabled; here the refusal comes from the missing
    // destination, as neither the build nor the empty environment names one.
    QVERIFY(!CrashReporter::startIfEnabled(unconfigured, notStarted, bundle, {}));
    QCOMPARE(notStarted.startCalls, 0);

    platform::Preferences fresh; // no stored switch: on
    testsupport::RecordingCrashReportClient client;
    QVERIFY(CrashReporter::startIfEnabled(fresh, client, bundle, env));
    QCOMPARE(client.options->destination, QUrl(QStringLiteral("https://reports.example/ingest")));
    QCOMPARE(client.options->release, QStringLiteral("com.velmora.app@1.0+5"));
    QVERIFY(!client.options->sendDefaultPii);
    QVERIFY(client.options->attachStacktrace);

    platform::CrashBreadcrumb crumb;
    crumb.message = QStringLiteral("opened /home/jane/x");
    // Added before the event, since an event carries the breadcrumbs collected up to its capture.
    client.addBreadcrumb(crumb);
    client.captureEvent(eventWithPersonalData());
    QCOMPARE(client.events.size(), 1);
    const platform::CrashEvent& sent = client.events.first();
    QCOMPARE(sent.message, std::optional(QStringLiteral("sync failed for [redacted-email]")));
    QVERIFY(!sent.serverName);
    // The key stays readable and its value alone is replaced, so the report still tells which
    // setting was present.
    QCOMPARE(sent.extra->value(QStringLiteral("adminPassword")),
             QVariant(QStringLiteral("[redacted]")));
    QCOMPARE(sent.breadcrumbs.first().message, std::optional(QStringLiteral("opened ~/x")));
}

// Follows one report through the real client: captured, scrubbed, written to the spool, posted and
// removed. The file and the request body are both searched, so a leak at either stage is caught.
void TestCrashReporter::spoolsScrubbedReportsAndSendsThem()
{
    HttpServerDouble server;
    QVERIFY(server.listen());
    server.setDefaultResponse(HttpServerDouble::Response::withStatus(200));
    // The file counts below depend on the spool starting out empty.
    const QString spool = clearedPath(QStringLiteral("crash-send"));
    platform::SpoolCrashReportClient client({spool, /*installCrashHandlers=*/false});
    platform::Preferences preferences;
    QVERIFY(CrashReporter::startIfEnabled(
        preferences, client, BuildInfo{},
        {{CrashReporter::destinationEnvKey, server.url(QStringLiteral("/ingest")).toString()}}));
    QVERIFY(client.isStarted());
    // In Qt's permission flags 0x0070 covers the group and 0x0007 everyone else. A directory open
    // to its owner alone, 0x7700, masks to zero; any group or other right leaves a bit set.
    QCOMPARE(QFile::permissions(spool) & 0x0077, QFileDevice::Permissions());

    platform::CrashBreadcrumb crumb;
    crumb.category = QStringLiteral("http");
    crumb.message = QStringLiteral("GET https://jane:pw@h.example/");
    crumb.data = QVariantMap{{QStringLiteral("url"), QStringLiteral("/home/jane/y")}};
    client.addBreadcrumb(crumb);
    client.captureEvent(eventWithPersonalData());

    // Written before anything is sent, already scrubbed and private.
    const QStringList files = client.spooledFiles();
    QCOMPARE(files.size(), 1);
    const QByteArray spooled = fileContents(files.first());
    verifyFreeOfPersonalData(spooled);
    QVERIFY(spooled.contains("[redacted-email]"));
    QCOMPARE(QFile::permissions(files.first()) & 0x0077, QFileDevice::Permissions());

    // Attached after the capture yet still in time: the upload needs the event loop, which first
    // runs inside wait(). That is also why the spooled file could be read above before it was
    // sent.
    QSignalSpy finished(&client, &platform::SpoolCrashReportClient::sendFinished);
    QVERIFY(finished.wait(5000));
    // The signal's first argument counts accepted reports; refusedReportStaysForTheNextStart()
    // reads the second, which counts those that stay behind.
    QCOMPARE(finished.first().at(0).toInt(), 1);
    QCOMPARE(server.requests().size(), 1);
    const HttpServerDouble::Request request = server.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QStringLiteral("/ingest"));
    verifyFreeOfPersonalData(request.body);
    // An empty BuildInfo was passed at the start, so the release consists entirely of fallbacks.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    QCOMPARE(body.value(QStringLiteral("release")).toString(),
             QStringLiteral("com.velmora.app@0+0"));
    // Only the user and password in front of the host are replaced; method and host stay useful
    // for diagnosis.
    QCOMPARE(body.value(QStringLiteral("breadcrumbs"))
                 .toArray()
                 .first()
                 .toObject()
                 .value(QStringLiteral("message"))
                 .toString(),
             QStringLiteral("GET https://[redacted]@h.example/"));
    QVERIFY(client.spooledFiles().isEmpty()); // accepted reports are gone
}

// Delivery across two client lifetimes: a server error keeps the report on disk, and the next
// client on the same spool sends it again.
void TestCrashReporter::refusedReportStaysForTheNextStart()
{
    HttpServerDouble server;
    QVERIFY(server.listen());
    server.setDefaultResponse(HttpServerDouble::Response::withStatus(500));
    // The block below ends the first client's life before the second one opens this directory, as
    // a restart of the application would.
    const QString spool = clearedPath(QStringLiteral("crash-refused"));
    {
        platform::SpoolCrashReportClient client({spool, false});
        platform::CrashReportClient::Options options;
        // Started directly and not through CrashReporter, so no scrubbing hooks are set; this test
        // looks at delivery alone.
        options.destination = server.baseUrl();
        QVERIFY(client.start(options));
        client.captureEvent(eventWithPersonalData());
        QSignalSpy finished(&client, &platform::SpoolCrashReportClient::sendFinished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().at(1).toInt(), 1);
        QCOMPARE(client.spooledFiles().size(), 1);
    }
    server.setDefaultResponse(HttpServerDouble::Response::withStatus(202));
    platform::SpoolCrashReportClient next({spool, false});
    // Attached before start(), because starting is what triggers the sending here and no event is
    // captured.
    QSignalSpy finished(&next, &platform::SpoolCrashReportClient::sendFinished);
    platform::CrashReportClient::Options options;
    options.destination = server.baseUrl();
    QVERIFY(next.start(options)); // the start sends what is spooled
    QVERIFY(finished.wait(5000));
    QCOMPARE(server.requests().size(), 2);
    // The retry posts the same bytes as the refused attempt, so the report is stored in its final
    // form and not rebuilt for each try.
    QCOMPARE(server.requests().at(0).body, server.requests().at(1).body);
    QVERIFY(next.spooledFiles().isEmpty());
}

// A refused start leaves the client unstarted, and an event captured in that state is dropped
// instead of being spooled for later.
void TestCrashReporter::refusesADestinationThatIsNotHttp()
{
    platform::SpoolCrashReportClient client({clearedPath(QStringLiteral("crash-ftp")), false});
    platform::CrashReportClient::Options options;
    options.destination = QUrl(QStringLiteral("ftp://reports.example/"));
    QVERIFY(!client.start(options));
    QVERIFY(!client.isStarted());
    client.captureEvent(eventWithPersonalData()); // ignored before start
    QVERIFY(client.spooledFiles().isEmpty());
}

// The crash has to happen in a separate process, since a fatal signal would end the test program
// too. The helper leaves a short marker, and a later start in this process expands it into a full
// JSON report.
void TestCrashReporter::fatalSignalLeavesAMarkerThatBecomesAReport()
{
    const QString spool = clearedPath(QStringLiteral("crash-signal"));
    QProcess helper;
    // The macro must expand to a string literal, because QStringLiteral accepts nothing else. The
    // arguments are the spool directory and the kind of crash.
    helper.start(QStringLiteral(VELMORA_CRASH_HELPER), {spool, QStringLiteral("signal")});
    QVERIFY(helper.waitForFinished(20000));
    QCOMPARE(helper.exitStatus(), QProcess::CrashExit); // still dies of its signal
    const QStringList markers = QDir(spool).entryList({QStringLiteral("*.marker")}, QDir::Files);
    QCOMPARE(markers.size(), 1);
    // On Linux signal 11 is SIGSEGV, and the number in this first line is what the report below
    // turns into a name.
    QVERIFY(fileContents(spool + u'/' + markers.first()).startsWith("signal 11\n"));

    // The next start turns the marker into a report that passes the hooks.
    HttpServerDouble server;
    QVERIFY(server.listen());
    platform::SpoolCrashReportClient client({spool, false});
    platform::Preferences preferences;
    // Attached before the start, which converts and sends the marker at once.
    QSignalSpy finished(&client, &platform::SpoolCrashReportClient::sendFinished);
    QVERIFY(CrashReporter::startIfEnabled(
        preferences, client, BuildInfo{},
        {{CrashReporter::destinationEnvKey, server.baseUrl().toString()}}));
    QVERIFY(finished.wait(5000));
    QVERIFY(QDir(spool).entryList({QStringLiteral("*.marker")}, QDir::Files).isEmpty());
    const QJsonObject body = QJsonDocument::fromJson(server.lastRequest().body).object();
    QCOMPARE(body.value(QStringLiteral("level")).toString(), QStringLiteral("fatal"));
    const QJsonObject exception =
        body.value(QStringLiteral("exceptions")).toArray().first().toObject();
    QCOMPARE(exception.value(QStringLiteral("type")).toString(), QStringLiteral("SIGSEGV"));
    // The stack has to come from the crashed process, so frames here mean that the marker kept it.
    QVERIFY(!exception.value(QStringLiteral("frames")).toArray().isEmpty());
}

// Unlike a signal, an uncaught exception leaves a finished JSON report and no marker. The runtime
// then ends the process through std::terminate and abort, so the exit still counts as a crash, and
// that abort must not add a second report.
void TestCrashReporter::uncaughtExceptionIsSpooled()
{
    const QString spool = clearedPath(QStringLiteral("crash-throw"));
    QProcess helper;
    helper.start(QStringLiteral(VELMORA_CRASH_HELPER), {spool, QStringLiteral("throw")});
    QVERIFY(helper.waitForFinished(20000));
    QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
    // One report, not a second one for the abort that follows.
    QVERIFY(QDir(spool).entryList({QStringLiteral("*.marker")}, QDir::Files).isEmpty());
    const QStringList reports = QDir(spool).entryList({QStringLiteral("*.json")}, QDir::Files);
    QCOMPARE(reports.size(), 1);
    const QJsonObject body =
        QJsonDocument::fromJson(fileContents(spool + u'/' + reports.first())).object();
    // The release is the one the helper set for itself, which shows that the report was completed
    // in the dying process and not by a later start.
    QCOMPARE(body.value(QStringLiteral("release")).toString(), QStringLiteral("helper@1+2"));
    QCOMPARE(body.value(QStringLiteral("exceptions"))
                 .toArray()
                 .first()
                 .toObject()
                 .value(QStringLiteral("value"))
                 .toString(),
             QStringLiteral("helper failed in /home/jane/work")); // no hooks in the helper
}

// No widgets are involved, so a core application is enough; it still provides the event loop that
// the network code and the signal spies need.
QTEST_GUILESS_MAIN(TestCrashReporter)
#include "tst_crashreporter.moc"
