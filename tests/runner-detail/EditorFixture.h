#pragma once

// A configuration editor over the detail pages' fixture: the real Runner model and guest client
// against an in-process guest simulator, the Runner folders in a temporary data folder.

#include "DetailFixture.h"

#include "platform/Preferences.h"
#include "runner-detail/ConfigEditor.h"

#include <QDir>
#include <QFile>

namespace detailtest {

struct EditorFixture : Fixture {
    platform::Preferences preferences;

    std::unique_ptr<ConfigEditor> editor(const BucketSummary& bucket,
                                         ConfigEditorInputs inputs = {})
    {
        auto made = std::make_unique<ConfigEditor>(*model, bucket, std::move(inputs), preferences,
                                                   processes);
        made->setShown(true);
        return made;
    }

    // Writes the Runner's configuration file.
    bool writeConfig(const QString& id, const QByteArray& json)
    {
        const QString folder = data.path() + u"/buckets/" + id + u"/.tovel";
        QDir().mkpath(folder);
        QFile file(folder + u"/config.json");
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(json) == json.size();
    }

    QByteArray readConfig(const QString& id) const
    {
        QFile file(data.path() + u"/buckets/" + id + u"/.tovel/config.json");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

} // namespace detailtest
