// The account client's records and pure rules: stages, answer records, the sign-in callback,
// the friendly error texts, the gate, the nonce, and the request helpers' text rules.

#include "account-client/AppleSignIn.h"
#include "account-client/LiveVelmoraError.h"
#include "account-client/LiveVelmoraService.h"
#include "account-client/VelmoraCredentials.h"
#include "account-client/VelmoraRecords.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

namespace {

core::json::Object parse(const char* json)
{
    return core::json::Object::parse(QByteArray(json));
}

// "ok" when the record reads, else "fails".
template <typename T> QString readable(const char* json)
{
    try {
        T::fromJson(parse(json));
        return QStringLiteral("ok");
    } catch (const core::json::DecodingError&) {
        return QStringLiteral("fails");
    }
}

} // namespace

class TestVelmoraRecords final : public QObject {
    Q_OBJECT
private slots:
    void stages();
    void answerRecords_data();
    void answerRecords();
    void defaultPortAndMailboxValues();
    void signInResult();
    void credentialsJson();
    void callback_data();
    void callback();
    void friendlyText_data();
    void friendlyText();
    void gate();
    void nonce();
    void errorTexts();
    void projectIdentifier_data();
    void projectIdentifier();
    void tunnelAddress_data();
    void tunnelAddress();
    void serverMessage_data();
    void serverMessage();
    void baseAddress_data();
    void baseAddress();
    void peerIdentifierOfLink_data();
    void peerIdentifierOfLink();
};

void TestVelmoraRecords::stages()
{
    const QList<VelmoraStage> all = VelmoraStages::allCases();
    QCOMPARE(all.size(), 7);
    QStringList labels;
    for (VelmoraStage stage : all) {
        QCOMPARE(VelmoraStages::fromRawValue(VelmoraStages::rawValue(stage)), stage);
        QCOMPARE(VelmoraStages::isLive(stage), stage == VelmoraStage::connected);
        labels.append(VelmoraStages::label(stage));
    }
    QCOMPARE(labels, (QStringList{u"Signed out"_qs, u"Signed in with Apple"_qs, u"Account ready"_qs,
                                  u"Disconnected"_qs, u"Connection applied"_qs, u"Online"_qs,
                                  u"Error"_qs}));
    QCOMPARE(VelmoraStages::fromRawValue(u"linkReady"_qs), VelmoraStage::linkReady);
    QVERIFY(!VelmoraStages::fromRawValue(u"Online"_qs));
    QVERIFY(!VelmoraStages::fromRawValue(u"LINKREADY"_qs));
}

void TestVelmoraRecords::answerRecords_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    auto row = [](const char* name, const char* record, const char* json, const char* expected) {
        QTest::newRow(name) << QString::fromUtf8(record) << QByteArray(json)
                            << QString::fromUtf8(expected);
    };
    row("terminal access empty", "TerminalAccessResponse", "{}", "fails");
    row("terminal access", "TerminalAccessResponse", R"({"granted":true,"x":1})", "ok");
    row("terminal access as text", "TerminalAccessResponse", R"({"granted":"yes"})", "fails");
    row("job with status only", "LiveAppJobStatusResponse", R"({"status":"running"})", "ok");
    row("job without status", "LiveAppJobStatusResponse", R"({"error":"x"})", "fails");
    row("job sidecar without secret", "LiveAppJobStatusResponse",
        R"({"status":"ok","sidecar":{"host":"h","port":1}})", "fails");
    row("job sidecar with fractional port", "LiveAppJobStatusResponse",
        R"({"status":"ok","sidecar":{"host":"h","port":1.5,"secret":"s"}})", "fails");
    row("job null sidecar", "LiveAppJobStatusResponse", R"({"status":"ok","sidecar":null})", "ok");
    row("set live app empty", "SetLiveAppResponse", "{}", "ok");
    row("account record nulls", "LiveAppAccountRecord", R"({"live_app":{"failback_pending":null}})",
        "ok");
    row("account record wrong type", "LiveAppAccountRecord", R"({"live_app":true})", "fails");
    row("default port null", "DefaultPortResponse", R"({"default_port":null})", "ok");
    row("default port text port", "DefaultPortResponse", R"({"default_port":{"port":"80"}})",
        "fails");
    row("blocking vars", "LiveAppBlockingVarsResponse", R"({"vars":["A","B"]})", "ok");
    row("blocking vars missing", "LiveAppBlockingVarsResponse", "{}", "fails");
    row("mailbox all absent", "ProjectEmail", "{}", "ok");
    row("mailbox port as text", "ProjectEmail", R"({"imap_port":"993"})", "fails");
}

