// The account credential in the keyring, the transport's failures as account errors, and the
// in-memory account service.

#include "account-client/LiveVelmoraService.h"
#include "account-client/MockVelmoraService.h"
#include "account-client/VelmoraCredentials.h"
#include "platform/linux/LibsecretStore.h"
#include "support/HttpServerDouble.h"
#include "support/ManualClock.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTest>
#include <QTimer>

using testsupport::HttpServerDouble;

namespace {

// Runs the action and turns its outcome into text. An empty text from failureOf is taken as no
// failure and replaced by a visible marker, so that a data row can expect success in the same
// column as an error message.
QString errorOf(const std::function<void()>& action)
{
    const QString failure = testsupport::failureOf<LiveVelmoraError>(action);
    return failure.isEmpty() ? QStringLiteral("<no error>") : failure;
}

// The sleeper and clock of a service whose test never waits on them: time stands still.
struct StillTime {
    // The clock has to be declared before the sleeper, which is given its address: members are
    // constructed in the order of declaration and destroyed in reverse.
    testsupport::ManualClock clock;
    testsupport::ManualSleeper sleeper{&clock};
    // The environment holds plain pointers to this object's members. A StillTime therefore has to
    // outlive the service built from it and stay where it is, which is why the tests declare it
    // before the service.
    LiveVelmoraService::Environment environment()
    {
        LiveVelmoraService::Environment made;
        made.sleeper = &sleeper;
        made.clock = &clock;
        return made;
    }
};

// One round of load, save and clear, shared by the in-memory and the real keyring test. Both
// parameters name the same store: the credential store works through the shared pointer, while the
// reference lets the test read the stored bytes past it. The round expects no item at its start
// and clears its own at the end.
void exerciseStore(platform::SecretStore& secrets,
                   const std::shared_ptr<platform::SecretStore>& shared)
{
    VelmoraCredentialStore store(shared);
    // A missing item is an ordinary answer, an empty optional, and not an error; failures are
    // reported by throwing instead.
    QVERIFY(!store.load());
    store.clear(); // nothing to remove is fine
    const VelmoraCredentials first{u"shop"_qs, std::nullopt, std::nullopt};
    store.save(first);
    // The bytes are compared as stored, not just loaded back: the two absent values are left out
    // of the JSON altogether, not written as null.
    QCOMPARE(secrets.read(VelmoraCredentials::service, VelmoraCredentials::account).data,
             QByteArray(R"({"peerIdentifier":"shop"})"));
    QCOMPARE(store.load(), first);
    // Saving again replaces the first item under the same service and account, and this time the
    // optional values have to survive the round trip too.
    const VelmoraCredentials second{u"shop"_qs, u"pw"_qs, u"token"_qs};
    store.save(second);
    QCOMPARE(store.load(), second);
    store.clear();
    QVERIFY(!store.load());
}

} // namespace

class TestVelmoraClient final : public QObject {
    Q_OBJECT
private slots:
    void credentialStoreInMemory();
    void credentialStoreFailures_data();
    void credentialStoreFailures();
    void realKeyringKeepsTheCredential();
    void requestForms();
    void transportFailures_data();
    void transportFailures();
    void guestExchangesGetTheirTimeOutInAll();
    void otherTransportErrorsBecomeNetwork();
    void mockAnswers();
    void mockPauseIgnoresCancellation();
    void mockKeepsTheContractsDefaults_data();
    void mockKeepsTheContractsDefaults();
};

void TestVelmoraClient::credentialStoreInMemory()
{
    auto secrets = std::make_shared<testsupport::MemorySecretStore>();
    exerciseStore(*secrets, secrets);
}

void TestVelmoraClient::credentialStoreFailures_data()
{
    // The last three columns are the texts expected from load, save and clear, which the test
    // calls one after another on the same store.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("load");
    QTest::addColumn<QString>("save");
    QTest::addColumn<QString>("clear");
    // A keyring that cannot be read stops neither saving nor clearing, so neither of them may come
    // to depend on a successful load.
    QTest::newRow("locked for reading")
        << u"failReads"_qs << u"Could not read the Velmora credentials from the keyring."_qs
        << u"<no error>"_qs << u"<no error>"_qs;
    // Removing counts as writing: the same lock makes clear fail too, with a text of its own.
    // Loading still succeeds, since it finds no item and that is not an error.
    QTest::newRow("locked for writing")
        << u"failWrites"_qs << u"<no error>"_qs
        << u"Could not save the Velmora credentials in the keyring."_qs
        << u"Could not remove the retired Velmora credentials from the keyring."_qs;
    QTest::newRow("unreadable item")
        << u"garbage"_qs << u"The saved Velmora credentials are unreadable."_qs << u"<no error>"_qs
        << u"<no error>"_qs;
    // The planted item is valid JSON with a session token but no peer identifier. The identifier
    // is required, so this reads as unreadable and not as an absent credential.
    QTest::newRow("item without identifier")
        << u"noIdentifier"_qs << u"The saved Velmora credentials are unreadable."_qs
        << u"<no error>"_qs << u"<no error>"_qs;
}

