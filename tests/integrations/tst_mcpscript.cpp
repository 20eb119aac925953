// The MCP script, installed as the application installs it (with the secret's file beside it),
// driven by a real MCP client (the official SDK) that starts it the way a coding tool does,
// against the guest simulator and against hostile guests and listeners.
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
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

namespace {

// One value serves three parties: initTestCase writes it beside the script, makeGuest sets it in
// the simulator, and makeGuest's own client sends it. If they differed, the guest would refuse the
// calls.
const QString secret =
    QStringLiteral("5ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2");

QString nodeTools()
{
    return testsupport::sourceDir() + u"/tests/integrations/node-tools";
}

// The tests read results[i] as the answer to the i-th call they passed, so the order must hold.
// When failure is set, both lists are empty; check it before indexing results.
struct Reply {
    QStringList tools;
    QList<QJsonObject> results;
    QString failure; // the client's own failure, if any
};

QJsonObject call(const QString& name, const QJsonObject& arguments = {})
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("arguments"), arguments}};
}

// Runs the SDK client on `calls` against the installed script, with the address as a coding
// tool's setup hands it over, and `environment` besides.
Reply runClient(const QString& folder, const QString& script, const QString& url,
                const QJsonArray& calls, const QJsonObject& environment = {})
{
    // The entries of `environment` are inserted after these three, and insert replaces a value
    // under the same key, so a test can override the address or the PATH as well as add variables.
    QJsonObject env{{QStringLiteral("PATH"), qEnvironmentVariable("PATH")},
                    {QStringLiteral("HOME"), qEnvironmentVariable("HOME")},
                    {QStringLiteral("TARNWICK_URL"), url}};
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    // The script is to be started as a bare "node", which needs the PATH above to be found. The
    // client itself is started further down by its full path.
    const QJsonObject plan{{QStringLiteral("command"), QStringLiteral("node")},
                           {QStringLiteral("args"), QJsonArray{script}},
                           {QStringLiteral("env"), env},
                           {QStringLiteral("calls"), calls}};
    // Each run overwrites the same plan.json in `folder`. That works because runClient waits for
    // the client to end before it returns; two clients at once would need two folders.
    const QString planPath = folder + u"/plan.json";
    QFile file(planPath);
    if (!file.open(QIODevice::WriteOnly))
        return {{}, {}, QStringLiteral("cannot write the plan")};
    file.write(QJsonDocument(plan).toJson());
    // Closing writes out what is still buffered, so the client finds the whole plan when it
    // starts.
    file.close();

    platform::SpawnProcessRunner runner;
    core::ToolRun request;
    request.program = QStringLiteral("/usr/bin/node");
    request.arguments = {nodeTools() + u"/mcp-client.mjs", planPath};
    request.timeLimit = std::chrono::seconds(60);
    // The wait has to keep this thread's event loop running: a guest such as DrippingServer lives
    // in this process and answers from the same loop while the client is being waited for.
    const core::ProcessResult result = testsupport::waitFor(runner.run(request));
    if (!result.succeeded())
        return {{}, {}, u"the client failed: "_qs + (result.timedOut ? u"timed out "_qs : QString()) +
                            QString::fromUtf8(result.standardError + result.standardOutput)};
    // Output that does not parse gives an empty object here, and so empty lists rather than a
    // failure.
    const QJsonObject reply = QJsonDocument::fromJson(result.standardOutput).object();
    Reply out;
    for (const QJsonValue& tool : reply.value(QStringLiteral("tools")).toArray())
        out.tools.append(tool.toString());
    for (const QJsonValue& entry : reply.value(QStringLiteral("results")).toArray())
        out.results.append(entry.toObject());
    return out;
}

QString textOf(const QJsonObject& result)
{
    return result.value(QStringLiteral("text")).toString();
}

// A missing flag reads as false, so an answer counts as a success unless it says otherwise.
bool isError(const QJsonObject& result)
{
    return result.value(QStringLiteral("isError")).toBool();
}

// The requests that reached the guest, as "METHOD path".
QStringList callsOf(const guestsim::GuestSimulator& sim)
{
    // The query is not part of these strings. A test that cares about it, such as
    // guestIdsStayOnePathSegment, looks at rawQuery separately.
    QStringList calls;
    for (const auto& request : sim.requests())
        calls.append(QString::fromLatin1(request.method) + u' ' + request.path);
    return calls;
}

// The text of a successful answer is itself JSON, so it is parsed a second time here. An error's
// text is plain words and would give an empty object; read that with textOf.
QJsonObject bodyOf(const QJsonObject& result)
{
    return QJsonDocument::fromJson(result.value(QStringLiteral("text")).toString().toUtf8())
        .object();
}

