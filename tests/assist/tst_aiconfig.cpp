// The vendor table, the keys in the keyring, and the choice of configuration for each AI
// request, with the managed fallback exchanging the signed-in account's session token at a local
// server.

#include "account-client/VelmoraCredentials.h"
#include "assist/AIConfig.h"
#include "assist/LLMClient.h"
#include "platform/Preferences.h"
#include "support/HttpServerDouble.h"
#include "support/MemorySecretStore.h"
#include "support/WaitFor.h"

#include <QNetworkAccessManager>
#include <QTest>

using testsupport::HttpServerDouble;

namespace {

// A secret store whose writes always fail but which keeps what it already holds.
class RefusingWrites final : public platform::SecretStore {
public:
    testsupport::MemorySecretStore inner;
    ReadResult read(const QString& s, const QString& a) const override { return inner.read(s, a); }
    WriteResult write(const QString&, const QString&, const QByteArray&) override
    {
        return {false, u"locked"_qs};
    }
    WriteResult remove(const QString&, const QString&) override { return {false, u"locked"_qs}; }
    std::optional<QString> firstAccount(const QString& s) const override
    {
        return inner.firstAccount(s);
    }
    WriteResult removeAll(const QString&) override { return {false, u"locked"_qs}; }
};

QString describe(const std::optional<AIConfig>& config)
{
    if (!config)
        return QStringLiteral("<none>");
    return config->vendor.rawValue() + u'|' + config->model + u'|' + config->key;
}

} // namespace

class TestAIConfig final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void vendorTable();
    void managedBase_data();
    void managedBase();
    void keyStore();
    void failedSaveKeepsTheOldKey();
    void resolve_data();
    void resolve();

private:
    std::unique_ptr<HttpServerDouble> m_server;
    std::unique_ptr<QNetworkAccessManager> m_session;
    std::shared_ptr<testsupport::MemorySecretStore> m_secrets;
};

void TestAIConfig::init()
{
    m_server = std::make_unique<HttpServerDouble>();
    QVERIFY(m_server->listen());
    m_session = std::make_unique<QNetworkAccessManager>();
    m_secrets = std::make_shared<testsupport::MemorySecretStore>();
}

void TestAIConfig::vendorTable()
{
    QStringList raws;
    for (const LLMVendor vendor : LLMVendor::allCases()) {
        raws << vendor.rawValue();
        QCOMPARE(LLMVendor::fromRawValue(vendor.rawValue()), std::optional(vendor));
        QCOMPARE(vendor.needsKey(), vendor != LLMVendor::managed);
        // A hint made of a key prefix ends in the one-character ellipsis.
        QVERIFY(!vendor.keyHint().contains(u"..."_qs));
    }
    QCOMPARE(raws, (QStringList{u"managed"_qs, u"anthropic"_qs, u"openai"_qs, u"openrouter"_qs,
                                u"ollama"_qs, u"zai"_qs}));
    for (const QString& text : {u"Managed"_qs, u"openai "_qs, QString(), u"OPENAI"_qs})
        QVERIFY2(!LLMVendor::fromRawValue(text), qPrintable(text));
    QVERIFY(!LLMEndpoints::standard().openAICompatibleURL(LLMVendor::anthropic));
    QCOMPARE(LLMEndpoints::standard().anthropicMessagesURL().scheme(), u"https"_qs);
}

void TestAIConfig::managedBase_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("base"); // "<none>": no usable address
    QTest::newRow("https, kept exactly")
        << true << u"https://ai.example.org/v2/"_qs << u"https://ai.example.org/v2/"_qs;
    QTest::newRow("http on loopback")
        << true << u"http://127.0.0.1:8123"_qs << u"http://127.0.0.1:8123"_qs;
    QTest::newRow("http on localhost")
        << true << u"http://localhost:9"_qs << u"http://localhost:9"_qs;
    // A bearer token must never travel in the clear.
    QTest::newRow("http elsewhere") << true << u"http://ai.example.org"_qs << u"<none>"_qs;
    QTest::newRow("empty") << true << QString() << u"<none>"_qs;
    QTest::newRow("blanks around") << true << u" https://ai.example.org"_qs << u"<none>"_qs;
    QTest::newRow("other scheme") << true << u"ftp://ai.example.org"_qs << u"<none>"_qs;
}

void TestAIConfig::managedBase()
{
    QFETCH(bool, set);
    QFETCH(QString, value);
    QFETCH(QString, base);
    QCOMPARE(LLMEndpoints::managedBaseFrom(set ? std::optional(value) : std::nullopt)
                 .value_or(u"<none>"_qs),
             base);
    // Not set: the account service's built-in https address, without a trailing slash.
    const std::optional<QString> builtIn = LLMEndpoints::managedBaseFrom(std::nullopt);
    QVERIFY(builtIn && builtIn->startsWith(u"https://"_qs) && !builtIn->endsWith(u'/'));
}

