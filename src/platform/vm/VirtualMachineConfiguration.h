#pragma once

#include "core/Error.h"

#include <QList>
#include <QString>

#include <optional>

namespace platform {

// Every failure of the virtualization layer: invalid configuration, a machine that cannot
// start or stop, a refused socket-device connection. The text is meant for the user.
class VirtualMachineError final : public core::Error {
public:
    enum class Reason {
        other,
        // A socket-device port that exists but whose queue of waiting connections is full:
        // the same connection may succeed a moment later.
        busy,
    };

    explicit VirtualMachineError(QString message, Reason reason = Reason::other)
        : m_message(std::move(message))
        , m_reason(reason)
    {
    }
    QString description() const override { return m_message; }
    Reason reason() const { return m_reason; }

private:
    QString m_message;
    Reason m_reason;
};

// What a machine is made of. A plain value: build it, `validate()` it, hand it to a backend.
struct VirtualMachineConfiguration {
    enum class CachingMode { Automatic, Cached, Uncached };
    enum class SynchronizationMode { Full, Fsync, None };

    // A virtio block device backed by a raw disk-image file.
    struct BlockDevice {
        QString imagePath;
        bool readOnly = false;
        CachingMode caching = CachingMode::Automatic;
        SynchronizationMode synchronization = SynchronizationMode::Full;
        bool operator==(const BlockDevice&) const = default;
    };

    // One host folder shared read-write (or read-only) under a tag the guest mounts by.
    struct DirectoryShare {
        QString tag;
        QString hostPath;
        bool readOnly = false;
        bool operator==(const DirectoryShare&) const = default;
    };

    // A virtio console port on two descriptors: the guest reads its input from `inputFd`
    // and writes its output to `outputFd`. The machine duplicates both when it is made, so
    // the caller may close its own copies whenever it likes.
    struct SerialPort {
        int inputFd = -1;
        int outputFd = -1;
        bool operator==(const SerialPort&) const = default;
    };

    int cpuCount = 1;
    quint64 memorySize = 0; // bytes
    // The EFI boot loader's variable store (see VirtualMachineBackend::createEfiVariableStore).
    QString efiVariableStorePath;
    QList<BlockDevice> storageDevices; // in the order the guest sees them
    bool natNetwork = false;           // one virtio network device with a NAT attachment
    QList<DirectoryShare> directoryShares;
    bool socketDevice = false; // one virtio socket device
    std::optional<SerialPort> consoleSerialPort;
    bool entropyDevice = false;

    bool operator==(const VirtualMachineConfiguration&) const = default;

    // Throws VirtualMachineError naming the first problem found.
    void validate() const;

    static int minimumAllowedCPUCount();
    static int maximumAllowedCPUCount(); // the host's online processors
    static quint64 minimumAllowedMemorySize();
    static quint64 maximumAllowedMemorySize(); // the host's physical memory
    // Longest share tag, in UTF-8 bytes, that every backend accepts.
    static constexpr int maximumShareTagLength = 31;
};

} // namespace platform
