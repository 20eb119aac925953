// The runtime model end to end on the simulated machine, whose guest is the guest simulator
// program: start, console, terminal size, stop with its grace period and secret rotation.

#include "ControllerTestSupport.h"

#include "core/Clock.h"
#include "guest-api/BucketAPIClient.h"
#include "hosting/OstrelSecret.h"
#include "hosting/RuntimeModel.h"
#include "hosting/SetupLog.h"
#include "platform/Preferences.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "platform/vm/SimulatedVirtualMachine.h"
#include "storage/RunnerDataFolder.h"
#include "support/FakeEncryptedSpace.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTest>

using hosting::RuntimeModel;
namespace RuntimeStatusText = hosting::RuntimeStatusText;
using namespace std::chrono_literals;

namespace {

quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, '\0'));
}

} // namespace

class TestRuntimeModelSimulated final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startsConsolesStopsAndRotates();

private:
    // Polls the guest service through the bridge until it answers (or fails otherwise).
    std::optional<Health> health(BucketAPIClient& client);

    QString m_root;
    quint16 m_port = 0;
    testsupport::ManualSleeper* m_controllerSleeper = nullptr;
    std::unique_ptr<testsupport::ManualSleeper> m_modelSleeper;
    std::unique_ptr<platform::Preferences> m_preferences;
    std::shared_ptr<hosting::OstrelSecret::Resolver> m_secret;
    storage::RunnerDataFolder m_dataFolder{QString()};
    testsupport::FakeEncryptedSpace m_encryptedSpace;
    platform::SpawnProcessRunner m_processes;
    core::SystemClock m_clock;
    std::unique_ptr<hosting::SetupLog> m_setupLog;
    std::unique_ptr<RuntimeModel> m_model;
};

void TestRuntimeModelSimulated::init()
{
    static int run = 0;
    m_root = testsupport::scratchRoot() + u"/m" + QString::number(++run);
    QDir(m_root).removeRecursively();
    for (const char* folder : {"/guest", "/data", "/source/node_modules", "/run", "/docs"})
        QVERIFY(QDir().mkpath(m_root + QLatin1String(folder)));
    touch(m_root + u"/guest/ubuntu.img");
    touch(m_root + u"/guest/seed.img");
    touch(m_root + u"/source/server.js");
    m_secret = hosting::OstrelSecret::Resolver::overKeyring(
        std::make_shared<testsupport::MemorySecretStore>());
    m_setupLog = std::make_unique<hosting::SetupLog>(m_root + u"/logs");

    platform::SimulatedMachineOptions options = platform::SimulatedMachineBackend::defaultOptions();
    options.guestProgram = QStringLiteral(GUEST_SIM_PROGRAM);
    options.runRoot = m_root + u"/run";
    hosting::RuntimeModelEnvironment environment;
    environment.controller.backend = std::make_shared<platform::SimulatedMachineBackend>(options);
    environment.controller.makeSleeper = [this] {
        auto made = std::make_unique<testsupport::ManualSleeper>();
        m_controllerSleeper = made.get();
        return made;
    };
    m_modelSleeper = std::make_unique<testsupport::ManualSleeper>();
    environment.sleeper = m_modelSleeper.get();
    m_port = freePort();
    QVERIFY(m_port != 0);
    environment.apiHostPort = m_port;
    m_preferences = std::make_unique<platform::Preferences>();
    environment.preferences = m_preferences.get();
    environment.hostMemoryBytes = [] { return std::uint64_t(16) << 30; };
    environment.documents = m_root + u"/docs";
    environment.secret = m_secret;
    m_dataFolder.setPath(m_root + u"/data");
    environment.dataFolder = &m_dataFolder;
    environment.encryptedSpace = &m_encryptedSpace;
    environment.provisioningTools.log = m_setupLog.get();
    environment.provisioningTools.processes = &m_processes;
    environment.provisioningTools.sleeper = m_modelSleeper.get();
    environment.controller.clock = &m_clock;
    m_model = std::make_unique<RuntimeModel>(m_root + u"/guest", m_root + u"/source",
                                             std::move(environment));
}

void TestRuntimeModelSimulated::cleanup()
{
    m_model.reset();
    m_modelSleeper.reset();
}

std::optional<Health> TestRuntimeModelSimulated::health(BucketAPIClient& client)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        try {
            return testsupport::waitFor(client.health());
        } catch (const BucketAPIClient::ClientError& error) {
            if (error.kind() != BucketAPIClient::ClientError::Kind::notRunning)
                throw;
            QTest::qWait(50); // the guest service is still coming up
        }
    }
    return std::nullopt;
}

