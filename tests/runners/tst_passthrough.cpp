// The model's thin operations: each forwards one guest call and folds its failure into one of
// four kinds. records: lastError set, the empty answer; silent: lastError untouched, the empty
// answer; throws: the client's error reaches the caller; cannotFail: the empty answer.

#include "RunnerTestSupport.h"
#include "support/SourceFolders.h"

#include <QTest>

#include <functional>
#include <memory>

using namespace runnertest;

namespace {

// The kind steers the failure part of operation(): "throws" expects an exception, "records"
// expects the guest's text as the last error, and the other two are checked alike.
enum class Kind { records, silent, throws, cannotFail };

using Invoke = std::function<QString(AppModel&, const BucketSummary&)>;

// Answers as comparable texts.
QString describe(const QString& text)
{
    return text;
}
// Not a template, so it is preferred for a bool over the record template below, which would ask
// for a toJson() that a bool does not have.
QString describe(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}
// Gives "s1@web-1" for the primed session.
QString describe(const ShellSession& session)
{
    return session.id + u'@' + session.container;
}
// Takes any record with a toJson(); the optional and list versions below are more specialised and
// win for those types. Ordinary lookup inside a template sees just the overloads declared above
// it, so a new overload for an element type has to go above the templates that use it.
template <typename T> QString describe(const T& record)
{
    return QString::fromUtf8(core::json::writeCompact(record.toJson()));
}
// Makes a missing answer comparable: the rows use "none" as the failure text of operations that
// return an optional.
template <typename T> QString describe(const std::optional<T>& value)
{
    return value ? describe(*value) : QStringLiteral("none");
}
// The primed containers give "[web-1,db-1]", so the order counts; an empty list gives "[]", the
// failure text of the list operations.
template <typename T> QString describe(const QList<T>& list)
{
    QStringList items;
    for (const T& item : list)
        items.append(describe(item));
    return u'[' + items.join(u',') + u']';
}

// Runs the task to its end and turns the answer into text. An error of the client passes through
// here, which the "throws" rows rely on.
template <typename T> QString result(QCoro::Task<T>&& task)
{
    return describe(awaitTask(std::move(task)));
}
// For tasks without a value: "done" says that the task ended without throwing, whether or not the
// guest call behind it succeeded.
QString done(QCoro::Task<>&& task)
{
    awaitTask(std::move(task));
    return QStringLiteral("done");
}

// Answers that differ from the records' defaults, so that passing them through shows.
void prime(FakeBucketService& guest)
{
    // Used for the fixture's guest and for the one that supplies the expected texts, so a value
    // changed here changes on both sides.
    guest.composeValidationReply.valid = true;
    guest.composeValidationReply.services = {QStringLiteral("web")};
    guest.composeActionReply = {true, QStringLiteral("down"), QStringLiteral("stopped"),
                                std::nullopt};
    guest.dockerReply = {true, QStringLiteral("running"), std::nullopt};
    guest.logsReply.output = QStringLiteral("listening on 3000");
    guest.shellReply = {QStringLiteral("s1"), QStringLiteral("web-1")};
    guest.containersReply = {QStringLiteral("web-1"), QStringLiteral("db-1")};
    // The two Wasm replies set different flags: the status answers through "ready", the
    // installation through "success". Each leads to "true" in its row.
    guest.wasmStatusReply.ready = true;
    guest.wasmInstallReply.success = true;
    guest.storageReply.dockerBytes = 42;
    guest.pruneReply.reclaimedBytes = 7;
    GitConfig git;
    git.gitUrl = QStringLiteral("https://example.org/site.git");
    guest.gitConfigReply = git;
    guest.deployReply.deploymentId = QStringLiteral("d1");
    DeploymentRecord second;
    second.deploymentId = QStringLiteral("d2");
    // Two records with different ids, so that a list that was cut or reordered on its way would
    // show.
    guest.deploymentsReply = {guest.deployReply, second};
    guest.hostVolumesReply = {HostVolumeInfo{QStringLiteral("data"), QStringLiteral("web"),
                                             QStringLiteral("/data"), false, QStringLiteral("/g")}};
    ActivityLogEntry entry;
    entry.method = QStringLiteral("POST");
    entry.path = QStringLiteral("/buckets");
    entry.status = 500;
    guest.activityReply = {entry};
}

// One guest and one model that has reached it once, with an older error standing.
struct Fixture {
    // The body runs after the members' initialisers, so the model already exists although it is
    // declared last.
    Fixture()
    {
        prime(guest);
        // Makes the guest reachable and lists the subject. The operations that need a reachable
        // guest would otherwise answer empty at once.
        refreshWith(model, guest, {subject});
        // Comes after the refresh, because a successful refresh clears the last error.
        seedLastError(model, guest, QStringLiteral("older error"));
    }
    // Belongs to "team" and not to the default "local", so a forwarded call that dropped this id
    // would be noticed.
    const BucketSummary subject = runner(QStringLiteral("web"), QStringLiteral("running"),
                                         QStringLiteral("docker"), QStringLiteral("team"));
    // Declared before the model, which works on it and is therefore destroyed first.
    FakeBucketService guest;
    testsupport::SourceFolders sourceFolders; // outlives the model
    AppModel model{guest, sourceFolders.dataFolder(), sourceFolders.folders()};
};

GitConfig gitConfigToStore()
{
    // Differs from the primed configuration, so what is sent to the guest cannot be mistaken for
    // what the guest returns.
    GitConfig git;
    git.gitUrl = QStringLiteral("https://example.org/new.git");
    git.branch = QStringLiteral("release");
    return git;
}

} // namespace

