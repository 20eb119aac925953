// The terminal-size push of the runtime model against a guest that refuses it: debounce,
// eight attempts 0.25 s apart, and a newer size cancelling the retries. The machine is the
// scripted one; its console shell is attached, so the model's shell is ready.

#include "core/Clock.h"
#include "hosting/OstrelSecret.h"
#include "hosting/RuntimeModel.h"
#include "hosting/SetupLog.h"
#include "platform/Preferences.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "storage/RunnerDataFolder.h"
#include "support/FakeEncryptedSpace.h"
#include "support/FakeVirtualMachine.h"
#include "support/HttpServerDouble.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

using hosting::RuntimeModel;
using namespace std::chrono_literals;

// Runs a real RuntimeModel against doubles for everything around it: m_guest answers its HTTP
// pushes, m_sleeper stands in for its waits, and the fake backend supplies the machine. Time moves
// only when a test calls advance(), so a test first waits until the model has a sleep pending,
// then advances, then checks what reached m_guest.
class TestRuntimeModelResize final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void refusedPushIsTriedEightTimes();
    void newerSizeCancelsTheRetries();

private:
    void startWithShell();

    QString m_root;
    std::unique_ptr<testsupport::HttpServerDouble> m_guest;
    std::unique_ptr<testsupport::ManualSleeper> m_sleeper;
    core::SystemClock m_clock;
    platform::Preferences m_preferences;
    platform::SpawnProcessRunner m_processes;
    std::shared_ptr<hosting::OstrelSecret::Resolver> m_secret;
    storage::RunnerDataFolder m_dataFolder{QString()};
    testsupport::FakeEncryptedSpace m_encryptedSpace;
    std::unique_ptr<hosting::SetupLog> m_setupLog;
    // Declared last, so it is also destroyed first, before the objects its environment points to.
    std::unique_ptr<RuntimeModel> m_model;
};

