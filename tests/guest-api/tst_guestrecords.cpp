// Decoding of the guest records: strict, and lenient for Git. Their writers, equality and
// rules: tst_guestrecordrules.

#include "BucketAPIClient.h"

#include "guest-api/RunnerReservedPort.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>

namespace {

using Decoder = std::function<QJsonObject(const QByteArray&)>;

// Decodes the bytes as T and writes the record back, so one comparison covers both directions. A
// member that is read but not written, or the reverse, shows up as a difference. T needs support
// from BucketAPIClient::decode and a toJson() of its own.
template <typename T> QJsonObject roundTrip(const QByteArray& bytes)
{
    return BucketAPIClient::decode<T>(bytes).toJson();
}

// Maps a record's name to its round trip. Test rows hold plain data and cannot carry a template
// argument, so they name the type as text and decodeRow() looks it up here.
const QHash<QString, Decoder>& decoders()
{
    // Built once, on first use, and then shared by all rows. A record has to be entered here
    // before a row can name it; the key must match the row's text exactly.
    static const QHash<QString, Decoder> table{
        {QStringLiteral("ComposeStartProgress"), roundTrip<ComposeStartProgress>},
        {QStringLiteral("Health"), roundTrip<Health>},
        {QStringLiteral("BucketList"), roundTrip<BucketList>},
        {QStringLiteral("BucketStatus"), roundTrip<BucketStatus>},
        {QStringLiteral("HttpPortProbe"), roundTrip<HttpPortProbe>},
        {QStringLiteral("CreateBucketResponse"), roundTrip<CreateBucketResponse>},
        {QStringLiteral("SampleContentResponse"), roundTrip<SampleContentResponse>},
        {QStringLiteral("ShellSessionStart"), roundTrip<ShellSessionStart>},
        {QStringLiteral("ShellContainerList"), roundTrip<ShellContainerList>},
        {QStringLiteral("RunnerCreateRuntime"), roundTrip<RunnerCreateRuntime>},
        {QStringLiteral("GitConfig"), roundTrip<GitConfig>},
        {QStringLiteral("DeploymentRecord"), roundTrip<DeploymentRecord>},
        {QStringLiteral("GitDeploymentResponse"), roundTrip<GitDeploymentResponse>},
        {QStringLiteral("GitDeploymentList"), roundTrip<GitDeploymentList>},
        {QStringLiteral("ConfigValidation"), roundTrip<ConfigValidation>},
        {QStringLiteral("ComposeValidation"), roundTrip<ComposeValidation>},
        {QStringLiteral("ComposeActionResult"), roundTrip<ComposeActionResult>},
        {QStringLiteral("RunnerLogs"), roundTrip<RunnerLogs>},
        {QStringLiteral("DockerRuntimeStatus"), roundTrip<DockerRuntimeStatus>},
        {QStringLiteral("WasmRuntimeStatus"), roundTrip<WasmRuntimeStatus>},
        {QStringLiteral("PruneResult"), roundTrip<PruneResult>},
        {QStringLiteral("ActivityLogResponse"), roundTrip<ActivityLogResponse>},
        {QStringLiteral("StorageInfo"), roundTrip<StorageInfo>},
        {QStringLiteral("SharedVolumeReviewResponse"), roundTrip<SharedVolumeReviewResponse>},
        {QStringLiteral("HostVolumeList"), roundTrip<HostVolumeList>},
        {QStringLiteral("RunnerReservedPort"), roundTrip<RunnerReservedPort>},
    };
    return table;
}

// A row: the record, the reply, and either the record written back (what was read, with absent
// members left out and defaults filled in) or the decoding failure's text.
void ok(const char* name, const char* record, const char* reply, const char* decoded)
{
    QTest::newRow(name) << QString::fromLatin1(record) << QByteArray(reply) << QByteArray(decoded)
                        << QString();
}

// Adds a row that expects a decoding failure. A non-empty error is what marks it as such for
// decodeRow(), and the decoded column stays empty and unused. The text is compared in full,
// including the path to the key.
void fails(const char* name, const char* record, const char* reply, const char* error)
{
    QTest::newRow(name) << QString::fromLatin1(record) << QByteArray(reply) << QByteArray()
                        << QString::fromUtf8(error);
}

// Declares the columns for ok() and fails(). It has to run before the first row, and the order
// here must match the order in which those two stream their values.
void addColumns()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("decoded");
    QTest::addColumn<QString>("error");
}

