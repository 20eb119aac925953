#pragma once

// What the main window runs on in tests: a prepared guest folder (nothing to download), the
// runtime model on the simulated machine backend whose guest is the guest simulator program,
// manual sleepers, a private port for the local API bridge, and the secret, setup log and move
// guard the application would share.

#include "core/Clock.h"
#include "hosting/RuntimeModel.h"
#include "hosting/SetupLog.h"
#include "platform/Preferences.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "platform/vm/SimulatedVirtualMachine.h"
#include "storage/RunnerDataFolder.h"
#include "support/FakeEncryptedSpace.h"
#include "support/Files.h"
#include "support/HttpServerDouble.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTest>

#include <atomic>
#include <memory>

namespace apptest {

inline quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// The code version the test's application resources carry.
inline const QString bundledCodeVersion = QStringLiteral("test-code-7");

// A folder laid out as scripts/prepare-simulated-guest lays it out, plus the application's
// resources (the guest service code version).
struct PreparedGuest {
    QString root, guest, data, source, documents, run, resources;

    explicit PreparedGuest(const QString& name)
    {
        static int made = 0;
        root = testsupport::scratchRoot() + u'/' + name + QString::number(++made);
        QDir(root).removeRecursively();
        guest = root + u"/guest";
        data = root + u"/data";
        source = root + u"/source";
        documents = root + u"/docs";
        run = root + u"/run";
        resources = root + u"/resources";
        for (const QString& folder : QStringList{guest, data, source + u"/node_modules", documents,
                                                 run, resources + u"/service-source"})
            QDir().mkpath(folder);
        testsupport::writeFile(guest + u"/ubuntu.img", QByteArray(4096, '\0'));
        testsupport::writeFile(guest + u"/seed.img", QByteArray(4096, '\0'));
        testsupport::writeFile(source + u"/server.js", "// placeholder\n");
        testsupport::writeFile(resources + u"/service-source/codeVersion.js",
                               "module.exports = { CODE_VERSION: \"" + bundledCodeVersion.toUtf8() +
                                   "\" };\n");
    }
};

// The runtime's environment: the simulated machine with the guest simulator program, manual
// sleepers (the controller's is made on its own thread and kept here), and a private bridge
// port.
struct SimulatedHosting {
    PreparedGuest folders;
    quint16 port = freePort();
    testsupport::ManualSleeper modelSleeper;
    std::shared_ptr<std::atomic<testsupport::ManualSleeper*>> controllerSleeper =
        std::make_shared<std::atomic<testsupport::ManualSleeper*>>(nullptr);
    platform::Preferences preferences;
    testsupport::ClosedLoopbackPort closed; // where the image manifest would come from
    // Where the model's own requests (console sizes) go; the bridge when none.
    std::optional<QUrl> localAPIURL;
    // The local API secret over a keyring in memory.
    std::shared_ptr<hosting::OstrelSecret::Resolver> secret =
        hosting::OstrelSecret::Resolver::overKeyring(
            std::make_shared<testsupport::MemorySecretStore>());
    storage::RunnerDataFolder dataFolder{folders.data};
    testsupport::FakeEncryptedSpace encryptedSpace;
    hosting::SetupLog setupLog{folders.root + QStringLiteral("/logs")};
    platform::SpawnProcessRunner processes;
    core::SystemClock clock; // stamps the clean-shutdown marker

    explicit SimulatedHosting(const QString& name)
        : folders(name)
    {
    }

    hosting::RuntimeModelEnvironment environment()
    {
        platform::SimulatedMachineOptions options =
            platform::SimulatedMachineBackend::defaultOptions();
        options.guestProgram = QStringLiteral(GUEST_SIM_PROGRAM);
        options.runRoot = folders.run;
        hosting::RuntimeModelEnvironment environment;
        environment.secret = secret;
        environment.dataFolder = &dataFolder;
        environment.encryptedSpace = &encryptedSpace;
        environment.provisioningTools.log = &setupLog;
        environment.provisioningTools.processes = &processes;
        environment.provisioningTools.sleeper = &modelSleeper; // never downloads: no manifest
        environment.controller.clock = &clock;
        environment.controller.backend =
            std::make_shared<platform::SimulatedMachineBackend>(options);
        environment.controller.makeSleeper = [made = controllerSleeper] {
            auto sleeper = std::make_unique<testsupport::ManualSleeper>();
            made->store(sleeper.get());
            return sleeper;
        };
        environment.sleeper = &modelSleeper;
        environment.apiHostPort = port;
        environment.preferences = &preferences;
        environment.hostMemoryBytes = [] { return std::uint64_t(16) << 30; };
        environment.documents = folders.documents;
        environment.bundleResources = folders.resources;
        environment.manifestURL = closed.baseUrl().resolved(QUrl(QStringLiteral("/manifest")));
        environment.localAPIURL = localAPIURL;
        return environment;
    }

    std::unique_ptr<hosting::RuntimeModel> makeRuntime()
    {
        return std::make_unique<hosting::RuntimeModel>(folders.guest, folders.source,
                                                       environment());
    }

    QUrl bridgeURL() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)); }

    // The waits the running controller's stops asked for.
    std::vector<std::chrono::milliseconds> controllerSleeps() const
    {
        testsupport::ManualSleeper* sleeper = controllerSleeper->load();
        std::vector<std::chrono::milliseconds> requests;
        if (!sleeper)
            return requests;
        QMetaObject::invokeMethod(
            sleeper, [sleeper, &requests] { requests = sleeper->requests(); },
            Qt::BlockingQueuedConnection);
        return requests;
    }
};

} // namespace apptest
