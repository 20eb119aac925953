#pragma once

// The sidebar over real models: the guest simulator in this process behind the real guest
// client and Runner model, a real runtime model on a scripted virtual machine (so every hosting
// state is reached the way the application reaches it), an account double, in-memory
// protection switches and the window's state.

#include "GuestSimulator.h"
#include "support/FakeDesktop.h"
#include "support/FakeVelmoraModel.h"
#include "support/FakeVirtualMachine.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/SourceFolders.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include "account-model/ProtectionModel.h"
#include "app/MainWindowState.h"
#include "app/views/SidebarView.h"
#include "core/Clock.h"
#include "guest-api/BucketAPIClient.h"
#include "hosting/OstrelSecret.h"
#include "hosting/RuntimeModel.h"
#include "hosting/SetupLog.h"
#include "platform/Preferences.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "runners/AppModel.h"
#include "storage/RunnerDataFolder.h"
#include "support/FakeEncryptedSpace.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace sidebartest {

inline const QString secret = QStringLiteral("sidebar-secret");

// What the application shares with the runtime model: its secret, Runners' data folder (with
// the move guard) and setup log.
struct SharedObjects {
    SharedObjects(const QString& logs, const QString& data)
        : dataFolder(data)
        , setupLog(logs)
    {
    }
    std::shared_ptr<hosting::OstrelSecret::Resolver> secret =
        hosting::OstrelSecret::Resolver::overKeyring(
            std::make_shared<testsupport::MemorySecretStore>());
    storage::RunnerDataFolder dataFolder;
    testsupport::FakeEncryptedSpace encryptedSpace;
    hosting::SetupLog setupLog;
    platform::SpawnProcessRunner processes;
    core::SystemClock clock; // stamps the clean-shutdown marker
};

// A runtime model over host folders prepared at `root` and the shared data folder, whose
// machines come from `backend`: the stop's grace period and the model's own waits last as long
// as the caller wants.
inline std::unique_ptr<hosting::RuntimeModel> makeScriptedRuntime(
    const QString& root, std::shared_ptr<testsupport::FakeVirtualMachineBackend> backend,
    testsupport::ManualSleeper& sleeper, platform::Preferences& preferences, SharedObjects& shared)
{
    for (const char* folder : {"/guest", "/data", "/source/node_modules", "/docs"})
        QDir().mkpath(root + QLatin1String(folder));
    for (const char* name : {"/guest/ubuntu.img", "/guest/seed.img", "/source/server.js"}) {
        QFile file(root + QLatin1String(name));
        if (file.open(QIODevice::WriteOnly))
            file.write("x");
    }

    QTcpServer probe; // a free port for the API bridge
    probe.listen(QHostAddress::LocalHost, 0);
    hosting::RuntimeModelEnvironment environment;
    environment.secret = shared.secret;
    environment.dataFolder = &shared.dataFolder;
    environment.encryptedSpace = &shared.encryptedSpace;
    environment.provisioningTools.log = &shared.setupLog;
    environment.provisioningTools.processes = &shared.processes;
    environment.provisioningTools.sleeper = &sleeper;
    environment.controller.clock = &shared.clock;
    environment.apiHostPort = probe.serverPort();
    probe.close();
    backend->validate = false;
    environment.controller.backend = std::move(backend);
    environment.controller.makeSleeper = [] {
        return std::make_unique<testsupport::ManualSleeper>();
    };
    environment.sleeper = &sleeper;
    environment.preferences = &preferences;
    environment.hostMemoryBytes = [] { return std::uint64_t(16) << 30; };
    environment.documents = root + QStringLiteral("/docs");
    return std::make_unique<hosting::RuntimeModel>(
        root + QStringLiteral("/guest"), root + QStringLiteral("/source"), std::move(environment));
}

class Fixture {
    // First: the simulator's folder and the client's session are made before them.
    QTemporaryDir m_folder;
    QNetworkAccessManager m_session;
    testsupport::ManualSleeper m_sleeper;
    platform::Preferences m_preferences;
    std::shared_ptr<testsupport::FakeVirtualMachineBackend> m_backend;
    SharedObjects m_shared{m_folder.path() + QStringLiteral("/logs"),
                           m_folder.path() + QStringLiteral("/data")};

public:
    // `adopted` Runner folders exist before the simulator starts; it lists them as stopped
    // static Runners (a quick way to a long list).
    explicit Fixture(int adopted = 0)
        : m_folder(testsupport::scratchRoot() + QStringLiteral("/sidebar-XXXXXX"))
        , sim(simOptions(m_folder.path(), adopted))
        , client(
              sim.listen() ? sim.baseUrl() : QUrl(), [] { return secret; }, &m_session)
        , model(client, m_shared.dataFolder, sourceFolders.folders())
    {
        sim.setSecret(secret);
        makeRuntime();
    }

