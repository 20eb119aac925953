// The account client's Live App operations against the cloud and guest stand-ins over real
// HTTP, from a signed-in public address "shop".

#include "AccountOperationRows.h"

using namespace accountstandins;

namespace {

// Faults are matched by method and path, so the same path serves the POST that switches Live App
// and the GET that reads the account's record. The name inside it has to be that of the signed-in
// link, or the injected answers would never be met.
const QString kLiveApp = QStringLiteral("/api/velmora/peer/shop/live-app");
// The last segment has to equal the jobId in the accepted answer of the rows below, because the
// client builds the polling path from that id.
const QString kJob = QStringLiteral("/api/velmora/peer/shop/live-app/jobs/job-1");

// Turns a sidecar into text that a row can compare. The secret's value is left out, but an empty
// one adds " without a secret", so an expected text lacking those words also checks that a secret
// arrived.
QString sidecarSummary(StandIns& s, const std::optional<LiveAppSidecar>& sidecar)
{
    if (!sidecar)
        return QStringLiteral("none");
    const QString port = sidecar->port == s.cloud.sidecarPort() ? QStringLiteral("its port")
                                                                : QString::number(sidecar->port);
    return u"sidecar "_qs + sidecar->host + u' ' + port +
           (sidecar->secret.isEmpty() ? u" without a secret"_qs : QString());
}


// The number of entries matters: the stage row expects "failed 2", one for each of these Runners
// that the guest does not know.
const LiveAppRunners kRunners{{u"blog"_qs, 8080, u"static"_qs}, {u"shop-db"_qs, 5432, u"docker"_qs}};

// Maps the name in a row's first column to the calls it makes and the text they yield. The table
// is built on the first call and then shared; its lambdas capture nothing, so state comes in
// through the StandIns argument. They catch no exceptions either: a failed call leaves the lambda,
// and the rows expect it as "error: " plus its message.
const std::map<QString, Operation>& liveAppOperations()
{
    using L = const VelmoraLink&;
    static const std::map<QString, Operation> table{
        // Live App
        {u"enable"_qs,
         [](StandIns& s, L link) -> QString {
             const auto sidecar =
                 testsupport::waitFor(s.service->setLiveAppEnabled(true, true, link));
             // The count of recorded pauses tells whether the client had to wait: 1 when the
             // change went through a job, 0 when the first answer settled it.
             return sidecarSummary(s, sidecar) + u"; pauses " +
                    QString::number(s.sleeper.requests().size());
         }},
        {u"disable"_qs,
         [](StandIns& s, L link) -> QString {
             // Enables first so that there is something to switch off. This result is dropped, and
             // only the second call's answer is summarised.
             testsupport::waitFor(s.service->setLiveAppEnabled(true, false, link));
             return sidecarSummary(
                 s, testsupport::waitFor(s.service->setLiveAppEnabled(false, false, link)));
         }},
        {u"disable, answered with a sidecar"_qs,
         [](StandIns& s, L link) -> QString {
             // Makes a single call, so the injected answer meets the disable request itself. The
             // row expects "none" although that answer carries a sidecar: after switching off, the
             // client must not hand one out.
             return sidecarSummary(
                 s, testsupport::waitFor(s.service->setLiveAppEnabled(false, false, link)));
         }},
        {u"stage"_qs,
         [](StandIns& s, L link) -> QString {
             testsupport::waitFor(s.service->stageLiveAppRunners(
                 kRunners, {u"127.0.0.1"_qs, 7000, u"sidecar-secret"_qs}, link));
             const auto report = testsupport::waitFor(s.service->liveAppSyncReport());
             if (!report)
                 return u"staged; no report"_qs;
             // The fallbacks "-" and -1 keep an absent host or count distinct from real values, so
             // a missing count cannot pass for zero failures.
             return u"staged; replicating to "_qs + report->sidecarHost.value_or(u"-"_qs) +
                    u"; failed " + QString::number(report->status->failed.value_or(-1));
         }},
        {u"failback"_qs,
         [](StandIns& s, L link) -> QString {
             testsupport::waitFor(s.service->runLiveAppFailback(
                 {}, {u"127.0.0.1"_qs, 7000, u"sidecar-secret"_qs}, link));
             // Reads the body the guest actually received. It takes the last request, so no other
             // guest call may be put between the failback and this line.
             const QJsonObject body =
                 QJsonDocument::fromJson(s.guest->requests().last().body).object();
             return u"failed back; runners sent: "_qs +
                    QString::number(body.value(u"runners"_qs).toArray().size());
         }},
        {u"stop"_qs,
         [](StandIns& s, L link) -> QString {
             // Staging comes first so that the stop has replication to end; the report read
             // afterwards must then say it is not running.
             testsupport::waitFor(s.service->stageLiveAppRunners(
                 kRunners, {u"127.0.0.1"_qs, 7000, u"sidecar-secret"_qs}, link));
             testsupport::waitFor(s.service->stopLiveAppSync(link));
             const auto report = testsupport::waitFor(s.service->liveAppSyncReport());
             return u"stopped; running: "_qs + (report ? yesNo(report->running) : u"-"_qs);
         }},
        {u"account gate"_qs,
         [](StandIns& s, L link) -> QString {
             testsupport::waitFor(s.service->setLiveAppFailbackPending(true, kRunners, link));
             const QString set =
                 optionalBool(testsupport::waitFor(s.service->liveAppFailbackPending(link)));
             testsupport::waitFor(s.service->setLiveAppFailbackPending(false, kRunners, link));
             // Index 2 is the clearing PUT: the set is request 0, the first read 1, the clear 2,
             // and the second read follows. Adding a cloud call earlier in this operation shifts
             // the index. The expected body holds just the pending flag, although kRunners is
             // passed when clearing too.
             return set + u" then " +
                    optionalBool(testsupport::waitFor(s.service->liveAppFailbackPending(link))) +
                    u"; cleared with " + QString::fromUtf8(s.cloud.requests().at(2).body);
         }},
        {u"account gate read"_qs,
         [](StandIns& s, L link) -> QString {
             // Reads without setting anything first. The rows tell three cases apart: a gate never
             // set gives "false", while a record lacking the field and a refused read both give
             // "none" instead of an error.
             return optionalBool(testsupport::waitFor(s.service->liveAppFailbackPending(link)));
         }},
        {u"guest gate"_qs,
         [](StandIns& s, L link) -> QString {
             testsupport::waitFor(s.service->setGuestLiveAppFailbackPending(true, link));
             return u"set with "_qs + QString::fromUtf8(s.guest->requests().last().body);
         }},
        {u"sync report"_qs,
         [](StandIns& s, L) -> QString {
             const auto report = testsupport::waitFor(s.service->liveAppSyncReport());
             return report ? u"enabled "_qs + yesNo(report->enabled) : u"none"_qs;
         }},
        {u"blocking vars"_qs,
         [](StandIns& s, L) -> QString {
             const QStringList unknown =
                 testsupport::waitFor(s.service->liveAppBlockingVars(u"nope"_qs));
             const QStringList dots = testsupport::waitFor(s.service->liveAppBlockingVars(u".."_qs));
             // Both lookups have finished before the requests are counted. The row expects 1:
             // "nope" is asked of the guest, while ".." is turned away before any request, since
             // as a path segment it would point at the parent path.
             return u"vars: "_qs + (unknown + dots).join(u',') + u"; asked " +
                    QString::number(s.guest->requests().size());
         }},
        {u"standby"_qs,
         [](StandIns& s, L) -> QString {
             QString out;
             // The reason is printed for ready Runners too, because there it carries the URL,
             // secret and scope the tester was given. Each entry ends in "; ", so the expected
             // text keeps a trailing separator.
             for (const auto& result : testsupport::waitFor(s.service->testLiveAppStandby(
                      {u"127.0.0.1"_qs, 7000, u"k"_qs}, {u"blog"_qs, u"shop-db"_qs})))
                 out += result.bucketId + u' ' + yesNo(result.ready) + u' ' + result.reason +
                        u"; ";
             return out;
         }},
        {u"standby, cloud host"_qs,
         [](StandIns& s, L) -> QString {
             QString out;
             for (const auto& result : testsupport::waitFor(s.service->testLiveAppStandby(
                      {u"sidecar.example.net"_qs, 443, u"k"_qs}, {u"blog"_qs})))
                 out += result.bucketId + u' ' + yesNo(result.ready) + u' ' + result.reason;
             return out;
         }},
        {u"standby, no tester"_qs,
         [](StandIns& s, L) -> QString {
             s.environment.standbyTester = {};
             // The service is made again after the tester is removed, so that it is built from the
             // changed environment. The missing tester is then reported as a result that is not
             // ready, not as an exception.
             s.makeService();
             QString out;
             for (const auto& result : testsupport::waitFor(
                      s.service->testLiveAppStandby({u"127.0.0.1"_qs, 7000, u"k"_qs}, {u"blog"_qs})))
                 out += result.bucketId + u' ' + yesNo(result.ready) + u' ' + result.reason;
             return out;
         }},
        {u"standby, no address"_qs,
         [](StandIns& s, L) -> QString {
             QString out;
             // A host with a space and port 0 make an unusable address. As with a missing tester,
             // the answer is one result per Runner with ready "no", and nothing is thrown.
             for (const auto& result : testsupport::waitFor(
                      s.service->testLiveAppStandby({u"bad host"_qs, 0, u"k"_qs}, {u"blog"_qs})))
                 out += result.bucketId + u' ' + yesNo(result.ready) + u' ' + result.reason;
             return out;
         }},
    };
    return table;
}

} // namespace

