// Decoding of the guest records (strict, and lenient for Git), their writers, equality and the
// small rules derived from them.

#include "BucketAPIClient.h"

#include "templates/RunnerReservedPort.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>

namespace {

using Decoder = std::function<QJsonObject(const QByteArray&)>;

template <typename T> QJsonObject roundTrip(const QByteArray& bytes)
{
    return BucketAPIClient::decode<T>(bytes).toJson();
}

const QHash<QString, Decoder>& decoders()
{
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

void fails(const char* name, const char* record, const char* reply, const char* error)
{
    QTest::newRow(name) << QString::fromLatin1(record) << QByteArray(reply) << QByteArray()
                        << QString::fromUtf8(error);
}

void addColumns()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("decoded");
    QTest::addColumn<QString>("error");
}

QJsonObject parse(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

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

    void stageLabels_data();
    void stageLabels();
    void rollupAndPortLabels();
    void sidebarPortLabel_data();
    void sidebarPortLabel();
    void equalityIsFieldByField();
    void runtimeOptionsWriteOnlyPresentMembers();
    void gitConfigWritesNoNulls();
    void wasmReadiness_data();
    void wasmReadiness();
    void activityEntryIdentity();
    void rootDiskWarning_data();
    void rootDiskWarning();
    void sharedVolumeModesAndCoverage();

private:
    void decodeRow();
};

void TestGuestRecords::decodeRow()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, decoded);
    QFETCH(QString, error);
    const Decoder decode = decoders().value(record);
    QVERIFY2(decode, qPrintable(record));
    try {
        const QJsonObject result = decode(reply);
        if (!error.isEmpty())
            QFAIL(qPrintable(
                u"decoded although it should fail: " +
                QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact))));
        QCOMPARE(result, parse(decoded));
    } catch (const BucketAPIClient::ClientError& failure) {
        QCOMPARE(failure.kind(), BucketAPIClient::ClientError::Kind::decoding);
        QCOMPARE(failure.text(), error);
    }
}

void TestGuestRecords::startProgressAndShellRecords_data()
{
    addColumns();
    const char* P = "ComposeStartProgress";
    ok("progress: all fields, extra key ignored", P,
       R"({"bucketId":"b","stage":"pulling","percent":40,"detail":"layer 2","stalled":true,"eta":9})",
       R"({"bucketId":"b","stage":"pulling","percent":40,"detail":"layer 2","stalled":true})");
    ok("progress: detail missing", P, R"({"bucketId":"b","stage":"x","percent":0,"stalled":false})",
       R"({"bucketId":"b","stage":"x","percent":0,"stalled":false})");
    ok("progress: detail null", P,
       R"({"bucketId":"b","stage":"x","percent":0,"detail":null,"stalled":false})",
       R"({"bucketId":"b","stage":"x","percent":0,"stalled":false})");
    ok("progress: percent beyond 100 and negative kept", P,
       R"({"bucketId":"b","stage":"x","percent":-1,"stalled":false})",
       R"({"bucketId":"b","stage":"x","percent":-1,"stalled":false})");
    fails("progress: stalled missing", P, R"({"bucketId":"b","stage":"x","percent":0})",
          R"(key "stalled": is missing)");
    fails("progress: fraction for percent", P,
          R"({"bucketId":"b","stage":"x","percent":12.5,"stalled":false})",
          R"(key "percent": expected an integer, found 12.5)");
    fails("progress: stage null", P, R"({"bucketId":"b","stage":null,"percent":1,"stalled":false})",
          R"(key "stage": is null)");
    fails("progress: detail of wrong type", P,
          R"({"bucketId":"b","stage":"x","percent":1,"detail":3,"stalled":false})",
          R"(key "detail": expected a string, found a number)");
    fails("progress: not an object", P, R"([1])", "expected a JSON object, found an array");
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
    fails("containers: element of wrong type", "ShellContainerList", R"({"containers":["web",1]})",
          R"(key "containers[1]": expected a string, found a number)");
}

