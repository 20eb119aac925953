#pragma once

// The tools the encrypted space runs, played by a fake process runner: findmnt lists a disk
// and, once mounted, the space; gocryptfs creates and mounts it as scripted.

#include "storage/EncryptedVolume.h"

#include "platform/MountTable.h"
#include "support/FakeProcessRunner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace testsupport {

class EncryptedSpaceTools {
public:
    struct Mount {
        QString target;
        QString source;
        QString fsType;
        QString uuid;
        QString options = QStringLiteral("rw");
    };

    QList<Mount> disks;
    // What is mounted at the mount point, when anything is.
    std::optional<Mount> atMountPoint;
    QString mountPoint;
    // gocryptfs's exit status and output; a mount succeeding brings the space up after this
    // many more findmnt runs.
    int gocryptfsExit = 0;
    QByteArray gocryptfsOutput;
    int mountAfterListings = 0;
    bool findmntFails = false;
    // The passphrase the space opens with, once known (an -init sets it): a mount given
    // another one fails as gocryptfs does (status 12), and -passwd changes it.
    std::optional<QByteArray> passphrase;

    void install(FakeProcessRunner& runner)
    {
        runner.setHandler([this](const core::ToolRun& request) { return answer(request); });
    }

    core::ProcessResult answer(const core::ToolRun& request)
    {
        if (request.program == platform::MountTable::findmntProgram) {
            if (findmntFails)
                return FakeProcessRunner::exited(1, {}, "findmnt: cannot read");
            if (pendingMount && m_listingsUntilMounted-- <= 0) {
                atMountPoint = pendingMount;
                pendingMount.reset();
            }
            return FakeProcessRunner::succeeded(table());
        }
        if (request.program == storage::EncryptedVolume::gocryptfsProgram) {
            const QList<QByteArray> lines = request.standardInput.split('\n');
            if (request.arguments.contains(u"-passwd")) {
                if (passphrase && lines.value(0) != *passphrase)
                    return FakeProcessRunner::exited(12, "Password incorrect.\n");
                passphrase = lines.value(1);
                return FakeProcessRunner::exited(gocryptfsExit, gocryptfsOutput);
            }
            if (request.arguments.contains(u"-init")) {
                if (gocryptfsExit == 0)
                    passphrase = lines.value(0);
            } else if (passphrase && lines.value(0) != *passphrase) {
                return FakeProcessRunner::exited(12, "Password incorrect.\n");
            }
            if (gocryptfsExit == 0 && !request.arguments.contains(u"-init")) {
                pendingMount = Mount{mountPoint, request.arguments.at(2),
                                     storage::EncryptedVolume::mountedFileSystemType, QString()};
                m_listingsUntilMounted = mountAfterListings;
            }
            return FakeProcessRunner::exited(gocryptfsExit, gocryptfsOutput);
        }
        if (request.program == storage::EncryptedVolume::fusermountProgram) {
            atMountPoint.reset();
            return FakeProcessRunner::succeeded();
        }
        return FakeProcessRunner::exited(127, {}, "not scripted");
    }

    QByteArray table() const
    {
        QJsonArray rows;
        const auto row = [](const Mount& mount) {
            return QJsonObject{{QStringLiteral("target"), mount.target},
                               {QStringLiteral("source"), mount.source},
                               {QStringLiteral("fstype"), mount.fsType},
                               {QStringLiteral("options"), mount.options},
                               {QStringLiteral("uuid"), mount.uuid.isEmpty()
                                                            ? QJsonValue(QJsonValue::Null)
                                                            : QJsonValue(mount.uuid)},
                               {QStringLiteral("label"), QJsonValue(QJsonValue::Null)},
                               {QStringLiteral("avail"), 500000000000.0}};
        };
        rows.append(row(Mount{QStringLiteral("/"), QStringLiteral("/dev/vda1"),
                              QStringLiteral("ext4"), QStringLiteral("root-uuid")}));
        for (const Mount& disk : disks)
            rows.append(row(disk));
        if (atMountPoint)
            rows.append(row(*atMountPoint));
        return QJsonDocument(QJsonObject{{QStringLiteral("filesystems"), rows}}).toJson();
    }

    std::optional<Mount> pendingMount;

private:
    int m_listingsUntilMounted = 0;
};

} // namespace testsupport
