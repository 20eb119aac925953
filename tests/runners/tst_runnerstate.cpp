// The Runner model's state: refresh, the rolled-up state, the one-call reads, and which
// assignments notify.

#include "RunnerTestSupport.h"
#include "support/SourceFolders.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace runnertest;

namespace {

// Makes one Runner per state, in the given order, with the ids r0, r1 and so on, so no two entries
// share an id.
QList<BucketSummary> runnersInStates(const QStringList& states)
{
    QList<BucketSummary> out;
    for (qsizetype i = 0; i < states.size(); ++i)
        out.append(runner(u"r" + QString::number(i), states.at(i)));
    return out;
}

// One spy per notifying signal of the model.
struct Spies {
    // Build it after the model has been brought to its starting state, since a spy counts only
    // what is emitted after its construction.
    explicit Spies(AppModel* model)
        : health(model, &AppModel::healthChanged)
        , buckets(model, &AppModel::bucketsChanged)
        , lastError(model, &AppModel::lastErrorChanged)
        , reachable(model, &AppModel::serviceReachableChanged)
        , overall(model, &AppModel::overallChanged)
        , reservedPorts(model, &AppModel::reservedPortsByBucketChanged)
    {
    }
    // Covers just the signals listed in this struct. Changes of the start errors or of a pending
    // fix don't show here.
    int total() const
    {
        return int(health.count() + buckets.count() + lastError.count() + reachable.count() +
                   overall.count() + reservedPorts.count());
    }
    QSignalSpy health, buckets, lastError, reachable, overall, reservedPorts;
};

} // namespace

class TestRunnerState final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void startsStoppedAndEmpty();
    void overall_data();
    void overall();
    void refreshStoresHealthAndListAndClearsError();
    void refreshFailure_data();
    void refreshFailure();
    void unchangedValuesDoNotNotify();
    void oneChangedStateNotifies();
    void statusAndValidate();
    void markServiceUnavailable();
    void sweepRunsOnlyWithReporter();
    void setReservedPortsReplacesOneEntry();

private:
    std::unique_ptr<FakeBucketService> guest;
    // Kept for the whole run, while init() replaces the guest and the model before every test and
    // every row.
    testsupport::SourceFolders sourceFolders; // outlives the model
    std::unique_ptr<AppModel> model;
};

void TestRunnerState::init()
{
    // The old model is dropped before the guest it refers to is replaced.
    model.reset();
    guest = std::make_unique<FakeBucketService>();
    model = std::make_unique<AppModel>(*guest, sourceFolders.dataFolder(), sourceFolders.folders());
}

void TestRunnerState::startsStoppedAndEmpty()
{
    QVERIFY(!model->health());
    QVERIFY(model->buckets().isEmpty());
    QVERIFY(!model->lastError());
    QVERIFY(!model->serviceReachable());
    // An unreachable service rolls up to stopped, which is also the result for an empty list.
    QCOMPARE(model->overall(), RollupState::stopped);
    QVERIFY(model->reservedPortsByBucket().isEmpty());
    QVERIFY(model->httpPortsByBucket().isEmpty());
    QVERIFY(model->startErrors().isEmpty());
    QVERIFY(!model->pendingComposeFix());
    // Building the model asks the guest nothing; the first calls come with the first refresh.
    QVERIFY(guest->calls.isEmpty());
}

void TestRunnerState::overall_data()
{
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<RollupState>("expected");

    QTest::newRow("empty") << texts({}) << true << RollupState::stopped;
    // The order of precedence is failed, degraded, starting, running, and position in the list
    // doesn't matter: here "failed" comes third and still decides.
    QTest::newRow("failed wins") << texts({"running", "degraded", "failed", "starting"}) << true
                                 << RollupState::failed;
    QTest::newRow("degraded over starting")
        << texts({"starting", "degraded", "running"}) << true << RollupState::degraded;
    QTest::newRow("starting over running")
        << texts({"running", "starting"}) << true << RollupState::starting;
    QTest::newRow("running") << texts({"stopped", "running"}) << true << RollupState::running;
    QTest::newRow("only stopped and unknown")
        << texts({"stopped", "unknown", "paused"}) << true << RollupState::stopped;
    // The comparison is exact, including case: "FAILED" isn't "failed", so four unknown texts roll
    // up to stopped.
    QTest::newRow("unknown texts never count")
        << texts({"Running", "FAILED", "", "crashed"}) << true << RollupState::stopped;
    // An unknown state is passed over rather than spoiling the result, so one "running" is enough.
    QTest::newRow("unknown beside running")
        << texts({"booting", "running"}) << true << RollupState::running;
    // Reachability is checked ahead of the states, so even a failed Runner doesn't show while the
    // service can't be reached.
    QTest::newRow("unreachable hides failed")
        << texts({"failed", "running"}) << false << RollupState::stopped;
}

