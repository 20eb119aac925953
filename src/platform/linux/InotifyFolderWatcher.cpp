#include "InotifyFolderWatcher.h"

#include "core/Detach.h"
#include "core/OffThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace platform {

namespace {

constexpr std::uint32_t changeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

bool isDot(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool isUnder(const QByteArray& path, const QByteArray& folder)
{
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == '/');
}

} // namespace

struct InotifyFolderWatcher::Inotify {
    explicit Inotify(int descriptor)
        : fd(descriptor)
    {
    }
    ~Inotify() { ::close(fd); } // removes every watch
    Inotify(const Inotify&) = delete;
    Inotify& operator=(const Inotify&) = delete;
    const int fd;
};

struct InotifyFolderWatcher::WalkResult {
    QList<std::pair<int, QByteArray>> watches; // in the order they were set
    std::optional<QByteArray> limitReachedAt;
};

namespace {

// Sets a watch on every folder of the trees below `folders` without following links inside
// them. Runs on the thread pool: it touches nothing of the watcher but the descriptor.
InotifyFolderWatcher::WalkResult walk(int fd, QList<QByteArray> pending, bool fromRoot,
                                      QSet<int> known, int budget,
                                      const std::function<void(const QByteArray&)>& observer)
{
    InotifyFolderWatcher::WalkResult result;
    bool root = fromRoot;
    std::reverse(pending.begin(), pending.end());
    while (!pending.isEmpty()) {
        const QByteArray current = pending.takeLast();
        const bool isRoot = std::exchange(root, false);
        if (observer)
            observer(current);
        // The root is watched already (start() set its watch): it takes nothing of the budget.
        if (!isRoot && known.size() >= budget) {
            if (!result.limitReachedAt)
                result.limitReachedAt = current;
            continue;
        }
        // The root may be reached through a symbolic link; links inside the tree are not
        // followed. The watch comes before the listing, so a folder created in between is still
        // seen (as an event, then watched in turn).
        const std::uint32_t mask = changeMask | IN_ONLYDIR | (isRoot ? 0u : IN_DONT_FOLLOW);
        const int wd = ::inotify_add_watch(fd, current.constData(), mask);
        if (wd < 0) {
            if (errno == ENOSPC && !result.limitReachedAt)
                result.limitReachedAt = current;
            // Any other failure: the folder went away or cannot be read; nothing to watch.
            continue;
        }
        known.insert(wd);
        result.watches.append({wd, current});
        DIR* dir = ::opendir(current.constData());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            if (isDot(entry->d_name))
                continue;
            const QByteArray child = current + '/' + QByteArray(entry->d_name);
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                isFolder = ::lstat(child.constData(), &info) == 0 && S_ISDIR(info.st_mode);
            }
            if (isFolder)
                pending.append(child);
        }
        ::closedir(dir);
    }
    return result;
}

} // namespace

std::unique_ptr<FolderWatcher> createFolderWatcher(QObject* parent)
{
    return std::make_unique<InotifyFolderWatcher>(parent);
}

InotifyFolderWatcher::InotifyFolderWatcher(QObject* parent)
    : FolderWatcher(parent)
{
}

InotifyFolderWatcher::~InotifyFolderWatcher()
{
    stop();
}

bool InotifyFolderWatcher::start(const QString& folder)
{
    stop();
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QByteArray root = QFile::encodeName(absolute);
    struct stat info {};
    if (::stat(root.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE)
            noteLimitReached(root);
        return false;
    }
    m_inotify = std::make_shared<Inotify>(fd);
    m_fd = fd;
    m_root = root;
    if (!addWatch(root, true)) {
        stop();
        return false;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InotifyFolderWatcher::readEvents);
    watchTrees({root}, true);
    return true;
}

void InotifyFolderWatcher::stop()
{
    delete m_notifier;
    m_notifier = nullptr;
    m_inotify.reset(); // closed now, or when a walk under way ends
    m_fd = -1;
    m_paths.clear();
    m_root.clear();
    m_limitReached = false;
    m_walks = 0;
    m_goneWhileWalking.clear();
    m_ignoredWhileWalking.clear();
}

void InotifyFolderWatcher::watchTrees(const QList<QByteArray>& folders, bool fromRoot)
{
    core::detach(walkTrees(folders, fromRoot), "watching a folder tree");
}

