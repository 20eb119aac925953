/*
 * Watches the window it sits in and puts its title bar, background and tool button settings back
 * when they drift. The widget attaches to its window on construction and again after each change
 * of parent, installing itself as an event filter there. Filtered events only schedule a check,
 * which runs from the event loop.
 */
#include "WindowChromeEnforcer.h"

#include <QEvent>
#include <QMainWindow>
#include <QTimer>

namespace app {

namespace WindowChrome {

bool enforceReservedTitleBar(QWidget* window)
{
    if (!window)
        return false;
    bool changed = false;
    if (window->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        // Visibility has to be read before the flag changes, since afterwards the window is hidden
        // either way.
        const bool wasVisible = window->isVisible();
        window->setWindowFlag(Qt::FramelessWindowHint, false);
        if (wasVisible)
            window->show(); // changing the flags hides a window
        changed = true;
    }
    if (window->testAttribute(Qt::WA_TranslucentBackground)) {
        window->setAttribute(Qt::WA_TranslucentBackground, false);
        changed = true;
    }
    if (auto* mainWindow = qobject_cast<QMainWindow*>(window);
        mainWindow && mainWindow->toolButtonStyle() != Qt::ToolButtonFollowStyle) {
        mainWindow->setToolButtonStyle(Qt::ToolButtonFollowStyle);
        changed = true;
    }
    return changed;
}

} // namespace WindowChrome

WindowChromeEnforcer::WindowChromeEnforcer(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("windowChromeEnforcer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
    if (parent)
        attachToWindow();
}

WindowChromeEnforcer::~WindowChromeEnforcer()
{
    detach();
}

void WindowChromeEnforcer::detach()
{
    // The QPointer is null once the window has been destroyed, so a dead window is not touched.
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = nullptr;
}

void WindowChromeEnforcer::attachToWindow()
{
    detach();
    // Without a parent, window() returns this widget itself, which would then filter and restyle
    // itself.
    if (!parentWidget())
        return;
    QWidget* window = this->window();
    WindowChrome::enforceReservedTitleBar(window);
    m_window = window;
    window->installEventFilter(this);
}

bool WindowChromeEnforcer::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        attachToWindow();
    return QWidget::event(event);
}

bool WindowChromeEnforcer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::UpdateRequest:
        case QEvent::Show:
        case QEvent::WindowStateChange:
        case QEvent::StyleChange:
            // Changing window flags re-creates the native window; never do it inside the
            // window's own event delivery.
            if (!m_pending) {
                // A burst of events shares one check. Changes made by the check may raise further
                // events, but the next check finds nothing to write, so this settles.
                m_pending = true;
                QTimer::singleShot(0, this, [this] {
                    m_pending = false;
                    // The window is looked up when the timer fires: it may have changed or become
                    // null by then, and null is ignored.
                    WindowChrome::enforceReservedTitleBar(m_window);
                });
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace app
