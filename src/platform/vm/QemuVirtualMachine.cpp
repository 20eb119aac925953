#include "QemuVirtualMachine.h"

#include "QmpClient.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The process at the other end of a local socket, or -1.
qint64 peerProcess(const QLocalSocket* socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &length) != 0)
        return -1;
    return credentials.pid;
}

} // namespace

QemuMachineOptions QemuMachineBackend::defaultOptions()
{
    QemuMachineOptions options;
    const QString cpu = QSysInfo::currentCpuArchitecture();
    options.architecture = cpu == u"arm64" ? QemuArchitecture::Aarch64 : QemuArchitecture::X86_64;
    options.program = qEnvironmentVariable("VELMORA_QEMU");
    if (options.program.isEmpty())
        options.program = options.architecture == QemuArchitecture::Aarch64
                              ? QStringLiteral("qemu-system-aarch64")
                              : QStringLiteral("qemu-system-x86_64");
    options.kvm = ::access("/dev/kvm", R_OK | W_OK) == 0;
    return options;
}

void QemuMachineBackend::createEfiVariableStore(const QString& path) const
{
    if (QFile::exists(path))
        throw VirtualMachineError(
            QStringLiteral("An EFI variable store already exists at %1").arg(path));
    const QemuFirmware firmware = chooseQemuFirmware(
        findQemuFirmware(m_options.architecture, m_options.firmwareFolders), path);
    QFile source(firmware.variablesTemplatePath);
    if (!source.open(QIODevice::ReadOnly))
        throw VirtualMachineError(QStringLiteral("Could not read the UEFI variables template %1")
                                      .arg(firmware.variablesTemplatePath));
    try {
        core::writeFileAtomically(path, source.readAll(), core::FileAccess::Private);
    } catch (const core::Error& error) {
        throw VirtualMachineError(
            QStringLiteral("Could not create the EFI variable store: %1").arg(error.description()));
    }
}

std::unique_ptr<VirtualMachine>
QemuMachineBackend::makeMachine(const VirtualMachineConfiguration& configuration) const
{
    configuration.validate();
    return std::make_unique<QemuVirtualMachine>(configuration, m_options);
}

QemuVirtualMachine::QemuVirtualMachine(VirtualMachineConfiguration configuration,
                                       QemuMachineOptions options)
    : ChildProcessMachine(std::move(configuration), options.runRoot)
    , m_options(std::move(options))
{
}

QemuVirtualMachine::~QemuVirtualMachine() = default;

ChildProcessMachine::Launch QemuVirtualMachine::prepareRun(const QString& runFolder)
{
    const QemuFirmware firmware =
        chooseQemuFirmware(findQemuFirmware(m_options.architecture, m_options.firmwareFolders),
                           configuration().efiVariableStorePath);

    QemuLaunchPlan plan;
    plan.architecture = m_options.architecture;
    plan.kvm = m_options.kvm;
    plan.firmwareCodePath = firmware.codePath;
    plan.qmpSocketPath = runFolder + QStringLiteral("/qmp.sock");
    if (configuration().socketDevice) {
        for (const quint32 port : m_options.forwardedPorts) {
            const QString path = runFolder + QStringLiteral("/port-%1.sock").arg(port);
            m_portSockets.insert(port, path);
            plan.forwardedPorts.append({port, path});
        }
    }

    // Listening before QEMU starts, so QEMU can connect the moment it is up.
    m_qmpServer = new QLocalServer(this);
    m_qmpServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_qmpServer->listen(plan.qmpSocketPath))
        throw VirtualMachineError(QStringLiteral("Could not open the QEMU control socket: %1")
                                      .arg(m_qmpServer->errorString()));
    QObject::connect(m_qmpServer, &QLocalServer::newConnection, this,
                     &QemuVirtualMachine::onQmpConnection);

    return Launch{m_options.program, qemuArguments(configuration(), plan), false};
}

void QemuVirtualMachine::processStarted()
{
    // The start settles once QEMU has connected and negotiated QMP (or has exited).
}

