// The MCP script, installed as the application installs it, driven by a real MCP client (the
// official SDK) that starts it the way a coding tool does, against the guest simulator.
#include "integrations/MCPServer.h"

#include "GuestSimulator.h"
#include "guest-api/BucketAPIClient.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString secret =
    QStringLiteral("5ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2");

QString nodeTools()
{
    return testsupport::sourceDir() + u"/tests/integrations/node-tools";
}

struct Reply {
    QStringList tools;
    QList<QJsonObject> results;
    QString failure; // the client's own failure, if any
};

QJsonObject call(const QString& name, const QJsonObject& arguments = {})
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("arguments"), arguments}};
}

// Runs the SDK client on `calls` against the installed script, handing the script the
// address and secret as a coding tool's setup would.
Reply runClient(const QString& folder, const QString& script, const QString& url,
                const QString& apiSecret, const QJsonArray& calls)
{
    const QJsonObject plan{
        {QStringLiteral("command"), QStringLiteral("node")},
        {QStringLiteral("args"), QJsonArray{script}},
        {QStringLiteral("env"),
         QJsonObject{{QStringLiteral("PATH"), qEnvironmentVariable("PATH")},
                     {QStringLiteral("HOME"), qEnvironmentVariable("HOME")},
                     {QStringLiteral("TARNWICK_URL"), url},
                     {QStringLiteral("TARNWICK_API_SECRET"), apiSecret}}},
        {QStringLiteral("calls"), calls}};
    const QString planPath = folder + u"/plan.json";
    QFile file(planPath);
    if (!file.open(QIODevice::WriteOnly))
        return {{}, {}, QStringLiteral("cannot write the plan")};
    file.write(QJsonDocument(plan).toJson());
    file.close();

    platform::SpawnProcessRunner runner;
    core::ToolRun request;
    request.program = QStringLiteral("/usr/bin/node");
    request.arguments = {nodeTools() + u"/mcp-client.mjs", planPath};
    request.timeLimit = std::chrono::seconds(60);
    const core::ProcessResult result = testsupport::waitFor(runner.run(request));
    if (!result.succeeded())
        return {{}, {}, QString::fromUtf8(result.standardError + result.standardOutput)};
    const QJsonObject reply = QJsonDocument::fromJson(result.standardOutput).object();
    Reply out;
    for (const QJsonValue& tool : reply.value(QStringLiteral("tools")).toArray())
        out.tools.append(tool.toString());
    for (const QJsonValue& entry : reply.value(QStringLiteral("results")).toArray())
        out.results.append(entry.toObject());
    return out;
}

QJsonObject bodyOf(const QJsonObject& result)
{
    return QJsonDocument::fromJson(result.value(QStringLiteral("text")).toString().toUtf8())
        .object();
}

// A repository on this machine with one static page on "main".
QString makeRepository(const QString& folder)
{
    QDir().mkpath(folder);
    QFile page(folder + u"/index.html");
    if (!page.open(QIODevice::WriteOnly))
        return {};
    page.write("<h1>deployed by an agent</h1>\n");
    page.close();
    platform::SpawnProcessRunner runner;
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"),
                      QStringLiteral("main")},
          QStringList{QStringLiteral("add"), QStringLiteral("index.html")},
          QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Test"),
                      QStringLiteral("-c"), QStringLiteral("user.email=test@example.com"),
                      QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("First page")},
          QStringList{QStringLiteral("rev-parse"), QStringLiteral("HEAD")}}) {
        core::ToolRun request;
        request.program = QStringLiteral("/usr/bin/git");
        request.arguments = arguments;
        request.timeLimit = std::chrono::seconds(60);
        request.workingDirectory = folder;
        const core::ProcessResult result = testsupport::waitFor(runner.run(request));
        if (!result.succeeded())
            return {};
        if (arguments.first() == u"rev-parse")
            return QString::fromUtf8(result.standardOutput).trimmed();
    }
    return {};
}

} // namespace

class TestMCPScript final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyToolAgainstTheGuest();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();

