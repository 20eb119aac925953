// The real BucketAPIClient against the guest simulator, end to end over loopback HTTP.

#include "SimFixture.h"
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace simtest;
using ClientError = BucketAPIClient::ClientError;
using testsupport::writeFile;

namespace {

// This is also the "local" in the literal "/poc/local/buckets/" path that the fault rules below
// match on, so the two have to change together.
const QString kLocal = QStringLiteral("local");

// Later tests derive their expected values from this text: two services give two containers,
// shared-media mounted once with :ro and once without gives two requested modes, and the one
// VELMORA_VOLUME_ variable gives one host volume.
const QByteArray kCompose = "services:\n"
                            "  web:\n"
                            "    image: nginx:alpine\n"
                            "    volumes:\n"
                            "      - shared-media:/srv/media:ro\n"
                            "      - \"${VELMORA_VOLUME_PHOTOS}:/photos\"\n"
                            "  worker:\n"
                            "    build: .\n"
                            "    volumes:\n"
                            "      - shared-media:/media\n";

// A running docker Runner with the compose file above; the Docker runtime installed first
// through the client.
QString runningDockerRunner(SimFixture& f)
{
    // Nothing here runs the fixture's clock, so callers need the default options, under which
    // installs and starts finish without it. A fixture with a step delay would leave the start
    // waiting.
    awaitTask(f.client->provisionDocker());
    const CreateBucketResponse created = awaitTask(f.client->createBucket(
        kLocal, QStringLiteral("Media Stack"), QStringLiteral("docker"), QStringLiteral("1")));
    // The file goes straight into the simulator's data folder, under the id that the create call
    // returned, and has to be there before the start.
    writeFile(f.dataFolder() + QStringLiteral("/buckets/") + created.bucket.id +
                  QStringLiteral("/docker-compose.yml"),
              kCompose);
    awaitTask(f.client->start(kLocal, created.bucket.id, std::nullopt));
    return created.bucket.id;
}

// Starts a Runner; records its end (parameters, not captures: the frame outlives any lambda).
QCoro::Task<> startRunner(BucketAPIClient* client, QString id, bool* started, QString* failure)
{
    // Only core::Error is turned into text. On success *failure is left as it was, so a caller
    // that reuses the string must know it is still empty.
    try {
        co_await client->start(kLocal, id, std::nullopt);
        *started = true;
    } catch (const core::Error& error) {
        *failure = error.description();
    }
}

// Whether the call failed with this HTTP status.
bool failsWithStatus(QCoro::Task<> call, int status)
{
    try {
        awaitTask(std::move(call));
    } catch (const ClientError& error) {
        // Another status or another kind of client error gives false. An exception of a different
        // type is not caught and reaches the caller.
        return error.kind() == ClientError::Kind::badStatus && error.status() == status;
    }
    // Reached only when the call succeeded, which counts as not failing as expected.
    return false;
}

} // namespace

// Each test function builds its own SimFixture, with its own temporary folder, simulator and
// client, so no runner, fault or secret carries over and the tests do not depend on their order.
// Most steps go through the client; the simulator is asked directly where a test needs its inner
// state or has to inject a fault.
class TestGuestSimClient final : public QObject {
    Q_OBJECT
private slots:
    void staticRunnerServesItsFolder();
    void wrongSecretIsForbidden_data();
    void wrongSecretIsForbidden();
    void secretFileIsReadForEveryRequest();
    void shellSessionEchoesAndEndsOnStop();
    void everyOperationDecodes();
    void runtimeInstallsAndStartsMoveInSteps();
    void gitSourceAndSharedVolumes();
};

