#pragma once

#include "platform/FolderWatcher.h"

#include <QByteArray>
#include <QHash>

#include <limits>

class QSocketNotifier;

namespace platform {

// FolderWatcher over inotify. inotify watches single folders, so every folder of the tree gets
// its own watch: at start, and for each folder created or moved into the tree later. A folder
// moved out of the tree loses its watches. The kernel bounds the watches of a user
// (/proc/sys/fs/inotify/max_user_watches); when a watch is refused for that reason the watcher
// keeps the watches it has and emits watchLimitReached.
class InotifyFolderWatcher final : public FolderWatcher {
    Q_OBJECT
public:
    explicit InotifyFolderWatcher(QObject* parent = nullptr);
    ~InotifyFolderWatcher() override;

    bool start(const QString& folder) override;
    void stop() override;
    bool watchesWholeTree() const override { return !m_limitReached; }

    // The number of folders watched now.
    int watchCount() const { return int(m_paths.size()); }
    // At most this many watches are set, as if the kernel's limit were reached there. For tests:
    // the real limit is system-wide and cannot be lowered for one process.
    void setWatchBudget(int budget) { m_budget = budget; }

private:
    void readEvents();
    // Watches `folder` and every folder below it; folders already watched keep their watch and
    // learn their current path.
    void watchTree(const QByteArray& folder, bool isRoot);
    bool addWatch(const QByteArray& folder, bool isRoot);
    void unwatchTree(const QByteArray& folder);
    void noteLimitReached(const QByteArray& folder);

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_root;
    QHash<int, QByteArray> m_paths; // watch descriptor -> folder path
    bool m_limitReached = false;
    int m_budget = std::numeric_limits<int>::max();
};

} // namespace platform
