/*
 * Keeps the shared folder's path under one mutex and hands out per-file write locks under another.
 * Folder names are built from a fresh copy of the path on each call, so they follow setPath().
 * Runner ids are checked before they become part of a path.
 */
#include "RunnerDataFolder.h"

#include <QDir>

namespace storage {

RunnerDataFolder::RunnerDataFolder(QString path, QObject* parent)
    : QObject(parent)
    , m_path(std::move(path))
{
}

QString RunnerDataFolder::path() const
{
    const std::lock_guard held(m_pathLock);
    return m_path;
}

QString RunnerDataFolder::runnersFolder() const
{
    return path() + u'/' + runnersFolderName;
}

bool RunnerDataFolder::isSafeRunnerId(const QString& runnerId)
{
    return !runnerId.isEmpty() && runnerId != u"." && runnerId != u".." &&
           !runnerId.contains(u'/') && !runnerId.contains(QChar(u'\0'));
}

std::optional<QString> RunnerDataFolder::relativeRunnerFolder(const QString& runnerId)
{
    if (!isSafeRunnerId(runnerId))
        return std::nullopt;
    return runnersFolderName + u'/' + runnerId;
}

std::optional<QString> RunnerDataFolder::runnerFolder(const QString& runnerId) const
{
    const std::optional<QString> relative = relativeRunnerFolder(runnerId);
    if (!relative)
        return std::nullopt;
    return path() + u'/' + *relative;
}

void RunnerDataFolder::setPath(const QString& path)
{
    {
        const std::lock_guard held(m_pathLock);
        if (m_path == path)
            return;
        m_path = path;
    }
    // Emitted after the lock is released: a directly connected slot that calls path() would
    // otherwise deadlock on m_pathLock.
    emit pathChanged(path);
}

std::unique_lock<std::mutex> RunnerDataFolder::lockForWriting(const QString& relativePath) const
{
    // One lock per file, kept for the life of the folder (a handful of files per Runner).
    std::mutex* lock = nullptr;
    {
        const std::lock_guard held(m_locksLock);
        // Cleaning the name makes "buckets/a//b" and "buckets/a/b" share one lock.
        std::unique_ptr<std::mutex>& slot = m_locks[QDir::cleanPath(relativePath)];
        if (!slot)
            slot = std::make_unique<std::mutex>();
        lock = slot.get();
    }
    // Waits outside m_locksLock, so a busy file holds up only its own writers.
    return std::unique_lock(*lock);
}

} // namespace storage
