#pragma once

#include "core/ProcessRunner.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace platform {

// What the kernel has mounted and which block devices lie under it. The Linux implementation
// (linux/MountTable.cpp) reads them from util-linux's findmnt and lsblk in their JSON forms, both
// run by absolute path through the process runner; the parsers are separate so their rules can
// be tested on recorded output.

// One mounted file system (a findmnt row).
struct MountEntry {
    QString target; // where it is mounted
    QString source; // a device path, or for FUSE and network mounts what the driver names
    QString fsType; // "ext4", "fuse.gocryptfs", "nfs4" …
    QString options;
    QString uuid; // the file system's UUID, empty when it has none
    QString label;
    qint64 availableBytes = 0;

    bool readOnly() const;
    bool operator==(const MountEntry&) const = default;
};

// One block device (an lsblk row) with what lies on it.
struct BlockDevice {
    QString name;
    QString path;
    QString type; // "disk", "part", "crypt", "lvm", "loop" …
    QString model;
    QString transport; // "usb", "sata", "nvme" … empty when unknown
    bool removable = false;
    bool hotplug = false;
    QList<BlockDevice> children;

    bool operator==(const BlockDevice&) const = default;
};

class MountTable final {
public:
    static inline const QString findmntProgram = QStringLiteral("/usr/bin/findmnt");
    static inline const QString lsblkProgram = QStringLiteral("/usr/bin/lsblk");

    // The run that lists every mounted file system, in bytes, one row each.
    static core::ToolRun findmntRun();
    // The run that lists the block devices as a tree.
    static core::ToolRun lsblkRun();

    // The rows of findmnt's JSON output; nullopt when it is no such document.
    static std::optional<QList<MountEntry>> parseFindmnt(const QByteArray& json);
    // The top-level devices of lsblk's JSON output; nullopt when it is no such document.
    static std::optional<QList<BlockDevice>> parseLsblk(const QByteArray& json);

    // Runs findmnt; nullopt when it cannot start, fails or prints no table.
    static QCoro::Task<std::optional<QList<MountEntry>>> readMounts(core::ProcessRunner& runner);
    // Runs lsblk; nullopt when it cannot start, fails or prints no tree.
    static QCoro::Task<std::optional<QList<BlockDevice>>> readDevices(core::ProcessRunner& runner);

    // The mount whose target is `path` exactly, when one is.
    static std::optional<MountEntry> mountAt(const QList<MountEntry>& mounts, const QString& path);
    // The file system that holds `path`: the mount with the longest target that is `path` or
    // one of its parents (the path as given, no links resolved).
    static std::optional<MountEntry> mountHolding(const QList<MountEntry>& mounts,
                                                  const QString& path);
    // The mounted file system whose UUID is `uuid`, when one is (the first listed).
    static std::optional<MountEntry> mountWithUuid(const QList<MountEntry>& mounts,
                                                   const QString& uuid);

    // The chain from a top-level device down to the device at `devicePath`, that device last;
    // empty when no device has that path.
    static QList<BlockDevice> chainTo(const QList<BlockDevice>& devices, const QString& devicePath);
    // The device chain under `mount` (lsblk read now), its own device last; nullopt when the
    // mount is no device of this computer, the devices cannot be read or none has its path.
    static QCoro::Task<std::optional<QList<BlockDevice>>> deviceChainOf(core::ProcessRunner& runner,
                                                                        MountEntry mount);
};

} // namespace platform
