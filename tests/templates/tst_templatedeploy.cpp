// Turning a template into a Runner's files and reading template settings back.

#include "core/AtomicFile.h"
#include "runners/RunnerConfig.h"
#include "support/Files.h"
#include "support/TestPaths.h"
#include "templates/DeployTemplateCatalog.h"
#include "templates/TemplateDeploy.h"
#include "runners/TemplateRunnerFiles.h"
#include "storage/RunnerDataFolder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using TemplateDeploy::ReservationTarget;
using Answers = QMap<QString, QString>;
using testsupport::fileContents;
using testsupport::writeFile;

// The data tables store their columns as QVariant, so each list or optional type used in
// addColumn() and QFETCH needs a metatype.
Q_DECLARE_METATYPE(QList<ReservationTarget>)
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::optional<QList<HostServiceDeclaration>>)

namespace {

// Broken JSON and JSON whose top level is not an object both give an empty object, so a test that
// expects keys fails on its comparisons instead of on parsing.
QJsonObject objectOf(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// Tests that need a real template take it from the bundled catalog document, so they check the
// shipped data as well as the code. An unknown id gives a default-constructed template.
DeployTemplate builtIn(const QString& id)
{
    // The parsed list is held in a named variable so that the references taken in the loop stay
    // valid.
    const QList<DeployTemplate> all =
        *DeployTemplateCatalog::parse(DeployTemplateCatalog::bundledDocument());
    for (const DeployTemplate& each : all) {
        if (each.id == id)
            return each;
    }
    return {};
}

// Shared by the merge, append and deploy tests. Its 8101 is also the number the first extra port
// gets when the primary port is 8100, which is the primary used in the deploy test.
const RunnerReservedPort kGamePort{41001, QStringLiteral("udp"), 8101,
                                   QStringLiteral("203.0.113.9"), QStringLiteral("Game")};

} // namespace

// Qt Test runs each private slot as a test and pairs it with the slot of the same name ending in
// _data, which supplies its rows. A new test therefore needs matching names, or it runs without
// its table.
class TemplateDeployTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this by name before every test function and again before every data row, so
    // rows don't inherit the m_scratch value of the row before.
    void init();

    void portPlaceholdersAreFilled_data();
    void portPlaceholdersAreFilled();
    void reservationTargets_data();
    void reservationTargets();

    void configMergeKeepsWhatTheGuestWrote();
    void configMergeStartsOverFromBrokenBytes_data();
    void configMergeStartsOverFromBrokenBytes();
    void configMergeLeavesMailAndListsAloneUnlessGiven();
    void readersGiveEmptyResultsForBadShapes_data();
    void readersGiveEmptyResultsForBadShapes();
    void readersRefuseLinksAndFifos();
    void appendingAReservedPortReplacesAnUnreadableList();
    void saveErrorOfEditedText_data();
    void saveErrorOfEditedText();
    void consentLineNamesEveryService_data();
    void consentLineNamesEveryService();
    void requiredFieldsMustBeAnswered_data();
    void requiredFieldsMustBeAnswered();

    void templateBecomesRunnerFilesTheConfigReaderReads();

private:
    // Root of every path the tests write to. It is set in init() and is not usable before that.
    QString m_scratch;
};

void TemplateDeployTest::init()
{
    m_scratch = testsupport::freshTestFolder(QStringLiteral("deploy"));
}