private:
    QTemporaryDir m_root;
    QString m_script;
};

void TestMCPScript::initTestCase()
{
    if (!QFile::exists(nodeTools() + u"/node_modules/@modelcontextprotocol/sdk/package.json"))
        QFAIL("The MCP SDK is missing: run scripts/setup.sh");
    const std::optional<QString> installed =
        MCPServer::ensureInstalled(testsupport::sourceDir() + u"/resources",
                                   m_root.filePath(QStringLiteral("share")));
    QVERIFY(installed);
    m_script = *installed;
}

void TestMCPScript::everyToolAgainstTheGuest()
{
    guestsim::Options options;
    options.dataFolder = m_root.filePath(QStringLiteral("guest-data"));
    guestsim::GuestSimulator sim(options);
    sim.setSecret(secret);
    QVERIFY(sim.listen());
    QNetworkAccessManager session;
    BucketAPIClient client(sim.baseUrl(), [] { return secret; }, &session);
    const CreateBucketResponse blog = testsupport::waitFor(client.createBucket(
        QStringLiteral("local"), QStringLiteral("Blog"), QStringLiteral("static"),
        QStringLiteral("1")));
    testsupport::waitFor(client.createBucket(QStringLiteral("local"), QStringLiteral("Shop"),
                                             QStringLiteral("static"), QStringLiteral("1")));
    const QString id = blog.bucket.id;
    const QString repository = m_root.filePath(QStringLiteral("site-repo"));
    const QString commit = makeRepository(repository);
    QVERIFY(!commit.isEmpty());
    sim.clearRequests();

    const QJsonObject byId{{QStringLiteral("runner"), id}};
    const Reply reply = runClient(
        m_root.path(), m_script, sim.baseUrl().toString(), secret,
        {call(QStringLiteral("list_runners")),
         call(QStringLiteral("runner_status"), {{QStringLiteral("runner"), QStringLiteral("Blog")}}),
         call(QStringLiteral("start_runner"), byId), call(QStringLiteral("stop_runner"), byId),
         call(QStringLiteral("restart_runner"), byId),
         call(QStringLiteral("runner_logs"), {{QStringLiteral("runner"), id}, {QStringLiteral("lines"), 50}}),
         call(QStringLiteral("deploy_runner"),
              {{QStringLiteral("runner"), id}, {QStringLiteral("gitUrl"), repository}}),
         call(QStringLiteral("update_runner"), byId), call(QStringLiteral("list_versions"), byId),
         call(QStringLiteral("rollback_runner"), byId),
         call(QStringLiteral("runner_status"), {{QStringLiteral("runner"), QStringLiteral("Nope")}})});
    QVERIFY2(reply.failure.isEmpty(), qPrintable(reply.failure));
    QCOMPARE(reply.tools,
             QStringList({u"list_runners"_qs, u"runner_status"_qs, u"start_runner"_qs, u"stop_runner"_qs,
                          u"restart_runner"_qs, u"runner_logs"_qs, u"deploy_runner"_qs, u"update_runner"_qs,
                          u"rollback_runner"_qs, u"list_versions"_qs}));
    QCOMPARE(reply.results.size(), 11);
    for (int i = 0; i < 9; ++i)
        QVERIFY2(!reply.results[i].value(QStringLiteral("isError")).toBool(),
                 qPrintable(reply.results[i].value(QStringLiteral("text")).toString()));

    QStringList names;
    for (const QJsonValue& runner :
         bodyOf(reply.results[0]).value(QStringLiteral("runners")).toArray())
        names.append(runner.toObject().value(QStringLiteral("name")).toString());
    names.sort();
    QCOMPARE(names, QStringList({u"Blog"_qs, u"Shop"_qs}));
    QCOMPARE(bodyOf(reply.results[1]).value(QStringLiteral("id")).toString(), id);
    QCOMPARE(sim.runnerState(id), std::optional<QString>(QStringLiteral("running")));
    // The log holds what the guest did to the Runner just now.
    QVERIFY(bodyOf(reply.results[5]).value(QStringLiteral("output")).toString().contains(u"serving "));
    const QJsonObject deployed =
        bodyOf(reply.results[6]).value(QStringLiteral("deployment")).toObject();
    QCOMPARE(deployed.value(QStringLiteral("commitHash")).toString(), commit);
    QCOMPARE(bodyOf(reply.results[8]).value(QStringLiteral("deployments")).toArray().size(), 2);
    QFile page(options.dataFolder + u"/buckets/" + id + u"/index.html");
    QVERIFY(page.open(QIODevice::ReadOnly));
    QCOMPARE(page.readAll(), QByteArray("<h1>deployed by an agent</h1>\n"));

    // Answered with a clear error: no rollback endpoint, and a Runner that does not exist.
    QVERIFY(reply.results[9].value(QStringLiteral("isError")).toBool());
    QVERIFY(reply.results[9].value(QStringLiteral("text")).toString().contains(u"no rollback"));
    QVERIFY(reply.results[10].value(QStringLiteral("isError")).toBool());
    QVERIFY(reply.results[10].value(QStringLiteral("text")).toString().startsWith(
        u"No Runner \"Nope\""));

    // Every call carried the secret, and the controls reached the Runner's own endpoints.
    QStringList calls;
    for (const auto& request : sim.requests()) {
        QCOMPARE(request.header("X-Tarnwick-Secret"), secret.toUtf8());
        calls.append(QString::fromLatin1(request.method) + u' ' + request.path);
    }
    const QString runnerPath = u"/poc/local/buckets/" + id;
    for (const QString& expected : QStringList{u"POST " + runnerPath + u"/start", u"POST " + runnerPath + u"/stop",
          u"POST " + runnerPath + u"/restart", u"GET " + runnerPath + u"/logs",
          u"POST " + runnerPath + u"/webhook", u"POST " + runnerPath + u"/deploy",
          u"GET " + runnerPath + u"/deployments", u"GET /buckets/" + id + u"/status"})
        QVERIFY2(calls.contains(expected), qPrintable(expected));
}

