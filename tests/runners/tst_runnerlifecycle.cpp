// Creating, starting, stopping, restarting and deleting Runners through the model, with the
// hooks the main window installs, and the pending compose fix.

#include "RunnerTestSupport.h"
#include "support/SourceFolders.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace runnertest;

namespace {

// The two ports differ in all but the fourth value, so comparing lists of them shows an entry that
// was lost, swapped or filed under the wrong Runner.
const RunnerReservedPort kTcp{30001, QStringLiteral("tcp"), 8080, std::nullopt,
                              QStringLiteral("web")};
const RunnerReservedPort kUdp{30002, QStringLiteral("udp"), 53, std::nullopt, std::nullopt};

} // namespace

// What the public-host hook answers; `none` leaves it uninstalled.
enum class Hook { none, publishes, fails };
// Makes Hook known to Qt's meta-type system, through which addColumn() and QFETCH carry it in the
// data tables.
Q_DECLARE_METATYPE(Hook)

class TestRunnerLifecycle final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before each test function and, where there is a data table, before each
    // row. Every row therefore starts with a new guest, a new model and empty records; only
    // sourceFolders is carried over.
    void init();
    // Qt Test pairs a slot named with the suffix _data with the slot of the same name without it
    // and runs the latter once per row, so the two names have to change together.
    void startAndPublicHost_data();
    void startAndPublicHost();
    void startRecordsItsOutcome_data();
    void startRecordsItsOutcome();
    void restartAndStop();
    void deleteReleasesPortsAndDropsCaches_data();
    void deleteReleasesPortsAndDropsCaches();
    void deleteFailureChangesNothing();
    void createBucket();
    void createBucketRefusals();
    void createSampleContent_data();
    void createSampleContent();
    void startProgressIsSilent();
    void pendingComposeFix();

private:
    void installHook(Hook hook);

    // Declared before the model, which is built on a reference to it. Members are destroyed in
    // reverse order, so the guest is still there when the model goes.
    std::unique_ptr<FakeBucketService> guest;
    testsupport::SourceFolders sourceFolders; // outlives the model
    std::unique_ptr<AppModel> model;
    // Counts each run of the installed hook, whichever answer it gives, so a test can tell "not
    // asked" from "asked and agreed".
    int hookCalls = 0;
    // One inner list per call of the releaser: one call with two ports and two calls with one port
    // each give different values.
    QList<QList<RunnerReservedPort>> released;
};

void TestRunnerLifecycle::init()
{
    // The old model goes first, because the next line destroys the guest it refers to.
    model.reset();
    guest = std::make_unique<FakeBucketService>();
    model = std::make_unique<AppModel>(*guest, sourceFolders.dataFolder(), sourceFolders.folders());
    hookCalls = 0;
    released.clear();
    // The releaser is installed for every test, so a test that expects no release can check that
    // the list stayed empty. The co_return turns the lambda into the coroutine its return type
    // asks for; it awaits nothing.
    model->setReservedPortsReleaser([this](QList<RunnerReservedPort> ports) -> QCoro::Task<> {
        released.append(ports);
        co_return;
    });
}

void TestRunnerLifecycle::installHook(Hook hook)
{
    // Returning early removes nothing: "none" means no hook only on a model that has had none
    // since init(). To take a hook away again, pass an empty function, as startRecordsItsOutcome()
    // does.
    if (hook == Hook::none)
        return;
    const bool answer = hook == Hook::publishes;
    // The answer is captured by value, because the model calls the lambda after this function has
    // returned. A later call replaces the hook, which restartAndStop() uses to go from refusing to
    // agreeing.
    model->setBeforeStartPublishesPublicHost([this, answer]() -> QCoro::Task<bool> {
        ++hookCalls;
        co_return answer;
    });
}

