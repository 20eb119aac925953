// The account model's Live App cycle with the order of its calls to the account service as the
// oracle: each scenario brings the model into a state, acts, and compares the list of calls the
// act made (and what the model then says) with its expected table.

#include "account-model/LiveVelmoraModel.h"
#include "platform/Preferences.h"
#include "support/ManualSleeper.h"
#include "support/WaitFor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// Harness stores the signed-in state under this key and hands the same key to the model, which is
// how the model finds it.
const QString key = LiveVelmoraModel::defaultStorageKey;

// Keeps the order of the list and does not sort, so the order in which Runners are passed is part
// of the expected call text, as in "a,d".
QString idList(const LiveAppRunners& runners)
{
    QStringList ids;
    for (const LiveAppRunner& runner : runners)
        ids.append(runner.bucketId);
    return ids.join(u',');
}

// Answers the Live App and connection operations from memory and writes one line per call.
// A call whose first word is in `failing` throws; one in `hanging` never answers.
class RecordingService final : public VelmoraService {
public:
    // The oracle of the tests. Harness::callsOf empties it before an act, so it holds the calls
    // made since then, in order.
    QStringList calls;
    // Matched against the name without its detail: "setLiveAppFailbackPending" makes both the "on"
    // and the "off" call fail.
    QSet<QString> failing;
    QSet<QString> hanging;
    // Empty by default, which stands for a guest that reports nothing. Tests assign a copy, so
    // changing their own report later has no effect until they assign it again.
    std::optional<LiveAppSyncReport> report;
    std::optional<LiveAppSidecar> sidecar =
        LiveAppSidecar{u"sidecar.example"_qs, 8443, u"sidecar-secret"_qs};
    QSet<QString> notReady; // Runner ids the fallback does not serve
    std::optional<bool> activeAnswer = true;

    // The body has no co_await or co_return, so this is an ordinary function that throws at the
    // call itself and not when its task is awaited. The other unused operations below work the
    // same way.
    QCoro::Task<QString> createAccount(QString) override { throw unused(); }
    QCoro::Task<VelmoraLink> signInWithApple(AppleAuthorization, QString) override
    {
        throw unused();
    }
    QCoro::Task<VelmoraLink> finalizeWebAppleSignIn(AppleWebSession, QString) override
    {
        throw unused();
    }
    QCoro::Task<VelmoraLink> createLink(QString) override { throw unused(); }
    QCoro::Task<VelmoraLink> renameLink(VelmoraLink, QString) override { throw unused(); }
    QCoro::Task<> disconnect() override { throw unused(); }
    QCoro::Task<> retire(VelmoraLink) override { throw unused(); }
    QCoro::Task<QString> probeConnection(VelmoraLink) override
    {
        auto call1 = step(u"probeConnection"_qs);
        co_await std::move(call1);
        co_return u"2026-12-18T05:00:00Z"_qs;
    }
    QCoro::Task<std::optional<bool>> connectionActive() override
    {
        // Appended directly and not through step(), so `failing` and `hanging` have no effect on
        // this call. The same holds for liveAppSyncReport and testLiveAppStandby.
        calls.append(u"connectionActive"_qs);
        co_return activeAnswer;
    }
    QCoro::Task<> applySecureConnection(VelmoraLink) override
    {
        auto call2 = step(u"applySecureConnection"_qs);
        co_await std::move(call2);
    }