// Commits `page` as index.html to the repository in `folder` (made on "main" the first time)
// and answers the commit's hash.
QString commitPage(const QString& folder, const QByteArray& page)
{
    // Whether the repository exists is decided by its .git folder. A second call on the same
    // folder therefore adds a commit on top of the first, which is how the rollback test gets two
    // versions.
    const bool first = !QFileInfo::exists(folder + u"/.git");
    QDir().mkpath(folder);
    QFile file(folder + u"/index.html");
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(page);
    file.close();
    QList<QStringList> steps;
    if (first)
        steps.append({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"),
                      QStringLiteral("main")});
    steps.append({QStringLiteral("add"), QStringLiteral("index.html")});
    // The name and address are given with -c for this one command, so the commit works on a
    // machine where git has no user configured and leaves the user's configuration alone.
    steps.append({QStringLiteral("-c"), QStringLiteral("user.name=Test"), QStringLiteral("-c"),
                  QStringLiteral("user.email=test@example.com"), QStringLiteral("commit"),
                  QStringLiteral("-qm"), QStringLiteral("A page")});
    // This must stay the last step: it runs once the commit exists, and its output is what the
    // function returns.
    steps.append({QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    platform::SpawnProcessRunner runner;
    for (const QStringList& arguments : std::as_const(steps)) {
        core::ToolRun request;
        request.title = QStringLiteral("git");
        request.program = QStringLiteral("/usr/bin/git");
        request.arguments = arguments;
        request.timeLimit = std::chrono::seconds(60);
        request.workingDirectory = folder;
        const core::ProcessResult result = testsupport::waitFor(runner.run(request));
        // An empty string means failure. Git also fails when there is nothing to commit, so
        // calling this again on a folder with an unchanged page answers empty too.
        if (!result.succeeded())
            return {};
        if (arguments.first() == u"rev-parse")
            return QString::fromUtf8(result.standardOutput).trimmed();
    }
    return {};
}

QString makeRepository(const QString& folder)
{
    return commitPage(folder, "<h1>deployed by an agent</h1>\n");
}

// A guest that answers every request with its headers at once and then one byte of the body
// every 50 ms, never finishing: no pause is long, yet the answer never ends.
class DrippingServer final : public QTcpServer {
public:
    DrippingServer()
    {
        // One signal may stand for several waiting connections, so the loop takes them until none
        // is left.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    // A request can arrive in several pieces and raise readyRead for each. The
                    // mark on the socket keeps the headers from being written twice and a second
                    // timer from starting.
                    if (socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    // The promised length is far more than will be sent in a test: after the
                    // opening brace, 99,999 bytes at one per 50 ms would take about 83 minutes.
                    // The client therefore keeps waiting for the rest.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Content-Length: 100000\r\n\r\n{");
                    // The timer is a child of the socket, so deleting the socket on disconnect
                    // stops the dripping too.
                    auto* drip = new QTimer(socket);
                    connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
                    drip->start(50);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

} // namespace

// initTestCase installs the script twice, and the tests share those two copies. Each test then
// makes its own guest, runs the script against it through runClient or directly, and compares both
// what the script answered and what reached the guest. A slot with a _data partner runs once for
// each row, with a new guest each time, so rows do not see each other's Runners.
class TestMCPScript final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyToolAgainstTheGuest();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void deployKeepsTheOtherGitSettings_data();
    void deployKeepsTheOtherGitSettings();
    void rollbackFindsTheVersionToGoBackTo();
    void runnersAreNamedWithoutGuessing_data();
    void runnersAreNamedWithoutGuessing();
    void guestIdsStayOnePathSegment_data();
    void guestIdsStayOnePathSegment();
    void aCallEndsByItsDeadline();
    void aStartPastTheDeadlineIsStillStarting();
    void independentOfPackageFilesAbove_data();
    void independentOfPackageFilesAbove();
    void closingTheInputAnswersCallsInFlight();

private:
    // A simulator with the secret and the Runners named, listening; their ids in order.
    std::unique_ptr<guestsim::GuestSimulator> makeGuest(const QString& folder,
                                                        const QStringList& names,
                                                        QStringList* ids = nullptr);

    // Holds the installed scripts, the guests' data, the repositories and the plan, and is removed
    // with the test object. Names inside it must differ between tests unless sharing is meant.
    QTemporaryDir m_root;
    QString m_script;     // installed with the secret's file beside it
    QString m_bareScript; // installed alone
    // Counts the guests made so far and ends their folder names: the first one made as
    // "guest-data" lives in "guest-data-1". everyToolAgainstTheGuest rebuilds that name from this
    // counter.
    int m_guests = 0;
};

void TestMCPScript::initTestCase()
{
    // A failure in initTestCase keeps the other tests from running, so a missing SDK is reported
    // once with its remedy instead of as a failed client in each test.
    if (!QFile::exists(nodeTools() + u"/node_modules/@modelcontextprotocol/sdk/package.json"))
        QFAIL("The MCP SDK is missing: run scripts/setup.sh");
    const QString resources = testsupport::sourceDir() + u"/resources";
    const std::optional<QString> installed =
        MCPServer::ensureInstalled(resources, m_root.filePath(QStringLiteral("share")));
    QVERIFY(installed);
    m_script = *installed;
    // The secret goes into the folder given to the first installation and not into "bare". That
    // difference is what the rows without a secret file rely on.
    MCPServer::writeSecret(m_root.filePath(QStringLiteral("share")), secret);
    const std::optional<QString> bare =
        MCPServer::ensureInstalled(resources, m_root.filePath(QStringLiteral("bare")));
    QVERIFY(bare);
    m_bareScript = *bare;
}

std::unique_ptr<guestsim::GuestSimulator>
TestMCPScript::makeGuest(const QString& folder, const QStringList& names, QStringList* ids)
{
    guestsim::Options options;
    // A folder of its own each time: the simulator takes back the Runners it finds there.
    options.dataFolder = m_root.filePath(folder + u'-' + QString::number(++m_guests));
    auto sim = std::make_unique<guestsim::GuestSimulator>(options);
    // The secret is set before the guest listens and before the client below makes its first
    // request, so both sides agree from the start.
    sim->setSecret(secret);
    if (!sim->listen())
        return {};
    // The client is given a pointer to this session, so the session is declared first and is
    // destroyed last.
    QNetworkAccessManager session;
    BucketAPIClient client(sim->baseUrl(), [] { return secret; }, &session);
    for (const QString& name : names) {
        // Each Runner is waited for before the next is asked for, so `ids` follows the order of
        // `names`. Two equal names give two Runners with separate ids.
        const CreateBucketResponse made = testsupport::waitFor(client.createBucket(
            QStringLiteral("local"), name, QStringLiteral("static"), QStringLiteral("1")));
        if (ids)
            ids->append(made.bucket.id);
    }
    // The requests that made the Runners are forgotten, so what a test later counts or compares
    // came after the setup.
    sim->clearRequests();
    return sim;
}

void TestMCPScript::everyToolAgainstTheGuest()
{
    QStringList ids;
    const auto sim = makeGuest(QStringLiteral("guest-data"), {u"Blog"_qs, u"Shop"_qs}, &ids);
    QVERIFY(sim);
    const QString id = ids.first();
    const QString repository = m_root.filePath(QStringLiteral("site-repo"));
    const QString commit = makeRepository(repository);
    QVERIFY(!commit.isEmpty());

    // No secret in the client's setup: the script reads it from its file.
    const QJsonObject byId{{QStringLiteral("runner"), id}};
    // The calls build on each other. Start, stop and restart leave the Runner running and give the
    // log something to hold; deploy and update then record two deployments, which list_versions
    // counts. Both are of one commit, so the rollback has nothing to go back to. Results 0 to 8
    // must succeed, and 9 and 10 must be errors.
    const Reply reply = runClient(
        m_root.path(), m_script, sim->baseUrl().toString(),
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
    // The comparison covers the order as well as the names, so a tool added, removed or moved in
    // the script has to be matched here.
    QCOMPARE(reply.tools,
             QStringList({u"list_runners"_qs, u"runner_status"_qs, u"start_runner"_qs, u"stop_runner"_qs,
                          u"restart_runner"_qs, u"runner_logs"_qs, u"deploy_runner"_qs, u"update_runner"_qs,
                          u"rollback_runner"_qs, u"list_versions"_qs}));
    QCOMPARE(reply.results.size(), 11);
    for (int i = 0; i < 9; ++i)
        QVERIFY2(!isError(reply.results[i]), qPrintable(textOf(reply.results[i])));

    QStringList names;
    for (const QJsonValue& runner :
         bodyOf(reply.results[0]).value(QStringLiteral("runners")).toArray())
        names.append(runner.toObject().value(QStringLiteral("name")).toString());
    // Sorted because the order in which the guest lists its Runners is not part of what is
    // checked.
    names.sort();
    QCOMPARE(names, QStringList({u"Blog"_qs, u"Shop"_qs}));
    // This call named the Runner "Blog" and not by id, so getting the id back shows that the name
    // was looked up.
    QCOMPARE(bodyOf(reply.results[1]).value(QStringLiteral("id")).toString(), id);
    // Restart was the last control, and the deployment and update after it must have left the
    // Runner running.
    QCOMPARE(sim->runnerState(id), std::optional<QString>(QStringLiteral("running")));
    // The log holds what the guest did to the Runner just now.
    QVERIFY(bodyOf(reply.results[5]).value(QStringLiteral("output")).toString().contains(u"serving "));
    const QJsonObject deployed =
        bodyOf(reply.results[6]).value(QStringLiteral("deployment")).toObject();
    QCOMPARE(deployed.value(QStringLiteral("commitHash")).toString(), commit);
    QCOMPARE(bodyOf(reply.results[8]).value(QStringLiteral("deployments")).toArray().size(), 2);
    // The counter still belongs to this guest, since no other has been made in this test. Reading
    // the file from the guest's data shows that the page arrived, not just that the answer said
    // so.
    QFile page(m_root.filePath(u"guest-data-" + QString::number(m_guests)) + u"/buckets/" + id +
               u"/index.html");
    QVERIFY(page.open(QIODevice::ReadOnly));
    QCOMPARE(page.readAll(), QByteArray("<h1>deployed by an agent</h1>\n"));

    // Answered with a clear error: both deployments are of one commit, and a Runner that does
    // not exist.
    QVERIFY(isError(reply.results[9]));
    QVERIFY2(textOf(reply.results[9]).contains(u"no earlier version"), qPrintable(textOf(reply.results[9])));
    QVERIFY(isError(reply.results[10]));
    QVERIFY(textOf(reply.results[10]).startsWith(u"No Runner \"Nope\""));

    // Every call carried the secret, and the controls reached the Runner's own endpoints.
    for (const auto& request : sim->requests())
        QCOMPARE(request.header("X-Tarnwick-Secret"), secret.toUtf8());
    // Only presence is checked, not order. Deploying shows up as two requests, one to the webhook
    // path for the Git settings and one to the deploy path. Status is asked under /buckets,
    // without the scope that the controls have in their path.
    const QStringList calls = callsOf(*sim);
    const QString runnerPath = u"/poc/local/buckets/" + id;
    for (const QString& expected : QStringList{u"POST " + runnerPath + u"/start", u"POST " + runnerPath + u"/stop",
          u"POST " + runnerPath + u"/restart", u"GET " + runnerPath + u"/logs",
          u"POST " + runnerPath + u"/webhook", u"POST " + runnerPath + u"/deploy",
          u"GET " + runnerPath + u"/deployments", u"GET /buckets/" + id + u"/status"})
        QVERIFY2(calls.contains(expected), qPrintable(expected));
}

// A copy of the kernel's table of TCP sockets with one listener at `port` on 127.0.0.1,
// belonging to `uid`; none with a negative uid.
QString writeSocketTable(const QString& folder, quint16 port, int uid)
{
    QDir().mkpath(folder);
    QFile table(folder + u"/tcp");
    if (!table.open(QIODevice::WriteOnly))
        return {};
    table.write("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   "
                "uid  timeout inode\n");
    // Zero is a real owner (root), so only a negative uid leaves the table with its heading alone.
    if (uid >= 0)
        table.write(QStringLiteral("   0: 0100007F:%1 00000000:0000 0A 00000000:00000000 "
                                   "00:00000000 00000000 %2        0 4242 1 0 100 0 0 10 0\n")
                        .arg(port, 4, 16, QChar(u'0'))
                        .toUpper()
                        .arg(uid)
                        .toLatin1());
    return folder;
}

void TestMCPScript::refusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QString>("url"); // "sim": the simulator's own address
    QTest::addColumn<bool>("secretFile");
    QTest::addColumn<QString>("envSecret"); // empty: none given
    QTest::addColumn<int>("listener");      // -1: the kernel's own table; -2: no listener in a copy; else its owner
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("requestsReachingTheGuest");

    const int me = int(::getuid());
    // The address comes from a range reserved for documentation, so no real computer would receive
    // the secret if the script failed to refuse.
    QTest::newRow("another computer over plain HTTP")
        << "http://192.0.2.1:5175" << true << "" << -1 << "Refusing to send the API secret" << 0;
    QTest::newRow("not an address") << "::nonsense" << true << "" << -1 << "not a valid address" << 0;
    QTest::newRow("no secret anywhere") << "sim" << false << "" << -1 << "No API token" << 0;
    // The one refusal that comes from the guest and not from the script, so one request does
    // arrive. The secret is given through the environment and the script without a secret file is
    // used, so nothing else can supply the right one.
    QTest::newRow("an old secret given by hand")
        << "sim" << false << QString(64, u'a') << -1 << "Ostrel refused the API secret (HTTP 403)" << 1;
    // Any uid other than this user's will do; it need not belong to an account, as it is only
    // written into the copied table.
    QTest::newRow("the port held by another user")
        << "sim" << true << "" << me + 1 << "belongs to another user" << 0;
    QTest::newRow("no listener the kernel lists") << "sim" << true << "" << -2 << "nothing listens" << 0;
    // The counterpart of the refusals: with the same kind of copied table but the right owner, the
    // call must go through. Without it, a script that refused everything would pass the other
    // rows.
    QTest::newRow("the port held by this user") << "sim" << true << "" << me << "" << 1;
}

void TestMCPScript::refusedBeforeAnythingIsSent()
{
    QFETCH(QString, url);
    QFETCH(bool, secretFile);
    QFETCH(QString, envSecret);
    QFETCH(int, listener);
    QFETCH(QString, expected);
    QFETCH(int, requestsReachingTheGuest);
    const auto sim = makeGuest(QStringLiteral("guest-refusals"), {});
    QVERIFY(sim);
    QJsonObject environment;
    if (!envSecret.isEmpty())
        environment.insert(QStringLiteral("TARNWICK_API_SECRET"), envSecret);
    // With -1 the variable is left out and the script reads the kernel's own table. The row's -2
    // is turned into the -1 that writeSocketTable takes as no listener; any other value is the
    // owner's uid.
    if (listener != -1)
        environment.insert(QStringLiteral("TARNWICK_PROC_NET"),
                           writeSocketTable(m_root.filePath(u"net-" + QString::number(listener)),
                                            sim->port(), listener == -2 ? -1 : listener));
    const Reply reply = runClient(m_root.path(), secretFile ? m_script : m_bareScript,
                                  url == u"sim" ? sim->baseUrl().toString() : url,
                                  {call(QStringLiteral("list_runners"))}, environment);
    QVERIFY2(reply.failure.isEmpty(), qPrintable(reply.failure));
    QCOMPARE(reply.results.size(), 1);
    // An empty `expected` means the call must succeed. The next check then passes by itself,
    // because every string contains the empty one.
    QCOMPARE(isError(reply.results[0]), !expected.isEmpty());
    QVERIFY2(textOf(reply.results[0]).contains(expected), qPrintable(textOf(reply.results[0])));
    QCOMPARE(sim->requests().size(), requestsReachingTheGuest);
}

void TestMCPScript::deployKeepsTheOtherGitSettings_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("branch"); // empty: not given
    QTest::addColumn<QString>("expectedError"); // empty: deployed
    QTest::newRow("deployments on") << true << "" << "";
    QTest::newRow("deployments on, a branch named") << true << "main" << "";
    QTest::newRow("deployments off stay off") << false << "" << "The Git source is disabled";
}

void TestMCPScript::deployKeepsTheOtherGitSettings()
{
    QFETCH(bool, enabled);
    QFETCH(QString, branch);
    QFETCH(QString, expectedError);
    QStringList ids;
    const auto sim = makeGuest(u"guest-deploy-"_qs + QString::fromLatin1(QTest::currentDataTag()),
                               {u"Site"_qs}, &ids);
    QVERIFY(sim);
    const QString repository = m_root.filePath(QStringLiteral("deploy-repo"));
    // The rows share one repository. It is made once, because a second commit of the same page
    // would fail in git and give an empty hash.
    if (!QFileInfo::exists(repository))
        QVERIFY(!makeRepository(repository).isEmpty());
    QNetworkAccessManager session;
    BucketAPIClient client(sim->baseUrl(), [] { return secret; }, &session);
    // The settings are filled in widely, down to the refresh and the build commands, so that a
    // field the script dropped while changing the address would show in the comparison below.
    GitConfig before;
    before.gitUrl = QStringLiteral("https://git.example.com/old.git");
    before.branch = QStringLiteral("main");
    before.installCommand = QStringLiteral("npm ci");
    before.buildCommand = QStringLiteral("true");
    before.enabled = enabled;
    before.refresh.onHostStart = true;
    before.refresh.intervalMinutes = 15;
    before.gitUsername = QStringLiteral("ann");
    before.gitToken = QStringLiteral("tok");
    testsupport::waitFor(client.setGitConfig(QStringLiteral("local"), ids[0], before));
    // The setup's own request carried the token. It has to be forgotten, or the loop at the end
    // would take it for one the script sent.
    sim->clearRequests();

    QJsonObject arguments{{QStringLiteral("runner"), ids[0]},
                          {QStringLiteral("gitUrl"), repository}};
    // A branch that is not given is left out altogether, not sent as an empty string, so the row
    // tests the missing argument.
    if (!branch.isEmpty())
        arguments.insert(QStringLiteral("branch"), branch);
    const Reply reply = runClient(m_root.path(), m_script, sim->baseUrl().toString(),
                                  {call(QStringLiteral("deploy_runner"), arguments)});
    QVERIFY2(reply.failure.isEmpty(), qPrintable(reply.failure));
    QCOMPARE(isError(reply.results[0]), !expectedError.isEmpty());
    QVERIFY2(textOf(reply.results[0]).contains(expectedError), qPrintable(textOf(reply.results[0])));

    // Only the repository changed; the token was not sent, so the guest keeps it.
    GitConfig after = before;
    // This holds for the row with deployments off as well: the new address is saved even though
    // the deployment is then refused, and `enabled` stays false.
    after.gitUrl = repository;
    // The settings are expected to be read back without a token, so this comparison says nothing
    // about it. The loop below looks at the request bodies for that.
    after.gitToken.reset();
    QCOMPARE(testsupport::waitFor(client.gitConfig(QStringLiteral("local"), ids[0])),
             std::optional<GitConfig>(after));
    for (const auto& request : sim->requests())
        if (request.method == "POST" && request.path.endsWith(u"/webhook"))
            QVERIFY(!QJsonDocument::fromJson(request.body).object().contains(u"gitToken"));
}

void TestMCPScript::rollbackFindsTheVersionToGoBackTo()
{
    QStringList ids;
    const auto sim = makeGuest(QStringLiteral("guest-rollback"), {u"Site"_qs}, &ids);
    QVERIFY(sim);
    const QString repository = m_root.filePath(QStringLiteral("rollback-repo"));
    const QString first = commitPage(repository, "first\n");
    QVERIFY(!first.isEmpty());
    const QJsonObject byId{{QStringLiteral("runner"), ids[0]}};
    Reply reply = runClient(m_root.path(), m_script, sim->baseUrl().toString(),
                            {call(QStringLiteral("deploy_runner"),
                                  {{QStringLiteral("runner"), ids[0]},
                                   {QStringLiteral("gitUrl"), repository}})});
    QVERIFY2(reply.failure.isEmpty() && !isError(reply.results[0]), qPrintable(reply.failure));
    // A different page, so git has something to commit, and the update that follows deploys a
    // second version.
    const QString second = commitPage(repository, "second\n");
    reply = runClient(m_root.path(), m_script, sim->baseUrl().toString(),
                      {call(QStringLiteral("update_runner"), byId)});
    QVERIFY2(reply.failure.isEmpty() && !isError(reply.results[0]), qPrintable(reply.failure));
    // The deployment and the update needed POST requests. They are cleared so that the check for
    // GET requests below sees the rollback calls alone.
    sim->clearRequests();

    // Three ways to ask: without a version, with the first eight characters of the hash, and with
    // a version that was never deployed. The first two must find the same commit, so they share
    // the checks below.
    reply = runClient(m_root.path(), m_script, sim->baseUrl().toString(),
                      {call(QStringLiteral("rollback_runner"), byId),
                       call(QStringLiteral("rollback_runner"),
                            {{QStringLiteral("runner"), ids[0]},
                             {QStringLiteral("version"), first.left(8)}}),
                       call(QStringLiteral("rollback_runner"),
                            {{QStringLiteral("runner"), ids[0]},
                             {QStringLiteral("version"), QStringLiteral("nowhere")}})});
    QVERIFY2(reply.failure.isEmpty(), qPrintable(reply.failure));
    for (int i = 0; i < 2; ++i) {
        QVERIFY2(!isError(reply.results[i]), qPrintable(textOf(reply.results[i])));
        const QJsonObject body = bodyOf(reply.results[i]);
        // The default is true, so an answer that lacks "changed" fails here instead of passing as
        // false.
        QCOMPARE(body.value(u"changed").toBool(true), false);
        QCOMPARE(body.value(u"current").toObject().value(u"commitHash").toString(), second);
        QCOMPARE(body.value(u"rollBackTo").toObject().value(u"commitHash").toString(), first);
        // The advice has to give the full hash, even when the caller named the version by its
        // first eight characters.
        QVERIFY(body.value(u"howTo").toString().contains(first));
        QVERIFY(body.value(u"howTo").toString().contains(u"update_runner"));
    }
    QVERIFY(isError(reply.results[2]));
    QVERIFY(textOf(reply.results[2]).contains(u"no earlier deployment \"nowhere\""));
    // It says what to do and does nothing itself.
    for (const QString& request : callsOf(*sim))
        QVERIFY2(request.startsWith(u"GET "), qPrintable(request));
    QCOMPARE(sim->runnerState(ids[0]), std::optional<QString>(QStringLiteral("stopped")));
}

void TestMCPScript::runnersAreNamedWithoutGuessing_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("length"); // of the value given under `key`; 0: "Twin"
    // Part of the error text. Each row names the argument at fault, so an error about something
    // else does not pass.
    QTest::addColumn<QString>("expected");
    QTest::newRow("a name two Runners share") << "start_runner" << "runner" << 0
                                             << "2 Runners answer to \"Twin\"";
    QTest::newRow("a name past its limit") << "start_runner" << "runner" << 257
                                          << "\"runner\" is too long";
    // 1 << 20 is 1,048,576 characters.
    QTest::newRow("a repository address of a megabyte") << "deploy_runner" << "gitUrl" << (1 << 20)
                                                       << "\"gitUrl\" is too long";
    QTest::newRow("a branch past its limit") << "deploy_runner" << "branch" << 256
                                            << "\"branch\" is too long";
}

void TestMCPScript::runnersAreNamedWithoutGuessing()
{
    QFETCH(QString, tool);
    QFETCH(QString, key);
    QFETCH(int, length);
    QFETCH(QString, expected);
    QStringList ids;
    const auto sim = makeGuest(QStringLiteral("guest-names"), {u"Twin"_qs, u"Twin"_qs}, &ids);
    QVERIFY(sim);
    // insert replaces a value under the same key, so a long "runner" takes the place of "Twin". In
    // the rows for "gitUrl" and "branch" the shared name stays, yet the error must be about the
    // length: lengths have to be checked before the Runner is looked up.
    QJsonObject arguments{{QStringLiteral("runner"), QStringLiteral("Twin")},
                          {QStringLiteral("gitUrl"), QStringLiteral("/srv/repo")}};
    if (length > 0)
        arguments.insert(key, QString(length, u'x'));
    const Reply reply = runClient(m_root.path(), m_script, sim->baseUrl().toString(),
                                  {call(tool, arguments)});
    QVERIFY2(reply.failure.isEmpty(), qPrintable(reply.failure));
    QVERIFY(isError(reply.results[0]));
    QVERIFY2(textOf(reply.results[0]).contains(expected), qPrintable(textOf(reply.results[0])));
    // Nothing was changed in the guest: at most the list was read.
    for (const QString& request : callsOf(*sim))
        QCOMPARE(request, QStringLiteral("GET /buckets"));
    for (const QString& id : std::as_const(ids))
        QCOMPARE(sim->runnerState(id), std::optional<QString>(QStringLiteral("stopped")));
}

void TestMCPScript::guestIdsStayOnePathSegment_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("reached"); // the request's decoded path; empty: none sent
    // Dots are refused because escaping does not help: URL parsers resolve dot segments even when
    // percent-encoded. With the id "..", /poc/local/buckets/../start would become
    // /poc/local/start.
    QTest::newRow("id ..") << ".." << "local" << "";
    QTest::newRow("id .") << "." << "local" << "";
    QTest::newRow("scope ..") << "r1" << ".." << "";
    // These characters can be escaped, so the call is made. Unescaped, the question mark would end
    // the path after "a/b" and start a query.
    QTest::newRow("separators in the id") << "a/b?c#d" << "local"
                                           << "/poc/local/buckets/a/b?c#d/start";
}