void TestRunnerLifecycle::startAndPublicHost_data()
{
    QTest::addColumn<std::optional<QString>>("type");
    QTest::addColumn<Hook>("hook");
    QTest::addColumn<bool>("started");

    using T = std::optional<QString>;
    // A hook that answers false stops the start for the types docker-compose and docker only.
    QTest::newRow("compose refused") << T(QStringLiteral("docker-compose")) << Hook::fails << false;
    QTest::newRow("docker refused") << T(QStringLiteral("docker")) << Hook::fails << false;
    // For static, or with no type at all, the same false answer is asked for and then ignored.
    QTest::newRow("static goes ahead") << T(QStringLiteral("static")) << Hook::fails << true;
    QTest::newRow("no type goes ahead") << T() << Hook::fails << true;
    QTest::newRow("docker, published") << T(QStringLiteral("docker")) << Hook::publishes << true;
    // Without a hook there is nothing to refuse, so even a docker Runner starts.
    QTest::newRow("docker, no hook") << T(QStringLiteral("docker")) << Hook::none << true;
}

void TestRunnerLifecycle::startAndPublicHost()
{
    QFETCH(std::optional<QString>, type);
    QFETCH(Hook, hook);
    QFETCH(bool, started);

    // The fourth argument returns as the first argument of the recorded call, {"team", "web"}.
    // Where it is left out, as in restartAndStop(), the call carries "local".
    const BucketSummary web =
        runner(QStringLiteral("web"), QStringLiteral("stopped"), type, QStringLiteral("team"));
    // This fills the model's list and leaves the guest's call log empty. The checks below rely on
    // that, both for calls.first() and for the empty log of a refused start.
    refreshWith(*model, *guest, {web});
    installHook(hook);
    awaitTask(model->start(web));

    // The hook is awaited for every type.
    QCOMPARE(hookCalls, hook == Hook::none ? 0 : 1);
    if (started) {
        QCOMPARE(guest->calls.first(), call("start", {"team", "web"}));
        // A successful start is followed by a full refresh, health first and then the list, before
        // the task completes.
        QCOMPARE(guest->ops(), texts({"start", "health", "listBuckets"}));
        QVERIFY(!model->lastError());
        QVERIFY(!model->startErrors().contains(QStringLiteral("web")));
    } else {
        QVERIFY(guest->calls.isEmpty()); // no start, no refresh
        // A refusal is stored twice: as the model's last error and under the Runner's id in
        // startErrors.
        QCOMPARE(model->lastError(), AppModel::startRefusedText);
        QCOMPARE(model->startErrors().value(QStringLiteral("web")), AppModel::startRefusedText);
        // The wording is spelled out as well, because the two comparisons above would pass with
        // any text the constant held.
        QCOMPARE(AppModel::startRefusedText,
                 QStringLiteral("Couldn't reach Ostrel to set this Runner's public URL \u2014 its "
                                "start was refused rather than starting broken. Try again in a "
                                "moment."));
    }
}

void TestRunnerLifecycle::startRecordsItsOutcome_data()
{
    QTest::addColumn<QString>("failingOp");
    QTest::addColumn<QString>("guestText");
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QString>("startError"); // empty: no entry

    QTest::newRow("start refused") << "start"
                                   << "port in use" << texts({"start"}) << "port in use";
    // Here the guest did start the Runner and only the refresh behind it failed. The text of that
    // failure is still filed as the Runner's start error.
    QTest::newRow("refresh after start fails")
        << "listBuckets"
        << "list broke" << texts({"start", "health", "listBuckets"}) << "list broke";
    // An empty text drops the old entry rather than storing an empty one, although the start
    // failed.
    QTest::newRow("empty guest text records nothing") << "start"
                                                      << "" << texts({"start"}) << "";
    QTest::newRow("success clears the old entry")
        << ""
        << "" << texts({"start", "health", "listBuckets"}) << "";
}

