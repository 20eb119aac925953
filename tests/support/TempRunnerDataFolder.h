#pragma once

// A Runners' data folder in a temporary folder of its own, removed with the object, for tests
// of what reads and writes below the folder.

#include "storage/RunnerDataFolder.h"

#include <QDir>
#include <QTemporaryDir>

namespace testsupport {

class TempRunnerDataFolder final {
public:
    TempRunnerDataFolder()
        : m_folder(m_dir.path())
    {
        Q_ASSERT(m_dir.isValid());
    }

    storage::RunnerDataFolder& folder() { return m_folder; }
    const storage::RunnerDataFolder& folder() const { return m_folder; }
    operator storage::RunnerDataFolder&() { return m_folder; }
    storage::RunnerDataFolder* operator->() { return &m_folder; }

    QString path() const { return m_folder.path(); }
    // The folder of Runner `runnerId` below the data folder, made with its parents.
    QString makeRunnerFolder(const QString& runnerId)
    {
        const QString folder = m_folder.runnersFolder() + u'/' + runnerId;
        QDir().mkpath(folder);
        return folder;
    }

private:
    QTemporaryDir m_dir;
    storage::RunnerDataFolder m_folder;
};

} // namespace testsupport
