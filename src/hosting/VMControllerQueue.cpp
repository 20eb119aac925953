/*
 * Runs one guest machine on the controller's serial thread, from taking the disk lease to giving
 * it up again. start() prepares disks, pipes and machine in one go, then a detached coroutine
 * awaits the boot and hands its result to startFinished(). stop() asks the guest to power off and
 * schedules a forced stop for when the grace period ends; the guest's report and the forced stop
 * meet in applyStopResolution(), which settles the state and answers the callers waiting for the
 * stop. Since the queue or the machine may go during an await, the coroutines hold guarded
 * pointers, and the methods they report to compare the machine with m_vm before acting on a
 * result.
 */
#include "VMControllerQueue.h"

#include "core/Clock.h"
#include "core/Detach.h"
#include "core/Sleeper.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hosting::detail {

using platform::SocketConnection;
using platform::UniqueFd;
using platform::VirtualMachine;
using platform::VirtualMachineConfiguration;
using platform::VirtualMachineError;
using namespace std::chrono_literals;

namespace {

// With -n, sudo fails instead of prompting when it would need a password, so the console is not
// left waiting for input. The newline at the end makes the shell run the line.
const QByteArray powerOffCommand = QByteArrayLiteral("sudo -n systemctl poweroff\n");

// Rethrows the captured exception to sort it by type. Something thrown that matches neither
// handler still yields a fixed text, so callers have a message to show in each case.
QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const core::Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error.");
}

} // namespace

// The configuration holds bare descriptor numbers, so the two guest ends must stay open until
// makeMachine() has returned. They close with this struct, after which the host holds no spare
// copy that would keep the pipes open once the guest's side is gone.
struct VMControllerQueue::Built {
    VirtualMachineConfiguration configuration;
    // The guest's ends of the serial pipes; the machine keeps copies of its own.
    UniqueFd guestInput;
    UniqueFd guestOutput;
};

VMControllerQueue::VMControllerQueue(Settings settings, std::shared_ptr<VMControllerShared> shared)
    : m_settings(std::move(settings))
    , m_shared(std::move(shared))
{
}

VMControllerQueue::~VMControllerQueue() = default;

void VMControllerQueue::initialize()
{
    // Made here and not in the constructor, so that it is created on the queue's thread. It must
    // exist before the first after().
    m_sleeper = m_settings.environment.makeSleeper();
    Q_ASSERT(m_sleeper);
}

// ---- State -------------------------------------------------------------------------------

void VMControllerQueue::setState(const VMState& state)
{
    m_state = state;
    VMController::StateCallback callback;
    {
        // The callback is copied under the lock and called once the lock is released, so a
        // listener may use the shared struct without a deadlock. The queue itself reads m_state,
        // its own copy, which needs no lock.
        const QMutexLocker locker(&m_shared->mutex);
        m_shared->state = state;
        callback = m_shared->onStateChange;
    }
    if (callback)
        callback(state);
}

void VMControllerQueue::after(std::chrono::milliseconds delay, std::function<void()> then)
{
    // A single wait cannot be called off: m_lifetime ends them together at shutdown. What is
    // passed as `then` must therefore notice by itself that it is out of date, as forcedStopDue()
    // does with its attempt number and connectShell() with the state.
    core::detach(runAfter(this, m_sleeper.get(), m_lifetime, delay, std::move(then)),
                 "A wait of the virtual machine controller");
}

// Static, with its inputs passed by value, because the coroutine frame can outlive the queue:
// touching `this` after the await would then be invalid.
QCoro::Task<void> VMControllerQueue::runAfter(QPointer<VMControllerQueue> self,
                                              core::Sleeper* sleeper, core::CancelToken token,
                                              std::chrono::milliseconds delay,
                                              std::function<void()> then)
{
    try {
        co_await sleeper->sleep(delay, token);
    } catch (const core::CancelledError&) {
        co_return;
    }
    // Covers a wait that had already ended when shutdown() cancelled the others.
    if (self && !self->m_shutDown)
        then();
}

// ---- Start -------------------------------------------------------------------------------