    QCoro::Task<std::optional<LiveAppSyncReport>> liveAppSyncReport() override
    {
        calls.append(u"liveAppSyncReport"_qs);
        co_return report;
    }
    QCoro::Task<std::optional<LiveAppSidecar>> setLiveAppEnabled(bool enabled, bool hasDocker,
                                                                 VelmoraLink) override
    {
        // The detail tells "on docker" from "on", so a test can see whether the Docker flag
        // reached the service. Switching off records "off" whatever that flag says.
        auto call3 = step(u"setLiveAppEnabled"_qs,
                          enabled ? (hasDocker ? u"on docker"_qs : u"on"_qs) : u"off"_qs);
        co_await std::move(call3);
        // Reached when step() neither threw nor hangs, so a refused enable hands out no sidecar.
        co_return enabled ? sidecar : std::nullopt;
    }
    QCoro::Task<> stopLiveAppSync(VelmoraLink) override
    {
        auto call4 = step(u"stopLiveAppSync"_qs);
        co_await std::move(call4);
    }
    QCoro::Task<> stageLiveAppRunners(LiveAppRunners runners, LiveAppSidecar, VelmoraLink) override
    {
        auto call5 = step(u"stageLiveAppRunners"_qs, idList(runners));
        co_await std::move(call5);
    }
    QCoro::Task<> runLiveAppFailback(LiveAppRunners runners, LiveAppSidecar, VelmoraLink) override
    {
        auto call6 = step(u"runLiveAppFailback"_qs, idList(runners));
        co_await std::move(call6);
    }
    QCoro::Task<> setLiveAppFailbackPending(bool pending, LiveAppRunners runners,
                                            VelmoraLink) override
    {
        // The Runner list is written for "on" but not for "off", so a Runner a gives "on a" and
        // later plain "off".
        auto call7 = step(u"setLiveAppFailbackPending"_qs,
                          pending ? u"on "_qs + idList(runners) : u"off"_qs);
        co_await std::move(call7);
    }
    QCoro::Task<> setGuestLiveAppFailbackPending(bool pending, VelmoraLink) override
    {
        auto call8 = step(u"setGuestLiveAppFailbackPending"_qs, pending ? u"on"_qs : u"off"_qs);
        co_await std::move(call8);
    }
    QCoro::Task<QList<LiveAppStandbyTest>> testLiveAppStandby(LiveAppSidecar,
                                                              QStringList runnerIds) override
    {
        calls.append(u"testLiveAppStandby "_qs + runnerIds.join(u','));
        QList<LiveAppStandbyTest> results;
        // One result per id, in the order asked. With a in notReady the result for a is not ready
        // and carries "HTTP 503"; otherwise it is ready with an empty text.
        for (const QString& id : runnerIds)
            results.append({id, !notReady.contains(id), std::nullopt,
                            notReady.contains(id) ? u"HTTP 503"_qs : QString()});
        co_return results;
    }

private:
    static LiveVelmoraError unused() { return LiveVelmoraError::server(u"not used here"_qs); }

    // Records the call, then fails or hangs when told to.
    QCoro::Task<> step(QString name, QString detail = {})
    {
        // Recorded before the checks below, so a refused or unanswered call still shows in the
        // list. The tests rely on this to see how far a sequence got.
        calls.append(detail.isEmpty() ? name : name + u' ' + detail);
        if (hanging.contains(name)) {
            // A sleeper of its own, apart from the Harness's, so advancing the test's clock does
            // not wake a call that is meant to hang.
            testsupport::ManualSleeper never;
            auto pause = never.sleep(std::chrono::hours(1)); // ends when the sleeper goes
            co_await std::move(pause);
        }
        // The message is the name plus " refused"; the tests look for it inside the model's log
        // lines and errors.
        if (failing.contains(name))
            throw LiveVelmoraError::server(name + u" refused"_qs);
    }
};

VelmoraLink link()
{
    return {u"shop"_qs, u"https://shop-on.velmora.example"_qs, u"10.99.0.2"_qs, std::nullopt, true,
            u"acct"_qs};
}

LiveAppRunner runner(const QString& id, const QString& type = u"static"_qs)
{
    return {id, 3000, type};
}

// Members are built in this order and destroyed in reverse. The model uses the preferences and the
// sleeper, so it has to stay last: it is then created after them and gone before them.
struct Harness {
    QTemporaryDir home;
    platform::Preferences preferences{home.filePath(u"prefs.json"_qs)};
    // Shared with the model, so a test can change its answers and read its calls while the model
    // is using it.
    std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
    testsupport::ManualSleeper sleeper;
    std::unique_ptr<LiveVelmoraModel> model;

    explicit Harness(bool signedIn = true)
    {
        // Must be written before the model is constructed below, because that is where the model
        // gets its link from. Without it the model starts with no link.
        if (signedIn)
            preferences.setBytes(key, QJsonDocument(QJsonObject{{u"stage"_qs, u"connected"_qs},
                                                                {u"link"_qs, link().toJson()},
                                                                {u"activity"_qs, QJsonArray()}})
                                          .toJson(QJsonDocument::Compact));
        // Pauses inside the model end at once instead of taking real time. A test that has to
        // control the clock turns this off again after its setup.
        sleeper.setAutoAdvance(true);
        model = std::make_unique<LiveVelmoraModel>(service, key, preferences, sleeper);
    }