void TestRunnerLifecycle::startRecordsItsOutcome()
{
    QFETCH(QString, failingOp);
    QFETCH(QString, guestText);
    QFETCH(QStringList, ops);
    QFETCH(QString, startError);

    const BucketSummary web = runner(QStringLiteral("web"), QStringLiteral("stopped"));
    refreshWith(*model, *guest, {web});
    // An entry from an earlier refused start.
    installHook(Hook::fails);
    // The type is given here because only docker and docker-compose obey the hook; without it this
    // start would go ahead and leave no entry.
    awaitTask(model->start(
        runner(QStringLiteral("web"), QStringLiteral("stopped"), QStringLiteral("docker"))));
    QVERIFY(model->startErrors().contains(QStringLiteral("web")));
    // Takes the hook away, so that the outcome of the second start depends on the guest alone.
    model->setBeforeStartPublishesPublicHost({});

    if (!failingOp.isEmpty())
        guest->failOn(failingOp, guestRefusal(guestText));
    // Created after the first, refused start, so that only notifications of the second one are
    // counted.
    QSignalSpy changed(model.get(), &AppModel::startErrorsChanged);
    awaitTask(model->start(web));

    QCOMPARE(guest->ops(), ops);
    // The fallback "none" keeps a missing error apart from an empty one. With the empty guest
    // text, lastError is set and holds "", while the start error has no entry.
    QCOMPARE(model->lastError().value_or(QStringLiteral("none")),
             failingOp.isEmpty() ? QStringLiteral("none") : guestText);
    QCOMPARE(model->startErrors().value(QStringLiteral("web")), startError);
    // Needed beside the comparison above, since value() gives an empty string both for a missing
    // key and for an empty entry.
    QCOMPARE(model->startErrors().contains(QStringLiteral("web")), !startError.isEmpty());
    // One notification in every row. Going from the refusal text to "port in use" is a single
    // replacement, not a removal followed by an insertion.
    QCOMPARE(changed.count(), 1);
}

void TestRunnerLifecycle::restartAndStop()
{
    const BucketSummary compose =
        runner(QStringLiteral("shop"), QStringLiteral("running"), QStringLiteral("docker-compose"));
    refreshWith(*model, *guest, {compose});
    installHook(Hook::fails);

    // A refused restart sets only lastError.
    awaitTask(model->restart(compose));
    QVERIFY(guest->calls.isEmpty());
    // The restart has its own sentence, so AppModel::startRefusedText can't be used for the
    // comparison.
    QCOMPARE(model->lastError(),
             QStringLiteral("Couldn't reach Ostrel to set this Runner's public URL \u2014 its "
                            "restart was refused rather than restarting broken. Try again in a "
                            "moment."));
    QVERIFY(model->startErrors().isEmpty());

    // Published: restart, then refresh, which clears the error.
    installHook(Hook::publishes);
    awaitTask(model->restart(compose));
    QCOMPARE(guest->ops(), texts({"restart", "health", "listBuckets"}));
    QCOMPARE(guest->calls.first(), call("restart", {"local", "shop"}));
    QVERIFY(!model->lastError());

    // A failed restart records its text and touches no start error.
    guest->calls.clear();
    // The hook still agrees at this point, so the failure comes from the guest and not from a
    // refusal before the call.
    guest->failOn(QStringLiteral("restart"), ClientError::notRunning());
    awaitTask(model->restart(compose));
    // A failed restart ends there: no refresh follows, which would have cleared the error.
    QCOMPARE(guest->ops(), texts({"restart"}));
    QCOMPARE(model->lastError(), QStringLiteral("notRunning"));
    QVERIFY(model->startErrors().isEmpty());

    // Stop consults no hook; success refreshes, failure records.
    const int hooksSoFar = hookCalls;
    guest->calls.clear();
    awaitTask(model->stop(compose));
    QCOMPARE(guest->ops(), texts({"stop", "health", "listBuckets"}));
    // The refresh after the stop also cleared "notRunning", left by the failed restart.
    QVERIFY(!model->lastError());
    guest->calls.clear();
    guest->failOn(QStringLiteral("stop"), guestRefusal(QStringLiteral("busy")));
    awaitTask(model->stop(compose));
    QCOMPARE(guest->ops(), texts({"stop"}));
    QCOMPARE(model->lastError(), QStringLiteral("busy"));
    // The count stays at 3, one for each restart above, although this Runner's type is one that
    // the hook can refuse.
    QCOMPARE(hookCalls, hooksSoFar);
    QVERIFY(model->startErrors().isEmpty());
}

