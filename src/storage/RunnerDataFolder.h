#pragma once

#include "MoveGuard.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace storage {

// The folder the machine shares with the guest, which holds the Runners' folders
// ("buckets/<id>"), and what guards the files below it. The application makes one and hands it
// to everything that reads or writes below the folder; a move of the Runner store changes the
// folder while the application runs, so users read path() when they use it and follow
// pathChanged, never keep the text.
//
// path() and lockForWriting() may be called from any thread; setPath() and the move guard
// belong to the thread the object lives on.
class RunnerDataFolder final : public QObject {
    Q_OBJECT
public:
    explicit RunnerDataFolder(QString path, QObject* parent = nullptr);

    static inline const QString runnersFolderName = QStringLiteral("buckets");

    QString path() const;
    // path() + "/buckets": the folder of the Runners' own folders.
    QString runnersFolder() const;
    // The folder of Runner `runnerId` ("buckets/<id>" below path()), or none when the id (which
    // comes from the guest) would not name exactly one folder inside "buckets".
    std::optional<QString> runnerFolder(const QString& runnerId) const;
    // The same folder relative to path() ("buckets/<id>"), or none for an unsafe id.
    static std::optional<QString> relativeRunnerFolder(const QString& runnerId);
    // Whether a Runner id names exactly one folder inside "buckets": not empty, not "." or
    // "..", and without "/" or NUL.
    static bool isSafeRunnerId(const QString& runnerId);

    // Points the folder somewhere else (a move of the Runner store finished); tells
    // pathChanged when the text differs.
    void setPath(const QString& path);

    // The write lock of one file below the folder, named relative to it
    // ("buckets/web-1/.tovel/config.json"). Every writer of the file holds it for the whole of a
    // read-change-write, from whichever thread. The locks outlive a change of path, so a write
    // in flight and one after a move never interleave on the same file.
    std::unique_lock<std::mutex> lockForWriting(const QString& relativePath) const;

    // Raised for the whole of a move of the Runner store: hosting does not start meanwhile.
    MoveGuard& moveGuard() { return m_moveGuard; }
    const MoveGuard& moveGuard() const { return m_moveGuard; }

signals:
    void pathChanged(const QString& path);

private:
    mutable std::mutex m_pathLock;
    QString m_path;
    MoveGuard m_moveGuard;
    mutable std::mutex m_locksLock;
    mutable std::map<QString, std::unique_ptr<std::mutex>> m_locks;
};

} // namespace storage
