#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace platform {

// Watches one folder and every folder below it for changes of files and folders (created,
// written, removed, renamed, attributes). Folders created or moved in later are watched too.
// Symbolic links below the folder are not followed.
//
// `changed` is emitted on the watcher's thread for every batch of events the system delivers;
// it carries no detail, callers only learn that something changed. Lives on one thread with an
// event loop.
class FolderWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FolderWatcher() override = default;

    // Stops whatever is watched, then watches `folder`. False, with nothing watched, when the
    // folder cannot be watched at all (missing, not a folder, no watch could be set).
    virtual bool start(const QString& folder) = 0;
    // Stops watching; no `changed` follows. Harmless when nothing is watched.
    virtual void stop() = 0;
    // Whether every folder of the tree is watched: false after watchLimitReached.
    virtual bool watchesWholeTree() const = 0;

signals:
    void changed();
    // The system's limit of watches was reached while watching `folder`: changes inside it and
    // inside folders not yet watched go unnoticed. Emitted once per start.
    void watchLimitReached(const QString& folder);
};

// The platform's watcher (inotify on Linux).
std::unique_ptr<FolderWatcher> createFolderWatcher(QObject* parent = nullptr);

} // namespace platform
