#pragma once

// What the benchmarks over the guest simulator share: a simulator in this process on a free
// loopback port, the guest client that reaches it with the secret, and the Runner model over
// that client.

#include "GuestSimulator.h"

#include "core/Sleeper.h"
#include "guest-api/BucketAPIClient.h"
#include "platform/FolderWatcher.h"
#include "platform/Preferences.h"
#include "runners/AppModel.h"
#include "storage/RunnerDataFolder.h"

#include <QNetworkAccessManager>
#include <QString>

namespace guestbench {

struct GuestStack {
    // The simulator keeps its state below `dataFolder`; check `listening` before use.
    explicit GuestStack(const QString& dataFolder)
        : sim(options(dataFolder))
        , runnerData(dataFolder)
        , listening(listen(sim))
        , client(
              sim.baseUrl(), [] { return secret(); }, &session)
        , model(client, runnerData, folders(sourceFolders, sleeper))
    {
    }

    static QString secret() { return QStringLiteral("bench-secret"); }
    // What a Runner model of a benchmark remembers and watches source folders with.
    static VibeSourceSync::Folders folders(platform::Preferences& store, core::Sleeper& sleeper)
    {
        return {VibeSourceStore(store), [] { return platform::createFolderWatcher(); }, &sleeper};
    }

    guestsim::GuestSimulator sim;
    // The Runners' data folder the model reads, the one the simulator keeps them in.
    storage::RunnerDataFolder runnerData;
    bool listening;
    QNetworkAccessManager session;
    BucketAPIClient client;
    // Source folders remembered in memory, watched by the platform's watcher.
    platform::Preferences sourceFolders;
    core::SystemSleeper sleeper;
    AppModel model;

private:
    static guestsim::Options options(const QString& dataFolder)
    {
        guestsim::Options options;
        options.dataFolder = dataFolder;
        return options;
    }
    static bool listen(guestsim::GuestSimulator& simulator)
    {
        simulator.setSecret(secret());
        return simulator.listen();
    }
};

} // namespace guestbench
