// The backup's flows over their ports: the HTTP ports' reading of what the services answer,
// the order of a blueprint backup, and how restores and identity sync fail.

#include "GuestSimulator.h"

#include "backups/BackupClient.h"
#include "backups/BackupIdentity.h"
#include "backups/BackupIdentitySync.h"
#include "backups/BackupRecovery.h"
#include "backups/BackupRestore.h"
#include "backups/BackupTransport.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "support/HttpServerDouble.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using testsupport::HttpServerDouble;

namespace {

// Ports that answer from a script and record what they were asked, in one log.
struct ScriptedPorts final : BackupControlPort, BackupGuestPort {
    // One object stands for both ports in the flow tests, so control and guest calls land in this
    // single list in the order they were made, and a test can read the sequence by index.
    QStringList log;
    BackupStaged stage;
    // What requestUpload answers, whatever names it is asked for. Tests can therefore script
    // strays, duplicates, empty addresses or another order and see what the flow makes of them.
    QList<BackupUpload> uploads;
    QList<BackupUpload> downloads;
    // Stays empty until put runs, which lets a failing run show that it stopped before any upload.
    QList<BackupUpload> putUploads;
    QByteArray applied;

    QCoro::Task<QList<BackupUpload>> requestUpload(QString snapshotId,
                                                   QList<BackupObjectDecl> objects) override
    {
        QStringList declared;
        for (const BackupObjectDecl& object : objects)
            declared.append(object.name + u':' + QString::number(object.bytes));
        // For two objects made by staged() the entry reads "requestUpload blueprint [a:10,b:10]",
        // so a comparison with the log covers the sizes as well as the names.
        log.append(u"requestUpload " + snapshotId + u" [" + declared.join(u',') + u']');
        const QList<BackupUpload> answer = uploads;
        co_return answer;
    }
    QCoro::Task<BackupConfirm> confirmUpload(QString snapshotId, QStringList names) override
    {
        log.append(u"confirmUpload " + snapshotId + u" [" + names.join(u',') + u']');
        // A fixed figure that appears nowhere else in the script: when a run's result carries
        // 4096, it can only have come from this confirmation.
        co_return BackupConfirm{4096};
    }
    QCoro::Task<QList<BackupUpload>> requestRestore(QString snapshotId, QStringList names) override
    {
        log.append(u"requestRestore " + snapshotId + u" [" + names.join(u',') + u']');
        const QList<BackupUpload> answer = downloads;
        co_return answer;
    }
    QCoro::Task<BackupStaged> encryptBlueprint(QString recipient) override
    {
        log.append(u"encrypt " + recipient);
        const BackupStaged answer = stage;
        co_return answer;
    }
    QCoro::Task<void> put(QString stageId, QList<BackupUpload> list) override
    {
        QStringList urls;
        for (const BackupUpload& upload : list)
            urls.append(upload.name + u'=' + upload.url);
        log.append(u"put " + stageId + u" [" + urls.join(u',') + u']');
        putUploads = list;
        co_return;
    }
    QCoro::Task<QStringList> applyBlueprint(QByteArray archive) override
    {
        // The archive's bytes go to applied and not into the log line, so the log stays readable
        // and the plain text can be compared exactly.
        log.append(QStringLiteral("apply"));
        applied = archive;
        co_return QStringList{QStringLiteral("blog")};
    }
};

// Only the name varies; the size and hash are constants, since the ordering test matches addresses
// to objects by name.
BackupStagedObject staged(const QString& name)
{
    return {name, 10, QStringLiteral("ab")};
}

// The identity and recipient lambdas call helpers like this one instead of being coroutines
// themselves. A parameter taken by value lives in the coroutine's own frame, while a coroutine
// lambda would reach its captures through a closure that may already be gone.
QCoro::Task<QString> recipientOf(QString recipient)
{
    co_return recipient;
}

// The co_return after the throw is never reached, but it makes this a coroutine: the exception is
// stored in the task and comes out where the task is awaited. Without it the call itself would
// throw.
QCoro::Task<QString> failingRecipient()
{
    throw BackupIdentityError::persistFailed();
    co_return QString();
}

QCoro::Task<std::optional<QString>> identityOf(std::optional<QString> identity)
{
    co_return identity;
}

QCoro::Task<QByteArray> bytesOf(QByteArray bytes)
{
    co_return bytes;
}

// The bare co_return makes this a coroutine with a finished task; without it the function would
// have to build a task some other way.
QCoro::Task<void> nothing()
{
    co_return;
}

} // namespace