// Follows one static runner through its whole life: create, fill the folder, start, fetch pages
// from its own port, stop, delete. Each step relies on the state left by the one before.
void TestGuestSimClient::staticRunnerServesItsFolder()
{
    SimFixture f;
    QVERIFY(f.listening);
    const CreateBucketResponse created = awaitTask(f.client->createBucket(
        kLocal, QStringLiteral("Docs Site"), QStringLiteral("static"), QStringLiteral("1")));
    QVERIFY(created.success);
    const QString id = created.bucket.id;
    // A reply without a path becomes an empty string and fails here, which ends the test before
    // the dereferences of the optional below.
    QCOMPARE(created.bucket.path.value_or(QString()),
             f.dataFolder() + QStringLiteral("/buckets/") + id);
    writeFile(*created.bucket.path + QStringLiteral("/index.html"), "<h1>Docs</h1>\n");
    writeFile(*created.bucket.path + QStringLiteral("/guide/index.html"), "<h1>Guide</h1>\n");
    writeFile(f.dataFolder() + QStringLiteral("/secret.txt"), "outside\n");

    // Creating a runner does not start it.
    QCOMPARE(awaitTask(f.client->listBuckets()).first().rollup(), RollupState::stopped);
    awaitTask(f.client->start(kLocal, id, std::nullopt));

    const QList<BucketSummary> buckets = awaitTask(f.client->listBuckets());
    QCOMPARE(buckets.size(), 1);
    QCOMPARE(buckets.first().rollup(), RollupState::running);
    const qint64 port = buckets.first().ports.first();
    // The port is settled at creation and must still be the same once the runner is up.
    QCOMPARE(port, created.bucket.port);
    const BucketStatus status = awaitTask(f.client->status(id));
    QCOMPARE(status.instances.first().actualState, QStringLiteral("running"));

    const QUrl site(u"http://127.0.0.1:" + QString::number(port));
    QCOMPARE(httpGet(f.session, site), std::make_pair(200, QByteArray("<h1>Docs</h1>\n")));
    // A request for a folder is answered with the index.html inside it.
    QCOMPARE(httpGet(f.session, site.resolved(QUrl(QStringLiteral("/guide/")))),
             std::make_pair(200, QByteArray("<h1>Guide</h1>\n")));
    QUrl traversal = site;
    traversal.setPath(QStringLiteral("/%2e%2e/secret.txt"), QUrl::TolerantMode);
    QCOMPARE(httpGet(f.session, traversal).first, 404);

    const QList<HttpPortProbe> probes = awaitTask(f.client->httpPorts(kLocal, id));
    QCOMPARE(probes, (QList<HttpPortProbe>{{0, port, true}}));
    // The log line comes from the first fetch above. The request for /guide/ could not satisfy
    // this check, because its line would have "guide" between "GET /" and the status.
    QVERIFY(awaitTask(f.client->logs(kLocal, id, 50))
                .output.value_or(QString())
                .contains(QStringLiteral("GET / 200")));

    awaitTask(f.client->stop(kLocal, id, std::nullopt));
    QCOMPARE(awaitTask(f.client->listBuckets()).first().rollup(), RollupState::stopped);
    // A refused connection leaves the reply without a status attribute, and converting that to an
    // int gives 0.
    QCOMPARE(httpGet(f.session, site).first, 0); // nothing listens any more

    // Deleting removes the folder on disk as well as the list entry; both are checked.
    awaitTask(f.client->deleteBucket(kLocal, id));
    QVERIFY(awaitTask(f.client->listBuckets()).isEmpty());
    QVERIFY(!QFileInfo::exists(*created.bucket.path));
}

// Each row pairs the secret set on the simulator with the one the client sends, and all of them
// must end in a 403.
void TestGuestSimClient::wrongSecretIsForbidden_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("sent");
    const QString secret = QStringLiteral("0123456789abcdef0123456789abcdef");
    QTest::newRow("wrong") << secret << QStringLiteral("fedcba9876543210fedcba9876543210");
    // 31 of the 32 characters here and 33 in the next row: a comparison that stopped at the
    // shorter length would let both through.
    QTest::newRow("prefix") << secret << secret.left(31);
    QTest::newRow("longer") << secret << secret + u'0';
    QTest::newRow("none sent") << secret << QString();
    // Two missing secrets must not count as a match.
    QTest::newRow("none configured") << QString() << QString();
}

