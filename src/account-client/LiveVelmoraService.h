#pragma once

// The account client over HTTP and JSON. It speaks to two endpoints:
//   - the cloud API of the account service, relative to `provisioningBaseURL`, authorised per
//     request with this computer's peer credential;
//   - the guest service's hosting and Live App endpoints, relative to `hostingBaseURL` (the
//     loopback bridge), authorised with the local API secret, which is read for every request
//     so that a secret regenerated while the application runs is used from then on.
//
// Every request is built in one of the request forms below and sent through `perform`, which
// turns every failure into a LiveVelmoraError. Nothing here retries; the two waits (the tunnel's
// first handshake and a Live App job) are bounded and sleep on the injected sleeper.
//
// The service lives on the thread that owns its transport; requests may overlap, so an
// operation reads the state it needs again after each await.

#include "LiveVelmoraError.h"
#include "VelmoraBackupDelegate.h"
#include "VelmoraCredentials.h"
#include "VelmoraService.h"
#include "VelmoraTransport.h"

#include "core/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace core {
class Clock;
class Sleeper;
} // namespace core

namespace velmorawire {
struct HostingStatus;
}

class LiveVelmoraService final : public VelmoraService {
public:
    using SecretProvider = std::function<QString()>;

    // Tests the given Runners on the cloud fallback at `sidecarBase` (sending `secret` with
    // every probe), in the scope `pocId`; one result per Runner id, in order; never throws.
    using StandbyTester = std::function<QCoro::Task<QList<LiveAppStandbyTest>>(
        QUrl sidecarBase, QString secret, QStringList runnerIds, QString pocId)>;

    // What the service needs beyond its addresses. The sleeper and the clock are required;
    // without a standby tester every Runner is reported not ready; without a backup delegate
    // the backup operations fail as not available.
    struct Environment {
        core::Sleeper* sleeper = nullptr; // required, not owned
        core::Clock* clock = nullptr;     // required, not owned
        StandbyTester standbyTester;
        std::shared_ptr<VelmoraBackupDelegate> backup;
    };

    // The credential of one cloud request.
    struct ProvisioningAuth {
        enum class Kind { adminPassword, bearer };
        Kind kind;
        QString value; // a secret: never logged
        static ProvisioningAuth admin(QString password) { return {Kind::adminPassword, password}; }
        static ProvisioningAuth bearer(QString token) { return {Kind::bearer, token}; }
    };

    // `credentialStore` is used only when `persistCredentials` is true (it may then not be
    // null). The transport sends every request.
    LiveVelmoraService(QUrl provisioningBaseURL, QUrl hostingBaseURL, SecretProvider hostingSecret,
                       bool persistCredentials,
                       std::shared_ptr<VelmoraCredentialStore> credentialStore,
                       VelmoraTransport transport, Environment environment);

    const QUrl& provisioningBaseURL() const { return m_provisioningBaseURL; }
    const QUrl& hostingBaseURL() const { return m_hostingBaseURL; }

    // The cloud API base the application uses: "VELMORA_API_BASE", trimmed, when it is an https
    // address or a plain-http address of a loopback host; else the build's own address.
    static QUrl defaultProvisioningBaseURL();
    static QUrl defaultProvisioningBaseURL(const std::optional<QString>& environmentValue);
    static QUrl builtInProvisioningBaseURL();
    static inline const char* apiBaseVariable = "VELMORA_API_BASE";
    static inline const QByteArray userAgent = QByteArrayLiteral("VelmoraMac/1.0");
    static inline const QByteArray provisioningUserAgent = QByteArrayLiteral("TarnwickMac/1.0");

    // The request forms. `path` begins with "/"; each variable piece must already be one
    // encoded segment (see pathSegment).
    // Cloud form: "Content-Type" and "User-Agent", then the credential header, 20 seconds.
    VelmoraRequest cloudRequest(const QByteArray& method, const QString& path,
                                const std::optional<ProvisioningAuth>& auth) const;
    // A cloud request without any header.
    VelmoraRequest bareCloudRequest(const QByteArray& method, const QString& path) const;
    // Guest form: "X-Tarnwick-Secret" and "Content-Type"; 180 seconds for a path ending in
    // "/velmora/connect", else 20.
    VelmoraRequest guestRequest(const QByteArray& method, const QString& path) const;
    static void setJsonBody(VelmoraRequest& request, const QJsonObject& body);
    // One path segment for a variable piece: everything outside the unreserved characters
    // percent-encoded, "/" included.
    static QString pathSegment(const QString& piece);
    // The same for an identifier that must name one thing: empty, ".", ".." and anything with a
    // "/" are refused with `server` "<what> is not valid.".
    static QString identifierSegment(const QString& piece, const QString& what);

