// Every request the account client makes, built in its request forms and sent through the real
// network transport to the cloud stand-in and the guest simulator: what arrives (method, path,
// query, headers, body), the request's time-out, and what the client reads from the answer,
// refusals included.

#include "CloudContractScenarios.h"
#include "CloudSimulator.h"
#include "GuestSimulator.h"

#include "account-client/AppleSignIn.h"
#include "account-client/LiveAppSyncReport.h"
#include "account-client/LiveVelmoraRecords.h"
#include "account-client/LiveVelmoraService.h"
#include "account-client/VelmoraRecords.h"
#include "core/Clock.h"
#include "core/Sleeper.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>

using namespace velmorawire;
using cloudcontract::Step;

namespace {

const QString kSecret =
    QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

} // namespace

// Qt Test runs init() and cleanup() around every test function and every data row, so rows share
// no server state, while the steps inside one scenario row do. Most checks live in runStep(),
// which builds a request in the named form, sends it, compares what arrived and passes the answer
// to readAnswer() for a one-line summary.
class TestCloudContract final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void scenarios_data();
    void scenarios();
    void guestSecretIsReadForEveryRequest();
    void faultsBecomeAccountErrors_data();
    void faultsBecomeAccountErrors();
    void stateSurvivesARestart();
    void sidecarReadiness();

private:
    // Its QCOMPARE and QVERIFY checks return from this method alone when they fail, so a caller
    // has to look at QTest::currentTestFailed() before going on.
    void runStep(const Step& step);
    // Replaces the placeholders kept in m_vars; one that has no value yet stays in the text as
    // written.
    QString expand(QString text) const;
    QString readAnswer(const QByteArray& method, const QString& path,
                       const VelmoraResponse& response) const;
    // What every service here waits and tells the time on: the system's, as the application's.
    LiveVelmoraService::Environment environment()
    {
        // The environment holds plain pointers to members of this object, so a service built from
        // it must be gone before the test object is.
        LiveVelmoraService::Environment made;
        made.sleeper = &m_sleeper;
        made.clock = &m_clock;
        return made;
    }

    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<cloudsim::CloudSimulator> m_cloud;
    std::unique_ptr<guestsim::GuestSimulator> m_guest;
    std::unique_ptr<QNetworkAccessManager> m_session;
    core::SystemSleeper m_sleeper;
    core::SystemClock m_clock;
    std::unique_ptr<LiveVelmoraService> m_service;
    QList<VelmoraRequest> m_sent;
    // The client's side of the guest secret, fetched through a callback, so that assigning here
    // changes what later guest requests carry without a new service.
    QString m_secret;
    // Placeholder to value, the braces being part of the key. The closing brace keeps "{admin}"
    // from matching inside "{adminPassword}".
    std::map<QString, QString> m_vars;
};

