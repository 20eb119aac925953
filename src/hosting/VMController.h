#pragma once

#include "GuestStorage.h"
#include "LocalAPIGate.h"
#include "VMStopPolicy.h"

#include <QCoroTask>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace core {
class Clock;
class Sleeper;
} // namespace core

namespace platform {
class VirtualMachineBackend;
}

namespace hosting {

class DiskImageLease;

namespace detail {
class VMControllerQueue;
struct VMControllerShared;
} // namespace detail

// What the controller runs on; every member but the backend, the sleeper and the clock has a
// default for the application.
struct VMControllerEnvironment {
    // Makes the machines; required (the application's comes from its composition root).
    std::shared_ptr<const platform::VirtualMachineBackend> backend;
    // Gives the sleeper for every wait (grace period, shell retries); required. Called once on
    // the controller's thread, which keeps the result: the application lends its one sleeper
    // (core::LentSleeper), a test makes one that lives on that thread.
    std::function<std::unique_ptr<core::Sleeper>()> makeSleeper;
    // Stamps the clean-shutdown marker; required, must outlive the controller.
    const core::Clock* clock = nullptr;
    // A write to the console shell that makes no progress for this long is dropped, so a
    // wedged shell cannot hold the controller's queue (and with it the forced stop).
    std::chrono::milliseconds shellWriteStallLimit{5000};
    // Told which loopback port the local API bridge holds while it listens; none: not told.
    std::shared_ptr<LocalAPIGate> apiGate;
    // A guest connection refused because the guest's queue is full is tried again, with
    // growing pauses, for at most this long before the client is closed.
    std::chrono::milliseconds busyGuestRetryLimit{3000};
};

// One run of the Linux virtual machine that hosts the Runners: it builds the machine from a
// guest image, holds the disk lease while the machine exists, reports every state change,
// forwards the serial console, carries the console shell and the local API bridge, and stops
// the machine in stages (power-off command in the shell, power request, forced stop after the
// grace period) with a recorded clean shutdown.
//
// Every operation is queued onto the controller's own serial thread "io.tovel.tarnwick.vm" and
// returns at once, except hasActiveMachine(), which waits for the queue's answer. Callbacks:
// state changes, shell output and shell readiness arrive on that thread; serial output on the
// application's main thread; bridge events on the bridge's threads or the queue. Install the
// callbacks before start(); a callback posts its work on and never waits for the thread that
// owns the controller (whose destructor and hasActiveMachine() wait for the queue). Destroying
// the controller ends what is left of its run at once (a still-running machine is killed) and
// calls waiting stop completions with true.
//
// Stop sequence: the power-off command goes to an attached console shell, a power request to
// the guest, and after gracefulStopSeconds a forced stop; VMStopPolicy says what each ending
// means. A stop that arrives while the machine is still starting is carried out once the start
// settles (the machine is asked to stop, or counts as stopped when it never came up).
//
// A controller is used for one run: make a new one for the next start.
class VMController final {
public:
    using State = VMState;

    // How the guest boots: EFI from the root disk, with an optional cloud-init seed disk.
    struct Boot {
        QString diskImageURL;
        std::optional<QString> cloudInitSeedURL;
        QString variableStoreURL; // EFI variable store; made when missing
    };

    struct GuestImage {
        Boot boot;
        HostVolumesRoot::ShareMap sharedDirectories; // tag -> host folder
    };

    using Environment = VMControllerEnvironment;

    using StateCallback = std::function<void(const State&)>;
    using TextCallback = std::function<void(const QString&)>;
    using FlagCallback = std::function<void(bool)>;

    static constexpr quint32 consoleShellPort = 1024;
    static constexpr int consoleShellRetries = 150;

    // Clamps memory and processors to what the machines allow.
    VMController(GuestImage image, quint64 memoryBytes, int cpuCount, Environment environment = {});
    ~VMController();
    VMController(const VMController&) = delete;
    VMController& operator=(const VMController&) = delete;

    const GuestImage& image() const { return m_image; }
    quint64 memoryBytes() const { return m_memoryBytes; }
    int cpuCount() const { return m_cpuCount; }

    // The last state reported.
    State state() const;

    void setOnStateChange(StateCallback callback);
    void setOnSerialOutput(TextCallback callback);
    void setOnShellOutput(TextCallback callback);
    void setOnShellReady(FlagCallback callback);
    void setOnAPIBridgeEvent(TextCallback callback);

    // The grace period of the next stop, in seconds (20 until set).
    double gracefulStopSeconds() const;
    void setGracefulStopSeconds(double seconds);

    // `lease`, when given, is the disk's lease already held for this run; else the start
    // takes it.
    void start(std::shared_ptr<DiskImageLease> lease = {});
    // Stops the machine within the grace period. The answer (in the awaiting thread) tells
    // whether the application may terminate: true when the machine is gone or never existed.
    // The stop is under way when the call returns, whether or not the task is awaited; a
    // controller that goes first answers true.
    QCoro::Task<bool> stop();
    // Whether a machine exists; waits for the queue (answers directly on the queue itself).
    bool hasActiveMachine() const;

    // Console shell over the socket device: attaches with retries every 2 s while running,
    // reconnects 2 s after a drop.
    void connectShell(quint32 port, int retriesLeft);
    // Sent while a shell is attached; dropped otherwise.
    void sendShellInput(const QString& text);

    // Local API bridge from 127.0.0.1:hostPort (0: a free port, named in the "listening"
    // event) to the guest's socket-device port. When the listener cannot be opened while the
    // machine runs, the state becomes error with the user text, so hosting never looks ready
    // with nothing answering.
    void startAPIBridge(quint16 hostPort, quint32 guestPort);

    // The controller's serial thread.
    QThread* queueThread() { return &m_thread; }

private:
    GuestImage m_image;
    quint64 m_memoryBytes;
    int m_cpuCount;
    std::shared_ptr<detail::VMControllerShared> m_shared;
    QThread m_thread;
    detail::VMControllerQueue* m_queue = nullptr; // lives on m_thread
};

} // namespace hosting