    // Sends the request. The status is not judged here. A LiveVelmoraError of the transport
    // passes unchanged; any other failure becomes `network` with its description.
    QCoro::Task<VelmoraResponse> perform(VelmoraRequest request) const;

    // The usual reading of an answer: a status outside 200…299 is `server` with serverMessage;
    // a body that does not read as T is `invalidResponse`.
    template <typename T> static T read(const VelmoraResponse& response)
    {
        requireSuccess(response);
        return decode<T>(response.body);
    }
    template <typename T> static T decode(const QByteArray& body)
    {
        try {
            return T::fromJson(core::json::Object::parse(body));
        } catch (const core::json::DecodingError&) {
            throw LiveVelmoraError::invalidResponse();
        }
    }
    static void requireSuccess(const VelmoraResponse& response);

    // The user text of a refused request: the body's "message", else its "error", else
    // "Request failed (HTTP <status>).".
    static QString serverMessage(const QByteArray& body, int status);
    // The peer identifier made from a project name ("My Cool App!!" → "my-cool-app"); throws
    // `server` when it is not 3 to 20 characters long.
    static QString projectIdentifier(const QString& projectName);
    // The tunnel address of a WireGuard configuration (its "Address" line, before any "/"), or
    // "connected" when it has none.
    static QString address(const QString& configuration);
    // The peer identifier in a public address: the host's text before the first "-on.".
    static std::optional<QString> peerIdentifier(const QString& publicURL);

    // What the operations keep between calls.
    const std::optional<QString>& accountEmail() const { return m_accountEmail; }
    const std::optional<QString>& pendingConfiguration() const { return m_pendingConfiguration; }
    const std::optional<VelmoraCredentials>& activeCredentials() const
    {
        return m_activeCredentials;
    }

    // Sign-in and the public link.
    QCoro::Task<QString> createAccount(QString email) override;
    QCoro::Task<VelmoraLink> signInWithApple(AppleAuthorization authorization,
                                             QString project) override;
    QCoro::Task<VelmoraLink> finalizeWebAppleSignIn(AppleWebSession session,
                                                    QString project) override;
    QCoro::Task<VelmoraLink> createLink(QString project) override;
    QCoro::Task<VelmoraLink> renameLink(VelmoraLink link, QString project) override;
    QCoro::Task<> retire(VelmoraLink link) override;

    // The secure connection inside the guest.
    QCoro::Task<> applySecureConnection(VelmoraLink link) override;
    QCoro::Task<QString> probeConnection(VelmoraLink link) override;
    QCoro::Task<std::optional<bool>> connectionActive() override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> endSession() override;
    QStringList secretsInUse() const override;

    // Live App.
    QCoro::Task<std::optional<LiveAppSidecar>> setLiveAppEnabled(bool enabled, bool hasDocker,
                                                                 VelmoraLink link) override;
    QCoro::Task<> stageLiveAppRunners(LiveAppRunners runners, LiveAppSidecar sidecar,
                                      VelmoraLink link) override;
    QCoro::Task<> stopLiveAppSync(VelmoraLink link) override;
    QCoro::Task<> runLiveAppFailback(LiveAppRunners runners, LiveAppSidecar sidecar,
                                     VelmoraLink link) override;
    QCoro::Task<> setLiveAppFailbackPending(bool pending, LiveAppRunners runners,
                                            VelmoraLink link) override;
    QCoro::Task<std::optional<bool>> liveAppFailbackPending(VelmoraLink link) override;
    QCoro::Task<QStringList> liveAppBlockingVars(QString bucketId) override;
    QCoro::Task<> setGuestLiveAppFailbackPending(bool pending, VelmoraLink link) override;
    QCoro::Task<std::optional<LiveAppSyncReport>> liveAppSyncReport() override;
    QCoro::Task<QList<LiveAppStandbyTest>> testLiveAppStandby(LiveAppSidecar sidecar,
                                                              QStringList runnerIds) override;
    // How long a Live App job is waited for, and the pause between two asks.
    static constexpr std::chrono::seconds liveAppJobDeadline{900};
    static constexpr std::chrono::seconds liveAppJobPause{2};

