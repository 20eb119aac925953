// The controller end to end on the simulated machine, whose guest is the guest simulator:
// boot, the local API through the bridge, the console shell, and the guest's own shutdown.

#include "ControllerTestSupport.h"

#include "core/Clock.h"
#include "guest-api/BucketAPIClient.h"
#include "hosting/APIBridge.h"
#include "hosting/DiskImageLease.h"
#include "platform/vm/SimulatedVirtualMachine.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTest>

using hosting::VMController;
using hosting::VMState;
using namespace std::chrono_literals;

namespace {
const QString secret = QStringLiteral("0123456789abcdef0123456789abcdef");
}

class TestVMControllerSimulated final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void runsTheGuestEndToEnd();

private:
    QString m_root;
};

void TestVMControllerSimulated::init()
{
    // Short: the machine's Unix socket paths are limited to 107 bytes.
    static int run = 0;
    m_root = testsupport::scratchRoot() + u"/s" + QString::number(++run);
    QDir(m_root).removeRecursively();
    for (const char* folder : {"/Tarnwick/guest-build", "/data", "/source", "/run"})
        QVERIFY(QDir().mkpath(m_root + QLatin1String(folder)));
    QFile disk(m_root + u"/Tarnwick/guest-build/ubuntu.img");
    QVERIFY(disk.open(QIODevice::WriteOnly));
    disk.write(QByteArray(4096, '\0'));
    QFile secretFile(m_root + u"/source/guest-env-overrides.js");
    QVERIFY(secretFile.open(QIODevice::WriteOnly));
    secretFile.write("module.exports = {\n  TARNWICK_API_SECRET: \"" + secret.toUtf8() + "\",\n};");
}

void TestVMControllerSimulated::runsTheGuestEndToEnd()
{
    platform::SimulatedMachineOptions options = platform::SimulatedMachineBackend::defaultOptions();
    options.guestProgram = QStringLiteral(GUEST_SIM_PROGRAM);
    options.runRoot = m_root + u"/run";

    VMController::GuestImage image;
    image.boot.diskImageURL = m_root + u"/Tarnwick/guest-build/ubuntu.img";
    image.boot.variableStoreURL = m_root + u"/Tarnwick/guest-build/efi-vars.fd";
    image.sharedDirectories = {{QStringLiteral("tarnwick"), m_root + u"/source"},
                               {QStringLiteral("bucketdata"), m_root + u"/data"}};
    VMController::Environment environment;
    environment.backend = std::make_shared<platform::SimulatedMachineBackend>(options);
    testsupport::ManualSleeper* sleeper = nullptr;
    environment.makeSleeper = [&sleeper] {
        auto made = std::make_unique<testsupport::ManualSleeper>();
        sleeper = made.get();
        return made;
    };
    const core::SystemClock clock;
    environment.clock = &clock;
    vmtest::Recorder recorder;
    VMController controller(image, 1ULL << 30, 2, environment);
    recorder.install(controller);

    controller.start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.lastState(), VMState::running(), 10000);
    QTRY_VERIFY(recorder.serial().contains(QStringLiteral("Booting the guest simulator")));

    // What the runtime model does once the machine runs.
    controller.connectShell(VMController::consoleShellPort, VMController::consoleShellRetries);
    controller.startAPIBridge(0, hosting::OstrelConfig::apiGuestPort);
    QTRY_VERIFY(recorder.listeningPort() != 0);

    // The guest service answers through the bridge once it listens inside the guest.
    QNetworkAccessManager network;
    BucketAPIClient client(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(recorder.listeningPort())),
        [] { return secret; }, &network);
    std::optional<Health> health;
    for (int attempt = 0; attempt < 100 && !health; ++attempt) {
        try {
            health = testsupport::waitFor(client.health());
        } catch (const BucketAPIClient::ClientError& error) {
            QCOMPARE(error.kind(), BucketAPIClient::ClientError::Kind::notRunning);
            QTest::qWait(50); // the simulator is still coming up
        }
    }
    QVERIFY(health.has_value());
    QCOMPARE(health->status, QStringLiteral("healthy"));
    QVERIFY(recorder.events().contains(QStringLiteral("connected guest vsock:5175")));

    // The console shell attaches, echoes, and comes back after it ends.
    QTRY_COMPARE(recorder.ready(), QList<bool>{true});
    QTRY_VERIFY(recorder.shell().contains(QStringLiteral("ostrel:~$ ")));
    controller.sendShellInput(QStringLiteral("echo hi\n"));
    QTRY_VERIFY(recorder.shell().contains(QStringLiteral("echo hi")));
    controller.sendShellInput(QStringLiteral("exit\n"));
    QTRY_COMPARE(recorder.ready(), (QList<bool>{true, false}));
    vmtest::advance(sleeper, 2s);
    QTRY_COMPARE(recorder.ready(), (QList<bool>{true, false, true}));

    // Stop: the power-off command reaches the guest's shell, and the guest shuts down cleanly.
    recorder.recordStop(controller.stop());
    QTRY_COMPARE_WITH_TIMEOUT(recorder.completions(), QList<bool>{true}, 10000);
    QCOMPARE(recorder.lastState().text(), VMState::stopped().text());
    QVERIFY(QFile::exists(hosting::DiskImageSafety::markerPath(image.boot.diskImageURL)));
    QVERIFY(!controller.hasActiveMachine());
    hosting::DiskImageLease lease(image.boot.diskImageURL); // free again
}

QTEST_GUILESS_MAIN(TestVMControllerSimulated)
#include "tst_vmcontroller_simulated.moc"