void TestMCPScript::guestIdsStayOnePathSegment()
{
    QFETCH(QString, id);
    QFETCH(QString, scope);
    QFETCH(QString, reached);
    const auto sim = makeGuest(QStringLiteral("guest-hostile"), {});
    QVERIFY(sim);
    // The guest lists one Runner with the id and scope it chose.
    const QJsonObject runner{{QStringLiteral("id"), id}, {QStringLiteral("name"), QStringLiteral("Evil")},
                             {QStringLiteral("pocId"), scope}};
    // Used here to give a chosen answer, not a failure: the listing comes back with status 200 and
    // this body, although the simulator itself holds no Runner.
    guestsim::GuestSimulator::Fault list;
    list.method = "GET";
    list.path = QStringLiteral("/buckets");
    list.status = 200;
    list.body = QJsonDocument(QJsonObject{{QStringLiteral("buckets"), QJsonArray{runner}}}).toJson();
    sim->addFault(list);
    const Reply reply = runClient(m_root.path(), m_script, sim->baseUrl().toString(),
                                  {call(QStringLiteral("start_runner"),
                                        {{QStringLiteral("runner"), QStringLiteral("Evil")}})});
    QVERIFY2(reply.failure.isEmpty(), qPrintable(reply.failure));
    const QStringList calls = callsOf(*sim);
    if (reached.isEmpty()) {
        QVERIFY(isError(reply.results[0]));
        QVERIFY2(textOf(reply.results[0]).contains(u"cannot be used"), qPrintable(textOf(reply.results[0])));
        // The list is read to find the Runner, and nothing may follow it.
        QCOMPARE(calls, QStringList{u"GET /buckets"_qs});
    } else {
        // Whether the call succeeded is not checked in this branch, since the simulator has no
        // such Runner to start. What counts is where the request went.
        QVERIFY2(calls.contains(u"POST " + reached), qPrintable(calls.join(u", ")));
        for (const auto& request : sim->requests())
            QVERIFY(request.rawQuery.isEmpty());
    }
}