void TestRunnerLifecycle::deleteReleasesPortsAndDropsCaches_data()
{
    // The optional separates a Runner with an empty list from one for which setReservedPorts() was
    // never called.
    QTest::addColumn<std::optional<QList<RunnerReservedPort>>>("cached");
    QTest::addColumn<bool>("releases");

    using Ports = std::optional<QList<RunnerReservedPort>>;
    QTest::newRow("cached ports") << Ports(QList<RunnerReservedPort>{kTcp, kUdp}) << true;
    QTest::newRow("empty list") << Ports(QList<RunnerReservedPort>{}) << false;
    QTest::newRow("nothing cached") << Ports() << false;
}

void TestRunnerLifecycle::deleteReleasesPortsAndDropsCaches()
{
    QFETCH(std::optional<QList<RunnerReservedPort>>, cached);
    QFETCH(bool, releases);

    const BucketSummary web = runner(QStringLiteral("web"), QStringLiteral("running"),
                                     QStringLiteral("docker"), QStringLiteral("team"));
    const BucketSummary other = runner(QStringLiteral("other"));
    guest->httpPortsReply[QStringLiteral("web")] = {HttpPortProbe{0, 3000, true}};
    guest->httpPortsReply[QStringLiteral("other")] = {HttpPortProbe{0, 3001, false}};
    refreshWith(*model, *guest, {web, other});
    // Fills the HTTP port cache from the replies above. Without it, the later check that "web" has
    // no entry would pass without the delete having done anything.
    awaitTask(model->refreshHttpPortsForVisibleBuckets());
    if (cached)
        model->setReservedPorts(*cached, QStringLiteral("web"));
    // A second Runner with entries of its own shows that the delete drops the caches of one id,
    // not the whole maps.
    model->setReservedPorts({kUdp}, QStringLiteral("other"));
    // A refused start leaves a start error, which a delete keeps.
    installHook(Hook::fails);
    awaitTask(model->start(web));
    model->stagePendingComposeFix(QStringLiteral("web"), QStringLiteral("services: {}"));
    // The log is emptied because probing the ports went through the guest too, and calls.first()
    // below has to be the delete.
    guest->calls.clear();
    // The guest's next list lacks "web". The model's list shrinks because the refresh after the
    // delete reads this reply.
    guest->bucketsReply = {other};

    QVERIFY(awaitTask(model->deleteBucket(web)));

    QCOMPARE(guest->ops(), texts({"deleteBucket", "health", "listBuckets"}));
    QCOMPARE(guest->calls.first(), call("deleteBucket", {"team", "web"}));
    using Releases = QList<QList<RunnerReservedPort>>;
    // The doubled braces make one inner list of two ports: the releaser is called once with the
    // whole cached list. For an empty or missing entry it isn't called at all.
    const Releases expected = releases ? Releases{{kTcp, kUdp}} : Releases{};
    QCOMPARE(released, expected);
    QVERIFY(!model->reservedPortsByBucket().contains(QStringLiteral("web")));
    QVERIFY(!model->httpPortsByBucket().contains(QStringLiteral("web")));
    QCOMPARE(model->reservedPortsByBucket().value(QStringLiteral("other")),
             QList<RunnerReservedPort>{kUdp});
    QVERIFY(model->httpPortsByBucket().contains(QStringLiteral("other")));
    QCOMPARE(model->buckets(), QList<BucketSummary>{other});
    // The refused start above had set lastError; the delete and its refresh cleared it.
    QVERIFY(!model->lastError());
    QVERIFY(model->startErrors().contains(QStringLiteral("web")));
    // The fix staged for "web" outlives the Runner as well.
    QVERIFY(model->pendingComposeFix());
}

