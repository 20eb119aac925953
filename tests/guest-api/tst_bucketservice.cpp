// The defaults that BucketService gives its optional operations.

#include "AwaitTask.h"
#include "BucketService.h"
#include "support/WaitFor.h"

#include <QTest>

using guesttest::awaitTask;
using testsupport::failureOf;

namespace {

const QString kPoc = QStringLiteral("local");
const QString kId = QStringLiteral("b1");

// Provides only the operations without a default; counts the creates it sees.
class MinimalService final : public BucketService {
public:
    using BucketService::createBucket;

    // One entry per four-argument create, in the order poc, name, type, version.
    QList<QStringList> creates;

    QCoro::Task<Health> health() override { co_return Health{}; }
    QCoro::Task<QList<BucketSummary>> listBuckets() override { co_return {}; }
    // Overriding this overload hides the base class's other createBucket by C++ name lookup; the
    // using declaration above brings it back for calls on a MinimalService.
    QCoro::Task<CreateBucketResponse> createBucket(QString poc, QString name, QString type,
                                                   QString version) override
    {
        creates.append({poc, name, type, version});
        // The name fills the first two fields of the bucket, so a test can recognise its own input
        // in the response.
        co_return CreateBucketResponse{
            true, CreatedBucket{name, name, poc, type, version, 8080, {}, {}, {}, {}}, {}};
    }
    QCoro::Task<SampleContentResponse> createSampleContent(QString, QString) override
    {
        co_return {};
    }
    QCoro::Task<BucketStatus> status(QString) override { co_return {}; }
    QCoro::Task<ConfigValidation> validateConfig(QByteArray) override { co_return {}; }
    // The bare co_return is what makes this body a coroutine; without it the function would have
    // to return a Task object itself.
    QCoro::Task<> start(QString, QString, std::optional<qint64>) override { co_return; }
    QCoro::Task<> stop(QString, QString, std::optional<qint64>) override { co_return; }
    QCoro::Task<> restart(QString, QString, std::optional<qint64>) override { co_return; }
    QCoro::Task<> deleteBucket(QString, QString) override { co_return; }
    QCoro::Task<ComposeValidation> validateCompose(QString, QString, QString) override
    {
        co_return {};
    }
    QCoro::Task<ComposeActionResult> composeAction(QString, QString, QString) override
    {
        co_return {};
    }
    QCoro::Task<DockerRuntimeStatus> dockerRuntimeStatus() override { co_return {}; }
    QCoro::Task<RunnerLogs> logs(QString, QString, qint64) override { co_return {}; }
    QCoro::Task<> setAutoStart(QString, QString, bool) override { co_return; }
    QCoro::Task<DockerRuntimeStatus> provisionDocker() override { co_return {}; }
    QCoro::Task<WasmRuntimeStatus> wasmRuntimeStatus() override { co_return {}; }
    QCoro::Task<WasmRuntimeStatus> installWasmRuntime() override { co_return {}; }
    QCoro::Task<StorageInfo> storage() override { co_return {}; }
    QCoro::Task<PruneResult> pruneDocker() override { co_return {}; }
};

} // namespace

// Each test builds its own MinimalService and calls operations that class does not override, so
// the answers come from BucketService itself. The recorded creates also start empty in each test.
class TestBucketService final : public QObject {
    Q_OBJECT
private slots:
    void unsupportedFeaturesFail();
    void neutralAnswers();
    void createWithRuntimeFallsBackToPlainCreate();
};

void TestBucketService::unsupportedFeaturesFail()
{
    MinimalService service;
    // The operation fails with the feature's name in its text instead of seeming to succeed. The
    // await belongs inside the lambda so that failureOf sees the failure.
    QCOMPARE(failureOf([&] { awaitTask(service.refreshFromGit(kPoc, kId, true)); }),
             QStringLiteral("unsupported(\"Git refresh\")"));
    QCOMPARE(failureOf([&] { awaitTask(service.startShell(kPoc, kId, {}, {})); }),
             QStringLiteral("unsupported(\"Docker shell\")"));
    // Two separately built errors with the same feature name compare equal.
    QVERIFY(BucketServiceCompatibilityError::unsupported(QStringLiteral("Git refresh")) ==
            BucketServiceCompatibilityError::unsupported(QStringLiteral("Git refresh")));
}

