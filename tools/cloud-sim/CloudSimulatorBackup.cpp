// Backups with the presigned addresses the simulator serves itself, and the Live App sidecar's
// readiness endpoint.

#include "CloudSimulator.h"

#include "CloudSimulatorInternal.h"

namespace cloudsim {

namespace {

// The names of {"objects": [{"name": …}, …]}; none when the list is malformed.
std::optional<QStringList> objectNames(const QJsonObject& body)
{
    // A missing key gives an undefined value, which is no array, so it is refused like a wrong
    // type. An empty array passes and yields an empty list rather than nullopt, so the operations
    // below then have nothing to do.
    if (!body.value(QStringLiteral("objects")).isArray())
        return std::nullopt;
    QStringList names;
    for (const QJsonValue& value : body.value(QStringLiteral("objects")).toArray()) {
        const QJsonValue name = value.toObject().value(QStringLiteral("name"));
        // One bad entry voids the whole list: [{"name": "a"}, {}] gives nullopt, not "a". An entry
        // that is no object reads as an empty one and fails here too.
        if (!name.isString() || name.toString().isEmpty())
            return std::nullopt;
        names.append(name.toString());
    }
    return names;
}

} // namespace

// Serves the operations that routePeer() passes on from POST backup/<operation>. Saving takes
// three steps: request-upload files one PUT grant per object in m_presigned, routePresigned() puts
// the received bytes into peer.staged, and confirm-upload moves them to peer.backups. Restoring
// takes two: restore files GET grants, and routePresigned() answers them from peer.backups.
void CloudSimulator::routeBackup(SimContext& context, SimPeer& peer, const QString& operation)
{
    // Backups are tied to the account's session; the admin password never serves.
    if (!context.request.header("Authorization")) {
        fail(context, 401, QStringLiteral("Unauthorized"),
             QStringLiteral("Backups need a signed-in account."));
        return;
    }
    const QJsonObject& body = context.body;
    const QString snapshot = body.value(QStringLiteral("snapshotId")).toString();
    const std::optional<QStringList> names = objectNames(body);
    // This runs before the operation is looked at, so an unknown operation with an incomplete body
    // gets 400 rather than 404.
    if (snapshot.isEmpty() || !names) {
        fail(context, 400,
             QStringLiteral("\"snapshotId\" and \"objects\" with names are required"));
        return;
    }
    // Tokens are appended as plain text, so this has to end in a slash for routePresigned() to
    // receive the token as a segment of its own.
    const QString base = baseUrl().toString() + QStringLiteral("presigned/");
    if (operation == u"request-upload") {
        qint64 adding = 0;
        const QJsonArray objects = body.value(QStringLiteral("objects")).toArray();
        for (const QJsonValue& value : objects) {
            const QJsonValue bytes = value.toObject().value(QStringLiteral("bytes"));
            // toInteger(-1) yields -1 for a number that is not whole, so 1.5 is refused together
            // with negative sizes, while 0 is accepted.
            if (!bytes.isDouble() || bytes.toInteger(-1) < 0) {
                fail(context, 400, QStringLiteral("every object needs \"bytes\""));
                return;
            }
            adding += bytes.toInteger();
        }
        // Confirming overwrites objects of the same name in the same snapshot, so their present
        // size is credited against the new one.
        qint64 replacing = 0;
        const auto existing = peer.backups.find(snapshot);
        for (const QString& name : *names) {
            if (existing != peer.backups.end() && existing->second.count(name))
                replacing += existing->second.at(name).size();
        }
        // With a quota of 100, 90 bytes in use, 30 of them replaced and 40 announced, the sum is
        // 90 - 30 + 40 = 100, which still fits; 41 announced would be refused. The test comes
        // before the first token is made, so a refusal leaves no grants behind.
        if (peer.usedBytes() - replacing + adding > m_options.backupQuotaBytes) {
            fail(context, 409, QStringLiteral("backup quota exceeded"));
            return;
        }
        QJsonArray uploads;
        for (const QString& name : *names) {
            const QString token = newSecret();
            // The grant holds the peer's identifier, not a pointer, so routePresigned() looks the
            // peer up again and notices when it is gone.
            m_presigned[token] = {{QStringLiteral("peer"), peer.identifier},
                                  {QStringLiteral("snapshot"), snapshot},
                                  {QStringLiteral("name"), name},
                                  {QStringLiteral("put"), true}};
            uploads.append(QJsonObject{{QStringLiteral("name"), name},
                                       {QStringLiteral("url"), QString(base + token)}});
        }
        reply(context, 200, {{QStringLiteral("uploads"), uploads}});
    } else if (operation == u"confirm-upload") {
        // All names are checked before the first one is moved, so a missing upload leaves both
        // staged and backups as they were.
        for (const QString& name : *names) {
            if (!peer.staged.count(snapshot + u'/' + name)) {
                fail(context, 400, QStringLiteral("not uploaded: ") + name);
                return;
            }
        }
        for (const QString& name : *names)
            peer.backups[snapshot][name] = peer.staged.extract(snapshot + u'/' + name).mapped();
        reply(context, 200,
              {{QStringLiteral("snapshotId"), snapshot},
               {QStringLiteral("usedBytes"), peer.usedBytes()}});
    } else if (operation == u"restore") {
        QJsonArray downloads;
        // find() instead of operator[] keeps a request for an unknown snapshot from creating an
        // empty one.
        const auto stored = peer.backups.find(snapshot);
        for (const QString& name : *names) {
            // An object the account does not hold is left out of the answer.
            if (stored == peer.backups.end() || !stored->second.count(name))
                continue;
            const QString token = newSecret();
            m_presigned[token] = {{QStringLiteral("peer"), peer.identifier},
                                  {QStringLiteral("snapshot"), snapshot},
                                  {QStringLiteral("name"), name},
                                  {QStringLiteral("put"), false}};
            downloads.append(QJsonObject{{QStringLiteral("name"), name},
                                         {QStringLiteral("url"), QString(base + token)}});
        }
        reply(context, 200, {{QStringLiteral("downloads"), downloads}});
    } else {
        fail(context, 404, QStringLiteral("Not found"));
    }
}

// Redeems a token that routeBackup() issued. The grant stored under the token supplies the peer,
// snapshot and object name, so the request needs to bring only the token, the right method and,
// for an upload, the bytes.
void CloudSimulator::routePresigned(SimContext& context, const QString& token)
{
    // The address is its own authorisation, for one purpose: uploads PUT once, downloads GET.
    const auto found = m_presigned.find(token);
    const bool put =
        found != m_presigned.end() && found->second.value(QStringLiteral("put")).toBool();
    // An unknown token and a known one used with the wrong method get the same 403. A wrong method
    // does not use up an upload grant.
    if (found == m_presigned.end() || (put && !context.is("PUT")) || (!put && !context.is("GET"))) {
        fail(context, 403, QStringLiteral("AccessDenied"));
        return;
    }
    // This must be a copy: erasing the entry for an upload destroys the stored object and
    // invalidates the iterator.
    const QJsonObject grant = found->second;
    SimPeer* peer = findPeer(grant.value(QStringLiteral("peer")).toString());
    if (!peer) {
        fail(context, 404, QStringLiteral("NoSuchKey"));
        return;
    }
    const QString snapshot = grant.value(QStringLiteral("snapshot")).toString();
    const QString name = grant.value(QStringLiteral("name")).toString();
    if (put) {
        m_presigned.erase(found);
        // The key has to be built exactly as in confirm-upload, which looks for
        // "<snapshot>/<name>". Backups stay untouched until that call.
        peer->staged[snapshot + u'/' + name] = context.request.body;
        finish(context, guestsim::HttpResponse{200, {}, {}});
        return;
    }
    const auto stored = peer->backups.find(snapshot);
    // The object is looked up anew, because the snapshot may have changed since restore issued the
    // address. A download grant is not erased and can be used again.
    if (stored == peer->backups.end() || !stored->second.count(name)) {
        fail(context, 404, QStringLiteral("NoSuchKey"));
        return;
    }
    finish(context, guestsim::HttpResponse{200,
                                           {{"Content-Type", "application/octet-stream"}},
                                           stored->second.at(name)});
}

// Answers GET poc/<any>/buckets/<id>/ready, provided the secret header matches a peer with Live
// App enabled. routeLiveApp() creates that secret when a job enables the feature and clears it
// when one disables it.
void CloudSimulator::routeSidecar(SimContext& context)
{
    const QStringList& s = context.segments;
    if (!(s.size() == 5 && s[0] == u"poc" && s[2] == u"buckets" && s[4] == u"ready" &&
          context.is("GET"))) {
        fail(context, 404, QStringLiteral("Not found"));
        return;
    }
    const QByteArray offered = context.request.header("X-Tarnwick-Secret").value_or(QByteArray());
    bool known = false;
    for (const auto& [id, peer] : m_peers) {
        // A missing header is read as an empty offer, so the isEmpty() test is what keeps a peer
        // without a secret from matching it.
        if (peer->liveAppEnabled && !peer->sidecarSecret.isEmpty() &&
            peer->sidecarSecret.toUtf8() == offered)
            known = true;
    }
    if (!known) {
        fail(context, 401, QStringLiteral("Unauthorized"));
        return;
    }
    const auto found = m_sidecarReady.find(s[3]);
    // A bucket without an entry counts as ready; only a stored false makes it unready. The HTTP
    // status is 200 either way, and the 503 appears only in the JSON "status" field.
    const bool ready = found == m_sidecarReady.end() || found->second;
    finish(context, guestsim::HttpResponse::json(
                        200, compact({{QStringLiteral("ready"), ready},
                                      {QStringLiteral("status"), ready ? 200 : 503},
                                      {QStringLiteral("path"), QStringLiteral("/")},
                                      {QStringLiteral("reason"),
                                       ready ? QStringLiteral("serving from the fallback")
                                             : QStringLiteral("not staged on the fallback")}})));
}

} // namespace cloudsim