// Keeps comparisons independent of key order and spacing. Text that does not parse gives an empty
// object, so the expected literals have to be well formed.
QJsonObject parse(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Most slots here share one body, decodeRow(), and differ only in their rows. The runner list test
// has columns and a body of its own because its cap is an extra input that BucketAPIClient::decode
// does not take in these tests.
class TestGuestRecords final : public QObject {
    Q_OBJECT
private slots:
    void startProgressAndShellRecords_data();
    void startProgressAndShellRecords() { decodeRow(); }
    void runnerRecords_data();
    void runnerRecords() { decodeRow(); }
    void gitRecordsAreLenientOnlyForMissingAndNull_data();
    void gitRecordsAreLenientOnlyForMissingAndNull() { decodeRow(); }
    void checkAndRuntimeRecords_data();
    void checkAndRuntimeRecords() { decodeRow(); }
    void storageRecords_data();
    void storageRecords() { decodeRow(); }
    void createRuntimeAndReservedPort_data();
    void createRuntimeAndReservedPort() { decodeRow(); }
    void runnerListIsReadUpToItsCap_data();
    void runnerListIsReadUpToItsCap();

private:
    void decodeRow();
};

// Runs one row: look up the decoder, apply it to the reply, then compare either the record written
// back or the failure. The Qt Test macros return from this function on failure, so nothing after a
// failed check runs.
void TestGuestRecords::decodeRow()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, decoded);
    QFETCH(QString, error);
    const Decoder decode = decoders().value(record);
    // An unlisted name yields an empty function from the hash. Calling it would throw
    // std::bad_function_call, so the row fails here first and shows the name.
    QVERIFY2(decode, qPrintable(record));
    try {
        const QJsonObject result = decode(reply);
        // A row that expects an error must not get this far. The message prints what was decoded,
        // which shows what the decoder accepted.
        if (!error.isEmpty())
            QFAIL(qPrintable(
                u"decoded although it should fail: " +
                QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact))));
        QCOMPARE(result, parse(decoded));
    } catch (const BucketAPIClient::ClientError& failure) {
        // Any client error ends up here, so the kind is checked first: only a decoding failure is
        // the right one. If a row made by ok() throws, its expected error is empty and the text
        // comparison fails, showing the actual message.
        QCOMPARE(failure.kind(), BucketAPIClient::ClientError::Kind::decoding);
        QCOMPARE(failure.text(), error);
    }
}

void TestGuestRecords::startProgressAndShellRecords_data()
{
    addColumns();
    const char* P = "ComposeStartProgress";
    // The unknown key "eta" is dropped without an error, so a reply may carry members this record
    // does not know. Since the result is written from the record, the key is gone from it.
    ok("progress: all fields, extra key ignored", P,
       R"({"bucketId":"b","stage":"pulling","percent":40,"detail":"layer 2","stalled":true,"eta":9})",
       R"({"bucketId":"b","stage":"pulling","percent":40,"detail":"layer 2","stalled":true})");
    ok("progress: detail missing", P, R"({"bucketId":"b","stage":"x","percent":0,"stalled":false})",
       R"({"bucketId":"b","stage":"x","percent":0,"stalled":false})");
    // For an optional member null and absent are the same, and both are written back as no key at
    // all.
    ok("progress: detail null", P,
       R"({"bucketId":"b","stage":"x","percent":0,"detail":null,"stalled":false})",
       R"({"bucketId":"b","stage":"x","percent":0,"stalled":false})");
    // The percentage is not range-checked: -1 comes through unchanged, unlike the counts and ports
    // of the Runner records, where negative numbers are refused.
    ok("progress: percent beyond 100 and negative kept", P,
       R"({"bucketId":"b","stage":"x","percent":-1,"stalled":false})",
       R"({"bucketId":"b","stage":"x","percent":-1,"stalled":false})");
    fails("progress: stalled missing", P, R"({"bucketId":"b","stage":"x","percent":0})",
          R"(key "stalled": is missing)");
    // An integer member takes no fraction and does not round it. The message quotes the number
    // found.
    fails("progress: fraction for percent", P,
          R"({"bucketId":"b","stage":"x","percent":12.5,"stalled":false})",
          R"(key "percent": expected an integer, found 12.5)");
    // A required member that is null gets a message of its own, distinct from that for an absent
    // key.
    fails("progress: stage null", P, R"({"bucketId":"b","stage":null,"percent":1,"stalled":false})",
          R"(key "stage": is null)");
    // Optional covers absence and null only. A value of the wrong type still fails the whole
    // record.
    fails("progress: detail of wrong type", P,
          R"({"bucketId":"b","stage":"x","percent":1,"detail":3,"stalled":false})",
          R"(key "detail": expected a string, found a number)");
    // A wrong type at the top has no key to name, so the message starts directly with what was
    // expected.
    fails("progress: not an object", P, R"([1])", "expected a JSON object, found an array");
    // An empty body is reported as such, not as a syntax error or a wrong type.
    fails("progress: empty body", P, "", "the reply is empty, not JSON");

    const char* S = "ShellSessionStart";
    ok("shell start", S, R"({"sessionId":"s1","container":"web","pid":4})",
       R"({"sessionId":"s1","container":"web"})");
    fails("shell start: container null", S, R"({"sessionId":"s1","container":null})",
          R"(key "container": is null)");
    fails("shell start: session id missing", S, R"({"container":"web"})",
          R"(key "sessionId": is missing)");
    ok("containers", "ShellContainerList", R"({"containers":["web","db"]})",
       R"({"containers":["web","db"]})");
    // The path in the message counts elements from zero, so the number after "web" is
    // containers[1].
    fails("containers: element of wrong type", "ShellContainerList", R"({"containers":["web",1]})",
          R"(key "containers[1]": expected a string, found a number)");
}