void TestBucketService::neutralAnswers()
{
    MinimalService service;
    // The idle progress carries the id that was asked for, so runner-7 must come back in it.
    QCOMPARE(awaitTask(service.startProgress(kPoc, QStringLiteral("runner-7"))),
             ComposeStartProgress::idle(QStringLiteral("runner-7")));
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    QCOMPARE(awaitTask(service.sharedDockerVolumes(kPoc, QStringLiteral("runner-7"))),
             (SharedVolumeReviewResponse{QStringLiteral("runner-7"), QString(), {}}));
    QCOMPARE(awaitTask(service.shellContainers(kPoc, kId)), QStringList());
    // This default can't fail through a task, since it returns a plain QUrl; it gives a fixed
    // loopback address that doesn't contain the scope, id or session.
    QCOMPARE(service.shellReadURL(kPoc, kId, QStringLiteral("s")),
             QUrl(QStringLiteral("http://127.0.0.1:5175/dead")));
    QCOMPARE(awaitTask(service.vibeSyncEnabled(kPoc, kId)), false);
    // nullopt tells a Runner without a Git configuration apart from one whose configuration has
    // empty fields.
    QCOMPARE(awaitTask(service.gitConfig(kPoc, kId)), std::nullopt);
    QVERIFY(awaitTask(service.deployments(kPoc, kId)).isEmpty());
    QVERIFY(awaitTask(service.hostVolumes(kPoc, kId)).isEmpty());
    QVERIFY(awaitTask(service.activityLog(std::nullopt)).isEmpty());
    QVERIFY(awaitTask(service.httpPorts(kPoc, kId)).isEmpty());
    // These six operations give no result to compare, so the test only asks that they finish. An
    // empty string from failureOf means that none failed; a failure in one would skip those after
    // it.
    QCOMPARE(failureOf([&] {
                 awaitTask(service.shellWrite(kPoc, kId, QStringLiteral("s"), QStringLiteral("x")));
                 awaitTask(service.stopShell(kPoc, kId, QStringLiteral("s")));
                 awaitTask(service.setVibeSyncEnabled(kPoc, kId, true));
                 awaitTask(service.setGitConfig(kPoc, kId, GitConfig{}));
                 awaitTask(service.authorizeSharedDockerVolume(kPoc, kId, QStringLiteral("k"),
                                                               QStringLiteral("read-only"),
                                                               QStringLiteral("d")));
                 awaitTask(service.revokeSharedDockerVolume(kPoc, kId, QStringLiteral("k")));
             }),
             QString());
}

void TestBucketService::createWithRuntimeFallsBackToPlainCreate()
{
    MinimalService service;
    // The fifth argument selects the overload with a runtime, which MinimalService does not
    // override. The default drops the runtime and calls the virtual four-argument create, where
    // the override records it.
    const CreateBucketResponse response = awaitTask(
        service.createBucket(kPoc, QStringLiteral("Blog"), QStringLiteral("static"),
                             QStringLiteral("1"), RunnerCreateRuntime::withMail(true, true)));
    // Exactly one create must arrive, and the check also protects first() below, which needs a
    // list that is not empty.
    QCOMPARE(service.creates.size(), 1);
    QCOMPARE(service.creates.first(), (QStringList{kPoc, QStringLiteral("Blog"),
                                                   QStringLiteral("static"), QStringLiteral("1")}));
    // The response of the plain create is passed back to the caller, so the name given above
    // returns in it.
    QCOMPARE(response.bucket.name, QStringLiteral("Blog"));
}

// Awaiting tasks needs an event loop but no windows, so the main function without a GUI is enough.
QTEST_GUILESS_MAIN(TestBucketService)
#include "tst_bucketservice.moc"