// Builds both servers, then the client, then signs in. The servers must be listening before the
// service is made, because it is given their base URLs at that point. A check that fails here
// keeps the test function from running.
void TestCloudContract::init()
{
    m_data = std::make_unique<QTemporaryDir>();
    m_cloud = std::make_unique<cloudsim::CloudSimulator>();
    QVERIFY(m_cloud->listen());
    guestsim::Options options;
    options.dataFolder = m_data->path();
    m_guest = std::make_unique<guestsim::GuestSimulator>(options);
    m_guest->setSecret(kSecret);
    QVERIFY(m_guest->listen());
    m_session = std::make_unique<QNetworkAccessManager>();
    m_secret = kSecret;
    m_sent.clear();
    m_vars.clear();
    const VelmoraTransport network = networkTransport(m_session.get());
    // Wraps the real transport: the request is copied into m_sent first, since the next line moves
    // it away.
    VelmoraTransport recording = [this, network](VelmoraRequest request) {
        m_sent.append(request);
        return network(std::move(request));
    };
    // The secret is passed as a callback that reads m_secret, not as a string fixed at
    // construction.
    m_service = std::make_unique<LiveVelmoraService>(
        m_cloud->baseUrl(), m_guest->baseUrl(), [this] { return m_secret; }, false, nullptr,
        recording, environment());
    // A signed-in peer "shop" and a peer of the older e-mail path "legacy".
    m_vars[QStringLiteral("{peer}")] = QStringLiteral("shop");
    m_vars[QStringLiteral("{admin}")] = QStringLiteral("legacy");
    m_vars[QStringLiteral("{adminPassword}")] = QStringLiteral("pw-legacy");
    // The password has to agree with "{adminPassword}" above and with the X-Admin-Password value
    // that runStep() expects.
    m_cloud->addAdminPeer(QStringLiteral("legacy"), QStringLiteral("pw-legacy"));
    // Signs in through the client's own request form without credentials; the project "shop"
    // becomes the peer that "{peer}" names.
    VelmoraRequest signIn =
        m_service->cloudRequest("POST", QStringLiteral("/api/velmora/auth/apple"), std::nullopt);
    LiveVelmoraService::setJsonBody(
        signIn, {{QStringLiteral("identity_token"), QStringLiteral("apple-identity")},
                 {QStringLiteral("authorization_code"), QStringLiteral("code")},
                 {QStringLiteral("nonce"), QStringLiteral("nonce")},
                 {QStringLiteral("project"), QStringLiteral("shop")}});
    const VelmoraResponse answer = testsupport::waitFor(m_service->perform(signIn));
    QCOMPARE(answer.status, 200);
    // The session token is issued by the server, so it is taken from the answer and kept for the
    // bearer form.
    m_vars[QStringLiteral("{token}")] = QJsonDocument::fromJson(answer.body)
                                            .object()
                                            .value(QStringLiteral("session_token"))
                                            .toString();
    // Forgets the sign-in on both sides, so that the recorded lists start with the test's own
    // requests.
    m_cloud->clearRequests();
    m_sent.clear();
}

// Takes things down in reverse order of use: the service first, since its transport holds a plain
// pointer to the session, then the session, and the servers it talked to last.
void TestCloudContract::cleanup()
{
    m_service.reset();
    m_session.reset();
    m_guest.reset();
    m_cloud.reset();
}

// For example "/peer/{peer}/live-app" becomes "/peer/shop/live-app". The text is taken by value,
// so the caller's string is left alone.
QString TestCloudContract::expand(QString text) const
{
    for (const auto& [name, value] : m_vars)
        text.replace(name, value);
    return text;
}

