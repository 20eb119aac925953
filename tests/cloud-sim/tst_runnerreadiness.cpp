// Runner readiness: the probe's reading of answers and the check's verdicts over a transport
// that answers as told, then the standby test of a real fallback (the cloud stand-in's sidecar)
// through the account client, as the composition root wires it.

#include "AccountStandIns.h"

#include "account-model/RunnerReadiness.h"

using namespace accountstandins;

namespace {

// Answers each request with the next scripted answer (none: no HTTP answer) and keeps it.
struct Script {
    // Taken from the front, one per request. A null entry stands for a transport that got no HTTP
    // answer at all.
    QList<std::optional<VelmoraResponse>> answers;
    // Kept in order of arrival, so a test can look at the address, headers and timeout of what was
    // sent.
    QList<VelmoraRequest> requests;

    // The returned function captures this, so the Script has to outlive each client that holds the
    // transport.
    ReadinessTransport transport()
    {
        return [this](VelmoraRequest request) -> QCoro::Task<std::optional<VelmoraResponse>> {
            requests.append(request);
            // takeFirst() must not run on an empty list, so a request beyond the script gets null,
            // the same as a scripted silence.
            std::optional<VelmoraResponse> answer =
                answers.isEmpty() ? std::nullopt : answers.takeFirst();
            // The answer goes in as a parameter because a coroutine copies its parameters into its
            // own frame. A captured value would live in the lambda object, which is gone once this
            // statement ends. The outer function is no coroutine, so the request is already
            // recorded when the task is made.
            return [](std::optional<VelmoraResponse> value)
                       -> QCoro::Task<std::optional<VelmoraResponse>> { co_return value; }(answer);
        };
    }
};

std::optional<VelmoraResponse> answer(int status, QByteArray body)
{
    return VelmoraResponse{status, std::move(body)};
}

} // namespace

// QTest columns and QFETCH pass values through Qt's meta type system. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(std::optional<VelmoraResponse>)

class TestRunnerReadiness final : public QObject {
    Q_OBJECT
private slots:
    // QTest pairs a slot with the one of the same name plus "_data" and runs it once per row.
    void check_data();
    void check();
    void externalURL_data();
    void externalURL();
    void summaries();
    void standbyTestOfTheCloudFallback();
};

void TestRunnerReadiness::check_data()
{
    QTest::addColumn<std::optional<VelmoraResponse>>("internal");
    QTest::addColumn<std::optional<VelmoraResponse>>("external");
    QTest::addColumn<QString>("externalBase");
    // "-" stands for a value that is not set. "ready in ext 204 ready (internal + external)"
    // reads: ready overall, internal ready, external ready, status 204, and the rest is the
    // reason.
    QTest::addColumn<QString>("result"); // "<ready> <internal> <external> <status> <reason>"
    QTest::addColumn<QString>("externalAddress");
    const auto none = std::optional<VelmoraResponse>();
    // An empty base means no external check, so ready() rests on the internal answer alone and no
    // external address is expected.
    QTest::newRow("only ready") << answer(200, R"({"ready":true})") << none << QString()
                                << u"ready in - - internal ready (external not checked)"_qs
                                << QString();
    QTest::newRow("only not ready") << answer(200, R"({"ready":false})") << none << QString()
                                    << u"not not - - not ready"_qs << QString();
    // The 503 comes from the body, not from the HTTP status 500. A public address is given but not
    // asked, because the internal probe already said no.
    QTest::newRow("error status, the body decides")
        << answer(500, R"({"ready":false,"status":503,"reason":"starting"})") << none
        << u"https://shop-on.example"_qs << u"not not - 503 starting"_qs << QString();
    // JSON without the key counts as no readable answer: the 200 in the body is dropped too, so
    // the status is "-".
    QTest::newRow("no ready key") << answer(200, R"({"status":200})") << none << QString()
                                  << u"not not - - guest readiness probe unreachable"_qs
                                  << QString();
    QTest::newRow("not JSON") << answer(200, "<html>") << none << QString()
                              << u"not not - - guest readiness probe unreachable"_qs << QString();
    QTest::newRow("no answer") << none << none << QString()
                               << u"not not - - guest readiness probe unreachable"_qs << QString();
    // The probe's path replaces "/old" while the query stays. The status shown is the public
    // answer's 204, not the 200 from the body.
    QTest::newRow("both ready") << answer(200, R"({"ready":true,"status":200,"path":"/health"})")
                                << answer(204, {}) << u"https://shop-on.example/old?q=1"_qs
                                << u"ready in ext 204 ready (internal + external)"_qs
                                << u"https://shop-on.example/health?q=1"_qs;
    // "app" becomes "/app" and the port is kept. A redirect does not count as answering, so 301
    // leaves the Runner not ready.
    QTest::newRow("path without a slash")
        << answer(200, R"({"ready":true,"path":"app"})") << answer(301, {})
        << u"https://shop-on.example:8443/x"_qs
        << u"not in noext 301 internal ready but public URL not answering (301)"_qs
        << u"https://shop-on.example:8443/app"_qs;
    // With no public answer the status falls back to the 200 of the internal body. The body names
    // no path, so "/" is asked.
    QTest::newRow("public address silent")
        << answer(200, R"({"ready":true,"status":200})") << none << u"https://shop-on.example"_qs
        << u"not in noext 200 internal ready but public URL not answering (no response)"_qs
        << u"https://shop-on.example/"_qs;
}