// The HTTP ports are tried against a server double and the guest simulator, the flows against
// ScriptedPorts, and the real age tools run wherever a key or cipher text has to be genuine. Qt
// Test runs the private slots in turn and feeds the rows of a _data slot to the slot of the same
// name.
class TestBackupFlows final : public QObject {
    Q_OBJECT
private slots:
    void portsReadWhatTheServicesAnswer_data();
    void portsReadWhatTheServicesAnswer();
    void portsSendTheirRequests();

    void backupPutsStagedObjectsInOrder_data();
    void backupPutsStagedObjectsInOrder();

    void guestSimulatorRefusals();
    void restoreAndSyncFailures();
    void restoreDecryptsAndHandsTheArchiveOver();

private:
    // The runner goes in as a plain pointer to a member, so the result must not outlive this
    // object. Callers pass their own temporary folder as scratch, which lets them check afterwards
    // that nothing was left in it.
    AgeTools tools(const QString& scratch)
    {
        AgeTools found;
        found.runner = &m_runner;
        found.scratchParent = scratch;
        return found;
    }
    platform::SpawnProcessRunner m_runner;
    QNetworkAccessManager m_session;
};

// Each row names a port method, the one answer the server gives, and the outcome as text: the
// values read, or "error: " and the description.
void TestBackupFlows::portsReadWhatTheServicesAnswer_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    // On an upload request, 409 becomes the quota error and the body's reason follows a colon.
    // With no body, as in the next row, the text ends before the colon.
    QTest::newRow("quota with a reason")
        << u"requestUpload"_qs << 409 << QByteArray(R"({"error":"full"})")
        << u"error: backup quota exceeded: full"_qs;
    QTest::newRow("quota without a body")
        << u"requestUpload"_qs << 409 << QByteArray() << u"error: backup quota exceeded"_qs;
    // When both keys are there, "error" wins and "message" is dropped. The row after this one
    // shows "message" being read when it stands alone.
    QTest::newRow("error before message")
        << u"confirmUpload"_qs << 500 << QByteArray(R"({"error":"e","message":"m"})")
        << u"error: HTTP 500: e"_qs;
    QTest::newRow("message alone") << u"confirmUpload"_qs << 500 << QByteArray(R"({"message":"m"})")
                                   << u"error: HTTP 500: m"_qs;
    // A body that is not JSON adds nothing to the error: the page is not quoted, and only the
    // status remains.
    QTest::newRow("an HTML page") << u"requestRestore"_qs << 502 << QByteArray("<html>bad</html>")
                                  << u"error: HTTP 502"_qs;
    // A success status is not enough. Text that does not parse is reported like an answer without
    // the uploads array, not taken for an empty list.
    QTest::newRow("2xx that is not JSON") << u"requestUpload"_qs << 200 << QByteArray("ok")
                                          << u"error: unexpected backup response: no uploads[]"_qs;
    // Of three entries one survives: "a" has an empty address and the last has no name, so only
    // "b" is read. Incomplete entries are left out without failing the whole answer.
    QTest::newRow("an empty address is dropped")
        << u"requestRestore"_qs << 200
        << QByteArray(
               R"({"downloads":[{"name":"a","url":""},{"name":"b","url":"http://x/b"},{"url":"http://x/c"}]})")
        << u"b=http://x/b"_qs;
    // A missing figure reads as zero, not as an error, so a confirmation still succeeds without
    // it.
    QTest::newRow("no usedBytes") << u"confirmUpload"_qs << 200 << QByteArray("{}") << u"used 0"_qs;
    // The size must be a JSON number: "12" in quotes is refused. The next row's 12.9 is a number
    // and is accepted, cut down to 12 and not rounded to 13.
    QTest::newRow("staged bytes as digits in text")
        << u"encrypt"_qs << 200
        << QByteArray(
               R"({"stageId":"s","snapshotId":"blueprint","objects":[{"name":"latest.enc","bytes":"12","sha256":"ab"}]})")
        << u"error: unexpected backup response: malformed staged object"_qs;
    QTest::newRow("staged bytes with a fraction")
        << u"encrypt"_qs << 200
        << QByteArray(
               R"({"stageId":"s","snapshotId":"blueprint","objects":[{"name":"latest.enc","bytes":12.9,"sha256":"ab"}]})")
        << u"s blueprint latest.enc:12"_qs;
    // The objects array is present but empty; what fails is the lack of stageId and snapshotId,
    // which the later upload and confirmation depend on.
    QTest::newRow("encryption without its ids")
        << u"encrypt"_qs << 200 << QByteArray(R"({"objects":[]})")
        << u"error: unexpected backup response: encrypt shape"_qs;
    // The same body gives "HTTP 500: m" on confirmUpload. Applying does not read "message", so the
    // status stands alone.
    QTest::newRow("apply refused, message not read")
        << u"apply"_qs << 500 << QByteArray(R"({"message":"m"})") << u"error: HTTP 500"_qs;
    QTest::newRow("apply without entries")
        << u"apply"_qs << 200 << QByteArray("{}") << u"entries "_qs;
}

