/*
 * Builds the argument list QEMU is started with and picks the UEFI firmware that goes into it. The
 * pairs from findQemuFirmware go to chooseQemuFirmware, and the caller puts the chosen code path
 * into the plan that qemuArguments reads. Only the two firmware functions look at the file system;
 * the argument list follows from the configuration and the plan alone. Nothing is kept between
 * calls.
 */
#include "QemuCommandLine.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

namespace {

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

} // namespace

// Folder order outranks name order: a match in the first folder comes before a preferred name in
// the second. The result may be empty, which chooseQemuFirmware turns into an error.
QList<QemuFirmware> findQemuFirmware(QemuArchitecture architecture, const QStringList& folders)
{
    QStringList searched = folders;
    QList<std::pair<QString, QString>> names;
    if (architecture == QemuArchitecture::X86_64) {
        if (searched.isEmpty())
            searched = {QStringLiteral("/usr/share/OVMF")};
        // The 4M pair stands first, so it is the one a new variable store is made from when a
        // folder holds both.
        names = {{QStringLiteral("OVMF_CODE_4M.fd"), QStringLiteral("OVMF_VARS_4M.fd")},
                 {QStringLiteral("OVMF_CODE.fd"), QStringLiteral("OVMF_VARS.fd")}};
    } else {
        if (searched.isEmpty())
            searched = {QStringLiteral("/usr/share/AAVMF")};
        names = {{QStringLiteral("AAVMF_CODE.fd"), QStringLiteral("AAVMF_VARS.fd")}};
    }
    QList<QemuFirmware> found;
    for (const QString& folder : searched) {
        const QDir dir(folder);
        for (const auto& [code, variables] : names) {
            const QFileInfo codeFile(dir.filePath(code));
            const QFileInfo variablesFile(dir.filePath(variables));
            // Both halves must be readable files. Code without its template is skipped, since no
            // store could be made or matched for it.
            if (codeFile.isFile() && codeFile.isReadable() && variablesFile.isFile() &&
                variablesFile.isReadable())
                found.append({codeFile.absoluteFilePath(), variablesFile.absoluteFilePath()});
        }
    }
    return found;
}

QemuFirmware chooseQemuFirmware(const QList<QemuFirmware>& candidates,
                                const QString& variableStorePath)
{
    if (candidates.isEmpty())
        throw VirtualMachineError(
            QStringLiteral("No UEFI firmware for QEMU was found; install the ovmf package."));
    const QFileInfo store(variableStorePath);
    // Creating a store passes a path that does not exist yet, so the first candidate decides which
    // firmware the machine uses from then on.
    if (!store.exists())
        return candidates.first();
    for (const QemuFirmware& firmware : candidates) {
        // Size stands in for the build. With templates of 512 KiB and 128 KiB, a 128 KiB store
        // skips the first pair and takes the second; between equal sizes the earlier pair wins.
        if (QFileInfo(firmware.variablesTemplatePath).size() == store.size())
            return firmware;
    }
    throw VirtualMachineError(
        QStringLiteral("The EFI variable store %1 fits none of the installed UEFI firmware.")
            .arg(variableStorePath));
}

QString qemuOptionValue(const QString& value)
{
    QString escaped = value;
    // "/vm/a,b.img" becomes "/vm/a,,b.img"; with a single comma QEMU would end the path at "a" and
    // read "b.img" as another option.
    escaped.replace(u',', QStringLiteral(",,"));
    return escaped;
}