void TestGuestRecords::runnerRecords_data()
{
    addColumns();
    const char* H = "Health";
    ok("health: without docker", H,
       R"({"status":"ok","buckets":2,"pendingRestarts":0,"uptime":12.5,"version":"x"})",
       R"({"status":"ok","buckets":2,"pendingRestarts":0,"uptime":12.5})");
    ok("health: docker null", H,
       R"({"status":"ok","buckets":2,"pendingRestarts":0,"uptime":1,"docker":null})",
       R"({"status":"ok","buckets":2,"pendingRestarts":0,"uptime":1})");
    ok("health: docker with some fields", H,
       R"({"status":"ok","buckets":0,"pendingRestarts":1,"uptime":1,"docker":{"available":false,"error":null}})",
       R"({"status":"ok","buckets":0,"pendingRestarts":1,"uptime":1,"docker":{"available":false}})");
    fails("health: uptime missing", H, R"({"status":"ok","buckets":2,"pendingRestarts":0})",
          R"(key "uptime": is missing)");
    fails("health: fraction for an integer", H,
          R"({"status":"ok","buckets":2.5,"pendingRestarts":0,"uptime":1})",
          R"(key "buckets": expected an integer, found 2.5)");
    fails(
        "health: docker of wrong type inside", H,
        R"({"status":"ok","buckets":0,"pendingRestarts":0,"uptime":1,"docker":{"available":"yes"}})",
        R"(key "docker.available": expected a boolean, found a string)");

    const char* L = "BucketList";
    ok("list: optional members missing or null", L,
       R"({"buckets":[{"id":"a","name":"A","state":"running","instances":1,"ports":[8080,8081],"autoStart":null,"pocId":null}]})",
       R"({"buckets":[{"id":"a","name":"A","state":"running","instances":1,"ports":[8080,8081]}]})");
    ok("list: every member", L,
       R"({"buckets":[{"id":"a","name":"A","pocId":"p","type":"docker","state":"failed","instances":0,"ports":[],"autoStart":true}]})",
       R"({"buckets":[{"id":"a","name":"A","pocId":"p","type":"docker","state":"failed","instances":0,"ports":[],"autoStart":true}]})");
    fails(
        "list: pocId a number fails the whole list", L,
        R"({"buckets":[{"id":"a","name":"A","state":"s","instances":1,"ports":[]},{"id":"b","name":"B","pocId":7,"state":"s","instances":1,"ports":[]}]})",
        R"(key "buckets[1].pocId": expected a string, found a number)");
    fails("list: port a fraction", L,
          R"({"buckets":[{"id":"a","name":"A","state":"s","instances":1,"ports":[80.5]}]})",
          R"(key "buckets[0].ports[0]": expected an integer, found 80.5)");
    fails("list: key missing", L, R"({})", R"(key "buckets": is missing)");
    fails("list: port 0", L,
          R"({"buckets":[{"id":"a","name":"A","state":"s","instances":1,"ports":[8080,0]}]})",
          R"(key "buckets[0].ports[1]": integer 0 is out of range)");
    fails("list: port beyond 65535", L,
          R"({"buckets":[{"id":"a","name":"A","state":"s","instances":1,"ports":[65536]}]})",
          R"(key "buckets[0].ports[0]": integer 65536 is out of range)");
    ok("list: ports at both ends", L,
       R"({"buckets":[{"id":"a","name":"A","state":"s","instances":0,"ports":[1,65535]}]})",
       R"({"buckets":[{"id":"a","name":"A","state":"s","instances":0,"ports":[1,65535]}]})");
    fails("list: negative instances", L,
          R"({"buckets":[{"id":"a","name":"A","state":"s","instances":-1,"ports":[]}]})",
          R"(key "buckets[0].instances": integer -1 is out of range)");
    fails("list: a key given twice", L,
          R"({"buckets":[{"id":"a","name":"A","state":"s","instances":1,"ports":[],"id":"b"}]})",
          R"(key "buckets[0].id": is given more than once)");
    fails("health: negative Runner count", H,
          R"({"status":"ok","buckets":-2,"pendingRestarts":0,"uptime":1})",
          R"(key "buckets": integer -2 is out of range)");

    const char* B = "BucketStatus";
    ok("status: instance with port null", B,
       R"({"id":"a","name":"A","instances":[{"instance":0,"desiredState":"running","actualState":"crashed","port":null,"uptime":3.5,"crashCount":2}]})",
       R"({"id":"a","name":"A","instances":[{"instance":0,"desiredState":"running","actualState":"crashed","uptime":3.5,"crashCount":2}]})");
    fails("status: instance state missing", B,
          R"({"id":"a","name":"A","instances":[{"instance":0,"desiredState":"running"}]})",
          R"(key "instances[0].actualState": is missing)");

    ok("port probe", "HttpPortProbe", R"({"offset":1,"port":8081,"ok":false})",
       R"({"offset":1,"port":8081,"ok":false})");
    fails("port probe: negative port", "HttpPortProbe", R"({"offset":0,"port":-80,"ok":true})",
          R"(key "port": integer -80 is out of range)");
    fails("status: negative crash count", B,
          R"({"id":"a","name":"A","instances":[{"instance":0,"desiredState":"running","actualState":"crashed","crashCount":-1}]})",
          R"(key "instances[0].crashCount": integer -1 is out of range)");
    fails("status: instance port beyond 65535", B,
          R"({"id":"a","name":"A","instances":[{"instance":0,"desiredState":"running","actualState":"running","port":70000}]})",
          R"(key "instances[0].port": integer 70000 is out of range)");

    const char* C = "CreateBucketResponse";
    ok("create: success", C,
       R"({"success":true,"bucket":{"id":"a","name":"A","type":"static","port":8080,"autoStarted":true}})",
       R"({"success":true,"bucket":{"id":"a","name":"A","type":"static","port":8080,"autoStarted":true}})");
    fails("create: refused without bucket", C,
          R"({"success":false,"message":"Bucket name already exists"})",
          R"(key "bucket": is missing)");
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
    ok("config: empty object takes every default", G, "{}",
       R"({"gitUrl":"","branch":"main","subPath":"","outputDir":"","installCommand":"","buildCommand":"","enabled":true,"refresh":{"onHostStart":false}})");
    ok("config: nulls take the defaults", G,
       R"({"gitUrl":null,"branch":null,"enabled":null,"refresh":null,"gitToken":null})",
       R"({"gitUrl":"","branch":"main","subPath":"","outputDir":"","installCommand":"","buildCommand":"","enabled":true,"refresh":{"onHostStart":false}})");
    ok("config: present values kept, empty branch stays empty", G,
       R"({"gitUrl":"https://x/r.git","branch":"","subPath":"web","outputDir":"dist","installCommand":"npm ci","buildCommand":"npm run build","enabled":false,"refresh":{"intervalMinutes":15},"gitUsername":"u","gitToken":""})",
       R"({"gitUrl":"https://x/r.git","branch":"","subPath":"web","outputDir":"dist","installCommand":"npm ci","buildCommand":"npm run build","enabled":false,"refresh":{"onHostStart":false,"intervalMinutes":15},"gitUsername":"u","gitToken":""})");
    fails("config: enabled as text", G, R"({"enabled":"true"})",
          R"(key "enabled": expected a boolean, found a string)");
    fails("config: interval a fraction", G, R"({"refresh":{"intervalMinutes":1.5}})",
          R"(key "refresh.intervalMinutes": expected an integer, found 1.5)");
    fails("config: not an object", G, R"("main")", "expected a JSON object, found a string");

    const char* D = "DeploymentRecord";
    ok("deployment: empty object", D, "{}",
       R"({"deploymentId":"","commitHash":"","commitMessage":"","status":"unknown","timestamp":""})");
    ok("deployment: timestamp wins over deployedAt", D,
       R"({"deploymentId":"d","status":"","timestamp":"t1","deployedAt":"t2"})",
       R"({"deploymentId":"d","commitHash":"","commitMessage":"","status":"","timestamp":"t1"})");
    ok("deployment: only deployedAt", D, R"({"deployedAt":"t2"})",
       R"({"deploymentId":"","commitHash":"","commitMessage":"","status":"unknown","timestamp":"t2"})");
    ok("deployment: timestamp null falls back to deployedAt", D,
       R"({"timestamp":null,"deployedAt":"t2"})",
       R"({"deploymentId":"","commitHash":"","commitMessage":"","status":"unknown","timestamp":"t2"})");
    fails("deployment: status of wrong type", D, R"({"status":1})",
          R"(key "status": expected a string, found a number)");

    const char* R = "GitDeploymentResponse";
    ok("refresh reply", R, R"({"success":false,"deployment":{"deploymentId":"d"}})",
       R"({"success":false,"deployment":{"deploymentId":"d","commitHash":"","commitMessage":"","status":"unknown","timestamp":""}})");
    fails("refresh reply: success missing", R, R"({"deployment":{}})",
          R"(key "success": is missing)");
    fails("refresh reply: deployment null", R, R"({"success":true,"deployment":null})",
          R"(key "deployment": is null)");
    ok("history: empty", "GitDeploymentList", R"({"deployments":[]})", R"({"deployments":[]})");
    fails("history: key missing", "GitDeploymentList", "{}", R"(key "deployments": is missing)");
}

void TestGuestRecords::checkAndRuntimeRecords_data()
{
    addColumns();
    const char* CV = "ConfigValidation";
    ok("config check: warnings missing", CV, R"({"valid":true,"errors":[]})",
       R"({"valid":true,"errors":[]})");
    ok("config check: warnings null", CV, R"({"valid":false,"errors":["e"],"warnings":null})",
       R"({"valid":false,"errors":["e"]})");
    ok("config check: warnings present", CV, R"({"valid":true,"errors":[],"warnings":["w"]})",
       R"({"valid":true,"errors":[],"warnings":["w"]})");
    fails("config check: errors null", CV, R"({"valid":true,"errors":null})",
          R"(key "errors": is null)");

    const char* CO = "ComposeValidation";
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
    ok("logs: all optional", "RunnerLogs", R"({"output":null})", "{}");
    ok("docker runtime: error missing", "DockerRuntimeStatus",
       R"({"installed":false,"state":"installing"})",
       R"({"installed":false,"state":"installing"})");
    fails("docker runtime: state missing", "DockerRuntimeStatus", R"({"installed":true})",
          R"(key "state": is missing)");
    ok("wasm runtime: ready null", "WasmRuntimeStatus", R"({"ready":null,"success":true})",
       R"({"success":true})");
    ok("prune: empty object", "PruneResult", "{}", "{}");
    fails("prune: fraction of bytes", "PruneResult", R"({"reclaimedBytes":0.5})",
          R"(key "reclaimedBytes": expected an integer, found 0.5)");

    const char* A = "ActivityLogResponse";
    ok("activity: empty", A, R"({"entries":[]})", R"({"entries":[]})");
    ok("activity: entry", A,
       R"({"entries":[{"timestamp":"2026-01-01T00:00:00Z","method":"GET","path":"/x","status":200,"bucketId":null,"message":"m"}]})",
       R"({"entries":[{"timestamp":"2026-01-01T00:00:00Z","method":"GET","path":"/x","status":200,"message":"m"}]})");
    fails(
        "activity: one bad entry fails the log", A,
        R"({"entries":[{"timestamp":"t","method":"GET","path":"/","status":200,"message":"m"},{"timestamp":"t","method":"GET","path":"/","status":"500","message":"m"}]})",
        R"(key "entries[1].status": expected an integer, found a string)");
}

void TestGuestRecords::storageRecords_data()
{
    addColumns();
    const char* S = "StorageInfo";
    ok("storage: root disk null", S,
       R"({"disk":{"total":10,"used":4,"available":6},"rootDisk":null,"runners":[{"id":"a","name":"A","bytes":5}],"dockerBytes":7})",
       R"({"disk":{"total":10,"used":4,"available":6},"runners":[{"id":"a","name":"A","bytes":5}],"dockerBytes":7})");
    fails("storage: runners missing", S, R"({"disk":{"total":1,"used":0,"available":1}})",
          R"(key "runners": is missing)");
    fails("storage: runner bytes missing", S,
          R"({"runners":[{"id":"a","name":"A","type":"static"}]})",
          R"(key "runners[0].bytes": is missing)");
    fails("storage: disk figure a fraction", S,
          R"({"rootDisk":{"total":1,"used":0.5,"available":1},"runners":[]})",
          R"(key "rootDisk.used": expected an integer, found 0.5)");

    const char* V = "SharedVolumeReviewResponse";
    ok("shared volumes", V,
       R"({"bucketId":"a","composeDigest":"d","volumes":[{"key":"media","requestedModes":["read-only"],"mounts":[{"service":"web","target":"/m","readOnly":true}],"exists":true,"folder":"/f","authorizedRunners":[{"runnerId":"b","name":"B","mode":"read-write"}]}]})",
       R"({"bucketId":"a","composeDigest":"d","volumes":[{"key":"media","requestedModes":["read-only"],"mounts":[{"service":"web","target":"/m","readOnly":true}],"exists":true,"folder":"/f","authorizedRunners":[{"runnerId":"b","name":"B","mode":"read-write"}]}]})");
    fails(
        "shared volumes: mount readOnly missing", V,
        R"({"bucketId":"a","composeDigest":"d","volumes":[{"key":"k","requestedModes":[],"mounts":[{"service":"web","target":"/m"}],"exists":false,"folder":"/f","authorizedRunners":[]}]})",
        R"(key "volumes[0].mounts[0].readOnly": is missing)");

    const char* H = "HostVolumeList";
    ok("host volumes", H,
       R"({"bucketId":"a","hostVolumes":[{"key":"K","service":"web","target":"/d","readOnly":false,"guestPath":"/g"}]})",
       R"({"bucketId":"a","hostVolumes":[{"key":"K","service":"web","target":"/d","readOnly":false,"guestPath":"/g"}]})");
    fails(
        "host volumes: readOnly a string", H,
        R"({"bucketId":"a","hostVolumes":[{"key":"K","service":"web","target":"/d","readOnly":"false","guestPath":"/g"}]})",
        R"(key "hostVolumes[0].readOnly": expected a boolean, found a string)");
}

void TestGuestRecords::createRuntimeAndReservedPort_data()
{
    addColumns();
    const char* R = "RunnerCreateRuntime";
    ok("runtime: all", R,
       R"({"mail":{"enabled":true,"genericEnv":false},"extraPorts":2,"entryPoint":""})",
       R"({"mail":{"enabled":true,"genericEnv":false},"extraPorts":2,"entryPoint":""})");
    ok("runtime: nulls are absent", R, R"({"mail":null,"extraPorts":null})", "{}");
    fails("runtime: mail lacks genericEnv", R, R"({"mail":{"enabled":true}})",
          R"(key "mail.genericEnv": is missing)");

    const char* P = "RunnerReservedPort";
    ok("reserved port", P, R"({"port":443,"protocolName":"tcp","containerPort":8080,"label":null})",
       R"({"port":443,"protocolName":"tcp","containerPort":8080})");
    fails("reserved port: container port missing", P, R"({"port":443,"protocolName":"udp"})",
          R"(key "containerPort": is missing)");
}

void TestGuestRecords::stageLabels_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("utf8Bytes");
    QTest::newRow("preparing") << "preparing" << QStringLiteral("Preparing\u2026") << 12;
    QTest::newRow("pulling") << "pulling" << QStringLiteral("Downloading image\u2026") << 20;
    QTest::newRow("creating") << "creating" << QStringLiteral("Creating container\u2026") << 21;
    QTest::newRow("starting") << "starting" << QStringLiteral("Starting\u2026") << 11;
    QTest::newRow("ready") << "ready"
                           << QStringLiteral(
                                  "Started \u2014 waiting for it to finish booting\u2026")
                           << 47;
    QTest::newRow("error") << "error" << QStringLiteral("Failed") << 6;
    QTest::newRow("idle") << "idle" << QStringLiteral("Preparing\u2026") << 12;
    QTest::newRow("other case") << "Pulling" << QStringLiteral("Preparing\u2026") << 12;
    QTest::newRow("empty") << "" << QStringLiteral("Preparing\u2026") << 12;
}

