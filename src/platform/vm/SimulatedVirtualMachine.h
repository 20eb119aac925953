#pragma once

#include "ChildProcessMachine.h"

#include <QStringList>
#include <QThread>

namespace platform {

class SimulatedConsoleShell;

// How the simulated machine runs its guest. The guest program stands for the guest system:
// it is started when the machine starts, must listen on the Unix socket it is given (that is
// socket port 5175, the guest service) and writes its console to the serial port. The guest's
// power-off is SIGTERM; ending through it counts as a clean stop, any other end that is not
// exit status 0 as a failure. In the arguments, "{socket}" becomes the listening socket's path
// and "{share:TAG}" the host folder shared under TAG.
struct SimulatedMachineOptions {
    QString guestProgram;
    QStringList guestArguments;
    QString runRoot; // where the run's private folder is made; the user's runtime folder if empty
};

class SimulatedMachineBackend final : public VirtualMachineBackend {
public:
    explicit SimulatedMachineBackend(SimulatedMachineOptions options)
        : m_options(std::move(options))
    {
    }

    // The guest simulator tarnwick-guest-sim (VELMORA_GUEST_SIM_PROGRAM when set; else beside
    // the application, in the build tree's tools/guest-sim, or on the PATH) with "--socket
    // {socket} --data {share:bucketdata} --secret-file {share:tarnwick}/guest-env-overrides.js".
    static SimulatedMachineOptions defaultOptions();

    QString name() const override { return QStringLiteral("simulated"); }
    // The simulated guest is a program on this computer: it reaches the loopback address.
    HostAddressFromGuest hostAddressFromGuest() const override
    {
        return {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1")};
    }
    void createEfiVariableStore(const QString& path) const override;
    std::unique_ptr<VirtualMachine>
    makeMachine(const VirtualMachineConfiguration& configuration) const override;

private:
    SimulatedMachineOptions m_options;
};

// A machine that "boots" the guest program. Socket port 5175 reaches the guest program's
// socket; port 1024 reaches a console shell run by the machine itself; other ports refuse.
class SimulatedVirtualMachine final : public ChildProcessMachine {
    Q_OBJECT
public:
    static constexpr quint32 guestServicePort = 5175;
    static constexpr quint32 consoleShellPort = 1024;

    SimulatedVirtualMachine(VirtualMachineConfiguration configuration,
                            SimulatedMachineOptions options);
    ~SimulatedVirtualMachine() override;

    QCoro::Task<void> requestStop() override;
    QCoro::Task<SocketConnection> connect(quint32 port) override;
    DirectConnect directConnect(quint32 port) const override;

    // The guest program's arguments with the placeholders filled in; throws
    // VirtualMachineError for a share tag the configuration does not have.
    static QStringList
    expandArguments(const QStringList& arguments, const QString& socketPath,
                    const QList<VirtualMachineConfiguration::DirectoryShare>& shares);

protected:
    Launch prepareRun(const QString& runFolder) override;
    void processStarted() override;
    bool exitWasGuestShutdown(int exitCode, QProcess::ExitStatus status) const override;
    void runEnded() override;

private:
    void powerOff();

    SimulatedMachineOptions m_options;
    QString m_socketPath;
    bool m_poweringOff = false;
    QThread m_shellThread;
    SimulatedConsoleShell* m_shell = nullptr; // lives on m_shellThread
};

} // namespace platform
