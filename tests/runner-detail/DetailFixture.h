#pragma once

// A Runner's overview page over the real Runner model, the real guest client and a guest
// simulator in the test's process. The Runner folders live in a temporary data folder that the
// model reads as the one shared with the guest; status polls wait on a manual sleeper.

#include "GuestSimulator.h"
#include "guest-api/BucketAPIClient.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "runner-detail/BucketDetailController.h"
#include "runner-detail/views/BucketDetail.h"
#include "runners/AppModel.h"
#include "support/FakeDesktop.h"
#include "support/FakeVelmoraModel.h"
#include "support/ListedRunner.h"
#include "support/ManualSleeper.h"
#include "support/SourceFolders.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace detailtest {

inline const QString secret = QStringLiteral("detail-secret");

class Fixture {
public:
    // `tweak` changes the simulator's options before it starts.
    explicit Fixture(const std::function<void(guestsim::Options&)>& tweak = {})
        : sim(simOptions(data.path(), tweak))
    {
        sim.setSecret(secret);
        listening = sim.listen();
        client = std::make_unique<BucketAPIClient>(
            sim.baseUrl(), [] { return secret; }, &session);
        // The model reads reserved ports from the data folder the simulator writes.
        model = std::make_unique<AppModel>(*client, sourceFolders.dataFolder(data.path()),
                                           sourceFolders.folders());
    }

    static guestsim::Options simOptions(const QString& root,
                                        const std::function<void(guestsim::Options&)>& tweak)
    {
        guestsim::Options options;
        options.dataFolder = root;
        options.dockerInstalled = true;
        options.wasmReady = true;
        if (tweak)
            tweak(options);
        return options;
    }

    // A Runner in the given state, listed by the model. A running one is started for real (a
    // docker one with a compose file), so that its instance runs too; other states are forced.
    BucketSummary create(const QString& name, const QString& type, RollupState state)
    {
        const CreateBucketResponse created = testsupport::waitFor(
            client->createBucket(QStringLiteral("local"), name, type, QString()));
        const QString id = created.bucket.id;
        if (type.startsWith(u"docker")) {
            QFile compose(data.path() + u"/buckets/" + id + u"/docker-compose.yml");
            if (compose.open(QIODevice::WriteOnly))
                compose.write("services:\n  web:\n    image: nginx:alpine\n");
        }
        if (state == RollupState::running)
            testsupport::waitFor(client->start(QStringLiteral("local"), id, std::nullopt));
        else if (state != RollupState::stopped)
            sim.forceRunnerState(id, state);
        return refreshed(id);
    }

    BucketSummary refreshed(const QString& id)
    {
        testsupport::waitFor(model->refresh());
        return testsupport::listedRunner(*model, id).value_or(BucketSummary{});
    }

    std::shared_ptr<BucketDetailController> controller(const BucketSummary& bucket)
    {
        return std::make_shared<BucketDetailController>(*model, account, bucket, sleeper,
                                                        [this] { ++deletedCalls; });
    }

    // A shown page of a fixed size.
    std::unique_ptr<BucketDetail> page(std::shared_ptr<BucketDetailController> controller)
    {
        auto view = std::make_unique<BucketDetail>(std::move(controller), &desktop);
        view->resize(760, 640);
        view->show();
        return view;
    }

    int requests(const QByteArray& method, const QString& path) const
    {
        int count = 0;
        for (const auto& request : sim.requests())
            count += request.method == method && request.path == path ? 1 : 0;
        return count;
    }

    // The status request is the one a Runner is not addressed by its scope in.
    static QString statusPath(const QString& id) { return u"/buckets/" + id + u"/status"; }

    static QString runnerPath(const QString& id, const QString& op = {})
    {
        return u"/poc/local/buckets/" + id + (op.isEmpty() ? QString() : u'/' + op);
    }

    QTemporaryDir data;
    guestsim::GuestSimulator sim;
    bool listening = false;
    QNetworkAccessManager session;
    std::unique_ptr<BucketAPIClient> client;
    testsupport::SourceFolders sourceFolders; // outlives the model
    platform::SpawnProcessRunner processes;    // runs test commands for real
    std::unique_ptr<AppModel> model;
    testsupport::FakeVelmoraModel account;
    testsupport::ManualSleeper sleeper;
    testsupport::FakeDesktop desktop;
    int deletedCalls = 0;
};

} // namespace detailtest
