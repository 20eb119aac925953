#pragma once

#include "ChildProcessMachine.h"
#include "QemuCommandLine.h"

#include <chrono>

class QLocalServer;
class QTimer;

namespace platform {

class QmpClient;

struct QemuMachineOptions {
    QString program; // qemu-system-x86_64 or qemu-system-aarch64
    QemuArchitecture architecture = QemuArchitecture::X86_64;
    QStringList firmwareFolders; // empty: the firmware packages' folders
    bool kvm = false;
    // Socket-device ports reachable from the host, each through a private Unix socket.
    QList<quint32> forwardedPorts = {1024, 5175};
    // After "quit", how long QEMU may take before it is killed.
    std::chrono::milliseconds quitGrace{10000};
    QString runRoot; // the user's runtime folder if empty
};

class QemuMachineBackend final : public VirtualMachineBackend {
public:
    explicit QemuMachineBackend(QemuMachineOptions options)
        : m_options(std::move(options))
    {
    }

    // The host's architecture, VELMORA_QEMU as the program when set, KVM when /dev/kvm can
    // be opened for reading and writing.
    static QemuMachineOptions defaultOptions();

    QString name() const override { return QStringLiteral("qemu"); }
    // QEMU's user network: the guest sees this computer at 10.0.2.2, and its connections
    // arrive at this computer's loopback address.
    HostAddressFromGuest hostAddressFromGuest() const override
    {
        return {QStringLiteral("10.0.2.2"), QStringLiteral("127.0.0.1")};
    }
    // Copies the firmware's variables template to `path` (mode 0600).
    void createEfiVariableStore(const QString& path) const override;
    std::unique_ptr<VirtualMachine>
    makeMachine(const VirtualMachineConfiguration& configuration) const override;

private:
    QemuMachineOptions m_options;
};

// A machine run by QEMU, controlled over QMP on a private socket. QEMU connects to that socket
// itself (it is listening before QEMU starts), so nothing else is ever polled for. Socket-device
// ports are virtio-serial ports whose host ends are Unix sockets in the run's private folder;
// each carries one connection at a time.
class QemuVirtualMachine final : public ChildProcessMachine {
    Q_OBJECT
public:
    QemuVirtualMachine(VirtualMachineConfiguration configuration, QemuMachineOptions options);
    ~QemuVirtualMachine() override;

    QCoro::Task<void> requestStop() override;
    QCoro::Task<SocketConnection> connect(quint32 port) override;
    DirectConnect directConnect(quint32 port) const override;

protected:
    Launch prepareRun(const QString& runFolder) override;
    void processStarted() override;
    bool exitWasGuestShutdown(int exitCode, QProcess::ExitStatus status) const override;
    void beginForcedStop() override;
    void processExited() override;
    void runEnded() override;

private:
    void onQmpConnection();
    QCoro::Task<void> negotiate();
    void onEvent(const QString& name, const QJsonObject& data);

    QemuMachineOptions m_options;
    QLocalServer* m_qmpServer = nullptr;
    QmpClient* m_qmp = nullptr;
    QTimer* m_quitTimer = nullptr;
    QHash<quint32, QString> m_portSockets;
    bool m_guestShutdown = false;
    bool m_failed = false;
    bool m_negotiated = false;
};

} // namespace platform
