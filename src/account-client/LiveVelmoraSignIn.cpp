// Signing in, the public link (claim, rename, retire) and the credential of a link.

#include "LiveVelmoraService.h"

#include "LiveVelmoraRecords.h"

#include <QUrlQuery>

using namespace velmorawire;

namespace {

// Thrown when the guest reports no success, holds another peer's credential, or the link's address
// names no peer at all.
const QString kSignInMismatch =
    QStringLiteral("The saved Ostrel credential does not match this public URL.");

// identifierSegment puts this before " is not valid.", so a bad identifier reads "The peer
// identifier is not valid."
const QString kPeerWhat = QStringLiteral("The peer identifier");

// Absent and empty text count alike as missing, so an answer with an empty field is refused like
// one without it.
bool isFilled(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// The service's message wins over its error, and the fallback is used only when the body carried
// neither.
QString signInFailureText(const std::optional<QString>& message,
                          const std::optional<QString>& error, const QString& fallback)
{
    if (message)
        return *message;
    if (error)
        return *error;
    return fallback;
}

} // namespace

QCoro::Task<VelmoraCredentials> LiveVelmoraService::credentials(VelmoraLink link)
{
    // The peer is read from the public address, not from the project name: a host beginning
    // "my-app-on." gives "my-app".
    co_return co_await credentialsFor(peerIdentifier(link.publicURL));
}

// Asks memory first, then the keyring, then the guest, and compares the peer at each source.
// Without a peer the first two can't match, and even a successful guest answer is refused.
QCoro::Task<VelmoraCredentials> LiveVelmoraService::credentialsFor(std::optional<QString> peer)
{
    // A credential serves only the peer it belongs to: one left over from another public URL
    // would act on that URL instead.
    if (m_activeCredentials && peer && m_activeCredentials->peerIdentifier == *peer)
        co_return *m_activeCredentials;
    if (m_persistCredentials) {
        auto reading = loadSaved();
        const std::optional<VelmoraCredentials> saved = co_await std::move(reading);
        if (saved && peer && saved->peerIdentifier == *peer)
            co_return *saved;
    }
    // The guest may hold the admin credential of an older public URL.
    try {
        const VelmoraResponse response =
            co_await perform(guestRequest("GET", QStringLiteral("/hosting/velmora/credentials")));
        const auto stored = read<HostingCredentials>(response);
        // This error is thrown inside the try, but its kind is server, so the handler below passes
        // it on unchanged.
        if (!stored.success || !peer || *peer != stored.identifier)
            throw LiveVelmoraError::server(kSignInMismatch);
        // The guest supplies no session token, so authOf falls back to the admin password for this
        // credential.
        const VelmoraCredentials taken{stored.identifier, stored.adminPassword, std::nullopt};
        // Once adopted, the credential is active, and the next call for this peer is answered by
        // the first check without asking the guest.
        auto adopting = adopt(taken);
        co_await std::move(adopting);
        co_return taken;
    } catch (const LiveVelmoraError& error) {
        // Only a network failure, meaning the guest could not be reached, is reworded into advice;
        // refusals and unreadable answers keep their own text.
        if (error.kind() == LiveVelmoraError::Kind::network)
            throw LiveVelmoraError::server(QStringLiteral(
                "Start Ostrel once to recover this older URL’s admin credential, then try "
                "again."));
        throw;
    }
}

QCoro::Task<std::pair<VelmoraCredentials, LiveVelmoraService::ProvisioningAuth>>
LiveVelmoraService::cloudAuth(VelmoraLink link)
{
    const VelmoraCredentials found = co_await credentials(std::move(link));
    const std::optional<ProvisioningAuth> auth = authOf(found);
    // A credential can match the peer and still hold neither a token nor a password; nothing could
    // be authorised with it.
    if (!auth)
        throw LiveVelmoraError::server(noCredentialText);
    co_return std::make_pair(found, *auth);
}

// Sends nothing: the trimmed email is only remembered, and createLink refuses to run until it is.
// A refused email leaves the earlier one in place.
QCoro::Task<QString> LiveVelmoraService::createAccount(QString email)
{
    const QString trimmed = email.trimmed();
    if (!trimmed.contains(u'@'))
        throw LiveVelmoraError::server(QStringLiteral("Enter a valid email address."));
    m_accountEmail = trimmed;
    co_return trimmed;
}

QCoro::Task<VelmoraLink> LiveVelmoraService::signInWithApple(AppleAuthorization authorization,
                                                             QString project)
{
    // Worked out before the request, so a project name that is too short or too long fails before
    // the Apple tokens are sent.
    const QString identifier = projectIdentifier(project);
    VelmoraRequest request =
        cloudRequest("POST", QStringLiteral("/api/velmora/auth/apple"), std::nullopt);
    setJsonBody(request, {{QStringLiteral("identity_token"), authorization.identityToken},
                          {QStringLiteral("authorization_code"), authorization.authorizationCode},
                          {QStringLiteral("nonce"), authorization.rawNonce},
                          {QStringLiteral("project"), identifier}});
    const auto result = read<AppleSignInResult>(co_await perform(std::move(request)));
    // Checked before adopt, so an unverified account leaves neither an active nor a saved
    // credential behind.
    if (!result.emailVerified)
        throw LiveVelmoraError::server(
            QStringLiteral("Apple did not verify this account email. Sign in with Apple again."));
    auto adopting = adopt({result.peerIdentifier, std::nullopt, result.sessionToken});
    co_await std::move(adopting);
    // The sign-in answer may carry the configuration already. Absent and empty both become an
    // empty string here, and either one leads to the second request.
    QString configuration = result.configForWireguard.value_or(QString());
    if (configuration.isEmpty())
        configuration = co_await fetchWireGuardConfiguration(
            result.peerIdentifier, ProvisioningAuth::bearer(result.sessionToken));
    m_pendingConfiguration = configuration;
    co_return VelmoraLink{result.peerIdentifier, result.publicURL, address(configuration),
                          std::nullopt,          false,            result.accountId};
}

// The rename comes first, then the credential, then the configuration. If the last step fails, the
// credential is already adopted under the new name, so a further call with the same session
// continues from there.
QCoro::Task<VelmoraLink> LiveVelmoraService::finalizeWebAppleSignIn(AppleWebSession session,
                                                                    QString project)
{
    // The web session names the peer it signed in to. The active credential stands in for it
    // only when it is that same session's (a second naming after the first rename); one left
    // from before a sign-out must never have its peer renamed with the new session.
    QString current = session.peerIdentifier;
    // For example, a session for peer "k7x2" is first named "my-app". On a second naming the
    // session still says "k7x2", but the active credential with the same token says "my-app", and
    // that is the peer to rename.
    if (m_activeCredentials && m_activeCredentials->sessionToken == session.sessionToken)
        current = m_activeCredentials->peerIdentifier;
    const QString identifier = projectIdentifier(project);
    // Kept only once the service took the name: a refused rename leaves nothing in the
    // keyring.
    auto renaming =
        renamePeer(current, ProvisioningAuth::bearer(session.sessionToken), identifier);
    // From here on the identifier the service answered is used, not the one asked for, so the
    // credential and the configuration request match the peer as the service knows it.
    const auto [answered, publicURL] = co_await std::move(renaming);
    auto adopting = adopt({answered, std::nullopt, session.sessionToken});
    co_await std::move(adopting);
    const QString configuration = co_await fetchWireGuardConfiguration(
        answered, ProvisioningAuth::bearer(session.sessionToken));
    m_pendingConfiguration = configuration;
    co_return VelmoraLink{answered,     publicURL, address(configuration),
                          std::nullopt, false,     session.peerIdentifier};
}

// Claims an anonymous peer, renames it to the project, saves its credential and only then changes
// the service's own state. A LiveVelmoraError from the rename or the save deletes the peer before
// it reaches the caller.
QCoro::Task<VelmoraLink> LiveVelmoraService::createLink(QString project)
{
    if (!m_accountEmail)
        throw LiveVelmoraError::server(
            QStringLiteral("Create or log in to the Velmora account first."));
    VelmoraRequest request = bareCloudRequest("GET", QStringLiteral("/qebrun/v1"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("email"), *m_accountEmail);
    query.addQueryItem(QStringLiteral("confirm"), QStringLiteral("true"));
    // A "+" left as it is would read as a blank.
    QString encoded = query.toString(QUrl::FullyEncoded);
    encoded.replace(u'+', QStringLiteral("%2B"));
    // StrictMode takes the text as already encoded, so "ann%2Bshop" stays as it is; DecodedMode
    // would encode the percent sign again.
    request.url.setQuery(encoded, QUrl::StrictMode);
    if (!request.url.isValid())
        throw LiveVelmoraError::invalidResponse();
    request.setHeader("User-Agent", provisioningUserAgent);
    const VelmoraResponse response = co_await perform(std::move(request));

    // Decoded before the status is judged, because the text of a refusal comes from this body.
    const auto answer = decode<ProvisioningResponse>(response.body);
    if (response.status < 200 || response.status > 299)
        throw LiveVelmoraError::server(signInFailureText(
            answer.message, answer.error,
            u"Velmora account setup failed (HTTP " + QString::number(response.status) + u")."));
    // A success status alone is not enough: the answer can still name an error.
    if (isFilled(answer.error))
        throw LiveVelmoraError::server(*answer.error);
    // All three are needed: the address names the peer, the configuration opens the tunnel, and
    // the admin password authorises the rename and the deletion below.
    if (!isFilled(answer.urlToReachHost) || !isFilled(answer.configForWireguard) ||
        !isFilled(answer.adminPassword))
        throw LiveVelmoraError::missingConfiguration();
    const std::optional<QString> provisioned = peerIdentifier(*answer.urlToReachHost);
    if (!provisioned)
        throw LiveVelmoraError::missingConfiguration();
    const QString identifier = projectIdentifier(project);
    const auto admin = ProvisioningAuth::admin(*answer.adminPassword);

    std::pair<QString, QString> renamed;
    // C++ allows no co_await inside a catch handler, so the handler only records the exception,
    // and the clean-up request runs after it.
    std::exception_ptr failure;
    try {
        renamed = co_await renamePeer(*provisioned, admin, identifier);
    } catch (const LiveVelmoraError&) {
        failure = std::current_exception();
    }
    if (failure) {
        // The anonymous peer is of no use to anyone: give it back.
        try {
            // A failed deletion is swallowed so that the caller learns why the rename failed, not
            // why the clean-up did.
            co_await deletePeer(*provisioned, admin);
        } catch (const LiveVelmoraError&) {
        }
        std::rethrow_exception(failure);
    }
    const VelmoraCredentials made{renamed.first, *answer.adminPassword, std::nullopt};
    if (m_persistCredentials) {
        // Saved here rather than through adopt, because a failed save must also delete the peer.
        // The active credential is untouched until the save has succeeded.
        try {
            auto saving = saveCredentials(made);
            co_await std::move(saving);
        } catch (const LiveVelmoraError&) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // Without a kept credential the peer could never be reached again.
        try {
            // The rename has taken effect by now, so the peer must be deleted under its new name.
            co_await deletePeer(renamed.first, admin);
        } catch (const LiveVelmoraError&) {
        }
        std::rethrow_exception(failure);
    }
    // No await separates these assignments, so an overlapping operation can't see the new
    // credential with the old configuration.
    m_activeCredentials = made;
    m_pendingConfiguration = *answer.configForWireguard;
    co_return VelmoraLink{renamed.first, renamed.second, address(*answer.configForWireguard),
                          std::nullopt,  false,          std::nullopt};
}

QCoro::Task<VelmoraLink> LiveVelmoraService::renameLink(VelmoraLink link, QString project)
{
    const VelmoraCredentials found = co_await credentials(link);
    const QString identifier = projectIdentifier(project);
    const std::optional<ProvisioningAuth> auth = authOf(found);
    if (!auth)
        throw LiveVelmoraError::server(noCredentialText);
    const auto [answered, publicURL] =
        co_await renamePeer(found.peerIdentifier, *auth, identifier);
    // Password and token carry over; only the peer changes. Under the old identifier,
    // credentialsFor would no longer match the link's new address.
    auto adopting = adopt({answered, found.adminPassword, found.sessionToken});
    co_await std::move(adopting);
    // The link is this coroutine's own copy, so the caller must keep the returned one; its other
    // fields pass through unchanged.
    link.projectName = answered;
    link.publicURL = publicURL;
    co_return link;
}

QCoro::Task<> LiveVelmoraService::retire(VelmoraLink link)
{
    // credentials() answers only a credential of this link's own peer, so the peer deleted
    // below is always the one the link names, whatever the kind of credential.
    const VelmoraCredentials found = co_await credentials(link);
    const std::optional<ProvisioningAuth> auth = authOf(found);
    if (!auth)
        throw LiveVelmoraError::server(noCredentialText);
    // Deletion comes first: if it throws, the tunnel and the credential are still there for
    // another try. A peer already gone counts as deleted.
    co_await deletePeer(found.peerIdentifier, *auth);
    try {
        co_await disconnectHosting();
    } catch (const LiveVelmoraError&) {
        // The peer is gone: a tunnel left up leads nowhere.
    }
    if (m_persistCredentials) {
        auto removing = clearSaved();
        co_await std::move(removing);
    }
    // The account email is kept, so createLink can run again without another createAccount.
    m_activeCredentials.reset();
    m_pendingConfiguration.reset();
}

QCoro::Task<std::pair<QString, QString>>
LiveVelmoraService::renamePeer(QString currentIdentifier, ProvisioningAuth auth,
                               QString newIdentifier)
{
    VelmoraRequest request = cloudRequest(
        "POST",
        u"/api/velmora/peer/" + identifierSegment(currentIdentifier, kPeerWhat) +
            u"/identifier",
        auth);
    setJsonBody(request, {{QStringLiteral("new_identifier"), newIdentifier}});
    const VelmoraResponse response = co_await perform(std::move(request));
    // Split off before decoding, so callers can tell a rejected credential from a refused name,
    // whatever the body holds.
    if (response.status == 401)
        throw LiveVelmoraError::unauthorized(serverMessage(response.body, response.status));
    const auto answer = decode<RenameResponse>(response.body);
    // A missing success flag counts as true, but an explicit false refuses even a 200. Both the
    // new name and the new address must be filled, since callers build the link from them.
    if (response.status >= 200 && response.status <= 299 && answer.success.value_or(true) &&
        isFilled(answer.newIdentifier) && isFilled(answer.newURL))
        co_return std::make_pair(*answer.newIdentifier, *answer.newURL);
    throw LiveVelmoraError::server(
        signInFailureText(answer.message, answer.error,
                          QStringLiteral("Could not use that project name for the public URL.")));
}

QCoro::Task<> LiveVelmoraService::deletePeer(QString identifier, ProvisioningAuth auth)
{
    const VelmoraResponse response = co_await perform(cloudRequest(
        "DELETE", u"/api/velmora/peer/" + identifierSegment(identifier, kPeerWhat),
        auth));
    // Tested before decoding, so the body of a 404 doesn't matter and deleting the same peer twice
    // succeeds.
    if (response.status == 404)
        co_return; // already gone
    const auto answer = decode<RetireResponse>(response.body);
    if (response.status >= 200 && response.status <= 299 && answer.success.value_or(true))
        co_return;
    throw LiveVelmoraError::server(signInFailureText(
        answer.message, answer.error, QStringLiteral("Could not retire the public URL.")));
}

QCoro::Task<QString> LiveVelmoraService::fetchWireGuardConfiguration(QString identifier,
                                                                     ProvisioningAuth auth)
{
    const VelmoraResponse response = co_await perform(
        cloudRequest("GET",
                     u"/api/velmora/peers/" +
                         identifierSegment(identifier, kPeerWhat) +
                         u"/wireguard-config",
                     auth));
    const auto answer = read<AppleConfigResponse>(response);
    // Callers store the result as the pending configuration without checking it, so an empty one
    // must stop here.
    if (!isFilled(answer.configForWireguard))
        throw LiveVelmoraError::missingConfiguration();
    co_return *answer.configForWireguard;
}

QCoro::Task<> LiveVelmoraService::disconnectHosting()
{
    // Only the status is judged and the body is ignored. A refusal and an unreachable guest both
    // throw, and retire swallows either.
    requireSuccess(
        co_await perform(guestRequest("POST", QStringLiteral("/hosting/velmora/disconnect"))));
}