void TestGuestSimClient::wrongSecretIsForbidden()
{
    QFETCH(QString, configured);
    QFETCH(QString, sent);
    SimFixture f;
    f.sim.setSecret(configured);
    // The client fetches its secret through a callback that reads this field, so a change made
    // after construction still reaches the next request.
    f.clientSecret = sent;
    try {
        awaitTask(f.client->listBuckets());
        // QFAIL returns from the test function rather than throwing, so the catch below does not
        // see it.
        QFAIL("a request with a wrong secret was answered");
    } catch (const ClientError& error) {
        QCOMPARE(error.kind(), ClientError::Kind::badStatus);
        QCOMPARE(error.status(), 403);
        QVERIFY(error.text().contains(QStringLiteral("\"error\"")));
    }
    // The open calls need no secret.
    QCOMPARE(awaitTask(f.client->health()).status, QStringLiteral("healthy"));
    // The refused list call above shows the secret is still wrong at this point, so this answer
    // proves the call is open.
    QVERIFY(awaitTask(f.client->validateConfig(QByteArrayLiteral("{\"type\":\"static\"}"))).valid);
    // Read from the simulator itself, since the client is not allowed to list runners here.
    QVERIFY(f.sim.runnerIds().isEmpty());
}

// Rewrites and then removes the file between requests without calling setSecretFile again, so a
// simulator that kept the first value would fail the later checks.
void TestGuestSimClient::secretFileIsReadForEveryRequest()
{
    SimFixture f;
    const QString file = f.folder.path() + QStringLiteral("/guest-env-overrides.js");
    // The form the host writes before every boot, with a quote and a backslash escaped.
    writeFile(file,
              "// AUTO-GENERATED\nmodule.exports = {\n  TARNWICK_API_SECRET: \"one\\\"\\\\\",\n};");
    f.sim.setSecretFile(file);
    f.clientSecret = QStringLiteral("one\"\\");
    QVERIFY(awaitTask(f.client->listBuckets()).isEmpty());

    writeFile(file, "process.env.TARNWICK_API_SECRET = \"two\";\n");
    // The file now has the new value in a second form, an assignment, while the client still sends
    // the old one. The 13 characters compared are exactly "badStatus(403".
    QCOMPARE(failureOf([&] { awaitTask(f.client->listBuckets()); }).left(13),
             QStringLiteral("badStatus(403"));
    f.clientSecret = QStringLiteral("two");
    QVERIFY(awaitTask(f.client->listBuckets()).isEmpty());

    QFile::remove(file); // no file: nothing is let in
    QCOMPARE(failureOf([&] { awaitTask(f.client->listBuckets()); }).left(13),
             QStringLiteral("badStatus(403"));
}

