/*
 * Holds what the calls of the account client share: the choice of base address, the credentials in
 * memory and in the keyring, and the building, sending and checking of requests. A typical call
 * picks its credential with authOf, builds a request for the account service or the guest, adds a
 * body, sends it through perform and passes the answer to requireSuccess. Failures leave as
 * LiveVelmoraError, so callers need not know the transport. Keyring work runs off the calling
 * thread on a shared pointer to the store.
 */
#include "LiveVelmoraService.h"

#include "LiveVelmoraRecords.h"

#include "core/Clock.h"
#include "core/OffThread.h"
#include "core/Sleeper.h"
#include "guest-api/BucketAPIClient.h"

#include <QHostAddress>
#include <QRegularExpression>

#ifndef VELMORA_API_BASE_DEFAULT
#error "VELMORA_API_BASE_DEFAULT must be set by the build"
#endif

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{20'000};
constexpr std::chrono::milliseconds kConnectTimeout{180'000};

// Accepts the name "localhost" or a literal loopback address; other names are not looked up. The
// exact comparison is enough because QUrl gives hosts in lower case.
bool isLoopbackHost(const QString& host)
{
    if (host == u"localhost")
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

LiveVelmoraService::LiveVelmoraService(QUrl provisioningBaseURL, QUrl hostingBaseURL,
                                       SecretProvider hostingSecret, bool persistCredentials,
                                       std::shared_ptr<VelmoraCredentialStore> credentialStore,
                                       VelmoraTransport transport, Environment environment)
    : m_provisioningBaseURL(std::move(provisioningBaseURL))
    , m_hostingBaseURL(std::move(hostingBaseURL))
    , m_hostingSecret(std::move(hostingSecret))
    , m_persistCredentials(persistCredentials)
    , m_credentialStore(std::move(credentialStore))
    , m_transport(std::move(transport))
    , m_environment(std::move(environment))
{
    // These are preconditions for the caller, checked only in builds with assertions on. The store
    // is required only when credentials are kept. The standby tester is not asserted because
    // testLiveAppStandby copes without one.
    Q_ASSERT(m_hostingSecret);
    Q_ASSERT(m_transport);
    Q_ASSERT(!m_persistCredentials || m_credentialStore);
    Q_ASSERT(m_environment.sleeper);
    Q_ASSERT(m_environment.clock);
}

QUrl LiveVelmoraService::builtInProvisioningBaseURL()
{
    return QUrl(QStringLiteral(VELMORA_API_BASE_DEFAULT));
}

// Uses the given value only if it parses strictly, names a host and has an acceptable scheme;
// otherwise the built-in address applies. For example, http on "localhost" is taken, while http on
// another host is ignored with a warning. A blank value counts as unset and gives no warning.
QUrl LiveVelmoraService::defaultProvisioningBaseURL(const std::optional<QString>& environmentValue)
{
    if (environmentValue) {
        const QString trimmed = environmentValue->trimmed();
        const QUrl url(trimmed, QUrl::StrictMode);
        // Credentials travel to this address: plain http only to this computer.
        const bool usable =
            !trimmed.isEmpty() && url.isValid() && !url.host().isEmpty() &&
            (url.scheme() == u"https" || (url.scheme() == u"http" && isLoopbackHost(url.host())));
        if (usable)
            return url;
        if (!trimmed.isEmpty())
            qWarning("Velmora: ignoring %s: not an https address (or http on a loopback host)",
                     apiBaseVariable);
    }
    return builtInProvisioningBaseURL();
}

QUrl LiveVelmoraService::defaultProvisioningBaseURL()
{
    if (!qEnvironmentVariableIsSet(apiBaseVariable))
        return defaultProvisioningBaseURL(std::nullopt);
    return defaultProvisioningBaseURL(qEnvironmentVariable(apiBaseVariable));
}

// Encodes a single piece, not a whole path: "a b" becomes "a%20b" and a slash becomes "%2F".
QString LiveVelmoraService::pathSegment(const QString& piece)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(piece));
}

// Refuses pieces that would change the shape of the path. Encoding alone is not enough: dots are
// left as they are, so ".." could still climb to another endpoint. `what` opens the message, as in
// "The Runner id is not valid."
QString LiveVelmoraService::identifierSegment(const QString& piece, const QString& what)
{
    if (piece.isEmpty() || piece == u"." || piece == u".." || piece.contains(u'/'))
        throw LiveVelmoraError::server(what + u" is not valid.");
    return pathSegment(piece);
}

core::Sleeper& LiveVelmoraService::sleeper() const
{
    return *m_environment.sleeper;
}

core::Clock& LiveVelmoraService::clock() const
{
    return *m_environment.clock;
}

// The session token goes before the admin password when both are present, and only one of them is
// sent. An empty result means that there is no credential to send.
std::optional<LiveVelmoraService::ProvisioningAuth>
LiveVelmoraService::authOf(const VelmoraCredentials& credentials)
{
    if (credentials.sessionToken)
        return ProvisioningAuth::bearer(*credentials.sessionToken);
    if (credentials.adminPassword)
        return ProvisioningAuth::admin(*credentials.adminPassword);
    return std::nullopt;
}

QCoro::Task<> LiveVelmoraService::adopt(VelmoraCredentials credentials)
{
    // Saved first: a credential that could not be kept is not used either.
    if (m_persistCredentials) {
        auto saving = saveCredentials(credentials);
        co_await std::move(saving);
    }
    m_activeCredentials = std::move(credentials);
}

QCoro::Task<std::optional<VelmoraCredentials>> LiveVelmoraService::loadSaved() const
{
    // The lambda owns a share of the store, so the store outlives the read even if the service is
    // destroyed meanwhile.
    auto reading = core::offThread([store = m_credentialStore] { return store->load(); });
    auto saved = co_await std::move(reading);
    co_return saved;
}

QCoro::Task<> LiveVelmoraService::saveCredentials(VelmoraCredentials credentials)
{
    // The credentials are moved into the job, so the worker thread touches no member of the
    // service.
    auto writing =
        core::offThread([store = m_credentialStore, credentials = std::move(credentials)] {
            store->save(credentials);
        });
    co_await std::move(writing);
}

// Collects the credentials in memory and the guest's secret, which is fetched anew from its
// provider on each call.
QStringList LiveVelmoraService::secretsInUse() const
{
    QStringList secrets;
    if (m_activeCredentials) {
        if (m_activeCredentials->sessionToken)
            secrets.append(*m_activeCredentials->sessionToken);
        if (m_activeCredentials->adminPassword)
            secrets.append(*m_activeCredentials->adminPassword);
    }
    if (m_hostingSecret)
        secrets.append(m_hostingSecret());
    // An empty string would match everywhere if a caller searched text for these values.
    secrets.removeAll(QString());
    return secrets;
}

namespace {

// Rewrites the keyring's item without the session token, off the GUI thread. Only the store is
// used: the service may be gone by the time the keyring answers.
QCoro::Task<> forgetSavedSession(std::shared_ptr<VelmoraCredentialStore> store)
{
    try {
        co_await core::offThread([store] {
            std::optional<VelmoraCredentials> saved = store->load();
            // Nothing is written when there is no saved item or it has no token, so ending a
            // session twice does no harm.
            if (!saved || !saved->sessionToken)
                return;
            saved->sessionToken.reset();
            store->save(*saved);
        });
    } catch (const std::exception& error) {
        // The failure is only logged, so endSession still completes; the token is gone from memory
        // by then, but may remain in the keyring.
        qWarning("Velmora: the ended session's token could not be removed from the keyring: %s",
                 error.what());
    }
}

} // namespace

QCoro::Task<> LiveVelmoraService::endSession()
{
    // The service offers no way to end a session: the token is forgotten here, so nothing on
    // this computer can use it again. The peer's identifier and an admin password stay with the
    // public URL.
    if (m_activeCredentials)
        m_activeCredentials->sessionToken.reset();
    if (!m_persistCredentials)
        co_return;
    co_await forgetSavedSession(m_credentialStore);
}

// Removes only the saved item; m_activeCredentials keeps its value and stays in use.
QCoro::Task<> LiveVelmoraService::clearSaved()
{
    auto removing = core::offThread([store = m_credentialStore] { store->clear(); });
    co_await std::move(removing);
}

// Appends the path to the base's own path instead of replacing it: base path "/v1" and path
// "/hosting/velmora/status" give "/v1/hosting/velmora/status". Exactly one slash joins them,
// whether or not either side brings its own.
VelmoraRequest LiveVelmoraService::makeRequest(const QUrl& base, const QByteArray& method,
                                               const QString& path) const
{
    QString basePath = base.path(QUrl::FullyEncoded);
    if (!basePath.endsWith(u'/'))
        basePath += u'/';
    QUrl url = base;
    // Tolerant mode takes the escapes made by pathSegment as they are; decoded mode would turn
    // "%20" into "%2520".
    url.setPath(basePath + (path.startsWith(u'/') ? path.mid(1) : path), QUrl::TolerantMode);
    VelmoraRequest request;
    request.method = method;
    request.url = url;
    request.timeout = kDefaultTimeout;
    return request;
}

// Adds the account service's headers and at most one credential: a bearer token or the admin
// password. Without `auth` the request goes out with neither.
VelmoraRequest LiveVelmoraService::cloudRequest(const QByteArray& method, const QString& path,
                                                const std::optional<ProvisioningAuth>& auth) const
{
    VelmoraRequest request = makeRequest(m_provisioningBaseURL, method, path);
    request.setHeader("Content-Type", "application/json");
    request.setHeader("User-Agent", userAgent);
    if (auth && auth->kind == ProvisioningAuth::Kind::bearer)
        request.setHeader("Authorization", "Bearer " + auth->value.toUtf8());
    else if (auth)
        request.setHeader("X-Admin-Password", auth->value.toUtf8());
    return request;
}

VelmoraRequest LiveVelmoraService::bareCloudRequest(const QByteArray& method,
                                                    const QString& path) const
{
    return makeRequest(m_provisioningBaseURL, method, path);
}

// Marks the request as the guest's, which makes perform word a failure as one on the way to the
// guest. The secret is fetched for each request, so a changed one takes effect with the next call.
VelmoraRequest LiveVelmoraService::guestRequest(const QByteArray& method, const QString& path) const
{
    VelmoraRequest request = makeRequest(m_hostingBaseURL, method, path);
    request.peer = VelmoraRequest::Peer::guest;
    // The leading slash in the suffix matters: "/hosting/velmora/connect" gets 180 seconds, while
    // "/hosting/velmora/disconnect" does not match and keeps 20.
    if (path.endsWith(u"/velmora/connect"))
        request.timeout = kConnectTimeout;
    for (const auto& [name, value] :
         BucketAPIClient::secretHeaders(m_hostingSecret(), BucketAPIClient::Body::json))
        request.setHeader(name, value);
    return request;
}

void LiveVelmoraService::setJsonBody(VelmoraRequest& request, const QJsonObject& body)
{
    request.body = core::json::writeCompact(body);
}

// Sends the request and turns transport failures into LiveVelmoraError. It does not look at the
// HTTP status: a 500 is returned like any answer, and the caller has to check it.
QCoro::Task<VelmoraResponse> LiveVelmoraService::perform(VelmoraRequest request) const
{
    // Chosen before the request is moved into the transport, since its peer must not be read after
    // that.
    const auto unreachable = request.peer == VelmoraRequest::Peer::guest
                                 ? &LiveVelmoraError::guestNetwork
                                 : &LiveVelmoraError::network;
    try {
        co_return co_await m_transport(std::move(request));
    } catch (const LiveVelmoraError&) {
        // This handler has to come before the one for core::Error, its base class, or an error
        // already in final form would be wrapped again as a network failure.
        throw;
    } catch (const VelmoraTransportFailure& failure) {
        throw unreachable(failure.reason());
    } catch (const core::Error& error) {
        throw unreachable(error.description());
    } catch (const std::exception& error) {
        throw unreachable(QString::fromUtf8(error.what()));
    }
}

// 401 is tested first because the range test below would catch it too and lose the separate kind.
// Redirects count as refusals, since anything outside 200 to 299 throws.
void LiveVelmoraService::requireSuccess(const VelmoraResponse& response)
{
    if (response.status == 401)
        throw LiveVelmoraError::unauthorized(serverMessage(response.body, response.status));
    if (response.status < 200 || response.status > 299)
        throw LiveVelmoraError::server(serverMessage(response.body, response.status));
}

// Prefers "message" to "error" and falls back to a generic text, so a 502 with an HTML page as its
// body reads "Request failed (HTTP 502)." The decoding error is dropped here so that it does not
// hide the refusal.
QString LiveVelmoraService::serverMessage(const QByteArray& body, int status)
{
    try {
        const auto answer = decode<velmorawire::ServerErrorResponse>(body);
        if (answer.message)
            return *answer.message;
        if (answer.error)
            return *answer.error;
    } catch (const LiveVelmoraError&) {
        // Not the error record: the generic text below.
    }
    return u"Request failed (HTTP " + QString::number(status) + u").";
}

// Makes the URL name from a project name: " My App! 2 " becomes "my app! 2" and then "my-app-2".
// Each run of other characters, accented letters included, becomes one hyphen.
QString LiveVelmoraService::projectIdentifier(const QString& projectName)
{
    static const QRegularExpression separators(QStringLiteral("[^a-z0-9]+"));
    QString identifier = projectName.trimmed().toLower();
    identifier.replace(separators, QStringLiteral("-"));
    while (identifier.startsWith(u'-'))
        identifier.remove(0, 1);
    while (identifier.endsWith(u'-'))
        identifier.chop(1);
    // Measured after the outer hyphens are gone, so "A!" counts as one character and is refused.
    if (identifier.size() < 3 || identifier.size() > 20)
        throw LiveVelmoraError::server(QStringLiteral(
            "Project name must produce a 3–20 character URL using letters, numbers, or hyphens."));
    return identifier;
}

// Finds the first address in a WireGuard configuration for display. "Address = x/32" splits into
// "Address" and "x/32" and gives "x". Without such a line the word "connected" is returned, so the
// result is not always an address.
QString LiveVelmoraService::address(const QString& configuration)
{
    for (const QString& line : configuration.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        // Split at the first "=", drop empty parts, trim blanks (not line breaks) of each.
        QStringList parts;
        for (const QString& part : {line.left(equals), line.mid(equals + 1)}) {
            if (part.isEmpty())
                continue;
            qsizetype start = 0;
            qsizetype end = part.size();
            while (start < end && (part.at(start) == u' ' || part.at(start) == u'\t'))
                ++start;
            while (end > start && (part.at(end - 1) == u' ' || part.at(end - 1) == u'\t'))
                --end;
            parts.append(part.mid(start, end - start));
        }
        // A line such as "Address=" leaves only one part and is passed over. Cutting at the first
        // slash also drops any further addresses listed after it.
        if (parts.size() == 2 && parts.at(0).toLower() == u"address")
            return parts.at(1).section(u'/', 0, 0);
    }
    return QStringLiteral("connected");
}

// Takes the peer's name from the host of its public URL: "demo-on.example" gives "demo".
std::optional<QString> LiveVelmoraService::peerIdentifier(const QString& publicURL)
{
    const QUrl url(publicURL, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString host = url.host();
    const qsizetype marker = host.indexOf(QStringLiteral("-on."));
    // Covers both a host without the marker (-1) and one that starts with it (0), where the name
    // would be empty.
    if (marker <= 0)
        return std::nullopt;
    return host.left(marker);
}