void TestVelmoraClient::credentialStoreFailures()
{
    QFETCH(QString, situation);
    QFETCH(QString, load);
    QFETCH(QString, save);
    QFETCH(QString, clear);
    auto secrets = std::make_shared<testsupport::MemorySecretStore>();
    if (situation == u"garbage")
        secrets->write(VelmoraCredentials::service, VelmoraCredentials::account, "not json");
    if (situation == u"noIdentifier")
        secrets->write(VelmoraCredentials::service, VelmoraCredentials::account,
                       R"({"sessionToken":"t"})");
    // Both flags stay false for the two planted items. There the store itself works, and the error
    // can come only from what the item contains.
    secrets->failReads = situation == u"failReads";
    secrets->failWrites = situation == u"failWrites";
    VelmoraCredentialStore store(secrets);
    // Loading has to come first: a successful save replaces the planted item with a readable one,
    // and the fault under test would be gone.
    QCOMPARE(errorOf([&] { store.load(); }), load);
    QCOMPARE(errorOf([&] { store.save({u"p"_qs, std::nullopt, std::nullopt}); }), save);
    QCOMPARE(errorOf([&] { store.clear(); }), clear);
}

void TestVelmoraClient::realKeyringKeepsTheCredential()
{
    // libsecret reaches the keyring over the session bus, so without a bus address there is
    // nothing to test. A variable that is set but empty counts as missing too.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a session bus with gnome-keyring (tst_velmoraclient_keyring)");
    auto secrets = std::make_shared<platform::LibsecretStore>();
    exerciseStore(*secrets, secrets);
}