QCoro::Task<> InotifyFolderWatcher::walkTrees(QList<QByteArray> folders, bool fromRoot)
{
    const QPointer<InotifyFolderWatcher> self(this);
    const std::shared_ptr<Inotify> inotify = m_inotify;
    const QSet<int> known(m_paths.keyBegin(), m_paths.keyEnd());
    ++m_walks;
    auto walking = core::offThread(
        [inotify, folders, fromRoot, known, budget = m_budget, observer = m_walkObserver] {
            return walk(inotify->fd, folders, fromRoot, known, budget, observer);
        });
    const WalkResult result = co_await std::move(walking);
    // Dropped when the watcher went first; ignored when it was stopped or restarted meanwhile.
    if (!self || inotify != m_inotify)
        co_return;
    merge(result);
    if (--m_walks == 0) {
        m_goneWhileWalking.clear();
        m_ignoredWhileWalking.clear();
    }
}

void InotifyFolderWatcher::merge(const WalkResult& result)
{
    for (const auto& [wd, path] : result.watches) {
        const bool gone =
            m_ignoredWhileWalking.contains(wd) ||
            std::any_of(m_goneWhileWalking.cbegin(), m_goneWhileWalking.cend(),
                        [&path](const QByteArray& folder) { return isUnder(path, folder); });
        if (gone) {
            // Left the tree after the walk saw it: its watch goes.
            if (!m_paths.contains(wd))
                ::inotify_rm_watch(m_fd, wd);
            continue;
        }
        m_paths.insert(wd, path);
    }
    if (result.limitReachedAt)
        noteLimitReached(*result.limitReachedAt);
}

bool InotifyFolderWatcher::addWatch(const QByteArray& folder, bool isRoot)
{
    if (m_paths.size() >= m_budget) {
        noteLimitReached(folder);
        return false;
    }
    // The root may be reached through a symbolic link; links inside the tree are not followed.
    const std::uint32_t mask = changeMask | IN_ONLYDIR | (isRoot ? 0u : IN_DONT_FOLLOW);
    const int wd = ::inotify_add_watch(m_fd, folder.constData(), mask);
    if (wd < 0) {
        if (errno == ENOSPC)
            noteLimitReached(folder);
        // Any other failure: the folder went away or cannot be read; nothing to watch there.
        return false;
    }
    m_paths.insert(wd, folder);
    return true;
}

void InotifyFolderWatcher::unwatchTree(const QByteArray& folder)
{
    for (auto it = m_paths.begin(); it != m_paths.end();) {
        if (isUnder(it.value(), folder)) {
            ::inotify_rm_watch(m_fd, it.key());
            it = m_paths.erase(it);
        } else {
            ++it;
        }
    }
}

void InotifyFolderWatcher::noteLimitReached(const QByteArray& folder)
{
    if (m_limitReached)
        return;
    m_limitReached = true;
    emit watchLimitReached(QFile::decodeName(folder));
}

void InotifyFolderWatcher::readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    bool anyChange = false;
    bool overflowed = false;
    QList<QByteArray> arrived;
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were dropped, folder creations among them: look at the whole tree.
                anyChange = true;
                overflowed = true;
                continue;
            }
            if (event->mask & IN_IGNORED) {
                m_paths.remove(event->wd);
                if (m_walks > 0)
                    m_ignoredWhileWalking.insert(event->wd);
                continue;
            }
            anyChange = true;
            const auto folder = m_paths.constFind(event->wd);
            if (folder == m_paths.cend() || event->len == 0 || !(event->mask & IN_ISDIR))
                continue;
            const QByteArray child = folder.value() + '/' + QByteArray(event->name);
            if (event->mask & IN_MOVED_FROM) {
                unwatchTree(child);
                arrived.removeAll(child);
                if (m_walks > 0)
                    m_goneWhileWalking.append(child);
            } else if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                m_goneWhileWalking.removeAll(child);
                arrived.append(child);
            }
        }
    }
    if (m_fd < 0)
        return;
    if (overflowed)
        watchTrees({m_root}, true);
    else if (!arrived.isEmpty())
        watchTrees(arrived, false);
    if (anyChange)
        emit changed();
}

} // namespace platform