    // Runs an act and answers the calls it made, the verification it started included.
    QStringList callsOf(const std::function<QCoro::Task<>(LiveVelmoraModel&)>& act)
    {
        // Drops what earlier acts recorded, so the answer covers this act alone.
        service->calls.clear();
        testsupport::waitFor(act(*model));
        // The verification after a staging starts from the event loop and ends with a report.
        QCoreApplication::processEvents();
        // The events processed above let the verification begin; without that the model could
        // still say "not verifying" and this wait would end too early. After 5 s it warns and goes
        // on, and the comparison of the calls then shows what is missing.
        if (!QTest::qWaitFor([this] { return !model->standbyVerifying(); }, 5000))
            qWarning("the verification did not end");
        QCoreApplication::processEvents();
        return service->calls;
    }
    // Entry 0 is the newest. The first 11 characters stand before the message and are cut off.
    // With no activity value(0) is an empty string, and so is the result.
    QString lastLog() const { return model->activity().value(0).mid(11); }
};

// The flags say that this Runner is switched on, that Live App is wanted at all, and that Docker
// is not needed. The id and the list are taken by value, so they live in the coroutine and outlast
// the lambda that made them. The model is a reference and has to outlive the task.
QCoro::Task<> switchOn(LiveVelmoraModel& model, QString id, LiveAppRunners runners)
{
    auto change = model.setLiveApp(std::move(id), true, true, false, std::move(runners));
    co_await std::move(change);
}

} // namespace

class TestLiveAppReconcile final : public QObject {
    Q_OBJECT
private slots:
    void callOrderPerScenario();
    void reconcileRules();
    void failbackIsCompleteOnlyWithBothGatesCleared();
    void failedReenableLeavesNoOrphanedFallback();
    void stoppingWorkIsBounded();
    void panelRefusals();
    void screensHearEveryLiveAppValue();
};

