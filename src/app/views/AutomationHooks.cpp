/*
 * Reports the running application's state on standard output and presses its buttons for a script.
 * FirstExposureReporter prints a single line with CPU time and a monotonic moment, either at once
 * or from an event filter on the native window. AutomationHooks polls with a timer: a tick first
 * tries the next press and then, if asked to, prints the account line when it differs from the
 * last one.
 */
#include "AutomationHooks.h"

#include "MainWindow.h"
#include "TarnwickApp.h"
#include "UndismissableSheet.h"

#include "account-model/VelmoraModel.h"
#include "platform/SystemLookups.h"

#include <QAbstractButton>
#include <QEvent>
#include <QTextStream>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace app {

FirstExposureReporter::FirstExposureReporter(QWidget* window)
    : QObject(window)
{
    // An already exposed window may get no further expose event, so it is reported here instead of
    // waiting. The reporter is the window's child and goes with it.
    window->winId(); // makes the native window, whose expose events tell
    if (window->windowHandle()->isExposed())
        report();
    else
        window->windowHandle()->installEventFilter(this);
}

bool FirstExposureReporter::eventFilter(QObject* watched, QEvent* event)
{
    // An expose event is also sent when a window stops being exposed, hence the second test.
    // Removing the filter keeps the report to one line.
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
        watched->removeEventFilter(this);
        report();
    }
    // The event is only watched; the window must still get it to paint.
    return false;
}

void FirstExposureReporter::report()
{
    const double cpu = platform::processCpuMilliseconds();
    const double now = platform::monotonicMilliseconds();
    // Fixed notation: six significant digits would round the moment to 100 ms.
    QTextStream out(stdout);
    out << Qt::fixed << qSetRealNumberPrecision(3) << "first window shown cpu-ms=" << cpu
        << " monotonic-ms=" << now << Qt::endl;
    std::fflush(stdout); // a pipe is fully buffered: the reader waits for this line now
}

AutomationHooks::AutomationHooks(QStringList presses, bool reportAccount, TarnwickApp& tarnwick)
    : m_presses(std::move(presses))
    , m_reportAccount(reportAccount)
    , m_tarnwick(tarnwick)
{
    auto* timer = new QTimer(this);
    QObject::connect(timer, &QTimer::timeout, this, &AutomationHooks::tick);
    timer->start(100);
}

void AutomationHooks::tick()
{
    // Only the first name is looked for, so presses happen in the given order, at most one per
    // tick, and a button that cannot be pressed yet holds back those after it.
    if (!m_presses.isEmpty()) {
        // Any button: push buttons and the sidebar's pills alike.
        const QList<QAbstractButton*> buttons =
            m_tarnwick.mainWindow()
                ? m_tarnwick.mainWindow()->findChildren<QAbstractButton*>(m_presses.first())
                : QList<QAbstractButton*>();
        for (QAbstractButton* button : buttons) {
            if (button->isVisible() && button->isEnabled()) {
                // Taken off before the click: a click that opens a nested event loop lets the
                // timer tick again, which would press the same button twice.
                m_presses.removeFirst();
                button->click();
                break;
            }
        }
    }
    // Asked for again, since the click above may have changed which window there is.
    MainWindow* window = m_tarnwick.mainWindow();
    if (!m_reportAccount || !window)
        return;
    const VelmoraAccessGate gate = window->velmoraGate();
    const QString line =
        u"account stage=" + VelmoraStages::rawValue(m_tarnwick.velmoraModel().stage()) + u" gate=" +
        (!gate.isLocked                         ? u"open"_qs
         : gate.step == VelmoraGateStep::signIn ? u"signIn"_qs
                                                : u"nameProject"_qs) +
        u" sheet=" + (window->signInSheet()->isVisible() ? u"shown"_qs : u"hidden"_qs) +
        u" content=" + (window->contentDisabled() ? u"disabled"_qs : u"enabled"_qs);
    // Ten ticks a second would repeat the same line; only a change is printed, the first line
    // counting as one because m_lastLine starts empty.
    if (line == m_lastLine)
        return;
    m_lastLine = line;
    QTextStream(stdout) << line << Qt::endl;
    std::fflush(stdout);
}

} // namespace app