// The server gives the row's answer to whatever path is asked, so this test is about reading
// answers; portsSendTheirRequests checks the requests. Both ports are built for each row and one
// of them is called.
void TestBackupFlows::portsReadWhatTheServicesAnswer()
{
    QFETCH(QString, call);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    HttpServerDouble server;
    QVERIFY(server.listen());
    server.setDefaultResponse(HttpServerDouble::Response::json(status, body));
    HttpBackupControlPort control(server.baseUrl(), QStringLiteral("peer-1"),
                                  QStringLiteral("token"), &m_session);
    HttpBackupGuestPort guest(server.baseUrl(), QStringLiteral("secret"), &m_session);

    QString got;
    try {
        // Nothing is filtered here: had the port kept an entry with an empty address, it would
        // show as "a=" and fail the comparison.
        const auto list = [](const QList<BackupUpload>& uploads) {
            QStringList parts;
            for (const BackupUpload& upload : uploads)
                parts.append(upload.name + u'=' + upload.url);
            return parts.join(u',');
        };
        if (call == u"requestUpload") {
            got = list(testsupport::waitFor(control.requestUpload(QStringLiteral("s"), {})));
        } else if (call == u"requestRestore") {
            got = list(testsupport::waitFor(control.requestRestore(QStringLiteral("s"), {})));
        } else if (call == u"confirmUpload") {
            got =
                u"used " +
                QString::number(
                    testsupport::waitFor(control.confirmUpload(QStringLiteral("s"), {})).usedBytes);
        } else if (call == u"encrypt") {
            const BackupStaged stage =
                testsupport::waitFor(guest.encryptBlueprint(QStringLiteral("age1x")));
            got = stage.stageId + u' ' + stage.snapshotId;
            for (const BackupStagedObject& object : stage.objects)
                got += u' ' + object.name + u':' + QString::number(object.bytes);
        } else {
            // Any name not matched above ends up here, so a misspelt call in a new row would
            // silently test applyBlueprint.
            got = u"entries " + testsupport::waitFor(guest.applyBlueprint("archive")).join(u',');
        }
    } catch (const core::Error& error) {
        // Quota, HTTP and answer-shape failures all derive from core::Error, so a single handler
        // turns them into the text the rows expect.
        got = u"error: " + error.description();
    }
    QCOMPARE(got, expected);
}