// The lists are compared whole, so an additional call, a missing one or two swapped ones fail the
// row. A change of order in the model has to be made here on purpose.
void TestLiveAppReconcile::callOrderPerScenario()
{
    using Act = std::function<QCoro::Task<>(LiveVelmoraModel&)>;
    const QString verify = u"testLiveAppStandby a"_qs;
    struct Row {
        const char* name;
        // These run one after the other through callsOf, so each one has ended, verification
        // included, before the next begins.
        QList<Act> before; // bring the model into the state
        Act act;
        QStringList calls;
        QString lastLog;
    };
    const Act enableA = [](LiveVelmoraModel& m) { return switchOn(m, u"a"_qs, {runner(u"a"_qs)}); };
    const Act stop = [](LiveVelmoraModel& m) {
        return m.onOstrelStopping(true, {runner(u"a"_qs)});
    };
    // When both gates are set, the guest's goes first and the account's second. A return sets both
    // again, runs the failback, and then clears the account's gate before the guest's. When
    // hosting becomes ready the enable comes before all of that and the staging after it; a return
    // from a forced failover stops once the gates are cleared.
    const QList<Row> rows{
        {"first switch on: enable, stage, verify",
         {},
         enableA,
         {u"liveAppSyncReport"_qs, u"setLiveAppEnabled on"_qs, u"applySecureConnection"_qs,
          u"stageLiveAppRunners a"_qs, verify, u"liveAppSyncReport"_qs},
         u"✓ Fallback verified: 1 Runner serving"_qs},
        {"hosting stops: both gates set",
         {enableA},
         stop,
         {u"setGuestLiveAppFailbackPending on"_qs, u"setLiveAppFailbackPending on a"_qs},
         u"⚡️ Ostrel stopping — failing over to the cloud fallback"_qs},
        {"hosting ready: enable again, fail back, stage, verify",
         {enableA, stop},
         [](LiveVelmoraModel& m) { return m.onOstrelBecameReady(true, false, {runner(u"a"_qs)}); },
         {u"connectionActive"_qs, u"liveAppSyncReport"_qs, u"setLiveAppEnabled on"_qs,
          u"setGuestLiveAppFailbackPending on"_qs, u"setLiveAppFailbackPending on a"_qs,
          u"runLiveAppFailback a"_qs, u"setLiveAppFailbackPending off"_qs,
          u"setGuestLiveAppFailbackPending off"_qs, u"applySecureConnection"_qs,
          u"stageLiveAppRunners a"_qs, verify, u"liveAppSyncReport"_qs},
         u"✓ Fallback verified: 1 Runner serving"_qs},
        {"forced failover",
         {enableA},
         [](LiveVelmoraModel& m) { return m.setForcedFailover(true); },
         {u"setGuestLiveAppFailbackPending on"_qs, u"setLiveAppFailbackPending on a"_qs},
         u"⚡️ Live App: failover forced — now serving from the cloud fallback"_qs},
        {"return to this computer: failback, no restage",
         {enableA, [](LiveVelmoraModel& m) { return m.setForcedFailover(true); }},
         [](LiveVelmoraModel& m) { return m.setForcedFailover(false); },
         {u"setGuestLiveAppFailbackPending on"_qs, u"setLiveAppFailbackPending on a"_qs,
          u"runLiveAppFailback a"_qs, u"setLiveAppFailbackPending off"_qs,
          u"setGuestLiveAppFailbackPending off"_qs},
         u"✓ Failback complete — serving locally on the recovered data"_qs},
        {"a Runner removed: restage the rest on the recorded sidecar",
         {[](LiveVelmoraModel& m) {
             // Two Runners are staged, so that one is left when b goes.
             return switchOn(m, u"b"_qs, {runner(u"a"_qs), runner(u"b"_qs)});
         }},
         [](LiveVelmoraModel& m) {
             // b is switched off while Live App stays wanted for a. So the list has neither an
             // enable nor a release, just the staging of the shorter list and its check.
             return m.setLiveApp(u"b"_qs, false, true, false, {runner(u"a"_qs)});
         },
         {u"liveAppSyncReport"_qs, u"applySecureConnection"_qs, u"stageLiveAppRunners a"_qs, verify,
          u"liveAppSyncReport"_qs},
         u"✓ Fallback verified: 1 Runner serving"_qs},
        {"a docker Runner joins: enable again with Docker first",
         {enableA},
         [](LiveVelmoraModel& m) {
             // The third flag is now true, which turns the enable into "on docker". The sidecar
             // already on record is not enough here, so the enable is repeated before a and d are
             // staged together.
             return m.setLiveApp(u"d"_qs, true, true, true,
                                 {runner(u"a"_qs), runner(u"d"_qs, u"docker"_qs)});
         },
         {u"liveAppSyncReport"_qs, u"setLiveAppEnabled on docker"_qs, u"applySecureConnection"_qs,
          u"stageLiveAppRunners a,d"_qs, u"testLiveAppStandby a,d"_qs, u"liveAppSyncReport"_qs},
         u"✓ Fallback verified: 2 Runners serving"_qs},
        {"last switch off: unstage, then release",
         {enableA},
         [](LiveVelmoraModel& m) { return m.setLiveApp(u"a"_qs, false, false, false, {}); },
         {u"liveAppSyncReport"_qs, u"stopLiveAppSync"_qs, u"setLiveAppEnabled off"_qs},
         u"✓ Live App fallback released"_qs},
        {"hosting ready without Live App: nothing",
         {},
         [](LiveVelmoraModel& m) { return m.onOstrelBecameReady(false, false, {}); },
         {u"connectionActive"_qs},
         QString()},
    };
    // A new Harness for each row, so neither stored preferences nor model state carry over from
    // one scenario to the next.
    for (const Row& row : rows) {
        Harness h;
        for (const Act& step : row.before)
            h.callsOf(step);
        const QStringList calls = h.callsOf(row.act);
        // The message holds the whole actual list, so a failure can be compared with the table
        // without a debugger.
        QVERIFY2(calls == row.calls,
                 qPrintable(QString::fromUtf8(row.name) + u": " + calls.join(u" | ")));
        // An empty lastLog in the table means that the row does not check the log, as in the last
        // scenario.
        QVERIFY2(h.lastLog() == row.lastLog || row.lastLog.isEmpty(),
                 qPrintable(QString::fromUtf8(row.name) + u": " + h.lastLog()));
        QVERIFY2(!h.model->lastError(), row.name);
    }
}