void TestRunnerLifecycle::deleteFailureChangesNothing()
{
    const BucketSummary web = runner(QStringLiteral("web"));
    guest->httpPortsReply[QStringLiteral("web")] = {HttpPortProbe{0, 3000, true}};
    refreshWith(*model, *guest, {web});
    awaitTask(model->refreshHttpPortsForVisibleBuckets());
    // With a port cached, a release would happen if the delete went through, so the empty record
    // below means something.
    model->setReservedPorts({kTcp}, QStringLiteral("web"));
    guest->calls.clear();
    guest->failOn(QStringLiteral("deleteBucket"), guestRefusal(QStringLiteral("in use")));

    QVERIFY(!awaitTask(model->deleteBucket(web)));
    // No refresh follows a refused delete.
    QCOMPARE(guest->ops(), texts({"deleteBucket"}));
    QCOMPARE(model->lastError(), QStringLiteral("in use"));
    // Ports are handed back only once the guest has deleted the Runner. Releasing them on a
    // failure would free ports that a Runner still in place is using.
    QVERIFY(released.isEmpty());
    QCOMPARE(model->reservedPortsByBucket().value(QStringLiteral("web")),
             QList<RunnerReservedPort>{kTcp});
    QVERIFY(model->httpPortsByBucket().contains(QStringLiteral("web")));
}

void TestRunnerLifecycle::createBucket()
{
    seedLastError(*model, *guest, QStringLiteral("old"));
    guest->createReply.success = true;
    guest->createReply.bucket.id = QStringLiteral("blog-1");
    // The guest lists the new Runner from now on, so the model can only learn of it from the
    // refresh after the create.
    guest->bucketsReply = {runner(QStringLiteral("blog-1"))};

    // The two flags become "enabled" and "genericEnv", in that order, in the JSON of the expected
    // call.
    const auto runtime = RunnerCreateRuntime::withMail(true, false);
    const auto reply = awaitTask(
        model->createBucket(QStringLiteral(" \n Blog\t\n"), QStringLiteral("nodejs"), runtime));
    QCOMPARE(reply, guest->createReply);
    // The name is sent without the white space around it: " \n Blog\t\n" arrives as "Blog".
    QCOMPARE(guest->calls.first(),
             call("createBucket", {"local", "Blog", "nodejs", "1.0.0",
                                   R"({"mail":{"enabled":true,"genericEnv":false}})"}));
    // Refreshed before answering.
    QCOMPARE(guest->ops(), texts({"createBucket", "health", "listBuckets"}));
    QCOMPARE(model->buckets().size(), 1);
    QVERIFY(!model->lastError());

    // Empties the log so that calls.first() is the second create. The guest's reply still says
    // success.
    guest->calls.clear();
    QVERIFY(awaitTask(model->createStaticBucket(QStringLiteral("Site"))));
    // The static shortcut sends the type "static", the same version "1.0.0" and no runtime, which
    // the log shows as "none".
    QCOMPARE(guest->calls.first(),
             call("createBucket", {"local", "Site", "static", "1.0.0", "none"}));
}

void TestRunnerLifecycle::createBucketRefusals()
{
    // A blank name sends nothing and leaves lastError alone.
    seedLastError(*model, *guest, QStringLiteral("old"));
    // Nothing is left of this name once the white space is trimmed, so the refusal happens before
    // the guest is asked.
    QVERIFY(!awaitTask(model->createStaticBucket(QStringLiteral(" \t\n\r "))));
    QVERIFY(guest->calls.isEmpty());
    QCOMPARE(model->lastError(), QStringLiteral("old"));

    // Refused in the reply, with and without a message; no refresh.
    guest->createReply.success = false;
    // The call itself succeeds here and the refusal is in the reply. Having no message, it gets
    // the model's own fallback text.
    QVERIFY(!awaitTask(model->createStaticBucket(QStringLiteral("a"))));
    QCOMPARE(model->lastError(), QStringLiteral("Runner creation failed"));
    guest->createReply.message = QStringLiteral("Too many Runners");
    QVERIFY(!awaitTask(model->createStaticBucket(QStringLiteral("a"))));
    QCOMPARE(model->lastError(), QStringLiteral("Too many Runners"));
    // Two entries for three attempts, as the blank name was never sent. Neither refusal was
    // followed by a refresh.
    QCOMPARE(guest->ops(), texts({"createBucket", "createBucket"}));

    // Refused by status: the friendly duplicate-name sentence.
    guest->failOn(QStringLiteral("createBucket"),
                  ClientError::badStatus(
                      409, QStringLiteral(R"({"error":"Bucket name already exists","name":"a"})")));
    QVERIFY(!awaitTask(model->createStaticBucket(QStringLiteral("a"))));
    QCOMPARE(
        model->lastError(),
        QStringLiteral("A Runner named \u201ca\u201d already exists \u2014 pick another name."));
}

