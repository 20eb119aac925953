#pragma once

// Main windows over the application's two models: the runtime model on the simulated machine
// (see HostingFixture.h) and the Runner model over a guest simulator in the test's process, so
// that tests can count the Runner list requests, inject failures and set Runner states. Each
// window gets its own recording account and in-memory protection switches, which the harness
// keeps until its windows are gone, as the application object keeps its own.

#include "HostingFixture.h"
#include "StandardPages.h"

#include "GuestSimulator.h"
#include "account-model/ProtectionModel.h"
#include "app/MainWindowState.h"
#include "app/views/MainWindow.h"
#include "guest-api/BucketAPIClient.h"
#include "hosting/OstrelSecret.h"
#include "support/SettlingProcessRunner.h"
#include "runners/AppModel.h"
#include "storage-ui/StoreMove.h"
#include "support/FakeDesktop.h"
#include "support/FakeVelmoraModel.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/SourceFolders.h"
#include "support/WaitFor.h"

#include <QNetworkAccessManager>
#include <QPointer>

#include <memory>
#include <vector>

namespace apptest {

struct OpenWindow {
    QPointer<MainWindow> window;
    testsupport::FakeVelmoraModel* account = nullptr;
    MemoryProtectionModel* protection = nullptr;
};

class WindowHarness {
public:
    explicit WindowHarness(const QString& name)
        : hosting(name)
        , sim(simOptions(hosting.folders.root))
    {
        secret = hosting.secret->current();
        sim.setSecret(secret);
        listening = sim.listen();
        runtime = hosting.makeRuntime();
        client = std::make_unique<BucketAPIClient>(
            sim.baseUrl(), [resolver = hosting.secret] { return resolver->current(); }, &session);
        model = std::make_unique<AppModel>(*client, hosting.dataFolder, sourceFolders.folders());
    }

    ~WindowHarness()
    {
        for (const QPointer<MainWindow>& window : std::as_const(windows))
            delete window.data();
        processes.settle();
    }

    // A shown window; `identity` answers whether a backup identity is in the keyring. The
    // window gets a recording account of its own unless `account` is given (and kept by the
    // test).
    OpenWindow open(bool identity = false, VelmoraModel* account = nullptr)
    {
        OpenWindow opened;
        if (!account)
            account = opened.account =
                accounts.emplace_back(std::make_unique<testsupport::FakeVelmoraModel>()).get();
        opened.protection =
            protections.emplace_back(std::make_unique<MemoryProtectionModel>()).get();
        MainWindow::Services services;
        services.velmoraModel = account;
        services.protectionModel = opened.protection;
        services.preferences = &hosting.preferences;
        services.desktop = &desktop;
        services.pages = standardPages(processes, {&processes, &hosting.dataFolder, &storeMove});
        services.sleeper = &sleeper;
        services.hasBackupIdentity = [identity]() -> QCoro::Task<bool> { co_return identity; };
        services.bundledGuestCodeVersion = bundledCodeVersion;
        services.backendName = QStringLiteral("simulated");
        services.animateToasts = animateToasts;
        services.recoverySheet = recoverySheet;
        opened.window = new MainWindow(*model, *runtime, std::move(services));
        opened.window->resize(900, 600);
        opened.window->show();
        windows.append(opened.window);
        return opened;
    }

    // Automatic start is off unless a test wants it.
    void setAutoStart(std::optional<bool> on)
    {
        if (on)
            hosting.preferences.setBool(QStringLiteral("autoStartOstrel"), *on);
        else
            hosting.preferences.remove(QStringLiteral("autoStartOstrel"));
    }

    QString createRunner(const QString& name, const QString& type, RollupState state)
    {
        const CreateBucketResponse created = testsupport::waitFor(
            client->createBucket(QStringLiteral("local"), name, type, QString()));
        sim.forceRunnerState(created.bucket.id, state);
        return created.bucket.id;
    }

    int listRequests() const
    {
        int count = 0;
        for (const auto& request : sim.requests())
            count += request.method == "GET" && request.path == u"/buckets" ? 1 : 0;
        return count;
    }

    static guestsim::Options simOptions(const QString& root)
    {
        guestsim::Options options;
        options.dataFolder = root + QStringLiteral("/sim-data");
        return options;
    }

    testsupport::FakeDesktop desktop;
    testsupport::SettlingProcessRunner processes;
    // The hosting loop and the toasts wait on it; tests advance it when they want a pass.
    testsupport::ManualSleeper sleeper;
    SimulatedHosting hosting;
    guestsim::GuestSimulator sim;
    bool listening = false;
    QString secret;
    std::unique_ptr<hosting::RuntimeModel> runtime;
    // The move of the Runner store behind the hosting page's storage panel.
    storage::StoreMove storeMove{{&processes, &hosting.dataFolder, {}, {}}};
    QNetworkAccessManager session;
    std::unique_ptr<BucketAPIClient> client;
    testsupport::SourceFolders sourceFolders; // outlives the model
    std::unique_ptr<AppModel> model;
    std::vector<std::unique_ptr<testsupport::FakeVelmoraModel>> accounts;
    std::vector<std::unique_ptr<MemoryProtectionModel>> protections;
    QList<QPointer<MainWindow>> windows;
    // Windows opened from now on; off: their toasts come and go at once.
    bool animateToasts = true;
    // The restore sheet's content; none: the window offers no restore.
    SidebarView::RecoverySheetFactory recoverySheet;
};

} // namespace apptest
