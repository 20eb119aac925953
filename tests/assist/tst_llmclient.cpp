// The AI request client against a local HTTP server standing in for every vendor: the exact
// requests of both wire formats, the reply paths, every failure and its wording, the managed
// token exchange, and fence removal.

#include "assist/LLMClient.h"
#include "support/HttpServerDouble.h"
#include "support/WaitFor.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>

using testsupport::HttpServerDouble;

Q_DECLARE_METATYPE(LLMVendor)

namespace {

LLMEndpoints endpointsAt(const QUrl& base)
{
    const QString root = base.toString();
    LLMEndpoints endpoints;
    endpoints.managedBase = root + u"/cloud";
    endpoints.anthropic = root + u"/anthropic";
    endpoints.openai = root + u"/openai";
    endpoints.openrouter = root + u"/openrouter";
    endpoints.ollama = root + u"/ollama";
    endpoints.zai = root + u"/zai";
    endpoints.productSite = QStringLiteral("https://velmora.example");
    return endpoints;
}

QJsonObject bodyOf(const HttpServerDouble::Request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

QByteArray chatReply(const QString& text)
{
    return QJsonDocument(QJsonObject{{u"choices"_qs,
                                      QJsonArray{QJsonObject{
                                          {u"message"_qs, QJsonObject{{u"role"_qs, u"assistant"_qs},
                                                                      {u"content"_qs, text}}}}}}})
        .toJson(QJsonDocument::Compact);
}

// What a failed request threw, as the user reads it; "<no error>" when it did not fail.
QString friendlyFailure(const std::function<void()>& action, LLMVendor vendor)
{
    try {
        action();
    } catch (const std::exception& error) {
        return LLMClient::friendlyAIError(error, vendor);
    }
    return QStringLiteral("<no error>");
}

} // namespace

class TestLLMClient final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void anthropicRequestAndReply();
    void chatRequests_data();
    void chatRequests();
    void parseText_data();
    void parseText();
    void failures_data();
    void failures();
    void transportFailureKeepsThePlatformsText();
    void silentVendorIsNamedAsATimeOut();
    void unusableManagedAddressSendsNothing();
    void exchange_data();
    void exchange();
    void stripFences_data();
    void stripFences();

private:
    std::unique_ptr<HttpServerDouble> m_server;
    std::unique_ptr<QNetworkAccessManager> m_session;
    std::unique_ptr<LLMClient> m_client;
};

void TestLLMClient::init()
{
    m_server = std::make_unique<HttpServerDouble>();
    QVERIFY(m_server->listen());
    m_session = std::make_unique<QNetworkAccessManager>();
    m_client = std::make_unique<LLMClient>(m_session.get(), endpointsAt(m_server->baseUrl()));
}