void TestGuestRecords::stageLabels()
{
    QFETCH(QString, stage);
    QFETCH(QString, label);
    QFETCH(int, utf8Bytes);
    const ComposeStartProgress progress{QStringLiteral("b"), stage, 0, std::nullopt, false};
    QCOMPARE(progress.stageLabel(), label);
    QCOMPARE(progress.stageLabel().toUtf8().size(), utf8Bytes);
}

void TestGuestRecords::rollupAndPortLabels()
{
    BucketSummary summary{
        QStringLiteral("a"), QStringLiteral("A"), {}, {}, QStringLiteral("degraded"), 1, {}, {}};
    QCOMPARE(summary.rollup(), RollupState::degraded);
    summary.state = QStringLiteral("Running");
    QCOMPARE(summary.rollup(), RollupState::unknown);
    summary.state = QString();
    QCOMPARE(summary.rollup(), RollupState::unknown);
    QCOMPARE(summary.portLabel(), QString());
    summary.ports = {8080, 8081};
    QCOMPARE(summary.portLabel(), QStringLiteral(":8080"));

    QCOMPARE(rollupStateFromRawValue(QStringLiteral("stopped")), RollupState::stopped);
    QCOMPARE(rollupStateFromRawValue(QStringLiteral("crashed")), std::nullopt);
    QCOMPARE(rawValue(RollupState::failed), QStringLiteral("failed"));
    QCOMPARE(qHash(RollupState::running, 7), qHash(QStringLiteral("running"), 7));

    BucketInstance instance{};
    QCOMPARE(instance.portLabel(), QStringLiteral("\u2014"));
    instance.port = -5;
    QCOMPARE(instance.portLabel(), QStringLiteral(":-5"));
    instance.instance = 3;
    QCOMPARE(instance.id(), 3);
}