// Qt Test stores the columns as variants, which need both types declared. The macro has to stand
// at global scope, outside the unnamed namespace that holds the types.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Invoke)

class TestPassThrough final : public QObject {
    Q_OBJECT
private slots:
    void operation_data();
    void operation();
    void runnerWithoutPocIdIsLocal();
    void recreateComposeStartsEvenWhenDownFails();
    void recreateComposeStartIsStillGuarded();
    void wasmStatusWithoutFlagsIsNotReady();
};

// One row for each operation: the lambda makes the call on the model, the next columns name the
// guest call with its arguments as texts, and the rest describes side effects and answers.
void TestPassThrough::operation_data()
{
    QTest::addColumn<Invoke>("invoke");
    QTest::addColumn<QString>("guestOp");
    QTest::addColumn<QStringList>("guestArgs");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("clearsFirst");
    QTest::addColumn<bool>("refreshes");      // after success
    QTest::addColumn<bool>("needsReachable"); // answers empty without a call when unreachable
    QTest::addColumn<QString>("success");
    QTest::addColumn<QString>("failure");

    // Never connected to a model; it is primed like the fixture's guest and supplies the expected
    // texts.
    FakeBucketService replies;
    prime(replies);
    const QString none = QStringLiteral("none");
    const QString empty = QStringLiteral("[]");
    const QString ok = QStringLiteral("done");

    // The limit is the one argument; the call belongs to no Runner, so neither id is sent.
    QTest::newRow("activityLog") << Invoke([](AppModel& m, const BucketSummary&) {
        return result(m.activityLog(25));
    }) << "activityLog" << texts({"25"})
                                 << Kind::silent << false << false << true
                                 << describe(replies.activityReply) << empty;
    QTest::newRow("validateCompose") << Invoke([](AppModel& m, const BucketSummary& r) {
        return result(m.validateCompose(r, QStringLiteral("services: {}")));
    }) << "validateCompose" << texts({"team", "web", "services: {}"})
                                     << Kind::records << false << false << false
                                     << describe(replies.composeValidationReply) << none;
    QTest::newRow("composeAction") << Invoke([](AppModel& m, const BucketSummary& r) {
        return result(m.composeAction(r, QStringLiteral("down")));
    }) << "composeAction" << texts({"team", "web", "down"})
                                   << Kind::records << false << false << false
                                   << describe(replies.composeActionReply) << none;
    // The operation returns nothing, so both columns say "done"; a failure can be seen in the last
    // error and in the refresh that does not follow.
    QTest::newRow("setAutoStart") << Invoke([](AppModel& m, const BucketSummary& r) {
        return done(m.setAutoStart(r, true));
    }) << "setAutoStart" << texts({"team", "web", "true"})
                                  << Kind::records << false << true << false << ok << ok;
    // Silent and without a value: a failed call looks just like a successful one to the caller.
    QTest::newRow("provisionDocker")
        << Invoke([](AppModel& m, const BucketSummary&) { return done(m.provisionDocker()); })
        << "provisionDocker" << QStringList{} << Kind::silent << false << false << false << ok
        << ok;
    // The guest's operation has another name than the model's, and its status record is reduced to
    // one flag.
    QTest::newRow("wasmRuntimeReady")
        << Invoke([](AppModel& m, const BucketSummary&) { return result(m.wasmRuntimeReady()); })
        << "wasmRuntimeStatus" << QStringList{} << Kind::silent << false << false << false << "true"
        << "false";
    QTest::newRow("installWasmRuntime")
        << Invoke([](AppModel& m, const BucketSummary&) { return result(m.installWasmRuntime()); })
        << "installWasmRuntime" << QStringList{} << Kind::records << true << false << false
        << "true"
        << "false";
    QTest::newRow("storage") << Invoke([](AppModel& m, const BucketSummary&) {
        return result(m.storage());
    }) << "storage" << QStringList{}
                             << Kind::silent << false << false << false
                             << describe(replies.storageReply) << none;
    QTest::newRow("pruneDocker") << Invoke([](AppModel& m, const BucketSummary&) {
        return result(m.pruneDocker());
    }) << "pruneDocker" << QStringList{}
                                 << Kind::records << false << false << false
                                 << describe(replies.pruneReply) << none;
    QTest::newRow("logs") << Invoke([](AppModel& m, const BucketSummary& r) {
        return result(m.logs(r, 200));
    }) << "logs" << texts({"team", "web", "200"})
                          << Kind::records << false << false << false << describe(replies.logsReply)
                          << none;
    // The failure text is not compared for this kind, as an exception is expected instead of an
    // answer.
    QTest::newRow("startShell") << Invoke([](AppModel& m, const BucketSummary& r) {
        return result(m.startShell(r, QStringLiteral("web-1"), QStringLiteral("sh")));
    }) << "startShell" << texts({"team", "web", "web-1", "sh"})
                                << Kind::throws << false << false << false
                                << describe(replies.shellReply) << "";
    // Even when the guest is told to fail, the answer is an empty list and the older error stays.
    QTest::newRow("shellContainers")
        << Invoke([](AppModel& m, const BucketSummary& r) { return result(m.shellContainers(r)); })
        << "shellContainers" << texts({"team", "web"}) << Kind::cannotFail << false << false
        << false << describe(replies.containersReply) << empty;
    // The input keeps its line break on the way to the guest; without it a shell would not run the
    // command.
    QTest::newRow("shellWrite") << Invoke([](AppModel& m, const BucketSummary& r) {
        return done(m.shellWrite(r, QStringLiteral("s1"), QStringLiteral("ls\n")));
    }) << "shellWrite" << texts({"team", "web", "s1", "ls\n"})
                                << Kind::throws << false << false << false << ok << "";
    QTest::newRow("stopShell") << Invoke([](AppModel& m, const BucketSummary& r) {
        return done(m.stopShell(r, QStringLiteral("s1")));
    }) << "stopShell" << texts({"team", "web", "s1"})
                               << Kind::silent << false << false << false << ok << ok;
    QTest::newRow("gitConfig") << Invoke([](AppModel& m, const BucketSummary& r) {
        return result(m.gitConfig(r));
    }) << "gitConfig" << texts({"team", "web"})
                               << Kind::records << true << false << false
                               << describe(replies.gitConfigReply) << none;
    // The model takes the configuration first and the Runner second, while the guest's call is
    // recorded with the Runner first. The configuration is compared as its compact JSON.
    QTest::newRow("setGitConfig") << Invoke([](AppModel& m, const BucketSummary& r) {
        return result(m.setGitConfig(gitConfigToStore(), r));
    }) << "setGitConfig"
                                  << QStringList{QStringLiteral("team"), QStringLiteral("web"),
                                                 describe(gitConfigToStore())}
                                  << Kind::records << true << false << false << "true"
                                  << "false";
    // Clears the error before the call and refreshes after a success, so in the good case the
    // older error is gone either way.
    QTest::newRow("refreshFromGit") << Invoke([](AppModel& m, const BucketSummary& r) {
        return result(m.refreshFromGit(r, true));
    }) << "refreshFromGit" << texts({"team", "web", "true"})
                                    << Kind::records << true << true << false
                                    << describe(replies.deployReply) << none;
    QTest::newRow("gitDeployments")
        << Invoke([](AppModel& m, const BucketSummary& r) { return result(m.gitDeployments(r)); })
        << "deployments" << texts({"team", "web"}) << Kind::records << true << false << false
        << describe(replies.deploymentsReply) << empty;
    QTest::newRow("dockerRuntimeStatus")
        << Invoke([](AppModel& m, const BucketSummary&) { return result(m.dockerRuntimeStatus()); })
        << "dockerRuntimeStatus" << QStringList{} << Kind::silent << false << false << false
        << describe(replies.dockerReply) << none;
    // One of the two rows that need a reachable guest; the other is the activity log.
    QTest::newRow("hostVolumeInfos")
        << Invoke([](AppModel& m, const BucketSummary& r) { return result(m.hostVolumeInfos(r)); })
        << "hostVolumes" << texts({"team", "web"}) << Kind::silent << false << false << true
        << describe(replies.hostVolumesReply) << empty;
}

