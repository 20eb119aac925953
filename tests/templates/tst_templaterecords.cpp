// The template records' JSON form and the small operations on them.

#include "templates/DeployTemplate.h"
#include "templates/RunnerTest.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using core::json::Object;

// Checks the JSON form of the template records and the small functions that work on them: the
// memory caption, relative dates, the verdict on a test's output, and the checks and commands for
// reserved ports. Decoding is strict, so a wrong type or a missing required key throws
// DecodingError, while optional values may be absent or null. The tables hold plain values, and
// several use an empty string to say that no result is expected. Nothing is executed or contacted:
// commands are only compared as text.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(RunnerTest::Verdict)
Q_DECLARE_METATYPE(RunnerReservedPort)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Parsing and decoding in one step; a DecodingError from either passes through to the caller.
DeployTemplate decode(const QByteArray& json)
{
    return DeployTemplate::fromJson(Object::parse(json));
}

} // namespace

class TemplateRecordsTest final : public QObject {
    Q_OBJECT
private slots:
    void everyFieldRoundTrips();
    void decodingFollowsTheKeys_data();
    void decodingFollowsTheKeys();
    void sharedRecordsDecodeStrictly_data();
    void sharedRecordsDecodeStrictly();
    void minMemoryCaption_data();
    void minMemoryCaption();
    void relativeDate_data();
    void relativeDate();
    void verdict_data();
    void verdict();
    void reachabilityTest_data();
    void reachabilityTest();
    void reservedPortProblems_data();
    void reservedPortProblems();
    void publicUrlIsFilledIn();
};

// The sample names the template's fields with their nested records; a field missing from it would
// not be covered by the comparisons below.
void TemplateRecordsTest::everyFieldRoundTrips()
{
    // The external ports are deliberately not in ascending order, so a decoder or encoder that
    // sorted them would be noticed. The second host service has no name.
    const QByteArray json = R"({
        "id": "full", "name": "Full", "tagline": "All of it", "compose": "services: {}",
        "extraPorts": 2, "description": "d", "urls": ["/ - Web UI"], "docs": "https://d",
        "logoURL": "https://l/x.svg", "minMemoryMB": 3584,
        "hostServices": [{"name": "ollama", "port": 11434}, {"port": 1}],
        "testCommands": [{"label": "l", "command": "c", "why": "w", "expect": "e"}],
        "readyCheck": {"path": "/", "expectStatus": 200, "expectString": "ok", "attempts": 3,
                       "protocol": "tcp", "portOffset": 1},
        "ratings": {"blend": 4.5, "github": {"score": 4.8, "stars": 1200},
                    "yunohost": {"score": 4.2, "level": 7}, "stores": {"score": 3.5, "listedIn": 4}},
        "website": "https://w", "sourceURL": "https://s", "license": "MIT",
        "requestFields": [{"key": "k", "label": "K", "type": "password", "required": true,
                           "default": "v"}],
        "externalPorts": [2, 0], "externalPortProtocols": {"2": "udp", "0": "tcp"},
        "ciTested": {"ok": false, "at": "2025-01-31T09:15:00Z", "ms": 5000}
    })";
    const DeployTemplate t = decode(json);
    QCOMPARE(t.minMemoryMB, std::optional<qint64>(3584));
    // A missing name stays absent and does not become an empty string.
    QCOMPARE(t.hostServices->at(1).name, std::nullopt);
    QCOMPARE(t.ratings->github->stars, std::optional<qint64>(1200));
    QCOMPARE(t.requestFields->at(0).defaultValue, std::optional<QString>(QStringLiteral("v")));
    // JSON object keys are text, so "2" has to be turned into the number 2 on reading and back
    // into text on writing.
    QCOMPARE(t.externalPortProtocols->value(2), QStringLiteral("udp"));
    QCOMPARE(t.readyCheck->portOffset, std::optional<qint64>(1));
    // Encoding writes the same keys back (so the decoded value is unchanged) and leaves absent
    // values out rather than writing null.
    QCOMPARE(DeployTemplate::fromJson(Object(t.toJson())), t);
    // Compared with the original document, not just with the decoded value: a key that reading and
    // writing both ignored would pass the check above but not this one. QJsonObject comparison
    // disregards key order and spacing.
    QCOMPARE(QJsonDocument(t.toJson()).object(), QJsonDocument::fromJson(json).object());
    // The four required fields alone, two of them with an empty or zero value.
    const DeployTemplate bare =
        decode(R"({"id": "b", "name": "B", "compose": "", "extraPorts": 0})");
    // keys() returns the names sorted, hence this order. The empty compose text and the 0 are
    // still written, because only absent optionals are left out.
    QCOMPARE(bare.toJson().keys(),
             (QStringList{QStringLiteral("compose"), QStringLiteral("extraPorts"),
                          QStringLiteral("id"), QStringLiteral("name")}));
}