void TestGuestRecords::sidebarPortLabel_data()
{
    QTest::addColumn<QList<qint64>>("internal");
    QTest::addColumn<QList<qint64>>("reserved");
    QTest::addColumn<QString>("label");
    QTest::newRow("reserved wins")
        << QList<qint64>{8080} << QList<qint64>{443, 444} << QStringLiteral(":443");
    QTest::newRow("internal only")
        << QList<qint64>{8080, 8081} << QList<qint64>{} << QStringLiteral(":8080");
    QTest::newRow("none") << QList<qint64>{} << QList<qint64>{} << QString();
}

void TestGuestRecords::sidebarPortLabel()
{
    QFETCH(QList<qint64>, internal);
    QFETCH(QList<qint64>, reserved);
    QFETCH(QString, label);
    QList<RunnerReservedPort> ports;
    for (qint64 port : reserved)
        ports.append({port, QStringLiteral("tcp"), 8080, {}, {}});
    QCOMPARE(::sidebarPortLabel(internal, ports), label);
}

void TestGuestRecords::equalityIsFieldByField()
{
    ComposeStartProgress a = ComposeStartProgress::idle(QStringLiteral("b"));
    ComposeStartProgress b = a;
    QCOMPARE(a, b);
    b.detail = QString();
    QVERIFY(a != b); // absent differs from the empty text

    const QByteArray list =
        R"({"buckets":[{"id":"a","name":"A","state":"running","instances":1,"ports":[1,2]}]})";
    const BucketList first = BucketAPIClient::decode<BucketList>(list);
    QCOMPARE(BucketAPIClient::decode<BucketList>(list), first);
    QByteArray reordered = list;
    reordered.replace("[1,2]", "[2,1]");
    QVERIFY(BucketAPIClient::decode<BucketList>(reordered) != first);

    const ComposeStartProgress idle = ComposeStartProgress::idle(QStringLiteral("x"));
    QCOMPARE(idle.toJson(),
             parse("{\"bucketId\":\"x\",\"stage\":\"idle\",\"percent\":0,\"stalled\":false}"));
}