void TestRunnerState::overall()
{
    QFETCH(QStringList, states);
    QFETCH(bool, reachable);
    QFETCH(RollupState, expected);

    refreshWith(*model, *guest, runnersInStates(states));
    QVERIFY(model->serviceReachable());
    // Marked only after a successful refresh, so that the states are in the list and just the
    // reachability differs.
    if (!reachable)
        model->markServiceUnavailable();
    QCOMPARE(model->overall(), expected);
    // The list itself is kept either way.
    QCOMPARE(model->buckets().size(), states.size());
}

void TestRunnerState::refreshStoresHealthAndListAndClearsError()
{
    seedLastError(*model, *guest, QStringLiteral("earlier failure"));
    QCOMPARE(model->lastError(), QStringLiteral("earlier failure"));

    guest->healthReply = Health{QStringLiteral("healthy"), 2, 1, 42.5, std::nullopt};
    // The ids are out of alphabetical order on purpose of the comparison below, which would fail
    // if the model sorted the list.
    guest->bucketsReply = {runner(QStringLiteral("b"), QStringLiteral("stopped")),
                           runner(QStringLiteral("a"), QStringLiteral("running"))};
    awaitTask(model->refresh());

    // Health is asked for first, then the list. refreshFailure() depends on this order.
    QCOMPARE(guest->ops(), texts({"health", "listBuckets"}));
    QCOMPARE(model->health(), guest->healthReply);
    QCOMPARE(model->buckets(), guest->bucketsReply); // the guest's order
    QVERIFY(model->serviceReachable());
    QVERIFY(!model->lastError());
    QCOMPARE(model->overall(), RollupState::running);
}

void TestRunnerState::refreshFailure_data()
{
    QTest::addColumn<QString>("failingOp");
    QTest::addColumn<ClientError>("error");
    QTest::addColumn<QString>("expectedText");

    // The error's printed form is what gets recorded when the guest sent no text of its own.
    QTest::newRow("guest down") << "health" << ClientError::notRunning() << "notRunning";
    QTest::newRow("health refused")
        << "health" << ClientError::badStatus(503, QStringLiteral("busy"))
        << R"(badStatus(503, body: "busy"))";
    // Where the guest gave a reason, only that reason is recorded, without status or wrapping.
    QTest::newRow("list refused with guest text")
        << "listBuckets" << guestRefusal(QStringLiteral("database locked")) << "database locked";
    QTest::newRow("list undecodable")
        << "listBuckets" << ClientError::decoding(QStringLiteral("buckets: is missing"))
        << R"(decoding("buckets: is missing"))";
}

void TestRunnerState::refreshFailure()
{
    QFETCH(QString, failingOp);
    QFETCH(ClientError, error);
    QFETCH(QString, expectedText);

    const Health oldHealth{QStringLiteral("healthy"), 1, 0, 5, std::nullopt};
    guest->healthReply = oldHealth;
    // The old Runner is in state "failed", so the stopped result at the end can only come from the
    // lost reachability.
    const QList<BucketSummary> oldList{runner(QStringLiteral("web"), QStringLiteral("failed"))};
    refreshWith(*model, *guest, oldList);

    const Health newHealth{QStringLiteral("degraded"), 3, 2, 9, std::nullopt};
    guest->healthReply = newHealth;
    // Both replies now differ from what the model holds, so a value that was stored in spite of
    // the failure would be noticed.
    guest->bucketsReply = {runner(QStringLiteral("other"))};
    guest->failOn(failingOp, error);
    bool swept = false;
    // The sweep runs only when a reporter is installed. Without this one, the check that nothing
    // was swept would hold for any refresh.
    model->setTemplateRunReporter([](QString, bool) -> QCoro::Task<> { co_return; });
    // The flag is captured by reference and the model keeps the lambda until the next init(), so
    // the model mustn't be refreshed after this function ends.
    model->setTemplateRunSweep([&](auto&&...) { swept = true; });
    awaitTask(model->refresh());

    QCOMPARE(model->buckets(), oldList);
    // Health holds the new reply when only the list failed.
    QCOMPARE(model->health(), failingOp == u"health" ? oldHealth : newHealth);
    QVERIFY(!model->serviceReachable());
    QCOMPARE(model->lastError(), expectedText);
    QCOMPARE(model->overall(), RollupState::stopped);
    QVERIFY(!swept);
}