void TemplateRecordsTest::decodingFollowsTheKeys_data()
{
    // Each text starts with a comma, as it is put in just before the closing brace.
    QTest::addColumn<QByteArray>("extra"); // appended to a minimal template
    QTest::addColumn<bool>("decodes");
    // A phrase that selects which field the test inspects; rows that must not decode leave it
    // empty.
    QTest::addColumn<QString>("check");

    QTest::newRow("protocols keyed by 1")
        << QByteArray(R"(, "externalPortProtocols": {"1": "udp"})") << true
        << QStringLiteral("udp at 1");
    // One key that is not a whole number rejects the entire template; it is not skipped or
    // rounded, as the next row shows with 1.5.
    QTest::newRow("protocols keyed by a word")
        << QByteArray(R"(, "externalPortProtocols": {"one": "udp"})") << false << QString();
    QTest::newRow("protocols keyed by 1.5")
        << QByteArray(R"(, "externalPortProtocols": {"1.5": "udp"})") << false << QString();
    QTest::newRow("default read from default")
        << QByteArray(
               R"(, "requestFields": [{"key": "k", "label": "l", "type": "t", "required": false, "default": "d"}])")
        << true << QStringLiteral("default d");
    // The member is called defaultValue but its JSON key is "default". The unknown key is ignored
    // without an error, so the field simply has no default.
    QTest::newRow("defaultValue is not a key")
        << QByteArray(
               R"(, "requestFields": [{"key": "k", "label": "l", "type": "t", "required": false, "defaultValue": "d"}])")
        << true << QStringLiteral("no default");
    // Text is not converted to a boolean, just as the text "2048" further down is not converted to
    // a number.
    QTest::newRow("required as text")
        << QByteArray(
               R"(, "requestFields": [{"key": "k", "label": "l", "type": "t", "required": "true"}])")
        << false << QString();
    // For an optional value null means the same as leaving the key out.
    QTest::newRow("null floor") << QByteArray(R"(, "minMemoryMB": null)") << true
                                << QStringLiteral("no floor");
    QTest::newRow("floor as text")
        << QByteArray(R"(, "minMemoryMB": "2048")") << false << QString();
    // A single wrong element fails the list, and with it the template.
    QTest::newRow("url that is a number")
        << QByteArray(R"(, "urls": ["/", 3])") << false << QString();
    QTest::newRow("test command without label")
        << QByteArray(R"(, "testCommands": [{"command": "true"}])") << false << QString();
    QTest::newRow("ci result without time")
        << QByteArray(R"(, "ciTested": {"ok": true})") << false << QString();
    // A rating source may be absent altogether, but once present it must have a score.
    QTest::newRow("source without score")
        << QByteArray(R"(, "ratings": {"blend": 4, "stores": {"listedIn": 2}})") << false
        << QString();
    QTest::newRow("host service port as fraction")
        << QByteArray(R"(, "hostServices": [{"port": 80.5}])") << false << QString();
}