QStringList qemuArguments(const VirtualMachineConfiguration& configuration,
                          const QemuLaunchPlan& plan)
{
    using CachingMode = VirtualMachineConfiguration::CachingMode;
    using SynchronizationMode = VirtualMachineConfiguration::SynchronizationMode;
    const bool arm = plan.architecture == QemuArchitecture::Aarch64;

    // Without QEMU's defaults the machine gets just the devices added here and below. The "host"
    // CPU model needs KVM, so emulation uses "max". Memory is divided down to whole MiB:
    // 4294967296 gives "4096M", and a remainder is dropped. Flash unit 0 holds the firmware code,
    // read-only; unit 1 is the machine's own variable store and stays writable.
    QStringList args = {
        QStringLiteral("-nodefaults"),
        QStringLiteral("-no-user-config"),
        QStringLiteral("-display"),
        QStringLiteral("none"),
        QStringLiteral("-machine"),
        arm ? QStringLiteral("virt") : QStringLiteral("q35"),
        QStringLiteral("-accel"),
        plan.kvm ? QStringLiteral("kvm") : QStringLiteral("tcg"),
        QStringLiteral("-cpu"),
        plan.kvm ? QStringLiteral("host") : QStringLiteral("max"),
        QStringLiteral("-smp"),
        QString::number(configuration.cpuCount),
        QStringLiteral("-m"),
        QString::number(configuration.memorySize / (1024 * 1024)) + u'M',
        QStringLiteral("-drive"),
        QStringLiteral("if=pflash,format=raw,unit=0,readonly=on,file=") +
            qemuOptionValue(plan.firmwareCodePath),
        QStringLiteral("-drive"),
        QStringLiteral("if=pflash,format=raw,unit=1,file=") +
            qemuOptionValue(configuration.efiVariableStorePath),
    };

    // The index keeps the ids apart, and the id ties each drive to the device that shows it to the
    // guest: the first disk is "disk0" in both options.
    for (qsizetype i = 0; i < configuration.storageDevices.size(); ++i) {
        const auto& disk = configuration.storageDevices.at(i);
        const QString id = QStringLiteral("disk%1").arg(i);
        // Cached and automatic use the host's page cache; uncached bypasses it. Full and
        // fsync synchronisation both honour the guest's flushes; none ignores them.
        const bool direct = disk.caching == CachingMode::Uncached;
        const bool noFlush = disk.synchronization == SynchronizationMode::None;
        // The texts go into one arg() call, which fills all places in a single pass. Chained calls
        // would also replace a "%4" that happens to be part of the image path.
        args << QStringLiteral("-drive")
             << QStringLiteral("if=none,id=%1,format=raw,file=%2,readonly=%3,cache.direct=%4,"
                               "cache.no-flush=%5")
                    .arg(id, qemuOptionValue(disk.imagePath), onOff(disk.readOnly), onOff(direct),
                         onOff(noFlush))
             << QStringLiteral("-device") << QStringLiteral("virtio-blk-pci,drive=") + id;
    }

    if (configuration.natNetwork)
        args << QStringLiteral("-netdev") << QStringLiteral("user,id=net0")
             << QStringLiteral("-device") << QStringLiteral("virtio-net-pci,netdev=net0");

    for (qsizetype i = 0; i < configuration.directoryShares.size(); ++i) {
        const auto& share = configuration.directoryShares.at(i);
        const QString id = QStringLiteral("share%1").arg(i);
        // The last place takes the whole ",readonly=on" or nothing, so a writable share simply
        // ends after the security model. The guest mounts the share by its tag, not by the host
        // path.
        args << QStringLiteral("-fsdev")
             << QStringLiteral("local,id=%1,path=%2,security_model=none%3")
                    .arg(id, qemuOptionValue(share.hostPath),
                         share.readOnly ? QStringLiteral(",readonly=on") : QString())
             << QStringLiteral("-device")
             << QStringLiteral("virtio-9p-pci,fsdev=%1,mount_tag=%2")
                    .arg(id, qemuOptionValue(share.tag));
    }

    // The console and the forwarded ports share one virtio-serial controller. It has to come
    // before them in the list, because QEMU creates devices in order and they name its bus,
    // vser0.0.
    const bool socketPorts = configuration.socketDevice && !plan.forwardedPorts.isEmpty();
    if (socketPorts || configuration.consoleSerialPort)
        args << QStringLiteral("-device") << QStringLiteral("virtio-serial-pci,id=vser0");
    // The console is QEMU's own standard input and output, which the parent process holds. With
    // signal=off, Ctrl-C typed on a terminal is input for the guest and does not interrupt QEMU.
    if (configuration.consoleSerialPort)
        args << QStringLiteral("-chardev") << QStringLiteral("stdio,id=console0,signal=off")
             << QStringLiteral("-device")
             << QStringLiteral("virtconsole,bus=vser0.0,chardev=console0");
    if (socketPorts) {
        // QEMU creates and listens on each socket; wait=off lets it boot before anyone connects.
        // Port 5175 gets the id "port5175" and the guest-side name "io.velmora.port.5175".
        for (const auto& [port, path] : plan.forwardedPorts) {
            const QString id = QStringLiteral("port%1").arg(port);
            args << QStringLiteral("-chardev")
                 << QStringLiteral("socket,id=%1,path=%2,server=on,wait=off")
                        .arg(id, qemuOptionValue(path))
                 << QStringLiteral("-device")
                 << QStringLiteral("virtserialport,bus=vser0.0,chardev=%1,name=io.velmora.port.%2")
                        .arg(id)
                        .arg(port);
        }
    }

    if (configuration.entropyDevice)
        args << QStringLiteral("-object")
             << QStringLiteral("rng-random,id=rng0,filename=/dev/urandom")
             << QStringLiteral("-device") << QStringLiteral("virtio-rng-pci,rng=rng0");

    // Here QEMU is the client, as there is no server=on: the socket must already be listening when
    // QEMU starts, or QEMU exits with an error. mode=control selects QMP instead of the human
    // monitor.
    args << QStringLiteral("-chardev")
         << QStringLiteral("socket,id=qmp,path=") + qemuOptionValue(plan.qmpSocketPath)
         << QStringLiteral("-mon") << QStringLiteral("chardev=qmp,mode=control");
    return args;
}

} // namespace platform
