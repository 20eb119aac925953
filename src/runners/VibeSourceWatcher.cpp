/*
 * Passes the change signals of a platform watcher through a debouncer, which runs the stored
 * callback once things are quiet. Each start() begins with stop(), so one platform watcher and one
 * callback are in use at a time.
 */
#include "VibeSourceWatcher.h"

#include "VibeSourceStore.h"

VibeSourceWatcher::VibeSourceWatcher(const QString& folder, std::chrono::milliseconds quietWindow,
                                     core::Sleeper& sleeper, FolderWatcherFactory factory,
                                     QObject* parent)
    : QObject(parent)
    , m_path(VibeSourceStore::standardized(folder))
    , m_factory(std::move(factory))
    , m_debouncer(quietWindow, sleeper)
{
    Q_ASSERT(m_factory);
}

VibeSourceWatcher::~VibeSourceWatcher()
{
    stop();
}

void VibeSourceWatcher::start(std::function<void()> onChange)
{
    stop();
    m_onChange = std::move(onChange);
    std::unique_ptr<platform::FolderWatcher> stream = m_factory();
    // Both signals are connected before the stream starts, so anything it reports while starting
    // is heard.
    connect(stream.get(), &platform::FolderWatcher::changed, this, [this] {
        m_debouncer.signal([this] {
            // A copy: the callback may stop or replace this watcher.
            if (const std::function<void()> callback = m_onChange)
                callback();
        });
    });
    connect(stream.get(), &platform::FolderWatcher::watchLimitReached, this,
            [this](const QString& folder) {
                qWarning("Velmora: the system's limit of file watches is reached at %s; changes "
                         "below it in %s are not synced automatically "
                         "(see /proc/sys/fs/inotify/max_user_watches)",
                         qUtf8Printable(folder), qUtf8Printable(m_path));
            });
    // On failure the local pointer destroys the new watcher on return, and isWatching() stays
    // false.
    if (stream->start(m_path))
        m_stream = std::move(stream);
}

void VibeSourceWatcher::stop()
{
    // Cancelled first, so that no pending callback outlives the stop.
    m_debouncer.cancel();
    m_onChange = nullptr;
    m_stream.reset();
}