void TemplateRecordsTest::decodingFollowsTheKeys()
{
    QFETCH(QByteArray, extra);
    QFETCH(bool, decodes);
    QFETCH(QString, check);
    const QByteArray json =
        R"({"id": "t", "name": "T", "compose": "", "extraPorts": 0)" + extra + "}";
    // Rows that must fail end here, since there is no decoded template to inspect.
    if (!decodes) {
        QVERIFY_THROWS_EXCEPTION(core::json::DecodingError, decode(json));
        return;
    }
    const DeployTemplate t = decode(json);
    // Each phrase from the table has one branch. A phrase without a branch fails the test, so a
    // typing error in a row cannot pass unnoticed.
    if (check == u"udp at 1")
        QCOMPARE(t.externalPortProtocols,
                 (std::optional<QMap<qint64, QString>>({{1, QStringLiteral("udp")}})));
    else if (check == u"default d")
        QCOMPARE(t.requestFields->at(0).defaultValue, std::optional<QString>(QStringLiteral("d")));
    else if (check == u"no default")
        QCOMPARE(t.requestFields->at(0).defaultValue, std::nullopt);
    else if (check == u"no floor")
        QCOMPARE(t.minMemoryMB, std::nullopt);
    else
        QFAIL("unknown check");
}

void TemplateRecordsTest::sharedRecordsDecodeStrictly_data()
{
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<bool>("decodes");
    QTest::newRow("full")
        << QByteArray(
               R"({"port": 1, "protocolName": "udp", "containerPort": 2, "publicIp": "1.2.3.4", "label": "x"})")
        << true;
    // Here publicIp is null and label is missing; both are accepted as absent.
    QTest::newRow("optional null")
        << QByteArray(R"({"port": 1, "protocolName": "udp", "containerPort": 2, "publicIp": null})")
        << true;
    // The protocol has no default: leaving it out is an error, not an implied tcp.
    QTest::newRow("no protocol") << QByteArray(R"({"port": 1, "containerPort": 2})") << false;
    QTest::newRow("port as text")
        << QByteArray(R"({"port": "1", "protocolName": "tcp", "containerPort": 2})") << false;
}

void TemplateRecordsTest::sharedRecordsDecodeStrictly()
{
    QFETCH(QByteArray, port);
    QFETCH(bool, decodes);
    // Starts as true and is cleared only by the catch below, so a row expected to fail is caught
    // when nothing is thrown.
    bool decoded = true;
    try {
        const RunnerReservedPort value = RunnerReservedPort::fromJson(Object::parse(port));
        // A record that decodes must also survive being written and read again.
        QCOMPARE(RunnerReservedPort::fromJson(Object(value.toJson())), value);
        // If the key is written, there must be an address: a null that was read is not written
        // back as null.
        QVERIFY(!value.toJson().contains(u"publicIp") || value.publicIp);
    } catch (const core::json::DecodingError&) {
        decoded = false;
    }
    QCOMPARE(decoded, decodes);
}

// The caption divides by 1024 and drops the decimal only for whole results: 4096 gives "4", 3584
// gives "3.5". 1000 is about 0.98, which rounds to "1.0" and keeps its decimal because it is not
// an exact gigabyte.
void TemplateRecordsTest::minMemoryCaption_data()
{
    QTest::addColumn<std::optional<qint64>>("floor");
    QTest::addColumn<std::optional<QString>>("caption");
    QTest::newRow("none") << std::optional<qint64>() << std::optional<QString>();
    QTest::newRow("4096") << std::optional<qint64>(4096)
                          << std::optional<QString>(QStringLiteral("min. 4 GB"));
    QTest::newRow("3584") << std::optional<qint64>(3584)
                          << std::optional<QString>(QStringLiteral("min. 3.5 GB"));
    QTest::newRow("1000") << std::optional<qint64>(1000)
                          << std::optional<QString>(QStringLiteral("min. 1.0 GB"));
    QTest::newRow("512") << std::optional<qint64>(512)
                         << std::optional<QString>(QStringLiteral("min. 0.5 GB"));
}

