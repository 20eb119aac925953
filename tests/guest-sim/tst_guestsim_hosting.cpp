// The hosting, Live App, version and readiness endpoints of the guest simulator, spoken to the
// way the account side speaks to them: JSON over loopback HTTP with the secret header.

#include "SimFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace simtest;

namespace {

// Drives the simulator with blocking HTTP requests and checks the JSON that comes back, and in
// places the simulator object's own accessors. Each request goes through call(), which yields a
// status and a JSON object, and at() picks single values out of that object. Steps within a test
// build on each other, so their order matters: a state is read, changed by a POST and read again.
// Buckets are created and started through the fixture's client, then looked at by id over HTTP.
struct Reply {
    // Stays 0 when no HTTP answer came, so a comparison with 200 or 400 fails instead of passing
    // by accident.
    int status = 0;
    // Empty when the answer is not a JSON object, for example an array or plain text.
    QJsonObject body;
};

// Never fails the test itself: a timeout comes back as a default Reply, and error statuses such as
// 404 are returned like any other, for the caller to compare. The body is ignored for GET.
Reply call(SimFixture& f, const QByteArray& method, const QString& path,
           const QJsonObject& body = {})
{
    // A path with a leading slash replaces the path of the base URL and keeps its scheme, host and
    // port.
    QNetworkRequest request(f.sim.baseUrl().resolved(QUrl(path)));
    request.setRawHeader("X-Tarnwick-Secret", f.secret.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // A POST without fields still sends the two bytes "{}", so the 400 checks below are about
    // missing fields and not about unreadable JSON.
    const QByteArray bytes =
        method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    // Owning the reply here also ends a request that timed out, since deleting a running reply
    // aborts it.
    std::unique_ptr<QNetworkReply> reply(f.session.sendCustomRequest(request, method, bytes));
    // wait() runs the event loop the reply needs. The isFinished() test comes first because a
    // signal emitted before the spy existed would never be counted, and the wait would then last
    // the full 5 seconds.
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(5000))
        return {};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            QJsonDocument::fromJson(reply->readAll()).object()};
}

// A missing key gives an undefined value, which differs from QJsonValue(false), so an absent
// "active" cannot pass for an inactive one.
QJsonValue at(const QJsonObject& object, const QString& key)
{
    return object.value(key);
}

} // namespace

// QTest runs the private slots as tests. There is no shared setup; a test makes its own
// SimFixture, so it can rely only on steps within itself.
class TestGuestSimHosting final : public QObject {
    Q_OBJECT
private slots:
    void tunnelAndCredentials();
    void publicHostMailboxAndConsoleSize();
    void liveAppStagingAndSync();
    void versionReloadAndReadiness();
};

void TestGuestSimHosting::tunnelAndCredentials()
{
    SimFixture f;
    Reply r = call(f, "GET", QStringLiteral("/hosting/velmora/status"));
    QCOMPARE(r.status, 200);
    QCOMPARE(at(r.body, QStringLiteral("active")), QJsonValue(false));
    QCOMPARE(call(f, "POST", QStringLiteral("/hosting/velmora/connect"), {}).status, 400);

    // An [Interface] section alone, without a peer, is enough to be accepted.
    r = call(f, "POST", QStringLiteral("/hosting/velmora/connect"),
             {{QStringLiteral("config"), QStringLiteral("[Interface]\nPrivateKey = x\n")}});
    QCOMPARE(r.status, 200);
    QCOMPARE(at(r.body, QStringLiteral("success")), QJsonValue(true));
    QCOMPARE(at(r.body, QStringLiteral("active")), QJsonValue(true));
    // Only the type is checked, because the time differs from run to run.
    QVERIFY(at(r.body, QStringLiteral("lastHandshakeAt")).isString());
    // Asks again with a separate GET to show that the connect changed lasting state, not just its
    // own answer.
    QCOMPARE(at(call(f, "GET", QStringLiteral("/hosting/velmora/status")).body,
                QStringLiteral("interfaceUp")),
             QJsonValue(true));
    r = call(f, "POST", QStringLiteral("/hosting/velmora/disconnect"));
    QCOMPARE(at(r.body, QStringLiteral("active")), QJsonValue(false));

    // Must come before setHostingCredentials(): without credentials the endpoint answers 404, not
    // an empty success.
    QCOMPARE(call(f, "GET", QStringLiteral("/hosting/velmora/credentials")).status, 404);
    f.sim.setHostingCredentials(QStringLiteral("peer-1"), QStringLiteral("pw"));
    r = call(f, "GET", QStringLiteral("/hosting/velmora/credentials"));
    // Compares the whole object, so an unexpected extra member fails too.
    QCOMPARE(r.body, (QJsonObject{{QStringLiteral("success"), true},
                                  {QStringLiteral("identifier"), QStringLiteral("peer-1")},
                                  {QStringLiteral("adminPassword"), QStringLiteral("pw")}}));
}

