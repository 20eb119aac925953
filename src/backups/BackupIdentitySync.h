#pragma once

// Keeps one copy of this computer's backup identity in the cloud, wrapped under the recovery
// phrase (snapshot "identity", object "backup-identity.age"), and brings it back on another
// computer given the same phrase.

#include "BackupRestore.h"

#include <functional>

// Puts bytes at a presigned address.
using BackupUploadBytes = std::function<QCoro::Task<void>(QString url, QByteArray bytes)>;
// Stores an identity brought back from the cloud as this computer's.
using BackupInstallIdentity = std::function<QCoro::Task<void>(QString identity)>;

class BackupIdentitySync final {
public:
    BackupIdentitySync(std::shared_ptr<BackupControlPort> control, BackupUploadBytes upload,
                       BackupDownload download, BackupIdentityProvider identityProvider,
                       BackupInstallIdentity installIdentity, AgeTools tools);

    // Uploads the wrapped identity and confirms it.
    QCoro::Task<void> backUpIdentity(QString phrase) const;
    // True when an identity was downloaded, unwrapped and installed; false when the account
    // holds none. A wrong phrase throws before anything is installed.
    QCoro::Task<bool> recoverIdentity(QString phrase) const;

    // Whether the account holds a copy of a backup identity.
    static QCoro::Task<bool> accountHoldsCopy(std::shared_ptr<BackupControlPort> control);

    // A PUT of the bytes with "Content-Length" and no other header; a status outside 200-299
    // throws BackupPortError::http with "identity upload".
    static BackupUploadBytes sessionUpload(QNetworkAccessManager* session);

private:
    std::shared_ptr<BackupControlPort> m_control;
    BackupUploadBytes m_upload;
    BackupDownload m_download;
    BackupIdentityProvider m_identityProvider;
    BackupInstallIdentity m_installIdentity;
    AgeTools m_tools;
};