void TestVelmoraRecords::answerRecords()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    const char* text = json.constData();
    QString got;
    if (record == u"TerminalAccessResponse")
        got = readable<TerminalAccessResponse>(text);
    else if (record == u"LiveAppJobStatusResponse")
        got = readable<LiveAppJobStatusResponse>(text);
    else if (record == u"SetLiveAppResponse")
        got = readable<SetLiveAppResponse>(text);
    else if (record == u"LiveAppAccountRecord")
        got = readable<LiveAppAccountRecord>(text);
    else if (record == u"DefaultPortResponse")
        got = readable<DefaultPortResponse>(text);
    else if (record == u"LiveAppBlockingVarsResponse")
        got = readable<LiveAppBlockingVarsResponse>(text);
    else if (record == u"ProjectEmail")
        got = readable<ProjectEmail>(text);
    QCOMPARE(got, expected);
}

void TestVelmoraRecords::defaultPortAndMailboxValues()
{
    QCOMPARE(VelmoraDefaultPort().toJson(), QJsonObject());
    const VelmoraDefaultPort read =
        VelmoraDefaultPort::fromJson(parse(R"({"peer_id":null,"port":443})"));
    QCOMPARE(read, (VelmoraDefaultPort{std::nullopt, 443}));
    QCOMPARE(VelmoraDefaultPort::fromJson(core::json::Object(read.toJson())), read);

    const auto job = LiveAppJobStatusResponse::fromJson(
        parse(R"({"status":"ok","sidecar":{"host":"h","port":7,"secret":"s"}})"));
    QCOMPARE(job.sidecar, (LiveAppSidecar{u"h"_qs, 7, u"s"_qs}));
    QCOMPARE(LiveAppAccountRecord::fromJson(parse(R"({"live_app":{"failback_pending":true}})"))
                 .liveApp->failbackPending,
             true);

    const ProjectEmail empty = ProjectEmail::fromJson(parse("{}"));
    QCOMPARE(empty, ProjectEmail());
    ProjectEmail full{true, true,       u"a@b"_qs, u"imap"_qs, 993,
                      true, u"smtp"_qs, 587,       false,      u"pw"_qs};
    QCOMPARE(ProjectEmail::fromJson(core::json::Object(full.toJson())), full);
    ProjectEmail other = full;
    other.smtpStartTLS = true;
    QVERIFY(!(other == full));
}

void TestVelmoraRecords::signInResult()
{
    const char* full = R"({"session_token":"t","account":{"id":"a"},
        "peer":{"identifier":"p","url_to_reach_host":"https://p-on.x","email_verified":true},
        "config_for_wireguard":"cfg","extra":1})";
    QCOMPARE(AppleSignInResult::fromJson(parse(full)),
             (AppleSignInResult{u"t"_qs, u"a"_qs, u"p"_qs, u"https://p-on.x"_qs, true, u"cfg"_qs}));
    const auto minimal = AppleSignInResult::fromJson(parse(
        R"({"session_token":"t","account":{"id":"a"},"peer":{"identifier":"p","url_to_reach_host":"u"},"config_for_wireguard":null})"));
    QCOMPARE(minimal.emailVerified, false);
    QVERIFY(!minimal.configForWireguard);
    QCOMPARE(readable<AppleSignInResult>(R"({"session_token":"t","account":{"id":"a"}})"),
             u"fails"_qs);
    QCOMPARE(
        readable<AppleSignInResult>(
            R"({"session_token":"t","account":{"id":1},"peer":{"identifier":"p","url_to_reach_host":"u"}})"),
        u"fails"_qs);
}

