#pragma once

// A docker Runner's configuration editor over the real Runner model, the real guest client and
// a guest simulator in the test's process, whose timed steps run when the test says so. The
// editor's waits (start progress, Docker runtime checks, card dismissal) go to a manual
// sleeper.

#include "../guest-sim/SimFixture.h"

#include "compose-source/ComposeLifecycle.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "platform/Preferences.h"
#include "runner-detail/ConfigEditor.h"
#include "runners/AppModel.h"
#include "support/ListedRunner.h"
#include "support/ManualSleeper.h"
#include "support/SourceFolders.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace composetest {

using simtest::awaitTask;

inline guestsim::Options
simOptions(bool dockerInstalled = true,
           std::chrono::milliseconds stepDelay = std::chrono::milliseconds(0))
{
    guestsim::Options options;
    options.dockerInstalled = dockerInstalled;
    options.stepDelay = stepDelay;
    return options;
}

inline const QByteArray webCompose = "services:\n  web:\n    image: nginx:alpine\n    ports:\n"
                                     "      - \"${VELMORA_API_PORT}:80\"\n";

struct Fixture {
    explicit Fixture(guestsim::Options options = simOptions())
        : sim(std::move(options))
        , model(*sim.client, sourceFolders.dataFolder(sim.dataFolder()), sourceFolders.folders())
    {
    }

    // A Runner of `type`; a docker one gets the given compose files.
    QString create(const QString& type, const QList<std::pair<QString, QByteArray>>& files = {
                                            {QStringLiteral("docker-compose.yml"), webCompose}})
    {
        const CreateBucketResponse created = awaitTask(sim.client->createBucket(
            QStringLiteral("local"), QStringLiteral("Shop"), type, QStringLiteral("1")));
        for (const auto& [name, content] : files)
            writeRunnerFile(created.bucket.id, name, content);
        awaitTask(model.refresh());
        return created.bucket.id;
    }

    BucketSummary bucket(const QString& id) const
    {
        return testsupport::listedRunner(model, id).value_or(BucketSummary{});
    }

    void writeRunnerFile(const QString& id, const QString& name, const QByteArray& data)
    {
        const QString path = runnerPath(id, name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(data);
    }

    QByteArray readRunnerFile(const QString& id, const QString& name) const
    {
        QFile file(runnerPath(id, name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QString runnerPath(const QString& id, const QString& name) const
    {
        return sim.dataFolder() + u"/buckets/" + id + u'/' + name;
    }

    // The editor of a listed Runner, shown (its appearing steps have run).
    std::unique_ptr<ConfigEditor> editor(const QString& id)
    {
        ConfigEditorInputs inputs;
        inputs.onOpenLogs = [this] { ++openLogsCalls; };
        auto made = std::make_unique<ConfigEditor>(model, bucket(id), std::move(inputs),
                                                   preferences, processes);
        made->part<ComposeLifecycle>().setSleeper(&sleeper);
        made->setShown(true);
        return made;
    }

    int requests(const QByteArray& method, const QString& pathEnd) const
    {
        int count = 0;
        for (const auto& request : sim.sim.requests())
            count += request.method == method && request.path.endsWith(pathEnd) ? 1 : 0;
        return count;
    }

    // The compose actions sent, in order.
    QStringList composeActions() const
    {
        QStringList actions;
        for (const auto& request : sim.sim.requests()) {
            if (request.path.endsWith(u"/compose/action"))
                actions.append(QJsonDocument::fromJson(request.body)
                                   .object()
                                   .value(QStringLiteral("action"))
                                   .toString());
        }
        return actions;
    }

    simtest::SimFixture sim;
    testsupport::SourceFolders sourceFolders; // outlives the model
    AppModel model;
    platform::Preferences preferences;
    platform::SpawnProcessRunner processes;
    testsupport::ManualSleeper sleeper;
    int openLogsCalls = 0;
};

} // namespace composetest
