/*
 * Carries out the backup's calls to the account and guest services as HTTP POSTs. A port method
 * builds the body, appended() the address, and postJSON sends them and turns a bad status into an
 * exception; uploadList, stagedFrom or toInt then check the reply before it becomes a struct.
 * applyBlueprint sends raw bytes instead of JSON, so it makes its own request and reads the status
 * itself. Both ports only borrow the network manager, which must outlive them and their running
 * calls.
 */
#include "BackupTransport.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cmath>
#include <memory>

namespace {

// The coroutine may resume while the reply is still delivering its finished signal, when deleting
// it at once is not allowed; deleteLater() waits for the event loop.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
using Reply = std::unique_ptr<QNetworkReply, DeleteLater>;

const QByteArray secretHeader = QByteArrayLiteral("X-Tarnwick-Secret");

// Text that is no JSON, or JSON with an array on top, gives an empty object, so callers meet
// missing keys and need no separate parse error.
QJsonObject objectOf(const QByteArray& data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    return document.isObject() ? document.object() : QJsonObject();
}

// The status of a finished reply, 0 without one; a transport failure throws.
int statusOf(QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An HTTP error such as 404 still has a status and goes back to the caller, who can read its
    // body. Without any status, as after a refused connection, only the network's own text is left
    // to report.
    if (!status.isValid())
        throw core::MessageError(reply.errorString());
    return status.toInt();
}

QString textOf(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// Gives each name its own object: "a" and "b" become [{"name":"a"},{"name":"b"}].
QJsonArray namesArray(const QStringList& names)
{
    QJsonArray objects;
    for (const QString& name : names)
        objects.append(QJsonObject{{QStringLiteral("name"), name}});
    return objects;
}

} // namespace

namespace BackupHTTP {

// Everything but the session is taken by value, so it lives in the coroutine while the request is
// under way. The session is a reference and must stay alive until the reply is in.
QCoro::Task<QJsonObject> postJSON(QNetworkAccessManager& session, QUrl url,
                                  QMap<QByteArray, QByteArray> headers, QJsonObject body)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(std::chrono::milliseconds(timeout).count()));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    const Reply reply(session.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    co_await qCoro(reply.get()).waitForFinished();
    const int status = statusOf(*reply);
    const QJsonObject object = objectOf(reply->readAll());
    if (status < 200 || status > 299) {
        QString message = textOf(object, QStringLiteral("error"));
        // "message" is read only when "error" is missing or not a text; an "error" that is an
        // empty text stays the answer.
        if (message.isEmpty() && !object.value(QStringLiteral("error")).isString())
            message = textOf(object, QStringLiteral("message"));
        // This holds for every call that goes through here, the guest's encrypt and put included.
        // applyBlueprint does not, and reports a 409 as a plain HTTP error.
        if (status == 409)
            throw BackupPortError::quotaExceeded(message);
        throw BackupPortError::http(status, message);
    }
    co_return object;
}

std::optional<qint64> toInt(const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    if (!value.isDouble())
        return std::nullopt;
    // Cuts toward zero: 12.9 becomes 12 and -3.7 becomes -3. Negative numbers pass, so a caller
    // that needs a size of 0 or more must check it.
    const double number = std::trunc(value.toDouble());
    // The bound lies just below 2^53 (about 9.007e15), up to which a double holds each whole
    // number exactly. It also keeps the cast below within qint64, as a cast out of range is
    // undefined.
    if (!std::isfinite(number) || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return static_cast<qint64>(number);
}

// The result keeps the reply's order and any duplicates. Since unusable elements are dropped, it
// can be shorter than what was asked for, so match it by name and not by position.
QList<BackupUpload> uploadList(const QJsonObject& reply, const QString& key)
{
    const QJsonValue value = reply.value(key);
    const auto fail = [&key] { return BackupPortError::badResponse(u"no " + key + u"[]"); };
    if (!value.isArray())
        throw fail();
    QList<BackupUpload> result;
    for (const QJsonValue& element : value.toArray()) {
        // An element that is no object refuses the whole list, even after good ones; an object
        // with a missing name or address is only skipped below.
        if (!element.isObject())
            throw fail();
        const QJsonObject object = element.toObject();
        const QJsonValue name = object.value(QStringLiteral("name"));
        const QJsonValue url = object.value(QStringLiteral("url"));
        if (name.isString() && url.isString() && !url.toString().isEmpty())
            result.append({name.toString(), url.toString()});
    }
    return result;
}

BackupStaged stagedFrom(const QJsonObject& reply)
{
    const QJsonValue stageId = reply.value(QStringLiteral("stageId"));
    const QJsonValue snapshotId = reply.value(QStringLiteral("snapshotId"));
    const QJsonValue objects = reply.value(QStringLiteral("objects"));
    bool shaped = stageId.isString() && snapshotId.isString() && objects.isArray();
    // The elements are checked before any field is read, so one that is no object gives "encrypt
    // shape" even when an earlier object lacks its name.
    if (shaped) {
        for (const QJsonValue& element : objects.toArray())
            shaped = shaped && element.isObject();
    }
    if (!shaped)
        throw BackupPortError::badResponse(QStringLiteral("encrypt shape"));
    BackupStaged staged{stageId.toString(), snapshotId.toString(), {}};
    for (const QJsonValue& element : objects.toArray()) {
        const QJsonObject object = element.toObject();
        const QJsonValue name = object.value(QStringLiteral("name"));
        const std::optional<qint64> bytes = toInt(object.value(QStringLiteral("bytes")));
        const QJsonValue sha256 = object.value(QStringLiteral("sha256"));
        // Unlike uploadList, one bad object refuses the reply: a dropped one would leave a staged
        // file out of the backup unnoticed. Empty texts still pass.
        if (!name.isString() || !bytes || !sha256.isString())
            throw BackupPortError::badResponse(QStringLiteral("malformed staged object"));
        staged.objects.append({name.toString(), *bytes, sha256.toString()});
    }
    return staged;
}

std::chrono::milliseconds applyTimeout(qint64 bytes)
{
    constexpr qint64 megabyte = 1'000'000;
    // Whole megabytes only: 2,500,000 bytes give 60 + 2 = 62 seconds, 999,999 bytes stay at 60. A
    // negative size counts as 0.
    const qint64 extraSeconds = std::max<qint64>(0, bytes) / megabyte;
    return std::chrono::milliseconds(timeout) + std::chrono::seconds(extraSeconds);
}

QUrl appended(QUrl base, const QStringList& segments)
{
    QString path = base.path(QUrl::FullyEncoded);
    // With or without a final slash the base gives the same address, and an empty path starts at
    // the root.
    if (!path.endsWith(u'/'))
        path += u'/';
    QStringList encoded;
    // A slash inside a segment is escaped and cannot split it: "/v1" with "api" and "a/b" gives
    // "/v1/api/a%2Fb".
    for (const QString& segment : segments)
        encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    // The path is already encoded. setPath's default mode would take it as plain text and turn
    // each % into %25.
    base.setPath(path + encoded.join(u'/'), QUrl::StrictMode);
    return base;
}

} // namespace BackupHTTP

HttpBackupControlPort::HttpBackupControlPort(QUrl baseURL, QString peerUUID, QString bearer,
                                             QNetworkAccessManager* session)
    : m_baseURL(std::move(baseURL))
    , m_peerUUID(std::move(peerUUID))
    , m_bearer(std::move(bearer))
    , m_session(session)
{
}

// The shared way to the account service: the operation becomes the last part of
// api/velmora/peer/<peer>/backup/<operation>, and the session token goes along as a bearer token.
QCoro::Task<QJsonObject> HttpBackupControlPort::post(QString operation, QJsonObject body)
{
    const QStringList segments{QStringLiteral("api"),    QStringLiteral("velmora"),
                               QStringLiteral("peer"),   m_peerUUID,
                               QStringLiteral("backup"), operation};
    const QUrl url = BackupHTTP::appended(m_baseURL, segments);
    const QMap<QByteArray, QByteArray> headers{
        {QByteArrayLiteral("Authorization"), "Bearer " + m_bearer.toUtf8()}};
    auto posting = BackupHTTP::postJSON(*m_session, url, headers, std::move(body));
    co_return co_await std::move(posting);
}

// Declares names and sizes only. The reply's "uploads" have the type that the guest port's put()
// takes.
QCoro::Task<QList<BackupUpload>>
HttpBackupControlPort::requestUpload(QString snapshotId, QList<BackupObjectDecl> objects)
{
    QJsonArray declared;
    for (const BackupObjectDecl& object : objects)
        declared.append(QJsonObject{{QStringLiteral("name"), object.name},
                                    {QStringLiteral("bytes"), object.bytes}});
    const QJsonObject body{{QStringLiteral("snapshotId"), snapshotId},
                           {QStringLiteral("objects"), declared}};
    auto posting = post(QStringLiteral("request-upload"), body);
    const QJsonObject reply = co_await std::move(posting);
    co_return BackupHTTP::uploadList(reply, QStringLiteral("uploads"));
}

QCoro::Task<BackupConfirm> HttpBackupControlPort::confirmUpload(QString snapshotId,
                                                                QStringList names)
{
    const QJsonObject body{{QStringLiteral("snapshotId"), snapshotId},
                           {QStringLiteral("objects"), namesArray(names)}};
    auto posting = post(QStringLiteral("confirm-upload"), body);
    const QJsonObject reply = co_await std::move(posting);
    // A missing or unusable "usedBytes" becomes 0 and is no failure; the 2xx status alone confirms
    // the upload, so 0 can also mean that the figure is unknown.
    co_return BackupConfirm{
        BackupHTTP::toInt(reply.value(QStringLiteral("usedBytes"))).value_or(0)};
}

QCoro::Task<QList<BackupUpload>> HttpBackupControlPort::requestRestore(QString snapshotId,
                                                                       QStringList names)
{
    const QJsonObject body{{QStringLiteral("snapshotId"), snapshotId},
                           {QStringLiteral("objects"), namesArray(names)}};
    auto posting = post(QStringLiteral("restore"), body);
    const QJsonObject reply = co_await std::move(posting);
    // Downloads come in the same form as uploads, under their own key.
    co_return BackupHTTP::uploadList(reply, QStringLiteral("downloads"));
}

HttpBackupGuestPort::HttpBackupGuestPort(QUrl baseURL, QString secret,
                                         QNetworkAccessManager* session)
    : m_baseURL(std::move(baseURL))
    , m_secret(std::move(secret))
    , m_session(session)
{
}

// The guest does the encrypting for `recipient`; what comes back is the description of the staged
// files, not their content. Its stageId is how put() names the stage.
QCoro::Task<BackupStaged> HttpBackupGuestPort::encryptBlueprint(QString recipient)
{
    const QUrl url =
        BackupHTTP::appended(m_baseURL, {QStringLiteral("backup"), QStringLiteral("blueprint"),
                                         QStringLiteral("encrypt")});
    const QMap<QByteArray, QByteArray> headers{{secretHeader, m_secret.toUtf8()}};
    const QJsonObject body{{QStringLiteral("recipient"), recipient}};
    auto posting = BackupHTTP::postJSON(*m_session, url, headers, body);
    const QJsonObject reply = co_await std::move(posting);
    co_return BackupHTTP::stagedFrom(reply);
}

QCoro::Task<void> HttpBackupGuestPort::put(QString stageId, QList<BackupUpload> uploads)
{
    QJsonArray list;
    for (const BackupUpload& upload : uploads)
        list.append(QJsonObject{{QStringLiteral("name"), upload.name},
                                {QStringLiteral("url"), upload.url}});
    const QUrl url =
        BackupHTTP::appended(m_baseURL, {QStringLiteral("backup"), QStringLiteral("put")});
    const QMap<QByteArray, QByteArray> headers{{secretHeader, m_secret.toUtf8()}};
    const QJsonObject body{{QStringLiteral("stageId"), stageId}, {QStringLiteral("uploads"), list}};
    auto posting = BackupHTTP::postJSON(*m_session, url, headers, body);
    // The reply's body is ignored, so any 2xx counts as done; awaiting is what brings a failure to
    // the caller.
    co_await std::move(posting);
}

QCoro::Task<QStringList> HttpBackupGuestPort::applyBlueprint(QByteArray archive)
{
    QNetworkRequest request(
        BackupHTTP::appended(m_baseURL, {QStringLiteral("backup"), QStringLiteral("blueprint"),
                                         QStringLiteral("apply")}));
    // Uses the limit that grows with the archive, where the other calls have a fixed minute.
    request.setTransferTimeout(int(BackupHTTP::applyTimeout(archive.size()).count()));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/octet-stream"));
    request.setRawHeader(secretHeader, m_secret.toUtf8());
    const Reply reply(m_session->post(request, archive));
    co_await qCoro(reply.get()).waitForFinished();
    const int status = statusOf(*reply);
    const QJsonObject object = objectOf(reply->readAll());
    // Only "error" is read here; a reply with just "message" gives an empty text.
    if (status < 200 || status > 299)
        throw BackupPortError::http(status, textOf(object, QStringLiteral("error")));
    QStringList entries;
    const QJsonValue value = object.value(QStringLiteral("entries"));
    if (value.isArray()) {
        for (const QJsonValue& entry : value.toArray()) {
            // One entry that is no text empties the whole list, so a partial list is never passed
            // off as complete. The blueprint was still accepted: an empty result is not a failure.
            if (!entry.isString())
                co_return QStringList();
            entries.append(entry.toString());
        }
    }
    co_return entries;
}