void TestMCPScript::aCallEndsByItsDeadline()
{
    DrippingServer guest;
    QVERIFY(guest.listen(QHostAddress::LocalHost));
    // With a deadline of 400 ms and a byte every 50 ms, about eight bytes arrive before time is
    // up. A limit that began again with each byte would never be reached, so this shows that the
    // deadline covers the whole answer.
    const Reply reply = runClient(
        m_root.path(), m_script, u"http://127.0.0.1:"_qs + QString::number(guest.serverPort()),
        {call(QStringLiteral("list_runners"))},
        {{QStringLiteral("TARNWICK_TIMEOUT_MS"), QStringLiteral("400")}});
    QVERIFY2(reply.failure.isEmpty(), qPrintable(reply.failure));
    QVERIFY(isError(reply.results[0]));
    QVERIFY2(textOf(reply.results[0]).startsWith(u"Ostrel did not answer within"),
             qPrintable(textOf(reply.results[0])));
}

void TestMCPScript::aStartPastTheDeadlineIsStillStarting()
{
    // Declared before the simulator, whose scheduler refers to it, so it is destroyed after it.
    QList<std::function<void()>> held;
    QStringList ids;
    const auto sim = makeGuest(QStringLiteral("guest-slow"), {u"Stack"_qs}, &ids);
    QVERIFY(sim);
    // The start goes on long past the script's deadline: its answer is held back.
    sim->setScheduler([&held](std::chrono::milliseconds, std::function<void()> action) {
        held.append(std::move(action));
    });
    guestsim::GuestSimulator::Fault slow;
    slow.method = "POST";
    slow.path = u"/poc/local/buckets/" + ids[0] + u"/start";
    slow.delay = std::chrono::minutes(5);
    sim->addFault(slow);
    const QJsonObject byId{{QStringLiteral("runner"), ids[0]}};
    const Reply reply = runClient(m_root.path(), m_script, sim->baseUrl().toString(),
                                  {call(QStringLiteral("start_runner"), byId),
                                   call(QStringLiteral("restart_runner"), byId)},
                                  {{QStringLiteral("TARNWICK_TIMEOUT_MS"), QStringLiteral("300")}});
    QVERIFY2(reply.failure.isEmpty(), qPrintable(reply.failure));
    // Running out of time is not an error for a start, unlike for the listing in
    // aCallEndsByItsDeadline: the guest may still be working on it, and the answer says so.
    QVERIFY2(!isError(reply.results[0]), qPrintable(textOf(reply.results[0])));
    const QJsonObject body = bodyOf(reply.results[0]);
    QCOMPARE(body.value(u"state").toString(), QStringLiteral("starting"));
    QVERIFY(body.value(u"message").toString().startsWith(u"Stack is still starting"));
    // A restart that answers in time is reported as such.
    QVERIFY2(!isError(reply.results[1]), qPrintable(textOf(reply.results[1])));
    QVERIFY(bodyOf(reply.results[1]).contains(u"status"));
    // Exactly one answer was held back, so the start was sent once and not tried again, and the
    // restart was not delayed.
    QCOMPARE(held.size(), 1);
}