void TemplateDeployTest::portPlaceholdersAreFilled_data()
{
    QTest::addColumn<QString>("compose");
    QTest::addColumn<qint64>("extraPorts");
    QTest::addColumn<QString>("expected");

    // With primary port 8100, extra port n is 8100 + n, so PORT2 becomes 8102. Every occurrence of
    // the primary placeholder is replaced, not just the first.
    QTest::newRow("primary twice, extra 2 of 2")
        << QStringLiteral("${VELMORA_API_PORT}:80 ${VELMORA_API_PORT} ${VELMORA_XTRA_PORT2}:9")
        << qint64(2) << QStringLiteral("8100:80 8100 8102:9");
    // A placeholder numbered above the template's extra port count stays as text: with a count of
    // 1, PORT1 becomes 8101 and PORT2 is left alone.
    QTest::newRow("extra 2 beyond a count of 1")
        << QStringLiteral("${VELMORA_XTRA_PORT1} ${VELMORA_XTRA_PORT2}") << qint64(1)
        << QStringLiteral("8101 ${VELMORA_XTRA_PORT2}");
    QTest::newRow("no extra ports") << QStringLiteral("${VELMORA_API_PORT} ${VELMORA_XTRA_PORT1}")
                                    << qint64(0) << QStringLiteral("8100 ${VELMORA_XTRA_PORT1}");
    // Replacing PORT1 as a bare prefix would turn PORT10 into 8101 followed by a 0. The whole
    // placeholder has to match, which gives 8110 and 8101.
    QTest::newRow("port 1 never matches inside port 10")
        << QStringLiteral("${VELMORA_XTRA_PORT10} ${VELMORA_XTRA_PORT1}") << qint64(10)
        << QStringLiteral("8110 8101");
    // Only port placeholders are resolved at this step. The URL and host placeholders, and the
    // gateway word without braces, must come through unchanged even though extra ports exist.
    QTest::newRow("guest placeholders stay")
        << QStringLiteral("${VELMORA_API_URL} ${VELMORA_PUBLIC_HOST} ${VELMORA_XTRA_URL1} "
                          "VELMORA_HOST_GATEWAY ${VELMORA_API_PORT}")
        << qint64(3)
        << QStringLiteral("${VELMORA_API_URL} ${VELMORA_PUBLIC_HOST} ${VELMORA_XTRA_URL1} "
                          "VELMORA_HOST_GATEWAY 8100");
    QTest::newRow("lower case is not a placeholder")
        << QStringLiteral("${velmora_api_port}") << qint64(0)
        << QStringLiteral("${velmora_api_port}");
}

void TemplateDeployTest::portPlaceholdersAreFilled()
{
    QFETCH(QString, compose);
    QFETCH(qint64, extraPorts);
    QFETCH(QString, expected);
    // The primary port is fixed at 8100 for all rows, and the expected numbers in the table are
    // counted from it.
    QCOMPARE(TemplateDeploy::substituteVELMORAPorts(compose, 8100, extraPorts), expected);
}

void TemplateDeployTest::reservationTargets_data()
{
    QTest::addColumn<QList<qint64>>("externalPorts"); // empty: absent
    QTest::addColumn<QString>("protocols");           // JSON object text; empty: absent
    QTest::addColumn<qint64>("extraPorts");
    QTest::addColumn<bool>("expose");
    QTest::addColumn<QList<ReservationTarget>>("expected");

    // Offset 0 is the primary port and offset n is extra port n. Rows use this helper wherever the
    // protocol is the default, tcp.
    const auto tcp = [](qint64 offset) { return ReservationTarget{offset, QStringLiteral("tcp")}; };
    // An explicit offset list decides alone: the unchecked box doesn't suppress it, and {3, 1}
    // comes back in ascending order.
    QTest::newRow("listed offsets sorted, box ignored")
        << QList<qint64>{3, 1} << QString() << qint64(3) << false
        << QList<ReservationTarget>{tcp(1), tcp(3)};
    // Sorting doesn't remove repeats, so offset 2 listed twice gives two targets. The checked box
    // adds no primary port when a list is present.
    QTest::newRow("listed offsets with a duplicate")
        << QList<qint64>{2, 1, 2} << QString() << qint64(2) << true
        << QList<ReservationTarget>{tcp(1), tcp(2), tcp(2)};
    // Without a list the box decides. Two extra ports give offsets 0, 1 and 2, which is one more
    // target than the count.
    QTest::newRow("box checked: primary and every extra port")
        << QList<qint64>{} << QString() << qint64(2) << true
        << QList<ReservationTarget>{tcp(0), tcp(1), tcp(2)};
    QTest::newRow("box unchecked")
        << QList<qint64>{} << QString() << qint64(2) << false << QList<ReservationTarget>{};
    // Protocols are keyed by the offset written as text. The value is passed on in its original
    // case, and offset 2, which has no entry, falls back to tcp.
    QTest::newRow("protocols as written")
        << QList<qint64>{1, 2} << QStringLiteral(R"({"1": "UDP"})") << qint64(2) << false
        << QList<ReservationTarget>{{1, QStringLiteral("UDP")}, tcp(2)};
    // A count below zero gives no targets at all, not even the primary port, although the box is
    // checked.
    QTest::newRow("negative count")
        << QList<qint64>{} << QString() << qint64(-2) << true << QList<ReservationTarget>{};
}