void TestMCPScript::refusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QString>("url"); // "sim": the simulator's own address
    QTest::addColumn<QString>("apiSecret");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("requestsReachingTheGuest");

    QTest::newRow("another computer over plain HTTP")
        << "http://192.0.2.1:5175" << secret << "Refusing to send the API secret" << 0;
    QTest::newRow("not an address") << "::nonsense" << secret << "not a valid address" << 0;
    QTest::newRow("no secret") << "sim" << "" << "TARNWICK_API_SECRET is not set" << 0;
    QTest::newRow("an old secret") << "sim" << QString(64, u'a')
                                   << "Ostrel refused the API secret (HTTP 403)" << 1;
}

void TestMCPScript::refusedBeforeAnythingIsSent()
{
    QFETCH(QString, url);
    QFETCH(QString, apiSecret);
    QFETCH(QString, expected);
    QFETCH(int, requestsReachingTheGuest);
    guestsim::Options options;
    options.dataFolder = m_root.filePath(QStringLiteral("guest-refusals"));
    guestsim::GuestSimulator sim(options);
    sim.setSecret(secret);
    QVERIFY(sim.listen());
    const Reply reply = runClient(m_root.path(), m_script,
                                  url == u"sim" ? sim.baseUrl().toString() : url, apiSecret,
                                  {call(QStringLiteral("list_runners"))});
    QVERIFY2(reply.failure.isEmpty(), qPrintable(reply.failure));
    QCOMPARE(reply.results.size(), 1);
    QVERIFY(reply.results[0].value(QStringLiteral("isError")).toBool());
    QVERIFY2(reply.results[0].value(QStringLiteral("text")).toString().contains(expected),
             qPrintable(reply.results[0].value(QStringLiteral("text")).toString()));
    QCOMPARE(sim.requests().size(), requestsReachingTheGuest);
}

QTEST_GUILESS_MAIN(TestMCPScript)
#include "tst_mcpscript.moc"
