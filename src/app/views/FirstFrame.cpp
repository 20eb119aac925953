#include "FirstFrame.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace app {

namespace {

// Watches a window for its first expose, then hands the work to the event loop, so that the
// frame the expose asked for is painted first.
class FirstExposeWatcher final : public QObject {
public:
    FirstExposeWatcher(QWidget* window, std::function<void()> work)
        : QObject(window)
        , m_window(window)
        , m_work(std::move(work))
    {
    }

    void runQueued()
    {
        QMetaObject::invokeMethod(
            m_window,
            [window = m_window, work = std::move(m_work)] {
                if (window)
                    work();
            },
            Qt::QueuedConnection);
        deleteLater();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            runQueued();
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_work;
};

} // namespace

void afterFirstFrame(QWidget* window, std::function<void()> work)
{
    auto* watcher = new FirstExposeWatcher(window, std::move(work));
    QWindow* handle = window->window()->windowHandle();
    if (!handle || handle->isExposed())
        watcher->runQueued();
    else
        handle->installEventFilter(watcher);
}

} // namespace app
