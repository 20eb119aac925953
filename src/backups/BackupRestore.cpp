/*
 * Restores the fleet blueprint from its cloud backup. The identity is read first, then the
 * encrypted file is located and downloaded, age decrypts it, and the archive goes to the guest,
 * whose list of applied entries is the result. Each stage needs the one before it and errors are
 * thrown, so the guest receives an archive only after decryption has succeeded. The address lookup
 * also serves the identity's own upload and recovery.
 */
#include "BackupRestore.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// The object name is used twice, in the request and to find its entry in the answer, so both must
// stay the same text.
const QString blueprintSnapshot = QStringLiteral("blueprint");
const QString blueprintObject = QStringLiteral("latest.enc");

[[noreturn]] void decryptFailed(const QString& text)
{
    throw BackupRestoreError::decryptFailed(text);
}

// A plain function, not a lambda: a lambda coroutine's captures die with the closure.
QCoro::Task<QByteArray> downloadFrom(QNetworkAccessManager* session, QString url)
{
    const QUrl address(url, QUrl::StrictMode);
    // Rejects text without a scheme before a request is made; the text itself goes into the error
    // as the missing object.
    if (!address.isValid() || address.scheme().isEmpty())
        throw BackupRestoreError::missingObject(url);
    QNetworkRequest request(address);
    request.setTransferTimeout(int(std::chrono::milliseconds(BackupHTTP::timeout).count()));
    // Finishing is announced by a signal of the reply, and the coroutine may continue inside it.
    // Deferred deletion keeps the reply alive until that signal has returned.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        session->get(request), [](QNetworkReply* r) { r->deleteLater(); });
    co_await qCoro(reply.get()).waitForFinished();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A missing status means the request ended without an HTTP answer. It is tested first because
    // toInt() would turn it into 0 and report a made-up HTTP status.
    if (!status.isValid())
        throw core::MessageError(reply->errorString());
    if (status.toInt() < 200 || status.toInt() > 299)
        throw BackupPortError::http(status.toInt(), QStringLiteral("download"));
    co_return reply->readAll();
}

} // namespace

// An entry with an empty address counts as absent, and the search goes on: of two entries with the
// same name, the first blank and the second filled, the second is returned. Callers decide what
// none means: an error for a blueprint or an upload, a plain false when recovering an identity.
std::optional<BackupUpload> firstAddressFor(const QList<BackupUpload>& list, const QString& name)
{
    for (const BackupUpload& entry : list) {
        if (entry.name == name && !entry.url.isEmpty())
            return entry;
    }
    return std::nullopt;
}

QCoro::Task<QByteArray> BackupRestore::decryptToArchive(AgeTools tools, QByteArray cipher,
                                                        QString identity)
{
    // age gets both inputs by path here, with nothing on standard input. The directory object is a
    // local of the coroutine, so it lasts across the wait for the tool.
    const PrivateScratch scratch(tools.scratchParent, QStringLiteral("restore-"));
    const QString identityFile = scratch.writeFile(QStringLiteral("id.txt"), identity.toUtf8());
    const QString archiveFile = scratch.writeFile(QStringLiteral("archive.age"), cipher);
    const QStringList arguments{QStringLiteral("-d"), QStringLiteral("-i"), identityFile,
                                archiveFile};
    auto running = runTool(tools, tools.age(), arguments, QByteArray(),
                           [](const QString& text) { decryptFailed(text); });
    const ToolRun run = co_await std::move(running);
    // The output is used only after this check, so a run that failed partway does not pass on a
    // partial archive.
    if (!run.ok)
        decryptFailed(run.failureMessage());
    co_return run.standardOutput;
}

BackupRestoreClient::BackupRestoreClient(std::shared_ptr<BackupControlPort> control,
                                         std::shared_ptr<BackupGuestPort> guest,
                                         BackupDownload download,
                                         BackupIdentityProvider identityProvider, AgeTools tools)
    : m_control(std::move(control))
    , m_guest(std::move(guest))
    , m_download(std::move(download))
    , m_identityProvider(std::move(identityProvider))
    , m_tools(std::move(tools))
{
}

QCoro::Task<QStringList> BackupRestoreClient::runBlueprintRestore() const
{
    auto reading = m_identityProvider();
    const std::optional<QString> identity = co_await std::move(reading);
    // Checked before the first request: without an identity the download could not be decrypted.
    if (!identity)
        throw BackupRestoreError::noIdentity();
    const QStringList names{blueprintObject};
    auto requesting = m_control->requestRestore(blueprintSnapshot, names);
    const QList<BackupUpload> downloads = co_await std::move(requesting);
    const std::optional<BackupUpload> latest = firstAddressFor(downloads, blueprintObject);
    if (!latest)
        throw BackupRestoreError::missingObject(blueprintObject);
    auto downloading = m_download(latest->url);
    const QByteArray cipher = co_await std::move(downloading);
    auto decrypting = BackupRestore::decryptToArchive(m_tools, cipher, *identity);
    const QByteArray archive = co_await std::move(decrypting);
    auto applying = m_guest->applyBlueprint(archive);
    co_return co_await std::move(applying);
}

BackupDownload BackupRestoreClient::sessionDownload(QNetworkAccessManager* session)
{
    // The closure only starts downloadFrom(), whose parameters live in its own coroutine frame.
    // The session is not owned and must outlive the downloads.
    return [session](QString url) { return downloadFrom(session, std::move(url)); };
}