class TestAccountLiveApp final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this slot with liveApp() by its _data suffix and runs the test once for each
    // row added here.
    void liveApp_data();
    void liveApp() { runOperationRow(liveAppOperations()); }
};

void TestAccountLiveApp::liveApp_data()
{
    // The columns must exist before the first row. Each row then streams four values in this
    // order: operation name, cloud faults, guest faults, expected text.
    addOperationColumns();
    const QByteArray accepted = R"({"jobId":"job-1"})";
    const QByteArray directSidecar = R"({"sidecar":{"host":"10.0.0.5","port":7000,"secret":"s"}})";
    QTest::newRow("enable through a job")
        << u"enable"_qs << CloudFaults{} << GuestFaults{} << u"sidecar 127.0.0.1 its port; pauses 1"_qs;
    QTest::newRow("enable, answered at once")
        << u"enable"_qs << CloudFaults{cloudFault("POST", kLiveApp, 200, directSidecar)}
        << GuestFaults{} << u"sidecar 10.0.0.5 7000; pauses 0"_qs;
    // An empty object and, in the next row, a body that is not JSON both count as success without
    // a sidecar; neither starts polling.
    QTest::newRow("enable, answered with nothing")
        << u"enable"_qs << CloudFaults{cloudFault("POST", kLiveApp, 200, "{}")} << GuestFaults{}
        << u"none; pauses 0"_qs;
    QTest::newRow("enable, answer not JSON")
        << u"enable"_qs << CloudFaults{cloudFault("POST", kLiveApp, 200, "ok")} << GuestFaults{}
        << u"none; pauses 0"_qs;
    QTest::newRow("enable, refused")
        << u"enable"_qs
        << CloudFaults{cloudFault("POST", kLiveApp, 402, R"({"message":"Live App needs a plan."})")}
        << GuestFaults{} << u"error: Live App needs a plan."_qs;
    // A failed job without a reason gets the client's own sentence; in the next row the job's
    // "error" text replaces it.
    QTest::newRow("enable, job fails")
        << u"enable"_qs
        << CloudFaults{cloudFault("POST", kLiveApp, 202, accepted),
                       cloudFault("GET", kJob, 200, R"({"status":"failed"})")}
        << GuestFaults{} << u"error: Live App change failed"_qs;
    QTest::newRow("enable, job fails with a reason")
        << u"enable"_qs
        << CloudFaults{cloudFault("POST", kLiveApp, 202, accepted),
                       cloudFault("GET", kJob, 200, R"({"status":"failed","error":"No room."})")}
        << GuestFaults{} << u"error: No room."_qs;
    // The job answers "running" at every poll, so the client has to give up by itself and report a
    // timeout.
    QTest::newRow("enable, job never ends")
        << u"enable"_qs
        << CloudFaults{cloudFault("POST", kLiveApp, 202, accepted),
                       cloudFault("GET", kJob, 200, R"({"status":"running"})")}
        << GuestFaults{} << u"error: Live App change timed out waiting for the server"_qs;
    // The answer is valid JSON but has "state" where "status" is expected. That ends the wait at
    // once as unreadable and is not taken for a job still running.
    QTest::newRow("enable, job status unreadable")
        << u"enable"_qs
        << CloudFaults{cloudFault("POST", kLiveApp, 202, accepted),
                       cloudFault("GET", kJob, 200, R"({"state":"ok"})")}
        << GuestFaults{} << u"error: Velmora returned an unreadable response."_qs;
    // The id would become a path segment of the polling request, so ".." is rejected before any
    // job is asked for.
    QTest::newRow("enable, job names nothing to wait for")
        << u"enable"_qs << CloudFaults{cloudFault("POST", kLiveApp, 202, R"({"jobId":".."})")}
        << GuestFaults{} << u"error: The Live App job id is not valid."_qs;
    QTest::newRow("disable through a job")
        << u"disable"_qs << CloudFaults{} << GuestFaults{} << u"none"_qs;
    QTest::newRow("disable, answered with a sidecar")
        << u"disable, answered with a sidecar"_qs
        << CloudFaults{cloudFault("POST", kLiveApp, 200, directSidecar)} << GuestFaults{}
        << u"none"_qs;
    QTest::newRow("stage, Runners unknown to the guest")
        << u"stage"_qs << CloudFaults{} << GuestFaults{}
        << u"staged; replicating to 127.0.0.1; failed 2"_qs;
    // HTTP counts 204 as success, yet staging treats it as a failure and names the status code.
    QTest::newRow("stage, answered 204")
        << u"stage"_qs << CloudFaults{} << GuestFaults{guestFault("POST", u"/live-app/stage"_qs, 204, "{}")}
        << u"error: Request failed (HTTP 204)."_qs;
    QTest::newRow("failback with no Runners")
        << u"failback"_qs << CloudFaults{} << GuestFaults{} << u"failed back; runners sent: 0"_qs;
    // The guest's message is taken from "error", whereas the refused enable above takes the
    // cloud's from "message".
    QTest::newRow("failback, refused")
        << u"failback"_qs << CloudFaults{}
        << GuestFaults{guestFault("POST", u"/live-app/failback"_qs, 500, R"({"error":"disk full"})")}
        << u"error: disk full"_qs;
    QTest::newRow("stop replicating") << u"stop"_qs << CloudFaults{} << GuestFaults{}
                                      << u"stopped; running: no"_qs;
    QTest::newRow("stop, refused")
        << u"stop"_qs << CloudFaults{} << GuestFaults{guestFault("POST", u"/live-app/unstage"_qs, 409)}
        << u"error: injected fault"_qs;
    QTest::newRow("account gate")
        << u"account gate"_qs << CloudFaults{} << GuestFaults{}
        << u"true then false; cleared with {\"pending\":false}"_qs;
    // The first PUT already fails, so the operation ends before its reads and its clear.
    QTest::newRow("account gate, set refused")
        << u"account gate"_qs
        << CloudFaults{cloudFault("PUT", kLiveApp + u"/failback-pending", 500)} << GuestFaults{}
        << u"error: injected fault"_qs;
    QTest::newRow("account gate, never set") << u"account gate read"_qs << CloudFaults{}
                                             << GuestFaults{} << u"false"_qs;
    QTest::newRow("account gate, record without it")
        << u"account gate read"_qs
        << CloudFaults{cloudFault("GET", kLiveApp, 200, R"({"live_app":{}})")} << GuestFaults{}
        << u"none"_qs;
    QTest::newRow("account gate, read refused")
        << u"account gate read"_qs << CloudFaults{cloudFault("GET", kLiveApp, 500)}
        << GuestFaults{} << u"none"_qs;
    QTest::newRow("guest gate") << u"guest gate"_qs << CloudFaults{} << GuestFaults{}
                                << u"set with {\"pending\":true}"_qs;
    QTest::newRow("guest gate, refused")
        << u"guest gate"_qs << CloudFaults{}
        << GuestFaults{guestFault("POST", u"/live-app/failback-pending"_qs, 500)}
        << u"error: injected fault"_qs;
    QTest::newRow("sync report") << u"sync report"_qs << CloudFaults{} << GuestFaults{}
                                 << u"enabled no"_qs;
    // The number 1 is not accepted as a boolean, which makes the whole report unreadable and
    // yields "none" instead of an error.
    QTest::newRow("sync report, unreadable")
        << u"sync report"_qs << CloudFaults{}
        << GuestFaults{guestFault("GET", u"/live-app/sync"_qs, 200, R"({"enabled":1})")}
        << u"none"_qs;
    QTest::newRow("blocking vars of an unknown Runner and of \"..\"")
        << u"blocking vars"_qs << CloudFaults{} << GuestFaults{} << u"vars: ; asked 1"_qs;
    QTest::newRow("standby test")
        << u"standby"_qs << CloudFaults{} << GuestFaults{}
        << u"blog yes http://127.0.0.1:7000/ secret k scope local; "
           u"shop-db yes http://127.0.0.1:7000/ secret k scope local; "_qs;
    QTest::newRow("standby test of a sidecar elsewhere goes over https")
        << u"standby, cloud host"_qs << CloudFaults{} << GuestFaults{}
        << u"blog yes https://sidecar.example.net:443/ secret k scope local"_qs;
    QTest::newRow("standby test without an address")
        << u"standby, no address"_qs << CloudFaults{} << GuestFaults{}
        << u"blog no The Live App standby address is not valid."_qs;
    QTest::newRow("standby test that is not built in")
        << u"standby, no tester"_qs << CloudFaults{} << GuestFaults{}
        << u"blog no The standby test is not available."_qs;
}

// Runs without a GUI application, so no display is needed, while the core event loop that the HTTP
// exchanges depend on is still there.
QTEST_GUILESS_MAIN(TestAccountLiveApp)
#include "tst_accountliveapp.moc"
