/*
 * Builds the address that starts a web sign-in with Apple, and turns the callback address that
 * comes back into a session or an error text. The callback's values are untrusted input: token,
 * peer identifier and public address must each match a strict pattern before a session is made
 * from them. The rest stands alone: reading a sign-in result from JSON, making and hashing nonces,
 * rewording errors for the user and choosing the onboarding step. Nothing here keeps state between
 * calls.
 */
#include "AppleSignIn.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

#ifndef VELMORA_PUBLIC_DOMAIN
#error "VELMORA_PUBLIC_DOMAIN must be set by the build"
#endif

namespace {

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// A session token goes into an Authorization header: no blanks, no line breaks, bounded.
bool isSafeToken(const QString& token)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._~+/=-]{8,4096}$"));
    return allowed.match(token).hasMatch();
}

// A peer identifier becomes a path segment and the first label of a host name.
bool isSafePeer(const QString& peer)
{
    // One to 63 characters, the limit of a DNS label, with no hyphen at either end: "a-1" passes,
    // "-a" does not.
    static const QRegularExpression allowed(QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$"));
    return allowed.match(peer).hasMatch();
}

bool isPublicAddress(const QString& address)
{
    // The domain is escaped so that its dots match only dots. A port, a query or any path beyond a
    // single slash fails.
    static const QRegularExpression allowed(
        QStringLiteral("^https://[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?-on\\.") +
        QRegularExpression::escape(AppleWebSignIn::publicDomain()) + QStringLiteral("/?$"));
    return allowed.match(address).hasMatch();
}

} // namespace

AppleSignInResult AppleSignInResult::fromJson(const core::json::Object& object)
{
    AppleSignInResult result;
    result.sessionToken = object.required(QStringLiteral("session_token")).toString();
    const core::json::Object account = object.required(QStringLiteral("account")).toObject();
    result.accountId = account.required(QStringLiteral("id")).toString();
    const core::json::Object peer = object.required(QStringLiteral("peer")).toObject();
    result.peerIdentifier = peer.required(QStringLiteral("identifier")).toString();
    result.publicURL = peer.required(QStringLiteral("url_to_reach_host")).toString();
    // A missing flag counts as not verified.
    result.emailVerified = peer.optBool(QStringLiteral("email_verified")).value_or(false);
    result.configForWireguard = object.optString(QStringLiteral("config_for_wireguard"));
    return result;
}

bool AppleSignInCapability::isAvailable()
{
    return false;
}

QString AppleSignInNonce::generate()
{
    // 32 random bytes become 64 hex digits.
    QByteArray bytes(32, '\0');
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return hex(bytes);
}

// Hashes the text's UTF-8 bytes; for a nonce these are its 64 hex characters, not the 32 bytes
// behind them.
QString AppleSignInNonce::sha256Hex(const QString& text)
{
    return hex(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256));
}

QString AppleWebSignIn::publicDomain()
{
    return QStringLiteral(VELMORA_PUBLIC_DOMAIN);
}

QUrl AppleWebSignIn::startURL(const QUrl& base, const QString& state)
{
    QUrl url = base;
    // Read encoded and set back in tolerant mode, so an escape in the base path survives; the
    // default mode would turn %20 into %2520.
    QString path = base.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + u"api/velmora/apple/start", QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("state"), state);
    // Replaces any query the base address had.
    url.setQuery(query);
    return url;
}

// Returns the first state, even an empty one, or a null string if there is none. parseCallback
// does not read it.
QString AppleWebSignIn::callbackState(const QUrl& url)
{
    for (const auto& [key, text] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (key == u"state")
            return text;
    }
    return {};
}

AppleWebCallback AppleWebSignIn::parseCallback(const QUrl& url)
{
    if (url.scheme().isEmpty() || url.scheme().toLower() != callbackScheme)
        return {QStringLiteral("Unexpected sign-in callback.")};
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // The first item of a name counts, and only when its value is not empty.
    auto value = [&items](const QString& name) -> std::optional<QString> {
        // The first match ends the search: "token=&token=abcdefgh" gives no token.
        for (const auto& [key, text] : items) {
            if (key == name)
                return text.isEmpty() ? std::nullopt : std::optional(text);
        }
        return std::nullopt;
    };
    // An error wins even when a token came with it.
    if (const std::optional<QString> error = value(QStringLiteral("error")))
        return {*error};
    const std::optional<QString> token = value(QStringLiteral("token"));
    const std::optional<QString> uuid = value(QStringLiteral("uuid"));
    const QString unusable = QStringLiteral("Apple did not return a usable sign-in. Please try again.");
    if (!token || !uuid || !isSafeToken(*token) || !isSafePeer(*uuid))
        return {unusable};
    const QString publicURL =
        value(QStringLiteral("url")).value_or(u"https://" + *uuid + u"-on." + publicDomain());
    if (!isPublicAddress(publicURL))
        return {unusable};
    // Only the exact text "1" means new; a missing item or "true" does not.
    return {AppleWebSession{*token, *uuid, publicURL,
                            value(QStringLiteral("is_new")) == QStringLiteral("1")}};
}

std::optional<QString> VelmoraSignInError::friendly(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // These fixed texts must pass before the word search below, which could replace them.
    if (trimmed == sessionExpired || trimmed == signedOut)
        return trimmed;
    const QString lower = trimmed.toLower();
    // Tested before the network words, so "Project name lost its connection" is kept as it is.
    if (lower.contains(u"project name") || lower.contains(u"already in use"))
        return trimmed;
    // Matches parts of words too: "unreachable" counts through "reach".
    for (const char16_t* word : {u"reach", u"offline", u"connection", u"network"}) {
        if (lower.contains(QStringView(word)))
            return QStringLiteral("Couldn't reach Velmora. Check your connection and try again.");
    }
    return QStringLiteral("We couldn't finish setting up Velmora. Please try again.");
}

VelmoraAccessGate VelmoraOnboarding::gate(bool hasLink, bool hasPendingAppleAuthorization)
{
    // An existing link wins over a pending authorization, and no step is given.
    if (hasLink)
        return {false, std::nullopt};
    return {true,
            hasPendingAppleAuthorization ? VelmoraGateStep::nameProject : VelmoraGateStep::signIn};
}
