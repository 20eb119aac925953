#pragma once

// Collapses a burst of signals into one action that runs a quiet window after the last signal
// (trailing edge). The action runs on the debouncer's thread; signal() and cancel() may be
// called from any thread.

#include "core/CancelToken.h"
#include "core/Sleeper.h"

#include <QMutex>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class VibeSourceDebouncer final : public QObject {
    Q_OBJECT
public:
    // `sleeper` is not owned and must outlive the debouncer's pending actions.
    VibeSourceDebouncer(std::chrono::milliseconds quietWindow, core::Sleeper& sleeper,
                        QObject* parent = nullptr);
    // Cancels the pending action.
    ~VibeSourceDebouncer() override;

    std::chrono::milliseconds quietWindow() const { return m_quietWindow; }

    // Replaces the pending action (cancelling it) with `action`, due a quiet window from now.
    void signal(std::function<void()> action);
    // Cancels the pending action, if any.
    void cancel();

private:
    struct WorkItem {
        std::function<void()> action;
        core::CancelToken token;
    };
    void schedule(std::shared_ptr<WorkItem> item);

    const std::chrono::milliseconds m_quietWindow;
    core::Sleeper& m_sleeper;
    QMutex m_lock; // guards m_workItem only; never held while scheduling
    std::shared_ptr<WorkItem> m_workItem;
};