void TestPassThrough::operation()
{
    // Each block below builds its own fixture, so a call or an error from one does not reach the
    // next.
    QFETCH(Invoke, invoke);
    QFETCH(QString, guestOp);
    QFETCH(QStringList, guestArgs);
    QFETCH(Kind, kind);
    QFETCH(bool, clearsFirst);
    QFETCH(bool, refreshes);
    QFETCH(bool, needsReachable);
    QFETCH(QString, success);
    QFETCH(QString, failure);
    const QString older = QStringLiteral("older error");

    {
        // Success: the one call, the guest's answer unchanged, a refresh where one follows.
        Fixture f;
        QCOMPARE(invoke(f.model, f.subject), success);
        // Checks the arguments of the first call; the list of names below then shows what
        // followed. This needs a log without the calls of the fixture's setup.
        QCOMPARE(f.guest.calls.first(), (FakeBucketService::Call{guestOp, guestArgs}));
        // For "setAutoStart" the full sequence is setAutoStart, health, listBuckets; for a row
        // without a refresh it is the one name.
        QStringList ops{guestOp};
        if (refreshes)
            ops << QStringLiteral("health") << QStringLiteral("listBuckets");
        QCOMPARE(f.guest.ops(), ops);
        // Cleared first, or by the refresh; otherwise the older error stands.
        QCOMPARE(f.model.lastError(),
                 clearsFirst || refreshes ? std::nullopt : std::optional<QString>(older));
    }
    {
        // Failure: no retry, no refresh, and the row's kind.
        Fixture f;
        const ClientError refusal = guestRefusal(QStringLiteral("guest said no"), 502);
        // Armed after the fixture is built and for this one operation, so the setup has succeeded
        // and a refresh sent by mistake would show up in the log.
        f.guest.failOn(guestOp, refusal);
        if (kind == Kind::throws) {
            try {
                invoke(f.model, f.subject);
                QFAIL("the error did not reach the caller");
            } catch (const ClientError& error) {
                // The error has to arrive unchanged, so it is compared as a whole and not by its
                // text alone.
                QCOMPARE(error, refusal);
            }
        } else {
            QCOMPARE(invoke(f.model, f.subject), failure);
        }
        QCOMPARE(f.guest.ops(), QStringList{guestOp});
        // "records" is tested first: such an operation may clear the older error at its start, but
        // the guest's refusal is set afterwards and stands.
        QCOMPARE(f.model.lastError(), kind == Kind::records ? QStringLiteral("guest said no")
                                      : clearsFirst         ? std::optional<QString>()
                                                            : std::optional<QString>(older));
        // A refusal of one operation is an answer, so the guest still counts as reachable and the
        // list is kept.
        QVERIFY(f.model.serviceReachable());
        QCOMPARE(f.model.buckets(), QList<BucketSummary>{f.subject});
    }
    {
        // Unreachable: only two operations skip the guest.
        Fixture f;
        // Changes the model's view alone. The guest would still answer, so a call that is missing
        // below was held back by the model.
        f.model.markServiceUnavailable();
        const QString answer = invoke(f.model, f.subject);
        QCOMPARE(f.guest.count(guestOp), needsReachable ? 0 : 1);
        if (needsReachable)
            QCOMPARE(answer, failure);
    }
}