void TestRuntimeModelSimulated::startsConsolesStopsAndRotates()
{
    RuntimeModel& model = *m_model;
    // A size reported before the shell is ready waits for it.
    model.resizeConsole(100, 30);
    model.start();
    QCOMPARE(model.stateText(), RuntimeStatusText::starting);
    QCOMPARE(model.appliedMemoryGB(), std::optional<int>(4));

    // The secret file the guest reads: private, holding the current secret.
    const QString secretFile = m_root + u"/source/guest-env-overrides.js";
    QCOMPARE(QFile::permissions(secretFile),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    const QString firstSecret = m_secret->current();
    QFile file(secretFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains(
        QByteArray("  TARNWICK_API_SECRET: \"" + firstSecret.toUtf8() + "\",\n};")));

    QTRY_VERIFY_WITH_TIMEOUT(model.isRunning(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(model.shellReady(), 10000);
    QCOMPARE(model.stateText(), QStringLiteral("running"));

    // A second start while the machine runs is refused and keeps the running controller.
    model.start();
    QCOMPARE(model.stateText(), RuntimeStatusText::shutdownNotConfirmed);
    QCOMPARE(model.lastError(), std::optional<QString>(QStringLiteral(
                                    "Ostrel is already active or has not confirmed shutdown.")));
    QVERIFY(model.hasActiveMachine());

    // Everything said before the view attached reaches it on attach, lines ending in "\r\n".
    QString console;
    int resets = 0;
    model.attachTerminal([&console](const QString& text) { console += text; },
                         [&resets] { ++resets; });
    for (const char* line : {"Preparing Ostrel…\r\n", "Starting…\r\n", "Opening terminal…\r\n",
                             "Booting the guest simulator"})
        QVERIFY2(console.contains(QString::fromUtf8(line)), line);
    QVERIFY(console.indexOf(QStringLiteral("Preparing Ostrel…")) <
            console.indexOf(QStringLiteral("Opening terminal…")));

    // The shell got the console setup line; keystrokes reach it.
    QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("export TERM=xterm-256color")), 5000);
    model.sendConsole(QStringLiteral("echo console-works\n"));
    QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("console-works")), 5000);

    // The size reported before the shell was ready goes out 0.1 s after it became ready.
    QTRY_COMPARE(m_modelSleeper->pendingCount(), 1);
    QCOMPARE(m_modelSleeper->requests().front(), 100ms);

    // The guest service answers through the bridge with the secret read per request.
    QNetworkAccessManager network;
    BucketAPIClient client(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)),
        [secret = m_secret] { return secret->current(); }, &network);
    std::optional<Health> before = health(client);
    QVERIFY(before.has_value());
    QCOMPARE(before->status, QStringLiteral("healthy"));

    // With the service up, a new size replaces the pending push and the guest takes it at the
    // first attempt (a refused push would wait 0.25 s and try again). Sizes out of bounds are
    // not pushed.
    model.resizeConsole(120, 40);
    QTRY_COMPARE(m_modelSleeper->pendingCount(), 1);
    const std::size_t sleepsBefore = m_modelSleeper->requests().size();
    m_modelSleeper->advance(100ms);
    QTest::qWait(300);
    QCOMPARE(m_modelSleeper->pendingCount(), 0);
    QCOMPARE(m_modelSleeper->requests().size(), sleepsBefore);
    model.resizeConsole(19, 24);
    model.resizeConsole(80, 201);
    QCOMPARE(m_modelSleeper->pendingCount(), 0);
    QCOMPARE(m_modelSleeper->requests().size(), sleepsBefore);
    model.resizeConsole(400, 200);
    QTRY_COMPARE(m_modelSleeper->pendingCount(), 1);
    m_modelSleeper->advance(100ms);
    QTest::qWait(300);
    QCOMPARE(m_modelSleeper->pendingCount(), 0);
    QCOMPARE(m_modelSleeper->requests().size(), sleepsBefore + 1);

    QVERIFY(model.hasActiveMachine());
    QVERIFY(model.canStop());

    // Rotation: a new secret, a restart, and the same client works with it.
    const QString newSecret = model.rotateSecret();
    QVERIFY(newSecret != firstSecret);
    QCOMPARE(m_secret->current(), newSecret);
    QTRY_VERIFY(console.contains(
        QStringLiteral("Rotating API token — restarting Ostrel to apply it…\r\n")));
    QCOMPARE(model.stateText(), RuntimeStatusText::stopping);
    QVERIFY(!model.canStop());
    QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("Ostrel stopped.\r\n")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(model.isRunning(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(model.shellReady(), 10000);
    file.close(); // the file was replaced, not rewritten in place
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains(newSecret.toUtf8()));
    std::optional<Health> after = health(client);
    QVERIFY(after.has_value());
    QCOMPARE(after->status, QStringLiteral("healthy"));

    // Stop with three docker Runners running: the grace period is 20 + 15·3 = 65 s; the guest
    // powers off cleanly within it and the application may quit.
    model.setDockerRunnersRunningProvider([] { return 3; });
    const auto safe = testsupport::started(model.stop());
    QTRY_VERIFY_WITH_TIMEOUT(safe->has_value(), 10000);
    QCOMPARE(**safe, true);
    const auto sleeps = vmtest::sleeps(m_controllerSleeper);
    QVERIFY(std::find(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(65s)) !=
            sleeps.end());
    QTRY_COMPARE(model.stateText(), QStringLiteral("stopped"));
    QVERIFY(!model.isRunning());
    QVERIFY(!model.hasActiveMachine());

    // A stop of the held controller whose machine is gone answers true and does not leave
    // "Stopping…" behind: no state report follows it.
    const auto again = testsupport::started(model.stop());
    QTRY_VERIFY(again->has_value());
    QCOMPARE(**again, true);
    QCOMPARE(model.stateText(), QStringLiteral("stopped"));
}

QTEST_GUILESS_MAIN(TestRuntimeModelSimulated)
#include "tst_runtimemodel_simulated.moc"