void TestGuestSimHosting::publicHostMailboxAndConsoleSize()
{
    SimFixture f;
    QCOMPARE(call(f, "POST", QStringLiteral("/hosting/public-host"),
                  {{QStringLiteral("host"), QStringLiteral("demo.example")}})
                 .status,
             200);
    QCOMPARE(f.sim.publicHost(), QStringLiteral("demo.example"));

    const QJsonObject mailbox{{QStringLiteral("address"), QStringLiteral("a@demo.example")},
                              {QStringLiteral("imap_host"), QStringLiteral("imap.example")},
                              {QStringLiteral("imap_port"), 993},
                              {QStringLiteral("imap_ssl"), true},
                              {QStringLiteral("smtp_host"), QStringLiteral("smtp.example")},
                              {QStringLiteral("smtp_port"), 587},
                              {QStringLiteral("smtp_starttls"), true}};
    QCOMPARE(call(f, "POST", QStringLiteral("/hosting/project-email"), mailbox).status, 200);
    // Equality covers value types as well: a port kept as the string "993" would not match the
    // number 993.
    QCOMPARE(f.sim.projectEmail(), mailbox);

    QCOMPARE(call(f, "POST", QStringLiteral("/hosting/terminal/resize"),
                  {{QStringLiteral("columns"), 120}, {QStringLiteral("rows"), 40}})
                 .status,
             200);
    // QCOMPARE needs the same type on both sides, hence the explicit qint64 pair, with columns
    // first and rows second.
    QCOMPARE(f.sim.terminalSize(), std::make_optional(std::make_pair(qint64(120), qint64(40))));
    // The rows value is a number, so the text in columns is what earns the 400.
    QCOMPARE(
        call(f, "POST", QStringLiteral("/hosting/terminal/resize"),
             {{QStringLiteral("columns"), QStringLiteral("wide")}, {QStringLiteral("rows"), 4}})
            .status,
        400);
}

