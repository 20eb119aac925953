/*
 * Carries this computer's backup identity to the cloud and back, encrypted under a key derived
 * from the recovery phrase. Backing up reads the identity, wraps it, asks for an upload address,
 * sends the bytes and confirms them; recovering asks for a download address, fetches, unwraps and
 * installs last. Storage and network are reached through the port and functions given to the
 * constructor, and no result is kept between calls. A step that throws ends the run, so the steps
 * after it do not happen.
 */
#include "BackupIdentitySync.h"

#include "BackupRecovery.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
// Both directions use these two names, in the request and when picking the address out of the
// answer. After a rename, copies uploaded under the old name would no longer be found.
const QString identitySnapshot = QStringLiteral("identity");
const QString identityObject = QStringLiteral("backup-identity.age");

// A plain function, not a lambda: a lambda coroutine's captures die with the closure.
QCoro::Task<void> uploadTo(QNetworkAccessManager* session, QString url, QByteArray bytes)
{
    const QUrl address(url, QUrl::StrictMode);
    // A relative text such as "a/b" is a valid QUrl with no scheme, so the validity test alone
    // would let it through.
    if (!address.isValid() || address.scheme().isEmpty())
        throw BackupRestoreError::missingObject(url);
    QNetworkRequest request(address);
    request.setTransferTimeout(int(std::chrono::milliseconds(BackupHTTP::timeout).count()));
    request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
    // The coroutine may resume from inside a signal of the reply, where deleting it at once is not
    // allowed; deleteLater() leaves that to the event loop.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        session->put(request, bytes), [](QNetworkReply* r) { r->deleteLater(); });
    co_await qCoro(reply.get()).waitForFinished();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without an HTTP status no server answered, for example after a timeout, so the network error
    // text is reported instead.
    if (!status.isValid())
        throw core::MessageError(reply->errorString());
    if (status.toInt() < 200 || status.toInt() > 299)
        throw BackupPortError::http(status.toInt(), QStringLiteral("identity upload"));
}
} // namespace

BackupIdentitySync::BackupIdentitySync(std::shared_ptr<BackupControlPort> control,
                                       BackupUploadBytes upload, BackupDownload download,
                                       BackupIdentityProvider identityProvider,
                                       BackupInstallIdentity installIdentity, AgeTools tools)
    : m_control(std::move(control))
    , m_upload(std::move(upload))
    , m_download(std::move(download))
    , m_identityProvider(std::move(identityProvider))
    , m_installIdentity(std::move(installIdentity))
    , m_tools(std::move(tools))
{
}

QCoro::Task<void> BackupIdentitySync::backUpIdentity(QString phrase) const
{
    auto reading = m_identityProvider();
    const std::optional<QString> identity = co_await std::move(reading);
    if (!identity)
        throw BackupRestoreError::noIdentity();
    auto wrapping = BackupRecovery::wrapIdentity(m_tools, *identity, phrase);
    const QByteArray wrapped = co_await std::move(wrapping);
    // The declared size is that of the encrypted bytes, not of the identity text, so wrapping has
    // to come before the request.
    const QList<BackupObjectDecl> declared{{identityObject, qint64(wrapped.size())}};
    auto requesting = m_control->requestUpload(identitySnapshot, declared);
    const QList<BackupUpload> uploads = co_await std::move(requesting);
    const std::optional<BackupUpload> target = firstAddressFor(uploads, identityObject);
    if (!target)
        throw BackupClientError::missingUploadURL(identityObject);
    auto uploading = m_upload(target->url, wrapped);
    co_await std::move(uploading);
    const QStringList names{identityObject};
    // Reached only when the upload threw nothing, so a failed PUT is not confirmed.
    auto confirming = m_control->confirmUpload(identitySnapshot, names);
    co_await std::move(confirming);
}

QCoro::Task<bool> BackupIdentitySync::recoverIdentity(QString phrase) const
{
    const QStringList names{identityObject};
    auto requesting = m_control->requestRestore(identitySnapshot, names);
    const QList<BackupUpload> downloads = co_await std::move(requesting);
    const std::optional<BackupUpload> source = firstAddressFor(downloads, identityObject);
    if (!source)
        co_return false;
    auto downloading = m_download(source->url);
    const QByteArray wrapped = co_await std::move(downloading);
    auto unwrapping = BackupRecovery::unwrapIdentity(m_tools, wrapped, phrase);
    const QString identity = co_await std::move(unwrapping);
    // Unwrapping has already checked that the text is an age identity, so a failed decryption
    // leaves the stored identity untouched.
    auto installing = m_installIdentity(identity);
    co_await std::move(installing);
    co_return true;
}

BackupUploadBytes BackupIdentitySync::sessionUpload(QNetworkAccessManager* session)
{
    // The closure holds the bare session pointer without owning it: the session must outlive the
    // returned function and the uploads it starts.
    return [session](QString url, QByteArray bytes) {
        return uploadTo(session, std::move(url), std::move(bytes));
    };
}