void TestGuestRecords::runtimeOptionsWriteOnlyPresentMembers()
{
    QCOMPARE(RunnerCreateRuntime::withMail(false, true), std::nullopt);
    const auto mail = RunnerCreateRuntime::withMail(true, false);
    QVERIFY(mail);
    QCOMPARE(mail->jsonObject(), parse("{\"mail\":{\"enabled\":true,\"genericEnv\":false}}"));
    QCOMPARE(RunnerCreateRuntime::withExtraPorts(2, std::nullopt).jsonObject(),
             parse("{\"extraPorts\":2}"));
    QCOMPARE(
        RunnerCreateRuntime::withExtraPorts(0, RunnerMailConfiguration{true, true}).jsonObject(),
        parse("{\"extraPorts\":0,\"mail\":{\"enabled\":true,\"genericEnv\":true}}"));
    QCOMPARE(RunnerCreateRuntime{}.jsonObject(), QJsonObject());
    QCOMPARE((RunnerCreateRuntime{{}, {}, QString()}.jsonObject()), parse("{\"entryPoint\":\"\"}"));
}

void TestGuestRecords::gitConfigWritesNoNulls()
{
    GitConfig config;
    config.gitUrl = QStringLiteral("https://example.test/r.git");
    QCOMPARE(
        config.toJson(),
        parse("{\"gitUrl\":\"https://example.test/"
              "r.git\",\"branch\":\"main\",\"subPath\":\"\",\"outputDir\":\"\",\"installCommand\":"
              "\"\",\"buildCommand\":\"\",\"enabled\":true,\"refresh\":{\"onHostStart\":false}}"));
    config.gitToken = QString();
    config.refresh.intervalMinutes = 30;
    const QJsonObject written = config.toJson();
    QCOMPARE(written.value(QStringLiteral("gitToken")), QJsonValue(QString()));
    QCOMPARE(written.value(QStringLiteral("refresh")).toObject(),
             parse("{\"onHostStart\":false,\"intervalMinutes\":30}"));
    QVERIFY(!written.contains(QStringLiteral("gitUsername")));
    // What is written reads back as the same record.
    QCOMPARE(GitConfig::fromJson(core::json::Object(written)), config);
}