void TemplateDeployTest::reservationTargets()
{
    QFETCH(QList<qint64>, externalPorts);
    QFETCH(QString, protocols);
    QFETCH(qint64, extraPorts);
    QFETCH(bool, expose);
    QFETCH(QList<ReservationTarget>, expected);

    // The template is built from JSON rather than by setting members, so the row also goes through
    // the parsing of the port keys.
    QJsonObject json{{QStringLiteral("id"), QStringLiteral("t")},
                     {QStringLiteral("name"), QStringLiteral("T")},
                     {QStringLiteral("compose"), QString()},
                     {QStringLiteral("extraPorts"), extraPorts}};
    // An empty column leaves the key out instead of writing an empty array, because a missing list
    // is what lets the expose box decide.
    if (!externalPorts.isEmpty()) {
        QJsonArray ports;
        for (const qint64 offset : externalPorts)
            ports.append(offset);
        json.insert(QStringLiteral("externalPorts"), ports);
    }
    if (!protocols.isEmpty())
        json.insert(QStringLiteral("externalPortProtocols"), objectOf(protocols.toUtf8()));
    const DeployTemplate t = DeployTemplate::fromJson(core::json::Object(json));
    QCOMPARE(TemplateDeploy::reservationOffsetsWithProtocol(t, expose), expected);
}

void TemplateDeployTest::configMergeKeepsWhatTheGuestWrote()
{
    // This holds a key the template settings know nothing about (owner), a runtime key that must
    // survive (entryPoint) and one that must be overwritten (extraPorts, from 7 to 2).
    const QByteArray existing = R"({"type": "static", "version": "2.0.0", "owner": {"x": 1},
                                    "runtime": {"entryPoint": "index.html", "extraPorts": 7}})";
    TemplateDeploy::ConfigSettings settings;
    settings.extraPorts = 2;
    // The second service has no name. It must be written without a name key, not with an empty or
    // null one.
    settings.hostServices = {{QStringLiteral("ollama"), 11434}, {std::nullopt, 6379}};
    settings.testCommands = {{QStringLiteral("Up"), QStringLiteral("curl {{PUBLIC_URL}}"),
                              std::nullopt, QStringLiteral("ok")}};
    // A default ready check is still a given one, so the merged file gets a readyCheck key holding
    // an empty object.
    settings.readyCheck = TemplateReadyCheck{};
    settings.reservedPorts = {kGamePort};
    settings.fieldValues = {{QStringLiteral("DB_PASSWORD"), QStringLiteral("s3cret")}};
    const auto merged = TemplateDeploy::configJSON(existing, settings);
    QVERIFY(merged);
    const QJsonObject config = objectOf(*merged);
    QCOMPARE(config.value(u"type").toString(), QStringLiteral("static"));
    QCOMPARE(config.value(u"version").toString(), QStringLiteral("2.0.0"));
    QCOMPARE(config.value(u"owner").toObject().value(u"x").toInt(), 1);
    const QJsonObject runtime = config.value(u"runtime").toObject();
    QCOMPARE(runtime.value(u"entryPoint").toString(), QStringLiteral("index.html"));
    QCOMPARE(runtime.value(u"extraPorts").toInteger(), 2);
    // Services keep their given order. The order of keys inside each object doesn't matter to this
    // comparison.
    QCOMPARE(runtime.value(u"hostServices").toArray(),
             QJsonArray({QJsonObject{{QStringLiteral("port"), 11434},
                                     {QStringLiteral("name"), QStringLiteral("ollama")}},
                         QJsonObject{{QStringLiteral("port"), 6379}}}));
    // The settings say nothing about mail and the file had none, so the merge must not add the
    // key.
    QVERIFY(!runtime.contains(u"mail"));
    QCOMPARE(config.value(u"readyCheck").toObject(), QJsonObject{});
    QCOMPARE(config.value(u"testCommands").toArray().size(), 1);
    QCOMPARE(config.value(u"reservedPorts").toArray(), QJsonArray{kGamePort.toJson()});
    // Answers are stored as a list of key and value objects, not as one object keyed by field
    // name.
    const QJsonObject answer{{QStringLiteral("key"), QStringLiteral("DB_PASSWORD")},
                             {QStringLiteral("value"), QStringLiteral("s3cret")}};
    QCOMPARE(config.value(u"requestFields").toArray(), QJsonArray{answer});
    // The canonical form: pretty-printed, keys sorted.
    QCOMPARE(*merged, QJsonDocument(config).toJson(QJsonDocument::Indented));
}