    ~Fixture()
    {
        sidebarView.reset();
        // A start still held ends (failing) before the machine goes.
        if (holdStart) {
            for (const auto& machine : m_backend->machines)
                if (machine)
                    machine->finishStart(QStringLiteral("The test is over."));
            for (int turn = 0; turn < 500 && runtime->hasActiveMachine() &&
                               !runtime->stateText().startsWith(QStringLiteral("error"));
                 ++turn)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        runtime.reset();
    }

    SidebarView& sidebar(SidebarView::Options options = {})
    {
        if (!sidebarView) {
            sidebarView = std::make_unique<SidebarView>(model, *runtime, account, protection, state,
                                                        desktop, std::move(options));
            sidebarView->resize(SidebarView::sidebarIdealWidth, 720);
            sidebarView->show();
        }
        return *sidebarView;
    }

    QString create(const QString& name, const QString& type,
                   std::optional<RollupState> forced = std::nullopt)
    {
        const CreateBucketResponse created = testsupport::waitFor(
            client.createBucket(QStringLiteral("local"), name, type, QString()));
        if (forced)
            sim.forceRunnerState(created.bucket.id, *forced);
        return created.bucket.id;
    }

    void refresh() { testsupport::waitFor(model.refresh()); }

    // Where the simulator keeps its Runner folders.
    QString guestDataFolder() const { return m_folder.path() + QStringLiteral("/data"); }

    // Makes the guest answer these Runners' port probes with these (and the others as it
    // would), then refreshes the probes.
    void answerProbes(const QMap<QString, QList<HttpPortProbe>>& answers)
    {
        sim.clearFaults();
        for (auto it = answers.begin(); it != answers.end(); ++it) {
            QJsonArray ports;
            for (const HttpPortProbe& probe : it.value())
                ports.append(probe.toJson());
            guestsim::GuestSimulator::Fault fault;
            fault.method = "GET";
            fault.path =
                QStringLiteral("/poc/local/buckets/") + it.key() + QStringLiteral("/http-ports");
            fault.status = 200;
            fault.body = QJsonDocument(QJsonObject{{QStringLiteral("ports"), ports}}).toJson();
            sim.addFault(fault);
        }
        testsupport::waitFor(model.refreshHttpPortsForVisibleBuckets());
    }

    int listRequests() const
    {
        int count = 0;
        for (const auto& request : sim.requests())
            count += request.method == "GET" && request.path == u"/buckets" ? 1 : 0;
        return count;
    }

    // Hosting states, reached through the runtime model.
    void launch() // the machine is starting
    {
        holdStart = true;
        runtime->start();
    }
    void runShell() // running with its console shell, the guest service not reached yet
    {
        runtime->start();
        QTRY_VERIFY(runtime->shellReady());
    }
    void goOnline()
    {
        runShell();
        refresh();
        QVERIFY(model.serviceReachable());
    }
    void beginStop() // the guest ignores the power request, so the stop stays under way
    {
        guestStopsOnRequest = false;
        runShell();
        core::detach(runtime->stop(), "stopping hosting");
    }
    void refuseSecondStart()
    {
        runShell();
        runtime->start();
    }

    guestsim::GuestSimulator sim;
    BucketAPIClient client;
    testsupport::SourceFolders sourceFolders;
    AppModel model;
    std::unique_ptr<hosting::RuntimeModel> runtime;
    testsupport::FakeVelmoraModel account;
    MemoryProtectionModel protection;
    app::MainWindowState state;
    testsupport::FakeDesktop desktop;
    std::unique_ptr<SidebarView> sidebarView;
    bool holdStart = false;
    bool guestStopsOnRequest = true;

private:
    static guestsim::Options simOptions(const QString& root, int adopted)
    {
        guestsim::Options options;
        options.dataFolder = root + QStringLiteral("/data");
        options.dockerInstalled = true;
        for (int i = 0; i < adopted; ++i)
            QDir().mkpath(options.dataFolder +
                          QStringLiteral("/buckets/runner-%1").arg(i, 4, 10, QLatin1Char('0')));
        return options;
    }

    void makeRuntime()
    {
        m_backend = std::make_shared<testsupport::FakeVirtualMachineBackend>();
        m_backend->prepare = [this](testsupport::FakeVirtualMachine& machine) {
            machine.script().holdStart = holdStart;
            machine.script().guestStopsOnRequest = guestStopsOnRequest;
        };
        runtime = makeScriptedRuntime(m_folder.path() + QStringLiteral("/host"), m_backend,
                                      m_sleeper, m_preferences, m_shared);
    }
};

} // namespace sidebartest
