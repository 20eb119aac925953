#pragma once

// The account client over HTTP and JSON. It speaks to two endpoints:
//   - the cloud API of the account service, relative to `provisioningBaseURL`, authorised per
//     request with this computer's peer credential;
//   - the guest service's hosting and Live App endpoints, relative to `hostingBaseURL` (the
//     loopback bridge), authorised with the local API secret, which is read for every request
//     so that a secret regenerated while the application runs is used from then on.
//
// Every request is built in one of the request forms below and sent through `perform`, which
// turns every failure into a LiveVelmoraError. Nothing here retries.
//
// The service lives on the thread that owns its transport; requests may overlap, so an
// operation reads the state it needs again after each await.

#include "LiveVelmoraError.h"
#include "VelmoraCredentials.h"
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

class LiveVelmoraService {
public:
    using SecretProvider = std::function<QString()>;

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
                       VelmoraTransport transport);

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

private:
    VelmoraRequest makeRequest(const QUrl& base, const QByteArray& method,
                               const QString& path) const;

    QUrl m_provisioningBaseURL;
    QUrl m_hostingBaseURL;
    SecretProvider m_hostingSecret;
    bool m_persistCredentials;
    std::shared_ptr<VelmoraCredentialStore> m_credentialStore;
    VelmoraTransport m_transport;

    std::optional<QString> m_accountEmail;
    std::optional<QString> m_pendingConfiguration;
    std::optional<VelmoraCredentials> m_activeCredentials;
};
