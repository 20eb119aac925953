#pragma once

// What the two ways of signing in share: the native way (the platform's own Sign in with Apple,
// which Linux does not have) and the web way (the account service's start page in the user's
// browser, which sends the browser back to the application through the "velmora" address
// scheme). The tokens and codes below are credentials: passed to the account service, never
// logged or shown.

#include "VelmoraAccessGate.h"

#include "core/Json.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

// The Apple step of the native way.
struct AppleAuthorization {
    QString identityToken;
    QString authorizationCode;
    QString rawNonce; // the nonce before hashing
    bool operator==(const AppleAuthorization&) const = default;
};

// The Apple step of the web way, from the callback address.
struct AppleWebSession {
    QString sessionToken;   // "token"
    QString peerIdentifier; // "uuid"
    QString publicURL;      // "url", or the default public address of the peer
    bool isNew = false;     // "is_new" was "1"
    bool operator==(const AppleWebSession&) const = default;
};

// What a callback address said: a session, or an error text.
struct AppleWebCallback {
    std::variant<AppleWebSession, QString> value;

    bool isSession() const { return std::holds_alternative<AppleWebSession>(value); }
    const AppleWebSession* session() const { return std::get_if<AppleWebSession>(&value); }
    const QString* error() const { return std::get_if<QString>(&value); }
    bool operator==(const AppleWebCallback&) const = default;
};

// The account service's answer to the native sign-in.
struct AppleSignInResult {
    QString sessionToken;                      // "session_token"
    QString accountId;                         // "account" → "id"
    QString peerIdentifier;                    // "peer" → "identifier"
    QString publicURL;                         // "peer" → "url_to_reach_host"
    bool emailVerified = false;                // "peer" → "email_verified", absent: false
    std::optional<QString> configForWireguard; // "config_for_wireguard"

    static AppleSignInResult fromJson(const core::json::Object& object);
    bool operator==(const AppleSignInResult&) const = default;
};

namespace AppleSignInCapability {
// Whether the native way can be offered. Linux has no platform Sign in with Apple, so this is
// always false and the web way is used.
bool isAvailable();
} // namespace AppleSignInCapability

namespace AppleSignInNonce {
// 32 bytes from the system's secure generator, as 64 lower-case hexadecimal digits.
QString generate();
// SHA-256 of the text's UTF-8 bytes, as 64 lower-case hexadecimal digits.
QString sha256Hex(const QString& text);
} // namespace AppleSignInNonce

namespace AppleWebSignIn {
inline const QString callbackScheme = QStringLiteral("velmora");
// The account service's public domain: a peer's public address is
// "https://<peer>-on.<domain>".
QString publicDomain();
// The start page: the base with "api/velmora/apple/start" appended, carrying the one-time
// `state` that the callback must bring back.
QUrl startURL(const QUrl& base, const QString& state);
// The "state" a callback address brings back; empty when it has none.
QString callbackState(const QUrl& url);
// Never fails: every problem becomes the error case. The values are checked before anything
// uses them: the token and the peer identifier keep to a safe set of characters and length
// (they end up in request headers and paths), and the public address must be
// "https://<name>-on.<public domain>".
AppleWebCallback parseCallback(const QUrl& url);
} // namespace AppleWebSignIn

namespace VelmoraSignInError {
// Said when the account service refused the sign-in's session while naming the project.
inline const QString sessionExpired =
    QStringLiteral("Your Apple sign-in has expired. Continue with Apple to sign in again.");
// Said when the account service refused this computer's saved sign-in.
inline const QString signedOut = QStringLiteral(
    "Velmora signed this computer out because its sign-in is no longer accepted. Sign in again "
    "to continue.");
// The text the sign-in sheet shows for a failure text; none for none or blank.
std::optional<QString> friendly(const std::optional<QString>& text);
} // namespace VelmoraSignInError

namespace VelmoraOnboarding {
VelmoraAccessGate gate(bool hasLink, bool hasPendingAppleAuthorization);
} // namespace VelmoraOnboarding
Q_DECLARE_METATYPE(AppleWebCallback)
