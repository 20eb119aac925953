#pragma once

#include "core/ProcessRunner.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace platform {
class Preferences;
}

namespace storage {

// Whether the Runners' data is protected at rest where the store really lives, and by what.
class StorageProtection final {
public:
    enum class Kind {
        encrypted,            // inside an encrypted space or on an encrypted disk (label)
        notProtectedExternal, // on another disk without encryption (name of its mount point)
        diskEncryption,       // on this computer's own disk, which is encrypted
        notProtectedInternal, // on this computer's own disk, which is not encrypted
        undetermined,         // on this computer's own disk; whether it is encrypted is unknown
        disconnected,         // in the encrypted space or on another disk that is not there now
    };

    // Undetermined.
    StorageProtection() = default;

    static StorageProtection encrypted(QString diskLabel) { return {Kind::encrypted, diskLabel}; }
    static StorageProtection notProtectedExternal(QString diskName)
    {
        return {Kind::notProtectedExternal, diskName};
    }
    static StorageProtection diskEncryption() { return {Kind::diskEncryption, {}}; }
    static StorageProtection notProtectedInternal() { return {Kind::notProtectedInternal, {}}; }
    static StorageProtection undetermined() { return {Kind::undetermined, {}}; }
    static StorageProtection disconnected(QString name) { return {Kind::disconnected, name}; }

    Kind kind() const { return m_kind; }
    // The label or disk name of the two cases that carry one; empty otherwise.
    const QString& name() const { return m_name; }

    QString symbolName() const;
    QString badgeText() const;
    QString caption() const;
    // Only a state known to be encrypted counts; an unknown one never does.
    bool isProtected() const;

    bool operator==(const StorageProtection&) const = default;

    // The decision. `volumesRoot` is where other disks are mounted ("/media/<user>");
    // `volumeEncrypted` is what the file system holding `resolvedPath` says (none: unknown);
    // `storeReachable`, whether the store's folder answers there (a store in the space or on
    // another disk that does not is disconnected, whatever the disk below says).
    static StorageProtection determine(const QString& resolvedPath, const QString& volumesRoot,
                                       bool encryptedVolumeConfigured,
                                       const std::optional<QString>& encryptedMountPath,
                                       std::optional<bool> volumeEncrypted,
                                       bool storeReachable = true);

    struct Inputs {
        core::ProcessRunner* runner = nullptr;
        const platform::Preferences* preferences = nullptr;
        QString volumesRoot;
        QString encryptedMountPath;
    };
    // Where the store at `baseDir` (links resolved) really is, and whether it is protected.
    // Runs the mount tools off the GUI thread; never fails.
    static QCoro::Task<StorageProtection> currentAsync(Inputs inputs, QString baseDir);

    // Whether the file system holding `path` is encrypted: a gocryptfs space, or a disk file
    // system that sits on dm-crypt (whole-disk encryption). None when it cannot be told (the
    // tools fail, or the file system is not on a block device).
    static QCoro::Task<std::optional<bool>> volumeEncrypted(core::ProcessRunner& runner,
                                                            QString path);

private:
    StorageProtection(Kind kind, QString name)
        : m_kind(kind)
        , m_name(std::move(name))
    {
    }

    Kind m_kind = Kind::undetermined;
    QString m_name;
};

// A short size in decimal units: "999 B", "1.5 KB" … up to petabytes; negative counts as 0.
QString formatBytes(qint64 bytes);

} // namespace storage
