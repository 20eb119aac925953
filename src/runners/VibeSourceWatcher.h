#pragma once

// Watches one source folder (and everything below it) and calls back once per burst of
// changes, a quiet window after the last one. Which files changed is not examined. Lives on
// the GUI thread; the callback runs there.

#include "VibeSourceDebouncer.h"

#include "platform/FolderWatcher.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class VibeSourceWatcher final : public QObject {
    Q_OBJECT
public:
    using FolderWatcherFactory = std::function<std::unique_ptr<platform::FolderWatcher>()>;

    // Stores the folder's standardized path; nothing is watched yet. Each start makes its
    // watcher with `factory` (required).
    VibeSourceWatcher(const QString& folder, std::chrono::milliseconds quietWindow,
                      core::Sleeper& sleeper, FolderWatcherFactory factory,
                      QObject* parent = nullptr);
    // Stops first: no callback after destruction.
    ~VibeSourceWatcher() override;

    const QString& path() const { return m_path; }
    bool isWatching() const { return m_stream != nullptr; }

    // Stops whatever runs, then watches with `onChange`. A folder that cannot be watched is
    // not reported: nothing is watched and the callback never runs. When the system's watch
    // limit is reached, a warning is logged and the folders already watched stay watched.
    void start(std::function<void()> onChange);
    // Cancels a pending callback, forgets the callback and stops watching.
    void stop();

private:
    QString m_path;
    FolderWatcherFactory m_factory;
    VibeSourceDebouncer m_debouncer;
    std::unique_ptr<platform::FolderWatcher> m_stream;
    std::function<void()> m_onChange;
};