// Checks the path, credentials and body of one call on each port. The blank in "peer 1" is there
// on purpose: it has to arrive as peer%201, which shows that the id is encoded before it joins the
// path.
void TestBackupFlows::portsSendTheirRequests()
{
    HttpServerDouble server;
    QVERIFY(server.listen());
    server.setDefaultResponse(HttpServerDouble::Response::json(200, R"({"uploads":[]})"));
    HttpBackupControlPort control(server.baseUrl(), QStringLiteral("peer 1"),
                                  QStringLiteral("token"), &m_session);
    testsupport::waitFor(
        control.requestUpload(QStringLiteral("blueprint"), {{QStringLiteral("latest.enc"), 42}}));
    HttpServerDouble::Request sent = server.lastRequest();
    QCOMPARE(sent.method, QByteArray("POST"));
    QCOMPARE(sent.rawPath, QByteArray("/api/velmora/peer/peer%201/backup/request-upload"));
    QCOMPARE(sent.header("Authorization"), QByteArray("Bearer token"));
    // Each port sends its own credential and not the other's: a bearer token to the control
    // service, the secret header to the guest. The check on Authorization further down is the
    // other half.
    QVERIFY(!sent.hasHeader("X-Tarnwick-Secret"));
    // Compared as parsed JSON, so the order of keys does not matter, while an extra or missing
    // key, or a size sent as text, fails.
    QCOMPARE(
        QJsonDocument::fromJson(sent.body).object(),
        QJsonObject({{QStringLiteral("snapshotId"), QStringLiteral("blueprint")},
                     {QStringLiteral("objects"),
                      QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("latest.enc")},
                                             {QStringLiteral("bytes"), 42}}}}}));

    // The server's answer has to change before the guest call, because the same double now plays
    // the guest.
    server.setDefaultResponse(HttpServerDouble::Response::json(200, R"({"entries":["a"]})"));
    HttpBackupGuestPort guest(server.baseUrl(), QStringLiteral("secret"), &m_session);
    QCOMPARE(testsupport::waitFor(guest.applyBlueprint("\x01\x02")),
             QStringList{QStringLiteral("a")});
    sent = server.lastRequest();
    QCOMPARE(sent.rawPath, QByteArray("/backup/blueprint/apply"));
    QCOMPARE(sent.header("X-Tarnwick-Secret"), QByteArray("secret"));
    QCOMPARE(sent.header("Content-Type"), QByteArray("application/octet-stream"));
    QVERIFY(!sent.hasHeader("Authorization"));
    // The archive travels as raw bytes, with no JSON or text encoding around it.
    QCOMPARE(sent.body, QByteArray("\x01\x02"));

    // Applying a large blueprint is given time in proportion to it.
    QCOMPARE(BackupHTTP::applyTimeout(1000), std::chrono::milliseconds(60'000));
    // The two sizes are 299,999,000 bytes apart and the limits 300 seconds, so about one second is
    // added per million bytes, while a tiny archive still gets a full minute.
    QCOMPARE(BackupHTTP::applyTimeout(300'000'000), std::chrono::milliseconds(360'000));
}

// In each row, objects is what the guest staged and uploads is what the control port answers for
// them.
void TestBackupFlows::backupPutsStagedObjectsInOrder_data()
{
    QTest::addColumn<QList<BackupStagedObject>>("objects");
    QTest::addColumn<QList<BackupUpload>>("uploads");
    QTest::addColumn<QString>("expected"); // the put line, or the error

    // Two addresses for the name "a", told apart by their text, so the expected line shows which
    // one was taken.
    const BackupUpload a1{QStringLiteral("a"), QStringLiteral("u-a1")};
    const BackupUpload a2{QStringLiteral("a"), QStringLiteral("u-a2")};
    const BackupUpload b{QStringLiteral("b"), QStringLiteral("u-b")};
    const BackupUpload stray{QStringLiteral("z"), QStringLiteral("u-z")};
    const BackupUpload emptyB{QStringLiteral("b"), QString()};
    // The answer lists b first, yet the put follows the staged order, a and then b. Matching goes
    // by name and not by position.
    QTest::newRow("answered in reverse")
        << QList{staged(u"a"_qs), staged(u"b"_qs)} << QList{b, a1} << u"put st [a=u-a1,b=u-b]"_qs;
    // From z, a1, b, a2 the flow takes a1 and b: z was not staged, and a2 comes too late for a
    // name that already has its address.
    QTest::newRow("the first of two for a name, strays ignored")
        << QList{staged(u"a"_qs), staged(u"b"_qs)} << QList{stray, a1, b, a2}
        << u"put st [a=u-a1,b=u-b]"_qs;
    // An empty address counts as none. The error names b, and although a had a good address it is
    // not uploaded either, because the whole list is settled before the put.
    QTest::newRow("only an empty address")
        << QList{staged(u"a"_qs), staged(u"b"_qs)} << QList{a1, emptyB}
        << u"error: backend returned no presigned URL for b"_qs;
    // An empty stage is not an error: all four calls are still made, the put with an empty list.
    QTest::newRow("nothing staged")
        << QList<BackupStagedObject>() << QList<BackupUpload>() << u"put st []"_qs;
}

// Runs a whole blueprint backup for each row. The fake is passed as both ports, so the log holds
// the full order: encrypt, request the addresses, put, confirm.
void TestBackupFlows::backupPutsStagedObjectsInOrder()
{
    QFETCH(QList<BackupStagedObject>, objects);
    QFETCH(QList<BackupUpload>, uploads);
    QFETCH(QString, expected);

    auto ports = std::make_shared<ScriptedPorts>();
    ports->stage = {QStringLiteral("st"), QStringLiteral("blueprint"), objects};
    ports->uploads = uploads;
    const BackupClient client(ports, ports, [] { return recipientOf(QStringLiteral("age1me")); });
    QString outcome;
    try {
        const BackupRunResult result = testsupport::waitFor(client.runBlueprint());
        // The result carries the snapshot's id, the confirmed 4096 bytes and the number of staged
        // objects. The extra parentheses keep the macro from splitting its argument at the commas
        // inside the braces.
        QCOMPARE(result, (BackupRunResult{QStringLiteral("blueprint"), 4096, objects.size()}));
        QCOMPARE(ports->log.size(), 4);
        QCOMPARE(ports->log.first(), QStringLiteral("encrypt age1me"));
        // Entry 2 is the put: the encryption and the address request come before it, the
        // confirmation after it.
        outcome = ports->log.at(2);
    } catch (const core::Error& error) {
        outcome = u"error: " + error.description();
        QVERIFY(ports->putUploads.isEmpty()); // nothing uploaded before the check
    }
    QCOMPARE(outcome, expected);

    // A recipient that cannot be had stops the run before any request.
    auto untouched = std::make_shared<ScriptedPorts>();
    const BackupClient failing(untouched, untouched, [] { return failingRecipient(); });
    QCOMPARE(testsupport::failureOf(failing.runBlueprint()),
             QStringLiteral("could not persist the backup identity to the keyring"));
    QVERIFY(untouched->log.isEmpty());
}

// Uses the real guest port against the simulator, so the errors checked here are ones the
// simulator words and the port passes on with the status in front.
void TestBackupFlows::guestSimulatorRefusals()
{
    QTemporaryDir data;
    guestsim::Options options;
    options.dataFolder = data.path();
    guestsim::GuestSimulator sim(options);
    sim.setSecret(QStringLiteral("secret"));
    QVERIFY(sim.listen());
    HttpBackupGuestPort guest(sim.baseUrl(), QStringLiteral("secret"), &m_session);

    QCOMPARE(testsupport::failureOf(guest.encryptBlueprint(QStringLiteral("ssh-ed25519 AAAA"))),
             QStringLiteral("HTTP 400: \"recipient\" must be an age recipient"));
    // The stage is looked up even though there is nothing to upload, so an unknown id is not
    // mistaken for an empty put that worked.
    QCOMPARE(testsupport::failureOf(guest.put(QStringLiteral("no-such-stage"), {})),
             QStringLiteral("HTTP 404: no such stage"));
    QCOMPARE(testsupport::failureOf(guest.applyBlueprint("\x00not a blueprint")),
             QStringLiteral("HTTP 400: not a fleet blueprint"));

    // An upload address that refuses the staged blueprint fails the put.
    const QString recipient = testsupport::waitFor(BackupIdentity::recipient(
        tools(data.path()),
        QStringLiteral(
            "AGE-SECRET-KEY-1FZPSGN8MG66WDLFLKC9EPLC8EDVP78JSQVDJMTWNFC9TKS2M3GRQZFFMWP")));
    // A genuine recipient is needed here, because the simulator really encrypts to it; the body
    // that reaches the bucket below starts with age's header.
    const BackupStaged stage = testsupport::waitFor(guest.encryptBlueprint(recipient));
    HttpServerDouble bucket;
    QVERIFY(bucket.listen());
    // It is the guest that uploads to the bucket. The caller therefore sees the guest's own 502,
    // and the bucket's 403 appears only within the message.
    bucket.setDefaultResponse(HttpServerDouble::Response::withStatus(403));
    const QString refused = testsupport::failureOf(
        guest.put(stage.stageId,
                  {{QStringLiteral("latest.enc"), bucket.url(QStringLiteral("/p")).toString()}}));
    QVERIFY2(refused.startsWith(QStringLiteral("HTTP 502: upload answered 403")),
             qPrintable(refused));
    QCOMPARE(bucket.lastRequest().method, QByteArray("PUT"));
    QVERIFY(bucket.lastRequest().body.startsWith("age-encryption.org/v1"));

    // A wrong secret is refused like every other guest call.
    HttpBackupGuestPort stranger(sim.baseUrl(), QStringLiteral("guess"), &m_session);
    QVERIFY(testsupport::failureOf(stranger.encryptBlueprint(recipient))
                .startsWith(QStringLiteral("HTTP 403")));
}

// The failures share one fake and one scratch folder, so the order of the steps matters: the log
// is first checked to be empty, then to hold exactly one request, and is cleared before the upload
// case.
void TestBackupFlows::restoreAndSyncFailures()
{
    QTemporaryDir scratch;
    auto ports = std::make_shared<ScriptedPorts>();
    const auto noIdentity = [] { return identityOf(std::nullopt); };
    // Not a valid key, which is enough here: the flows that use it end before age would have to
    // read it.
    const auto someIdentity = [] { return identityOf(QStringLiteral("AGE-SECRET-KEY-1X")); };
    const auto download = [](QString) { return bytesOf("cipher"); };
    QStringList puts;
    const BackupUploadBytes upload = [&puts](QString url, QByteArray) {
        puts.append(url);
        return nothing();
    };
    const BackupInstallIdentity install = [](QString) { return nothing(); };

    // Nothing to restore with: no request at all.
    const BackupRestoreClient withoutIdentity(ports, ports, download, noIdentity,
                                              tools(scratch.path()));
    QCOMPARE(testsupport::failureOf(withoutIdentity.runBlueprintRestore()),
             QStringLiteral("no backup identity on this computer — nothing to restore with"));
    const BackupIdentitySync syncWithout(ports, upload, download, noIdentity, install,
                                         tools(scratch.path()));
    QCOMPARE(testsupport::failureOf(syncWithout.backUpIdentity(QStringLiteral("a-b"))),
             QStringLiteral("no backup identity on this computer — nothing to restore with"));
    QVERIFY(ports->log.isEmpty());

    // No usable address for the latest blueprint.
    ports->downloads = {{QStringLiteral("latest.enc"), QString()},
                        {QStringLiteral("other"), QStringLiteral("http://x")}};
    const BackupRestoreClient restore(ports, ports, download, someIdentity, tools(scratch.path()));
    // The entry with the right name has no address, and the address of "other" is not used in its
    // place.
    QCOMPARE(testsupport::failureOf(restore.runBlueprintRestore()),
             QStringLiteral("restore did not return a URL for latest.enc"));
    // A single entry means the run ended at the missing address: no archive was handed over to be
    // applied.
    QCOMPARE(ports->log, QStringList{QStringLiteral("requestRestore blueprint [latest.enc]")});

    // Recovering from an account without the object answers false and installs nothing.
    bool installed = false;
    const BackupIdentitySync recover(
        ports, upload, download, someIdentity,
        [&installed](QString) {
            installed = true;
            return nothing();
        },
        tools(scratch.path()));
    // An empty answer is how an account without the object looks. Recovery reports it as false and
    // not as an error, so a caller can tell "nothing there" from "it failed".
    ports->downloads.clear();
    QVERIFY(!testsupport::waitFor(recover.recoverIdentity(QStringLiteral("a-b"))));
    QVERIFY(!installed);

    // The identity upload fails on the presigned address: nothing is confirmed.
    HttpServerDouble bucket;
    QVERIFY(bucket.listen());
    bucket.setDefaultResponse(HttpServerDouble::Response::withStatus(403));
    ports->log.clear();
    // Again the empty address is passed over and the next one for the same name is used; the
    // bucket receiving the request below proves it.
    ports->uploads = QList<BackupUpload>{
        {QStringLiteral("backup-identity.age"), QString()},
        {QStringLiteral("backup-identity.age"), bucket.url(QStringLiteral("/put")).toString()}};
    // The real uploader replaces the recording one, and the identity is a genuine key because it
    // is encrypted with age before it is sent.
    const BackupIdentitySync sync(
        ports, BackupIdentitySync::sessionUpload(&m_session), download,
        [] {
            return identityOf(QStringLiteral(
                "AGE-SECRET-KEY-1FZPSGN8MG66WDLFLKC9EPLC8EDVP78JSQVDJMTWNFC9TKS2M3GRQZFFMWP"));
        },
        install, tools(scratch.path()));
    QCOMPARE(testsupport::failureOf(sync.backUpIdentity(
                 QStringLiteral("amber-copper-delta-falcon-garnet-harbor-island-juniper"))),
             QStringLiteral("HTTP 403: identity upload"));
    QCOMPARE(ports->log.size(), 1); // the upload request; no confirmation
    const HttpServerDouble::Request put = bucket.lastRequest();
    QCOMPARE(put.method, QByteArray("PUT"));
    // The length is declared up front and matches the body, so the upload is not sent in chunks of
    // unknown total.
    QCOMPARE(put.header("Content-Length").toLongLong(), put.body.size());
    // A presigned address can be signed over its headers, so a content type nobody signed could
    // make the bucket turn the upload down.
    QVERIFY(!put.hasHeader("Content-Type"));
    QVERIFY(put.body.startsWith("age-encryption.org/v1"));
    // A failed upload must not leave key material behind any more than a successful one.
    QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());

    // A download answered 404.
    const BackupDownload fetch = BackupRestoreClient::sessionDownload(&m_session);
    bucket.setDefaultResponse(HttpServerDouble::Response::withStatus(404));
    QCOMPARE(testsupport::failureOf(fetch(bucket.url(QStringLiteral("/get")).toString())),
             QStringLiteral("HTTP 404: download"));
    // Text that is no usable address gets the same wording as a missing one, with the text itself
    // where the object's name would stand, and not an HTTP status.
    QCOMPARE(testsupport::failureOf(fetch(QStringLiteral("not an address"))),
             QStringLiteral("restore did not return a URL for not an address"));
}

// The whole way back: fetch, decrypt with the stored identity, hand the plain text to the guest.
// The cipher text is made by calling age directly, so the restore is tested against age's format
// and not against the project's own encryption.
void TestBackupFlows::restoreDecryptsAndHandsTheArchiveOver()
{
    QTemporaryDir scratch;
    const QString identity = QStringLiteral(
        "AGE-SECRET-KEY-1FZPSGN8MG66WDLFLKC9EPLC8EDVP78JSQVDJMTWNFC9TKS2M3GRQZFFMWP");
    // Encrypted to that identity's recipient, as the guest does.
    const QString recipient =
        testsupport::waitFor(BackupIdentity::recipient(tools(scratch.path()), identity));
    QProcess age;
    age.start(QStringLiteral("/usr/bin/age"), {QStringLiteral("-r"), recipient});
    age.write("{\"format\":\"tarnwick-blueprint\"}");
    // Closing the channel tells age that its input is complete; without it age would go on waiting
    // and the ten seconds would run out.
    age.closeWriteChannel();
    QVERIFY(age.waitForFinished(10'000));
    const QByteArray cipher = age.readAllStandardOutput();

    auto ports = std::make_shared<ScriptedPorts>();
    // Two addresses for one object: the list of fetched addresses below shows that the first is
    // used and the second left alone.
    ports->downloads = {{QStringLiteral("latest.enc"), QStringLiteral("http://x/1")},
                        {QStringLiteral("latest.enc"), QStringLiteral("http://x/2")}};
    QStringList fetched;
    // The cipher text is captured by value and handed out again on each call, so the second
    // restore below works on the same bytes.
    const BackupDownload download = [&fetched, cipher](QString url) {
        fetched.append(url);
        return bytesOf(cipher);
    };
    const BackupRestoreClient restore(
        ports, ports, download, [identity] { return identityOf(identity); }, tools(scratch.path()));
    QCOMPARE(testsupport::waitFor(restore.runBlueprintRestore()),
             QStringList{QStringLiteral("blog")});
    QCOMPARE(fetched, QStringList{QStringLiteral("http://x/1")});
    QCOMPARE(ports->applied, QByteArray("{\"format\":\"tarnwick-blueprint\"}"));

    // Another identity cannot open it, and leaves nothing behind.
    const BackupRestoreClient other(
        ports, ports, download,
        [] { return identityOf(BackupRecovery::phraseIdentity(QStringLiteral("x-y"))); },
        tools(scratch.path()));
    // The phrase yields a well-formed key, only not the right one, so the failure comes from the
    // decryption and carries its prefix.
    const QString failure = testsupport::failureOf(other.runBlueprintRestore());
    QVERIFY2(failure.startsWith(QStringLiteral("restore decrypt failed: ")), qPrintable(failure));
    QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

// Runs without a display but with an application object, which the network calls need. The moc
// file is included below because the test class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestBackupFlows)
#include "tst_backupflows.moc"
