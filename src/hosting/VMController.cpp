/*
 * Fronts a worker object that lives on a thread of its own: operations called from other threads
 * are posted to it and run there one at a time, in the order posted. The callbacks, the last state
 * and the grace period sit in a shared block instead, reached without going through the worker.
 * Construction and destruction both block on the worker, so it is initialised before its first
 * operation and shut down before its thread ends.
 */
#include "VMController.h"

#include "VMControllerQueue.h"

#include "platform/vm/VirtualMachine.h"

#include <QCoroFuture>
#include <QFuture>
#include <QMetaObject>
#include <QPromise>

namespace hosting {

using detail::VMControllerQueue;
using detail::VMControllerShared;
using platform::VirtualMachineConfiguration;

namespace {

quint64 clampedMemory(quint64 requested)
{
    // Raised to the minimum first and capped last, so the maximum wins should the two limits ever
    // cross, a case std::clamp leaves undefined.
    quint64 bytes = std::max(requested, VirtualMachineConfiguration::minimumAllowedMemorySize());
    return std::min(bytes, VirtualMachineConfiguration::maximumAllowedMemorySize());
}

int clampedCpuCount(int requested)
{
    const int count = std::max(requested, VirtualMachineConfiguration::minimumAllowedCPUCount());
    return std::min(count, VirtualMachineConfiguration::maximumAllowedCPUCount());
}

} // namespace

VMController::VMController(GuestImage image, quint64 memoryBytes, int cpuCount,
                           Environment environment)
    : m_image(std::move(image))
    , m_memoryBytes(clampedMemory(memoryBytes))
    , m_cpuCount(clampedCpuCount(cpuCount))
    , m_shared(std::make_shared<VMControllerShared>())
{
    Q_ASSERT(environment.backend);
    Q_ASSERT(environment.makeSleeper);
    Q_ASSERT(environment.clock);
    m_queue = new VMControllerQueue({m_image, m_memoryBytes, m_cpuCount, std::move(environment)},
                                    m_shared);
    m_thread.setObjectName(QStringLiteral("io.tovel.tarnwick.vm"));
    m_queue->moveToThread(&m_thread);
    m_thread.start();
    // Blocking, so initialize() has finished on the new thread before a caller can post anything
    // else.
    QMetaObject::invokeMethod(
        m_queue, [queue = m_queue] { queue->initialize(); }, Qt::BlockingQueuedConnection);
}

// Must not run on the controller's own thread: the blocking calls and the final wait would then
// wait for themselves.
VMController::~VMController()
{
    VMControllerQueue* queue = m_queue;
    QMetaObject::invokeMethod(
        queue, [queue] { queue->shutdown(); }, Qt::BlockingQueuedConnection);
    // Waits cancelled by the shutdown unwind through events it posted; let them run first.
    QMetaObject::invokeMethod(
        queue,
        [queue] {
            queue->finalize();
            // Deletes the worker on the thread it lives on; a deferred delete still pending is
            // carried out as that thread finishes, so quit() may follow directly.
            queue->deleteLater();
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

VMState VMController::state() const
{
    const QMutexLocker locker(&m_shared->mutex);
    return m_shared->state;
}

// There is one slot: a later call replaces the earlier callback instead of adding to it. The
// setters below work alike.
void VMController::setOnStateChange(StateCallback callback)
{
    const QMutexLocker locker(&m_shared->mutex);
    m_shared->onStateChange = std::move(callback);
}

void VMController::setOnSerialOutput(TextCallback callback)
{
    const QMutexLocker locker(&m_shared->mutex);
    m_shared->onSerialOutput = std::move(callback);
}

void VMController::setOnShellOutput(TextCallback callback)
{
    const QMutexLocker locker(&m_shared->mutex);
    m_shared->onShellOutput = std::move(callback);
}

void VMController::setOnShellReady(FlagCallback callback)
{
    const QMutexLocker locker(&m_shared->mutex);
    m_shared->onShellReady = std::move(callback);
}

void VMController::setOnAPIBridgeEvent(TextCallback callback)
{
    const QMutexLocker locker(&m_shared->mutex);
    m_shared->onAPIBridgeEvent = std::move(callback);
}

double VMController::gracefulStopSeconds() const
{
    return m_shared->gracefulStopSeconds.load();
}

void VMController::setGracefulStopSeconds(double seconds)
{
    m_shared->gracefulStopSeconds.store(seconds);
}

void VMController::start(std::shared_ptr<DiskImageLease> lease)
{
    // The lease is moved through the lambda to the worker, so the controller keeps no reference
    // that would prolong it. From another thread the call is queued; on the controller's own
    // thread it runs at once.
    QMetaObject::invokeMethod(m_queue, [queue = m_queue, lease = std::move(lease)]() mutable {
        queue->start(std::move(lease));
    });
}

QCoro::Task<bool> VMController::stop()
{
    // The queue answers on its own thread; the future brings the answer to this one. Nothing
    // below the await touches the controller, which may be gone by then.
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    QFuture<bool> future = answer->future();
    QMetaObject::invokeMethod(m_queue, [queue = m_queue, answer] { queue->stop(answer); });
    co_await qCoro(future).waitForFinished();
    // A promise destroyed unanswered cancels its future, which ends the wait with no result; that
    // case is tested first because result() needs one, and it counts as true.
    co_return future.resultCount() == 0 || future.result();
}

bool VMController::hasActiveMachine() const
{
    // A blocking call to the current thread would deadlock, so a caller already there, such as a
    // state callback, asks directly.
    if (QThread::currentThread() == &m_thread)
        return m_queue->hasMachine();
    bool active = false;
    // Capturing the local by reference is sound only because the blocking call returns after the
    // lambda has run.
    QMetaObject::invokeMethod(
        m_queue, [queue = m_queue, &active] { active = queue->hasMachine(); },
        Qt::BlockingQueuedConnection);
    return active;
}

// When posted after start() from the same thread, this runs after it.
void VMController::connectShell(quint32 port, int retriesLeft)
{
    QMetaObject::invokeMethod(
        m_queue, [queue = m_queue, port, retriesLeft] { queue->connectShell(port, retriesLeft); });
}

void VMController::sendShellInput(const QString& text)
{
    // The text is captured by value, since the caller's string may be gone when the worker gets to
    // it.
    QMetaObject::invokeMethod(m_queue, [queue = m_queue, text] { queue->sendShellInput(text); });
}

// A posted call has no result to return, so a listener that fails to open shows up through the
// state.
void VMController::startAPIBridge(quint16 hostPort, quint32 guestPort)
{
    QMetaObject::invokeMethod(m_queue, [queue = m_queue, hostPort, guestPort] {
        queue->startAPIBridge(hostPort, guestPort);
    });
}

} // namespace hosting
