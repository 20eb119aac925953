/*
 * Runs a cloud service in memory on two HTTP servers whose requests meet in one handler. A request
 * is first recorded, then checked against the injected faults, then dispatched by path to a route,
 * with the credential check for peer paths done on the way. Answers sent through the shared
 * helpers are written back into the record and announced by a signal. Accounts, sessions, peers
 * and default ports live in ordered maps, which are loaded from a state file at construction and
 * rewritten after successful replies. Peers are heap objects owned by their map, so references to
 * them survive insertions and renames.
 */
#include "CloudSimulator.h"

#include "CloudSimulatorInternal.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

namespace cloudsim {

// Returns the first header that matches regardless of case. A header sent with an empty value
// gives an empty array, which differs from nullopt for a header that was not sent.
std::optional<QByteArray> CloudSimulator::RecordedRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// SimPeer

qint64 SimPeer::usedBytes() const
{
    // Summed afresh from the stored objects on each call, so there is no counter to keep in step
    // when backups are added or removed.
    qint64 total = 0;
    for (const auto& [snapshot, objects] : backups) {
        for (const auto& [name, bytes] : objects)
            total += bytes.size();
    }
    return total;
}

QString SimPeer::wireguardConfig() const
{
    return u"[Interface]\nPrivateKey = " + privateKey + u"\nAddress = " + address +
           u"/32\nDNS = 1.1.1.1\n\n[Peer]\nPublicKey = "
           u"c2ltdWxhdGVkLXZlbG1vcmEtZWRnZS1wdWJsaWMta2V5\n"
           u"Endpoint = 127.0.0.1:51820\nAllowedIPs = 10.99.0.0/24\nPersistentKeepalive = 25\n";
}

QJsonObject SimPeer::emailJson(const QString& domain) const
{
    QJsonObject object{{QStringLiteral("enabled"), emailEnabled},
                       {QStringLiteral("provisioned"), emailProvisioned}};
    // The mailbox details, including the password, appear only once the mailbox is provisioned.
    // Before that the object holds just the two flags, even if e-mail is enabled.
    if (emailProvisioned) {
        object.insert(QStringLiteral("address"), QString(identifier + u'@' + domain));
        object.insert(QStringLiteral("imap_host"), QString(u"imap." + domain));
        object.insert(QStringLiteral("imap_port"), 993);
        object.insert(QStringLiteral("imap_ssl"), true);
        object.insert(QStringLiteral("smtp_host"), QString(u"smtp." + domain));
        object.insert(QStringLiteral("smtp_port"), 587);
        object.insert(QStringLiteral("smtp_starttls"), true);
        object.insert(QStringLiteral("password"), emailPassword);
    }
    return object;
}

// Must stay the mirror of fromJson: a key written here but not read there is lost when the
// simulator restarts.
QJsonObject SimPeer::toJson() const
{
    QJsonObject object{{QStringLiteral("identifier"), identifier},
                       {QStringLiteral("address"), address},
                       {QStringLiteral("privateKey"), privateKey},
                       {QStringLiteral("emailEnabled"), emailEnabled},
                       {QStringLiteral("emailProvisioned"), emailProvisioned},
                       {QStringLiteral("emailPassword"), emailPassword},
                       {QStringLiteral("liveAppEnabled"), liveAppEnabled},
                       {QStringLiteral("liveAppHasDocker"), liveAppHasDocker},
                       {QStringLiteral("failbackPending"), failbackPending},
                       {QStringLiteral("failbackRunners"), failbackRunners},
                       {QStringLiteral("sidecarSecret"), sidecarSecret}};
    // Unset optionals are left out rather than written as empty strings, so that fromJson can tell
    // "none" from "empty".
    if (accountId)
        object.insert(QStringLiteral("accountId"), *accountId);
    if (adminPassword)
        object.insert(QStringLiteral("adminPassword"), *adminPassword);
    QJsonArray ports;
    for (const QJsonObject& port : reservedPorts)
        ports.append(port);
    object.insert(QStringLiteral("reservedPorts"), ports);
    QJsonObject backupsJson;
    for (const auto& [snapshot, objects] : backups) {
        QJsonObject objectsJson;
        // JSON strings cannot carry arbitrary bytes, so objects are stored as Base64. That is pure
        // ASCII, which makes the Latin-1 conversions here and in fromJson lossless.
        for (const auto& [name, bytes] : objects)
            objectsJson.insert(name, QString::fromLatin1(bytes.toBase64()));
        backupsJson.insert(snapshot, objectsJson);
    }
    object.insert(QStringLiteral("backups"), backupsJson);
    return object;
}

SimPeer SimPeer::fromJson(const QJsonObject& o)
{
    SimPeer peer;
    peer.identifier = o.value(QStringLiteral("identifier")).toString();
    // Tests for a string instead of calling toString() directly, which would turn a missing key
    // into a set but empty account. The admin password below is handled the same way.
    if (o.value(QStringLiteral("accountId")).isString())
        peer.accountId = o.value(QStringLiteral("accountId")).toString();
    if (o.value(QStringLiteral("adminPassword")).isString())
        peer.adminPassword = o.value(QStringLiteral("adminPassword")).toString();
    peer.address = o.value(QStringLiteral("address")).toString();
    peer.privateKey = o.value(QStringLiteral("privateKey")).toString();
    peer.emailEnabled = o.value(QStringLiteral("emailEnabled")).toBool();
    peer.emailProvisioned = o.value(QStringLiteral("emailProvisioned")).toBool();
    peer.emailPassword = o.value(QStringLiteral("emailPassword")).toString();
    peer.liveAppEnabled = o.value(QStringLiteral("liveAppEnabled")).toBool();
    peer.liveAppHasDocker = o.value(QStringLiteral("liveAppHasDocker")).toBool();
    peer.failbackPending = o.value(QStringLiteral("failbackPending")).toBool();
    peer.failbackRunners = o.value(QStringLiteral("failbackRunners")).toArray();
    peer.sidecarSecret = o.value(QStringLiteral("sidecarSecret")).toString();
    for (const QJsonValue& port : o.value(QStringLiteral("reservedPorts")).toArray())
        peer.reservedPorts.append(port.toObject());
    const QJsonObject backups = o.value(QStringLiteral("backups")).toObject();
    for (auto snapshot = backups.begin(); snapshot != backups.end(); ++snapshot) {
        const QJsonObject objects = snapshot.value().toObject();
        for (auto object = objects.begin(); object != objects.end(); ++object)
            peer.backups[snapshot.key()][object.key()] =
                QByteArray::fromBase64(object.value().toString().toLatin1());
    }
    return peer;
}

// CloudSimulator

CloudSimulator::CloudSimulator(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // The default scheduler uses the Qt event loop. Passing this as the context object makes Qt
    // drop pending timers when the simulator is destroyed.
    m_scheduler = [this](std::chrono::milliseconds delay, std::function<void()> action) {
        QTimer::singleShot(delay, this, std::move(action));
    };
    // Both servers feed the same handler; the last argument alone tells dispatch() which port the
    // request came in on.
    m_api.setHandler([this](const guestsim::HttpRequest& request,
                            std::shared_ptr<guestsim::HttpExchange> exchange) {
        onRequest(request, std::move(exchange), false);
    });
    m_sidecar.setHandler([this](const guestsim::HttpRequest& request,
                                std::shared_ptr<guestsim::HttpExchange> exchange) {
        onRequest(request, std::move(exchange), true);
    });
    // Set before load(), so the test account exists without a state file, while a saved entry
    // under the same id replaces the address.
    m_accounts[testUserId] = testUserEmail;
    load();
}

CloudSimulator::~CloudSimulator()
{
    close();
}

void CloudSimulator::setScheduler(Scheduler scheduler)
{
    m_scheduler = std::move(scheduler);
}

bool CloudSimulator::listen(const QHostAddress& address, quint16 port)
{
    // The sidecar is started only after the API server has succeeded, and the result is true only
    // when both listen.
    return m_api.listenTcp(address, port) && m_sidecar.listenTcp(address, 0);
}

QUrl CloudSimulator::baseUrl() const
{
    // The host is fixed whatever address listen() was given. The port is read from the API server,
    // so call this after listen().
    return QUrl(u"http://127.0.0.1:" + QString::number(port()) + u'/');
}

void CloudSimulator::close()
{
    m_api.close();
    m_sidecar.close();
}

void CloudSimulator::later(std::chrono::milliseconds delay, std::function<void()> action)
{
    // A zero or negative delay runs the action at once, inside the caller, without touching the
    // scheduler. A fault without a delay is therefore carried out before onRequest() returns.
    if (delay.count() <= 0) {
        action();
        return;
    }
    // A replaced scheduler may hold the action longer than the simulator lives. The guarded
    // pointer turns such a late call into a no-op, where the captured this would otherwise dangle.
    QPointer<CloudSimulator> self(this);
    m_scheduler(delay, [self, action = std::move(action)] {
        if (self)
            action();
    });
}

void CloudSimulator::onRequest(const guestsim::HttpRequest& request,
                               std::shared_ptr<guestsim::HttpExchange> exchange, bool sidecar)
{
    // Recorded before faults are looked at, so a request that is dropped or still waiting also
    // shows up in requests(), with status 0.
    RecordedRequest recorded;
    recorded.id = m_nextRequestId++;
    recorded.method = request.method;
    recorded.path = QUrl::fromPercentEncoding(request.rawPath);
    recorded.rawQuery = request.rawQuery;
    recorded.headers = request.headers;
    recorded.body = request.body;
    recorded.sidecar = sidecar;
    m_requests.append(recorded);

    // The context carries the record's id, not a pointer to it, because m_requests can grow or be
    // cleared before a delayed answer is sent.
    SimContext context{request, std::move(exchange), recorded.id, sidecar, {}, {}, false};
    // Splits the raw path first and decodes each piece afterwards, so an encoded slash stays
    // inside its segment: "/a%2Fb/c" gives "a/b" and "c". Empty pieces are skipped, which makes
    // leading, trailing and doubled slashes irrelevant to routing.
    for (const QByteArray& piece : request.rawPath.split('/')) {
        if (!piece.isEmpty())
            context.segments.append(QUrl::fromPercentEncoding(piece));
    }

    // The first matching fault in the order they were added wins. One with times 0 is used up and
    // is passed over, letting a later match apply.
    for (Fault& fault : m_faults) {
        if ((!fault.method.isEmpty() && fault.method != request.method) ||
            fault.path != recorded.path || fault.times == 0)
            continue;
        // Counted when matched, not when the delay ends, so requests that overlap each use up one.
        // With times 2 the first two matches take it to 1 and 0 and the third is served normally;
        // a negative count is never changed.
        if (fault.times > 0)
            --fault.times;
        // Copied because the list may be cleared or extended while the delay runs.
        const Fault chosen = fault;
        later(chosen.delay, [this, context, chosen]() mutable {
            // The connection may have closed during the delay. Nothing is sent then, and the
            // record keeps status 0.
            if (!context.exchange->isOpen())
                return;
            // The outcomes are tried in a fixed order: drop, then malformed body, then status. A
            // drop bypasses finish(), so it sets no status and emits no signal.
            if (chosen.drop) {
                context.exchange->drop();
                return;
            }
            if (chosen.malformedBody) {
                finish(context, guestsim::HttpResponse::json(200, "{\"truncated\": "));
                return;
            }
            if (chosen.status) {
                const QByteArray body =
                    chosen.body.isEmpty()
                        ? compact({{QStringLiteral("error"), QStringLiteral("injected fault")}})
                        : chosen.body;
                finish(context, guestsim::HttpResponse::json(*chosen.status, body));
                return;
            }
            // With none of the three outcomes set, the fault is a pure delay: the request is then
            // handled as usual.
            dispatch(context);
        });
        // The match has taken over the request; going on would dispatch it a second time.
        return;
    }
    dispatch(context);
}

void CloudSimulator::finish(SimContext& context, const guestsim::HttpResponse& response)
{
    context.exchange->respond(response);
    // Finds the record by id. After clearRequests() there may be no match, in which case the
    // answer is still sent and signalled but not recorded.
    for (RecordedRequest& r : m_requests) {
        if (r.id == context.record)
            r.status = response.status;
    }
    emit requestHandled(context.request.method, QUrl::fromPercentEncoding(context.request.rawPath),
                        response.status);
}

// Saves the state after answering, so a route should make its changes before calling this. fail()
// does not save: a change made before it reaches the disk only with the next save.
void CloudSimulator::reply(SimContext& context, int status, const QJsonObject& body)
{
    finish(context, guestsim::HttpResponse::json(status, compact(body)));
    save();
}

void CloudSimulator::fail(SimContext& context, int status, const QString& error,
                          const QString& message)
{
    QJsonObject body{{QStringLiteral("error"), error}};
    if (!message.isEmpty())
        body.insert(QStringLiteral("message"), message);
    finish(context, guestsim::HttpResponse::json(status, compact(body)));
}

// The order of the checks matters. Sidecar requests leave first, since their paths are not API
// paths, and presigned ones leave before the body is parsed, so their bodies need not be JSON.
void CloudSimulator::dispatch(SimContext& context)
{
    if (context.sidecar) {
        routeSidecar(context);
        return;
    }
    const QStringList& s = context.segments;
    if (s.size() == 2 && s[0] == u"presigned") {
        routePresigned(context, s[1]);
        return;
    }
    // An empty body is accepted and leaves bodyIsObject false, so "no body" and "{}" stay
    // distinguishable. Invalid JSON, and valid JSON that is not an object such as an array, get
    // 400 before any routing or credential check.
    if (!context.request.body.isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(context.request.body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            fail(context, 400, QStringLiteral("Request body must be a JSON object"));
            return;
        }
        context.body = document.object();
        context.bodyIsObject = true;
    }
    if (s == QStringList{QStringLiteral("qebrun"), QStringLiteral("v1")} && context.is("GET")) {
        routeProvisioning(context);
        return;
    }
    // Requiring three segments guarantees that rest below has at least one element.
    if (s.size() < 3 || s[0] != u"api" || s[1] != u"velmora") {
        fail(context, 404, QStringLiteral("Not found"));
        return;
    }
    // For /api/velmora/peer/ab12/ports/x this leaves "peer", "ab12", "ports", "x", and
    // routePorts() is then handed just "x". In this chain a known path with the wrong method falls
    // through to the 404 at the end; default-port and the peer paths are passed on with any
    // method.
    const QStringList rest = s.mid(2);
    if (rest == QStringList{QStringLiteral("auth"), QStringLiteral("apple")} &&
        context.is("POST")) {
        routeAuth(context);
    } else if (rest == QStringList{QStringLiteral("apple"), QStringLiteral("start")} &&
               context.is("GET")) {
        routeStartPage(context);
    } else if (rest == QStringList{QStringLiteral("default-port")}) {
        routeDefaultPort(context);
    } else if (rest.size() == 3 && rest[0] == u"deploy-templates" && rest[2] == u"run-result" &&
               context.is("POST")) {
        routeTemplateRun(context, rest[1]);
    } else if (rest.size() == 3 && rest[0] == u"peers" && rest[2] == u"wireguard-config" &&
               context.is("GET")) {
        if (SimPeer* peer = authorizedPeer(context, rest[1]))
            reply(context, 200,
                  {{QStringLiteral("success"), true},
                   {QStringLiteral("config_for_wireguard"), peer->wireguardConfig()}});
    } else if (rest.size() >= 2 && rest[0] == u"peer") {
        // A null result means authorizedPeer() has already answered, so there is no else branch:
        // answering again would respond twice on one exchange.
        if (SimPeer* peer = authorizedPeer(context, rest[1])) {
            // Needs something after "ports". A bare /peer/ab12/ports goes to routePeer() with
            // "ports" as its remainder.
            if (rest.size() >= 4 && rest[2] == u"ports")
                routePorts(context, *peer, rest.mid(3));
            else
                routePeer(context, *peer, rest.mid(2));
        }
    } else {
        fail(context, 404, QStringLiteral("Not found"));
    }
}

// Credentials

std::optional<QString> CloudSimulator::bearerAccount(const SimContext& context) const
{
    // A missing header, another scheme and an unknown token all end in nullopt. The scheme is
    // matched case-sensitively, and the 7 skipped bytes are "Bearer " with its space.
    const QByteArray header = context.request.header("Authorization").value_or(QByteArray());
    if (!header.startsWith("Bearer "))
        return std::nullopt;
    const auto found = m_sessions.find(QString::fromUtf8(header.mid(7)));
    if (found == m_sessions.end())
        return std::nullopt;
    return found->second;
}

// An Authorization header decides alone when present: if it fails, the admin password is not
// tried. Each null return follows an answer already sent, so callers must simply stop.
SimPeer* CloudSimulator::authorizedPeer(SimContext& context, const QString& identifier)
{
    const auto bearer = context.request.header("Authorization");
    const auto admin = context.request.header("X-Admin-Password");
    if (bearer) {
        const std::optional<QString> account = bearerAccount(context);
        if (!account) {
            fail(context, 401, QStringLiteral("Unauthorized"),
                 QStringLiteral("The session has expired. Sign in again."));
            return nullptr;
        }
        SimPeer* peer = findPeer(identifier);
        if (!peer) {
            fail(context, 404, QStringLiteral("Peer not found"));
            return nullptr;
        }
        // Compares two optionals. The account is known to be set here, so a peer without an
        // account never matches a session and can be reached by its admin password only.
        if (peer->accountId != account) {
            fail(context, 401, QStringLiteral("Unauthorized"));
            return nullptr;
        }
        return peer;
    }
    if (admin) {
        SimPeer* peer = findPeer(identifier);
        if (!peer) {
            fail(context, 404, QStringLiteral("Peer not found"));
            return nullptr;
        }
        if (!peer->adminPassword || peer->adminPassword->toUtf8() != *admin) {
            fail(context, 401, QStringLiteral("Unauthorized"));
            return nullptr;
        }
        return peer;
    }
    fail(context, 401, QStringLiteral("Unauthorized"));
    return nullptr;
}

std::optional<QString> CloudSimulator::authorizedOwner(SimContext& context)
{
    if (context.request.header("Authorization")) {
        if (const std::optional<QString> account = bearerAccount(context))
            return account;
    } else if (const auto admin = context.request.header("X-Admin-Password")) {
        // The request names no peer here, so the password itself selects one, in identifier order.
        // A peer "ab12" without an account yields the owner key "peer:ab12", which the prefix
        // keeps apart from plain account ids.
        for (const auto& [id, peer] : m_peers) {
            if (peer->adminPassword && peer->adminPassword->toUtf8() == *admin)
                return peer->accountId.value_or(u"peer:" + id);
        }
    }
    fail(context, 401, QStringLiteral("Unauthorized"));
    return std::nullopt;
}

// Peers

QString CloudSimulator::newSecret(int bytes) const
{
    // Hex doubles the length: the default 24 bytes become 48 characters.
    QByteArray data(bytes, '\0');
    QRandomGenerator::system()->generate(data.begin(), data.end());
    return QString::fromLatin1(data.toHex());
}

QString CloudSimulator::freshIdentifier(const QString& prefix, int bytes) const
{
    // Draws again while the identifier is taken; the default 3 bytes give six hex digits after the
    // prefix. The result is not reserved, so create the peer before asking for another.
    QString id;
    do {
        id = prefix + newSecret(bytes);
    } while (findPeer(id));
    return id;
}

QString CloudSimulator::publicUrl(const QString& identifier) const
{
    return u"https://" + identifier + u"-on." + m_options.publicDomain;
}

// Does not save; the caller does, directly or through reply(). An identifier already in use would
// replace and destroy its peer, leaving references to it dangling, so check with findPeer() or use
// freshIdentifier() first.
SimPeer& CloudSimulator::createPeer(const QString& identifier, std::optional<QString> accountId)
{
    auto peer = std::make_unique<SimPeer>();
    peer->identifier = identifier;
    peer->accountId = std::move(accountId);
    peer->address = u"10.99.0." + QString::number(m_nextAddress);
    // The last octet runs from 2 to 254 and then starts again at 2, so addresses repeat after 253
    // peers. Peers are looked up by identifier, not by address.
    m_nextAddress = m_nextAddress >= 254 ? 2 : m_nextAddress + 1;
    QByteArray key(32, '\0');
    QRandomGenerator::system()->generate(key.begin(), key.end());
    peer->privateKey = QString::fromLatin1(key.toBase64());
    // Taken before the pointer is moved away. The object itself stays where it is on the heap, so
    // the reference remains valid.
    SimPeer& out = *peer;
    m_peers[identifier] = std::move(peer);
    return out;
}

SimPeer* CloudSimulator::findPeer(const QString& identifier)
{
    const auto found = m_peers.find(identifier);
    return found == m_peers.end() ? nullptr : found->second.get();
}

const SimPeer* CloudSimulator::findPeer(const QString& identifier) const
{
    const auto found = m_peers.find(identifier);
    return found == m_peers.end() ? nullptr : found->second.get();
}

// Returns false, with nothing changed, when another peer holds the new name; renaming to the
// current name succeeds without work. Does not save by itself.
bool CloudSimulator::renamePeer(SimPeer& peer, const QString& newIdentifier)
{
    if (newIdentifier == peer.identifier)
        return true;
    if (findPeer(newIdentifier))
        return false;
    // A copy is needed: the peer's own identifier is overwritten below, while the old name is
    // still compared in the loop.
    const QString old = peer.identifier;
    // Changes the key by moving the map node, so the SimPeer is neither copied nor reallocated and
    // the caller's reference stays good. This relies on each peer being filed under its own
    // identifier, which is why key and field change together.
    auto node = m_peers.extract(old);
    node.key() = newIdentifier;
    node.mapped()->identifier = newIdentifier;
    m_peers.insert(std::move(node));
    // Default ports refer to their peer by name and would otherwise point at one that no longer
    // exists.
    for (auto& [owner, port] : m_defaultPorts) {
        if (port.value(QStringLiteral("peer_id")).toString() == old)
            port.insert(QStringLiteral("peer_id"), newIdentifier);
    }
    return true;
}

// Setup and inspection

void CloudSimulator::addAdminPeer(const QString& identifier, const QString& adminPassword)
{
    // Saved here because no reply() follows a direct call from a test.
    createPeer(identifier, std::nullopt).adminPassword = adminPassword;
    save();
}

QString CloudSimulator::issueSession(const QString& accountId)
{
    // An unknown account gets a made-up address, "acct_x" becoming "acct_x@localhost"; a known one
    // keeps its own. Each call adds a token and leaves earlier ones valid.
    if (!m_accounts.count(accountId))
        m_accounts[accountId] = accountId + u"@localhost";
    const QString token = newSecret();
    m_sessions[token] = accountId;
    save();
    return token;
}

QStringList CloudSimulator::peerIdentifiers() const
{
    QStringList out;
    for (const auto& [id, peer] : m_peers)
        out.append(id);
    return out;
}

void CloudSimulator::setSidecarRunnerReady(const QString& bucketId, bool ready)
{
    // Kept in memory only: save() does not write it.
    m_sidecarReady[bucketId] = ready;
}

// Persistence

void CloudSimulator::load()
{
    // Without a folder or a readable file the simulator keeps its initial values. Content that
    // does not parse gives an empty object and so has the same effect.
    if (m_options.stateFolder.isEmpty())
        return;
    QFile file(m_options.stateFolder + QStringLiteral("/state.json"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject accounts = state.value(QStringLiteral("accounts")).toObject();
    for (auto it = accounts.begin(); it != accounts.end(); ++it)
        m_accounts[it.key()] = it.value().toString();
    const QJsonObject sessions = state.value(QStringLiteral("sessions")).toObject();
    for (auto it = sessions.begin(); it != sessions.end(); ++it)
        m_sessions[it.key()] = it.value().toString();
    for (const QJsonValue& value : state.value(QStringLiteral("peers")).toArray()) {
        auto peer = std::make_unique<SimPeer>(SimPeer::fromJson(value.toObject()));
        // The map key comes from the peer itself, which keeps key and identifier equal as
        // renamePeer() needs. An entry without an identifier is skipped.
        if (!peer->identifier.isEmpty())
            m_peers[peer->identifier] = std::move(peer);
    }
    const QJsonObject defaults = state.value(QStringLiteral("defaultPorts")).toObject();
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_defaultPorts[it.key()] = it.value().toObject();
    // The current value serves as the default, so a file without the counters leaves them at 20000
    // and 2.
    m_nextPort = state.value(QStringLiteral("nextPort")).toInteger(m_nextPort);
    m_nextAddress = state.value(QStringLiteral("nextAddress")).toInt(m_nextAddress);
}

// Rewrites the whole state each time. Jobs, presigned tokens, recorded requests, faults and
// template run reports are not included and end with the process.
void CloudSimulator::save() const
{
    if (m_options.stateFolder.isEmpty())
        return;
    QJsonObject accounts;
    for (const auto& [id, email] : m_accounts)
        accounts.insert(id, email);
    QJsonObject sessions;
    for (const auto& [token, account] : m_sessions)
        sessions.insert(token, account);
    QJsonArray peers;
    for (const auto& [id, peer] : m_peers)
        peers.append(peer->toJson());
    QJsonObject defaults;
    for (const auto& [owner, port] : m_defaultPorts)
        defaults.insert(owner, port);
    const QJsonObject state{
        {QStringLiteral("accounts"), accounts},   {QStringLiteral("sessions"), sessions},
        {QStringLiteral("peers"), peers},         {QStringLiteral("defaultPorts"), defaults},
        {QStringLiteral("nextPort"), m_nextPort}, {QStringLiteral("nextAddress"), m_nextAddress}};
    try {
        // The state holds session tokens and passwords: readable by the user only.
        core::ensureFolder(m_options.stateFolder, core::FileAccess::Private);
        core::writeFileAtomically(m_options.stateFolder + QStringLiteral("/state.json"),
                                  QJsonDocument(state).toJson(), core::FileAccess::Private);
    } catch (const core::FileError& error) {
        // A failed write is logged and not passed on, so the simulator goes on serving from
        // memory.
        qWarning("velmora-cloud-sim: %s", qUtf8Printable(error.description()));
    }
}

} // namespace cloudsim
