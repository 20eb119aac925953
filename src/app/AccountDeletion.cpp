/*
 * Deletes the stored cloud account with one HTTP request and reports the result as a
 * DeletionOutcome. The free deleteStoredAccount owns an AccountDeleter while awaiting it.
 * HttpAccountDeleter reads the credentials, has accountDeletionRequest build the request, then
 * sends it and turns the HTTP status into an outcome.
 */
#include "AccountDeletion.h"

#include "account-client/LiveVelmoraService.h"
#include "core/Json.h"
#include "platform/SecretStore.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace app {

namespace AccountDeletion {

QString builtInApiBase()
{
    return LiveVelmoraService::builtInProvisioningBaseURL().toString();
}

QUrl defaultProvisioningBaseURL(const std::optional<QString>& environmentValue)
{
    return LiveVelmoraService::defaultProvisioningBaseURL(environmentValue);
}

QUrl defaultProvisioningBaseURL()
{
    return LiveVelmoraService::defaultProvisioningBaseURL();
}

QNetworkRequest accountDeletionRequest(const VelmoraCredentials& credentials, const QUrl& baseURL)
{
    QUrl url = baseURL;
    QString path = baseURL.path(QUrl::FullyEncoded);
    // Base paths "/v1" and "/v1/" both lead to "/v1/api/velmora/peer/", and an empty path still
    // gets its leading slash.
    if (!path.endsWith(u'/'))
        path += u'/';
    path += u"api/velmora/peer/" +
            QString::fromLatin1(QUrl::toPercentEncoding(credentials.peerIdentifier));
    // TolerantMode keeps the percent sequences made above. The default DecodedMode would encode
    // their percent signs again, turning "a%2Fb" into "a%252Fb".
    url.setPath(path, QUrl::TolerantMode);
    QNetworkRequest request(url);
    request.setTransferTimeout(20000);
    // The request carries the credential: a redirect is answered as it is, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    if (credentials.sessionToken)
        request.setRawHeader("Authorization", "Bearer " + credentials.sessionToken->toUtf8());
    else if (credentials.adminPassword)
        request.setRawHeader("X-Admin-Password", credentials.adminPassword->toUtf8());
    return request;
}

// Taking the pointer by value moves it into the coroutine frame, so the deleter stays alive while
// the await is suspended.
QCoro::Task<LaunchReset::DeletionOutcome>
deleteStoredAccount(std::unique_ptr<AccountDeleter> deleter)
{
    if (!deleter)
        co_return LaunchReset::DeletionOutcome::failed(QStringLiteral("did not run"));
    try {
        co_return co_await deleter->deleteStoredAccount();
    } catch (const core::Error& error) {
        co_return LaunchReset::DeletionOutcome::failed(error.description());
    }
}

} // namespace AccountDeletion

HttpAccountDeleter::HttpAccountDeleter(std::shared_ptr<platform::SecretStore> secrets, QUrl baseURL)
    : m_secrets(std::move(secrets))
    , m_baseURL(std::move(baseURL))
{
}

QCoro::Task<LaunchReset::DeletionOutcome> HttpAccountDeleter::deleteStoredAccount()
{
    using LaunchReset::DeletionOutcome;
    const platform::SecretStore::ReadResult stored =
        m_secrets->read(VelmoraCredentials::service, VelmoraCredentials::account);
    // An absent entry is an outcome of its own, not a failure, and no request is sent for it.
    if (stored.status == platform::SecretStore::Status::NotFound)
        co_return DeletionOutcome::noAccount();
    if (stored.status == platform::SecretStore::Status::Failed)
        co_return DeletionOutcome::failed(u"stored sign-in unreadable: " + stored.error);
    VelmoraCredentials credentials;
    try {
        credentials = VelmoraCredentials::fromJson(stored.data);
    } catch (const core::Error& error) {
        co_return DeletionOutcome::failed(u"stored sign-in unreadable: " + error.description());
    }

    // Must be declared before the reply, so that it is destroyed after it: the manager is the
    // reply's parent and would otherwise delete the reply first, leaving the unique_ptr to delete
    // it again.
    QNetworkAccessManager network;
    const QNetworkRequest request = AccountDeletion::accountDeletionRequest(credentials, m_baseURL);
    std::unique_ptr<QNetworkReply> reply(network.deleteResource(request));
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without an HTTP response, as after a refused connection or a time-out, there is no status
    // code, and the network error text becomes the reason.
    if (!status.isValid())
        co_return DeletionOutcome::failed(reply->errorString());
    // The request deletes the peer, and so the public URL; the service confirms nothing more.
    const int code = status.toInt();
    // A 404 counts as success because the peer is already gone, so repeating a deletion that
    // worked does not fail. A redirect such as 302 falls through to "HTTP 302".
    if ((code >= 200 && code < 300) || code == 404)
        co_return DeletionOutcome::publicURLDeleted();
    co_return DeletionOutcome::failed(u"HTTP " + QString::number(code));
}

} // namespace app