void TestVelmoraRecords::credentialsJson()
{
    const VelmoraCredentials bare{u"shop"_qs, std::nullopt, std::nullopt};
    QCOMPARE(bare.toJson(), (QJsonObject{{u"peerIdentifier"_qs, u"shop"_qs}}));
    QCOMPARE(VelmoraCredentials::fromJson(core::json::writeCompact(bare.toJson())), bare);
    const auto nulls = VelmoraCredentials::fromJson(
        QByteArray(R"({"peerIdentifier":"p","adminPassword":null,"sessionToken":"t"})"));
    QCOMPARE(nulls, (VelmoraCredentials{u"p"_qs, std::nullopt, u"t"_qs}));
    QVERIFY_THROWS_EXCEPTION(core::json::DecodingError,
                             VelmoraCredentials::fromJson(QByteArray(R"({"sessionToken":"t"})")));
}

void TestVelmoraRecords::callback_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected"); // "session <token> <uuid> <url> <new>" or "error <text>"
    const QString fallback = u"https://u1-on."_qs + AppleWebSignIn::publicDomain();
    const QString shop = u"https://shop-on."_qs + AppleWebSignIn::publicDomain();
    QTest::newRow("capital scheme, no url")
        << u"VELMORA://auth?token=token-t1&uuid=u1"_qs
        << u"session token-t1 u1 "_qs + fallback + u" 0"_qs;
    QTest::newRow("full") << u"velmora://auth?token=token-t2&uuid=u&url="_qs +
                                 QString::fromLatin1(QUrl::toPercentEncoding(shop)) +
                                 u"&is_new=1"_qs
                          << u"session token-t2 u "_qs + shop + u" 1"_qs;
    QTest::newRow("is_new true is not 1")
        << u"velmora://auth?token=token-t2&uuid=u&url="_qs + shop + u"&is_new=true"_qs
        << u"session token-t2 u "_qs + shop + u" 0"_qs;
    QTest::newRow("error first")
        << u"velmora://auth?token=t&uuid=u&error=user_cancelled_authorize"_qs
        << u"error user_cancelled_authorize"_qs;
    QTest::newRow("empty token")
        << u"velmora://auth?token=&uuid=u"_qs
        << u"error Apple did not return a usable sign-in. Please try again."_qs;
    QTest::newRow("no uuid")
        << u"velmora://auth?token=t"_qs
        << u"error Apple did not return a usable sign-in. Please try again."_qs;
    QTest::newRow("first item counts")
        << u"velmora://auth?token=&token=t&uuid=u"_qs
        << u"error Apple did not return a usable sign-in. Please try again."_qs;
    QTest::newRow("https") << u"https://auth?token=t&uuid=u"_qs
                           << u"error Unexpected sign-in callback."_qs;
    QTest::newRow("no scheme") << u"auth?token=t&uuid=u"_qs
                               << u"error Unexpected sign-in callback."_qs;
}

void TestVelmoraRecords::callback()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    const AppleWebCallback callback = AppleWebSignIn::parseCallback(QUrl(url));
    QString got;
    if (const AppleWebSession* s = callback.session())
        got = u"session "_qs + s->sessionToken + u' ' + s->peerIdentifier + u' ' + s->publicURL +
              u' ' + (s->isNew ? u'1' : u'0');
    else
        got = u"error "_qs + *callback.error();
    QCOMPARE(got, expected);
}

void TestVelmoraRecords::friendlyText_data()
{
    QTest::addColumn<QString>("text"); // "<none>" for none
    QTest::addColumn<QString>("expected");
    const QString reach = u"Couldn't reach Velmora. Check your connection and try again."_qs;
    const QString generic = u"We couldn't finish setting up Velmora. Please try again."_qs;
    QTest::newRow("none") << u"<none>"_qs << u"<none>"_qs;
    QTest::newRow("blank") << u"  \n "_qs << u"<none>"_qs;
    QTest::newRow("project name") << u"  The PROJECT NAME is bad \n"_qs
                                  << u"The PROJECT NAME is bad"_qs;
    QTest::newRow("in use") << u"Already in use"_qs << u"Already in use"_qs;
    QTest::newRow("network") << u"NETWORK down"_qs << reach;
    QTest::newRow("offline") << u"you are offline"_qs << reach;
    QTest::newRow("other") << u"boom"_qs << generic;
}