void TestAIConfig::keyStore()
{
    LLMKeyStore keys(m_secrets);
    QVERIFY(!keys.load(LLMVendor::openai));
    QVERIFY(keys.save(u" sk-1 "_qs, LLMVendor::openai)); // stored exactly as passed
    QCOMPARE(keys.load(LLMVendor::openai), std::optional(u" sk-1 "_qs));
    QCOMPARE(m_secrets->read(LLMKeyStore::service, u"openai"_qs).data, QByteArray(" sk-1 "));
    QVERIFY(!keys.load(LLMVendor::zai)); // one item per vendor
    QVERIFY(keys.save(u"sk-2"_qs, LLMVendor::openai));
    QCOMPARE(keys.load(LLMVendor::openai), std::optional(u"sk-2"_qs));
    QVERIFY(keys.save(QString(), LLMVendor::openai));
    QVERIFY(!keys.load(LLMVendor::openai));
    QVERIFY(keys.save(QString(), LLMVendor::openai)); // clearing nothing succeeds

    // Bytes that are not UTF-8 read as no key; the managed allowance has no key to write.
    m_secrets->write(LLMKeyStore::service, u"zai"_qs, QByteArray("\xff\xfe"));
    QVERIFY(!keys.load(LLMVendor::zai));
    QVERIFY(!keys.save(u"x"_qs, LLMVendor::managed));
    QVERIFY(!m_secrets->read(LLMKeyStore::service, u"managed"_qs).ok());

    m_secrets->failReads = true;
    QVERIFY(!keys.load(LLMVendor::zai));
}

void TestAIConfig::failedSaveKeepsTheOldKey()
{
    auto secrets = std::make_shared<RefusingWrites>();
    secrets->inner.write(LLMKeyStore::service, u"anthropic"_qs, QByteArray("old"));
    LLMKeyStore keys(secrets);
    QVERIFY(!keys.save(u"new"_qs, LLMVendor::anthropic));
    QVERIFY(!keys.save(QString(), LLMVendor::anthropic)); // a refused removal is no "cleared"
    QCOMPARE(keys.load(LLMVendor::anthropic), std::optional(u"old"_qs));
}