void TestLLMClient::anthropicRequestAndReply()
{
    // A block of another type between two text blocks contributes nothing.
    m_server->enqueue(HttpServerDouble::Response::json(200, R"({"content":[
        {"type":"text","text":"services:\n"},{"type":"tool_use","text":"ignored"},
        {"type":"text","text":"  web: {}"}]})"));
    const QString reply =
        testsupport::waitFor(m_client->complete(LLMVendor::anthropic, u"sk-ant-secret"_qs,
                                                u"claude-opus-4-8"_qs, u"SYSTEM"_qs, u"USER"_qs));
    QCOMPARE(reply, u"services:\n  web: {}"_qs);

    const HttpServerDouble::Request request = m_server->lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, u"/anthropic/v1/messages"_qs);
    QCOMPARE(request.header("x-api-key"), QByteArray("sk-ant-secret"));
    QCOMPARE(request.header("anthropic-version"), QByteArray("2023-06-01"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QVERIFY(!request.hasHeader("Authorization"));
    QVERIFY(!request.hasHeader("X-Title"));
    const QJsonObject expected{
        {u"model"_qs, u"claude-opus-4-8"_qs},
        {u"max_tokens"_qs, 4096},
        {u"system"_qs, u"SYSTEM"_qs},
        {u"messages"_qs,
         QJsonArray{QJsonObject{{u"role"_qs, u"user"_qs}, {u"content"_qs, u"USER"_qs}}}}};
    QCOMPARE(bodyOf(request), expected);
}

void TestLLMClient::chatRequests_data()
{
    QTest::addColumn<LLMVendor>("vendor");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("openRouterHeaders");
    QTest::newRow("managed") << LLMVendor(LLMVendor::managed)
                             << u"/cloud/api/llm/v1/chat/completions"_qs << false;
    QTest::newRow("openai") << LLMVendor(LLMVendor::openai) << u"/openai/v1/chat/completions"_qs
                            << false;
    QTest::newRow("openrouter") << LLMVendor(LLMVendor::openrouter)
                                << u"/openrouter/api/v1/chat/completions"_qs << true;
    QTest::newRow("ollama") << LLMVendor(LLMVendor::ollama) << u"/ollama/v1/chat/completions"_qs
                            << false;
    QTest::newRow("zai") << LLMVendor(LLMVendor::zai) << u"/zai/api/paas/v4/chat/completions"_qs
                         << false;
}

void TestLLMClient::chatRequests()
{
    QFETCH(LLMVendor, vendor);
    QFETCH(QString, path);
    QFETCH(bool, openRouterHeaders);
    m_server->enqueue(HttpServerDouble::Response::json(200, chatReply(u"  fixed\n"_qs)));
    // The model text goes out exactly as given, blanks included; the reply comes back untrimmed.
    const QString reply = testsupport::waitFor(
        m_client->complete(vendor, u"key-1"_qs, u" gpt-4o "_qs, u"SYS"_qs, u"USR"_qs));
    QCOMPARE(reply, u"  fixed\n"_qs);

    const HttpServerDouble::Request request = m_server->lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, path);
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer key-1"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QVERIFY(!request.hasHeader("x-api-key"));
    QCOMPARE(request.hasHeader("X-Title"), openRouterHeaders);
    QCOMPARE(request.hasHeader("HTTP-Referer"), openRouterHeaders);
    if (openRouterHeaders) {
        QCOMPARE(request.header("X-Title"), QByteArray("Velmora"));
        QCOMPARE(request.header("HTTP-Referer"), QByteArray("https://velmora.example"));
    }
    const QJsonObject expected{
        {u"model"_qs, u" gpt-4o "_qs},
        {u"messages"_qs,
         QJsonArray{QJsonObject{{u"role"_qs, u"system"_qs}, {u"content"_qs, u"SYS"_qs}},
                    QJsonObject{{u"role"_qs, u"user"_qs}, {u"content"_qs, u"USR"_qs}}}}};
    QCOMPARE(bodyOf(request), expected);
}

void TestLLMClient::parseText_data()
{
    QTest::addColumn<LLMVendor>("vendor");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text"); // "<none>": nothing
    const LLMVendor chat = LLMVendor::openai;
    const LLMVendor messages = LLMVendor::anthropic;
    QTest::newRow("chat") << chat << chatReply(u"ok"_qs) << u"ok"_qs;
    QTest::newRow("chat no choices") << chat << QByteArray(R"({"choices":[]})") << u"<none>"_qs;
    QTest::newRow("chat null content")
        << chat << QByteArray(R"({"choices":[{"message":{"content":null}}]})") << u"<none>"_qs;
    QTest::newRow("chat empty content") << chat << chatReply(QString()) << u"<none>"_qs;
    QTest::newRow("chat choice not an object")
        << chat << QByteArray(R"({"choices":["text"]})") << u"<none>"_qs;
    QTest::newRow("not json") << chat << QByteArray("services:") << u"<none>"_qs;
    QTest::newRow("json array") << chat << QByteArray(R"([1])") << u"<none>"_qs;
    QTest::newRow("messages read as chat fail") << messages << chatReply(u"ok"_qs) << u"<none>"_qs;
    QTest::newRow("messages only other blocks")
        << messages << QByteArray(R"({"content":[{"type":"thinking","text":"x"}]})")
        << u"<none>"_qs;
    QTest::newRow("messages text not a string")
        << messages
        << QByteArray(R"({"content":[{"type":"text","text":5},{"type":"text","text":"b"}]})")
        << u"b"_qs;
}

void TestLLMClient::parseText()
{
    QFETCH(LLMVendor, vendor);
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    QCOMPARE(LLMClient::parseText(vendor, data).value_or(u"<none>"_qs), text);
}