// The answer as the client reads it: the record of the endpoint, summarised; a refusal as the
// error the client raises.
QString TestCloudContract::readAnswer(const QByteArray& method, const QString& path,
                                      const VelmoraResponse& r) const
{
    // Three outcomes: "true", "false", and "-" for a field the answer did not carry, so an absent
    // flag cannot pass for a false one. Plain bools convert to the optional.
    auto yes = [](std::optional<bool> b) {
        return b ? (*b ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("-");
    };
    // The record is chosen by path, and the first match wins, so the order matters:
    // "/hosting/velmora/credentials" has to be tested before the wider "/hosting/velmora/".
    // Reading a refused or unreadable answer raises LiveVelmoraError, which ends in the catch
    // below.
    try {
        if (path.endsWith(u"/auth/apple")) {
            const auto v = LiveVelmoraService::read<AppleSignInResult>(r);
            return u"AppleSignInResult: " + v.peerIdentifier + u' ' + v.publicURL + u' ' +
                   yes(v.emailVerified) + u' ' +
                   LiveVelmoraService::address(v.configForWireguard.value_or(QString()));
        }
        if (path.endsWith(u"/identifier")) {
            const auto v = LiveVelmoraService::read<RenameResponse>(r);
            return u"RenameResponse: " + yes(v.success) + u' ' + v.newIdentifier.value_or(u"-"_qs) +
                   u' ' + v.newURL.value_or(u"-"_qs);
        }
        if (path.endsWith(u"/wireguard-config")) {
            const auto v = LiveVelmoraService::read<AppleConfigResponse>(r);
            return u"AppleConfigResponse: " +
                   LiveVelmoraService::address(v.configForWireguard.value_or(QString()));
        }
        if (path.startsWith(u"/qebrun")) {
            // The identifier is derived from the returned URL. Of the password just its presence
            // is reported.
            const auto v = LiveVelmoraService::read<ProvisioningResponse>(r);
            return u"ProvisioningResponse: " +
                   LiveVelmoraService::peerIdentifier(v.urlToReachHost.value_or(QString()))
                       .value_or(u"-"_qs)
                       .left(3) + // the placeholder's prefix; the rest is random
                   u' ' + yes(v.adminPassword.has_value()) + u' ' +
                   LiveVelmoraService::address(v.configForWireguard.value_or(QString()));
        }
        if (path.endsWith(u"/ports/reserve")) {
            const auto v = LiveVelmoraService::read<ReservePortServerResponse>(r);
            return u"ReservePortServerResponse: " + QString::number(v.port) + u' ' +
                   v.protocolName + u' ' + QString::number(v.containerPort) + u' ' +
                   v.label.value_or(u"-"_qs);
        }
        // Limited to GET; another method on this path falls through to the plain success check at
        // the end.
        if (path.endsWith(u"/default-port") && method == "GET") {
            const auto v = LiveVelmoraService::read<DefaultPortResponse>(r);
            // No default port at all gives "none", while a record lacking its fields gives "-" and
            // 0.
            return v.defaultPort
                       ? u"DefaultPortResponse: " + v.defaultPort->peerId.value_or(u"-"_qs) + u' ' +
                             QString::number(v.defaultPort->port.value_or(0))
                       : u"DefaultPortResponse: none"_qs;
        }
        if (path.endsWith(u"/terminal-access"))
            return u"TerminalAccessResponse: " +
                   yes(LiveVelmoraService::read<TerminalAccessResponse>(r).granted);
        if (path.contains(u"/live-app/jobs/")) {
            // The sidecar is absent from the answer until the job has one. Its secret is reported
            // as present or empty, not by value.
            const auto v = LiveVelmoraService::read<LiveAppJobStatusResponse>(r);
            return u"LiveAppJobStatusResponse: " + v.status + u' ' +
                   (v.sidecar ? v.sidecar->host + u' ' + yes(!v.sidecar->secret.isEmpty())
                              : u"no sidecar"_qs);
        }
        // The same path has two kinds of answer: 202 carries the job to poll, and any other status
        // is read as the account's record in the next branch.
        if (path.endsWith(u"/live-app") && r.status == 202)
            return u"LiveAppAcceptedResponse: " +
                   yes(LiveVelmoraService::read<LiveAppAcceptedResponse>(r).jobId.has_value());
        if (path.endsWith(u"/live-app")) {
            const auto v = LiveVelmoraService::read<LiveAppAccountRecord>(r);
            // A missing Live App record and a record without the flag both come out as "-".
            return u"LiveAppAccountRecord: " +
                   yes(v.liveApp ? v.liveApp->failbackPending : std::nullopt);
        }
        if (path.endsWith(u"/email")) {
            const auto v = LiveVelmoraService::read<ProjectEmail>(r);
            return u"ProjectEmail: " + yes(v.enabled) + u' ' + yes(v.provisioned) + u' ' +
                   v.address.value_or(u"-"_qs);
        }
        if (path.endsWith(u"/request-upload") || path.endsWith(u"/backup/restore")) {
            // Success is required before the body is parsed by hand; otherwise a refusal would be
            // summarised as zero addresses.
            LiveVelmoraService::requireSuccess(r);
            const QJsonObject o = QJsonDocument::fromJson(r.body).object();
            // Upload requests and restores differ in the list's name alone, so one branch counts
            // either.
            const QJsonArray list =
                o.value(o.contains(u"uploads"_qs) ? u"uploads"_qs : u"downloads"_qs).toArray();
            return u"addresses: " + QString::number(list.size());
        }
        if (path.endsWith(u"/confirm-upload")) {
            LiveVelmoraService::requireSuccess(r);
            return u"usedBytes: " +
                   QString::number(
                       QJsonDocument::fromJson(r.body).object().value(u"usedBytes"_qs).toInteger());
        }
        // Downloads report the bytes themselves; an upload to such an address ends at the plain
        // "ok" below.
        if (path.startsWith(u"/presigned/") && method == "GET") {
            LiveVelmoraService::requireSuccess(r);
            return u"bytes: " + QString::fromUtf8(r.body);
        }
        if (path.startsWith(u"/hosting/velmora/credentials")) {
            const auto v = LiveVelmoraService::read<HostingCredentials>(r);
            return u"HostingCredentials: " + v.identifier;
        }
        if (path.startsWith(u"/hosting/velmora/")) {
            const auto v = LiveVelmoraService::read<HostingStatus>(r);
            return u"HostingStatus: " + yes(v.success) + u' ' + yes(v.active) + u' ' +
                   yes(v.interfaceUp) + u' ' + yes(v.lastHandshakeAt.has_value());
        }
        if (path == u"/live-app/sync") {
            const auto v = LiveVelmoraService::read<LiveAppSyncReport>(r);
            return u"LiveAppSyncReport: " + yes(v.enabled) + u' ' + yes(v.running) + u' ' +
                   v.sidecarHost.value_or(u"-"_qs);
        }
        if (path.endsWith(u"/live-app-blocking-vars"))
            return u"vars: " +
                   LiveVelmoraService::read<LiveAppBlockingVarsResponse>(r).vars.join(u',');
        if (path == u"/version")
            return u"version: " +
                   QJsonDocument::fromJson(r.body).object().value(u"codeVersion"_qs).toString();
        // Endpoints whose body is not summarised are checked for success and nothing more.
        LiveVelmoraService::requireSuccess(r);
        return u"ok"_qs;
    } catch (const LiveVelmoraError& error) {
        // For a refusal the scenario's expected text is therefore the client's error message.
        return error.description();
    }
}

// Builds the request in the step's form, sends it once, compares method, path, query, body,
// headers, time-out and status, then the summary of the answer, and finally stores values for
// later steps. A failed check leaves at once, so nothing is stored from a step that went wrong.
void TestCloudContract::runStep(const Step& raw)
{
    // Qt copies of the step's texts, so that the comparisons below compare contents.
    struct {
        QString form;
        QByteArray method;
        int status;
    } step{QString::fromUtf8(raw.form), QByteArray(raw.method), raw.status};
    // Expanded when the step runs, not when the table is built, so it can use a job, port or
    // address that an earlier step received.
    const QString path = expand(QString::fromUtf8(raw.path));
    const QByteArray body = expand(QString::fromUtf8(raw.body)).toUtf8();
    using Auth = LiveVelmoraService::ProvisioningAuth;
    VelmoraRequest request;
    // The cloud forms get the path without its query, which is put back further down. The guest
    // form takes the path whole, and a presigned step's path is already a complete URL.
    const QString bare = path.section(u'?', 0, 0);
    // The forms differ in the credentials they attach. "reserve" and "provision" have no case of
    // their own: they reach the last branch, a bare request whose headers are added by hand below.
    if (step.form == u"bearer")
        request = m_service->cloudRequest(step.method, bare, Auth::bearer(m_vars[u"{token}"_qs]));
    else if (step.form == u"wrong-bearer")
        request = m_service->cloudRequest(step.method, bare, Auth::bearer(u"not-a-session"_qs));
    else if (step.form == u"admin")
        request =
            m_service->cloudRequest(step.method, bare, Auth::admin(m_vars[u"{adminPassword}"_qs]));
    else if (step.form == u"none")
        request = m_service->cloudRequest(step.method, bare, std::nullopt);
    else if (step.form == u"guest")
        request = m_service->guestRequest(step.method, path);
    else if (step.form == u"presigned")
        request = VelmoraRequest{step.method, QUrl(path), {}, std::nullopt, {}};
    else
        request = m_service->bareCloudRequest(step.method, bare);
    // Everything after the first question mark goes back on as the query: "/p?a=1&b=2" yields
    // "a=1&b=2".
    if (step.form != u"guest" && step.form != u"presigned" && path.contains(u'?')) {
        QUrl url = request.url;
        url.setQuery(path.section(u'?', 1));
        request.url = url;
    }
    if (step.form == u"reserve")
        request.setHeader("Content-Type", "application/json");
    if (step.form == u"provision")
        request.setHeader("User-Agent", LiveVelmoraService::provisioningUserAgent);
    // An empty step body leaves the request's body unset.
    if (!body.isEmpty())
        request.body = body;

    const VelmoraRequest sentRequest = request;
    // Counted over both servers, so a request that is repeated, lost or sent twice fails the check
    // after it. That check also guarantees there is a last request to look at below.
    const qsizetype before = m_cloud->requests().size() + m_guest->requests().size();
    const VelmoraResponse response = testsupport::waitFor(m_service->perform(request));
    QCOMPARE(m_cloud->requests().size() + m_guest->requests().size(), before + 1);

    // What arrived, exactly.
    const bool toGuest = step.form == u"guest";
    // Brings the two servers' request records to one shape: method, path, raw query, body and a
    // header lookup that tells an absent header from an empty one.
    const auto arrived =
        [&]() -> std::tuple<QByteArray, QString, QByteArray, QByteArray,
                            std::function<std::optional<QByteArray>(QByteArrayView)>> {
        if (toGuest) {
            const auto r = m_guest->requests().last();
            // The guest's header() returns a plain byte array, so the list is searched to learn
            // whether the header was there at all. The record is captured by value because the
            // lookup outlives this block.
            return {r.method, r.path, r.rawQuery, r.body, [r](QByteArrayView name) {
                        const QByteArray value = r.header(name);
                        for (const auto& header : r.headers) {
                            if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                                return std::optional(value);
                        }
                        return std::optional<QByteArray>();
                    }};
        }
        const auto r = m_cloud->requests().last();
        return {r.method, r.path, r.rawQuery, r.body,
                [r](QByteArrayView name) { return r.header(name); }};
    }();
    const auto& [method, arrivedPath, query, arrivedBody, header] = arrived;
    QCOMPARE(method, step.method);
    // The host "h" merely lets QUrl split a server path into path and query; it is not compared.
    const QUrl expectedUrl = step.form == u"presigned" ? QUrl(path) : QUrl(u"http://h" + path);
    QCOMPARE(arrivedPath, expectedUrl.path());
    QCOMPARE(QString::fromUtf8(query), expectedUrl.query(QUrl::FullyEncoded));
    QCOMPARE(arrivedBody, body);

    // For the names in the loop below, an entry means the header must arrive with exactly this
    // value, and no entry means it must not arrive. A credential leaking into another form, such
    // as a bearer token on a guest request, therefore fails.
    std::map<QByteArray, QByteArray> expectedHeaders;
    if (step.form == u"bearer" || step.form == u"wrong-bearer" || step.form == u"admin" ||
        step.form == u"none") {
        expectedHeaders["Content-Type"] = "application/json";
        expectedHeaders["User-Agent"] = "VelmoraMac/1.0";
        if (step.form == u"bearer")
            expectedHeaders["Authorization"] = "Bearer " + m_vars[u"{token}"_qs].toUtf8();
        if (step.form == u"wrong-bearer")
            expectedHeaders["Authorization"] = "Bearer not-a-session";
        if (step.form == u"admin")
            expectedHeaders["X-Admin-Password"] = "pw-legacy";
    } else if (step.form == u"reserve") {
        expectedHeaders["Content-Type"] = "application/json";
    } else if (step.form == u"provision") {
        expectedHeaders["User-Agent"] = "TarnwickMac/1.0";
    } else if (toGuest) {
        expectedHeaders["Content-Type"] = "application/json";
        expectedHeaders["X-Tarnwick-Secret"] = m_secret.toUtf8();
    }
    // A request that sets no User-Agent gets the network library's own (as every platform's
    // URL loading adds one); it must never be one of ours.
    if (!expectedHeaders.count("User-Agent")) {
        QVERIFY(!sentRequest.header("User-Agent"));
        const QByteArray agent = header("User-Agent").value_or(QByteArray());
        QVERIFY2(!agent.contains("Velmora") && !agent.contains("Tarnwick"), agent.constData());
    }
    // Cookie and Accept are in none of the expected sets, so this also shows that the transport
    // adds neither.
    for (const QByteArray& name :
         {QByteArray("Authorization"), QByteArray("X-Admin-Password"), QByteArray("Content-Type"),
          QByteArray("X-Tarnwick-Secret"), QByteArray("Accept"), QByteArray("Cookie")}) {
        // Looked up with find(), since operator[] would insert an empty expectation for a missing
        // name.
        const auto found = expectedHeaders.find(name);
        const std::optional<QByteArray> got = header(name);
        if (found == expectedHeaders.end())
            QVERIFY2(!got, QByteArray(name + ": " + got.value_or(QByteArray())).constData());
        else
            QCOMPARE(got.value_or("<none>"), found->second);
    }

    // The request's time-out: the forms' rule.
    const int expectedTimeout = path.endsWith(u"/velmora/connect") ? 180'000 : 20'000;
    if (step.form != u"presigned")
        QCOMPARE(m_sent.last().timeout.count(), expectedTimeout);

    QCOMPARE(response.status, step.status);
    // The path's fourth section is the template: in "/a/b/c/id/run-result" section 0 is the empty
    // text before the first slash, so section 4 is "id". Of the account just the prefix is
    // compared.
    if (path.endsWith(u"/run-result") && response.status == 200) {
        const QJsonObject report = m_cloud->templateRunReports().last();
        QCOMPARE(report.value(u"templateId"_qs).toString(), path.section(u'/', 4, 4));
        QCOMPARE(report.value(u"account"_qs).toString().left(5), u"acct_"_qs);
    }
    // The path is passed without host or query, so the suffix and prefix tests in readAnswer()
    // also work for presigned addresses. The expected text is expanded before this answer's values
    // are stored, so it can refer to earlier steps' values but not to this step's.
    QCOMPARE(readAnswer(step.method, expectedUrl.path(), response),
             expand(QString::fromUtf8(raw.expected)));

    // Values later steps refer to.
    const QJsonObject answer = QJsonDocument::fromJson(response.body).object();
    // An answer that is not a JSON object contains none of these keys and leaves the stored values
    // as they were; a newer answer replaces an older value.
    if (answer.contains(u"jobId"_qs))
        m_vars[u"{job}"_qs] = answer.value(u"jobId"_qs).toString();
    if (answer.contains(u"port"_qs))
        m_vars[u"{port}"_qs] = QString::number(answer.value(u"port"_qs).toInteger());
    // Both lists feed the same "{url}", so it holds the first address of the latest upload or
    // restore answer.
    for (const QString& key : {u"uploads"_qs, u"downloads"_qs}) {
        const QJsonArray list = answer.value(key).toArray();
        if (!list.isEmpty())
            m_vars[u"{url}"_qs] = list.first().toObject().value(u"url"_qs).toString();
    }
}

void TestCloudContract::scenarios_data()
{
    cloudcontract::addScenarios();
}

void TestCloudContract::scenarios()
{
    QFETCH(QList<Step>, steps);
    // Steps run in order against the same servers, and the loop stops at the first failure, since
    // later steps may depend on values the failed one did not store. The warning gives the step's
    // position counted from 1, which the failure inside runStep() does not show.
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QByteArray where = "step " + QByteArray::number(i + 1);
        runStep(steps.at(i));
        if (QTest::currentTestFailed())
            qWarning("failed at %s", where.constData());
        QVERIFY(!QTest::currentTestFailed());
    }
}

