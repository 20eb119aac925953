#pragma once

// The guest simulator with docker installed, the real guest client pointed at it, and a
// Runner model over that client. Docker Runners ask for shared volumes through their compose
// file: a volume source "shared-<key>" asks for the shared volume <key>.

#include "guest-sim/SimFixture.h"
#include "runners/AppModel.h"

#include "core/AtomicFile.h"
#include "support/ListedRunner.h"
#include "support/SourceFolders.h"

#include <QTest>

namespace runnertest {

using simtest::awaitTask;

// Asks for "media" read-write (two services) and "cache" read-only.
inline const QByteArray twoVolumeCompose = "services:\n"
                                           "  web:\n"
                                           "    image: nginx\n"
                                           "    volumes:\n"
                                           "      - shared-media:/srv/media\n"
                                           "      - shared-cache:/var/cache:ro\n"
                                           "  worker:\n"
                                           "    image: busybox\n"
                                           "    volumes:\n"
                                           "      - shared-media:/data:ro\n";

struct SharedVolumeFixture : simtest::SimFixture {
    SharedVolumeFixture()
        : SimFixture(dockerOptions())
        , model(*client, sourceFolders.dataFolder(dataFolder()), sourceFolders.folders())
    {
    }

    static guestsim::Options dockerOptions()
    {
        guestsim::Options options;
        options.dockerInstalled = true;
        return options;
    }

    QString composePath(const QString& id) const
    {
        return dataFolder() + u"/buckets/" + id + u"/docker-compose.yml";
    }

    void writeCompose(const QString& id, const QByteArray& compose) const
    {
        core::writeFileAtomically(composePath(id), compose);
    }

    // Creates a docker Runner with the compose file and answers it as the model lists it.
    BucketSummary dockerRunner(const QString& name, const QByteArray& compose = twoVolumeCompose)
    {
        const CreateBucketResponse created = awaitTask(client->createBucket(
            QStringLiteral("local"), name, QStringLiteral("docker"), QStringLiteral("1.0.0")));
        writeCompose(created.bucket.id, compose);
        awaitTask(model.refresh());
        if (const auto runner = testsupport::listedRunner(model, created.bucket.id))
            return *runner;
        qFatal("the created Runner is not listed");
    }

    // Recorded requests whose path ends with `suffix`, optionally of one method.
    QList<guestsim::GuestSimulator::RecordedRequest> requestsTo(const QString& suffix,
                                                                const QByteArray& method = {}) const
    {
        QList<guestsim::GuestSimulator::RecordedRequest> out;
        for (const auto& request : sim.requests())
            if (request.path.endsWith(suffix) && (method.isEmpty() || request.method == method))
                out.append(request);
        return out;
    }

    testsupport::SourceFolders sourceFolders; // outlives the model
    AppModel model;
};

} // namespace runnertest
