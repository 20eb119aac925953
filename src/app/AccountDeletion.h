#pragma once

#include "LaunchReset.h"

#include "account-client/VelmoraCredentials.h"

#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class SecretStore;
}

namespace app {

using ::VelmoraCredentials;

// Deleting the user's cloud account during a reset: the one call the reset makes of the cloud
// account side. The reset talks only to this interface.
class AccountDeleter {
public:
    virtual ~AccountDeleter() = default;
    // Never throws: every failure is a `failed` outcome with its reason.
    virtual QCoro::Task<LaunchReset::DeletionOutcome> deleteStoredAccount() = 0;
};

namespace AccountDeletion {

// The account service's own address, used when the environment names none.
QString builtInApiBase();

// The cloud account client's base address (LiveVelmoraService::defaultProvisioningBaseURL).
QUrl defaultProvisioningBaseURL(const std::optional<QString>& environmentValue);
QUrl defaultProvisioningBaseURL();

// DELETE <base>/api/velmora/peer/<peer identifier> (the identifier percent-encoded as one path
// segment), 20-second time-out, no body, and one credential header: "Authorization: Bearer
// <session token>" when a token is stored, else "X-Admin-Password" when a password is stored.
QNetworkRequest accountDeletionRequest(const VelmoraCredentials& credentials, const QUrl& baseURL);

// Runs `deleter` to its end, keeping it alive meanwhile. Never throws: a deleter that fails
// anyway gives a `failed` outcome with its reason, a missing one `failed` "did not run".
QCoro::Task<LaunchReset::DeletionOutcome>
deleteStoredAccount(std::unique_ptr<AccountDeleter> deleter);

} // namespace AccountDeletion

// The minimal HTTP implementation: reads the stored credentials from the keyring and sends
// the deletion request. Made and used on one thread.
class HttpAccountDeleter final : public AccountDeleter {
public:
    HttpAccountDeleter(std::shared_ptr<platform::SecretStore> secrets, QUrl baseURL);
    QCoro::Task<LaunchReset::DeletionOutcome> deleteStoredAccount() override;

private:
    std::shared_ptr<platform::SecretStore> m_secrets;
    QUrl m_baseURL;
};

} // namespace app