// The same service object is used for both secrets. One that remembered the first would send it
// again in the second round, where the guest expects the other.
void TestCloudContract::guestSecretIsReadForEveryRequest()
{
    for (const QString& secret : {kSecret, QString(kSecret).replace(u'0', u'f')}) {
        m_guest->setSecret(secret);
        m_secret = secret;
        const auto response = waitFor(
            m_service->perform(m_service->guestRequest("GET", u"/hosting/velmora/status"_qs)));
        QCOMPARE(response.status, 200);
        QCOMPARE(m_guest->requests().last().header("X-Tarnwick-Secret"), secret.toUtf8());
    }
}

void TestCloudContract::faultsBecomeAccountErrors_data()
{
    // "fault" selects what is injected, and "expected" is the client's message for it, or its
    // beginning when the connection is dropped.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");
    // The injected body carries both "message" and "error"; the expected text shows that "message"
    // is the one told to the user.
    QTest::newRow("refusal with a message")
        << u"status"_qs << u"Velmora is down for maintenance"_qs;
    QTest::newRow("refusal without one") << u"bare status"_qs << u"Request failed (HTTP 502)."_qs;
    QTest::newRow("unreadable answer")
        << u"malformed"_qs << u"Velmora returned an unreadable response."_qs;
    // The reason that follows the colon comes from the network layer and varies, so just the fixed
    // start is given.
    QTest::newRow("dropped connection") << u"drop"_qs << u"Could not reach Velmora: "_qs;
}