void TestLiveAppReconcile::reconcileRules()
{
    // The guest replicates another set than the one staged: the first pass restages, and a
    // report listing the same set in another order with a repeat does not.
    {
        // Stages a and b first. Both later acts pass this same list, so a restaging can come from
        // nothing but the guest's report.
        Harness h;
        h.callsOf([](LiveVelmoraModel& m) {
            return switchOn(m, u"b"_qs, {runner(u"a"_qs), runner(u"b"_qs)});
        });
        LiveAppSyncReport report;
        report.enabled = report.running = true;
        report.status = LiveAppSyncStatus{};
        // Read as a set this is {a, b}, the same as the staged one. The false flag on a does not
        // matter, since the ids alone are compared.
        report.status->runners =
            QList<LiveAppSyncStatus::RunnerOutcome>{{u"b"_qs, true, std::nullopt},
                                                    {u"a"_qs, false, std::nullopt},
                                                    {u"b"_qs, true, std::nullopt}};
        h.service->report = report;
        const QStringList same = h.callsOf([](LiveVelmoraModel& m) {
            return m.setLiveApp(u"b"_qs, true, true, false, {runner(u"a"_qs), runner(u"b"_qs)});
        });
        // Reading the report is the whole pass: nothing is staged, and so nothing is verified.
        QCOMPARE(same, QStringList{u"liveAppSyncReport"_qs});
        // The guest now lists a alone while a and b are wanted, so the sets differ and the full
        // list is sent again.
        report.status->runners =
            QList<LiveAppSyncStatus::RunnerOutcome>{{u"a"_qs, true, std::nullopt}};
        h.service->report = report;
        const QStringList other = h.callsOf([](LiveVelmoraModel& m) {
            return m.setLiveApp(u"b"_qs, true, true, false, {runner(u"a"_qs), runner(u"b"_qs)});
        });
        // Compares the first three calls; the verification that follows the staging is left out of
        // this check.
        QCOMPARE(other.mid(0, 3), (QStringList{u"liveAppSyncReport"_qs, u"applySecureConnection"_qs,
                                               u"stageLiveAppRunners a,b"_qs}));
    }
    // Desired off and nothing applied, but the guest still replicates: released.
    {
        // A new Harness has applied nothing itself, so the report alone has to trigger the
        // release. Its status stays unset, which shows that no Runner list is needed for that.
        Harness h;
        LiveAppSyncReport report;
        report.enabled = report.running = true;
        h.service->report = report;
        QCOMPARE(h.callsOf([](LiveVelmoraModel& m) {
            return m.setLiveApp(u"a"_qs, false, false, false, {});
        }),
                 (QStringList{u"liveAppSyncReport"_qs, u"stopLiveAppSync"_qs,
                              u"setLiveAppEnabled off"_qs}));
    }
    // Without a link: wanted sets the error and calls nothing; not wanted says nothing.
    {
        // No state is stored, so the model has no link. Both acts must end before the service is
        // asked anything, even for a report.
        Harness h(false);
        QCOMPARE(h.callsOf([](LiveVelmoraModel& m) {
            return m.setLiveApp(u"a"_qs, false, false, false, {});
        }),
                 QStringList{});
        QCOMPARE(h.model->lastError(), std::nullopt);
        QCOMPARE(
            h.callsOf([](LiveVelmoraModel& m) { return switchOn(m, u"a"_qs, {runner(u"a"_qs)}); }),
            QStringList{});
        QCOMPARE(h.model->lastError(),
                 std::optional(u"Live App needs a Velmora connection — sign in first."_qs));
    }
    // A failed staging is tried again by the next change, even for the same list; a Runner the
    // fallback does not serve is named after every probe is spent.
    {
        Harness h;
        // Limits the check to three probes, so the count below is exact.
        h.model->setStandbyVerifyAttempts(3);
        // The enable still succeeds and only the staging is refused, hence "sidecar is up" in the
        // expected log line.
        h.service->failing = {u"stageLiveAppRunners"_qs};
        h.callsOf([](LiveVelmoraModel& m) { return switchOn(m, u"a"_qs, {runner(u"a"_qs)}); });
        QCOMPARE(h.lastLog(), u"⚠️ Live App staging deferred: stageLiveAppRunners refused "
                              u"(sidecar is up; will retry)"_qs);
        // A refused list must not be noted as staged; otherwise the next change with the same list
        // would look finished and would not stage again.
        QVERIFY(h.model->liveAppStagedRunnerIds().isEmpty());
        h.service->failing.clear();
        h.service->notReady = {u"a"_qs};
        // Sleeps up to here belong to the first act and are subtracted below.
        const auto slept = h.sleeper.requests().size();
        const QStringList again =
            h.callsOf([](LiveVelmoraModel& m) { return switchOn(m, u"a"_qs, {runner(u"a"_qs)}); });
        QCOMPARE(again.count(u"testLiveAppStandby a"_qs), 3);
        // Three probes have two pauses between them. No pause follows the last one, as there is
        // nothing left to wait for.
        QCOMPARE(int(h.sleeper.requests().size() - slept), 2);
        QCOMPARE(h.lastLog(), u"⚠️ Fallback: a is NOT serving (HTTP 503)"_qs);
        // Staging and serving are separate facts: the list was accepted, so a counts as staged
        // although the check found it not serving.
        QCOMPARE(h.model->liveAppStagedRunnerIds(), QStringList{u"a"_qs});
        // One result for the one Runner, not one for each of the three probes.
        QCOMPARE(h.model->standbyResults().size(), 1);
    }
}