void TemplateRecordsTest::minMemoryCaption()
{
    QFETCH(std::optional<qint64>, floor);
    QFETCH(std::optional<QString>, caption);
    DeployTemplate t;
    t.minMemoryMB = floor;
    QCOMPARE(t.minMemoryCaption(), caption);
}

void TemplateRecordsTest::relativeDate_data()
{
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("phrase"); // empty: none
    // Exactly 48 hours before the fixed current time used by the test.
    QTest::newRow("two days ago") << QStringLiteral("2025-01-31T09:15:00Z")
                                  << QStringLiteral("2 days ago");
    // 11:15 at two hours ahead of UTC is 09:15 UTC, the very moment the test treats as now.
    QTest::newRow("offset zone") << QStringLiteral("2025-02-02T11:15:00+02:00")
                                 << QStringLiteral("now");
    QTest::newRow("in three hours")
        << QStringLiteral("2025-02-02T12:15:00Z") << QStringLiteral("in 3 hours");
    // Sixty seconds back gives the singular "minute".
    QTest::newRow("a minute ago") << QStringLiteral("2025-02-02T09:14:00Z")
                                  << QStringLiteral("1 minute ago");
    // Only whole seconds with a zone are accepted. Fractions, a bare date, a time without a zone
    // and an impossible month or day give no phrase instead of a guess.
    QTest::newRow("fractional seconds") << QStringLiteral("2025-01-31T09:15:00.250Z") << QString();
    QTest::newRow("bare date") << QStringLiteral("2025-01-31") << QString();
    QTest::newRow("no zone") << QStringLiteral("2025-01-31T09:15:00") << QString();
    QTest::newRow("not a date") << QStringLiteral("2025-13-45T09:15:00Z") << QString();
}

void TemplateRecordsTest::relativeDate()
{
    QFETCH(QString, at);
    QFETCH(QString, phrase);
    // The current time is passed in, so the phrases do not depend on the clock of the machine
    // running the test.
    const QDateTime now(QDate(2025, 2, 2), QTime(9, 15), Qt::UTC);
    const std::optional<QString> result = TemplateCITestResult::relativeDate(at, now);
    // The word "now" in the table stands for a difference of zero, which is phrased as a future
    // time.
    if (phrase.isEmpty())
        QCOMPARE(result, std::nullopt);
    else if (phrase == u"now")
        QCOMPARE(result, std::optional<QString>(QStringLiteral("in 0 seconds")));
    else
        QCOMPARE(result, std::optional<QString>(phrase));
}

void TemplateRecordsTest::verdict_data()
{
    QTest::addColumn<std::optional<QString>>("expect");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<RunnerTest::Verdict>("verdict");
    using V = RunnerTest::Verdict;
    // Makes an expectation that is present even when its text is empty, which is different from
    // the empty optional used in the rows without one.
    const auto e = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    // A non-empty expectation decides alone: the text is found in the output, so exit code 1 does
    // not matter. The next row shows the reverse, a mismatch in case that fails despite exit code
    // 0.
    QTest::newRow("contained after trimming")
        << e("ok") << QStringLiteral("  status: ok\n") << 1 << V::pass;
    QTest::newRow("case differs") << e("ok") << QStringLiteral("OK") << 0 << V::fail;
    QTest::newRow("equal") << e("pong") << QStringLiteral("pong\n") << 7 << V::pass;
    // Only the output is trimmed. It becomes "ok", which no longer contains the expected " ok"
    // with its leading space.
    QTest::newRow("expectation kept untrimmed")
        << e(" ok") << QStringLiteral(" ok") << 0 << V::fail;
    // Without an expectation the exit code decides, and only the outcome for 0 is a pass here.
    QTest::newRow("no expectation, success")
        << std::optional<QString>() << QStringLiteral("x") << 0 << V::pass;
    QTest::newRow("no expectation, failure")
        << std::optional<QString>() << QString() << 2 << V::fail;
    // Any text contains the empty string, so a plain search would pass this row. An empty
    // expectation is instead treated like none, and exit code 1 makes it fail.
    QTest::newRow("empty expectation, failure") << e("") << QStringLiteral("ok") << 1 << V::fail;
}