void TestRunnerState::unchangedValuesDoNotNotify()
{
    const QList<BucketSummary> list{runner(QStringLiteral("a")),
                                    runner(QStringLiteral("b"), QStringLiteral("stopped"))};
    refreshWith(*model, *guest, list);

    // Attached after the first refresh, whose changes are real and would spoil the zero expected
    // below.
    Spies spies(model.get());
    // The hosting loop's tick: the same health, list and flags again.
    awaitTask(model->refresh());
    awaitTask(model->refresh());
    QCOMPARE(spies.total(), 0);

    // Unreachable twice: one change, then none.
    model->markServiceUnavailable();
    QCOMPARE(spies.reachable.count(), 1);
    // The rolled-up state goes from running to stopped together with the reachability, and each
    // notifies once.
    QCOMPARE(spies.overall.count(), 1);
    model->markServiceUnavailable();
    QCOMPARE(spies.reachable.count(), 1);
    // Marking the service unavailable clears lastError, but there was none to clear, so nothing is
    // emitted.
    QCOMPARE(spies.lastError.count(), 0);

    // The same failure text twice notifies once.
    guest->failOn(QStringLiteral("health"), ClientError::notRunning());
    awaitTask(model->refresh());
    awaitTask(model->refresh());
    QCOMPARE(spies.lastError.count(), 1);
    QCOMPARE(spies.buckets.count(), 0);
    QCOMPARE(spies.health.count(), 0);
}

void TestRunnerState::oneChangedStateNotifies()
{
    QList<BucketSummary> list{runner(QStringLiteral("a")), runner(QStringLiteral("b"))};
    refreshWith(*model, *guest, list);
    QCOMPARE(model->overall(), RollupState::running);

    Spies spies(model.get());
    // Both Runners begin as running; making one of them failed changes the list and the rolled-up
    // state in the same refresh.
    list[1].state = QStringLiteral("failed");
    guest->bucketsReply = list;
    awaitTask(model->refresh());
    QCOMPARE(spies.buckets.count(), 1);
    QCOMPARE(spies.overall.count(), 1);
    QCOMPARE(model->overall(), RollupState::failed);
    QCOMPARE(spies.health.count(), 0);
    QCOMPARE(spies.reachable.count(), 0);

    // A change that leaves the rolled-up state alone notifies the list only.
    list[0].instances = 4;
    guest->bucketsReply = list;
    awaitTask(model->refresh());
    // These counts are running totals, so 2 here means one more list notification, and overall
    // staying at 1 means none.
    QCOMPARE(spies.buckets.count(), 2);
    QCOMPARE(spies.overall.count(), 1);

    // A new health reply notifies health only.
    guest->healthReply.uptime += 2;
    awaitTask(model->refresh());
    QCOMPARE(spies.health.count(), 1);
    QCOMPARE(spies.buckets.count(), 2);
}

void TestRunnerState::statusAndValidate()
{
    seedLastError(*model, *guest, QStringLiteral("older"));
    guest->statusReply.id = QStringLiteral("web");
    guest->statusReply.name = QStringLiteral("Web");

    // Success answers the record and leaves an older error standing.
    QCOMPARE(awaitTask(model->status(QStringLiteral("web"))), guest->statusReply);
    QCOMPARE(guest->calls.last(), call("status", {"web"}));
    QCOMPARE(model->lastError(), QStringLiteral("older"));

    // The uneven spacing inside the JSON matters: the recorded argument has to equal it character
    // for character, so the bytes may not be parsed and written out again.
    const QByteArray config = R"({"type": "static",  "version": "1.0.0"})";
    guest->validationReply = ConfigValidation{false, {QStringLiteral("bad port")}, std::nullopt};
    QCOMPARE(awaitTask(model->validate(config)), guest->validationReply);
    QCOMPARE(guest->calls.last().args, QStringList{QString::fromUtf8(config)});

    // Failure answers none and records the text, without touching reachability.
    refreshWith(*model, *guest, {});
    QVERIFY(model->serviceReachable());
    guest->failOn(QStringLiteral("status"), ClientError::notRunning());
    QVERIFY(!awaitTask(model->status(QStringLiteral("web"))));
    QCOMPARE(model->lastError(), QStringLiteral("notRunning"));
    guest->failOn(QStringLiteral("validateConfig"), guestRefusal(QStringLiteral("not JSON")));
    QVERIFY(!awaitTask(model->validate(config)));
    QCOMPARE(model->lastError(), QStringLiteral("not JSON"));
    QVERIFY(model->serviceReachable());
}