void TestRunnerLifecycle::createSampleContent_data()
{
    QTest::addColumn<std::optional<QString>>("type");
    QTest::addColumn<std::optional<ClientError>>("failure");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("file");      // of the answer; empty: none
    QTest::addColumn<QString>("lastError"); // empty: none

    using T = std::optional<QString>;
    using F = std::optional<ClientError>;
    const QString refused =
        QStringLiteral("Test content is currently available for static and Node.js Runners only.");
    // This body makes a 409 count as success: the files are already there, so the model answers as
    // if it had just written them.
    const F exists = ClientError::badStatus(
        409, QStringLiteral(R"({"error":"Runner folder already contains files"})"));

    QTest::newRow("written") << T(QStringLiteral("static")) << F() << true << "index.html"
                             << "";
    // Types other than static and nodejs, and a missing type, are turned down before any call to
    // the guest.
    QTest::newRow("python refused") << T(QStringLiteral("python")) << F() << false << "" << refused;
    QTest::newRow("no type refused") << T() << F() << false << "" << refused;
    QTest::newRow("static already there")
        << T(QStringLiteral("static")) << exists << true << "index.html"
        << "";
    // The file name follows from the type: index.js for nodejs, index.html for static.
    QTest::newRow("nodejs already there")
        << T(QStringLiteral("nodejs")) << exists << true << "index.js"
        << "";
    // The status alone isn't enough. With another text in the body, the 409 remains an error and
    // that text is what gets recorded.
    QTest::newRow("409 for another reason")
        << T(QStringLiteral("nodejs"))
        << F(ClientError::badStatus(409, QStringLiteral(R"({"error":"Runner is busy"})"))) << true
        << ""
        << "Runner is busy";
    // Nor is the phrase alone enough. This body isn't JSON with an "error" member, so the recorded
    // text is the printed form of the whole error.
    QTest::newRow("phrase with another status")
        << T(QStringLiteral("static"))
        << F(ClientError::badStatus(500, QStringLiteral("folder already contains files"))) << true
        << ""
        << R"(badStatus(500, body: "folder already contains files"))";
}

void TestRunnerLifecycle::createSampleContent()
{
    QFETCH(std::optional<QString>, type);
    QFETCH(std::optional<ClientError>, failure);
    QFETCH(bool, sent);
    QFETCH(QString, file);
    QFETCH(QString, lastError);

    // The old error makes both outcomes visible: success has to clear it and a refusal has to
    // replace it.
    seedLastError(*model, *guest, QStringLiteral("old"));
    // The guest always offers index.html, so an expected index.js can only come from the model's
    // own answer for a folder that already has files.
    guest->sampleReply = SampleContentResponse{
        true, QStringLiteral("app"), type.value_or(QString()), QStringLiteral("index.html")};
    if (failure)
        guest->failOn(QStringLiteral("createSampleContent"), *failure);

    const auto reply = awaitTask(
        model->createSampleContent(runner(QStringLiteral("app"), QStringLiteral("running"), type)));

    // One call at most: creating sample content isn't followed by a refresh.
    QCOMPARE(guest->ops(), sent ? texts({"createSampleContent"}) : QStringList{});
    QCOMPARE(reply.has_value(), !file.isEmpty());
    // The condition protects both dereferences. An answer is expected only in rows that name a
    // file, and each of those has a type.
    if (reply)
        QCOMPARE(*reply, (SampleContentResponse{true, QStringLiteral("app"), *type, file}));
    QCOMPARE(model->lastError().value_or(QString()), lastError);
}