void TestCloudContract::faultsBecomeAccountErrors()
{
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    cloudsim::CloudSimulator::Fault injected;
    injected.path = u"/api/velmora/peer/shop/terminal-access"_qs;
    injected.status = 502;
    if (fault == u"status")
        injected.body = R"({"message":"Velmora is down for maintenance","error":"maintenance"})";
    // HTML offers no message to read, so the client's text falls back to the status number, 502.
    if (fault == u"bare status")
        injected.body = "<html>Bad gateway</html>";
    injected.malformedBody = fault == u"malformed";
    injected.drop = fault == u"drop";
    m_cloud->addFault(injected);
    QString got;
    // Sending and reading are both inside the try, because a dropped connection leaves no answer
    // to read, while a refusal arrives as an ordinary answer and is turned into an error by
    // read().
    try {
        const auto response = testsupport::waitFor(m_service->perform(m_service->cloudRequest(
            "GET", injected.path,
            LiveVelmoraService::ProvisioningAuth::bearer(m_vars[u"{token}"_qs]))));
        LiveVelmoraService::read<TerminalAccessResponse>(response);
        // Makes a fault that raised nothing fail the comparison with a telling text.
        got = u"<no error>"_qs;
    } catch (const LiveVelmoraError& error) {
        got = error.description();
        // Cuts the message to the expected length, so the comparison covers the fixed start alone.
        if (error.kind() == LiveVelmoraError::Kind::network)
            got = got.left(expected.size());
    }
    QCOMPARE(got, expected);
}

