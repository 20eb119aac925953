// The compose-fix and log-diagnosis prompts, and the diagnosis reply read back strictly.

#include "assist/ComposeFix.h"
#include "assist/LogDiagnose.h"

#include <QJsonDocument>
#include <QTest>

class TestAIPrompts final : public QObject {
    Q_OBJECT
private slots:
    void composeFixUserPrompt_data();
    void composeFixUserPrompt();
    void logDiagnoseUserPrompt_data();
    void logDiagnoseUserPrompt();
    void systemPromptsCarryTheRules();
    void parse_data();
    void parse();
    void encodingLeavesAbsentKeysOut();
};

void TestAIPrompts::composeFixUserPrompt_data()
{
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("prompt");
    const QString compose = u"services:\n  web:\n    image: nginx"_qs;
    const QString head = u"Fix this docker-compose file:\n\n"_qs + compose;
    QTest::newRow("nothing found") << QStringList() << QStringList() << head;
    QTest::newRow("warnings only") << QStringList() << QStringList{u"obsolete version key"_qs}
                                   << head + u"\n\nValidator warnings:\n- obsolete version key"_qs;
    QTest::newRow("both, in order")
        << QStringList{u"no image"_qs, u"bad port"_qs} << QStringList{u"w"_qs}
        << head + u"\n\nValidator errors:\n- no image\n- bad port\n\nValidator warnings:\n- w"_qs;
}

void TestAIPrompts::composeFixUserPrompt()
{
    QFETCH(QStringList, errors);
    QFETCH(QStringList, warnings);
    QFETCH(QString, prompt);
    QCOMPARE(ComposeFix::userPrompt(u"services:\n  web:\n    image: nginx"_qs, errors, warnings),
             prompt);
}

void TestAIPrompts::logDiagnoseUserPrompt_data()
{
    QTest::addColumn<QString>("logs");
    QTest::addColumn<std::optional<QString>>("config");
    QTest::addColumn<std::optional<QString>>("compose");
    QTest::addColumn<QString>("prompt");
    const QString closing =
        u"\n\nDiagnose the failure and respond with the JSON object described above."_qs;
    QTest::newRow("nothing") << QString() << std::optional(QString()) << std::optional<QString>()
                             << u"=== RECENT LOGS ===\n(no log output)"_qs + closing;
    // The compose block comes first, whatever the order of the arguments.
    QTest::newRow("both files")
        << u"l1\nl2"_qs << std::optional(u"{\"a\":1}"_qs) << std::optional(u"services: {}"_qs)
        << u"=== RECENT LOGS ===\nl1\nl2\n\n=== docker-compose file ===\nservices: {}\n\n"
           "=== .tovel/config.json ===\n{\"a\":1}"_qs +
               closing;
    QTest::newRow("empty compose left out")
        << u"x"_qs << std::optional(u"{}"_qs) << std::optional(QString())
        << u"=== RECENT LOGS ===\nx\n\n=== .tovel/config.json ===\n{}"_qs + closing;
}

void TestAIPrompts::logDiagnoseUserPrompt()
{
    QFETCH(QString, logs);
    QFETCH(std::optional<QString>, config);
    QFETCH(std::optional<QString>, compose);
    QFETCH(QString, prompt);
    QCOMPARE(LogDiagnose::userPrompt(logs, config, compose), prompt);
}