// Runs one check over two scripted transports and flattens the result into one string, so that a
// failing row shows all five values at once.
void TestRunnerReadiness::check()
{
    QFETCH(std::optional<VelmoraResponse>, internal);
    QFETCH(std::optional<VelmoraResponse>, external);
    QFETCH(QString, externalBase);
    QFETCH(QString, result);
    QFETCH(QString, externalAddress);
    Script inside{{internal}, {}};
    Script outside{{external}, {}};
    // The order of the transports matters: the first carries the internal probe, the second the
    // request to the public address.
    const RunnerReadinessClient client(QUrl(u"http://127.0.0.1:5175"_qs), u"s3cret"_qs,
                                       inside.transport(), outside.transport());
    const RunnerReadinessResult checked = testsupport::waitFor(client.check(
        u""_qs, u"b 1"_qs, externalBase.isEmpty() ? std::nullopt : std::optional(externalBase)));
    // An empty scope is "local"; the Runner id is one path segment.
    QCOMPARE(inside.requests.size(), 1);
    QCOMPARE(inside.requests.first().url.toString(QUrl::FullyEncoded),
             u"http://127.0.0.1:5175/poc/local/buckets/b%201/ready"_qs);
    QCOMPARE(inside.requests.first().header("X-Tarnwick-Secret"), QByteArray("s3cret"));
    QCOMPARE(inside.requests.first().timeout, std::chrono::milliseconds(15'000));
    // externalReady has three states, so it is tested for a value before it is read.
    const QString summary = (checked.ready() ? u"ready"_qs : u"not"_qs) + u' ' +
                            (checked.internalReady ? u"in"_qs : u"not"_qs) + u' ' +
                            (!checked.externalReady   ? u"-"_qs
                             : *checked.externalReady ? u"ext"_qs
                                                      : u"noext"_qs) +
                            u' ' + (checked.status ? QString::number(*checked.status) : u"-"_qs) +
                            u' ' + checked.reason;
    QCOMPARE(summary, result);
    // For rows with an empty externalAddress this also proves that the public address was not
    // asked.
    QCOMPARE(outside.requests.isEmpty() ? QString() : outside.requests.first().url.toString(),
             externalAddress);
    // The secret belongs to the internal probe and must not travel to the public address.
    if (!outside.requests.isEmpty())
        QVERIFY(!outside.requests.first().header("X-Tarnwick-Secret"));
}

void TestRunnerReadiness::externalURL_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url"); // "" for none
    QTest::newRow("path replaced")
        << u"https://a-on.example/x/y"_qs << u"/z"_qs << u"https://a-on.example/z"_qs;
    QTest::newRow("slash added") << u"http://a-on.example:81"_qs << u"z"_qs
                                 << u"http://a-on.example:81/z"_qs;
    // Text without a host gives no URL, which the test below turns into an empty string.
    QTest::newRow("no host") << u"not an address"_qs << u"/"_qs << QString();
}

void TestRunnerReadiness::externalURL()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, url);
    const std::optional<QUrl> made = RunnerReadiness::externalURL(base, path);
    QCOMPARE(made ? made->toString() : QString(), url);
}