void TestGuestRecords::runnerRecords_data()
{
    addColumns();
    const char* H = "Health";
    // The uptime may be a fraction, while buckets and pendingRestarts must be whole numbers. The
    // key "version" is not part of the record and disappears.
    ok("health: without docker", H,
       R"({"status":"ok","buckets":2,"pendingRestarts":0,"uptime":12.5,"version":"x"})",
       R"({"status":"ok","buckets":2,"pendingRestarts":0,"uptime":12.5})");
    ok("health: docker null", H,
       R"({"status":"ok","buckets":2,"pendingRestarts":0,"uptime":1,"docker":null})",
       R"({"status":"ok","buckets":2,"pendingRestarts":0,"uptime":1})");
    // The docker object is kept although most of it is absent: its null error is dropped, and
    // available: false is a value and stays.
    ok("health: docker with some fields", H,
       R"({"status":"ok","buckets":0,"pendingRestarts":1,"uptime":1,"docker":{"available":false,"error":null}})",
       R"({"status":"ok","buckets":0,"pendingRestarts":1,"uptime":1,"docker":{"available":false}})");
    fails("health: uptime missing", H, R"({"status":"ok","buckets":2,"pendingRestarts":0})",
          R"(key "uptime": is missing)");
    fails("health: fraction for an integer", H,
          R"({"status":"ok","buckets":2.5,"pendingRestarts":0,"uptime":1})",
          R"(key "buckets": expected an integer, found 2.5)");
    // A nested member is named by its full path with dots, so a message leads straight to the
    // offending value.
    fails(
        "health: docker of wrong type inside", H,
        R"({"status":"ok","buckets":0,"pendingRestarts":0,"uptime":1,"docker":{"available":"yes"}})",
        R"(key "docker.available": expected a boolean, found a string)");

    const char* L = "BucketList";
    // A null autoStart or pocId and an absent type come out alike, as no key. The ports keep their
    // order.
    ok("list: optional members missing or null", L,
       R"({"buckets":[{"id":"a","name":"A","state":"running","instances":1,"ports":[8080,8081],"autoStart":null,"pocId":null}]})",
       R"({"buckets":[{"id":"a","name":"A","state":"running","instances":1,"ports":[8080,8081]}]})");
    ok("list: every member", L,
       R"({"buckets":[{"id":"a","name":"A","pocId":"p","type":"docker","state":"failed","instances":0,"ports":[],"autoStart":true}]})",
       R"({"buckets":[{"id":"a","name":"A","pocId":"p","type":"docker","state":"failed","instances":0,"ports":[],"autoStart":true}]})");
    // Strict decoding takes all or nothing: the first Runner is valid, yet the bad pocId of the
    // second discards it too. The index in the path tells which entry was at fault.
    fails(
        "list: pocId a number fails the whole list", L,
        R"({"buckets":[{"id":"a","name":"A","state":"s","instances":1,"ports":[]},{"id":"b","name":"B","pocId":7,"state":"s","instances":1,"ports":[]}]})",
        R"(key "buckets[1].pocId": expected a string, found a number)");
    fails("list: port a fraction", L,
          R"({"buckets":[{"id":"a","name":"A","state":"s","instances":1,"ports":[80.5]}]})",
          R"(key "buckets[0].ports[0]": expected an integer, found 80.5)");
    fails("list: key missing", L, R"({})", R"(key "buckets": is missing)");
    // Ports must lie in 1 to 65535. The valid 8080 before it does not save the list, and the path
    // points at the second element, ports[1].
    fails("list: port 0", L,
          R"({"buckets":[{"id":"a","name":"A","state":"s","instances":1,"ports":[8080,0]}]})",
          R"(key "buckets[0].ports[1]": integer 0 is out of range)");
    fails("list: port beyond 65535", L,
          R"({"buckets":[{"id":"a","name":"A","state":"s","instances":1,"ports":[65536]}]})",
          R"(key "buckets[0].ports[0]": integer 65536 is out of range)");
    // Both limits are inclusive. This row and the two before it pin the range from either side: 0
    // and 65536 fail, 1 and 65535 pass. Zero instances are allowed as well.
    ok("list: ports at both ends", L,
       R"({"buckets":[{"id":"a","name":"A","state":"s","instances":0,"ports":[1,65535]}]})",
       R"({"buckets":[{"id":"a","name":"A","state":"s","instances":0,"ports":[1,65535]}]})");
    // An instance count may be zero but not negative, which is reported as out of range and not as
    // a wrong type.
    fails("list: negative instances", L,
          R"({"buckets":[{"id":"a","name":"A","state":"s","instances":-1,"ports":[]}]})",
          R"(key "buckets[0].instances": integer -1 is out of range)");
    // A repeated key is an error instead of one value quietly winning. Otherwise it would depend
    // on the parser whether this Runner is "a" or "b".
    fails("list: a key given twice", L,
          R"({"buckets":[{"id":"a","name":"A","state":"s","instances":1,"ports":[],"id":"b"}]})",
          R"(key "buckets[0].id": is given more than once)");
    fails("health: negative Runner count", H,
          R"({"status":"ok","buckets":-2,"pendingRestarts":0,"uptime":1})",
          R"(key "buckets": integer -2 is out of range)");

    const char* B = "BucketStatus";
    // Instance number 0 is valid, and a crashed instance may have no port, so the null is accepted
    // and left out of the result.
    ok("status: instance with port null", B,
       R"({"id":"a","name":"A","instances":[{"instance":0,"desiredState":"running","actualState":"crashed","port":null,"uptime":3.5,"crashCount":2}]})",
       R"({"id":"a","name":"A","instances":[{"instance":0,"desiredState":"running","actualState":"crashed","uptime":3.5,"crashCount":2}]})");
    // Both states are required. The desired one cannot stand in for an absent actual state.
    fails("status: instance state missing", B,
          R"({"id":"a","name":"A","instances":[{"instance":0,"desiredState":"running"}]})",
          R"(key "instances[0].actualState": is missing)");

    ok("port probe", "HttpPortProbe", R"({"offset":1,"port":8081,"ok":false})",
       R"({"offset":1,"port":8081,"ok":false})");
    // The port rule is not special to lists: a probe and, two rows on, an instance are held to a
    // valid port too. Crash counts refuse negative numbers in the same way.
    fails("port probe: negative port", "HttpPortProbe", R"({"offset":0,"port":-80,"ok":true})",
          R"(key "port": integer -80 is out of range)");
    fails(
        "status: negative crash count", B,
        R"({"id":"a","name":"A","instances":[{"instance":0,"desiredState":"running","actualState":"crashed","crashCount":-1}]})",
        R"(key "instances[0].crashCount": integer -1 is out of range)");
    fails(
        "status: instance port beyond 65535", B,
        R"({"id":"a","name":"A","instances":[{"instance":0,"desiredState":"running","actualState":"running","port":70000}]})",
        R"(key "instances[0].port": integer 70000 is out of range)");

    const char* C = "CreateBucketResponse";
    ok("create: success", C,
       R"({"success":true,"bucket":{"id":"a","name":"A","type":"static","port":8080,"autoStarted":true}})",
       R"({"success":true,"bucket":{"id":"a","name":"A","type":"static","port":8080,"autoStarted":true}})");
    // The bucket is required whatever success says. A refusal that carries only a message
    // therefore counts as a decoding failure and not as a record with success false.
    fails("create: refused without bucket", C,
          R"({"success":false,"message":"Bucket name already exists"})",
          R"(key "bucket": is missing)");
    // Inside the bucket the port is required as well, in contrast to the port of an instance,
    // which may be null.
    fails("create: bucket port missing", C,
          R"({"success":true,"bucket":{"id":"a","name":"A","type":"static"}})",
          R"(key "bucket.port": is missing)");

    ok("sample content", "SampleContentResponse",
       R"({"success":true,"bucket":"a","type":"static","file":"index.html"})",
       R"({"success":true,"bucket":"a","type":"static","file":"index.html"})");
}