void TestCloudContract::stateSurvivesARestart()
{
    QTemporaryDir folder;
    cloudsim::Options options;
    options.stateFolder = folder.path() + u"/state"_qs;
    QString token;
    {
        cloudsim::CloudSimulator first(options);
        first.addAdminPeer(u"legacy"_qs, u"pw"_qs);
        token = first.issueSession(u"acct_x"_qs);
    }
    QFile file(options.stateFolder + u"/state.json"_qs);
    QVERIFY(file.exists());
    // Neither the group nor others may read the file: what is restored from it includes sessions
    // and passwords.
    QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    cloudsim::CloudSimulator second(options);
    QVERIFY(second.listen());
    QCOMPARE(second.peerIdentifiers(), QStringList{u"legacy"_qs});
    QNetworkAccessManager session;
    LiveVelmoraService service(
        second.baseUrl(), m_guest->baseUrl(), [] { return u"s"_qs; }, false, nullptr,
        networkTransport(&session), environment());
    // The kept session still names its account, the kept password its peer.
    const auto defaults = testsupport::waitFor(
        service.perform(service.cloudRequest("GET", u"/api/velmora/default-port"_qs,
                                             LiveVelmoraService::ProvisioningAuth::bearer(token))));
    QCOMPARE(defaults.status, 200);
    const auto config = testsupport::waitFor(service.perform(
        service.cloudRequest("GET", u"/api/velmora/peers/legacy/wireguard-config"_qs,
                             LiveVelmoraService::ProvisioningAuth::admin(u"pw"_qs))));
    QCOMPARE(config.status, 200);
}