// None of these inputs may make the merge fail: each one leads to the same fresh configuration.
void TemplateDeployTest::configMergeStartsOverFromBrokenBytes_data()
{
    QTest::addColumn<std::optional<QByteArray>>("existing");
    QTest::newRow("absent") << std::optional<QByteArray>();
    QTest::newRow("not JSON") << std::optional<QByteArray>("{\"type\": ");
    QTest::newRow("an array") << std::optional<QByteArray>("[1, 2]");
    // The outer object is valid here, and only runtime has the wrong type. The text is dropped and
    // a new runtime object takes its place.
    QTest::newRow("a runtime that is text") << std::optional<QByteArray>(R"({"runtime": "fast"})");
}

void TemplateDeployTest::configMergeStartsOverFromBrokenBytes()
{
    QFETCH(std::optional<QByteArray>, existing);
    TemplateDeploy::ConfigSettings settings;
    settings.extraPorts = 1;
    const QJsonObject config = objectOf(*TemplateDeploy::configJSON(existing, settings));
    QCOMPARE(config.value(u"type").toString(), QStringLiteral("docker"));
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // arguments at the commas inside the braces.
    QCOMPARE(config.value(u"runtime").toObject(), (QJsonObject{{QStringLiteral("extraPorts"), 1}}));
    // Just type and runtime are present, so settings left at their defaults must not write empty
    // lists or other keys.
    QCOMPARE(config.size(), 2);
}

void TemplateDeployTest::configMergeLeavesMailAndListsAloneUnlessGiven()
{
    // The odd values are deliberate test input: a null type and a testCommands that is text show
    // that the merge carries over what it isn't told to change, without checking its shape.
    const QByteArray existing =
        R"({"type": null, "runtime": {"mail": {"enabled": true, "genericEnv": true}},
        "reservedPorts": [{"port": 1, "protocolName": "tcp", "containerPort": 2}],
        "testCommands": "kept as it is"})";
    // The first pass uses default settings, so mail, reserved ports and test commands all have to
    // come through as they were.
    TemplateDeploy::ConfigSettings settings;
    QJsonObject config = objectOf(*TemplateDeploy::configJSON(existing, settings));
    QVERIFY(config.value(u"type").isNull()); // present, so not replaced
    QCOMPARE(config.value(u"runtime").toObject().value(u"mail").toObject().value(u"genericEnv"),
             QJsonValue(true));
    QCOMPARE(config.value(u"reservedPorts").toArray().size(), 1);
    QCOMPARE(config.value(u"testCommands").toString(), QStringLiteral("kept as it is"));

    // The second pass starts again from the same input, not from the first result. Giving the mail
    // settings turns genericEnv from true to false.
    settings.mailEnabled = true;
    settings.genericMailEnvironment = false;
    settings.reservedPorts = {kGamePort};
    config = objectOf(*TemplateDeploy::configJSON(existing, settings));
    QCOMPARE(
        config.value(u"runtime").toObject().value(u"mail").toObject(),
        (QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("genericEnv"), false}}));
    // A given list replaces the stored one instead of being appended to it, so the old entry with
    // port 1 is gone.
    QCOMPARE(config.value(u"reservedPorts").toArray(), QJsonArray{kGamePort.toJson()});
}

