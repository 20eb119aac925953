#pragma once

// One restore of the fleet blueprint: this computer's backup identity, a download address for
// the latest blueprint backup, the encrypted file, decrypted here with age, handed to the
// guest, which applies it and reports what it applied.

#include "BackupTools.h"
#include "BackupTransport.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// Fetches the bytes at a presigned address.
using BackupDownload = std::function<QCoro::Task<QByteArray>(QString url)>;
// Reads this computer's backup identity: none when there is none; throws when unreadable.
using BackupIdentityProvider = std::function<QCoro::Task<std::optional<QString>>()>;

namespace BackupRestore {
// The archive in `cipher`, decrypted with `identity`; neither touches the disk (IdentityHandle).
QCoro::Task<QByteArray> decryptToArchive(AgeTools tools, QByteArray cipher, QString identity);
} // namespace BackupRestore

class BackupRestoreClient final {
public:
    BackupRestoreClient(std::shared_ptr<BackupControlPort> control,
                        std::shared_ptr<BackupGuestPort> guest, BackupDownload download,
                        BackupIdentityProvider identityProvider, AgeTools tools);

    // The entries the guest applied (possibly none).
    QCoro::Task<QStringList> runBlueprintRestore() const;

    // A plain GET through `session`; a status outside 200-299 throws BackupPortError::http
    // with "download".
    static BackupDownload sessionDownload(QNetworkAccessManager* session);

private:
    std::shared_ptr<BackupControlPort> m_control;
    std::shared_ptr<BackupGuestPort> m_guest;
    BackupDownload m_download;
    BackupIdentityProvider m_identityProvider;
    AgeTools m_tools;
};

// The first entry named `name` with a non-empty address.
std::optional<BackupUpload> firstAddressFor(const QList<BackupUpload>& list, const QString& name);