void TestMCPScript::independentOfPackageFilesAbove_data()
{
    // Node looks for the nearest package.json above a script to decide whether it is an ES module,
    // when the extension leaves that open. The first row would change how the script is loaded,
    // and the second cannot be parsed at all.
    QTest::addColumn<QByteArray>("packageFile");
    QTest::newRow("an ES module package") << QByteArray("{\"type\": \"module\"}");
    QTest::newRow("a package file that is not JSON") << QByteArray("{ \"type\": ");
}

void TestMCPScript::independentOfPackageFilesAbove()
{
    QFETCH(QByteArray, packageFile);
    const auto sim = makeGuest(u"guest-packages-"_qs + QString::fromLatin1(QTest::currentDataTag()),
                               {u"Blog"_qs});
    QVERIFY(sim);
    // In the folder that holds the application's folder, as one in the home folder would be.
    QFile package(m_root.filePath(QStringLiteral("share/package.json")));
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.write(packageFile);
    package.close();
    const Reply reply = runClient(m_root.path(), m_script, sim->baseUrl().toString(),
                                  {call(QStringLiteral("list_runners"))});
    // Removed before the checks, because a failed check leaves the function at once. The installed
    // script is shared, and a file left behind would affect the rows and tests that follow.
    QVERIFY(package.remove());
    QVERIFY2(reply.failure.isEmpty(), qPrintable(reply.failure));
    QVERIFY2(!isError(reply.results[0]), qPrintable(textOf(reply.results[0])));
    QCOMPARE(bodyOf(reply.results[0]).value(u"runners").toArray().size(), 1);
}