// The readers report problems as empty results, so callers see the same answer for a missing file
// and for a malformed one.
void TemplateDeployTest::readersGiveEmptyResultsForBadShapes_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file at all
    QTest::addColumn<int>("reservedPorts");
    QTest::addColumn<int>("testCommands");
    QTest::addColumn<qint64>("extraPorts");

    QTest::newRow("missing file") << QByteArray() << 0 << 0 << qint64(0);
    QTest::newRow("not JSON") << QByteArray("{") << 0 << 0 << qint64(0);
    QTest::newRow("well formed") << QByteArray(R"({"runtime": {"extraPorts": 3},
                          "reservedPorts": [{"port": 1, "protocolName": "tcp", "containerPort": 2},
                                            {"port": 3, "protocolName": "udp", "containerPort": 4}],
                          "testCommands": [{"label": "a", "command": "true"}]})")
                                 << 2 << 1 << qint64(3);
    // One incomplete entry discards the whole list: the expected size is 0, not 1, although the
    // first entry is well formed.
    QTest::newRow("one port lacks its protocol")
        << QByteArray(R"({"reservedPorts": [{"port": 1, "protocolName": "tcp", "containerPort": 2},
                                            {"port": 3, "containerPort": 4}]})")
        << 0 << 0 << qint64(0);
    QTest::newRow("lists of the wrong type")
        << QByteArray(R"({"reservedPorts": {}, "testCommands": "x", "runtime": []})") << 0 << 0
        << qint64(0);
    // A negative count reads as 0, so code that uses the result never gets a value below zero from
    // this input.
    QTest::newRow("negative extra ports")
        << QByteArray(R"({"runtime": {"extraPorts": -1}})") << 0 << 0 << qint64(0);
    // Text that looks like a number is not converted.
    QTest::newRow("extra ports as text")
        << QByteArray(R"({"runtime": {"extraPorts": "2"}})") << 0 << 0 << qint64(0);
}

void TemplateDeployTest::readersGiveEmptyResultsForBadShapes()
{
    QFETCH(QByteArray, file);
    QFETCH(int, reservedPorts);
    QFETCH(int, testCommands);
    QFETCH(qint64, extraPorts);
    const QString path = m_scratch + u"/.tovel/config.json";
    // The file is skipped for an empty column, so the missing file row tests a path that doesn't
    // exist, not a file with no bytes.
    if (!file.isEmpty())
        writeFile(path, file);
    QCOMPARE(TemplateDeploy::reservedPortsFromConfigFile(path).size(), reservedPorts);
    QCOMPARE(TemplateDeploy::testCommandsFromConfigFile(path).size(), testCommands);
    QCOMPARE(TemplateDeploy::extraPortsFromConfigFile(path), extraPorts);
}

void TemplateDeployTest::readersRefuseLinksAndFifos()
{
    // A configuration file elsewhere on this computer that the guest links to.
    const QString outside = m_scratch + u"/outside.json";
    // The linked file is valid and holds 5 extra ports. If the reader followed the link it would
    // return 5, so a result of 0 shows that it refused.
    writeFile(outside, R"({"runtime": {"extraPorts": 5}})");
    QVERIFY(QDir().mkpath(m_scratch + u"/runner/.tovel"));
    QVERIFY(QFile::link(outside, m_scratch + u"/runner/.tovel/config.json"));
    QCOMPARE(TemplateDeploy::extraPortsFromConfigFile(m_scratch + u"/runner/.tovel/config.json"),
             0);
    // A linked ".tovel" folder.
    QVERIFY(QDir().mkpath(m_scratch + u"/elsewhere"));
    // Here config.json itself is a regular file and only the folder above it is a link. Checking
    // just the last part of the path would miss this case.
    writeFile(m_scratch + u"/elsewhere/config.json", R"({"runtime": {"extraPorts": 5}})");
    QVERIFY(QDir().mkpath(m_scratch + u"/linked"));
    QVERIFY(QFile::link(m_scratch + u"/elsewhere", m_scratch + u"/linked/.tovel"));
    QCOMPARE(TemplateDeploy::extraPortsFromConfigFile(m_scratch + u"/linked/.tovel/config.json"),
             0);
    // A FIFO must not hang the reader.
    QVERIFY(QDir().mkpath(m_scratch + u"/fifo/.tovel"));
    // An ordinary blocking open of a FIFO for reading waits until some process opens it for
    // writing. Nothing here does, so a reader that opened it that way would stall the test.
    QCOMPARE(::mkfifo(QFile::encodeName(m_scratch + u"/fifo/.tovel/config.json").constData(), 0600),
             0);
    QCOMPARE(
        TemplateDeploy::reservedPortsFromConfigFile(m_scratch + u"/fifo/.tovel/config.json").size(),
        0);
}