void TestVelmoraClient::requestForms()
{
    // The secret provider answers with its own call count: the first read gives "1", the second
    // "2". The header value and the final total then show when the secret was read and how often.
    int secretReads = 0;
    StillTime time;
    LiveVelmoraService service(
        QUrl(u"https://api.example.org/base/"_qs), QUrl(u"http://127.0.0.1:5175"_qs),
        [&secretReads] { return QString::number(++secretReads); }, false, nullptr,
        [](VelmoraRequest) -> QCoro::Task<VelmoraResponse> { co_return VelmoraResponse{}; },
        time.environment());
    using Auth = LiveVelmoraService::ProvisioningAuth;

    // The segment "a b/c" holds a blank and a slash on purpose. Encoded as "a%20b%2Fc" it stays
    // one segment; a bare slash would split the path and address something else.
    const VelmoraRequest bearer = service.cloudRequest(
        "GET", u"/api/velmora/peer/"_qs + LiveVelmoraService::pathSegment(u"a b/c"_qs),
        Auth::bearer(u"tok"_qs));
    // FullyEncoded matters here, because the default form of toString shows "%20" as a blank
    // again. The expected text also shows that the slash ending the base and the one starting the
    // path are joined into one.
    QCOMPARE(bearer.url.toString(QUrl::FullyEncoded),
             u"https://api.example.org/base/api/velmora/peer/a%20b%2Fc"_qs);
    // The headers are compared as a list, so their order and the absence of further ones are
    // checked along with their values.
    QCOMPARE(bearer.headers, (QList<VelmoraRequest::Header>{{"Content-Type", "application/json"},
                                                            {"User-Agent", "VelmoraMac/1.0"},
                                                            {"Authorization", "Bearer tok"}}));
    QCOMPARE(bearer.timeout.count(), 20'000);
    QVERIFY(!bearer.body);

    const VelmoraRequest admin =
        service.cloudRequest("DELETE", u"/api/velmora/peer/x"_qs, Auth::admin(u"pw"_qs));
    // The administrator's password travels in its own header and takes the place of the bearer
    // token; a request carries one of the two forms, not both.
    QCOMPARE(admin.header("X-Admin-Password"), QByteArray("pw"));
    QVERIFY(!admin.header("Authorization"));

    // The bare form adds nothing by itself, not even the content type or the user agent that
    // cloudRequest sets.
    QVERIFY(service.bareCloudRequest("DELETE", u"/x"_qs).headers.isEmpty());

    const VelmoraRequest connect = service.guestRequest("POST", u"/hosting/velmora/connect"_qs);
    // Connecting gets 180 s of time-out, while the status and disconnect paths checked below stay
    // at the 20 s that a cloud request has.
    QCOMPARE(connect.timeout.count(), 180'000);
    QCOMPARE(connect.url.toString(), u"http://127.0.0.1:5175/hosting/velmora/connect"_qs);
    // The value "1" shows that this was the first read of the secret: the cloud requests built
    // above did not ask for it.
    QCOMPARE(connect.header("X-Tarnwick-Secret"), QByteArray("1"));
    QVERIFY(!connect.header("User-Agent"));
    for (const QString& path : {u"/hosting/velmora/status"_qs, u"/hosting/velmora/disconnect"_qs})
        QCOMPARE(service.guestRequest("GET", path).timeout.count(), 20'000);
    // Three reads for three guest requests: connect, status and disconnect. A secret remembered
    // from the first request would leave the count at 1.
    QCOMPARE(secretReads, 3); // read again for every guest request
}

void TestVelmoraClient::transportFailures_data()
{
    QTest::addColumn<QString>("situation");
    // Where the expected text ends after "Velmora: ", only that beginning is compared, because the
    // rest is the platform's own wording. The other rows give the complete text.
    QTest::addColumn<QString>("expected");
    QTest::newRow("answer that is not HTTP")
        << u"file"_qs << u"Velmora returned an unreadable response."_qs;
    QTest::newRow("bytes that are not HTTP") << u"garbage"_qs << u"Could not reach Velmora: "_qs;
    QTest::newRow("refused") << u"refused"_qs << u"Could not reach Velmora: "_qs;
    QTest::newRow("dropped") << u"dropped"_qs << u"Could not reach Velmora: "_qs;
    QTest::newRow("time-out") << u"silent"_qs << u"Could not reach Velmora: "_qs;
    // The transport does not judge the status. A 503 comes back as a response like any other, and
    // deciding what it means is left to the caller.
    QTest::newRow("an error status is an answer") << u"status"_qs << u"status 503"_qs;
    // A reply may be as long as the account service's largest record, and no longer: a longer
    // one is refused as it arrives, whether its length was announced or not.
    QTest::newRow("body at the limit") << u"at limit"_qs << u"status 200"_qs;
    QTest::newRow("announced body over the limit")
        << u"announced"_qs << u"Velmora returned an unreadable response."_qs;
    QTest::newRow("endless body") << u"endless"_qs
                                  << u"Velmora returned an unreadable response."_qs;
    // Never silent for long, yet never done: the deadline ends it.
    QTest::newRow("dripping answer")
        << u"dripping"_qs
        << u"Could not reach Velmora: The account service took too long to answer."_qs;
}

void TestVelmoraClient::transportFailures()
{
    QFETCH(QString, situation);
    QFETCH(QString, expected);
    HttpServerDouble server;
    QVERIFY(server.listen());
    testsupport::ClosedLoopbackPort closed;
    // The rows "refused" and "file" fall through to the 503 answer as well, but their requests go
    // elsewhere. If one of them got "status 503", the request would have reached the server
    // against the row's intention.
    if (situation == u"garbage")
        server.setDefaultResponse(HttpServerDouble::Response::notHttp());
    else if (situation == u"dropped")
        server.setDefaultResponse(HttpServerDouble::Response::dropped());
    else if (situation == u"silent")
        server.setDefaultResponse(HttpServerDouble::Response::later());
    else if (situation == u"at limit")
        server.setDefaultResponse(
            HttpServerDouble::Response::json(200, QByteArray(maxVelmoraResponseBytes, ' ')));
    else if (situation == u"announced")
        server.setDefaultResponse(
            HttpServerDouble::Response::json(200, QByteArray(maxVelmoraResponseBytes + 1, ' ')));
    else if (situation == u"endless" || situation == u"dripping")
        server.setDefaultResponse(HttpServerDouble::Response::stream());
    else
        server.setDefaultResponse(HttpServerDouble::Response::json(503, "{}"));
    // The streaming answers: 64 KiB at a time, or one byte every 100 ms.
    QTimer feeder;
    // The timer starts before the request is sent, so early ticks find no request to answer and
    // have to be skipped; lastRequest has nothing to return until one has arrived.
    QObject::connect(&feeder, &QTimer::timeout, &server, [&server, &situation] {
        if (server.requests().isEmpty())
            return;
        const int id = server.lastRequest().id;
        server.streamWrite(id, situation == u"endless" ? QByteArray(64 * 1024, ' ') : "x");
    });
    // An interval of 0 fires whenever the event loop is free, so the endless body passes the size
    // limit well before the 5 s deadline. The dripping one sends about seven bytes before its 700
    // ms are over, far from the limit.
    if (situation == u"endless")
        feeder.start(0);
    else if (situation == u"dripping")
        feeder.start(100);
    QNetworkAccessManager session;
    const QUrl base = situation == u"refused" ? closed.baseUrl() : server.baseUrl();
    StillTime time;
    LiveVelmoraService service(
        base, base, [] { return u"s"_qs; }, false, nullptr, networkTransport(&session),
        time.environment());
    VelmoraRequest request = service.bareCloudRequest("GET", u"/x"_qs);
    request.timeout = std::chrono::milliseconds(300); // the transport honours the request's
    // The time-out limits silence, the deadline the whole exchange. A byte every 100 ms never
    // leaves 300 ms of silence, so only the 700 ms deadline can end the dripping answer. In the
    // silent row the 300 ms run out long before the 5000 ms.
    request.deadline = std::chrono::milliseconds(situation == u"dripping" ? 700 : 5000);
    // The test program's own file certainly exists, so reading it succeeds, yet the reply carries
    // no HTTP status. That is the case to be told apart from a server that cannot be reached.
    if (situation == u"file")
        request.url = QUrl::fromLocalFile(QCoreApplication::applicationFilePath());
    QString got;
    try {
        const VelmoraResponse response = testsupport::waitFor(service.perform(request));
        got = u"status "_qs + QString::number(response.status);
    } catch (const LiveVelmoraError& error) {
        // The comparison works both ways: a text starting with "Could" requires the network kind,
        // and an unreadable response must not have it.
        QCOMPARE(error.kind() == LiveVelmoraError::Kind::network, expected.startsWith(u"Could"));
        got = error.description();
        if (error.kind() == LiveVelmoraError::Kind::network) {
            QVERIFY(!error.text().isEmpty()); // the platform's description follows
            // Cutting to the length of the expected text keeps the 25 characters of "Could not
            // reach Velmora: " and drops the platform's wording. The dripping row expects a longer
            // text, so its reason is compared as well.
            got = got.left(expected.size());
        }
    }
    QCOMPARE(got, expected);
}

void TestVelmoraClient::guestExchangesGetTheirTimeOutInAll()
{
    // An operation allowed a long silence (a Live App staging, a connect) is allowed at least
    // as long in all; and a guest that is too slow is named as the slow side.
    HttpServerDouble server;
    QVERIFY(server.listen());
    QNetworkAccessManager session;
    StillTime time;
    LiveVelmoraService service(
        server.baseUrl(), server.baseUrl(), [] { return u"s"_qs; }, false, nullptr,
        networkTransport(&session), time.environment());

    // Answered after 600 ms, past the 300 ms deadline but within the 5 s time-out.
    server.setDefaultResponse(HttpServerDouble::Response::later());
    VelmoraRequest staging = service.guestRequest("POST", u"/live-app/stage"_qs);
    staging.timeout = std::chrono::milliseconds(5000);
    // The deadline is deliberately shorter than the time-out. For a guest request the longer of
    // the two limits the whole exchange, here 5000 ms, so the answer after 600 ms is still in
    // time.
    staging.deadline = std::chrono::milliseconds(300);
    QTimer::singleShot(600, &server, [&server] {
        server.respond(server.lastRequest().id, HttpServerDouble::Response::json(200, "{}"));
    });
    // A 200 is the proof: had the 300 ms deadline applied as it stands, waiting here would have
    // thrown before the answer was sent.
    QCOMPARE(testsupport::waitFor(service.perform(staging)).status, 200);

    // A guest that drips its answer for ever is cut off at the longer of the two, and named.
    server.setDefaultResponse(HttpServerDouble::Response::stream());
    QTimer feeder;
    // No check for an empty request list is needed, unlike in the feeder of the transport
    // failures: the staging request has already reached this server.
    QObject::connect(&feeder, &QTimer::timeout, &server,
                     [&server] { server.streamWrite(server.lastRequest().id, "x"); });
    VelmoraRequest dripping = service.guestRequest("GET", u"/live-app/sync"_qs);
    // A byte every 50 ms never lets the silence reach 1500 ms, so the time-out as a limit on
    // silence would not end this. It is ended by the same 1500 ms taken as the limit for the whole
    // exchange, being longer than the 200 ms deadline.
    dripping.timeout = std::chrono::milliseconds(1500);
    dripping.deadline = std::chrono::milliseconds(200);
    QElapsedTimer clock;
    clock.start();
    feeder.start(50);
    const QString failure = testsupport::failureOf(service.perform(dripping));
    // The bound lies 100 ms under the expected 1500 ms to allow for imprecise timers, and still
    // far above the 200 ms at which the deadline alone would have cut the answer off.
    QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
    // The text names the Runner service, while the same failure of a cloud request names the
    // account service. The user can tell from it which side was slow.
    QCOMPARE(failure,
             u"Could not reach the Runner service in Ostrel: It took too long to answer."_qs);
}

void TestVelmoraClient::otherTransportErrorsBecomeNetwork()
{
    StillTime time;
    // Builds a service whose transport fails in a chosen way. The function is captured by value
    // because the transport runs after this call has returned, when the parameter is gone.
    auto serviceThrowing = [&time](std::function<void()> raise) {
        return LiveVelmoraService(
            QUrl(u"https://a.example/"_qs), QUrl(u"http://127.0.0.1:1"_qs), [] { return u"s"_qs; },
            false, nullptr,
            [raise](VelmoraRequest) -> QCoro::Task<VelmoraResponse> {
                // The co_return below makes this a coroutine, so the exception is kept in the task
                // and surfaces where the service awaits it, as a real transport's would.
                raise();
                co_return VelmoraResponse{};
            },
            time.environment());
    };
    auto outcome = [](LiveVelmoraService& service) {
        try {
            testsupport::waitFor(service.perform(service.bareCloudRequest("GET", u"/x"_qs)));
        } catch (const LiveVelmoraError& error) {
            return error;
        }
        // Reached only when nothing was thrown. This error equals neither of the expected ones, so
        // a swallowed failure makes the comparison fail.
        return LiveVelmoraError::server(u"<no error>"_qs);
    };
    auto inactive = serviceThrowing([] { throw LiveVelmoraError::inactive(); });
    // An error that is already an account error passes through unchanged; wrapping it as a network
    // error would lose the kind that callers tell apart.
    QCOMPARE(outcome(inactive), LiveVelmoraError::inactive());
    auto core = serviceThrowing([] { throw core::MessageError(u"disk on fire"_qs); });
    // An error of another type becomes a network error that keeps its message, so callers of
    // perform need to catch one type here.
    QCOMPARE(outcome(core), LiveVelmoraError::network(u"disk on fire"_qs));
}

void TestVelmoraClient::mockAnswers()
{
    testsupport::ManualSleeper sleeper;
    // With automatic advancing, the mock's pauses end without the test moving the clock, yet each
    // one is still recorded in requests() for the checks below.
    sleeper.setAutoAdvance(true);
    MockVelmoraService mock(sleeper);
    const QString domain = AppleWebSignIn::publicDomain();

    const VelmoraLink link = testsupport::waitFor(mock.createLink(u"My App"_qs));
    QCOMPARE(link.projectName, u"my-app"_qs);
    QCOMPARE(link.publicURL, u"https://my-app-on."_qs + domain);
    QVERIFY(!link.accountId && !link.lastCheck && !link.connectionApplied);
    const int octet = link.address.section(u'.', 3).toInt();
    QVERIFY(link.address.startsWith(u"10.99.1.") && octet >= 2 && octet <= 251);
    // Asking again with the same name gives the same address, so it must not be drawn at random or
    // counted up from call to call.
    QCOMPARE(testsupport::waitFor(mock.createLink(u"My App"_qs)).address, link.address);

    const VelmoraLink apple =
        testsupport::waitFor(mock.signInWithApple(AppleAuthorization{}, u"Shop"_qs));
    QCOMPARE(apple.accountId, u"acct_apple_mock"_qs);
    const VelmoraLink web = testsupport::waitFor(mock.finalizeWebAppleSignIn(
        AppleWebSession{u"t"_qs, u"peer-1"_qs, u"u"_qs, true}, u"Web Shop"_qs));
    // The account id comes from the web session, "peer-1", while the native sign-in above answers
    // with a fixed one.
    QCOMPARE(web.accountId, u"peer-1"_qs);
    QCOMPARE(web.projectName, u"web-shop"_qs);

    // These three values differ from those of a fresh link. A rename that built a new link, and
    // did not carry the old one over, would lose them and be caught below.
    VelmoraLink applied = link;
    applied.lastCheck = u"yesterday"_qs;
    applied.connectionApplied = true;
    applied.accountId = u"acct"_qs;
    const VelmoraLink renamed = testsupport::waitFor(mock.renameLink(applied, u"New Name"_qs));
    QCOMPARE(renamed.projectName, u"new-name"_qs);
    QCOMPARE(renamed.publicURL, u"https://new-name-on."_qs + domain);
    QCOMPARE(renamed.address, applied.address);
    QCOMPARE(renamed.lastCheck, applied.lastCheck);
    QCOMPARE(renamed.connectionApplied, true);
    QCOMPARE(renamed.accountId, applied.accountId);

    QVERIFY(testsupport::waitFor(mock.createAccount(u"a@b"_qs)).startsWith(u"acct_"));
    QCOMPARE(testsupport::waitFor(mock.probeConnection(link)), u"just now"_qs);
    // The number of pauses so far is noted, so that the two calls after it can be shown to add
    // none.
    const qsizetype pausesBefore = sleeper.requests().size();
    QCOMPARE(testsupport::waitFor(mock.connectionActive()), std::optional(true));
    QCOMPARE(testsupport::waitFor(mock.terminalAccessGranted(link)), false);
    QCOMPARE(sleeper.requests().size(), pausesBefore); // those two answer without a pause
    // Both answers are plain fields that a test may set. The first has three states: active,
    // inactive and, as here, not known.
    mock.connectionActiveResult = std::nullopt;
    mock.terminalAccessGrantedResult = true;
    QCOMPARE(testsupport::waitFor(mock.connectionActive()), std::optional<bool>());
    QCOMPARE(testsupport::waitFor(mock.terminalAccessGranted(link)), true);
    for (const auto pause : sleeper.requests())
        QCOMPARE(pause, MockVelmoraService::pause);
}

void TestVelmoraClient::mockPauseIgnoresCancellation()
{
    testsupport::ManualSleeper sleeper; // not advancing: the pause stays pending
    MockVelmoraService mock(sleeper);
    std::optional<QString> answer;
    // Like the closure below, this one has to stay alive until its coroutine has finished, since
    // the coroutine reaches the mock and the answer through it.
    auto run = [&]() -> QCoro::Task<> { answer = co_await mock.probeConnection(VelmoraLink{}); };
    {
        // This sleeper lives on the heap so that the test can destroy it while a pause is still
        // pending, which is how the cancellation is brought about.
        auto sleeperOwner = std::make_unique<testsupport::ManualSleeper>();
        MockVelmoraService cancelled(*sleeperOwner);
        std::optional<VelmoraLink> link;
        // The closure must outlive the coroutine, which reaches the captures through it.
        auto create = [&]() -> QCoro::Task<> { link = co_await cancelled.createLink(u"x y z"_qs); };
        auto task = create();
        // The coroutine runs as soon as it is called, up to its first wait. One pending pause
        // shows that createLink is now inside it, so that the next line interrupts it there.
        QCOMPARE(sleeperOwner->pendingCount(), 1);
        sleeperOwner.reset(); // cancels the pending pause
        // The cancelled pause merely ends early: the link is still made and no error is thrown.
        // The result may arrive through the event loop, hence the repeated check.
        QTRY_VERIFY(link.has_value());
        QCOMPARE(link->projectName, u"x-y-z"_qs);
    }
    auto task = run();
    // Without cancellation the pause does hold the answer back until the clock has moved by its
    // full length.
    QVERIFY(!answer);
    sleeper.advance(MockVelmoraService::pause);
    QTRY_COMPARE(answer, std::optional(u"just now"_qs));
}

// What an implementation without the feature answers: the failing defaults fail with their
// feature's text, setters succeed without effect, reads answer nothing, empty or false.
void TestVelmoraClient::mockKeepsTheContractsDefaults_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expected");
    const QString done = u"done"_qs;
    // Each expected text is either one of the contract's own messages, for defaults that fail, or
    // a word the test makes from the result. The prefix "answers: " marks an error that is
    // returned as a value and not thrown.
    const QList<std::pair<const char*, QString>> rows{
        {"projectEmail", VelmoraService::emailUnavailable},
        {"setProjectEmailEnabled", VelmoraService::emailUnavailable},
        {"regenerateProjectEmail", VelmoraService::emailUnavailable},
        {"reportTemplateRun", done},
        {"setLiveAppEnabled", VelmoraService::liveAppUnavailable},
        {"stageLiveAppRunners", done},
        {"stopLiveAppSync", done},
        {"runLiveAppFailback", done},
        {"setLiveAppFailbackPending", done},
        {"liveAppFailbackPending", u"none"_qs},
        {"liveAppBlockingVars", u"empty"_qs},
        {"setGuestLiveAppFailbackPending", done},
        {"reservePort", u"none"_qs},
        {"reservePort for a peer", u"answers: "_qs + VelmoraService::portsUnavailable},
        {"releasePort", u"false"_qs},
        {"runBlueprintBackup", VelmoraService::backupUnavailable},
        {"restoreBlueprint", VelmoraService::backupUnavailable},
        {"backUpBackupIdentity", VelmoraService::backupUnavailable},
        {"recoverBackupIdentity", VelmoraService::backupUnavailable},
        {"guestCodeVersion", u"none"_qs},
        {"reloadGuestCode", done},
        {"setGuestPublicHost", u"false"_qs},
        {"setGuestProjectEmail", done},
        {"liveAppSyncReport", u"none"_qs},
        {"testLiveAppStandby", u"empty"_qs},
        {"fetchDefaultPort", u"none"_qs},
        {"setDefaultPort", done},
        {"clearDefaultPort", done},
    };
    // The name serves as the row's title and as the key of the call to make, so it has to match an
    // entry of the map in the test below letter for letter.
    for (const auto& [operation, expected] : rows)
        QTest::newRow(operation) << QString::fromUtf8(operation) << expected;
}

void TestVelmoraClient::mockKeepsTheContractsDefaults()
{
    QFETCH(QString, operation);
    QFETCH(QString, expected);
    testsupport::ManualSleeper sleeper;
    // A default that did pause would therefore finish and not hang the test, and the last check
    // would report it.
    sleeper.setAutoAdvance(true);
    MockVelmoraService mock(sleeper);
    const VelmoraLink link{u"shop"_qs, u"https://shop-on.x"_qs, u"10.0.0.2"_qs, {}, false, {}};
    const LiveAppRunners runners{{u"blog"_qs, 8080, u"static"_qs}};
    const LiveAppSidecar sidecar{u"127.0.0.1"_qs, 9, u"s"_qs};
    // The tasks have different result types, hence the generic parameter. A task is moved into the
    // wait, not copied.
    auto await = [](auto task) { return testsupport::waitFor(std::move(task)); };
    // This and the two helpers after it reduce a result to a word: whether an optional holds a
    // value, whether a flag is set, whether a list has entries. The rows can then compare plain
    // text.
    auto none = [](const auto& value) { return value ? u"some"_qs : u"none"_qs; };
    auto flag = [](bool value) { return value ? u"true"_qs : u"false"_qs; };
    auto list = [](const auto& value) { return value.isEmpty() ? u"empty"_qs : u"items"_qs; };
    QString got;
    try {
        // The map is built anew for each row, but its entries are only closures; just the one
        // named by the row is called.
        const std::map<QString, std::function<QString()>> calls{
            {u"projectEmail"_qs,
             [&] { return await(mock.projectEmail(link)).address.value_or(u"?"_qs); }},
            {u"setProjectEmailEnabled"_qs,
             [&] {
                 // The word "done" is returned only if the wait comes back normally. A failing
                 // default throws past it, and its message becomes the result in the handler
                 // below.
                 await(mock.setProjectEmailEnabled(true, link));
                 return u"done"_qs;
             }},
            {u"regenerateProjectEmail"_qs,
             [&] {
                 await(mock.regenerateProjectEmail(link));
                 return u"done"_qs;
             }},
            {u"reportTemplateRun"_qs,
             [&] {
                 await(mock.reportTemplateRun(u"t"_qs, true));
                 return u"done"_qs;
             }},
            {u"setLiveAppEnabled"_qs,
             [&] { return none(await(mock.setLiveAppEnabled(true, false, link))); }},
            {u"stageLiveAppRunners"_qs,
             [&] {
                 await(mock.stageLiveAppRunners(runners, sidecar, link));
                 return u"done"_qs;
             }},
            {u"stopLiveAppSync"_qs,
             [&] {
                 await(mock.stopLiveAppSync(link));
                 return u"done"_qs;
             }},
            {u"runLiveAppFailback"_qs,
             [&] {
                 await(mock.runLiveAppFailback(runners, sidecar, link));
                 return u"done"_qs;
             }},
            {u"setLiveAppFailbackPending"_qs,
             [&] {
                 await(mock.setLiveAppFailbackPending(true, runners, link));
                 return u"done"_qs;
             }},
            {u"liveAppFailbackPending"_qs,
             [&] { return none(await(mock.liveAppFailbackPending(link))); }},
            {u"liveAppBlockingVars"_qs,
             [&] { return list(await(mock.liveAppBlockingVars(u"blog"_qs))); }},
            {u"setGuestLiveAppFailbackPending"_qs,
             [&] {
                 await(mock.setGuestLiveAppFailbackPending(true, link));
                 return u"done"_qs;
             }},
            {u"reservePort"_qs,
             [&] { return none(await(mock.reservePort(80, u"tcp"_qs, std::nullopt))); }},
            {u"reservePort for a peer"_qs,
             [&] {
                 const auto result =
                     await(mock.reservePort(u"shop"_qs, std::nullopt, 80, u"tcp"_qs, std::nullopt));
                 // This form of the call hands its failure back inside the result, so the handler
                 // below never sees it. The prefix keeps the two ways of failing apart.
                 const auto* error = std::get_if<LiveVelmoraError>(&result);
                 return error ? u"answers: "_qs + error->description() : u"reserved"_qs;
             }},
            {u"releasePort"_qs,
             [&] { return flag(await(mock.releasePort(u"shop"_qs, 20000, u"tcp"_qs))); }},
            {u"runBlueprintBackup"_qs,
             [&] {
                 await(mock.runBlueprintBackup(link));
                 return u"done"_qs;
             }},
            {u"restoreBlueprint"_qs, [&] { return list(await(mock.restoreBlueprint(link))); }},
            {u"backUpBackupIdentity"_qs,
             [&] {
                 await(mock.backUpBackupIdentity(link, u"p"_qs));
                 return u"done"_qs;
             }},
            {u"recoverBackupIdentity"_qs,
             [&] { return flag(await(mock.recoverBackupIdentity(link, u"p"_qs))); }},
            {u"guestCodeVersion"_qs, [&] { return none(await(mock.guestCodeVersion())); }},
            {u"reloadGuestCode"_qs,
             [&] {
                 await(mock.reloadGuestCode());
                 return u"done"_qs;
             }},
            {u"setGuestPublicHost"_qs,
             [&] { return flag(await(mock.setGuestPublicHost(u"h"_qs))); }},
            {u"setGuestProjectEmail"_qs,
             [&] {
                 await(mock.setGuestProjectEmail(ProjectEmail{}));
                 return u"done"_qs;
             }},
            {u"liveAppSyncReport"_qs, [&] { return none(await(mock.liveAppSyncReport())); }},
            {u"testLiveAppStandby"_qs,
             [&] { return list(await(mock.testLiveAppStandby(sidecar, {u"blog"_qs}))); }},
            {u"fetchDefaultPort"_qs, [&] { return none(await(mock.fetchDefaultPort(link))); }},
            {u"setDefaultPort"_qs,
             [&] {
                 await(mock.setDefaultPort(link, u"shop"_qs, 8080));
                 return u"done"_qs;
             }},
            {u"clearDefaultPort"_qs,
             [&] {
                 await(mock.clearDefaultPort(link));
                 return u"done"_qs;
             }},
        };
        // Checked first because at() throws std::out_of_range for an unknown key, which the
        // handler below does not catch; this way the message names the operation that has no
        // entry.
        QVERIFY2(calls.count(operation), qPrintable(operation));
        got = calls.at(operation)();
    } catch (const LiveVelmoraError& error) {
        got = error.description();
    }
    QCOMPARE(got, expected);
    QVERIFY(sleeper.requests().empty()); // defaults answer at once, without the pause
}

// Creates a QCoreApplication without needing a display. The network requests and timers depend on
// it, and so does the path of the test program used above.
QTEST_GUILESS_MAIN(TestVelmoraClient)
#include "tst_velmoraclient.moc"