void TestRunnerLifecycle::startProgressIsSilent()
{
    seedLastError(*model, *guest, QStringLiteral("old"));
    guest->progressReply = ComposeStartProgress::idle(QStringLiteral("shop"));
    guest->progressReply.stage = QStringLiteral("pulling");
    guest->progressReply.percent = 40;
    // The Runner's id comes first here, whereas the recorded call has "team" in front of it.
    QCOMPARE(awaitTask(model->startProgress(QStringLiteral("shop"), QStringLiteral("team"))),
             guest->progressReply);
    QCOMPARE(guest->calls.first(), call("startProgress", {"team", "shop"}));

    guest->failOn(QStringLiteral("startProgress"), ClientError::notRunning());
    QVERIFY(!awaitTask(model->startProgress(QStringLiteral("shop"), QStringLiteral("local"))));
    // A failed progress read answers nothing and leaves the older error as it was, unlike the
    // failed reads in tst_runnerstate.cpp, which record theirs.
    QCOMPARE(model->lastError(), QStringLiteral("old"));
}

void TestRunnerLifecycle::pendingComposeFix()
{
    QSignalSpy changed(model.get(), &AppModel::pendingComposeFixChanged);
    // There is one slot for all Runners, not one per id: the fix for "b" pushes out the one for
    // "a".
    model->stagePendingComposeFix(QStringLiteral("a"), QStringLiteral("first"));
    model->stagePendingComposeFix(QStringLiteral("b"), QStringLiteral("second")); // replaces
    model->stagePendingComposeFix(QStringLiteral("b"), QStringLiteral("second")); // equal
    QCOMPARE(changed.count(), 2);

    // Asking with another Runner's id gives nothing and leaves the staged fix where it is.
    QVERIFY(!model->takePendingComposeFix(QStringLiteral("a")));
    QCOMPARE(model->pendingComposeFix(),
             (PendingComposeFix{QStringLiteral("b"), QStringLiteral("second")}));
    // Taking hands over the text and empties the slot, so a fix can be applied only once.
    QCOMPARE(model->takePendingComposeFix(QStringLiteral("b")), QStringLiteral("second"));
    QVERIFY(!model->pendingComposeFix());
    QVERIFY(!model->takePendingComposeFix(QStringLiteral("b")));
    // Two stagings that changed something and one successful take make 3. The equal staging and
    // the failed takes notify nobody.
    QCOMPARE(changed.count(), 3);

    // A fix of the configuration file waits for the configuration editor only.
    model->stagePendingConfigFix(QStringLiteral("b"), QStringLiteral("{}"));
    // The id matches but the kind doesn't, so the fix stays for takePendingConfigFix() below.
    QVERIFY(!model->takePendingComposeFix(QStringLiteral("b")));
    QVERIFY(!model->takePendingConfigFix(QStringLiteral("a")));
    QCOMPARE(model->takePendingConfigFix(QStringLiteral("b")), QStringLiteral("{}"));
    QVERIFY(!model->pendingComposeFix());
    // Either kind replaces the other.
    model->stagePendingConfigFix(QStringLiteral("b"), QStringLiteral("{}"));
    model->stagePendingComposeFix(QStringLiteral("b"), QStringLiteral("compose"));
    QVERIFY(!model->takePendingConfigFix(QStringLiteral("b")));
    QCOMPARE(model->takePendingComposeFix(QStringLiteral("b")), QStringLiteral("compose"));
}

// Runs the tests with a QCoreApplication, without a GUI. The .moc include after it is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRunnerLifecycle)
#include "tst_runnerlifecycle.moc"