void TemplateRecordsTest::verdict()
{
    QFETCH(std::optional<QString>, expect);
    QFETCH(QString, output);
    QFETCH(int, exitCode);
    QFETCH(RunnerTest::Verdict, verdict);
    QCOMPARE(RunnerTest::verdict(expect, output, exitCode), verdict);
}

void TemplateRecordsTest::reachabilityTest_data()
{
    QTest::addColumn<RunnerReservedPort>("port");
    QTest::addColumn<QString>("label"); // empty: no test
    QTest::addColumn<QString>("command");
    // Fills in a reserved port with the public port 41000 and the container port 25565. The
    // expected commands use 41000, as the check goes through the public side.
    const auto port = [](const char* proto, std::optional<QString> ip,
                         std::optional<QString> label) {
        return RunnerReservedPort{41000, QString::fromUtf8(proto), 25565, std::move(ip),
                                  std::move(label)};
    };
    const QString ip = QStringLiteral("203.0.113.7");
    // Without a label the protocol name in capitals takes its place. For udp the command gains -u;
    // -z only probes without sending data, and -w 3 limits the wait to three seconds.
    QTest::newRow("udp without label")
        << port("udp", ip, std::nullopt) << QStringLiteral("UDP reachable")
        << QStringLiteral("nc -zu -w 3 203.0.113.7 41000");
    // The protocol is compared without regard to case, and a given label replaces the protocol
    // name.
    QTest::newRow("UDP in capitals")
        << port("UDP", ip, QStringLiteral("Game")) << QStringLiteral("Game reachable")
        << QStringLiteral("nc -zu -w 3 203.0.113.7 41000");
    // A label that is present but empty is used as it is, which leaves the leading space; only a
    // missing label falls back to the protocol name.
    QTest::newRow("tcp, empty label") << port("tcp", ip, QString()) << QStringLiteral(" reachable")
                                      << QStringLiteral("nc -z -w 3 203.0.113.7 41000");
    QTest::newRow("no address") << port("tcp", std::nullopt, std::nullopt) << QString()
                                << QString();
    // An empty address counts as no address.
    QTest::newRow("empty address")
        << port("tcp", QString(), std::nullopt) << QString() << QString();
    QTest::newRow("host name") << port("tcp", QStringLiteral("edge.example.net"), std::nullopt)
                               << QStringLiteral("TCP reachable")
                               << QStringLiteral("nc -z -w 3 edge.example.net 41000");
    // Entries of the file that cannot be an address get no command to show, copy or run.
    QTest::newRow("shell text as address")
        << port("tcp", QStringLiteral("127.0.0.1;touch /tmp/x"), std::nullopt) << QString()
        << QString();
    // In a shell command the space would split the address into two arguments.
    QTest::newRow("space in address")
        << port("tcp", QStringLiteral("a b"), std::nullopt) << QString() << QString();
    // Built from a valid entry, so the port number is the only reason for refusal. Each row stores
    // its own copy, which is why the variable can be changed and used again.
    RunnerReservedPort outside = port("tcp", ip, std::nullopt);
    outside.port = 70000;
    QTest::newRow("port above 65535") << outside << QString() << QString();
    outside.port = 0;
    QTest::newRow("port 0") << outside << QString() << QString();
}

void TemplateRecordsTest::reachabilityTest()
{
    QFETCH(RunnerReservedPort, port);
    QFETCH(QString, label);
    QFETCH(QString, command);
    const std::optional<TestCommand> test = RunnerTest::reachabilityTest(port);
    // An empty label in the table means that no test is expected. It cannot be confused with a
    // real one, since even an empty port label yields " reachable".
    if (label.isEmpty()) {
        QCOMPARE(test, std::nullopt);
        return;
    }
    // Stops the test before the dereferences below if there is no command.
    QVERIFY(test);
    QCOMPARE(test->label, label);
    QCOMPARE(test->command, command);
    QCOMPARE(test->why, std::optional<QString>(QStringLiteral(
                            "Confirms the public address actually accepts connections.")));
    // With no expected text, the verdict on this command rests on its exit code, as the verdict
    // rows above show.
    QCOMPARE(test->expect, std::nullopt);
}