void TemplateDeployTest::appendingAReservedPortReplacesAnUnreadableList()
{
    // The stored entry has no protocolName, which makes the whole list unreadable. Appending then
    // starts a new list with just the added port, while the unrelated key stays.
    const QByteArray broken =
        R"({"keep": true, "reservedPorts": [{"port": 3, "containerPort": 4}]})";
    const auto appended = TemplateDeploy::addReservedPort(kGamePort, broken);
    QVERIFY(appended);
    const QJsonObject config = objectOf(*appended);
    QCOMPARE(config.value(u"reservedPorts").toArray(), QJsonArray{kGamePort.toJson()});
    QCOMPARE(config.value(u"keep"), QJsonValue(true));

    // Adding the same port again gives two equal entries: the append doesn't look for duplicates.
    // The second call works on the output of the first.
    const auto twice = TemplateDeploy::addReservedPort(kGamePort, *appended);
    QCOMPARE(TemplateDeploy::reservedPorts(objectOf(*twice)),
             (QList<RunnerReservedPort>{kGamePort, kGamePort}));
    // Unlike configJSON(), which starts a fresh object from such input, this refuses anything that
    // isn't a JSON object and returns nothing to write.
    QCOMPARE(TemplateDeploy::addReservedPort(kGamePort, "[1]"), std::nullopt);
    QCOMPARE(TemplateDeploy::addReservedPort(kGamePort, "nonsense"), std::nullopt);
}

void TemplateDeployTest::saveErrorOfEditedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error"); // empty: may be saved
    // Text that is valid JSON but not an object, such as an array or a number, gets the same
    // message as a real syntax error.
    const QString json = QStringLiteral("Not valid JSON — fix the syntax before saving.");
    QTest::newRow("empty object") << QStringLiteral("{}") << QString();
    QTest::newRow("object") << QStringLiteral(R"({"type": "docker"})") << QString();
    QTest::newRow("array") << QStringLiteral("[1, 2]") << json;
    QTest::newRow("string") << QStringLiteral("\"x\"") << json;
    QTest::newRow("number") << QStringLiteral("3") << json;
    QTest::newRow("broken") << QStringLiteral("{\"a\": }") << json;
    // Half of a surrogate pair has no UTF-8 form, so the text can't be stored faithfully. The
    // braces and quotes around it are well formed, which is why it gets its own message instead of
    // the JSON one.
    QTest::newRow("lone surrogate") << (QStringLiteral("{\"a\": \"") + QChar(0xD800) + u"\"}")
                                    << QStringLiteral("Not valid text.");
}

void TemplateDeployTest::saveErrorOfEditedText()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    // No error is folded into an empty string, so the table can use a plain string column.
    QCOMPARE(ConfigEdit::saveError(text).value_or(QString()), error);
}

void TemplateDeployTest::consentLineNamesEveryService_data()
{
    QTest::addColumn<std::optional<QList<HostServiceDeclaration>>>("services");
    QTest::addColumn<QString>("line"); // empty: none
    using Services = std::optional<QList<HostServiceDeclaration>>;
    // An absent list and an empty one both mean there is nothing to ask consent for, so no line is
    // produced.
    QTest::newRow("absent") << Services() << QString();
    QTest::newRow("empty") << Services(QList<HostServiceDeclaration>{}) << QString();
    QTest::newRow("one unnamed")
        << Services({{std::nullopt, 11434}})
        << QStringLiteral(
               "This Runner will be allowed to reach a service (port 11434) on this computer.");
    // The first letter of each name is raised for display: ollama is shown as Ollama.
    QTest::newRow("two named")
        << Services({{QStringLiteral("ollama"), 11434}, {QStringLiteral("redis"), 6379}})
        << QStringLiteral("This Runner will be allowed to reach Ollama (port 11434) and Redis "
                          "(port 6379) on this computer.");
    // The fallback wording "a service" is for an absent name only. An empty name is used as it is,
    // which leaves two spaces before its port. Capitalizing also works beyond ASCII, and every
    // pair of entries is joined by "and", without commas.
    QTest::newRow("three, one with an empty name")
        << Services({{QStringLiteral("a"), 1}, {QString(), 2}, {QStringLiteral("éclair"), 3}})
        << QStringLiteral("This Runner will be allowed to reach A (port 1) and  (port 2) and "
                          "Éclair (port 3) on this computer.");
}

void TemplateDeployTest::consentLineNamesEveryService()
{
    QFETCH(std::optional<QList<HostServiceDeclaration>>, services);
    QFETCH(QString, line);
    QCOMPARE(TemplateDeploy::hostServiceConsentLine(services).value_or(QString()), line);
}