// The sidecar handed out with Live App answers the readiness path for its own secret only.
void TestCloudContract::sidecarReadiness()
{
    using Auth = LiveVelmoraService::ProvisioningAuth;
    const Auth bearer = Auth::bearer(m_vars[u"{token}"_qs]);
    VelmoraRequest enable =
        m_service->cloudRequest("POST", u"/api/velmora/peer/shop/live-app"_qs, bearer);
    LiveVelmoraService::setJsonBody(enable, {{u"enabled"_qs, true}, {u"has_docker"_qs, false}});
    const auto accepted = LiveVelmoraService::read<LiveAppAcceptedResponse>(
        testsupport::waitFor(m_service->perform(enable)));
    std::optional<LiveAppSidecar> sidecar;
    // Enabling answers with a job, and the sidecar appears once that job is done. Up to three
    // polls are made without a pause, stopping as soon as a sidecar is named.
    for (int poll = 0; poll < 3 && !sidecar; ++poll)
        sidecar =
            LiveVelmoraService::read<LiveAppJobStatusResponse>(
                testsupport::waitFor(m_service->perform(m_service->cloudRequest(
                    "GET", u"/api/velmora/peer/shop/live-app/jobs/"_qs + *accepted.jobId, bearer))))
                .sidecar;
    // Must hold before the sidecar is dereferenced here and in the probes below.
    QVERIFY(sidecar);
    QCOMPARE(sidecar->port, qint64(m_cloud->sidecarPort()));

    // Asks the sidecar for the Runner's readiness with the given secret and returns status and
    // body as one text. Both base addresses point at the sidecar, so the guest form, which carries
    // the secret header, goes there.
    auto probe = [&](const QString& secret) {
        const QUrl base(u"http://"_qs + sidecar->host + u':' + QString::number(sidecar->port));
        LiveVelmoraService client(
            base, base, [secret] { return secret; }, false, nullptr,
            networkTransport(m_session.get()), environment());
        const auto response = testsupport::waitFor(
            client.perform(client.guestRequest("GET", u"/poc/local/buckets/blog/ready"_qs)));
        return QString(QString::number(response.status) + u' ' + QString::fromUtf8(response.body));
    };
    QCOMPARE(
        probe(sidecar->secret),
        uR"(200 {"path":"/","ready":true,"reason":"serving from the fallback","status":200})"_qs);
    // Readiness is told in the body: the request itself still answers 200, while "ready" turns
    // false and the inner "status" becomes 503.
    m_cloud->setSidecarRunnerReady(u"blog"_qs, false);
    QCOMPARE(
        probe(sidecar->secret),
        uR"(200 {"path":"/","ready":false,"reason":"not staged on the fallback","status":503})"_qs);
    // The guest's own secret is refused here, so the two secrets are not interchangeable.
    QCOMPARE(probe(m_secret), uR"(401 {"error":"Unauthorized"})"_qs);
    QVERIFY(m_cloud->requests().last().sidecar);
}

// Runs without a GUI but with an application object, whose event loop the network access manager
// needs.
QTEST_GUILESS_MAIN(TestCloudContract)
#include "tst_cloudcontract.moc"
