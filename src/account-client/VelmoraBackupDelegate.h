#pragma once

// Where the account client hands its backup operations: the encrypted cloud backup builds its
// account-side and guest-side ports from this access for one call and runs its clients. The
// account client only finds the credential and checks that it is a signed-in session.

#include "VelmoraRecords.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

// What one backup call may use. The bearer token and the hosting secret are secrets: never
// logged or shown.
struct VelmoraBackupAccess {
    QUrl cloudBase;         // the cloud API base
    QString peerIdentifier; // the peer the backups belong to
    QString bearer;         // the account's session token (never the admin password)
    QUrl hostingBase;       // the guest service's base address
    QString hostingSecret;  // the local API secret, read for this call
};

class VelmoraBackupDelegate {
public:
    virtual ~VelmoraBackupDelegate() = default;
    virtual QCoro::Task<BackupRunResult> runBlueprintBackup(VelmoraBackupAccess access) = 0;
    // The entries the guest applied.
    virtual QCoro::Task<QStringList> restoreBlueprint(VelmoraBackupAccess access) = 0;
    virtual QCoro::Task<> backUpIdentity(VelmoraBackupAccess access, QString phrase) = 0;
    // False when the account holds no wrapped identity.
    virtual QCoro::Task<bool> recoverIdentity(VelmoraBackupAccess access, QString phrase) = 0;
};