void TemplateDeployTest::requiredFieldsMustBeAnswered_data()
{
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QStringList>("written"); // "key=value"

    // Missing fields are reported by label, not by key, so these have to match the labels in the
    // bundled template.
    const QString rootLabel = QStringLiteral("Database administrator (root) password");
    const QString userLabel = QStringLiteral("Database password (user app)");
    QTest::newRow("nothing typed")
        << Answers{} << QStringList{rootLabel, userLabel} << QStringList{};
    // An answer of only spaces counts as missing, yet it is still kept unchanged among the values.
    QTest::newRow("one blank, one typed")
        << Answers{{QStringLiteral("MYSQL_ROOT_PASSWORD"), QStringLiteral("  ")},
                   {QStringLiteral("MYSQL_PASSWORD"), QStringLiteral("pw")}}
        << QStringList{rootLabel}
        << QStringList{QStringLiteral("MYSQL_ROOT_PASSWORD=  "),
                       QStringLiteral("MYSQL_PASSWORD=pw")};
    // A QMap iterates by key, which would put EXTRA first and MYSQL_PASSWORD before
    // MYSQL_ROOT_PASSWORD. The expected order is different: the template's fields come first in
    // their own order, followed by answers it doesn't know.
    QTest::newRow("both typed, plus a stray answer")
        << Answers{{QStringLiteral("MYSQL_PASSWORD"), QStringLiteral("b")},
                   {QStringLiteral("MYSQL_ROOT_PASSWORD"), QStringLiteral("a")},
                   {QStringLiteral("EXTRA"), QStringLiteral("x")}}
        << QStringList{}
        << QStringList{QStringLiteral("MYSQL_ROOT_PASSWORD=a"), QStringLiteral("MYSQL_PASSWORD=b"),
                       QStringLiteral("EXTRA=x")};
}

void TemplateDeployTest::requiredFieldsMustBeAnswered()
{
    QFETCH(Answers, answers);
    QFETCH(QStringList, missing);
    QFETCH(QStringList, written);
    const DeployTemplate mysql = builtIn(QStringLiteral("mysql"));
    // The typed answers are first turned into field values, and the check for missing fields works
    // on those values, not on the raw map.
    const QList<TemplateRequestFieldValue> values =
        TemplateDeploy::requestFieldValues(mysql, answers);
    // Flattening to "key=value" strings lets one list comparison cover content and order together.
    QStringList pairs;
    for (const TemplateRequestFieldValue& value : values)
        pairs.append(value.key + u'=' + value.value);
    QCOMPARE(pairs, written);
    QCOMPARE(TemplateDeploy::missingRequiredFields(mysql, values), missing);
}