void TestLLMClient::failures_data()
{
    QTest::addColumn<LLMVendor>("vendor");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown");
    const QByteArray long1000 = QByteArray(300, 'a') + QByteArray(700, 'b');
    QTest::newRow("managed 401")
        << LLMVendor(LLMVendor::managed) << 401 << QByteArray("expired")
        << u"AI sign-in expired — reconnect Velmora, or add your own API key in Settings "
           "(Ctrl+,)."_qs;
    // The allowance used up is its own sentence, not a set-up message.
    QTest::newRow("managed 402")
        << LLMVendor(LLMVendor::managed) << 402 << QByteArray("{\"error\":\"cap\"}")
        << u"You've used your included AI allowance. Add your own API key in Settings (Ctrl+,) "
           "for unlimited use."_qs;
    QTest::newRow("own key 401") << LLMVendor(LLMVendor::openai) << 401 << QByteArray("bad key")
                                 << u"AI request failed: AI request failed (HTTP 401): bad key"_qs;
    QTest::newRow("own key 402") << LLMVendor(LLMVendor::anthropic) << 402 << QByteArray("pay")
                                 << u"AI request failed: AI request failed (HTTP 402): pay"_qs;
    QTest::newRow("500 long body")
        << LLMVendor(LLMVendor::zai) << 500 << long1000
        << u"AI request failed: AI request failed (HTTP 500): "_qs + QString(300, u'a');
    QTest::newRow("body not UTF-8") << LLMVendor(LLMVendor::ollama) << 503 << QByteArray("\xff\xfe")
                                    << u"AI request failed: AI request failed (HTTP 503): "_qs;
    // A redirect is not followed with the key.
    QTest::newRow("redirect") << LLMVendor(LLMVendor::openrouter) << 302 << QByteArray("moved")
                              << u"AI request failed: AI request failed (HTTP 302): moved"_qs;
    QTest::newRow("2xx without text")
        << LLMVendor(LLMVendor::openai) << 200 << QByteArray(R"({"choices":[]})")
        << u"AI request failed: AI returned an empty response"_qs;
    QTest::newRow("managed 2xx not json")
        << LLMVendor(LLMVendor::managed) << 201 << QByteArray("<html>")
        << u"AI request failed: AI returned an empty response"_qs;
}

void TestLLMClient::failures()
{
    QFETCH(LLMVendor, vendor);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);
    HttpServerDouble::Response response = HttpServerDouble::Response::text(status, body);
    if (status == 302)
        response.headers.append({"Location", m_server->url(u"/elsewhere"_qs).toEncoded()});
    m_server->enqueue(response);
    QCOMPARE(friendlyFailure(
                 [&] {
                     testsupport::waitFor(
                         m_client->complete(vendor, u"k"_qs, u"m"_qs, u"s"_qs, u"u"_qs));
                 },
                 vendor),
             shown);
    QCOMPARE(m_server->requests().size(), 1);
}

void TestLLMClient::transportFailureKeepsThePlatformsText()
{
    m_server->setDefaultResponse(HttpServerDouble::Response::dropped());
    try {
        testsupport::waitFor(
            m_client->complete(LLMVendor::openai, u"k"_qs, u"m"_qs, u"s"_qs, u"u"_qs));
        QFAIL("a dropped connection must fail");
    } catch (const LLMTransportError& error) {
        QVERIFY(!error.description().isEmpty());
        QCOMPARE(LLMClient::friendlyAIError(error, LLMVendor::managed),
                 u"AI request failed: "_qs + error.description());
    }
}

void TestLLMClient::silentVendorIsNamedAsATimeOut()
{
    // A vendor that accepts the request and never answers: the request ends at its time-out
    // and says so, rather than "Operation canceled".
    m_server->setDefaultResponse(HttpServerDouble::Response::later());
    m_client->setRequestTimeout(std::chrono::milliseconds(300));
    const QString failure = friendlyFailure(
        [this] {
            testsupport::waitFor(
                m_client->complete(LLMVendor::openai, u"k"_qs, u"m"_qs, u"s"_qs, u"u"_qs));
        },
        LLMVendor::openai);
    QCOMPARE(failure, u"AI request failed: The AI service did not answer within 0.3 seconds."_qs);
}