void TestRunnerState::markServiceUnavailable()
{
    refreshWith(*model, *guest, {runner(QStringLiteral("a"))});
    // Seeded after the refresh, because a successful refresh clears lastError.
    seedLastError(*model, *guest, QStringLiteral("old"));
    model->markServiceUnavailable();
    QVERIFY(!model->serviceReachable());
    // The old error is cleared rather than replaced by a new one. An unavailable service shows
    // through serviceReachable() alone.
    QVERIFY(!model->lastError());
    QCOMPARE(model->buckets().size(), 1);
    // This is a change of the model's own state; the guest isn't asked.
    QVERIFY(guest->calls.isEmpty());
}

void TestRunnerState::sweepRunsOnlyWithReporter()
{
    QList<QList<BucketSummary>> sweptLists;
    int reported = 0;
    QList<TemplateRunLedger::Decision> outcomes;
    model->setTemplateRunSweep([&](const QList<BucketSummary>& list,
                                   const AppModel::TemplateRunReporter& report,
                                   const AppModel::RunOutcomeHandler& onOutcome) {
        sweptLists.append(list);
        // Taking first() needs a list that isn't empty; each refresh in this test supplies one
        // Runner.
        const TemplateRunLedger::Decision decision{list.first().id, QStringLiteral("blog"), true};
        // The handler is empty when the model has none, and calling an empty function would throw.
        if (onOutcome)
            onOutcome(decision);
        // Runs the reporter's task to its end before the sweep returns, so the count is up to date
        // when the refresh is over.
        awaitTask(report(decision.templateId, decision.ok));
    });
    model->setRunOutcomeHandler(
        [&](const TemplateRunLedger::Decision& decision) { outcomes.append(decision); });

    // An outcome handler alone never sweeps.
    refreshWith(*model, *guest, {runner(QStringLiteral("a"))});
    QVERIFY(sweptLists.isEmpty());
    QVERIFY(outcomes.isEmpty());

    model->setTemplateRunReporter([&](QString, bool) -> QCoro::Task<> {
        ++reported;
        co_return;
    });
    refreshWith(*model, *guest, {runner(QStringLiteral("b"))});
    QCOMPARE(sweptLists.size(), 1);
    // The sweep gets the list that the refresh has just stored, not the one before it.
    QCOMPARE(sweptLists.first(), model->buckets());
    QCOMPARE(reported, 1);
    QCOMPARE(outcomes, (QList<TemplateRunLedger::Decision>{
                           {QStringLiteral("b"), QStringLiteral("blog"), true}}));

    // Without an outcome handler the sweep gets none.
    model->setRunOutcomeHandler({});
    refreshWith(*model, *guest, {runner(QStringLiteral("c"))});
    QCOMPARE(sweptLists.size(), 2);
    // Still 1 after the second sweep, while the reporter has been called for both: the two
    // callbacks are independent.
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(reported, 2);
}

void TestRunnerState::setReservedPortsReplacesOneEntry()
{
    const RunnerReservedPort tcp{30001, QStringLiteral("tcp"), 8080, std::nullopt, std::nullopt};
    const RunnerReservedPort udp{30002, QStringLiteral("udp"), 53, QStringLiteral("203.0.113.4"),
                                 QStringLiteral("dns")};
    QSignalSpy changed(model.get(), &AppModel::reservedPortsByBucketChanged);
    model->setReservedPorts({tcp}, QStringLiteral("a"));
    model->setReservedPorts({udp}, QStringLiteral("b"));
    // The whole entry is replaced, in the order given. Had the ports been added to the old entry,
    // "a" would hold three.
    model->setReservedPorts({udp, tcp}, QStringLiteral("a"));
    QCOMPARE(model->reservedPortsByBucket().value(QStringLiteral("a")),
             (QList<RunnerReservedPort>{udp, tcp}));
    QCOMPARE(model->reservedPortsByBucket().value(QStringLiteral("b")),
             QList<RunnerReservedPort>{udp});
    // Setting one Runner's entry always notifies, even with the same list.
    model->setReservedPorts({udp}, QStringLiteral("b"));
    // Four calls, four notifications: setReservedPorts() doesn't compare with the old entry,
    // whereas a refresh is silent about equal values.
    QCOMPARE(changed.count(), 4);
}

// No GUI application is created. The .moc include supplies the meta-object code for the Q_OBJECT
// class defined above.
QTEST_GUILESS_MAIN(TestRunnerState)
#include "tst_runnerstate.moc"