void TestGuestRecords::wasmReadiness_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ready");
    QTest::newRow("empty") << QByteArray("{}") << false;
    QTest::newRow("success only") << QByteArray(R"({"success":true})") << true;
    QTest::newRow("ready false decides")
        << QByteArray(R"({"ready":false,"success":true})") << false;
    QTest::newRow("ready null") << QByteArray(R"({"ready":null,"success":true})") << true;
    QTest::newRow("ready true") << QByteArray(R"({"ready":true,"success":false})") << true;
}

void TestGuestRecords::wasmReadiness()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ready);
    QCOMPARE(BucketAPIClient::decode<WasmRuntimeStatus>(reply).isReady(), ready);
}

void TestGuestRecords::activityEntryIdentity()
{
    ActivityLogEntry entry{QStringLiteral("t"), QStringLiteral("POST"), QStringLiteral("/p"), 500,
                           QStringLiteral("a"), QStringLiteral("boom")};
    QCOMPARE(entry.id(), QStringLiteral("t|POST|/p|500|boom"));
    ActivityLogEntry other = entry;
    other.bucketId = std::nullopt;
    QCOMPARE(other.id(), entry.id());
    other.status = -1;
    QCOMPARE(other.id(), QStringLiteral("t|POST|/p|-1|boom"));
}