void TestGuestRecords::gitRecordsAreLenientOnlyForMissingAndNull_data()
{
    addColumns();
    const char* G = "GitConfig";
    // Every member of this record may be absent. Those with a default are filled in and written,
    // while the user name, token and interval have none and stay out.
    ok("config: empty object takes every default", G, "{}",
       R"({"gitUrl":"","branch":"main","subPath":"","outputDir":"","installCommand":"","buildCommand":"","enabled":true,"refresh":{"onHostStart":false}})");
    // Null is treated just like an absent key, so this reply gives the same record as the empty
    // object above, with enabled true although the reply says null.
    ok("config: nulls take the defaults", G,
       R"({"gitUrl":null,"branch":null,"enabled":null,"refresh":null,"gitToken":null})",
       R"({"gitUrl":"","branch":"main","subPath":"","outputDir":"","installCommand":"","buildCommand":"","enabled":true,"refresh":{"onHostStart":false}})");
    // Defaults replace only absent or null values. An empty branch is therefore kept and does not
    // turn into "main", and an empty token stays present. Within refresh the absent onHostStart is
    // filled in next to the given interval.
    ok("config: present values kept, empty branch stays empty", G,
       R"({"gitUrl":"https://x/r.git","branch":"","subPath":"web","outputDir":"dist","installCommand":"npm ci","buildCommand":"npm run build","enabled":false,"refresh":{"intervalMinutes":15},"gitUsername":"u","gitToken":""})",
       R"({"gitUrl":"https://x/r.git","branch":"","subPath":"web","outputDir":"dist","installCommand":"npm ci","buildCommand":"npm run build","enabled":false,"refresh":{"onHostStart":false,"intervalMinutes":15},"gitUsername":"u","gitToken":""})");
    // Leniency ends at the type: the text "true" is not converted to a boolean and fails the
    // record.
    fails("config: enabled as text", G, R"({"enabled":"true"})",
          R"(key "enabled": expected a boolean, found a string)");
    fails("config: interval a fraction", G, R"({"refresh":{"intervalMinutes":1.5}})",
          R"(key "refresh.intervalMinutes": expected an integer, found 1.5)");
    // The record accepts an empty object but not some other kind of JSON value, even a valid one.
    fails("config: not an object", G, R"("main")", "expected a JSON object, found a string");

    const char* D = "DeploymentRecord";
    // The absent status becomes "unknown" and the other texts become empty, so later code has no
    // absent members to handle.
    ok("deployment: empty object", D, "{}",
       R"({"deploymentId":"","commitHash":"","commitMessage":"","status":"unknown","timestamp":""})");
    // When both times are given, timestamp is used and deployedAt dropped: "t1", not "t2". The
    // empty status is a given value, so "unknown" does not replace it.
    ok("deployment: timestamp wins over deployedAt", D,
       R"({"deploymentId":"d","status":"","timestamp":"t1","deployedAt":"t2"})",
       R"({"deploymentId":"d","commitHash":"","commitMessage":"","status":"","timestamp":"t1"})");
    // The older of the two keys to be tried is irrelevant to the output: the time is written under
    // timestamp whichever key it was read from.
    ok("deployment: only deployedAt", D, R"({"deployedAt":"t2"})",
       R"({"deploymentId":"","commitHash":"","commitMessage":"","status":"unknown","timestamp":"t2"})");
    // A null timestamp counts as absent, so the fallback applies. Testing merely for the key's
    // existence would lose "t2".
    ok("deployment: timestamp null falls back to deployedAt", D,
       R"({"timestamp":null,"deployedAt":"t2"})",
       R"({"deploymentId":"","commitHash":"","commitMessage":"","status":"unknown","timestamp":"t2"})");
    fails("deployment: status of wrong type", D, R"({"status":1})",
          R"(key "status": expected a string, found a number)");

    const char* R = "GitDeploymentResponse";
    // The reply itself is strict, while the deployment inside it is lenient and gets its defaults.
    // The next two rows show the strict part: neither an absent success nor a null deployment is
    // forgiven.
    ok("refresh reply", R, R"({"success":false,"deployment":{"deploymentId":"d"}})",
       R"({"success":false,"deployment":{"deploymentId":"d","commitHash":"","commitMessage":"","status":"unknown","timestamp":""}})");
    fails("refresh reply: success missing", R, R"({"deployment":{}})",
          R"(key "success": is missing)");
    fails("refresh reply: deployment null", R, R"({"success":true,"deployment":null})",
          R"(key "deployment": is null)");
    ok("history: empty", "GitDeploymentList", R"({"deployments":[]})", R"({"deployments":[]})");
    // An empty history has to be stated as an empty list. Leaving the key out is an error, not
    // another way of saying there are no deployments.
    fails("history: key missing", "GitDeploymentList", "{}", R"(key "deployments": is missing)");
}

void TestGuestRecords::checkAndRuntimeRecords_data()
{
    addColumns();
    const char* CV = "ConfigValidation";
    // Absent warnings stay absent and do not become an empty list, so the written record shows
    // whether the reply had them.
    ok("config check: warnings missing", CV, R"({"valid":true,"errors":[]})",
       R"({"valid":true,"errors":[]})");
    ok("config check: warnings null", CV, R"({"valid":false,"errors":["e"],"warnings":null})",
       R"({"valid":false,"errors":["e"]})");
    ok("config check: warnings present", CV, R"({"valid":true,"errors":[],"warnings":["w"]})",
       R"({"valid":true,"errors":[],"warnings":["w"]})");
    // Errors are required, and null does not count as an empty list. The warnings of the same
    // record accept it, as two rows above.
    fails("config check: errors null", CV, R"({"valid":true,"errors":null})",
          R"(key "errors": is null)");

    const char* CO = "ComposeValidation";
    // Empty lists satisfy a required key and are written back as empty lists. The rows after it
    // show that omitting services or velmoraVars fails.
    ok("compose check: empty lists", CO,
       R"({"valid":true,"errors":[],"warnings":[],"services":[],"velmoraVars":[]})",
       R"({"valid":true,"errors":[],"warnings":[],"services":[],"velmoraVars":[]})");
    fails("compose check: velmoraVars missing", CO,
          R"({"valid":true,"errors":[],"warnings":[],"services":["web"]})",
          R"(key "velmoraVars": is missing)");
    fails("compose check: services missing", CO,
          R"({"valid":true,"errors":[],"warnings":[],"velmoraVars":[]})",
          R"(key "services": is missing)");

    ok("compose action: provisioning missing", "ComposeActionResult",
       R"({"success":true,"action":"down","output":"done"})",
       R"({"success":true,"action":"down","output":"done"})");
    // This record has no required member here, so a null output leaves nothing to write and the
    // result is an empty object.
    ok("logs: all optional", "RunnerLogs", R"({"output":null})", "{}");
    ok("docker runtime: error missing", "DockerRuntimeStatus",
       R"({"installed":false,"state":"installing"})",
       R"({"installed":false,"state":"installing"})");
    fails("docker runtime: state missing", "DockerRuntimeStatus", R"({"installed":true})",
          R"(key "state": is missing)");
    // Null ready is stored as absent, not as false. That difference matters to
    // WasmRuntimeStatus::isReady(), which then goes by success.
    ok("wasm runtime: ready null", "WasmRuntimeStatus", R"({"ready":null,"success":true})",
       R"({"success":true})");
    ok("prune: empty object", "PruneResult", "{}", "{}");
    // Byte counts are whole numbers; half a byte is refused instead of being cut to 0.
    fails("prune: fraction of bytes", "PruneResult", R"({"reclaimedBytes":0.5})",
          R"(key "reclaimedBytes": expected an integer, found 0.5)");

    const char* A = "ActivityLogResponse";
    ok("activity: empty", A, R"({"entries":[]})", R"({"entries":[]})");
    // A null bucketId is accepted for an entry that belongs to no bucket, and the key is then left
    // out.
    ok("activity: entry", A,
       R"({"entries":[{"timestamp":"2026-01-01T00:00:00Z","method":"GET","path":"/x","status":200,"bucketId":null,"message":"m"}]})",
       R"({"entries":[{"timestamp":"2026-01-01T00:00:00Z","method":"GET","path":"/x","status":200,"message":"m"}]})");
    // One bad entry discards the whole log, although the first entry is fine. The status "500" is
    // text, and text is not converted to a number.
    fails(
        "activity: one bad entry fails the log", A,
        R"({"entries":[{"timestamp":"t","method":"GET","path":"/","status":200,"message":"m"},{"timestamp":"t","method":"GET","path":"/","status":"500","message":"m"}]})",
        R"(key "entries[1].status": expected an integer, found a string)");
}

void TestGuestRecords::storageRecords_data()
{
    addColumns();
    const char* S = "StorageInfo";
    // The null root disk is dropped, while disk and dockerBytes are given and kept. The figures
    // come back exactly as sent.
    ok("storage: root disk null", S,
       R"({"disk":{"total":10,"used":4,"available":6},"rootDisk":null,"runners":[{"id":"a","name":"A","bytes":5}],"dockerBytes":7})",
       R"({"disk":{"total":10,"used":4,"available":6},"runners":[{"id":"a","name":"A","bytes":5}],"dockerBytes":7})");
    // The Runner list is required even when disk figures are present.
    fails("storage: runners missing", S, R"({"disk":{"total":1,"used":0,"available":1}})",
          R"(key "runners": is missing)");
    // A Runner's size has to be given. It does not default to 0, which would pass for a real
    // measurement.
    fails("storage: runner bytes missing", S,
          R"({"runners":[{"id":"a","name":"A","type":"static"}]})",
          R"(key "runners[0].bytes": is missing)");
    fails("storage: disk figure a fraction", S,
          R"({"rootDisk":{"total":1,"used":0.5,"available":1},"runners":[]})",
          R"(key "rootDisk.used": expected an integer, found 0.5)");

    const char* V = "SharedVolumeReviewResponse";
    // Covers a full reply with every level of nesting, so the mounts and authorized Runners have
    // to survive both reading and writing.
    ok("shared volumes", V,
       R"({"bucketId":"a","composeDigest":"d","volumes":[{"key":"media","requestedModes":["read-only"],"mounts":[{"service":"web","target":"/m","readOnly":true}],"exists":true,"folder":"/f","authorizedRunners":[{"runnerId":"b","name":"B","mode":"read-write"}]}]})",
       R"({"bucketId":"a","composeDigest":"d","volumes":[{"key":"media","requestedModes":["read-only"],"mounts":[{"service":"web","target":"/m","readOnly":true}],"exists":true,"folder":"/f","authorizedRunners":[{"runnerId":"b","name":"B","mode":"read-write"}]}]})");
    // The path carries an index for each list it passes through: first volume, first mount. The
    // absent readOnly is not assumed to be either value.
    fails(
        "shared volumes: mount readOnly missing", V,
        R"({"bucketId":"a","composeDigest":"d","volumes":[{"key":"k","requestedModes":[],"mounts":[{"service":"web","target":"/m"}],"exists":false,"folder":"/f","authorizedRunners":[]}]})",
        R"(key "volumes[0].mounts[0].readOnly": is missing)");

    const char* H = "HostVolumeList";
    ok("host volumes", H,
       R"({"bucketId":"a","hostVolumes":[{"key":"K","service":"web","target":"/d","readOnly":false,"guestPath":"/g"}]})",
       R"({"bucketId":"a","hostVolumes":[{"key":"K","service":"web","target":"/d","readOnly":false,"guestPath":"/g"}]})");
    // The text "false" is refused. Reading any non-empty text as true would turn this writable
    // mount into a read-only one.
    fails(
        "host volumes: readOnly a string", H,
        R"({"bucketId":"a","hostVolumes":[{"key":"K","service":"web","target":"/d","readOnly":"false","guestPath":"/g"}]})",
        R"(key "hostVolumes[0].readOnly": expected a boolean, found a string)");
}

void TestGuestRecords::createRuntimeAndReservedPort_data()
{
    addColumns();
    const char* R = "RunnerCreateRuntime";
    // An empty entry point is a given value and stays in the result, in line with the writer,
    // which leaves out absent members only.
    ok("runtime: all", R,
       R"({"mail":{"enabled":true,"genericEnv":false},"extraPorts":2,"entryPoint":""})",
       R"({"mail":{"enabled":true,"genericEnv":false},"extraPorts":2,"entryPoint":""})");
    ok("runtime: nulls are absent", R, R"({"mail":null,"extraPorts":null})", "{}");
    // Mail as a whole may be absent or null, but once it is given it must be complete. The absent
    // genericEnv does not default to false.
    fails("runtime: mail lacks genericEnv", R, R"({"mail":{"enabled":true}})",
          R"(key "mail.genericEnv": is missing)");

    const char* P = "RunnerReservedPort";
    // The label is optional and its null is dropped; the port, protocol and container port come
    // back unchanged.
    ok("reserved port", P, R"({"port":443,"protocolName":"tcp","containerPort":8080,"label":null})",
       R"({"port":443,"protocolName":"tcp","containerPort":8080})");
    fails("reserved port: container port missing", P, R"({"port":443,"protocolName":"udp"})",
          R"(key "containerPort": is missing)");
}

void TestGuestRecords::runnerListIsReadUpToItsCap_data()
{
    // Entries as "<id>" (a Runner), "!" (an entry that does not decode); the cap is 3.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<int>("duplicates");
    QTest::addColumn<int>("beyond");
    QTest::addColumn<QString>("error");
    // Splits at single spaces, so the rows can be written as short text. It cannot express an
    // empty list, because splitting an empty string gives one empty element.
    const auto list = [](const char* text) { return QString::fromLatin1(text).split(u' '); };
    QTest::newRow("whole") << list("a b") << list("a b") << 0 << 0 << QString();
    // The repeated "a" is counted and skipped without using up room under the cap. Four entries
    // are read, three are taken, and "c" still fits.
    QTest::newRow("an id twice: the first kept")
        << list("a b a c") << list("a b c") << 1 << 0 << QString();
    // Once "a b c" fill the cap, the remaining three entries are merely counted. The two bad ones
    // among them therefore cause no error.
    QTest::newRow("past the cap: counted, never read")
        << list("a b c d ! !") << list("a b c") << 0 << 3 << QString();
    // The bad entry is second, before three Runners have been taken, so it is decoded and fails
    // the whole list. The expected list and counts are not looked at in this row.
    QTest::newRow("a bad entry within the cap fails")
        << list("a ! b c") << QStringList() << 0 << 0
        << QStringLiteral("key \"buckets[1].id\": is missing");
    QStringList many;
    // The ids run from 0 to 49,999 and then repeat. The repeats lie far past the cap, so they add
    // to beyond and not to duplicates: 100,000 - 3 = 99,997 beyond, 0 duplicates.
    for (int i = 0; i < 100'000; ++i)
        many.append(QString::number(i % 50'000));
    QTest::newRow("100,000 entries") << many << list("0 1 2") << 0 << 99'997 << QString();
}

void TestGuestRecords::runnerListIsReadUpToItsCap()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, taken);
    QFETCH(int, duplicates);
    QFETCH(int, beyond);
    QFETCH(QString, error);
    QByteArrayList written;
    for (const QString& entry : entries) {
        // Builds the JSON by hand. Ids go in without escaping, so the rows must not use quotes or
        // backslashes in them. The "!" entry is valid JSON that lacks an id, which makes it fail
        // in decoding and not in parsing.
        written.append(entry == u"!" ? QByteArray(R"({"name": "no id"})")
                                     : R"({"id": ")" + entry.toUtf8() + R"(", "name": "r", )"
                                           R"("state": "stopped", "instances": 1, "ports": []})");
    }
    const QByteArray reply = R"({"buckets": [)" + written.join(',') + "]}";
    try {
        // Calls the record's own reader with the cap of 3 instead of going through
        // BucketAPIClient::decode. Failures therefore arrive as core::json::DecodingError and not
        // as ClientError.
        const BucketListing listing =
            BucketListing::fromJson(core::json::Object::parse(reply), 3);
        // Reaching this line in a row that expects an error means the bad entry was accepted.
        QVERIFY2(error.isEmpty(), "a list with a bad entry within the cap was taken");
        QStringList ids;
        for (const BucketSummary& runner : listing.buckets)
            ids.append(runner.id);
        // Compares ids in order, which shows that the listing keeps the reply's order and the
        // first occurrence of each id.
        QCOMPARE(ids, taken);
        QCOMPARE(listing.duplicates, qsizetype(duplicates));
        QCOMPARE(listing.beyond, qsizetype(beyond));
    } catch (const core::json::DecodingError& failure) {
        // In a row without an expected error the text is empty, so an unexpected failure is caught
        // by this comparison too.
        QCOMPARE(failure.description(), error);
    }
}

QTEST_GUILESS_MAIN(TestGuestRecords)

#include "tst_guestrecords.moc"