void TestRunnerReadiness::summaries()
{
    const LiveAppStandbyTest ready{u"a"_qs, true, 200, u"ready (ok)"_qs};
    const LiveAppStandbyTest notReady{u"b"_qs, false, std::nullopt, u"x"_qs};
    // The noun follows the total, not the ready count: 0 of 0 takes the plural, 0 of 1 the
    // singular.
    QCOMPARE(LiveAppStandbyTester::summary({}), u"0 of 0 Runners ready on the fallback"_qs);
    QCOMPARE(LiveAppStandbyTester::summary({ready}), u"1 of 1 Runner ready on the fallback"_qs);
    QCOMPARE(LiveAppStandbyTester::summary({ready, notReady, ready}),
             u"2 of 3 Runners ready on the fallback"_qs);
    QCOMPARE(LiveAppStandbyTester::summary({notReady}), u"0 of 1 Runner ready on the fallback"_qs);
    // An empty list is not "all ready", unlike std::all_of, which is true for an empty range.
    QVERIFY(!LiveAppStandbyTester::allReady({}));
    QVERIFY(LiveAppStandbyTester::allReady({ready, ready}));
    QVERIFY(!LiveAppStandbyTester::allReady({ready, notReady}));
}

void TestRunnerReadiness::standbyTestOfTheCloudFallback()
{
    StandIns s;
    // As main() hands the tester to the account client.
    s.environment.standbyTester = [&s](QUrl base, QString secret, QStringList ids, QString pocId) {
        const ReadinessTransport live = RunnerReadinessClient::liveTransport(&s.session);
        return LiveAppStandbyTester::test(
            std::move(ids), RunnerReadinessClient(std::move(base), std::move(secret), live, live),
            std::move(pocId));
    };
    QVERIFY(s.start());
    const VelmoraLink link = s.signIn(u"shop"_qs);
    const std::optional<LiveAppSidecar> sidecar =
        testsupport::waitFor(s.service->setLiveAppEnabled(true, false, link));
    QVERIFY(sidecar.has_value());
    s.cloud.setSidecarRunnerReady(u"b2"_qs, false);

    const QList<LiveAppStandbyTest> results =
        testsupport::waitFor(s.service->testLiveAppStandby(*sidecar, {u"b1"_qs, u"b2"_qs}));
    // Results come back in the order of the ids passed in.
    QCOMPARE(results.size(), 2);
    QCOMPARE(results.at(0).bucketId, u"b1"_qs);
    QVERIFY(results.at(0).ready);
    QVERIFY(results.at(0).reason.startsWith(u"ready ("_qs));
    QCOMPARE(results.at(1).bucketId, u"b2"_qs);
    QVERIFY(!results.at(1).ready);
    QCOMPARE(LiveAppStandbyTester::summary(results), u"1 of 2 Runners ready on the fallback"_qs);
    QStringList probed;
    for (const auto& request : s.cloud.requests())
        if (request.sidecar)
            probed.append(request.path);
    QCOMPARE(probed,
             (QStringList{u"/poc/local/buckets/b1/ready"_qs, u"/poc/local/buckets/b2/ready"_qs}));

    // A wrong secret is refused by the fallback: not ready, for every Runner.
    LiveAppSidecar wrong = *sidecar;
    // Changes a copy, so the fallback still expects the secret it was given.
    wrong.secret = u"not-it"_qs;
    const QList<LiveAppStandbyTest> refused =
        testsupport::waitFor(s.service->testLiveAppStandby(wrong, {u"b1"_qs}));
    // A refusal still yields an entry for the Runner rather than a shorter list.
    QCOMPARE(refused.size(), 1);
    QVERIFY(!refused.first().ready);
    QVERIFY(!LiveAppStandbyTester::allReady(refused));
}

QTEST_GUILESS_MAIN(TestRunnerReadiness)
#include "tst_runnerreadiness.moc"