void TestPassThrough::runnerWithoutPocIdIsLocal()
{
    Fixture f;
    // Built without a poc id; the model has to put "local" in its place for the calls and for the
    // URL alike.
    const BucketSummary plain = runner(QStringLiteral("blog"));
    awaitTask(f.model.logs(plain, 10));
    awaitTask(f.model.stopShell(plain, QStringLiteral("s9")));
    awaitTask(f.model.hostVolumeInfos(plain));
    QCOMPARE(f.guest.calls,
             (QList<FakeBucketService::Call>{call("logs", {"local", "blog", "10"}),
                                             call("stopShell", {"local", "blog", "s9"}),
                                             call("hostVolumes", {"local", "blog"})}));
    QCOMPARE(f.model.shellReadURL(plain, QStringLiteral("s9")),
             QUrl(QStringLiteral("fake://local/blog/s9")));
    QCOMPARE(f.model.shellReadURL(f.subject, QStringLiteral("s9")),
             QUrl(QStringLiteral("fake://team/web/s9")));
}

void TestPassThrough::recreateComposeStartsEvenWhenDownFails()
{
    Fixture f;
    // Fails "down" alone; the start that follows is left to succeed.
    f.guest.failOn(QStringLiteral("composeAction"), guestRefusal(QStringLiteral("down failed")));
    QStringList errorsSeen;
    // Both sides live in one thread, so the lambda runs directly at each signal and notes the
    // error of that moment. Looking at the end alone would miss "down failed", which the refresh
    // clears.
    connect(&f.model, &AppModel::lastErrorChanged, this,
            [&] { errorsSeen.append(f.model.lastError().value_or(QStringLiteral("none"))); });

    awaitTask(f.model.recreateCompose(f.subject));

    // The start is sent although "down" was refused, and the refresh belongs to the start.
    QCOMPARE(f.guest.calls,
             (QList<FakeBucketService::Call>{call("composeAction", {"team", "web", "down"}),
                                             call("start", {"team", "web"}), call("health"),
                                             call("listBuckets")}));
    // Cleared first, the failure of "down", then cleared by the refresh after the start.
    QCOMPARE(errorsSeen, texts({"none", "down failed", "none"}));
    // A failed "down" is not a failed start, so nothing is kept under the Runner's id.
    QVERIFY(f.model.startErrors().isEmpty());
}

