#include "InotifyFolderWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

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
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        if (errno == EMFILE)
            noteLimitReached(root);
        return false;
    }
    m_root = root;
    watchTree(root, true);
    if (m_paths.isEmpty()) {
        stop();
        return false;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InotifyFolderWatcher::readEvents);
    return true;
}

void InotifyFolderWatcher::stop()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd); // removes every watch
    m_fd = -1;
    m_paths.clear();
    m_root.clear();
    m_limitReached = false;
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

void InotifyFolderWatcher::watchTree(const QByteArray& folder, bool isRoot)
{
    QList<QByteArray> pending{folder};
    bool root = isRoot;
    while (!pending.isEmpty()) {
        const QByteArray current = pending.takeLast();
        // The watch comes before the listing, so a folder created in between is still seen
        // (as an event, then watched in turn).
        if (!addWatch(current, std::exchange(root, false)))
            continue;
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
                watchTree(m_root, true);
                continue;
            }
            if (event->mask & IN_IGNORED) {
                m_paths.remove(event->wd);
                continue;
            }
            anyChange = true;
            const auto folder = m_paths.constFind(event->wd);
            if (folder == m_paths.cend() || event->len == 0 || !(event->mask & IN_ISDIR))
                continue;
            const QByteArray child = folder.value() + '/' + QByteArray(event->name);
            if (event->mask & IN_MOVED_FROM)
                unwatchTree(child);
            else if (event->mask & (IN_CREATE | IN_MOVED_TO))
                watchTree(child, false);
        }
    }
    if (anyChange && m_fd >= 0)
        emit changed();
}

} // namespace platform
