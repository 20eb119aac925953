#pragma once

// Internal to VMController: the part that lives on the controller's serial thread.

#include "APIBridge.h"
#include "DiskImageLease.h"
#include "SerialReader.h"
#include "VMController.h"

#include "core/CancelToken.h"
#include "platform/vm/VirtualMachine.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QStringDecoder>

#include <QCoroTask>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace hosting::detail {

// What the controller's owner and its threads share: the callbacks (set from outside, read
// wherever they are called), the last state and the grace period.
struct VMControllerShared {
    mutable QMutex mutex;
    VMController::StateCallback onStateChange;
    VMController::TextCallback onSerialOutput;
    VMController::TextCallback onShellOutput;
    VMController::FlagCallback onShellReady;
    VMController::TextCallback onAPIBridgeEvent;
    VMState state;
    std::atomic<double> gracefulStopSeconds{20.0};

    template <typename Callback> Callback get(Callback VMControllerShared::*member) const
    {
        const QMutexLocker locker(&mutex);
        return this->*member;
    }
};

class VMControllerQueue final : public QObject, public platform::VirtualMachineDelegate {
    Q_OBJECT
public:
    struct Settings {
        VMController::GuestImage image;
        quint64 memoryBytes = 0;
        int cpuCount = 0;
        VMController::Environment environment;
    };

    VMControllerQueue(Settings settings, std::shared_ptr<VMControllerShared> shared);
    ~VMControllerQueue() override;

    // All of these run on the queue's thread.
    void initialize();
    void start(std::shared_ptr<DiskImageLease> lease = {});
    // `answer` (none for the queue's own stops) gets whether the application may terminate.
    void stop(std::shared_ptr<QPromise<bool>> answer = {});
    bool hasMachine() const { return m_vm != nullptr; }
    void connectShell(quint32 port, int retriesLeft);
    void sendShellInput(const QString& text);
    void startAPIBridge(quint16 hostPort, quint32 guestPort);
    // Ends the run for good: cancels every wait, closes bridge and shell, kills a machine
    // that still exists and answers waiting stop completions with true.
    void shutdown();
    // After the shutdown's cancelled waits unwound: drops the sleeper and the serial reader.
    void finalize();

    void guestDidStop(platform::VirtualMachine& machine) override;
    void didStopWithError(platform::VirtualMachine& machine,
                          const platform::VirtualMachineError& error) override;

private:
    struct Built;
    static QCoro::Task<void> runStart(QPointer<VMControllerQueue> self,
                                      QPointer<platform::VirtualMachine> machine);
    static QCoro::Task<void> runRequestStop(QPointer<VMControllerQueue> self,
                                            QPointer<platform::VirtualMachine> machine,
                                            qint64 attempt, bool commandSent);
    static QCoro::Task<void> runForcedStop(QPointer<VMControllerQueue> self,
                                           QPointer<platform::VirtualMachine> machine);
    static QCoro::Task<void> runShellAttempt(QPointer<VMControllerQueue> self,
                                             QPointer<platform::VirtualMachine> machine,
                                             quint32 port, int retriesLeft);
    static QCoro::Task<void> runBridgeConnect(QPointer<VMControllerQueue> self,
                                              QPointer<platform::VirtualMachine> machine,
                                              platform::UniqueFd client, quint32 guestPort,
                                              quint64 generation);
    static QCoro::Task<void> runAfter(QPointer<VMControllerQueue> self, core::Sleeper* sleeper,
                                      core::CancelToken token, std::chrono::milliseconds delay,
                                      std::function<void()> then);
    // a configuration with the guest's ends of the serial pipes

    Built makeConfiguration();
    void failStart(const QString& message);
    void startFinished(platform::VirtualMachine* machine, const std::optional<QString>& error);
    void requestStopFinished(platform::VirtualMachine* machine, qint64 attempt, bool commandSent,
                             const std::optional<QString>& error);
    void forcedStopDue(qint64 attempt);
    void forcedStopFinished(platform::VirtualMachine* machine, const VMStopOutcome& outcome);
    void applyStopResolution(const VMStopResolution& resolution);
    void answerStops(bool safeToTerminate);
    void releaseMachine();
    void setState(const VMState& state);

    void attachShell(platform::SocketConnection connection, quint32 port);
    void readShell(quint32 port);
    void handleShellDisconnect(quint32 port);
    void teardownShell();
    void writeShellBytes(const QByteArray& bytes, int fd);
    void shellAttemptFailed(quint32 port, int retriesLeft);
    void scheduleShellAttempt(quint32 port, int retriesLeft);

    void bridgeEvent(const QString& text) const;
    void bridgeClient(platform::UniqueFd client, quint64 generation);

    void reportShellReady(bool ready) const;

    // Runs `then` on this queue after `delay`, unless the queue is gone or shut down.
    void after(std::chrono::milliseconds delay, std::function<void()> then);

    Settings m_settings;
    std::shared_ptr<VMControllerShared> m_shared;
    std::unique_ptr<core::Sleeper> m_sleeper;
    core::CancelToken m_lifetime;

    VMState m_state;
    platform::VirtualMachine* m_vm = nullptr; // owned; released with deleteLater
    std::shared_ptr<DiskImageLease> m_diskLease;
    platform::UniqueFd m_consoleInputWriter;
    std::unique_ptr<SerialReader> m_serialReader;
    std::optional<platform::SocketConnection> m_shellConnection;
    QSocketNotifier* m_shellReadSource = nullptr;
    // The shell's output as one UTF-8 stream: a character cut between two reads is joined.
    QStringDecoder m_shellDecoder{QStringDecoder::Utf8};
    qint64 m_stopAttempt = 0;
    QList<std::shared_ptr<QPromise<bool>>> m_stopAnswers;
    std::unique_ptr<APIBridge> m_bridge;
    bool m_shutDown = false;
    // Why the running machine is being stopped, when that was not asked for (its local API
    // could not be bridged): reported as the error once the machine has stopped.
    std::optional<QString> m_stopReason;
};

} // namespace hosting::detail