void TestGuestSimHosting::liveAppStagingAndSync()
{
    SimFixture f;
    const QString id =
        awaitTask(f.client->createBucket(QStringLiteral("local"), QStringLiteral("shop"),
                                         QStringLiteral("static"), QString()))
            .bucket.id;
    const QJsonObject sidecar{{QStringLiteral("host"), QStringLiteral("sidecar.example")},
                              {QStringLiteral("port"), 8443},
                              {QStringLiteral("secret"), QStringLiteral("s")}};
    // Builds entries that differ in bucketId alone, so the known and the unknown Runner below are
    // otherwise identical.
    const auto runner = [](const QString& bucketId) {
        return QJsonObject{{QStringLiteral("bucketId"), bucketId},
                           {QStringLiteral("port"), 3000},
                           {QStringLiteral("type"), QStringLiteral("static")}};
    };
    Reply r = call(f, "POST", QStringLiteral("/live-app/stage"),
                   {{QStringLiteral("sidecar"), sidecar},
                    {QStringLiteral("runners"), QJsonArray{runner(id)}}});
    QCOMPARE(r.status, 200);
    QJsonObject sync = call(f, "GET", QStringLiteral("/live-app/sync")).body;
    QCOMPARE(at(sync, QStringLiteral("enabled")), QJsonValue(true));
    QCOMPARE(at(sync, QStringLiteral("sidecarHost")),
             QJsonValue(QStringLiteral("sidecar.example")));
    const QJsonObject status = at(sync, QStringLiteral("status")).toObject();
    QVERIFY(at(status, QStringLiteral("lastSuccessAt")).isString());
    // Fails cleanly on an empty list: first() then gives an undefined value, toObject() an empty
    // object and value() undefined, which is not equal to the id.
    QCOMPARE(at(status, QStringLiteral("runners"))
                 .toArray()
                 .first()
                 .toObject()
                 .value(QStringLiteral("bucketId")),
             QJsonValue(id));

    // An unknown Runner makes the answer a partial success.
    r = call(f, "POST", QStringLiteral("/live-app/failback"),
             {{QStringLiteral("sidecar"), sidecar},
              {QStringLiteral("runners"), QJsonArray{runner(id), runner(QStringLiteral("gone"))}}});
    // One of the two entries names the bucket created above and the other, "gone", names none, so
    // neither 200 nor a plain error fits.
    QCOMPARE(r.status, 207);
    QCOMPARE(call(f, "POST", QStringLiteral("/live-app/stage"), {}).status, 400);

    // Set before the unstage on purpose: the last check shows that unstaging stops the sync but
    // keeps this flag.
    QCOMPARE(call(f, "POST", QStringLiteral("/live-app/failback-pending"),
                  {{QStringLiteral("pending"), true}})
                 .status,
             200);
    QCOMPARE(call(f, "POST", QStringLiteral("/live-app/unstage"), {}).status, 200);
    sync = call(f, "GET", QStringLiteral("/live-app/sync")).body;
    QCOMPARE(at(sync, QStringLiteral("running")), QJsonValue(false));
    QCOMPARE(at(sync, QStringLiteral("failbackPending")), QJsonValue(true));
}

void TestGuestSimHosting::versionReloadAndReadiness()
{
    // The starting version has to be in the options before the fixture is built from them.
    guestsim::Options options;
    options.codeVersion = QStringLiteral("1.0");
    SimFixture f(options);
    QCOMPARE(at(call(f, "GET", QStringLiteral("/version")).body, QStringLiteral("codeVersion")),
             QJsonValue(QStringLiteral("1.0")));
    // Names the version that the reload switches to: /version gives 1.0 before this step and 1.1
    // after the POST.
    f.sim.setCodeVersionAfterReload(QStringLiteral("1.1"));
    QCOMPARE(call(f, "POST", QStringLiteral("/admin/reload"), {}).status, 200);
    QCOMPARE(at(call(f, "GET", QStringLiteral("/version")).body, QStringLiteral("codeVersion")),
             QJsonValue(QStringLiteral("1.1")));

    const QString id =
        awaitTask(f.client->createBucket(QStringLiteral("team"), QStringLiteral("blog"),
                                         QStringLiteral("static"), QString()))
            .bucket.id;
    // Asked three times below: after creation, after the start and after the forced state.
    const QString ready = u"/poc/team/buckets/" + id + u"/ready";
    Reply r = call(f, "GET", ready);
    QCOMPARE(at(r.body, QStringLiteral("ready")), QJsonValue(false));
    // Awaited, so the next request is sent only once the start has completed.
    awaitTask(f.client->start(QStringLiteral("team"), id, std::nullopt));
    r = call(f, "GET", ready);
    QCOMPARE(at(r.body, QStringLiteral("ready")), QJsonValue(true));
    QCOMPARE(at(r.body, QStringLiteral("path")), QJsonValue(QStringLiteral("/")));
    // A Runner is found only in its own scope.
    QCOMPARE(call(f, "GET", u"/poc/local/buckets/" + id + u"/ready").status, 404);
    QVERIFY(f.sim.forceRunnerState(id, RollupState::degraded));
    // The client's list shows the forced state as well, so both views agree. first() relies on the
    // bucket created above being at the head of the list.
    QCOMPARE(awaitTask(f.client->listBuckets()).first().rollup(), RollupState::degraded);
    // A degraded Runner counts as not ready, although it was started.
    QCOMPARE(at(call(f, "GET", ready).body, QStringLiteral("ready")), QJsonValue(false));
}

// No widgets are needed, but the network requests need the event loop of the core application this
// macro creates.
QTEST_GUILESS_MAIN(TestGuestSimHosting)
#include "tst_guestsim_hosting.moc"