VMControllerQueue::Built VMControllerQueue::makeConfiguration()
{
    // Throws on failure and leaves the cleanup to start(): what sits in `built` closes during
    // unwinding, and what is already stored in members is dropped through failStart().
    Built built;
    VirtualMachineConfiguration& configuration = built.configuration;
    const VMController::Boot& boot = m_settings.image.boot;
    const auto& backend = *m_settings.environment.backend;
    using Device = VirtualMachineConfiguration::BlockDevice;

    configuration.cpuCount = m_settings.cpuCount;
    configuration.memorySize = m_settings.memoryBytes;

    // An existing store is kept, so boot variables the guest has written survive from one run to
    // the next.
    if (!QFileInfo::exists(boot.variableStoreURL))
        backend.createEfiVariableStore(boot.variableStoreURL);
    configuration.efiVariableStorePath = boot.variableStoreURL;

    configuration.storageDevices.append({boot.diskImageURL, false,
                                         VirtualMachineConfiguration::CachingMode::Cached,
                                         VirtualMachineConfiguration::SynchronizationMode::Full});
    if (boot.cloudInitSeedURL)
        configuration.storageDevices.append(Device{*boot.cloudInitSeedURL, true});
    // The docker disk lives beside the guest folder: <parent of the disk's folder>/system.
    const QString dataRoot = QFileInfo(QFileInfo(boot.diskImageURL).absolutePath()).absolutePath();
    // For a disk at /data/guest/disk.img the inner absolutePath() gives /data/guest and the outer
    // one /data, which becomes dataRoot.
    const QString dockerDisk = DockerDisk::url(dataRoot);
    DockerDisk::ensureExists(dockerDisk, DockerDisk::defaultSizeBytes);
    configuration.storageDevices.append({dockerDisk, false,
                                         VirtualMachineConfiguration::CachingMode::Cached,
                                         VirtualMachineConfiguration::SynchronizationMode::Full});

    configuration.natNetwork = true;
    const auto& shares = m_settings.image.sharedDirectories;
    for (auto it = shares.constBegin(); it != shares.constEnd(); ++it)
        configuration.directoryShares.append({it.key(), it.value(), false});
    configuration.socketDevice = true;

    int input[2];
    int output[2];
    // Index 0 of a pipe is its read end and index 1 its write end: the guest reads input[0] and
    // writes output[1], the host keeps the other two. O_CLOEXEC keeps the ends out of programs
    // this process launches; a stray copy there would hold a pipe open.
    if (::pipe2(input, O_CLOEXEC) != 0)
        throw VirtualMachineError(QStringLiteral("Could not make the serial console: %1")
                                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
    built.guestInput.reset(input[0]);
    m_consoleInputWriter.reset(input[1]);
    if (::pipe2(output, O_CLOEXEC) != 0)
        throw VirtualMachineError(QStringLiteral("Could not make the serial console: %1")
                                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
    built.guestOutput.reset(output[1]);
    configuration.consoleSerialPort =
        VirtualMachineConfiguration::SerialPort{built.guestInput.get(), built.guestOutput.get()};
    // Serial text goes to the main thread, to whoever listens while the controller exists.
    std::weak_ptr<VMControllerShared> weak = m_shared;
    // The weak pointer keeps the reader from prolonging the life of the shared struct. The
    // callback is looked up when the text reaches the main thread, so a listener replaced in the
    // meantime is honoured and text for a controller that has gone is dropped.
    m_serialReader =
        std::make_unique<SerialReader>(UniqueFd(output[0]), [weak](const QString& text) {
            QCoreApplication* application = QCoreApplication::instance();
            if (!application)
                return;
            QMetaObject::invokeMethod(application, [weak, text] {
                if (const auto shared = weak.lock())
                    if (const auto callback = shared->get(&VMControllerShared::onSerialOutput))
                        callback(text);
            });
        });

    configuration.entropyDevice = true;
    // Comes last because it has to see the complete set of devices.
    configuration.validate();
    return built;
}

void VMControllerQueue::start(std::shared_ptr<DiskImageLease> lease)
{
    if (m_shutDown)
        return;
    // m_vm is set from the creation of a machine until its release, so this also turns down a
    // start while another machine is still booting or stopping.
    if (m_vm) {
        setState(VMState::error(QStringLiteral("Ostrel is already running.")));
        return;
    }
    // A reason left from an earlier run must not be reported as the outcome of this one.
    m_stopReason.reset();
    setState(VMState::starting());
    const QString& disk = m_settings.image.boot.diskImageURL;
    std::unique_ptr<VirtualMachine> machine;
    try {
        // The lease is taken before anything else touches the disk, and the dirty mark is set
        // before a machine exists. A run that ends without reaching markClean(), for instance
        // because the process dies, thus leaves the mark behind. If a step here throws,
        // failStart() gives the lease back.
        m_diskLease = lease ? std::move(lease) : std::make_shared<DiskImageLease>(disk);
        DiskImageSafety::markDirty(disk);
        const Built built = makeConfiguration();
        machine = m_settings.environment.backend->makeMachine(built.configuration);
    } catch (...) {
        failStart(describe(std::current_exception()));
        return;
    }
    m_vm = machine.release();
    // Set before the boot begins, so that an end of the machine during the start is reported as
    // well.
    m_vm->setDelegate(this);
    core::detach(runStart(this, m_vm), "Starting the virtual machine");
}

// Turns the awaited result into an ordinary call. The machine may have been deleted meanwhile, in
// which case startFinished() receives null and ignores the result. runRequestStop() and
// runForcedStop() follow the same pattern.
QCoro::Task<void> VMControllerQueue::runStart(QPointer<VMControllerQueue> self,
                                              QPointer<VirtualMachine> machine)
{
    std::optional<QString> error;
    try {
        co_await machine->start();
    } catch (...) {
        error = describe(std::current_exception());
    }
    if (self)
        self->startFinished(machine.data(), error);
}

void VMControllerQueue::failStart(const QString& message)
{
    // Released before the error is announced, so listeners hear of it when the machine and the
    // disk lease are already given up.
    releaseMachine();
    setState(VMState::error(message));
}

void VMControllerQueue::startFinished(VirtualMachine* machine, const std::optional<QString>& error)
{
    // The machine may have reported its own end while the start was pending. That report has
    // released it and set the state, so this late result must not overwrite either.
    if (!machine || machine != m_vm)
        return;
    const bool stopWaiting = m_state.is(VMState::Kind::stopping);
    if (error) {
        if (stopWaiting) {
            // A stop arrived while the machine started, and the machine never came up: that
            // stop is done, and the application may quit.
            releaseMachine();
            setState(VMState::stopped());
            answerStops(true);
        } else {
            failStart(*error);
        }
        return;
    }
    // The last argument below is true although no command went to the shell: it makes
    // requestStopFinished() ignore a refusal, which leaves the outcome to the scheduled forced
    // stop.
    if (stopWaiting) {
        // A stop arrived while the machine started. It runs now: ask the guest to power off;
        // the forced stop already scheduled by that stop ends it if the guest does not.
        if (m_vm->canRequestStop())
            core::detach(runRequestStop(this, m_vm, m_stopAttempt, true),
                         "Asking the guest to stop");
        return;
    }
    setState(VMState::running());
}

// ---- Stop --------------------------------------------------------------------------------

void VMControllerQueue::stop(std::shared_ptr<QPromise<bool>> answer)
{
    // With no machine there is nothing to wait for, so the caller is told at once that the
    // application may terminate.
    if (m_shutDown || !m_vm) {
        if (answer) {
            answer->addResult(true);
            answer->finish();
        }
        return;
    }
    if (answer)
        m_stopAnswers.append(std::move(answer));
    // A further stop joins the one under way: its answer waits in the list with the others, and
    // neither a second command nor a second timer is started.
    if (m_state.is(VMState::Kind::stopping))
        return;

    // Tells this stop's timer from later ones. If stop 1 ends early, a new machine starts and stop
    // 2 begins, the timer of stop 1 still fires, but carries 1 while m_stopAttempt is 2, and does
    // nothing.
    const qint64 attempt = ++m_stopAttempt;
    setState(VMState::stopping());
    bool commandSent = false;
    if (m_shellConnection) {
        // Sent in addition to the machine's own stop request, since a guest may react to one and
        // not the other.
        writeShellBytes(powerOffCommand, m_shellConnection->fileDescriptor());
        commandSent = true;
    }
    if (m_vm->canRequestStop())
        core::detach(runRequestStop(this, m_vm, attempt, commandSent), "Asking the guest to stop");

    // Read once per stop, so a later change applies to the next one. A setting of 2.5 gives 2500
    // ms; a negative one counts as 0 and makes the forced stop due without a grace period.
    const double seconds = std::max(0.0, m_shared->gracefulStopSeconds.load());
    const auto grace = std::chrono::milliseconds(std::llround(seconds * 1000.0));
    after(grace, [this, attempt] { forcedStopDue(attempt); });
}

QCoro::Task<void> VMControllerQueue::runRequestStop(QPointer<VMControllerQueue> self,
                                                    QPointer<VirtualMachine> machine,
                                                    qint64 attempt, bool commandSent)
{
    std::optional<QString> error;
    try {
        co_await machine->requestStop();
    } catch (...) {
        error = describe(std::current_exception());
    }
    if (self)
        self->requestStopFinished(machine.data(), attempt, commandSent, error);
}

void VMControllerQueue::requestStopFinished(VirtualMachine* machine, qint64 attempt,
                                            bool commandSent, const std::optional<QString>& error)
{
    // After the power-off command went to the shell, a refused request changes nothing: the
    // guest may still stop, and the forced stop follows if it does not.
    if (!error || commandSent)
        return;
    // Drops a refusal that belongs to a machine already released or to an earlier stop, or that
    // arrives after this stop was settled.
    if (!machine || machine != m_vm || attempt != m_stopAttempt ||
        !m_state.is(VMState::Kind::stopping))
        return;
    // The machine keeps running and m_vm stays set. Leaving the stopping state also disarms the
    // pending forced stop, because forcedStopDue() checks for that state; a later stop() begins a
    // new attempt with its own timer.
    m_stopReason.reset();
    setState(VMState::error(QStringLiteral("Could not request a clean guest shutdown: ") + *error));
    answerStops(false);
}

void VMControllerQueue::forcedStopDue(qint64 attempt)
{
    // The timer is not cancelled when the guest stops in time, so each way in which this stop may
    // already be over is checked here.
    if (attempt != m_stopAttempt || !m_vm || !m_state.is(VMState::Kind::stopping))
        return;
    // A machine that has just ended on its own reports it through the event loop: its report
    // is on the way and decides the outcome. Forcing it now would only be refused.
    if (!m_vm->canStop())
        return;
    core::detach(runForcedStop(this, m_vm), "Stopping the virtual machine");
}

QCoro::Task<void> VMControllerQueue::runForcedStop(QPointer<VMControllerQueue> self,
                                                   QPointer<VirtualMachine> machine)
{
    std::optional<VMStopOutcome> outcome;
    try {
        co_await machine->stop();
        outcome = VMStopOutcome::forced();
    } catch (...) {
        outcome = VMStopOutcome::forceFailed(describe(std::current_exception()));
    }
    if (self)
        self->forcedStopFinished(machine.data(), *outcome);
}

void VMControllerQueue::forcedStopFinished(VirtualMachine* machine, const VMStopOutcome& outcome)
{
    // If the guest's own report came first, releaseMachine() has cleared m_vm and the stop is
    // already resolved; resolving it twice would overwrite the state.
    if (!machine || machine != m_vm)
        return;
    applyStopResolution(VMStopPolicy::resolution(outcome));
}

void VMControllerQueue::applyStopResolution(const VMStopResolution& resolution)
{
    // Taken out before anything can return, so the reason serves one stop and cannot leak into the
    // next.
    const std::optional<QString> reason = std::exchange(m_stopReason, std::nullopt);
    if (resolution.recordCleanShutdown) {
        try {
            // Recorded while the disk lease is still held, since releaseMachine() gives it up. If
            // recording fails the machine has stopped all the same, so it is released and the
            // waiting callers get true, with the problem shown in the state.
            DiskImageSafety::markClean(m_settings.image.boot.diskImageURL,
                                       m_settings.environment.clock->wallNow());
        } catch (...) {
            releaseMachine();
            setState(VMState::error(
                QStringLiteral("Guest stopped, but clean-shutdown proof could not be recorded: ") +
                describe(std::current_exception())));
            answerStops(true);
            return;
        }
    }
    if (resolution.reportStopped) {
        releaseMachine();
        // A reason is present when the queue stopped the machine itself after a bridge failure;
        // the run then ends as an error although the stop went well.
        setState(reason ? VMState::error(*reason) : VMState::stopped());
    } else {
        // Here the machine is not released: m_vm and the lease stay, so stop() can be tried again.
        setState(VMState::error(
            resolution.userMessage.value_or(QStringLiteral("Ostrel could not be stopped."))));
    }
    answerStops(resolution.safeToTerminate);
}

void VMControllerQueue::answerStops(bool safeToTerminate)
{
    // The list is emptied before the first answer, so each promise is finished once, and a stop
    // requested in reaction to an answer lands in a fresh list.
    const auto answers = std::exchange(m_stopAnswers, {});
    for (const auto& answer : answers) {
        answer->addResult(safeToTerminate);
        answer->finish();
    }
}

void VMControllerQueue::guestDidStop(VirtualMachine& machine)
{
    // Ignores a report from a machine that has already been replaced or released.
    if (&machine != m_vm)
        return;
    applyStopResolution(VMStopPolicy::resolution(VMStopOutcome::guestConfirmed()));
}

void VMControllerQueue::didStopWithError(VirtualMachine& machine, const VirtualMachineError& error)
{
    if (&machine != m_vm)
        return;
    // The machine's own error takes precedence over a recorded reason. markClean() is not called
    // on this path, so the disk keeps its dirty mark; the answer is still true because the machine
    // has ended.
    m_stopReason.reset();
    releaseMachine();
    setState(VMState::error(error.description()));
    answerStops(true);
}

void VMControllerQueue::releaseMachine()
{
    // May run inside one of the machine's own reports, hence deleteLater() instead of delete.
    // Clearing m_vm is what makes results of coroutines still pending for this machine count as
    // outdated. Each part copes with being absent, as failStart() also comes here before a machine
    // exists.
    if (m_vm) {
        m_vm->setDelegate(nullptr);
        m_vm->deleteLater();
        m_vm = nullptr;
    }
    if (m_diskLease) {
        m_diskLease->release();
        m_diskLease.reset();
    }
    teardownShell();
    // The bridge stops but the object stays, so the next startAPIBridge() can listen with it
    // again.
    if (m_bridge)
        m_bridge->teardown();
    m_consoleInputWriter.reset();
}

void VMControllerQueue::shutdown()
{
    if (m_shutDown)
        return;
    // Set before anything is torn down, so calls and waits that arrive during the teardown turn
    // back at their first check. No state is announced from here on.
    m_shutDown = true;
    m_lifetime.cancel();
    // The bridge may connect through a function obtained from the machine, so it ends before the
    // machine is deleted.
    if (m_bridge)
        m_bridge->teardown();
    teardownShell();
    if (VirtualMachine* machine = std::exchange(m_vm, nullptr)) {
        // Not inside one of the machine's reports: it may go at once, taking its guest along.
        // Cleared first, so that a task of the machine that ends as it goes finds it gone.
        machine->setDelegate(nullptr);
        delete machine;
    }
    if (m_diskLease) {
        m_diskLease->release();
        m_diskLease.reset();
    }
    m_consoleInputWriter.reset();
    answerStops(true);
}

void VMControllerQueue::finalize()
{
    // Must follow shutdown(), and not before its cancelled waits have finished: runAfter() holds a
    // plain pointer to the sleeper, which would dangle if it were dropped earlier.
    m_bridge.reset();
    m_sleeper.reset();
    m_serialReader.reset();
}

} // namespace hosting::detail