void TestLiveAppReconcile::failbackIsCompleteOnlyWithBothGatesCleared()
{
    // The data came back but the account's gate stayed set: the fallback still serves, so the
    // return is not complete and says so.
    Harness h;
    h.callsOf([](LiveVelmoraModel& m) { return switchOn(m, u"a"_qs, {runner(u"a"_qs)}); });
    h.callsOf([](LiveVelmoraModel& m) { return m.setForcedFailover(true); });
    // Refuses the account's gate in both directions. The "on" at the start of the return is
    // refused as well, yet the failback still runs; the refused "off" is what ends the sequence.
    h.service->failing = {u"setLiveAppFailbackPending"_qs};
    const QStringList calls =
        h.callsOf([](LiveVelmoraModel& m) { return m.setForcedFailover(false); });
    // There is no "off" for the guest at the end: once the account's gate could not be cleared,
    // the guest's is left set too.
    QCOMPARE(calls, (QStringList{u"setGuestLiveAppFailbackPending on"_qs,
                                 u"setLiveAppFailbackPending on a"_qs, u"runLiveAppFailback a"_qs,
                                 u"setLiveAppFailbackPending off"_qs}));
    QCOMPARE(h.model->liveAppFailbackPending(), std::optional(true));
    // Searches the whole activity and not just the newest line, so a completion message written
    // before the failure would be caught as well.
    QVERIFY(!h.model->activityText().contains(u"Failback complete"_qs));
    QCOMPARE(h.lastLog(), u"⚠️ Failback gate could not be cleared: setLiveAppFailbackPending "
                          u"refused — the fallback keeps serving; will retry on next launch"_qs);
    QCOMPARE(h.model->lastError(),
             std::optional(u"Live App return to this computer: recovering failover data failed — "
                           u"still serving the cloud fallback. Will retry."_qs));

    // The guest's gate alone stuck: not complete either.
    h.service->failing = {u"setGuestLiveAppFailbackPending"_qs};
    // This time the account's gate can be cleared and the guest's cannot. The last recorded call
    // is the guest's "off", and one gate still set is enough to keep the failback pending.
    const QStringList guestStuck =
        h.callsOf([](LiveVelmoraModel& m) { return m.setForcedFailover(false); });
    QCOMPARE(guestStuck.last(), u"setGuestLiveAppFailbackPending off"_qs);
    QCOMPARE(h.model->liveAppFailbackPending(), std::optional(true));

    // Both cleared: complete, and the Live App error is gone.
    h.service->failing.clear();
    // The same call serves as the retry, with no other step needed in between, and it runs the
    // return again from the start.
    h.callsOf([](LiveVelmoraModel& m) { return m.setForcedFailover(false); });
    QCOMPARE(h.model->liveAppFailbackPending(), std::optional(false));
    QCOMPARE(h.lastLog(), u"✓ Failback complete — serving locally on the recovered data"_qs);
    QCOMPARE(h.model->lastError(), std::nullopt);
}

