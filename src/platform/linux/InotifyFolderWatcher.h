#pragma once

#include "platform/FolderWatcher.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <QCoroTask>

#include <functional>
#include <limits>
#include <memory>

class QSocketNotifier;

namespace platform {

// FolderWatcher over inotify. inotify watches single folders, so every folder of the tree gets
// its own watch: at start, and for each folder created or moved into the tree later. A folder
// moved out of the tree loses its watches. The kernel bounds the watches of a user
// (/proc/sys/fs/inotify/max_user_watches); when a watch is refused for that reason the watcher
// keeps the watches it has and emits watchLimitReached.
//
// Walking a tree (a source folder with node_modules holds many thousands of folders) takes
// long, so the walks at start, for folders that arrive later and after the kernel's queue
// overflowed run on the thread pool; their watches join this watcher's when they end. start()
// watches the root itself before it returns.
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
    // Whether a walk of the tree is under way.
    bool isWalking() const { return m_walks > 0; }
    // Called on the walking thread for every folder a walk looks at. For tests.
    void setWalkObserver(std::function<void(const QByteArray& folder)> observer)
    {
        m_walkObserver = std::move(observer);
    }
    // At most this many watches are set, as if the kernel's limit were reached there. For tests:
    // the real limit is system-wide and cannot be lowered for one process.
    void setWatchBudget(int budget) { m_budget = budget; }

    struct Inotify;
    struct WalkResult;

private:
    void readEvents();
    // Watches each folder and every folder below it off this thread; folders already watched
    // keep their watch and learn their current path.
    void watchTrees(const QList<QByteArray>& folders, bool fromRoot);
    QCoro::Task<> walkTrees(QList<QByteArray> folders, bool fromRoot);
    void merge(const WalkResult& result);
    bool addWatch(const QByteArray& folder, bool isRoot);
    void unwatchTree(const QByteArray& folder);
    void noteLimitReached(const QByteArray& folder);

    // The inotify instance; a walk under way holds it too, so its descriptor stays open (and is
    // never reused for another file) until the walk ends.
    std::shared_ptr<Inotify> m_inotify;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_root;
    QHash<int, QByteArray> m_paths; // watch descriptor -> folder path
    bool m_limitReached = false;
    int m_budget = std::numeric_limits<int>::max();
    int m_walks = 0;
    // What left the tree while a walk was under way: the walk may still report it.
    QList<QByteArray> m_goneWhileWalking;
    QSet<int> m_ignoredWhileWalking;
    std::function<void(const QByteArray&)> m_walkObserver;
};

} // namespace platform