    // The project mailbox, ports, the default port and terminal access.
    QCoro::Task<ProjectEmail> projectEmail(VelmoraLink link) override;
    QCoro::Task<> setProjectEmailEnabled(bool enabled, VelmoraLink link) override;
    QCoro::Task<> regenerateProjectEmail(VelmoraLink link) override;
    QCoro::Task<> setGuestProjectEmail(ProjectEmail mailbox) override;
    using VelmoraService::reservePort; // the form without a peer keeps the default
    QCoro::Task<PortReservation> reservePort(QString peerId, std::optional<QString> adminPassword,
                                             qint64 containerPort, QString proto,
                                             std::optional<QString> label) override;
    QCoro::Task<bool> releasePort(QString peerId, qint64 port, QString proto) override;
    QCoro::Task<std::optional<VelmoraDefaultPort>> fetchDefaultPort(VelmoraLink link) override;
    QCoro::Task<> setDefaultPort(VelmoraLink link, QString peerId, qint64 port) override;
    QCoro::Task<> clearDefaultPort(VelmoraLink link) override;
    QCoro::Task<bool> terminalAccessGranted(VelmoraLink link) override;

    // Guest code, public host, template run report and backups.
    QCoro::Task<std::optional<QString>> guestCodeVersion() override;
    QCoro::Task<> reloadGuestCode() override;
    QCoro::Task<bool> setGuestPublicHost(QString host) override;
    QCoro::Task<> reportTemplateRun(QString templateId, bool ok) override;
    QCoro::Task<BackupRunResult> runBlueprintBackup(VelmoraLink link) override;
    QCoro::Task<QStringList> restoreBlueprint(VelmoraLink link) override;
    QCoro::Task<> backUpBackupIdentity(VelmoraLink link, QString phrase) override;
    QCoro::Task<bool> recoverBackupIdentity(VelmoraLink link, QString phrase) override;

    // Texts shared by several operations.
    static inline const QString noCredentialText =
        QStringLiteral("No saved credential for this public URL.");

private:
    VelmoraRequest makeRequest(const QUrl& base, const QByteArray& method,
                               const QString& path) const;

    // The credential of the peer `peer` (the peer identifier of a link's public address): the
    // active credential, else the saved one, else the guest's stored admin credential, each
    // only when it belongs to that peer.
    QCoro::Task<VelmoraCredentials> credentialsFor(std::optional<QString> peer);
    QCoro::Task<VelmoraCredentials> credentials(VelmoraLink link);
    // The credential kind a credential allows: the session token, else the admin password.
    static std::optional<ProvisioningAuth> authOf(const VelmoraCredentials& credentials);
    // The link's credential and its kind; `server` noCredentialText when it has neither.
    QCoro::Task<std::pair<VelmoraCredentials, ProvisioningAuth>> cloudAuth(VelmoraLink link);
    // Saves (when persisting) and then makes the credential active. The keyring is asked off
    // the GUI thread: it may wait on an unlock prompt.
    QCoro::Task<> adopt(VelmoraCredentials credentials);
    // The keyring item of the credential, read, written and removed off the GUI thread.
    QCoro::Task<std::optional<VelmoraCredentials>> loadSaved() const;
    QCoro::Task<> saveCredentials(VelmoraCredentials credentials);
    QCoro::Task<> clearSaved();

    QCoro::Task<std::pair<QString, QString>> renamePeer(QString currentIdentifier,
                                                        ProvisioningAuth auth,
                                                        QString newIdentifier);
    QCoro::Task<> deletePeer(QString identifier, ProvisioningAuth auth);
    QCoro::Task<QString> fetchWireGuardConfiguration(QString identifier, ProvisioningAuth auth);
    QCoro::Task<> disconnectHosting();
    QCoro::Task<velmorawire::HostingStatus> hostingStatus();
    QCoro::Task<std::optional<LiveAppSidecar>> pollLiveAppJob(QString jobId,
                                                              VelmoraCredentials credentials);
    QCoro::Task<> postLiveAppRunners(QString path, LiveAppRunners runners,
                                     LiveAppSidecar sidecar);
    // The backup delegate's account access for the link; throws `server` `noSession` without
    // a session token.
    QCoro::Task<VelmoraBackupAccess> backupAccess(VelmoraLink link, QString noSession);

    core::Sleeper& sleeper() const;
    core::Clock& clock() const;

    QUrl m_provisioningBaseURL;
    QUrl m_hostingBaseURL;
    SecretProvider m_hostingSecret;
    bool m_persistCredentials;
    std::shared_ptr<VelmoraCredentialStore> m_credentialStore;
    VelmoraTransport m_transport;
    Environment m_environment;

    std::optional<QString> m_accountEmail;
    std::optional<QString> m_pendingConfiguration;
    std::optional<VelmoraCredentials> m_activeCredentials;
};