void TestVelmoraRecords::friendlyText()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const auto got = VelmoraSignInError::friendly(text == u"<none>" ? std::nullopt
                                                                    : std::optional<QString>(text));
    QCOMPARE(got.value_or(u"<none>"_qs), expected);
}

void TestVelmoraRecords::gate()
{
    QCOMPARE(VelmoraOnboarding::gate(true, true), (VelmoraAccessGate{false, std::nullopt}));
    QCOMPARE(VelmoraOnboarding::gate(true, false), (VelmoraAccessGate{false, std::nullopt}));
    QCOMPARE(VelmoraOnboarding::gate(false, true),
             (VelmoraAccessGate{true, VelmoraGateStep::nameProject}));
    QCOMPARE(VelmoraOnboarding::gate(false, false),
             (VelmoraAccessGate{true, VelmoraGateStep::signIn}));
}

void TestVelmoraRecords::nonce()
{
    QCOMPARE(AppleSignInNonce::sha256Hex(QString()),
             u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_qs);
    QCOMPARE(AppleSignInNonce::sha256Hex(u"é"_qs),
             QString::fromLatin1(
                 QCryptographicHash::hash("\xc3\xa9", QCryptographicHash::Sha256).toHex()));
    static const QRegularExpression hex(u"^[0-9a-f]{64}$"_qs);
    const QString a = AppleSignInNonce::generate();
    QVERIFY2(hex.match(a).hasMatch(), qPrintable(a));
    QVERIFY(a != AppleSignInNonce::generate());
    QVERIFY(!AppleSignInCapability::isAvailable());
    QCOMPARE(AppleWebSignIn::startURL(QUrl(u"http://127.0.0.1:9/base"_qs), a).toString(),
             u"http://127.0.0.1:9/base/api/velmora/apple/start?state="_qs + a);
    QCOMPARE(AppleWebSignIn::callbackState(QUrl(u"velmora://auth?token=t&state="_qs + a)), a);
    QCOMPARE(AppleWebSignIn::callbackState(QUrl(u"velmora://auth?token=t"_qs)), QString());
}

void TestVelmoraRecords::errorTexts()
{
    QCOMPARE(LiveVelmoraError::network(u"D"_qs).description(), u"Could not reach Velmora: D"_qs);
    QCOMPARE(LiveVelmoraError::server(QString()).description(), QString());
    QCOMPARE(LiveVelmoraError::server(u"T"_qs).description(), u"T"_qs);
    QCOMPARE(LiveVelmoraError::invalidResponse().description(),
             u"Velmora returned an unreadable response."_qs);
    QCOMPARE(LiveVelmoraError::missingConfiguration().description(),
             u"Velmora did not return connection details for this account."_qs);
    QCOMPARE(LiveVelmoraError::inactive().description(),
             u"The public connection is not active inside Ostrel."_qs);
}

void TestVelmoraRecords::projectIdentifier_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // empty: refused
    QTest::newRow("spaces and marks") << u" My Cool App!! "_qs << u"my-cool-app"_qs;
    QTest::newRow("runs of dashes") << u"a--b"_qs << u"a-b"_qs;
    QTest::newRow("too short") << u"ab"_qs << QString();
    QTest::newRow("letters outside a-z") << u"Café 2024"_qs << u"caf-2024"_qs;
    QTest::newRow("twenty") << QString(20, u'x') << QString(20, u'x');
    QTest::newRow("twenty-one") << QString(21, u'x') << QString();
    QTest::newRow("only marks") << u"!!!"_qs << QString();
}

void TestVelmoraRecords::projectIdentifier()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    try {
        const QString got = LiveVelmoraService::projectIdentifier(name);
        QVERIFY2(!expected.isEmpty(), qPrintable(got));
        QCOMPARE(got, expected);
    } catch (const LiveVelmoraError& error) {
        QVERIFY2(expected.isEmpty(), qPrintable(error.description()));
        QCOMPARE(error, LiveVelmoraError::server(
                            u"Project name must produce a 3–20 character URL using letters, "
                            "numbers, or hyphens."_qs));
    }
}

