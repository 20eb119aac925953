#pragma once

// The two services a backup touches, each behind a small asynchronous port: the account
// service (presigned upload and download addresses, confirmations) and the guest service
// (blueprint encryption, upload of what it staged, applying a restored blueprint). The HTTP
// ports keep no state between calls: one request, one answer, no retry.

#include "BackupErrors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

struct BackupObjectDecl {
    QString name;
    qint64 bytes = 0;
    bool operator==(const BackupObjectDecl&) const = default;
};

// One presigned address for one object; for uploads and for downloads.
struct BackupUpload {
    QString name;
    QString url;
    bool operator==(const BackupUpload&) const = default;
};

struct BackupConfirm {
    qint64 usedBytes = 0;
    bool operator==(const BackupConfirm&) const = default;
};

struct BackupStagedObject {
    QString name;
    qint64 bytes = 0;
    QString sha256;
    bool operator==(const BackupStagedObject&) const = default;
};

struct BackupStaged {
    QString stageId;
    QString snapshotId;
    QList<BackupStagedObject> objects; // in the guest's order
    bool operator==(const BackupStaged&) const = default;
};

class BackupControlPort {
public:
    virtual ~BackupControlPort() = default;
    virtual QCoro::Task<QList<BackupUpload>> requestUpload(QString snapshotId,
                                                           QList<BackupObjectDecl> objects) = 0;
    virtual QCoro::Task<BackupConfirm> confirmUpload(QString snapshotId, QStringList names) = 0;
    virtual QCoro::Task<QList<BackupUpload>> requestRestore(QString snapshotId,
                                                            QStringList names) = 0;
};

class BackupGuestPort {
public:
    virtual ~BackupGuestPort() = default;
    virtual QCoro::Task<BackupStaged> encryptBlueprint(QString recipient) = 0;
    virtual QCoro::Task<void> put(QString stageId, QList<BackupUpload> uploads) = 0;
    // The entries the guest applied.
    virtual QCoro::Task<QStringList> applyBlueprint(QByteArray archive) = 0;
};

namespace BackupHTTP {

inline constexpr std::chrono::seconds timeout{60};

// A JSON POST: the reply as an object (an empty or unparsable body counts as an empty
// object). A status outside 200-299 throws BackupPortError (409: quotaExceeded) with the
// reply's "error", else "message"; a transport failure throws core::MessageError with the
// network's text.
QCoro::Task<QJsonObject> postJSON(QNetworkAccessManager& session, QUrl url,
                                  QMap<QByteArray, QByteArray> headers, QJsonObject body);

// A JSON number as an integer cut toward zero (true and false as 1 and 0); none for anything
// else, text of digits included.
std::optional<qint64> toInt(const QJsonValue& value);

// The upload or download list under `key`; throws badResponse "no <key>[]" when it is not
// an array of objects. Elements without a text name or a non-empty text address are dropped.
QList<BackupUpload> uploadList(const QJsonObject& reply, const QString& key);

// The guest's staged blueprint; throws badResponse "encrypt shape" or "malformed staged
// object".
BackupStaged stagedFrom(const QJsonObject& reply);

// The time allowed to apply an archive of `bytes`: a minute, and a second more per megabyte,
// so a large fleet's blueprint is not cut off halfway.
std::chrono::milliseconds applyTimeout(qint64 bytes);

// `base` with the path segments appended, each as one path component.
QUrl appended(QUrl base, const QStringList& segments);

} // namespace BackupHTTP

class HttpBackupControlPort final : public BackupControlPort {
public:
    HttpBackupControlPort(QUrl baseURL, QString peerUUID, QString bearer,
                          QNetworkAccessManager* session);
    QCoro::Task<QList<BackupUpload>> requestUpload(QString snapshotId,
                                                   QList<BackupObjectDecl> objects) override;
    QCoro::Task<BackupConfirm> confirmUpload(QString snapshotId, QStringList names) override;
    QCoro::Task<QList<BackupUpload>> requestRestore(QString snapshotId, QStringList names) override;

private:
    QCoro::Task<QJsonObject> post(QString operation, QJsonObject body);
    QUrl m_baseURL;
    QString m_peerUUID;
    QString m_bearer;
    QNetworkAccessManager* m_session;
};

class HttpBackupGuestPort final : public BackupGuestPort {
public:
    HttpBackupGuestPort(QUrl baseURL, QString secret, QNetworkAccessManager* session);
    QCoro::Task<BackupStaged> encryptBlueprint(QString recipient) override;
    QCoro::Task<void> put(QString stageId, QList<BackupUpload> uploads) override;
    QCoro::Task<QStringList> applyBlueprint(QByteArray archive) override;

private:
    QUrl m_baseURL;
    QString m_secret;
    QNetworkAccessManager* m_session;
};
