/*
 * Adds to the detail fixture what configuration tests need: editors and pages built over the
 * base's model, and direct access to the configuration file in the simulator's data folder.
 * Editors and pages refer to members of the fixture, so a test must let go of them before the
 * fixture ends.
 */
#pragma once

// A Runner's configuration editor over the real Runner model and an in-process guest
// simulator (DetailFixture), with in-memory preferences and helpers for the Runner's
// configuration file.

#include "DetailFixture.h"

#include "compose-source/views/ComposeSourcePanels.h"
#include "platform/Preferences.h"
#include "runner-detail/ConfigEditor.h"
#include "runner-detail/views/BucketConfigDetail.h"
#include "runner-detail/views/ConfigTab.h"

#include <QDir>
#include <QFile>

namespace configtest {

class ConfigFixture : public detailtest::Fixture {
public:
    using detailtest::Fixture::Fixture;

    // The editor is not marked as shown; a test that needs this calls setShown(true) itself.
    std::unique_ptr<ConfigEditor> editor(const BucketSummary& bucket,
                                         ConfigEditorInputs inputs = {})
    {
        return std::make_unique<ConfigEditor>(*model, bucket, std::move(inputs), preferences,
                                              processes);
    }

    // A shown configuration page of a fixed size.
    std::unique_ptr<BucketConfigDetail> page(const BucketSummary& bucket,
                                             ConfigEditorStore* editors = nullptr)
    {
        // The options carry pointers to the fixture's own members; only `editors` comes from the
        // caller, and it may be null.
        BucketConfigDetail::Options options;
        options.editors = editors;
        options.preferences = &preferences;
        options.desktop = &desktop;
        options.sleeper = &sleeper;
        options.processes = &processes;
        options.panels = composeSourcePanels({{}, {}, &sleeper, {}});
        auto view = std::make_unique<BucketConfigDetail>(
            *model, account, bucket, nullptr, [this] { ++openLogsCalls; },
            [this] { ++deletedCalls; }, options);
        view->resize(1000, 700);
        view->show();
        return view;
    }

    QString runnerFolder(const QString& id) const { return data.path() + u"/buckets/" + id; }
    QString configPath(const QString& id) const
    {
        return runnerFolder(id) + QStringLiteral("/.tovel/config.json");
    }
    void writeConfig(const QString& id, const QByteArray& bytes) const
    {
        // Opening a QFile for writing does not create missing folders, so the folder has to be
        // made first.
        QDir().mkpath(runnerFolder(id) + QStringLiteral("/.tovel"));
        QFile file(configPath(id));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }
    // A file that is missing or cannot be opened gives an empty array, just like an empty file.
    QByteArray readConfig(const QString& id) const
    {
        QFile file(configPath(id));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    platform::Preferences preferences;
    int openLogsCalls = 0;
};

} // namespace configtest