void TestLiveAppReconcile::failedReenableLeavesNoOrphanedFallback()
{
    // An earlier run left the fallback on at the account.
    Harness h;
    h.callsOf([](LiveVelmoraModel& m) { return switchOn(m, u"a"_qs, {runner(u"a"_qs)}); });
    // The successful enable stored this flag in the preferences. The rest of the test depends on
    // it outliving a later failure.
    QCOMPARE(h.preferences.boolValue(LiveVelmoraModel::liveAppBackendOnKey), std::optional(true));

    // At the next start of hosting the enable fails…
    h.service->failing = {u"setLiveAppEnabled"_qs};
    const QStringList ready = h.callsOf(
        [](LiveVelmoraModel& m) { return m.onOstrelBecameReady(true, false, {runner(u"a"_qs)}); });
    // The refused enable ends the sequence: no gate is touched, no data is brought back and
    // nothing is staged.
    QCOMPARE(ready, (QStringList{u"connectionActive"_qs, u"liveAppSyncReport"_qs,
                                 u"setLiveAppEnabled on"_qs}));
    QCOMPARE(h.model->lastError(),
             std::optional(u"Live App enable failed: setLiveAppEnabled refused"_qs));
    // …and the flag still says the account has the fallback on,
    QCOMPARE(h.preferences.boolValue(LiveVelmoraModel::liveAppBackendOnKey), std::optional(true));

    // so turning the last switch off releases it rather than leaving it behind.
    h.service->failing.clear();
    const QStringList off = h.callsOf(
        [](LiveVelmoraModel& m) { return m.setLiveApp(u"a"_qs, false, false, false, {}); });
    // First the sync is stopped, then the account is told to switch off. This is the same order as
    // in an ordinary release.
    QCOMPARE(off, (QStringList{u"liveAppSyncReport"_qs, u"stopLiveAppSync"_qs,
                               u"setLiveAppEnabled off"_qs}));
    // The flag drops once the release has gone through, so it follows what the account was last
    // known to have, not what was last asked for.
    QCOMPARE(h.preferences.boolValue(LiveVelmoraModel::liveAppBackendOnKey), std::optional(false));
    QVERIFY(!h.model->hasLiveAppSidecar());
    QCOMPARE(h.model->lastError(), std::nullopt);
}

void TestLiveAppReconcile::stoppingWorkIsBounded()
{
    Harness h;
    h.callsOf([](LiveVelmoraModel& m) { return switchOn(m, u"a"_qs, {runner(u"a"_qs)}); });
    // Comes after the switch-on, whose own pauses still need to end by themselves. From here time
    // moves when the test advances it.
    h.sleeper.setAutoAdvance(false);
    // The guest's gate still answers, so the stop is held up at its second call, the one to the
    // account.
    h.service->hanging = {u"setLiveAppFailbackPending"_qs};
    bool returned = false;
    bool settled = false;
    // The functions take the model and the flag as parameters, which are kept in the coroutine
    // itself. Captures of a lambda would belong to the lambda object and could be gone when the
    // coroutine resumes. The flags and the model are references, so they must outlive both tasks.
    struct Run {
        static QCoro::Task<> stopping(LiveVelmoraModel& model, bool& done)
        {
            auto stop = model.onOstrelStopping(true, {runner(u"a"_qs)});
            co_await std::move(stop);
            done = true;
        }
        static QCoro::Task<> settle(LiveVelmoraModel& model, bool& done)
        {
            // Waits for the stopping work that is already under way, so it is started after the
            // stop and has to end with it.
            auto settled = model.stoppingWorkSettled();
            co_await std::move(settled);
            done = true;
        }
    };
    auto stopping = Run::stopping(*h.model, returned);
    auto settle = Run::settle(*h.model, settled);
    QCoreApplication::processEvents();
    QVERIFY(!returned);
    QVERIFY(!settled);
    // One second short of the limit the stop must still be waiting. The second advance reaches the
    // limit exactly, which pins it from both sides.
    h.sleeper.advance(VelmoraModel::stoppingWorkLimit - std::chrono::seconds(1));
    QCoreApplication::processEvents();
    QVERIFY(!returned);
    h.sleeper.advance(std::chrono::seconds(1));
    // Keeps the event loop running until the flag is set, because the coroutine may resume there
    // and not inside advance().
    QTRY_VERIFY(returned);
    QTRY_VERIFY(settled);
    // The account never answered: the gate is not reported as set.
    QCOMPARE(h.model->liveAppFailbackPending(), std::nullopt);

    // Work that answers in time ends the wait at once, with the gate set.
    h.service->hanging.clear();
    // Set back first, as the true left from the first run would satisfy the check below at once.
    returned = false;
    // The clock is not advanced this time, so the return can come from the finished work alone and
    // not from the limit.
    auto again = Run::stopping(*h.model, returned);
    QTRY_VERIFY(returned);
    QCOMPARE(h.model->liveAppFailbackPending(), std::optional(true));
}

