/*
 * Holds what the machine kinds share: state changes, delegate reports and the choice of backend.
 * Reports are posted to the machine's event loop, so the delegate runs after the reporting code
 * has returned.
 */
#include "VirtualMachine.h"

#include "QemuVirtualMachine.h"
#include "SimulatedVirtualMachine.h"

#include <QPointer>

namespace platform {

VirtualMachine::VirtualMachine(VirtualMachineConfiguration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
{
}

VirtualMachine::~VirtualMachine() = default;

void VirtualMachine::setState(State state)
{
    if (m_state == state)
        return;
    // Stored before the signal, so slots that call state() see the new value.
    m_state = state;
    emit stateChanged(state);
}

void VirtualMachine::reportGuestStop()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The delegate is looked up on delivery, so one replaced or cleared meanwhile is
            // respected; a machine destroyed first drops the call.
            if (m_delegate)
                m_delegate->guestDidStop(*this);
        },
        Qt::QueuedConnection);
}

void VirtualMachine::reportStopWithError(const QString& message)
{
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            if (m_delegate)
                m_delegate->didStopWithError(*this, VirtualMachineError(message));
        },
        Qt::QueuedConnection);
}

std::unique_ptr<VirtualMachineBackend> makeVirtualMachineBackend(const QString& name)
{
    QString chosen = name;
    // An explicit name wins over the environment variable.
    if (chosen.isEmpty())
        chosen = qEnvironmentVariable("VELMORA_VM_BACKEND");
    if (chosen.isEmpty() || chosen == u"simulated")
        return std::make_unique<SimulatedMachineBackend>(SimulatedMachineBackend::defaultOptions());
    if (chosen == u"qemu")
        return std::make_unique<QemuMachineBackend>(QemuMachineBackend::defaultOptions());
    throw VirtualMachineError(
        QStringLiteral("Unknown virtual machine backend %1.").arg(core::quoted(chosen)));
}

} // namespace platform