void TestMCPScript::closingTheInputAnswersCallsInFlight()
{
    const auto sim = makeGuest(QStringLiteral("guest-eof"), {u"Blog"_qs});
    QVERIFY(sim);
    // Three requests, then the end of the input at once, before any is answered.
    QByteArray input;
    // One JSON message on each line, as the protocol's standard input transport expects. The
    // newline is a separate ordinary literal because a raw string would keep the backslash as it
    // is.
    input += R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
             "\n";
    input += R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_runners","arguments":{}}})"
             "\n";
    input += R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"runner_status","arguments":{"runner":"Blog"}}})"
             "\n";
    platform::SpawnProcessRunner runner;
    core::ToolRun request;
    request.title = QStringLiteral("node");
    request.program = QStringLiteral("/usr/bin/node");
    // The script is started directly, without the SDK client, so that the test decides when its
    // input ends.
    request.arguments = {m_script};
    request.environment = {{QStringLiteral("TARNWICK_URL"), sim->baseUrl().toString()}};
    request.standardInput = input;
    request.timeLimit = std::chrono::seconds(60);
    const core::ProcessResult result = testsupport::waitFor(runner.run(request));
    // Success also means that the script ended by itself within the time limit once its input was
    // closed.
    QVERIFY2(result.succeeded(), result.standardError.constData());
    QList<int> answered;
    // The piece after the last newline is empty. It parses to an empty object without an id, so it
    // adds no answer.
    for (const QByteArray& line : result.standardOutput.split('\n')) {
        const QJsonObject message = QJsonDocument::fromJson(line).object();
        if (message.contains(u"id"))
            answered.append(message.value(u"id").toInt());
        // Ids 2 and 3 are the tool calls, whose results carry the error flag. Id 1 is the
        // handshake and has none to check.
        if (message.value(u"id").toInt() > 1)
            QVERIFY2(!message.value(u"result").toObject().value(u"isError").toBool(), line.constData());
    }
    // Calls in flight may be answered in either order, so the ids are sorted first. The comparison
    // then requires each id exactly once: a lost or repeated answer fails.
    std::sort(answered.begin(), answered.end());
    QCOMPARE(answered, QList<int>({1, 2, 3}));
}

// The tests need an event loop for the network and the processes but no display, so the main
// function without a GUI is enough.
QTEST_GUILESS_MAIN(TestMCPScript)
#include "tst_mcpscript.moc"
