/*
 * Builds the table that drives the client tests: a row holds a call on BucketService, the canned
 * reply, the request expected on the wire and the result as JSON. The same record constants are
 * used in replies and in expected results, so a record has to survive being decoded and encoded
 * again. Calls that hand back nothing yield a JSON null, written "null" in the row. The table is
 * built on the first call and shared by reference, and tests refer to its rows by position.
 */
#include "OperationCases.h"

namespace guesttest {

namespace {

const QString kPoc = QStringLiteral("local");
// The space is deliberate: it must reach the guest as %20, as in "b%201". The session id below
// does the same for its own path segment.
const QString kId = QStringLiteral("b 1");
const QString kSession = QStringLiteral("s 1");
const QString kName = QStringLiteral("Blog");
const QString kType = QStringLiteral("static");
const QString kVersion = QStringLiteral("1");
const QString kContent = QStringLiteral("services: {}");
const QString kAction = QStringLiteral("down");
const QString kCommand = QStringLiteral("sh");
// Ends in a line feed, which has to travel as the JSON escape \n in the shellWrite body.
const QString kText = QStringLiteral("ls -l\n");
// The slash belongs to the key, so it must be sent as %2F; sent plainly it would split the key
// into two path segments.
const QString kKeyWithSlash = QStringLiteral("media/x");
const QString kKey = QStringLiteral("media");
const QString kMode = QStringLiteral("read-write");
const QString kDigest = QStringLiteral("d1");
// The uneven spacing matters: a client that parsed this and wrote it out again would send other
// bytes, which the validateConfig row detects by comparing the raw body.
const QByteArray kConfigBytes = QByteArrayLiteral("{ \"type\" : \"static\" ,\"x\":1}");

// The encoded form of kPoc and kId, written out by hand so that the client's own encoding is not
// used to check itself. A change to either constant must be repeated here.
const QByteArray R = "/poc/local/buckets/b%201";

const QByteArray kHealth = R"({"status":"ok","buckets":1,"pendingRestarts":0,"uptime":3.5})";
// listBuckets gets this wrapped as {"buckets":[...]} and is expected to hand back the bare array
// [...], so the envelope must be removed.
const QByteArray kSummary =
    R"({"id":"b 1","name":"Blog","pocId":"local","state":"running","instances":1,"ports":[8080]})";
const QByteArray kCreated =
    R"({"success":true,"bucket":{"id":"b 1","name":"Blog","type":"static","port":8080}})";
// Answered to both dockerRuntimeStatus and provisionDocker, which return the same record.
const QByteArray kDocker = R"({"installed":true,"state":"running"})";
const QByteArray kWasm = R"({"ready":true})";
// Sent by refreshFromGit's reply together with "success":false, yet the deployment is still the
// expected result: that flag does not turn the call into an error.
const QByteArray kDeployment =
    R"({"deploymentId":"d","commitHash":"c","commitMessage":"m","status":"ok","timestamp":"t"})";
// Serves as the reply to gitConfig and as the body setGitConfig must post, so the optional parts,
// such as refresh and gitToken, have to survive in both directions.
const QByteArray kGitConfig =
    R"({"gitUrl":"https://example.test/r.git","branch":"main","subPath":"","outputDir":"dist","installCommand":"","buildCommand":"","enabled":true,"refresh":{"onHostStart":true,"intervalMinutes":15},"gitToken":"tok"})";
const QByteArray kReview = R"({"bucketId":"b 1","composeDigest":"d1","volumes":[]})";
// The hostVolumes reply wraps this next to a bucketId of "other", which differs from the id asked
// for; the volumes are handed back all the same.
const QByteArray kHostVolume =
    R"({"key":"K","service":"web","target":"/d","readOnly":false,"guestPath":"/g"})";
// activityLog is called once with std::nullopt, which must leave the query out altogether, and
// once with 50, which must give "?limit=50".
const QByteArray kEntry =
    R"({"timestamp":"t","method":"GET","path":"/x","status":200,"message":"m"})";
const QByteArray kProgress = R"({"bucketId":"b 1","stage":"pulling","percent":5,"stalled":false})";
const QByteArray kProbe = R"({"offset":0,"port":8080,"ok":true})";

// Decoding the shared text avoids spelling the record out a second time, so setGitConfig is
// checked against the very JSON it was made from.
GitConfig sampleGitConfig()
{
    GitConfig config = GitConfig::fromJson(core::json::Object::parse(kGitConfig));
    return config;
}

} // namespace

// The rows copy constants of this file that are set up at program start, so this must not be
// called while another file's globals are still being initialised.
const QList<OperationCase>& operationCases()
{
    using S = BucketService&;
    using T = QCoro::Task<QJsonValue>;
    // Fields are given by position: name, call, reply, method, target, secret flag, body,
    // time-out, result, raw-body flag. Rows that stop at the result keep rawBody false. The
    // lambdas capture nothing, but they hold the service by reference across their awaits, so it
    // must outlive the task.
    static const QList<OperationCase> cases{
        {"health",
         [](S s) -> T { co_return toJsonValue(co_await s.health()); },
         kHealth,
         "GET",
         "/health",
         false,
         {},
         60'000,
         kHealth},
        {"listBuckets",
         [](S s) -> T { co_return toJsonValue(co_await s.listBuckets()); },
         R"({"buckets":[)" + kSummary + "]}",
         "GET",
         "/buckets",
         true,
         {},
         60'000,
         "[" + kSummary + "]"},
        {"createBucket",
         [](S s) -> T {
             // Without a runtime argument the body must have no runtime key at all; the next row
             // shows the difference.
             co_return toJsonValue(co_await s.createBucket(kPoc, kName, kType, kVersion));
         },
         kCreated, "POST", "/poc/local/buckets", true,
         R"({"name":"Blog","type":"static","version":"1"})", 60'000, kCreated},
        {"createBucket with runtime",
         [](S s) -> T {
             // Two extra ports become "runtime":{"extraPorts":2}, and the empty second argument
             // must leave no trace in the body.
             co_return toJsonValue(co_await s.createBucket(
                 kPoc, kName, kType, kVersion, RunnerCreateRuntime::withExtraPorts(2, {})));
         },
         kCreated, "POST", "/poc/local/buckets", true,
         R"({"name":"Blog","type":"static","version":"1","runtime":{"extraPorts":2}})", 60'000,
         kCreated},
        {"createSampleContent",
         [](S s) -> T { co_return toJsonValue(co_await s.createSampleContent(kPoc, kId)); },
         R"({"success":true,"bucket":"b 1","type":"static","file":"index.html"})", "POST",
         R + "/sample-content", true, "{}", 60'000,
         R"({"success":true,"bucket":"b 1","type":"static","file":"index.html"})"},
        {"status",
         [](S s) -> T { co_return toJsonValue(co_await s.status(kId)); },
         R"({"id":"b 1","name":"Blog","instances":[]})",
         "GET",
         "/buckets/b%201/status",
         true,
         {},
         60'000,
         R"({"id":"b 1","name":"Blog","instances":[]})"},
        {"validateConfig",
         [](S s) -> T { co_return toJsonValue(co_await s.validateConfig(kConfigBytes)); },
         R"({"valid":true,"errors":[]})", "POST", "/config/validate", false, kConfigBytes, 60'000,
         R"({"valid":true,"errors":[]})", true},
        {"start",
         [](S s) -> T {
             // The instance number goes into the body as {"instance":2}. The reply is empty and
             // still counts as success because nothing is decoded, and the time-out is ten minutes
             // instead of the usual one.
             co_await s.start(kPoc, kId, 2);
             co_return QJsonValue();
         },
         {},
         "POST",
         R + "/start",
         true,
         R"({"instance":2})",
         600'000,
         "null"},
        {"stop",
         [](S s) -> T {
             // No instance means an empty JSON object, not an empty body. The reply "whatever" is
             // no JSON, so the row fails if the client tries to decode it.
             co_await s.stop(kPoc, kId, std::nullopt);
             co_return QJsonValue();
         },
         "whatever", "POST", R + "/stop", true, "{}", 60'000, "null"},
        {"restart",
         [](S s) -> T {
             // Shares the ten-minute time-out with start, and sends "{}" as stop does when no
             // instance is given.
             co_await s.restart(kPoc, kId, std::nullopt);
             co_return QJsonValue();
         },
         {},
         "POST",
         R + "/restart",
         true,
         "{}",
         600'000,
         "null"},
        {"delete",
         [](S s) -> T {
             // The call names only the bucket; the client itself adds force=true to the query, and
             // a DELETE goes out without a body.
             co_await s.deleteBucket(kPoc, kId);
             co_return QJsonValue();
         },
         {},
         "DELETE",
         R + "?force=true",
         true,
         {},
         60'000,
         "null"},
        {"validateCompose",
         [](S s) -> T { co_return toJsonValue(co_await s.validateCompose(kPoc, kId, kContent)); },
         R"({"valid":true,"errors":[],"warnings":[],"services":["web"],"velmoraVars":[]})", "POST",
         R + "/compose/validate", true, R"({"content":"services: {}"})", 60'000,
         R"({"valid":true,"errors":[],"warnings":[],"services":["web"],"velmoraVars":[]})"},
        {"composeAction",
         [](S s) -> T { co_return toJsonValue(co_await s.composeAction(kPoc, kId, kAction)); },
         R"({"success":true,"action":"down"})", "POST", R + "/compose/action", true,
         R"({"action":"down"})", 60'000, R"({"success":true,"action":"down"})"},
        {"dockerRuntimeStatus",
         [](S s) -> T { co_return toJsonValue(co_await s.dockerRuntimeStatus()); },
         kDocker,
         "GET",
         "/runtime/docker/status",
         true,
         {},
         60'000,
         kDocker},
        {"logs",
         [](S s) -> T { co_return toJsonValue(co_await s.logs(kPoc, kId, 200)); },
         R"({"output":"line"})",
         "GET",
         R + "/logs?lines=200",
         true,
         {},
         60'000,
         R"({"output":"line"})"},
        {"startShell",
         [](S s) -> T {
             // Copied field by field to show the renaming: the guest's sessionId becomes id in the
             // record. This call also has the ten-minute time-out.
             const ShellSession session = co_await s.startShell(kPoc, kId, std::nullopt, kCommand);
             co_return QJsonObject{{QStringLiteral("id"), session.id},
                                   {QStringLiteral("container"), session.container}};
         },
         R"({"sessionId":"s 1","container":"web"})", "POST", R + "/shell/start", true,
         R"({"command":"sh"})", 600'000, R"({"id":"s 1","container":"web"})"},
        {"shellContainers",
         [](S s) -> T { co_return toJsonValue(co_await s.shellContainers(kPoc, kId)); },
         R"({"containers":["web","db"]})",
         "GET",
         R + "/shell/containers",
         true,
         {},
         60'000,
         R"(["web","db"])"},
        {"shellReadURL",
         [](S s) -> T {
             // Nothing is awaited here: the address is put together locally, and the empty method
             // tells the test that no request may be sent. FullyEncoded keeps %20 in the text,
             // where the default form would show a space.
             co_return QJsonValue(s.shellReadURL(kPoc, kId, kSession).toString(QUrl::FullyEncoded));
         },
         {},
         {},
         {},
         false,
         {},
         0,
         R"("http://127.0.0.1:5175/poc/local/buckets/b%201/shell/s%201/read")"},
        {"shellWrite",
         [](S s) -> T {
             // The session id is a path segment and is percent-encoded, while the typed text
             // travels in the JSON body.
             co_await s.shellWrite(kPoc, kId, kSession, kText);
             co_return QJsonValue();
         },
         {},
         "POST",
         R + "/shell/s%201/write",
         true,
         R"({"text":"ls -l\n"})",
         60'000,
         "null"},
        {"stopShell",
         [](S s) -> T {
             co_await s.stopShell(kPoc, kId, kSession);
             co_return QJsonValue();
         },
         {},
         "POST",
         R + "/shell/s%201/stop",
         true,
         "{}",
         60'000,
         "null"},
        {"setAutoStart",
         [](S s) -> T {
             co_await s.setAutoStart(kPoc, kId, true);
             co_return QJsonValue();
         },
         {},
         "POST",
         R + "/autostart",
         true,
         R"({"enabled":true})",
         60'000,
         "null"},
        {"vibeSyncEnabled",
         [](S s) -> T { co_return QJsonValue(co_await s.vibeSyncEnabled(kPoc, kId)); },
         R"({"enabled":true})",
         "GET",
         R + "/vibe-sync",
         true,
         {},
         60'000,
         "true"},
        {"setVibeSyncEnabled",
         [](S s) -> T {
             // Hands nothing back, yet the reply has to be a proper record: unlike stop, this call
             // decodes what it gets.
             co_await s.setVibeSyncEnabled(kPoc, kId, false);
             co_return QJsonValue();
         },
         R"({"enabled":false})", "POST", R + "/vibe-sync", true, R"({"enabled":false})", 60'000,
         "null"},
        {"provisionDocker", [](S s) -> T { co_return toJsonValue(co_await s.provisionDocker()); },
         kDocker, "POST", "/runtime/docker/provision", true, "{}", 60'000, kDocker},
        {"wasmRuntimeStatus",
         [](S s) -> T { co_return toJsonValue(co_await s.wasmRuntimeStatus()); },
         kWasm,
         "GET",
         "/runtime/wasm/status",
         true,
         {},
         60'000,
         kWasm},
        {"installWasmRuntime",
         [](S s) -> T { co_return toJsonValue(co_await s.installWasmRuntime()); }, kWasm, "POST",
         "/runtime/wasm/install", true, "{}", 60'000, kWasm},
        {"storage",
         [](S s) -> T { co_return toJsonValue(co_await s.storage()); },
         R"({"runners":[]})",
         "GET",
         "/storage",
         true,
         {},
         60'000,
         R"({"runners":[]})"},
        {"pruneDocker", [](S s) -> T { co_return toJsonValue(co_await s.pruneDocker()); },
         R"({"reclaimedBytes":1024})", "POST", "/runtime/docker/prune", true, "{}", 60'000,
         R"({"reclaimedBytes":1024})"},
        {"gitConfig",
         [](S s) -> T {
             // An absent configuration becomes a JSON null, which keeps it apart from a
             // configuration with empty fields.
             const std::optional<GitConfig> config = co_await s.gitConfig(kPoc, kId);
             co_return config ? QJsonValue(config->toJson()) : QJsonValue();
         },
         kGitConfig,
         "GET",
         R + "/webhook",
         true,
         {},
         60'000,
         kGitConfig},
        {"setGitConfig",
         [](S s) -> T {
             // The posted body is compared as JSON, so the order of keys may differ from the
             // constant.
             co_await s.setGitConfig(kPoc, kId, sampleGitConfig());
             co_return QJsonValue();
         },
         {},
         "POST",
         R + "/webhook",
         true,
         kGitConfig,
         60'000,
         "null"},
        {"refreshFromGit",
         [](S s) -> T { co_return toJsonValue(co_await s.refreshFromGit(kPoc, kId, true)); },
         R"({"success":false,"deployment":)" + kDeployment + "}", "POST", R + "/deploy", true,
         R"({"force":true})", 60'000, kDeployment},
        {"deployments",
         [](S s) -> T { co_return toJsonValue(co_await s.deployments(kPoc, kId)); },
         R"({"deployments":[)" + kDeployment + "]}",
         "GET",
         R + "/deployments",
         true,
         {},
         60'000,
         "[" + kDeployment + "]"},
        {"sharedDockerVolumes",
         [](S s) -> T { co_return toJsonValue(co_await s.sharedDockerVolumes(kPoc, kId)); },
         kReview,
         "GET",
         R + "/shared-docker-volumes",
         true,
         {},
         60'000,
         kReview},
        {"authorizeSharedDockerVolume",
         [](S s) -> T {
             // "media/x" must appear as media%2Fx in the target. Mode and digest go into the body,
             // and the reply is decoded although the call returns nothing.
             co_await s.authorizeSharedDockerVolume(kPoc, kId, kKeyWithSlash, kMode, kDigest);
             co_return QJsonValue();
         },
         R"({"authorized":true})", "POST", R + "/shared-docker-volumes/media%2Fx/authorize", true,
         R"({"mode":"read-write","composeDigest":"d1"})", 60'000, "null"},
        {"revokeSharedDockerVolume",
         [](S s) -> T {
             // The counterpart for a key that needs no encoding: a DELETE on the volume's
             // authorization, without a body.
             co_await s.revokeSharedDockerVolume(kPoc, kId, kKey);
             co_return QJsonValue();
         },
         {},
         "DELETE",
         R + "/shared-docker-volumes/media/authorization",
         true,
         {},
         60'000,
         "null"},
        {"hostVolumes",
         [](S s) -> T { co_return toJsonValue(co_await s.hostVolumes(kPoc, kId)); },
         R"({"bucketId":"other","hostVolumes":[)" + kHostVolume + "]}",
         "GET",
         R + "/host-volumes",
         true,
         {},
         60'000,
         "[" + kHostVolume + "]"},
        {"activityLog",
         [](S s) -> T { co_return toJsonValue(co_await s.activityLog(std::nullopt)); },
         R"({"entries":[)" + kEntry + "]}",
         "GET",
         "/activity-log",
         true,
         {},
         60'000,
         "[" + kEntry + "]"},
        {"activityLog with limit",
         [](S s) -> T { co_return toJsonValue(co_await s.activityLog(50)); },
         R"({"entries":[]})",
         "GET",
         "/activity-log?limit=50",
         true,
         {},
         60'000,
         "[]"},
        {"startProgress",
         [](S s) -> T { co_return toJsonValue(co_await s.startProgress(kPoc, kId)); },
         kProgress,
         "GET",
         R + "/start-progress",
         true,
         {},
         60'000,
         kProgress},
        {"httpPorts",
         [](S s) -> T { co_return toJsonValue(co_await s.httpPorts(kPoc, kId)); },
         R"({"ports":[)" + kProbe + "]}",
         "GET",
         R + "/http-ports",
         true,
         {},
         60'000,
         "[" + kProbe + "]"},
    };
    // The rows live until the program ends, so callers may keep a reference to one across an
    // awaited call.
    return cases;
}

} // namespace guesttest