void TestLiveAppReconcile::panelRefusals()
{
    struct Row {
        const char* name;
        std::function<QCoro::Task<>(LiveVelmoraModel&)> act;
        QString lastError;
    };
    const QList<Row> rows{
        {"test before any enable", [](LiveVelmoraModel& m) { return m.testLiveAppStandby(); },
         u"Enable Live App first — there is no fallback to test yet."_qs},
        {"return before any enable", [](LiveVelmoraModel& m) { return m.setForcedFailover(false); },
         u"Live App return to this computer failed: no sidecar on record."_qs},
        {"force without Runners", [](LiveVelmoraModel& m) { return m.setForcedFailover(true); },
         u"Live App force failover failed: no Live App Runners to fail over."_qs},
    };
    for (const Row& row : rows) {
        Harness h;
        // The act is refused before any call to the service. Every row gets a fresh Harness that
        // is signed in but has nothing enabled.
        QVERIFY2(h.callsOf(row.act).isEmpty(), row.name);
        // lastError() is an optional, and an empty one differs from every string, so a refusal
        // without a message fails here as well.
        QVERIFY2(h.model->lastError() == row.lastError, row.name);
        // A refused request must not leave the flag set, or the model would go on reporting a
        // failover in progress.
        QVERIFY2(!h.model->settingForcedFailover(), row.name);
    }

    // Enabled with a Runner that has no port: nothing staged, nothing to test.
    Harness h;
    // The switch is on but the Runner list is empty, so the enable goes through and records a
    // sidecar without anything being staged.
    h.callsOf([](LiveVelmoraModel& m) { return m.setLiveApp(u"a"_qs, true, true, false, {}); });
    QVERIFY(h.model->hasLiveAppSidecar());
    // Again no call is made, but for another reason than in the table: a sidecar is on record now,
    // so the message speaks of the Runners instead.
    QVERIFY(h.callsOf([](LiveVelmoraModel& m) { return m.testLiveAppStandby(); }).isEmpty());
    QCOMPARE(h.model->lastError(),
             std::optional(
                 u"No Runner has Live App on, so there is nothing on the fallback to test."_qs));
}

void TestLiveAppReconcile::screensHearEveryLiveAppValue()
{
    // Each value the fallback panel and the protection section draw is announced when it
    // changes: a forced failover and its return, a standby test and the check after a staging.
    Harness h;
    // The spies count from their creation, so they are connected before the first act. They watch
    // the signals through the base class VelmoraModel.
    QSignalSpy failbackPending(h.model.get(), &VelmoraModel::liveAppFailbackPendingChanged);
    QSignalSpy standbyResults(h.model.get(), &VelmoraModel::standbyResultsChanged);
    QSignalSpy testing(h.model.get(), &VelmoraModel::testingStandbyChanged);
    QSignalSpy verifying(h.model.get(), &VelmoraModel::standbyVerifyingChanged);
    QSignalSpy forcing(h.model.get(), &VelmoraModel::settingForcedFailoverChanged);

    h.callsOf([](LiveVelmoraModel& m) { return switchOn(m, u"a"_qs, {runner(u"a"_qs)}); });
    QVERIFY(verifying.count() >= 2); // the check after the staging began and ended
    // A lower bound, so the model may announce results more than once during one check.
    QVERIFY(standbyResults.count() >= 1);
    QVERIFY(!h.model->standbyVerifying());

    h.callsOf([](LiveVelmoraModel& m) { return m.setForcedFailover(true); });
    // The exact count also shows that the flag is not announced when it has not changed.
    QCOMPARE(forcing.count(), 2); // set, then cleared
    QVERIFY(!h.model->settingForcedFailover());
    QVERIFY(failbackPending.count() >= 1);
    QCOMPARE(h.model->liveAppFailbackPending(), std::optional(true));

    // The check after the staging has already announced results, so later counts are compared with
    // this number and not with zero.
    const int resultsBefore = standbyResults.count();
    h.callsOf([](LiveVelmoraModel& m) { return m.testLiveAppStandby(); });
    QCOMPARE(testing.count(), 2);
    QVERIFY(!h.model->testingStandby());
    QVERIFY(standbyResults.count() >= resultsBefore);

    // The forced failover has already announced changes. The return has to add at least one more,
    // for the step from true to false.
    const int pendingBefore = failbackPending.count();
    h.callsOf([](LiveVelmoraModel& m) { return m.setForcedFailover(false); });
    QCOMPARE(h.model->liveAppFailbackPending(), std::optional(false));
    QVERIFY(failbackPending.count() > pendingBefore);
}

// Creates a QCoreApplication without a GUI, which the tests need because they process events and
// wait on the event loop.
QTEST_GUILESS_MAIN(TestLiveAppReconcile)
#include "tst_liveappreconcile.moc"
