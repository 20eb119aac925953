// The account routes of the cloud simulator: sign-in, the older e-mail path, peers, Live App,
// the mailbox, ports, the default port, terminal access and template run reports.

#include "CloudSimulator.h"

#include "CloudSimulatorInternal.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrlQuery>

namespace cloudsim {

namespace {

// Answers the account requests by reading and changing the simulator's own maps of peers,
// accounts, jobs and default ports. A peer comes into being through routeAuth() or
// routeStartPage(), which tie it to an account, or through routeProvisioning(), which gives it an
// admin password instead. Requests about an existing peer enter through routePeer(), which strips
// the first path segment and passes the rest on to the Live App, mailbox or backup handler. Live
// App changes and mailbox set-up finish only when the client reads again, so these reads alter
// state. Handlers check their input first and answer through reply(), fail() or finish().
const QString kProjectNameRule = QStringLiteral(
    "Project name must produce a 3–20 character URL using letters, numbers, or hyphens.");
const QString kNameTaken = QStringLiteral("That project name is already in use.");

// One character, then 1 to 18 more, then a last one make 3 to 20 in all, with hyphens allowed only
// inside. "a-b" passes; "ab" is too short, and "-ab" and "Abc" fail on their first character.
bool isIdentifier(const QString& text)
{
    static const QRegularExpression rule(QStringLiteral("^[a-z0-9](?:[a-z0-9-]{1,18})[a-z0-9]$"));
    return rule.match(text).hasMatch();
}

// Treats a missing key, a value of another type and an empty string alike, so callers need a
// single test for "not given".
std::optional<QString> text(const QJsonObject& body, const QString& key)
{
    const QJsonValue value = body.value(key);
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

} // namespace

// Signs an account in and gives it a peer under the wanted project name. The same identity token
// hashes to the same account each time, so a repeated sign-in finds its peer again and at most
// renames it. The authorization code and the nonce only have to be non-empty.
void CloudSimulator::routeAuth(SimContext& context)
{
    const QJsonObject& body = context.body;
    const auto token = text(body, QStringLiteral("identity_token"));
    const auto code = text(body, QStringLiteral("authorization_code"));
    const auto nonce = text(body, QStringLiteral("nonce"));
    const auto project = text(body, QStringLiteral("project"));
    if (!token || !code || !nonce || !project) {
        fail(context, 400,
             QStringLiteral("identity_token, authorization_code, nonce and project "
                            "are required"));
        return;
    }
    if (!isIdentifier(*project)) {
        fail(context, 400, QStringLiteral("invalid project"), kProjectNameRule);
        return;
    }
    // There is no Apple here: the identity token names the account.
    const QString accountId =
        u"acct_" +
        QString::fromLatin1(
            QCryptographicHash::hash(token->toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
    // The account id is "acct_" and the first eight hexadecimal digits of the token's SHA-256. An
    // account that is already known keeps its stored address.
    if (!m_accounts.count(accountId))
        m_accounts[accountId] = accountId + u"@localhost";
    // Peers are keyed by identifier, not by account, so the account's own peer has to be searched
    // for.
    SimPeer* peer = nullptr;
    for (auto& [id, candidate] : m_peers) {
        if (candidate->accountId == accountId)
            peer = candidate.get();
    }
    const SimPeer* taken = findPeer(*project);
    // Signing in again with the name the peer already has is no conflict, hence the comparison
    // with the account's own peer. The test comes before any peer is created or renamed, so a 409
    // changes no peer.
    if (taken && taken != peer) {
        fail(context, 409, QStringLiteral("conflict"), kNameTaken);
        return;
    }
    if (!peer)
        peer = &createPeer(*project, accountId);
    else
        renamePeer(*peer, *project);
    // The session is issued only once the name is settled, and the answer reads the identifier
    // from the peer after the rename.
    const QString session = issueSession(accountId);
    reply(context, 200,
          {{QStringLiteral("session_token"), session},
           {QStringLiteral("account"), QJsonObject{{QStringLiteral("id"), accountId}}},
           {QStringLiteral("peer"),
            QJsonObject{{QStringLiteral("identifier"), peer->identifier},
                        {QStringLiteral("url_to_reach_host"), publicUrl(peer->identifier)},
                        {QStringLiteral("email_verified"), true}}},
           {QStringLiteral("config_for_wireguard"), peer->wireguardConfig()}});
}

void CloudSimulator::routeStartPage(SimContext& context)
{
    QUrlQuery query;
    bool isNew = false;
    if (m_webSignInError) {
        query.addQueryItem(QStringLiteral("error"), *m_webSignInError);
    } else {
        SimPeer* peer = nullptr;
        for (auto& [id, candidate] : m_peers) {
            if (candidate->accountId == testUserId)
                peer = candidate.get();
        }
        if (!peer) {
            // The service names a new peer with a placeholder ("u" and twelve hexadecimal
            // digits) until the user names the project.
            peer = &createPeer(freshIdentifier(QStringLiteral("u"), 6), testUserId);
            // Set only when this very request created the peer, so a second visit reports is_new=0
            // even if the placeholder name is still in use.
            isNew = true;
        }
        // Every successful visit issues a session through issueSession(), also when the peer
        // existed before.
        query.addQueryItem(QStringLiteral("token"), issueSession(testUserId));
        query.addQueryItem(QStringLiteral("uuid"), peer->identifier);
        query.addQueryItem(QStringLiteral("url"), publicUrl(peer->identifier));
        query.addQueryItem(QStringLiteral("is_new"),
                           isNew ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // The application's one-time state comes back with the answer, error or not.
    if (const std::optional<QString> state = context.request.queryItem(QStringLiteral("state")))
        query.addQueryItem(QStringLiteral("state"), *state);
    QUrl callback(QStringLiteral("velmora://auth"));
    callback.setQuery(query);
    // The encoded form is needed because the same bytes go into the Location header and into the
    // page's link.
    const QByteArray location = callback.toEncoded();
    // A browser follows the redirect to the application; the page is for one that does not.
    const QByteArray page = "<!doctype html><title>Velmora sign-in (simulated)</title>"
                            "<p>Signed in as " +
                            testUserEmail.toUtf8() + ". <a href=\"" + location +
                            "\">Return to Velmora</a></p>";
    // The response is put together by hand because the redirect needs its own status and headers
    // beside the HTML body.
    guestsim::HttpResponse response;
    response.status = 302;
    response.headers = {{"Location", location}, {"Content-Type", "text/html; charset=utf-8"}};
    response.body = page;
    finish(context, response);
    save();
}

// Creates a peer without an account, the older e-mail path. Such a peer is reached with its admin
// password, which the answer hands over. The e-mail address is only checked for an "@" and does
// not become part of the peer.
void CloudSimulator::routeProvisioning(SimContext& context)
{
    const QString email = context.request.queryItem(QStringLiteral("email")).value_or(QString());
    // A missing "confirm" is an empty optional, which differs from "true", so leaving it out is
    // refused like any other value.
    if (!email.contains(u'@') ||
        context.request.queryItem(QStringLiteral("confirm")) != QStringLiteral("true")) {
        fail(context, 400, QStringLiteral("A valid \"email\" and confirm=true are required"));
        return;
    }
    SimPeer& peer = createPeer(freshIdentifier(QStringLiteral("app"), 4), std::nullopt);
    peer.adminPassword = newSecret(16);
    reply(context, 200,
          {{QStringLiteral("url_to_reach_host"), publicUrl(peer.identifier)},
           {QStringLiteral("config_for_wireguard"), peer.wireguardConfig()},
           {QStringLiteral("admin_password"), *peer.adminPassword}});
}

// Dispatches on what follows the peer in the path; an empty rest means the peer itself. A known
// path with the wrong method falls through to the same 404 as an unknown path.
void CloudSimulator::routePeer(SimContext& context, SimPeer& peer, const QStringList& rest)
{
    if (rest.isEmpty() && context.is("DELETE")) {
        // Copied because the peer, and its identifier with it, is destroyed by the erase from
        // m_peers below. The peer reference must not be used after that point.
        const QString id = peer.identifier;
        // Default ports that point at this peer go first, so that none is left naming a deleted
        // peer. erase() returns the next iterator, hence the loop without an increment in its
        // head.
        for (auto it = m_defaultPorts.begin(); it != m_defaultPorts.end();) {
            if (it->second.value(QStringLiteral("peer_id")).toString() == id)
                it = m_defaultPorts.erase(it);
            else
                ++it;
        }
        m_peers.erase(id);
        reply(context, 200, {{QStringLiteral("success"), true}});
    } else if (rest == QStringList{QStringLiteral("identifier")} && context.is("POST")) {
        // A missing or non-string value becomes an empty string, which isIdentifier() then
        // refuses.
        const QString wanted = context.body.value(QStringLiteral("new_identifier")).toString();
        if (!isIdentifier(wanted)) {
            fail(context, 400, QStringLiteral("invalid identifier"), kProjectNameRule);
            return;
        }
        if (!renamePeer(peer, wanted)) {
            // This conflict is sent with reply(), so the body has the "success" and "message"
            // fields of this route's normal answer.
            reply(context, 409,
                  {{QStringLiteral("success"), false}, {QStringLiteral("message"), kNameTaken}});
            return;
        }
        reply(context, 200,
              {{QStringLiteral("success"), true},
               {QStringLiteral("new_identifier"), wanted},
               {QStringLiteral("new_url"), publicUrl(wanted)}});
    } else if (!rest.isEmpty() && rest[0] == u"live-app") {
        routeLiveApp(context, peer, rest.mid(1));
    } else if (!rest.isEmpty() && rest[0] == u"email") {
        routeEmail(context, peer, rest.mid(1));
    } else if (rest == QStringList{QStringLiteral("terminal-access")} && context.is("GET")) {
        reply(context, 200, {{QStringLiteral("granted"), m_options.terminalAccess}});
    } else if (rest.size() == 2 && rest[0] == u"backup" && context.is("POST")) {
        routeBackup(context, peer, rest[1]);
    } else {
        fail(context, 404, QStringLiteral("Not found"));
    }
}

// Changing Live App takes two kinds of request: the POST only records a job, and the peer changes
// when a later GET on that job finds its poll counter at zero. Until then the plain GET still
// shows the old state.
void CloudSimulator::routeLiveApp(SimContext& context, SimPeer& peer, const QStringList& rest)
{
    const QJsonObject& body = context.body;
    if (rest.isEmpty() && context.is("POST")) {
        if (!body.value(QStringLiteral("enabled")).isBool() ||
            !body.value(QStringLiteral("has_docker")).isBool()) {
            fail(context, 400, QStringLiteral("\"enabled\" and \"has_docker\" must be Booleans"));
            return;
        }
        // The change runs as a background job, which the client polls.
        const QString job = u"job-" + newSecret(6);
        // With liveAppJobPolls at 1, the first poll answers "running" and stores 0, and the second
        // applies the change and answers "ok". With 0, the first poll already applies it.
        m_jobs[job] = {{QStringLiteral("peer"), peer.identifier},
                       {QStringLiteral("enabled"), body.value(QStringLiteral("enabled"))},
                       {QStringLiteral("hasDocker"), body.value(QStringLiteral("has_docker"))},
                       {QStringLiteral("polls"), m_options.liveAppJobPolls}};
        reply(context, 202, {{QStringLiteral("jobId"), job}});
    } else if (rest.isEmpty() && context.is("GET")) {
        reply(context, 200,
              {{QStringLiteral("live_app"),
                QJsonObject{{QStringLiteral("enabled"), peer.liveAppEnabled},
                            {QStringLiteral("has_docker"), peer.liveAppHasDocker},
                            {QStringLiteral("failback_pending"), peer.failbackPending},
                            {QStringLiteral("runners"), peer.failbackRunners}}}});
    } else if (rest.size() == 2 && rest[0] == u"jobs" && context.is("GET")) {
        const auto found = m_jobs.find(rest[1]);
        // A job that belongs to another peer is answered exactly like one that does not exist.
        if (found == m_jobs.end() ||
            found->second.value(QStringLiteral("peer")).toString() != peer.identifier) {
            fail(context, 404, QStringLiteral("Job not found"));
            return;
        }
        // This has to be a reference: the counter and the "applied" mark are written back into
        // m_jobs through it.
        QJsonObject& job = found->second;
        const int polls = job.value(QStringLiteral("polls")).toInt();
        if (polls > 0) {
            job.insert(QStringLiteral("polls"), polls - 1);
            reply(context, 200, {{QStringLiteral("status"), QStringLiteral("running")}});
            return;
        }
        const bool enabled = job.value(QStringLiteral("enabled")).toBool();
        // The change is made once, although a finished job can be polled again. Without the mark,
        // polling an old "enable" job would undo a later job that switched Live App off.
        if (!job.value(QStringLiteral("applied")).toBool()) {
            job.insert(QStringLiteral("applied"), true);
            peer.liveAppEnabled = enabled;
            // Docker counts only together with Live App, so a job with enabled false and
            // has_docker true stores false.
            peer.liveAppHasDocker = enabled && job.value(QStringLiteral("hasDocker")).toBool();
            // Enabling again while a secret exists keeps it, so a sidecar that already holds it
            // goes on working. Disabling clears it, and the next enabling makes a new one.
            if (enabled && peer.sidecarSecret.isEmpty())
                peer.sidecarSecret = newSecret();
            if (!enabled)
                peer.sidecarSecret.clear();
        }
        QJsonObject answer{{QStringLiteral("status"), QStringLiteral("ok")}};
        if (enabled)
            answer.insert(QStringLiteral("sidecar"),
                          QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                      {QStringLiteral("port"), sidecarPort()},
                                      {QStringLiteral("secret"), peer.sidecarSecret}});
        reply(context, 200, answer);
    } else if (rest == QStringList{QStringLiteral("failback-pending")} && context.is("PUT")) {
        if (!body.value(QStringLiteral("pending")).isBool()) {
            fail(context, 400, QStringLiteral("\"pending\" must be a Boolean"));
            return;
        }
        peer.failbackPending = body.value(QStringLiteral("pending")).toBool();
        // Clearing the pending mark also drops the runners, whatever the body lists. With the mark
        // set, a missing "runners" gives an empty array.
        peer.failbackRunners =
            peer.failbackPending ? body.value(QStringLiteral("runners")).toArray() : QJsonArray();
        reply(context, 200, {{QStringLiteral("success"), true}});
    } else {
        fail(context, 404, QStringLiteral("Not found"));
    }
}

// Moves the mailbox from disabled through pending to provisioned. The step to provisioned happens
// in the GET branch, so a client that enables the mailbox and never reads it stays at pending.
void CloudSimulator::routeEmail(SimContext& context, SimPeer& peer, const QStringList& rest)
{
    const QString domain = u"mail." + m_options.publicDomain;
    if (rest.isEmpty() && context.is("GET")) {
        // Taken before the state changes below; built afterwards, it would skip the pending
        // answer.
        const QJsonObject answer = peer.emailJson(domain);
        // The mailbox is provisioned in the background: the read after enabling still finds
        // it pending, the next one ready.
        if (peer.emailEnabled && !peer.emailProvisioned) {
            peer.emailProvisioned = true;
            peer.emailPassword = newSecret(12);
        }
        reply(context, 200, answer);
    } else if (rest == QStringList{QStringLiteral("enable")} && context.is("POST")) {
        if (!context.body.value(QStringLiteral("enabled")).isBool()) {
            fail(context, 400, QStringLiteral("\"enabled\" must be a Boolean"));
            return;
        }
        peer.emailEnabled = context.body.value(QStringLiteral("enabled")).toBool();
        // Switching off discards the password and the provisioned mark, so enabling again passes
        // through pending and ends with a new password. Enabling a mailbox that is already on
        // changes nothing.
        if (!peer.emailEnabled) {
            peer.emailProvisioned = false;
            peer.emailPassword.clear();
        }
        reply(context, 200, {{QStringLiteral("success"), true}});
    } else if (rest == QStringList{QStringLiteral("regenerate")} && context.is("POST")) {
        if (!peer.emailProvisioned) {
            fail(context, 409, QStringLiteral("not provisioned"),
                 QStringLiteral("The project mailbox is not set up yet."));
            return;
        }
        // The new password is not part of this answer; the client has to read the mailbox again.
        peer.emailPassword = newSecret(12);
        reply(context, 200, {{QStringLiteral("success"), true}});
    } else {
        fail(context, 404, QStringLiteral("Not found"));
    }
}

// Adds and removes port reservations in the peer's own list. A reservation is identified by port
// and protocol together, so a DELETE has to name the protocol in its query.
void CloudSimulator::routePorts(SimContext& context, SimPeer& owner, const QStringList& rest)
{
    SimPeer* peer = &owner;
    const QJsonObject& body = context.body;
    if (rest == QStringList{QStringLiteral("reserve")} && context.is("POST")) {
        const QString protocol = body.value(QStringLiteral("protocol")).toString();
        // A missing, non-numeric or fractional port becomes 0 here and is then refused by the
        // range test.
        const qint64 containerPort = body.value(QStringLiteral("containerPort")).toInteger(0);
        if ((protocol != u"tcp" && protocol != u"udp") || containerPort < 1 ||
            containerPort > 65535) {
            fail(context, 400,
                 QStringLiteral("\"protocol\" (tcp or udp) and \"containerPort\" "
                                "(1 to 65535) are required"));
            return;
        }
        // Beside the credential header, a password in the body, when given, must fit too.
        const QJsonValue password = body.value(QStringLiteral("adminPassword"));
        // A peer without an admin password has an empty optional, which equals no string, so
        // sending any password for it gives 401. A value that is no string is ignored.
        if (password.isString() && peer->adminPassword != password.toString()) {
            fail(context, 401, QStringLiteral("Unauthorized"));
            return;
        }
        // The port number is taken only after all checks have passed, so a refused request does
        // not use one up.
        QJsonObject reservation{{QStringLiteral("port"), m_nextPort++},
                                {QStringLiteral("protocol"), protocol},
                                {QStringLiteral("container_port"), containerPort},
                                {QStringLiteral("publicIp"), QStringLiteral("203.0.113.10")}};
        if (body.value(QStringLiteral("label")).isString())
            reservation.insert(QStringLiteral("label"), body.value(QStringLiteral("label")));
        peer->reservedPorts.append(reservation);
        reply(context, 200, reservation);
    } else if (rest.size() == 1 && context.is("DELETE")) {
        bool numeric = false;
        const qint64 port = rest[0].toLongLong(&numeric);
        const QString protocol =
            context.request.queryItem(QStringLiteral("protocol")).value_or(QString());
        // If the segment is no number, the condition ends the loop at once and the request gets
        // the 404 below.
        for (qsizetype i = 0; numeric && i < peer->reservedPorts.size(); ++i) {
            const QJsonObject& r = peer->reservedPorts.at(i);
            if (r.value(QStringLiteral("port")).toInteger() == port &&
                r.value(QStringLiteral("protocol")).toString() == protocol) {
                // Removing the entry ends the life of the reference r, and the return right after
                // keeps the loop from going on with shifted indexes.
                peer->reservedPorts.removeAt(i);
                reply(context, 200, {{QStringLiteral("success"), true}});
                return;
            }
        }
        fail(context, 404, QStringLiteral("No such reservation"));
    } else {
        fail(context, 404, QStringLiteral("Not found"));
    }
}

// Reads, sets or clears the one default port an owner can have. Entries are keyed by the owner
// that authorizedOwner() returns and name their peer in "peer_id", which routePeer() uses to drop
// them when that peer is deleted.
void CloudSimulator::routeDefaultPort(SimContext& context)
{
    const std::optional<QString> owner = authorizedOwner(context);
    if (!owner)
        return;
    if (context.is("GET")) {
        const auto found = m_defaultPorts.find(*owner);
        reply(context, 200,
              {{QStringLiteral("default_port"), found == m_defaultPorts.end()
                                                    ? QJsonValue(QJsonValue::Null)
                                                    : QJsonValue(found->second)}});
    } else if (context.is("PUT")) {
        const QJsonValue peerId = context.body.value(QStringLiteral("peerId"));
        const QJsonValue port = context.body.value(QStringLiteral("port"));
        // Only an explicit null for both clears the entry. A key that is left out is undefined,
        // not null, so an empty body gets the 400 below.
        if (peerId.isNull() && port.isNull()) {
            m_defaultPorts.erase(*owner);
            reply(context, 200, {{QStringLiteral("success"), true}});
            return;
        }
        // toInteger(0) turns a fractional number into 0, so 80.5 fails the range test just as 0
        // and 65536 do.
        if (!peerId.isString() || !port.isDouble() || port.toInteger(0) < 1 ||
            port.toInteger(0) > 65535) {
            fail(context, 400,
                 QStringLiteral("\"peerId\" and \"port\" must both be given, "
                                "or both be null"));
            return;
        }
        m_defaultPorts[*owner] = {{QStringLiteral("peer_id"), peerId},
                                  {QStringLiteral("port"), port.toInteger()}};
        reply(context, 200, {{QStringLiteral("success"), true}});
    } else {
        fail(context, 404, QStringLiteral("Not found"));
    }
}

// Records the outcome a client reports for a template run, together with the account behind its
// session token. Each report is appended, so repeated runs of one template stay separate entries.
void CloudSimulator::routeTemplateRun(SimContext& context, const QString& templateId)
{
    // Only a session token serves for this report.
    const std::optional<QString> account = bearerAccount(context);
    if (!account) {
        fail(context, 401, QStringLiteral("Unauthorized"));
        return;
    }
    // A missing "ok" is refused rather than read as false, so an incomplete report is not recorded
    // as a failed run.
    if (!context.body.value(QStringLiteral("ok")).isBool()) {
        fail(context, 400, QStringLiteral("\"ok\" must be a Boolean"));
        return;
    }
    m_templateRuns.append({{QStringLiteral("templateId"), templateId},
                           {QStringLiteral("ok"), context.body.value(QStringLiteral("ok"))},
                           {QStringLiteral("account"), *account}});
    reply(context, 200, {{QStringLiteral("success"), true}});
}

} // namespace cloudsim