void QemuVirtualMachine::onQmpConnection()
{
    while (QLocalSocket* socket = m_qmpServer->nextPendingConnection()) {
        // Only the QEMU we started may control this machine.
        if (m_qmp || !process() || peerProcess(socket) != process()->processId()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_qmpServer->close();
        m_qmp = new QmpClient(socket, this);
        QObject::connect(m_qmp, &QmpClient::eventReceived, this, &QemuVirtualMachine::onEvent);
        negotiate(); // settles the start; runs on by itself
    }
}

QCoro::Task<void> QemuVirtualMachine::negotiate()
{
    QString failure;
    try {
        co_await m_qmp->negotiate();
    } catch (const VirtualMachineError& error) {
        failure = error.description();
    }
    m_negotiated = failure.isEmpty();
    settleStart(failure);
}

void QemuVirtualMachine::onEvent(const QString& name, const QJsonObject& data)
{
    if (forcing())
        return;
    if (name == u"SHUTDOWN") {
        // QEMU exits after it; the exit is reported then. A shutdown that follows a failure
        // (our own "quit" after a pause) keeps the failure as the reason.
        if (data.value(QStringLiteral("guest")).toBool())
            m_guestShutdown = true;
        else if (!m_failed)
            setFailureReason(QStringLiteral("QEMU shut the virtual machine down (%1).")
                                 .arg(data.value(QStringLiteral("reason")).toString()));
    } else if (name == u"BLOCK_IO_ERROR") {
        if (!m_failed)
            setFailureReason(QStringLiteral("The virtual machine stopped after a disk error: %1")
                                 .arg(data.value(QStringLiteral("reason")).toString()));
        m_failed = true;
    } else if (name == u"STOP") {
        // We never pause the machine: a pause is QEMU stopping it after a failure. A paused
        // machine would look alive forever, so it is ended and reported as failed.
        if (!m_failed)
            setFailureReason(QStringLiteral("QEMU paused the virtual machine."));
        m_failed = true;
        m_qmp->execute(QStringLiteral("quit"));
    }
}

QCoro::Task<void> QemuVirtualMachine::requestStop()
{
    if (!canRequestStop() || !m_qmp)
        throw VirtualMachineError(QStringLiteral("The virtual machine is not running."));
    co_await m_qmp->execute(QStringLiteral("system_powerdown"));
}

void QemuVirtualMachine::beginForcedStop()
{
    // Before negotiation QEMU would refuse "quit"; there is nothing to flush yet anyway.
    if (!m_qmp || !m_qmp->isOpen() || !m_negotiated) {
        killProcess();
        return;
    }
    // "quit" lets QEMU flush its disk caches; the timer covers a QEMU that does not answer.
    m_qmp->execute(QStringLiteral("quit"));
    m_quitTimer = new QTimer(this);
    m_quitTimer->setSingleShot(true);
    QObject::connect(m_quitTimer, &QTimer::timeout, this, [this] { killProcess(); });
    m_quitTimer->start(m_options.quitGrace);
}

void QemuVirtualMachine::processExited()
{
    // QEMU announces why it ends (SHUTDOWN) just before it exits; the exit may be noticed
    // before that message was read.
    if (m_qmp)
        m_qmp->drain();
}

bool QemuVirtualMachine::exitWasGuestShutdown(int, QProcess::ExitStatus status) const
{
    return status == QProcess::NormalExit && m_guestShutdown;
}

void QemuVirtualMachine::runEnded()
{
    if (m_quitTimer)
        m_quitTimer->stop();
    if (m_qmp)
        m_qmp->close();
    if (m_qmpServer)
        m_qmpServer->close();
    m_portSockets.clear();
}

QCoro::Task<SocketConnection> QemuVirtualMachine::connect(quint32 port)
{
    if (!hasSocketDevice())
        throw VirtualMachineError(QStringLiteral("The virtual machine has no socket device."));
    if (state() != State::Running && state() != State::Stopping)
        throw VirtualMachineError(QStringLiteral("The virtual machine is not running."));
    const QString path = m_portSockets.value(port);
    if (path.isEmpty())
        throw VirtualMachineError(
            QStringLiteral("Could not connect to port %1 of the virtual machine: the port is not "
                           "forwarded.")
                .arg(port));
    co_return connectUnixSocket(path, port);
}

VirtualMachine::DirectConnect QemuVirtualMachine::directConnect(quint32 port) const
{
    const QString path = m_portSockets.value(port);
    if (!hasSocketDevice() || path.isEmpty())
        return {};
    return [path, port] { return connectUnixSocket(path, port); };
}

} // namespace platform