void TestGuestRecords::rootDiskWarning_data()
{
    QTest::addColumn<qint64>("available");
    QTest::addColumn<QString>("warning");
    const auto text = [](const char* mb) -> QString {
        return u"System disk nearly full \u2014 " + QString::fromLatin1(mb) +
               u" MB left for app images. Delete unused Runners to free space.";
    };
    QTest::newRow("1.5 GiB") << qint64(1'610'612'736) << QString();
    QTest::newRow("one byte less") << qint64(1'610'612'735) << text("1535");
    QTest::newRow("500 MB") << qint64(524'288'000) << text("500");
    QTest::newRow("under 1 MB") << qint64(1'048'575) << text("0");
}

void TestGuestRecords::rootDiskWarning()
{
    QFETCH(qint64, available);
    QFETCH(QString, warning);
    StorageInfo info;
    QCOMPARE(info.rootDiskWarning(), std::nullopt);
    info.rootDisk = DiskUsage{10'000'000'000, 0, available};
    QCOMPARE(info.rootDiskWarning().value_or(QString()), warning);
}

void TestGuestRecords::sharedVolumeModesAndCoverage()
{
    const auto request = [](QStringList modes, QList<SharedVolumeAuthorizedRunner> grants) {
        return SharedVolumeRequest{QStringLiteral("k"),  std::move(modes), {}, true,
                                   QStringLiteral("/f"), std::move(grants)};
    };
    const QString ro = QStringLiteral("read-only");
    const QString rw = QStringLiteral("read-write");
    QCOMPARE(request({ro, rw}, {}).effectiveMode(), rw);
    QCOMPARE(request({ro}, {}).effectiveMode(), ro);
    QCOMPARE(request({}, {}).effectiveMode(), ro);
    QCOMPARE(request({QStringLiteral("Read-Write")}, {}).effectiveMode(), ro);

    const SharedVolumeAuthorizedRunner roGrant{QStringLiteral("me"), QStringLiteral("Me"), ro};
    const SharedVolumeAuthorizedRunner rwGrant{QStringLiteral("me"), QStringLiteral("Me"), rw};
    const SharedVolumeAuthorizedRunner otherGrant{QStringLiteral("you"), QStringLiteral("You"), rw};
    const QString me = QStringLiteral("me");
    QVERIFY(request({ro}, {roGrant}).isCovered(me));
    QVERIFY(!request({ro, rw}, {roGrant}).isCovered(me));
    QVERIFY(request({ro}, {rwGrant}).isCovered(me));
    QVERIFY(request({rw}, {rwGrant}).isCovered(me));
    QVERIFY(!request({ro}, {otherGrant}).isCovered(me));
    // Only the first grant for the Runner counts.
    QVERIFY(!request({rw}, {roGrant, rwGrant}).isCovered(me));
}

QTEST_GUILESS_MAIN(TestGuestRecords)
#include "tst_guestrecords.moc"