void TemplateDeployTest::templateBecomesRunnerFilesTheConfigReaderReads()
{
    // The guest created Runner "shop" with its configuration file, in the shared data folder.
    const QString dataDir = m_scratch + u"/data";
    const storage::RunnerDataFolder data(dataDir);
    const RunnerConfigFile configFile(data, QStringLiteral("shop"));
    QCOMPARE(configFile.runnerFolder(), dataDir + u"/buckets/shop");
    // The file has to exist before the merge further down. Its name and mail keys are there to
    // show that both the merge and the later form save leave them in place.
    writeFile(configFile.path(), R"({"type": "docker", "version": "1.0.0", "name": "shop",
                                     "runtime": {"mail": {"enabled": true, "genericEnv": false}}})");

    const DeployTemplate minecraft = builtIn(QStringLiteral("minecraft"));
    // The primary port is 8100, so this template's two extra ports become 8101 and 8102 in the
    // compose file checked below.
    TemplateRunnerFiles::writeComposeAndStarters(configFile.runnerFolder(), minecraft, 8100);
    const QList<TemplateRequestFieldValue> answers = TemplateDeploy::requestFieldValues(
        minecraft, {{QStringLiteral("MINECRAFT_RCON_PASSWORD"), QStringLiteral("r")},
                    {QStringLiteral("MINECRAFT_CONSOLE_PASSWORD"), QStringLiteral("c")}});
    QVERIFY(TemplateDeploy::missingRequiredFields(minecraft, answers).isEmpty());
    // The settings combine what the template defines with the reserved port and the answers from
    // this deployment, and are merged into the file already on disk.
    QVERIFY(configFile.mergeTemplateSettings(
        TemplateRunnerFiles::settingsFor(minecraft, {kGamePort}, answers)));

    const QString compose =
        QString::fromUtf8(fileContents(configFile.runnerFolder() + u"/docker-compose.yml"));
    QVERIFY(compose.contains(u"\"8101:25565\"") && compose.contains(u"\"8100:4326\""));
    QVERIFY(compose.contains(u"wss://8102-${VELMORA_PUBLIC_HOST}"));
    // The second search leaves out the number and closing brace so that it catches any extra port
    // placeholder left over. The public host placeholder, by contrast, must still be there.
    QVERIFY(!compose.contains(u"${VELMORA_API_PORT}") && !compose.contains(u"${VELMORA_XTRA_PORT"));

    // The Runner model's reader sees a docker Runner with its mail setting kept…
    const std::optional<ConfigEditorState> form = configFile.readForm();
    // The form is dereferenced from here on, so the test has to stop if the file couldn't be read.
    QVERIFY(form);
    QCOMPARE(form->type, QStringLiteral("docker"));
    QCOMPARE(form->version, QStringLiteral("1.0.0"));
    const auto mail = form->values.constFind(QStringLiteral("mail"));
    QVERIFY(mail != form->values.constEnd());
    // The file stores mail as an object, but the form shows it as one boolean, here true to match
    // its enabled key.
    QCOMPARE(mail.value(), ConfigValue::boolean(true));
    // …and the template's keys read back.
    QCOMPARE(TemplateDeploy::reservedPortsFromConfigFile(configFile.path()),
             QList<RunnerReservedPort>{kGamePort});
    QCOMPARE(TemplateDeploy::extraPortsFromConfigFile(configFile.path()), 2);
    const QJsonObject config = objectOf(fileContents(configFile.path()));
    // The ready check is compared with the template's own JSON, so the test doesn't repeat the
    // template's values.
    QCOMPARE(config.value(u"readyCheck").toObject(), minecraft.readyCheck->toJson());
    QCOMPARE(config.value(u"name").toString(), QStringLiteral("shop"));
    QCOMPARE(config.value(u"requestFields").toArray().size(), 2);

    // A form save keeps every template key.
    ConfigEditorState edited = *form;
    // Just the version differs from what was read, so any template key lost afterwards was lost by
    // the save itself.
    edited.version = QStringLiteral("1.0.1");
    configFile.writeForm(edited);
    QCOMPARE(TemplateDeploy::reservedPortsFromConfigFile(configFile.path()),
             QList<RunnerReservedPort>{kGamePort});
    QCOMPARE(TemplateDeploy::extraPortsFromConfigFile(configFile.path()), 2);

    // A starter template writes its app beside the compose file.
    const RunnerConfigFile site(data, QStringLiteral("site"));
    // Only the folder is created, without a configuration file. The failing merge below depends on
    // that state.
    QVERIFY(QDir().mkpath(site.runnerFolder()));
    TemplateRunnerFiles::writeComposeAndStarters(site.runnerFolder(),
                                                 builtIn(QStringLiteral("nginx")), 9000);
    QVERIFY(QFileInfo(site.runnerFolder() + u"/html/index.html").isFile());
    // Its configuration file is not there yet (the guest writes it): the merge fails rather
    // than put a fresh object in place of the guest's file, and succeeds once the file is seen.
    const TemplateDeploy::ConfigSettings nginx =
        TemplateRunnerFiles::settingsFor(builtIn(QStringLiteral("nginx")), {}, {});
    // Writing the starter files must not have created a configuration file either, or this merge
    // would succeed.
    QVERIFY(!site.mergeTemplateSettings(nginx));
    // A failed merge must leave nothing behind, since a file created here could later be mistaken
    // for the guest's own.
    QVERIFY(!QFileInfo::exists(site.path()));
    writeFile(site.path(), R"({"type": "docker", "version": "2.0.0"})");
    // The same settings work once the file exists, so a failed merge can simply be tried again.
    // The version check shows that the guest's content was kept.
    QVERIFY(site.mergeTemplateSettings(nginx));
    QCOMPARE(site.readForm()->version, QStringLiteral("2.0.0"));
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TemplateDeployTest)
#include "tst_templatedeploy.moc"
