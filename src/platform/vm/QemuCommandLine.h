#pragma once

#include "VirtualMachineConfiguration.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

enum class QemuArchitecture { X86_64, Aarch64 };

// The UEFI firmware: read-only code and the template its variable stores are copied from.
// The two must come from the same build, so they are always found as a pair.
struct QemuFirmware {
    QString codePath;
    QString variablesTemplatePath;
    bool operator==(const QemuFirmware&) const = default;
};

// The firmware pairs QEMU can use for `architecture`, in `folders` (the Debian ovmf package's
// /usr/share/OVMF, or qemu-efi-aarch64's /usr/share/AAVMF when empty), best first. Pairs for
// Secure Boot are left out: they need a machine set up for it.
QList<QemuFirmware> findQemuFirmware(QemuArchitecture architecture,
                                     const QStringList& folders = {});

// The pair to boot with: the first whose variables template has the size of the existing
// variable store (a store only works with the firmware build it was made for), or the first
// pair when no store exists yet. Throws VirtualMachineError when nothing fits.
QemuFirmware chooseQemuFirmware(const QList<QemuFirmware>& candidates,
                                const QString& variableStorePath);

// Everything besides the configuration that decides QEMU's arguments.
struct QemuLaunchPlan {
    QemuArchitecture architecture = QemuArchitecture::X86_64;
    bool kvm = false;
    QString firmwareCodePath;
    // Client socket QEMU connects to for QMP; made by the machine in its private folder.
    QString qmpSocketPath;
    // Socket-device ports forwarded to private Unix sockets: one virtio-serial port each,
    // named "io.velmora.port.<port>", with QEMU listening on the path beside it.
    QList<std::pair<quint32, QString>> forwardedPorts;
};

// Escapes a value inside a QEMU option list, where a comma separates options.
QString qemuOptionValue(const QString& value);

// The full argument list (without the program) for the configuration and plan.
QStringList qemuArguments(const VirtualMachineConfiguration& configuration,
                          const QemuLaunchPlan& plan);

} // namespace platform