// Qt Test calls this before each test function, so both tests get a new model, guest and folder.
void TestRuntimeModelResize::init()
{
    // The counter gives each test its own folder, rz1 and then rz2; removing it first clears what
    // an earlier run left there.
    static int run = 0;
    m_root = testsupport::scratchRoot() + u"/rz" + QString::number(++run);
    QDir(m_root).removeRecursively();
    for (const char* folder : {"/guest", "/data", "/source/node_modules", "/docs"})
        QVERIFY(QDir().mkpath(m_root + QLatin1String(folder)));
    // Empty files are enough here: they only have to exist so that start is not refused for
    // missing setup or service files.
    for (const char* name : {"/guest/ubuntu.img", "/guest/seed.img", "/source/server.js"}) {
        QFile file(m_root + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    m_secret = hosting::OstrelSecret::Resolver::overKeyring(
        std::make_shared<testsupport::MemorySecretStore>());
    m_setupLog = std::make_unique<hosting::SetupLog>(m_root + u"/logs");
    m_guest = std::make_unique<testsupport::HttpServerDouble>();
    QVERIFY(m_guest->listen());
    // Every push is refused with 503 until a test sets another default response.
    m_guest->setDefaultResponse(testsupport::HttpServerDouble::Response::withStatus(503));

    // Port 0 lets the system choose. The number has to be read before close(), since a closed
    // server reports port 0.
    QTcpServer probe; // a free port for the bridge
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    hosting::RuntimeModelEnvironment environment;
    environment.apiHostPort = probe.serverPort();
    probe.close();
    auto backend = std::make_shared<testsupport::FakeVirtualMachineBackend>();
    backend->validate = false;
    environment.controller.backend = backend;
    // The controller gets sleepers of its own, so its waits don't show up in the counts the tests
    // read from m_sleeper.
    environment.controller.makeSleeper = [] {
        return std::make_unique<testsupport::ManualSleeper>();
    };
    m_sleeper = std::make_unique<testsupport::ManualSleeper>();
    environment.sleeper = m_sleeper.get();
    environment.localAPIURL = m_guest->url(QStringLiteral("/"));
    environment.preferences = &m_preferences;
    environment.hostMemoryBytes = [] { return std::uint64_t(16) << 30; };
    environment.documents = m_root + u"/docs";
    environment.secret = m_secret;
    m_dataFolder.setPath(m_root + u"/data");
    environment.dataFolder = &m_dataFolder;
    environment.encryptedSpace = &m_encryptedSpace;
    environment.provisioningTools.log = m_setupLog.get();
    environment.provisioningTools.processes = &m_processes;
    environment.provisioningTools.sleeper = m_sleeper.get();
    environment.controller.clock = &m_clock;
    m_model = std::make_unique<RuntimeModel>(m_root + u"/guest", m_root + u"/source",
                                             std::move(environment));
}

void TestRuntimeModelResize::cleanup()
{
    // The model goes first because its environment holds a raw pointer to the sleeper and the URL
    // of the guest server.
    m_model.reset();
    m_sleeper.reset();
    m_guest.reset();
}

// Leaves the model with a ready shell and exactly one pending sleep, the debounce of the 90 by 30
// size that was given before the shell existed.
void TestRuntimeModelResize::startWithShell()
{
    m_model->resizeConsole(90, 30); // before the shell: nothing is scheduled
    QCOMPARE(m_sleeper->pendingCount(), 0);
    m_model->start();
    QTRY_VERIFY(m_model->shellReady());
    QTRY_COMPARE(m_sleeper->pendingCount(), 1); // the stored size, debounced
}

void TestRuntimeModelResize::refusedPushIsTriedEightTimes()
{
    startWithShell();
    m_sleeper->advance(100ms);
    // Covers attempts 1 to 7, each followed by a retry wait. Waiting for the pending sleep before
    // advancing matters: the request can arrive before the model has handled the 503 and begun its
    // wait.
    for (int attempt = 1; attempt < RuntimeModel::resizeAttempts; ++attempt) {
        QVERIFY(m_guest->waitForRequests(attempt));
        QTRY_COMPARE(m_sleeper->pendingCount(), 1);
        m_sleeper->advance(250ms);
    }
    QVERIFY(m_guest->waitForRequests(RuntimeModel::resizeAttempts));
    // Real time passes here with the event loop running, so a ninth attempt or another wait would
    // have a chance to appear.
    QTest::qWait(200);
    QCOMPARE(m_sleeper->pendingCount(), 0); // given up
    QCOMPARE(m_guest->requests().size(), RuntimeModel::resizeAttempts);

    // One debounce of 100 ms and then a 250 ms wait between attempts: eight attempts give eight
    // entries, 100 followed by seven times 250.
    std::vector<std::chrono::milliseconds> expected{100ms};
    expected.insert(expected.end(), RuntimeModel::resizeAttempts - 1, 250ms);
    QCOMPARE(m_sleeper->requests(), expected);
    const auto request = m_guest->requests().front();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("X-Tarnwick-Secret"), m_secret->current().toUtf8());
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    QCOMPARE(body.value(QStringLiteral("columns")).toInt(), 90);
    QCOMPARE(body.value(QStringLiteral("rows")).toInt(), 30);
}

void TestRuntimeModelResize::newerSizeCancelsTheRetries()
{
    startWithShell();
    m_sleeper->advance(100ms);
    QVERIFY(m_guest->waitForRequests(1));
    QTRY_COMPARE(m_sleeper->pendingCount(), 1); // waiting to retry
    // Three sizes in quick succession: one push, with the last size.
    m_model->resizeConsole(100, 40);
    m_model->resizeConsole(110, 40);
    m_model->resizeConsole(120, 50);
    // With 200 the next push succeeds and schedules no retry, which is why nothing is pending at
    // the end.
    m_guest->setDefaultResponse(testsupport::HttpServerDouble::Response::withStatus(200));
    QTRY_COMPARE(m_sleeper->pendingCount(), 1);
    // Past both the debounce and the cancelled retry: only the new size goes out.
    m_sleeper->advance(250ms);
    QVERIFY(m_guest->waitForRequests(2));
    QTest::qWait(200);
    // One refused push of 90 by 30 and one accepted push of 120 by 50. A surviving retry or a push
    // for 100 or 110 columns would raise the count.
    QCOMPARE(m_guest->requests().size(), 2);
    const QJsonObject body = QJsonDocument::fromJson(m_guest->requests().last().body).object();
    QCOMPARE(body.value(QStringLiteral("columns")).toInt(), 120);
    QCOMPARE(body.value(QStringLiteral("rows")).toInt(), 50);
    QCOMPARE(m_sleeper->pendingCount(), 0);
}

QTEST_GUILESS_MAIN(TestRuntimeModelResize)
#include "tst_runtimemodel_resize.moc"