void TestLLMClient::unusableManagedAddressSendsNothing()
{
    LLMEndpoints endpoints = endpointsAt(m_server->baseUrl());
    endpoints.managedBase.reset();
    const LLMClient client(m_session.get(), endpoints);
    QVERIFY(!client.buildRequest(LLMVendor::managed, u"t"_qs, u"m"_qs, u"s"_qs, u"u"_qs));
    QVERIFY(client.buildRequest(LLMVendor::openai, u"t"_qs, u"m"_qs, u"s"_qs, u"u"_qs));
    QVERIFY_THROWS_EXCEPTION(LLMTransportError,
                             testsupport::waitFor(client.complete(LLMVendor::managed, u"t"_qs,
                                                                  u"m"_qs, u"s"_qs, u"u"_qs)));
    try {
        testsupport::waitFor(client.exchangeManagedToken(u"session"_qs));
        QFAIL("no address: the exchange must fail");
    } catch (const LLMError& error) {
        QCOMPARE(error.kind(), LLMError::Kind::emptyResponse);
    }
    QCOMPARE(m_server->requests().size(), 0);
}

void TestLLMClient::exchange_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("token and counts")
        << 200 << QByteArray(R"({"token":"mt-1","queries_remaining":7,"queries_cap":50})")
        << u"mt-1 7/50"_qs;
    QTest::newRow("only a token") << 200 << QByteArray(R"({"token":"mt-2"})") << u"mt-2 0/0"_qs;
    QTest::newRow("counts not integers")
        << 200 << QByteArray(R"({"token":"mt-3","queries_remaining":"7","queries_cap":2.5})")
        << u"mt-3 0/0"_qs;
    QTest::newRow("empty token") << 200 << QByteArray(R"({"token":""})")
                                 << u"AI returned an empty response"_qs;
    QTest::newRow("token not text")
        << 200 << QByteArray(R"({"token":5})") << u"AI returned an empty response"_qs;
    QTest::newRow("not an object")
        << 200 << QByteArray(R"(["mt"])") << u"AI returned an empty response"_qs;
    QTest::newRow("401") << 401 << QByteArray("signed out")
                         << u"AI request failed (HTTP 401): signed out"_qs;
}

void TestLLMClient::exchange()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, outcome);
    m_server->enqueue(HttpServerDouble::Response::json(status, body));
    QString result;
    try {
        const ManagedAIToken token =
            testsupport::waitFor(m_client->exchangeManagedToken(u"session-9"_qs));
        result = token.token + u' ' + QString::number(token.remaining) + u'/' +
                 QString::number(token.cap);
    } catch (const LLMError& error) {
        result = error.description();
    }
    QCOMPARE(result, outcome);

    const HttpServerDouble::Request request = m_server->lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, u"/cloud/api/llm/v1/apple-token"_qs);
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer session-9"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.body, QByteArray("{}"));
}

void TestLLMClient::stripFences_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("stripped");
    QTest::newRow("fence with language")
        << u"```yaml\nservices:\n  web: {}\n```"_qs << u"services:\n  web: {}"_qs;
    QTest::newRow("blanks around the fence") << u"\n  ```\n  a: 1  \n```  \n"_qs << u"a: 1"_qs;
    QTest::newRow("fences inside only") << u"  see ```x``` here \n"_qs << u"see ```x``` here"_qs;
    QTest::newRow("fence alone") << u"```"_qs << QString();
    QTest::newRow("fence without newline") << u"```abc```"_qs << u"```abc"_qs;
    QTest::newRow("unclosed fence") << u"```json\n{\"a\":1}"_qs << u"{\"a\":1}"_qs;
    QTest::newRow("last closing fence wins") << u"```\na\n```\nb\n```"_qs << u"a\n```\nb"_qs;
}

void TestLLMClient::stripFences()
{
    QFETCH(QString, reply);
    QFETCH(QString, stripped);
    QCOMPARE(LLMClient::stripFences(reply), stripped);
}

QTEST_GUILESS_MAIN(TestLLMClient)
#include "tst_llmclient.moc"
