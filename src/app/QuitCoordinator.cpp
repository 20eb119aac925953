/*
 * Turns each quit request into an immediate end, a question about unsaved edits, or a held quit
 * that waits for the machine to stop. requestQuit() is the one entry: an answer to the question
 * changes the flags and calls it again, so the remaining checks run on the second pass. A held
 * quit arms the backstop first and then runs terminateAfter() detached. The coroutines hold the
 * coordinator weakly and test it again after waiting.
 */
#include "QuitCoordinator.h"

#include "ForceQuitBackstop.h"

#include "core/Detach.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <memory>
#include <utility>

namespace app {

int runningDockerRunners(const QList<BucketSummary>& buckets)
{
    return int(std::count_if(buckets.cbegin(), buckets.cend(), [](const BucketSummary& bucket) {
        return bucket.state == u"running" && bucket.isDocker();
    }));
}

QuitCoordinator::QuitCoordinator(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
}

void QuitCoordinator::setDockerRunnersRunningProvider(std::function<int()> provider)
{
    // An empty provider is replaced by one that counts zero, so requestQuit() can call it without
    // a test.
    m_dockerRunnersRunning = provider ? std::move(provider) : [] { return 0; };
}

void QuitCoordinator::setAfterStop(std::function<QCoro::Task<void>()> work,
                                   std::chrono::milliseconds limit)
{
    m_afterStop = std::move(work);
    // Without work the limit is zero, so a leftover value cannot lengthen the backstop.
    m_afterStopLimit = m_afterStop ? limit : std::chrono::milliseconds(0);
}

void QuitCoordinator::setUnsavedWork(UnsavedWork work, AskAboutUnsaved ask)
{
    m_unsaved = std::move(work);
    m_askAboutUnsaved = std::move(ask);
}

QuitCoordinator::Decision QuitCoordinator::requestQuit()
{
    if (m_quitHeld)
        return Decision::alreadyHeld;
    if (m_askingAboutUnsaved)
        return Decision::askedFirst;
    if (!m_unsavedSettled && m_unsaved.runnerNames && m_askAboutUnsaved) {
        const QStringList names = m_unsaved.runnerNames();
        if (!names.isEmpty()) {
            // Set before asking, because the callback may answer at once; set afterwards, it would
            // stay true and block later requests.
            m_askingAboutUnsaved = true;
            // Shared by all copies of the callback, so that only the first answer counts.
            auto answered = std::make_shared<bool>(false);
            m_askAboutUnsaved(names, [self = QPointer(this), answered](UnsavedAnswer answer) {
                if (!self || std::exchange(*answered, true))
                    return;
                self->unsavedAnswered(answer);
            });
            return Decision::askedFirst;
        }
    }
    // The weak pointer is tested first: the stored function holds a plain pointer to the runtime
    // and must not be called once that is gone.
    if (!m_runtimeObject || !m_hasActiveMachine()) {
        terminate();
        return Decision::terminateNow;
    }
    // Set before the stop begins, so a request arriving meanwhile returns alreadyHeld.
    m_quitHeld = true;
    m_terminateReplied = false;
    const int dockerRunnersRunning = m_dockerRunnersRunning();
    // The time allowed for the later work is added in seconds: a limit of 2500 ms makes the delay
    // 2.5 s longer.
    const double backstop = forceQuitBackstopSeconds(dockerRunnersRunning) +
                            double(m_afterStopLimit.count()) / 1000.0;
    if (m_options.armBackstop)
        m_options.armBackstop(backstop);
    else
        armForceQuitBackstop(backstop);
    core::detach(terminateAfter(this, m_stop(dockerRunnersRunning), m_afterStop), "quitting");
    return Decision::terminateLater;
}

void QuitCoordinator::unsavedAnswered(UnsavedAnswer answer)
{
    // Cleared before requestQuit() is called again, which would otherwise return askedFirst.
    // Cancel leaves m_unsavedSettled false, so the next quit asks anew.
    m_askingAboutUnsaved = false;
    switch (answer) {
    case UnsavedAnswer::cancel:
        return;
    case UnsavedAnswer::discard:
        m_unsavedSettled = true;
        requestQuit();
        return;
    case UnsavedAnswer::saveAll:
        m_askingAboutUnsaved = true; // no second question while saving
        core::detach(saveThenQuit(this), "saving before quitting");
        return;
    }
}

QCoro::Task<void> QuitCoordinator::saveThenQuit(QPointer<QuitCoordinator> self)
{
    // Stays false when no saveAll is set or it throws, and the quit is then given up.
    bool saved = false;
    try {
        if (self->m_unsaved.saveAll) {
            auto saving = self->m_unsaved.saveAll();
            saved = co_await std::move(saving);
        }
    } catch (const std::exception&) {
        core::logTaskFailure("saving before quitting", std::current_exception());
    }
    // The coordinator may have been destroyed while the save was awaited.
    if (!self)
        co_return;
    self->m_askingAboutUnsaved = false;
    // A save that failed keeps the application open: the edits are still there to save.
    if (!saved)
        co_return;
    self->m_unsavedSettled = true;
    self->requestQuit();
}

QCoro::Task<void> QuitCoordinator::terminateAfter(QPointer<QuitCoordinator> self,
                                                  QCoro::Task<bool> stop,
                                                  std::function<QCoro::Task<void>()> afterStop)
{
    // A failed stop still ends the application: the answer is not looked at.
    co_await stop;
    // Runs only after the stop has answered. A failure here is logged and the application still
    // ends.
    if (afterStop && self) {
        try {
            auto work = afterStop();
            co_await std::move(work);
        } catch (const std::exception&) {
            core::logTaskFailure("the work after hosting's stop", std::current_exception());
        }
    }
    if (!self || self->m_terminateReplied)
        co_return;
    self->m_terminateReplied = true;
    self->terminate();
}

void QuitCoordinator::terminate()
{
    if (m_options.terminateNow)
        m_options.terminateNow();
    else
        QCoreApplication::exit(0);
}

void QuitCoordinator::interceptApplicationQuit(QCoreApplication& application)
{
    application.installEventFilter(this);
}

bool QuitCoordinator::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        requestQuit();
        // Consuming the event keeps Qt from quitting by itself. terminate() uses exit(), which
        // sends no quit event, so it does not come back here.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace app