void TestVelmoraRecords::tunnelAddress_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("expected");
    QTest::newRow("spaced") << u"[Interface]\nPrivateKey = k=\nAddress = 10.8.0.5/32\n"_qs
                            << u"10.8.0.5"_qs;
    QTest::newRow("tight, lower case") << u"address=10.1.2.3"_qs << u"10.1.2.3"_qs;
    QTest::newRow("none") << u"[Interface]\nDNS = 1.1.1.1\n"_qs << u"connected"_qs;
    QTest::newRow("ends after =") << u"Address =\nAddress=10.0.0.9"_qs << u"10.0.0.9"_qs;
    QTest::newRow("nothing after =") << u"Address="_qs << u"connected"_qs;
}

void TestVelmoraRecords::tunnelAddress()
{
    QFETCH(QString, config);
    QFETCH(QString, expected);
    QCOMPARE(LiveVelmoraService::address(config), expected);
}

void TestVelmoraRecords::serverMessage_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both") << QByteArray(R"({"message":"M","error":"E"})") << u"M"_qs;
    QTest::newRow("empty message wins") << QByteArray(R"({"message":"","error":"E"})") << QString();
    QTest::newRow("error only") << QByteArray(R"({"error":"E"})") << u"E"_qs;
    QTest::newRow("null message") << QByteArray(R"({"message":null,"error":"E"})") << u"E"_qs;
    QTest::newRow("not json") << QByteArray("<html>") << u"Request failed (HTTP 502)."_qs;
    QTest::newRow("neither") << QByteArray(R"({"x":1})") << u"Request failed (HTTP 502)."_qs;
    QTest::newRow("message not text")
        << QByteArray(R"({"message":5,"error":"E"})") << u"Request failed (HTTP 502)."_qs;
}

void TestVelmoraRecords::serverMessage()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QCOMPARE(LiveVelmoraService::serverMessage(body, 502), expected);
}

void TestVelmoraRecords::baseAddress_data()
{
    QTest::addColumn<std::optional<QString>>("environment");
    QTest::addColumn<QString>("expected");
    const QString builtIn = LiveVelmoraService::builtInProvisioningBaseURL().toString();
    QTest::newRow("unset") << std::optional<QString>() << builtIn;
    QTest::newRow("blank") << std::optional(u" \n"_qs) << builtIn;
    QTest::newRow("https trimmed")
        << std::optional(u" https://api.example.org/v \n"_qs) << u"https://api.example.org/v"_qs;
    QTest::newRow("loopback http")
        << std::optional(u"http://127.0.0.1:5180/"_qs) << u"http://127.0.0.1:5180/"_qs;
    QTest::newRow("localhost http")
        << std::optional(u"http://localhost:5180"_qs) << u"http://localhost:5180"_qs;
    QTest::newRow("remote http refused") << std::optional(u"http://api.example.org/"_qs) << builtIn;
    QTest::newRow("other scheme refused") << std::optional(u"ftp://127.0.0.1/"_qs) << builtIn;
    QTest::newRow("not an address") << std::optional(u"::::"_qs) << builtIn;
}

void TestVelmoraRecords::baseAddress()
{
    QFETCH(std::optional<QString>, environment);
    QFETCH(QString, expected);
    QCOMPARE(LiveVelmoraService::defaultProvisioningBaseURL(environment).toString(), expected);
}

void TestVelmoraRecords::peerIdentifierOfLink_data()
{
    QTest::addColumn<QString>("publicURL");
    QTest::addColumn<QString>("expected"); // empty: none
    QTest::newRow("plain") << u"https://shop-on.velmora.app"_qs << u"shop"_qs;
    QTest::newRow("first marker") << u"https://a-on.b-on.c"_qs << u"a"_qs;
    QTest::newRow("no marker") << u"https://shop.velmora.app"_qs << QString();
    QTest::newRow("nothing before") << u"https://-on.velmora.app"_qs << QString();
    QTest::newRow("bare word") << u"shop-on.x"_qs << QString();
}

void TestVelmoraRecords::peerIdentifierOfLink()
{
    QFETCH(QString, publicURL);
    QFETCH(QString, expected);
    QCOMPARE(LiveVelmoraService::peerIdentifier(publicURL).value_or(QString()), expected);
}

QTEST_GUILESS_MAIN(TestVelmoraRecords)
#include "tst_velmorarecords.moc"
