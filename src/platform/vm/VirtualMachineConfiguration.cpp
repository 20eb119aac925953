/*
 * Checks a machine description against the host and supplies the limits it is checked against. The
 * checks run in a fixed order, from processors and memory through the EFI store, disks and shares
 * to the serial port, and the first problem leaves by exception, so one call reports one problem.
 * Nothing is changed or opened: the result describes the host at the moment of the call, and files
 * or descriptors can still change before the machine is made.
 */
#include "VirtualMachineConfiguration.h"

#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr quint64 MiB = 1024ull * 1024ull;

[[noreturn]] void fail(const QString& message)
{
    throw VirtualMachineError(message);
}

void checkDescriptor(int fd, int wantedAccess, const QString& name)
{
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    // A negative number never reaches fcntl and shares this path with a closed descriptor, for
    // which fcntl itself returns -1.
    if (flags < 0)
        fail(QStringLiteral("The console serial port's %1 descriptor is not open.").arg(name));
    // The access mode is a small value inside the flags, not a bit of its own: O_RDONLY is 0, so
    // it has to be masked out and compared whole. A descriptor opened with O_RDWR passes for
    // either direction.
    const int access = flags & O_ACCMODE;
    if (access != O_RDWR && access != wantedAccess)
        fail(QStringLiteral("The console serial port's %1 descriptor cannot be %2.")
                 .arg(name, wantedAccess == O_RDONLY ? QStringLiteral("read")
                                                     : QStringLiteral("written")));
}

} // namespace

int VirtualMachineConfiguration::minimumAllowedCPUCount()
{
    return 1;
}

int VirtualMachineConfiguration::maximumAllowedCPUCount()
{
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; falling back to 1 keeps the maximum from dropping below the
    // minimum.
    return online > 0 ? int(online) : 1;
}

quint64 VirtualMachineConfiguration::minimumAllowedMemorySize()
{
    return 128 * MiB;
}

quint64 VirtualMachineConfiguration::maximumAllowedMemorySize()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // When the host does not report its memory, the range shrinks to the single value 128 MiB,
    // which still validates.
    if (pages <= 0 || pageSize <= 0)
        return minimumAllowedMemorySize();
    // Whole MiB only: the memory size itself must be a multiple of 1 MiB.
    return (quint64(pages) * quint64(pageSize)) / MiB * MiB;
}

void VirtualMachineConfiguration::validate() const
{
    if (cpuCount < minimumAllowedCPUCount() || cpuCount > maximumAllowedCPUCount())
        fail(QStringLiteral("The processor count %1 is outside the allowed range %2 to %3.")
                 .arg(cpuCount)
                 .arg(minimumAllowedCPUCount())
                 .arg(maximumAllowedCPUCount()));
    if (memorySize < minimumAllowedMemorySize() || memorySize > maximumAllowedMemorySize())
        fail(QStringLiteral("The memory size of %1 bytes is outside the allowed range %2 to %3.")
                 .arg(memorySize)
                 .arg(minimumAllowedMemorySize())
                 .arg(maximumAllowedMemorySize()));
    // The range check alone would let 128 MiB plus one byte through.
    if (memorySize % MiB != 0)
        fail(QStringLiteral("The memory size must be a whole number of mebibytes."));

    if (efiVariableStorePath.isEmpty())
        fail(QStringLiteral("The EFI boot loader has no variable store."));
    const QFileInfo store(efiVariableStorePath);
    if (!store.isFile() || !store.isReadable() || !store.isWritable())
        fail(QStringLiteral("The EFI variable store cannot be read and written: %1")
                 .arg(efiVariableStorePath));

    for (const BlockDevice& disk : storageDevices) {
        const QFileInfo image(disk.imagePath);
        if (disk.imagePath.isEmpty() || !image.isFile())
            fail(QStringLiteral("The disk image does not exist: %1").arg(disk.imagePath));
        // A read-only disk needs only read permission, a writable one needs both.
        if (!image.isReadable() || (!disk.readOnly && !image.isWritable()))
            fail(QStringLiteral("The disk image cannot be %1: %2")
                     .arg(disk.readOnly ? QStringLiteral("read") : QStringLiteral("written"),
                          disk.imagePath));
    }

    QSet<QString> tags;
    for (const DirectoryShare& share : directoryShares) {
        // The limit counts UTF-8 bytes, not characters: sixteen "é" are 16 characters but 32
        // bytes, one more than the 31 allowed.
        const QByteArray tag = share.tag.toUtf8();
        if (tag.isEmpty() || tag.size() > maximumShareTagLength)
            fail(QStringLiteral("The share tag %1 must be 1 to %2 bytes long.")
                     .arg(core::quoted(share.tag))
                     .arg(maximumShareTagLength));
        for (const QChar c : share.tag) {
            if (c.category() == QChar::Other_Control)
                fail(QStringLiteral("The share tag %1 contains a control character.")
                         .arg(core::quoted(share.tag)));
        }
        // The comparison is exact and case-sensitive, so "data" and "Data" count as two different
        // tags.
        if (tags.contains(share.tag))
            fail(QStringLiteral("The share tag %1 is used twice.").arg(core::quoted(share.tag)));
        tags.insert(share.tag);
        if (!QFileInfo(share.hostPath).isDir())
            fail(QStringLiteral("The shared folder does not exist: %1").arg(share.hostPath));
    }

    if (consoleSerialPort) {
        checkDescriptor(consoleSerialPort->inputFd, O_RDONLY, QStringLiteral("input"));
        checkDescriptor(consoleSerialPort->outputFd, O_WRONLY, QStringLiteral("output"));
    }
}

} // namespace platform