// Covers a shell from opening to its end: input goes in through the client, while output is read
// from a long-lived HTTP reply that the test opens itself.
void TestGuestSimClient::shellSessionEchoesAndEndsOnStop()
{
    SimFixture f;
    const QString id = runningDockerRunner(f);
    const QStringList containers = awaitTask(f.client->shellContainers(kLocal, id));
    // Names are built as runner id, service and "-1", in the order of the services in the compose
    // file.
    QCOMPARE(containers,
             (QStringList{id + QStringLiteral("-web-1"), id + QStringLiteral("-worker-1")}));

    const ShellSession session =
        awaitTask(f.client->startShell(kLocal, id, containers.last(), std::nullopt));
    QCOMPARE(session.container, containers.last());

    // The client forms the address on the fixed port; the simulator here listens elsewhere.
    QUrl readUrl = f.client->shellReadURL(kLocal, id, session.id);
    QCOMPARE(readUrl.port(), 5175);
    readUrl.setPort(f.sim.port());
    std::unique_ptr<QNetworkReply> stream(f.session.get(QNetworkRequest(readUrl)));
    QByteArray received;
    // The reply stays open for the whole session, so its output is gathered piece by piece as it
    // arrives instead of once at the end.
    connect(stream.get(), &QIODevice::readyRead, this, [&] { received += stream->readAll(); });

    awaitTask(f.client->shellWrite(kLocal, id, session.id, QStringLiteral("echo \"hi\"\r")));
    // The event carries the text as JSON, so the quotes and line ends are matched as escape
    // sequences, not as raw characters. The "\r" that was written comes back as "\r\n".
    QTRY_VERIFY(received.contains(R"(data: "echo \"hi\"\r\n")"));
    QVERIFY(received.startsWith("data: \"Connected to "));
    QVERIFY(!stream->isFinished());

    // The spy has to exist before the stop, because the stream may finish while stopShell is still
    // being awaited. The isFinished() check below covers a stream that has already ended, for
    // which wait() would only time out.
    QSignalSpy finished(stream.get(), &QNetworkReply::finished);
    awaitTask(f.client->stopShell(kLocal, id, session.id));
    QVERIFY(stream->isFinished() || finished.wait(5000));
    // Picks up bytes that arrived without having been read by the handler above.
    received += stream->readAll();
    QCOMPARE(stream->error(), QNetworkReply::NoError);
    QVERIFY(received.contains("\nevent: close\n"));
    // The close event has to come after the echoed text, so output is not lost or reordered when
    // the session ends.
    QVERIFY(received.indexOf("event: close") > received.indexOf("echo"));

    // The session is gone.
    QCOMPARE(failureOf([&] {
                 // A session that was stopped is unknown afterwards, so a write to it gets a 404
                 // rather than being ignored.
                 awaitTask(f.client->shellWrite(kLocal, id, session.id, QStringLiteral("x")));
             }).left(13),
             QStringLiteral("badStatus(404"));
}

void TestGuestSimClient::everyOperationDecodes()
{
    // Every reply is read back through the client's records: a reply the simulator writes
    // differently from what the client reads fails here with `decoding`.
    SimFixture f;
    const QString id = runningDockerRunner(f);
    // The calls go through the BucketService interface, which the client is used as here.
    BucketService& c = *f.client;
    QCOMPARE(awaitTask(c.health()).buckets, 1);
    // The sample does not replace the compose file that is there.
    QCOMPARE(awaitTask(c.createSampleContent(kLocal, id)).file,
             QStringLiteral("docker-compose.yml"));
    // An empty compose text is answered as not valid; it is not an error of the call.
    QCOMPARE(awaitTask(c.validateCompose(kLocal, id, QString())).valid, false);
    // This is well-formed JSON, but an array and not an object, and it must be refused as a
    // configuration.
    QVERIFY(!awaitTask(c.validateConfig(QByteArrayLiteral("[1]"))).valid);
    awaitTask(c.restart(kLocal, id, std::nullopt));
    // Only the restart counts; the start made by the helper does not.
    QCOMPARE(awaitTask(c.status(id)).instances.first().restartCount, 1);
    const ComposeValidation compose =
        awaitTask(c.validateCompose(kLocal, id, QString::fromUtf8(kCompose)));
    QVERIFY(compose.valid);
    QCOMPARE(compose.services, (QStringList{QStringLiteral("web"), QStringLiteral("worker")}));
    // The variable is reported by its bare name, without the ${} around it.
    QCOMPARE(compose.velmoraVars, QStringList{QStringLiteral("VELMORA_VOLUME_PHOTOS")});
    QVERIFY(awaitTask(c.composeAction(kLocal, id, QStringLiteral("pull"))).success);
    QCOMPARE(awaitTask(c.dockerRuntimeStatus()).state, QStringLiteral("installed"));
    awaitTask(c.setAutoStart(kLocal, id, true));
    QCOMPARE(awaitTask(c.listBuckets()).first().autoStart, std::optional<bool>(true));
    awaitTask(c.setVibeSyncEnabled(kLocal, id, true));
    QVERIFY(awaitTask(c.vibeSyncEnabled(kLocal, id)));
    QVERIFY(awaitTask(c.installWasmRuntime()).isReady());
    QVERIFY(awaitTask(c.wasmRuntimeStatus()).isReady());
    QCOMPARE(awaitTask(c.storage()).runners.first().id, id);
    QVERIFY(awaitTask(c.pruneDocker()).reclaimedBytes.has_value());
    QCOMPARE(awaitTask(c.gitConfig(kLocal, id)), std::nullopt);
    // The stage stays at "ready" after a finished start and does not fall back to idle.
    QCOMPARE(awaitTask(c.startProgress(kLocal, id)).stage, QStringLiteral("ready"));
    QCOMPARE(awaitTask(c.httpPorts(kLocal, id)).size(), 1);
    // Only the VELMORA_VOLUME_ mount counts; shared-media is mounted twice but is not a host
    // volume.
    QCOMPARE(awaitTask(c.hostVolumes(kLocal, id)).size(), 1);
    // The activity log keeps only failed starts, stops and restarts, newest first.
    QVERIFY(awaitTask(c.activityLog(std::nullopt)).isEmpty());
    const QString runnerPath = u"/poc/local/buckets/" + id;
    // The final 1 lets each fault answer a single request, so it is used up by the call it is
    // meant for.
    f.sim.addFault({"POST", runnerPath + u"/stop", 500, {}, {}, false, false, 1});
    f.sim.addFault({"POST", runnerPath + u"/restart", 502, {}, {}, false, false, 1});
    QVERIFY(failsWithStatus(c.stop(kLocal, id, std::nullopt), 500));
    QVERIFY(failsWithStatus(c.restart(kLocal, id, std::nullopt), 502));
    const QList<ActivityLogEntry> activity = awaitTask(c.activityLog(std::nullopt));
    QCOMPARE(activity.size(), 2);
    QCOMPARE(activity.first().path, runnerPath + u"/restart"); // newest first
    QCOMPARE(activity.first().status, 502);
    QCOMPARE(activity.first().bucketId, std::optional<QString>(id));
    QCOMPARE(activity.last().path, runnerPath + u"/stop");
    QCOMPARE(awaitTask(c.activityLog(1)).size(), 1);
    QCOMPARE(awaitTask(c.composeAction(kLocal, id, QStringLiteral("down"))).action,
             QStringLiteral("down"));
    // The injected 500 and 502 answered the earlier calls; it is the compose action "down" that
    // has to leave the runner stopped.
    QCOMPARE(f.sim.runnerState(id), std::optional<QString>(QStringLiteral("stopped")));
}

// Drives installs and starts by hand: a step delay sends their work to the manual clock, so the
// test can look at the state between any two steps.
void TestGuestSimClient::runtimeInstallsAndStartsMoveInSteps()
{
    guestsim::Options options;
    // No real second passes. The manual clock uses delays only to order its work.
    options.stepDelay = std::chrono::seconds(1);
    SimFixture f(options);
    DockerRuntimeStatus docker = awaitTask(f.client->provisionDocker());
    QCOMPARE(docker.state, QStringLiteral("installing"));
    QVERIFY(!docker.installed);
    QVERIFY(!awaitTask(f.client->installWasmRuntime()).isReady());
    // Both installs were still unfinished above, and this one call completes them.
    f.clock.runAll();
    QVERIFY(awaitTask(f.client->dockerRuntimeStatus()).installed);
    QVERIFY(awaitTask(f.client->wasmRuntimeStatus()).isReady());

    const QString id = awaitTask(f.client->createBucket(kLocal, QStringLiteral("app"),
                                                        QStringLiteral("docker"), QString()))
                           .bucket.id;
    // The path spells out "app", so it depends on the runner getting its name as its id.
    writeFile(f.dataFolder() + QStringLiteral("/buckets/app/docker-compose.yml"), kCompose);
    QCOMPARE(awaitTask(f.client->startProgress(kLocal, id)), ComposeStartProgress::idle(id));

    // The start is answered only once the last stage is reached.
    bool started = false;
    QString failure;
    // Awaiting the start here would never return, since only this test runs the clock. The task is
    // kept in a variable and the flags are declared before it, so they outlive it.
    QCoro::Task<> start = startRunner(f.client.get(), id, &started, &failure);
    QStringList stages;
    // All four remaining steps are queued at once. The stage read before the first of them plus
    // one after each gives the five stages compared below.
    QTRY_COMPARE(f.clock.pending(), 4);
    stages << awaitTask(f.client->startProgress(kLocal, id)).stage;
    QCOMPARE(f.sim.runnerState(id), std::optional<QString>(QStringLiteral("starting")));
    while (f.clock.runNext())
        stages << awaitTask(f.client->startProgress(kLocal, id)).stage;
    QCOMPARE(stages, (QStringList{QStringLiteral("preparing"), QStringLiteral("pulling"),
                                  QStringLiteral("creating"), QStringLiteral("starting"),
                                  QStringLiteral("ready")}));
    // The last step only lets the simulator answer; the reply still has to travel back to the
    // client, so this polls.
    QTRY_VERIFY(started);
    QCOMPARE(f.sim.runnerState(id), std::optional<QString>(QStringLiteral("running")));

    // A stop during a start ends that start as a failure.
    awaitTask(f.client->stop(kLocal, id, std::nullopt));
    // The failure text needs no reset, because the first start succeeded and left it empty.
    started = false;
    QCoro::Task<> second = startRunner(f.client.get(), id, &started, &failure);
    QTRY_COMPARE(f.clock.pending(), 4);
    awaitTask(f.client->stop(kLocal, id, std::nullopt));
    // Runs whatever is still queued. Steps of the abandoned start must not bring the runner back,
    // which the idle stage at the end confirms.
    f.clock.runAll();
    QTRY_VERIFY(!failure.isEmpty());
    QVERIFY(!started);
    QVERIFY(failure.startsWith(QStringLiteral("badStatus(500")));
    QCOMPARE(awaitTask(f.client->startProgress(kLocal, id)).stage, QStringLiteral("idle"));
}

void TestGuestSimClient::gitSourceAndSharedVolumes()
{
    SimFixture f;
    const QString id = runningDockerRunner(f);
    GitConfig config;
    // Names under .invalid are reserved and do not resolve, so the successful refresh below needs
    // no real repository.
    config.gitUrl = QStringLiteral("https://example.invalid/site.git");
    config.branch = QStringLiteral("release");
    config.gitToken = QStringLiteral("token-123");
    awaitTask(f.client->setGitConfig(kLocal, id, config));
    const std::optional<GitConfig> stored = awaitTask(f.client->gitConfig(kLocal, id));
    QVERIFY(stored);
    QCOMPARE(stored->branch, QStringLiteral("release"));
    QCOMPARE(stored->gitToken, std::nullopt); // never read back
    const DeploymentRecord deployment = awaitTask(f.client->refreshFromGit(kLocal, id, true));
    QCOMPARE(deployment.status, QStringLiteral("success"));
    // The refresh must appear in the history once, equal to the record it returned.
    QCOMPARE(awaitTask(f.client->deployments(kLocal, id)), QList<DeploymentRecord>{deployment});

    const SharedVolumeReviewResponse review = awaitTask(f.client->sharedDockerVolumes(kLocal, id));
    // Two services mount the volume, yet it is listed once with both mounts. Its key is the name
    // without the "shared-" prefix.
    QCOMPARE(review.volumes.size(), 1);
    const SharedVolumeRequest& media = review.volumes.first();
    QCOMPARE(media.key, QStringLiteral("media"));
    QCOMPARE(media.requestedModes,
             (QStringList{QStringLiteral("read-only"), QStringLiteral("read-write")}));
    QCOMPARE(media.mounts.size(), 2);
    QVERIFY(!media.isCovered(id));

    // An authorization has to name the digest of the compose file that was reviewed; any other
    // digest is a conflict and gets a 409.
    QVERIFY(failureOf([&] {
                awaitTask(f.client->authorizeSharedDockerVolume(
                    kLocal, id, media.key, media.effectiveMode(), QStringLiteral("stale")));
            }).startsWith(QStringLiteral("badStatus(409")));
    awaitTask(f.client->authorizeSharedDockerVolume(
        kLocal, id, media.key, QStringLiteral("read-write"), review.composeDigest));
    const SharedVolumeReviewResponse after = awaitTask(f.client->sharedDockerVolumes(kLocal, id));
    QCOMPARE(after.volumes.first().authorizedRunners,
             (QList<SharedVolumeAuthorizedRunner>{
                 {id, QStringLiteral("Media Stack"), QStringLiteral("read-write")}}));
    QVERIFY(after.volumes.first().isCovered(id));
    awaitTask(f.client->revokeSharedDockerVolume(kLocal, id, media.key));
    // The volume itself is still listed after the revoke, since the compose file still asks for
    // it; only the authorization is gone.
    QVERIFY(awaitTask(f.client->sharedDockerVolumes(kLocal, id))
                .volumes.first()
                .authorizedRunners.isEmpty());

    const QList<HostVolumeInfo> hostVolumes = awaitTask(f.client->hostVolumes(kLocal, id));
    // Derived from "${VELMORA_VOLUME_PHOTOS}:/photos": the name is what follows the prefix, the
    // service is the one that mounts it, and the host path ends in the runner id and the name in
    // lower case.
    QCOMPARE(hostVolumes, (QList<HostVolumeInfo>{{QStringLiteral("PHOTOS"), QStringLiteral("web"),
                                                  QStringLiteral("/photos"), false,
                                                  u"/mnt/velmoravolumes/" + id + u"/photos"}}));
}

// The tests need an event loop for the network but no GUI. The .moc include below is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestGuestSimClient)
#include "tst_guestsim_client.moc"