void TestAIConfig::resolve_data()
{
    QTest::addColumn<QString>("vendor");     // "<absent>": no preference
    QTest::addColumn<QString>("model");      // "<absent>": no preference
    QTest::addColumn<QString>("storedKey");  // for the chosen vendor; "<none>": no item
    QTest::addColumn<QString>("session");    // "<none>": no credentials, "<null>": no token
    QTest::addColumn<int>("exchangeStatus"); // 0: the server is never asked
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("resolved");

    const QString managedTriple = u"managed|gemini-2.5-flash-lite|mt-1"_qs;
    QTest::newRow("nothing chosen, signed in")
        << u"<absent>"_qs << u"<absent>"_qs << u"<none>"_qs << u"sess"_qs << 200 << u"<none>"_qs
        << managedTriple;
    QTest::newRow("managed chosen, model ignored")
        << u"managed"_qs << u"gpt-4o"_qs << u"<none>"_qs << u"sess"_qs << 200 << u"<none>"_qs
        << managedTriple;
    QTest::newRow("unknown vendor, signed in")
        << u"OpenAI"_qs << u"<absent>"_qs << u"<none>"_qs << u"sess"_qs << 200 << u"<none>"_qs
        << managedTriple;
    QTest::newRow("own vendor without a key falls back")
        << u"openai"_qs << u"<absent>"_qs << u"<none>"_qs << u"sess"_qs << 200 << u"<none>"_qs
        << managedTriple;
    QTest::newRow("own vendor, empty key falls back")
        << u"openai"_qs << u"<absent>"_qs << QString() << u"sess"_qs << 200 << u"<none>"_qs
        << managedTriple;
    QTest::newRow("no key, no account") << u"openai"_qs << u"<absent>"_qs << u"<none>"_qs
                                        << u"<none>"_qs << 0 << u"<none>"_qs << u"<none>"_qs;
    QTest::newRow("signed out: no session token")
        << u"<absent>"_qs << u"<absent>"_qs << u"<none>"_qs << u"<null>"_qs << 0 << u"<none>"_qs
        << u"<none>"_qs;
    QTest::newRow("empty session token") << u"<absent>"_qs << u"<absent>"_qs << u"<none>"_qs
                                         << QString() << 0 << u"<none>"_qs << u"<none>"_qs;
    // A refused sign-in and a used-up allowance reach the user's error text in their own
    // words.
    QTest::newRow("exchange refused")
        << u"<absent>"_qs << u"<absent>"_qs << u"<none>"_qs << u"sess"_qs << 401 << u"<none>"_qs
        << u"<throws> AI sign-in expired \u2014 reconnect Velmora, or add your own API key in "
           u"Settings (Ctrl+,)."_qs;
    QTest::newRow("allowance used up")
        << u"<absent>"_qs << u"<absent>"_qs << u"<none>"_qs << u"sess"_qs << 402 << u"<none>"_qs
        << u"<throws> You've used your included AI allowance. Add your own API key in Settings "
           u"(Ctrl+,) for unlimited use."_qs;
    // Any other answer of the exchange says the allowance is unavailable and why; "AI needs
    // setup" would send a signed-in user looking for a sign-in they already have.
    const QString unavailable = u"<throws> The included AI allowance is unavailable: the Velmora "
                                u"AI service answered HTTP "_qs;
    const QString later = u". Try again later, or add your own API key in Settings (Ctrl+,)."_qs;
    const QString body = uR"( ({"token":"mt-1","queries_cap":3}))"_qs;
    QTest::newRow("exchange fails on the server")
        << u"<absent>"_qs << u"<absent>"_qs << u"<none>"_qs << u"sess"_qs << 503 << u"<none>"_qs
        << unavailable + u"503"_qs + body + later;
    QTest::newRow("exchange not found")
        << u"<absent>"_qs << u"<absent>"_qs << u"<none>"_qs << u"sess"_qs << 404 << u"<none>"_qs
        << unavailable + u"404"_qs + body + later;
    QTest::newRow("key, blank model: vendor default")
        << u"anthropic"_qs << u" \t "_qs << u"sk-ant-1"_qs << u"sess"_qs << 0
        << u"anthropic|claude-opus-4-8|sk-ant-1"_qs << u"anthropic|claude-opus-4-8|sk-ant-1"_qs;
    QTest::newRow("model kept with its blanks")
        << u"openai"_qs << u" gpt-4o "_qs << u"sk-1"_qs << u"<none>"_qs << 0
        << u"openai| gpt-4o |sk-1"_qs << u"openai| gpt-4o |sk-1"_qs;
    QTest::newRow("key kept untrimmed") << u"zai"_qs << u"<absent>"_qs << u" k "_qs << u"<none>"_qs
                                        << 0 << u"zai|glm-4.6| k "_qs << u"zai|glm-4.6| k "_qs;
    QTest::newRow("a newline is not a blank") << u"ollama"_qs << u"\n"_qs << u"k"_qs << u"<none>"_qs
                                              << 0 << u"ollama|\n|k"_qs << u"ollama|\n|k"_qs;
}

void TestAIConfig::resolve()
{
    QFETCH(QString, vendor);
    QFETCH(QString, model);
    QFETCH(QString, storedKey);
    QFETCH(QString, session);
    QFETCH(int, exchangeStatus);
    QFETCH(QString, current);
    QFETCH(QString, resolved);

    platform::Preferences preferences;
    if (vendor != u"<absent>")
        preferences.setText(AIConfigResolver::vendorKey, vendor);
    if (model != u"<absent>")
        preferences.setText(AIConfigResolver::modelKey, model);
    if (storedKey != u"<none>")
        m_secrets->write(LLMKeyStore::service, vendor, storedKey.toUtf8());
    if (session != u"<none>") {
        VelmoraCredentialStore(m_secrets).save(
            {u"peer"_qs, std::nullopt,
             session == u"<null>" ? std::nullopt : std::optional<QString>(session)});
    }
    m_server->setDefaultResponse(HttpServerDouble::Response::json(
        exchangeStatus == 0 ? 500 : exchangeStatus, R"({"token":"mt-1","queries_cap":3})"));

    LLMEndpoints endpoints;
    endpoints.managedBase = m_server->baseUrl().toString();
    const LLMClient client(m_session.get(), endpoints);
    const AIConfigResolver resolver(preferences, m_secrets, client);
    QCOMPARE(describe(resolver.currentAIConfig()), current);
    QString outcome;
    try {
        outcome = describe(testsupport::waitFor(resolver.resolveAIConfig()));
    } catch (const std::exception& error) {
        outcome = u"<throws> "_qs + LLMClient::friendlyAIError(error, LLMVendor::managed);
    }
    QCOMPARE(outcome, resolved);

    const QList<HttpServerDouble::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), exchangeStatus == 0 ? 0 : 1);
    if (!requests.isEmpty()) {
        QCOMPARE(requests.first().path, u"/api/llm/v1/apple-token"_qs);
        QCOMPARE(requests.first().header("Authorization"), "Bearer " + session.toUtf8());
    }
}

QTEST_GUILESS_MAIN(TestAIConfig)
#include "tst_aiconfig.moc"
