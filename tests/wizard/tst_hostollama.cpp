// The model-server probe: the real reachability test against a real local HTTP server, the
// order of the two questions, and the guidance, which binds the server to the address at
// which the guest's connections arrive and never to every network.

#include "wizard/HostOllama.h"

#include "support/HttpServerDouble.h"
#include "support/WaitFor.h"

#include <QNetworkAccessManager>
#include <QTest>

using testsupport::HttpServerDouble;
using Response = HttpServerDouble::Response;

// The data tables below carry both types as columns, and the test functions fetch them back by
// type, so the meta-type system has to know them.
Q_DECLARE_METATYPE(HttpServerDouble::Response)
Q_DECLARE_METATYPE(HostOllama::Status)

class TestHostOllama final : public QObject {
    Q_OBJECT

private slots:
    void anyHttpAnswerIsReachable_data();
    void anyHttpAnswerIsReachable();
    void closedPortIsNotReachable();
    void probeAsksTheListeningAddressFirst_data();
    void probeAsksTheListeningAddressFirst();
    void guidance_data();
    void guidance();
    void installedProgramIsFoundInItsUsualPlaces();
    void composeNamesTheGateway();
};

// Reachable means that something speaks HTTP at the address, whatever it says: a 404 or a 500
// counts as much as a 200. Only the row whose server answers with something other than HTTP
// expects false.
void TestHostOllama::anyHttpAnswerIsReachable_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<bool>("reachable");
    QTest::newRow("200") << Response::text(200, "Ollama is running") << true;
    QTest::newRow("404 at the root") << Response::withStatus(404) << true;
    QTest::newRow("500") << Response::withStatus(500) << true;
    QTest::newRow("not HTTP") << Response::notHttp() << false;
}

void TestHostOllama::anyHttpAnswerIsReachable()
{
    QFETCH(Response, response);
    QFETCH(bool, reachable);
    HttpServerDouble server;
    QVERIFY(server.listen());
    server.setDefaultResponse(response);
    QNetworkAccessManager network;
    QCOMPARE(
        testsupport::waitFor(HostOllama::defaultReaches(network, server.url(QStringLiteral("/")))),
        reachable);
    QCOMPARE(server.requests().first().method, QByteArray("GET"));
}

void TestHostOllama::closedPortIsNotReachable()
{
    HttpServerDouble server;
    QVERIFY(server.listen());
    // Listening first yields a real port number, and closing the server then leaves that port with
    // nobody behind it. The URL has to be read before the close, while the server still has its
    // port.
    const QUrl url = server.url(QStringLiteral("/"));
    server.close();
    QNetworkAccessManager network;
    QVERIFY(!testsupport::waitFor(HostOllama::defaultReaches(network, url)));
}

void TestHostOllama::probeAsksTheListeningAddressFirst_data()
{
    QTest::addColumn<bool>("listeningUp");
    QTest::addColumn<bool>("loopbackUp");
    QTest::addColumn<HostOllama::Status>("status");
    // How many addresses the probe may ask: one when the listening address answers, since loopback
    // can then add nothing, and two otherwise.
    QTest::addColumn<int>("questions");
    QTest::newRow("listening for guests") << true << true << HostOllama::Status::reachable << 1;
    QTest::newRow("loopback only") << false << true << HostOllama::Status::loopbackOnly << 2;
    QTest::newRow("nothing") << false << false << HostOllama::Status::notRunning << 2;
}

