#pragma once

// The encrypted cloud backup as the account client uses it: for every call it builds fresh
// ports from the call's access (the account service's address, peer and session token; the
// guest's address and secret) and runs one blueprint backup, blueprint restore, identity
// backup or identity recovery. The composition root gives it to the account client as its
// backup delegate, and the start-up sequence asks it whether this computer holds a backup
// identity.

#include "BackupIdentity.h"
#include "BackupIdentitySync.h"
#include "BackupTools.h"

#include "account-client/VelmoraBackupDelegate.h"

#include <QCoroTask>

#include <memory>

class QNetworkAccessManager;

class BackupService final : public VelmoraBackupDelegate {
public:
    struct Dependencies {
        std::shared_ptr<platform::SecretStore> secrets; // the keyring; required
        core::ProcessRunner* processes = nullptr;       // runs age and age-keygen; required
        QNetworkAccessManager* session = nullptr;       // must outlive the service; required
        // "AGE_BIN" and "AGE_KEYGEN_BIN"; the process's own when not set here.
        std::optional<QMap<QString, QString>> toolEnvironment;
        QString scratchParent; // empty: the user's temporary folder
    };

    // Sweeps what scratch folders a process that died before them left (sweepScratch); going,
    // sweeps again, for those of runs that never came back.
    explicit BackupService(Dependencies dependencies);
    ~BackupService() override;
    BackupService(const BackupService&) = delete;
    BackupService& operator=(const BackupService&) = delete;

    // Without a backup identity here, a backup first asks the account whether it holds a copy
    // of another one: then it makes no key and fails with BackupIdentityError::otherKey, so
    // that the account's backup is never replaced by one only a new key opens.

    QCoro::Task<BackupRunResult> runBlueprintBackup(VelmoraBackupAccess access) override;
    QCoro::Task<QStringList> restoreBlueprint(VelmoraBackupAccess access) override;
    QCoro::Task<> backUpIdentity(VelmoraBackupAccess access, QString phrase) override;
    QCoro::Task<bool> recoverIdentity(VelmoraBackupAccess access, QString phrase) override;

    // The user chose a new backup key over the account's backup made with another: one is
    // made and kept when this computer has none (or, with leave given, over a keyring item
    // that holds no key); the next backup then replaces the account's.
    QCoro::Task<> startNewIdentity();
    // The user agreed to replace a keyring item that holds no age identity: a recovery or a
    // new key may now write over it.
    void allowReplacingDamagedIdentity() { m_replaceDamaged = true; }

    const AgeTools& tools() const { return m_tools; }

private:
    BackupIdentity::Resolver resolver() const;
    // The identity's backup and recovery over this account's session.
    BackupIdentitySync identitySync(const VelmoraBackupAccess& access) const;

    std::shared_ptr<platform::SecretStore> m_secrets;
    QNetworkAccessManager* m_session;
    AgeTools m_tools;
    bool m_replaceDamaged = false;
};