void TestPassThrough::recreateComposeStartIsStillGuarded()
{
    Fixture f;
    // The answer "no" stops the second half of the operation.
    f.model.setBeforeStartPublishesPublicHost([]() -> QCoro::Task<bool> { co_return false; });
    awaitTask(f.model.recreateCompose(f.subject));
    // "down" has been sent by then, as the question comes before the start and not before the
    // whole operation. The refused start sends nothing and is not followed by a refresh.
    QCOMPARE(f.guest.ops(), texts({"composeAction"}));
    QCOMPARE(f.model.lastError(), AppModel::startRefusedText);
    // The refusal is also kept under the Runner's id, as for a start that was asked for directly.
    QCOMPARE(f.model.startErrors().value(QStringLiteral("web")), AppModel::startRefusedText);
}

void TestPassThrough::wasmStatusWithoutFlagsIsNotReady()
{
    Fixture f;
    // A default status carries neither flag, which has to count as "not ready" and not as an
    // error.
    f.guest.wasmStatusReply = WasmRuntimeStatus{};
    // The first value is "ready", here absent, and the second is "success". With both replies the
    // answer is false though the guest call itself succeeds.
    f.guest.wasmInstallReply = WasmRuntimeStatus{std::nullopt, false};
    QVERIFY(!awaitTask(f.model.wasmRuntimeReady()));
    QCOMPARE(f.model.lastError(), QStringLiteral("older error"));
    // A new install starts without the older error; "not ready" adds none.
    QVERIFY(!awaitTask(f.model.installWasmRuntime()));
    QCOMPARE(f.model.lastError(), std::nullopt);
    f.guest.wasmStatusReply = WasmRuntimeStatus{false, true}; // "ready" decides when present
    // With "ready" false and "success" true the answer is false, so "success" does not overrule a
    // "ready" that is present.
    QVERIFY(!awaitTask(f.model.wasmRuntimeReady()));
}

QTEST_GUILESS_MAIN(TestPassThrough)
#include "tst_passthrough.moc"