void TestAIPrompts::systemPromptsCarryTheRules()
{
    const QString compose = ComposeFix::systemPrompt();
    // In the order the model should read them.
    qsizetype at = 0;
    for (const QString& piece :
         {u"Return ONLY the corrected docker-compose YAML"_qs, u"${VELMORA_API_PORT}"_qs,
          u"Dashy 8080"_qs, u"code-server 8080"_qs, u"${VELMORA_XTRA_PORT9}"_qs,
          u"${VELMORA_API_URL}"_qs, u"${VELMORA_PUBLIC_HOST}"_qs, u"container_name:"_qs,
          u"restart: unless-stopped"_qs,
          QString(u"\"" + ComposeFix::placeholderPassword() + u"\"")}) {
        const qsizetype found = compose.indexOf(piece, at);
        QVERIFY2(found >= 0, qPrintable(piece));
        at = found;
    }
    QCOMPARE(ComposeFix::placeholderPassword(), u"lotus-fib"_qs);

    const QString diagnose = LogDiagnose::systemPrompt();
    at = 0;
    for (const QString& piece :
         {u"${VELMORA_XTRA_PORT1..9}"_qs, u"\"${VELMORA_API_PORT}:X\""_qs, u"Dashy"_qs,
          u"\"runtime\": { \"extraPorts\": N }"_qs, u"Nextcloud-Server-Crawler"_qs, u"AH01797"_qs,
          u"velmora-readiness"_qs,
          u"{\n  \"summary\": \"one or two sentences: what is going wrong\",\n  \"cause\": "_qs,
          u"\"fix\": null OR {"_qs, u"\n}\n"_qs, u"\"fix\" to null"_qs}) {
        const qsizetype found = diagnose.indexOf(piece, at);
        QVERIFY2(found >= 0, qPrintable(piece));
        at = found;
    }
    QVERIFY(!diagnose.contains(u"Mac"_qs));
}

void TestAIPrompts::parse_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("result"); // the record as compact JSON, or "<none>"
    QTest::newRow("full, in a fence with a language")
        << u"```json\n{\"summary\":\"s\",\"cause\":[\"a\",\"b\"],\"fix\":{\"file\":"
           "\"docker-compose.yml\",\"content\":\"services: {}\",\"note\":\"n\"},"
           "\"notes\":\"x\",\"extra\":1}\n```"_qs
        << u"{\"cause\":[\"a\",\"b\"],\"fix\":{\"content\":\"services: {}\",\"file\":"
           "\"docker-compose.yml\",\"note\":\"n\"},\"notes\":\"x\",\"summary\":\"s\"}"_qs;
    QTest::newRow("fix null, notes absent")
        << u"{\"summary\":\"healthy\",\"cause\":[],\"fix\":null}"_qs
        << u"{\"cause\":[],\"summary\":\"healthy\"}"_qs;
    QTest::newRow("cause a single string")
        << u"{\"summary\":\"s\",\"cause\":\"a\"}"_qs << u"<none>"_qs;
    QTest::newRow("summary missing") << u"{\"cause\":[]}"_qs << u"<none>"_qs;
    QTest::newRow("summary null") << u"{\"summary\":null,\"cause\":[]}"_qs << u"<none>"_qs;
    QTest::newRow("fix without content")
        << u"{\"summary\":\"s\",\"cause\":[],\"fix\":{\"file\":\"f\"}}"_qs << u"<none>"_qs;
    QTest::newRow("notes a number")
        << u"{\"summary\":\"s\",\"cause\":[],\"notes\":3}"_qs << u"<none>"_qs;
    QTest::newRow("prose around the object")
        << u"Here is the diagnosis: {\"summary\":\"s\",\"cause\":[]}"_qs << u"<none>"_qs;
    QTest::newRow("an array") << u"[{\"summary\":\"s\",\"cause\":[]}]"_qs << u"<none>"_qs;
}

void TestAIPrompts::parse()
{
    QFETCH(QString, reply);
    QFETCH(QString, result);
    const std::optional<DiagnosisResult> parsed = LogDiagnose::parse(reply);
    QCOMPARE(parsed
                 ? QString::fromUtf8(QJsonDocument(parsed->toJson()).toJson(QJsonDocument::Compact))
                 : u"<none>"_qs,
             result);
    if (parsed) // what is written reads back as the same record
        QCOMPARE(DiagnosisResult::fromJson(parsed->toJson()), *parsed);
}

void TestAIPrompts::encodingLeavesAbsentKeysOut()
{
    const DiagnosisResult result{
        u"s"_qs, {u"c"_qs}, DiagnosisFix{u"f"_qs, u"x"_qs, std::nullopt}, std::nullopt};
    QCOMPARE(result.toJson().keys(), (QStringList{u"cause"_qs, u"fix"_qs, u"summary"_qs}));
    QCOMPARE(result.toJson().value(u"fix"_qs).toObject().keys(),
             (QStringList{u"content"_qs, u"file"_qs}));
}

QTEST_APPLESS_MAIN(TestAIPrompts)
#include "tst_aiprompts.moc"
