/*
 * Sets up one wizard test: a simulated guest, a Runner model connected to it through the guest
 * client, and the callbacks and dependencies a wizard is created with. A test may first adjust the
 * dependencies, then calls make() and drives the wizard. Results come back two ways: the callbacks
 * fill the created and cancels members, and the query methods read the simulator's request log or
 * the model's list.
 */
#pragma once

// A New Runner wizard over the real Runner model, the real guest client and the in-process
// guest simulator, whose Runner folders are the data folder the wizard copies into.

#include "guest-sim/SimFixture.h"
#include "support/ListedRunner.h"
#include "support/ManualSleeper.h"
#include "wizard/NewRunnerWizard.h"

#include "runners/AppModel.h"
#include "support/Files.h"
#include "support/SourceFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace wizardtest {

using testsupport::fileContents;
using testsupport::writeFile;

struct WizardFixture {
    explicit WizardFixture(guestsim::Options options = {})
        : guest(std::move(options))
    {
        model = std::make_unique<AppModel>(
            *guest.client, sourceFolders.dataFolder(guest.dataFolder()), sourceFolders.folders());
        // Both callbacks capture this, so the fixture has to stay at one address; its unique_ptr
        // member and its own destructor already rule out copies and moves.
        callbacks.onCreated = [this](const QString& id) { created.append(id); };
        callbacks.onCancel = [this] { ++cancels; };
        dependencies.sleeper = &sleeper;
    }
    ~WizardFixture()
    {
        // The wizard was given the model by reference, so the fixture's share of it goes first.
        wizard.reset();
        model.reset();
    }

    NewRunnerWizard& make()
    {
        wizard = NewRunnerWizard::create(*model, callbacks, dependencies);
        return *wizard;
    }

    // The "runtime" part of every create request, or "none" when a request had none.
    QStringList createRuntimes() const
    {
        QStringList out;
        for (const auto& request : guest.sim.requests()) {
            if (request.method != "POST" || request.path != u"/poc/local/buckets")
                continue;
            // A body that is not a JSON object parses to an empty one and is therefore listed as
            // "none" too.
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            out.append(body.contains(u"runtime")
                           ? QString::fromUtf8(QJsonDocument(body.value(u"runtime").toObject())
                                                   .toJson(QJsonDocument::Compact))
                           : QStringLiteral("none"));
        }
        return out;
    }

    int requestCount(const QByteArray& method, const QString& path) const
    {
        int count = 0;
        for (const auto& request : guest.sim.requests())
            if (request.method == method && request.path == path)
                ++count;
        return count;
    }

    // Reads the model's list as it stands and does not ask the guest itself.
    std::optional<BucketSummary> listed(const QString& id) const
    {
        return testsupport::listedRunner(*model, id);
    }

    simtest::SimFixture guest;
    testsupport::ManualSleeper sleeper;
    testsupport::SourceFolders sourceFolders; // outlives the model
    std::unique_ptr<AppModel> model;
    NewRunnerWizard::Callbacks callbacks;
    NewRunnerWizard::Dependencies dependencies;
    std::shared_ptr<NewRunnerWizard> wizard;
    QStringList created;
    int cancels = 0;
};

} // namespace wizardtest