// The variable is set and exported in statements of its own. Written as a prefix to the command it
// would come too late, because the shell expands the arguments before such an assignment takes
// effect. The quotes around each use keep the value a single word.
void TemplateRecordsTest::publicUrlIsFilledIn()
{
    // The address goes into PUBLIC_URL (one trailing "/" less); the command reads the variable.
    QCOMPARE(RunnerTest::withPublicURL(
                 QStringLiteral("curl {{PUBLIC_URL}}/health && curl {{PUBLIC_URL}}"),
                 QStringLiteral("https://a.example/")),
             QStringLiteral("PUBLIC_URL=https://a.example; export PUBLIC_URL; "
                            "curl \"${PUBLIC_URL}\"/health && curl \"${PUBLIC_URL}\""));
    QCOMPARE(RunnerTest::withPublicURL(QStringLiteral("{{PUBLIC_URL}}"),
                                       QStringLiteral("https://a//")),
             QStringLiteral("PUBLIC_URL=https://a/; export PUBLIC_URL; \"${PUBLIC_URL}\""));
}

void TemplateRecordsTest::reservedPortProblems_data()
{
    // A 64-bit column, so that 65536 can be tested without wrapping round to 0. The values are
    // cast because Qt Test requires the exact type of the column.
    QTest::addColumn<qint64>("port");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("problem"); // empty: usable
    QTest::newRow("IPv4") << qint64(41000) << QStringLiteral("203.0.113.7") << QString();
    // Together with the next row this covers both ends of the allowed range, 1 and 65535.
    QTest::newRow("IPv6") << qint64(1) << QStringLiteral("2001:db8::1") << QString();
    QTest::newRow("host") << qint64(65535) << QStringLiteral("edge.example.net") << QString();
    // A missing address is no problem in itself, although reachabilityTest() offers no command for
    // such an entry.
    QTest::newRow("no address yet") << qint64(41000) << QString() << QString();
    // The message repeats the rejected number along with the range.
    QTest::newRow("port 0") << qint64(0) << QStringLiteral("203.0.113.7")
                            << QStringLiteral("Port 0 is outside 1–65535.");
    QTest::newRow("port 65536") << qint64(65536) << QStringLiteral("203.0.113.7")
                                << QStringLiteral("Port 65536 is outside 1–65535.");
    const QString notAddress =
        QStringLiteral("The address is neither an IP address nor a host name.");
    QTest::newRow("command") << qint64(41000) << QStringLiteral("127.0.0.1;touch /tmp/x")
                             << notAddress;
    // A leading dash would make a command read the address as an option, so it is refused as a
    // host name.
    QTest::newRow("option") << qint64(41000) << QStringLiteral("-e/bin/sh") << notAddress;
    // It has the shape of an IPv6 address, but "zz" is not hexadecimal.
    QTest::newRow("bad IPv6") << qint64(41000) << QStringLiteral("2001:db8::zz") << notAddress;
}

void TemplateRecordsTest::reservedPortProblems()
{
    QFETCH(qint64, port);
    QFETCH(QString, address);
    QFETCH(QString, problem);
    RunnerReservedPort entry{port, QStringLiteral("tcp"), 80, std::nullopt, std::nullopt};
    // An empty column leaves the address absent; assigning it would test an empty address instead.
    if (!address.isEmpty())
        entry.publicIp = address;
    // No problem is returned as an empty optional, which is turned into the empty text the table
    // uses for a usable entry.
    QCOMPARE(RunnerTest::reservedPortProblem(entry).value_or(QString()), problem);
}

// The records and functions tested here need no windows, so a core application is enough.
QTEST_GUILESS_MAIN(TemplateRecordsTest)
#include "tst_templaterecords.moc"