void TestHostOllama::probeAsksTheListeningAddressFirst()
{
    QFETCH(bool, listeningUp);
    QFETCH(bool, loopbackUp);
    QFETCH(HostOllama::Status, status);
    QFETCH(int, questions);
    QStringList asked;
    const HostOllama::Reaches reaches = [&](QUrl url) -> QCoro::Task<bool> {
        asked.append(url.toString());
        co_return url.host() == u"10.0.2.15" ? listeningUp : loopbackUp;
    };
    QCOMPARE(testsupport::waitFor(HostOllama::probe(QStringLiteral("10.0.2.15"), reaches)), status);
    QCOMPARE(asked.size(), questions);
    QCOMPARE(asked.first(), QStringLiteral("http://10.0.2.15:11434/"));
    // With a single question the last URL is also the first, so loopback is looked for only when
    // two were asked.
    if (questions == 2)
        QCOMPARE(asked.last(), QStringLiteral("http://127.0.0.1:11434/"));
    // The pure decision has to agree with the probe. It takes loopback first and the listening
    // address second, the reverse of the table's columns; both are bool, so a swap would still
    // compile.
    QCOMPARE(HostOllama::status(loopbackUp, listeningUp), status);
}

void TestHostOllama::guidance_data()
{
    QTest::addColumn<HostOllama::Status>("status");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("command"); // empty: none
    QTest::newRow("reachable") << HostOllama::Status::reachable << false << "";
    QTest::newRow("loopback only")
        << HostOllama::Status::loopbackOnly << true << "OLLAMA_HOST=10.0.2.15 ollama serve";
    QTest::newRow("not running, installed")
        << HostOllama::Status::notRunning << true << "OLLAMA_HOST=10.0.2.15 ollama serve";
    // Without the program installed the command also fetches a model: the server goes to the
    // background, gets two seconds to come up, and the pull then talks to it.
    QTest::newRow("not running, not installed")
        << HostOllama::Status::notRunning << false
        << "OLLAMA_HOST=10.0.2.15 ollama serve & sleep 2; ollama pull llama3.2";
}

void TestHostOllama::guidance()
{
    QFETCH(HostOllama::Status, status);
    QFETCH(bool, installed);
    QFETCH(QString, command);
    const HostOllama::Guidance said =
        HostOllama::guidance(status, installed, QStringLiteral("10.0.2.15"));
    // A missing command and an empty one compare alike here; the table uses the empty text for
    // both.
    QCOMPARE(said.command.value_or(QString()), command);
    QVERIFY(!said.message.isEmpty());
    QVERIFY(!said.message.contains(u"Mac"));
    QVERIFY(!said.command.value_or(QString()).contains(u"0.0.0.0"));
}

void TestHostOllama::installedProgramIsFoundInItsUsualPlaces()
{
    QStringList asked;
    const auto only = [&asked](const QString& present) {
        return [&asked, present](const QString& path) {
            asked.append(path);
            return path == present;
        };
    };
    QVERIFY(HostOllama::appInstalled(QStringLiteral("/home/ana"),
                                     only(QStringLiteral("/usr/local/bin/ollama"))));
    // The first place looked at is a hit, and the search ends there.
    QCOMPARE(asked, QStringList{QStringLiteral("/usr/local/bin/ollama")});
    asked.clear();
    QVERIFY(HostOllama::appInstalled(QStringLiteral("/home/ana"),
                                     only(QStringLiteral("/home/ana/.local/bin/ollama"))));
    // The copy in the user's home folder is found on the third question, so two other places come
    // before it.
    QCOMPARE(asked.size(), 3);
    QVERIFY(!HostOllama::appInstalled(QStringLiteral("/home/ana"), only(QString())));
}

void TestHostOllama::composeNamesTheGateway()
{
    // The name counts even inside a YAML comment, because the text is searched and not parsed. It
    // has to appear in full and in capitals: the lower-case form and the shorter VELMORA_HOST are
    // both refused.
    QVERIFY(HostOllama::templateFrontsHostService(QStringLiteral("# uses VELMORA_HOST_GATEWAY")));
    QVERIFY(!HostOllama::templateFrontsHostService(QStringLiteral("velmora_host_gateway")));
    QVERIFY(!HostOllama::templateFrontsHostService(QStringLiteral("VELMORA_HOST")));
}

QTEST_GUILESS_MAIN(TestHostOllama)
#include "tst_hostollama.moc"
