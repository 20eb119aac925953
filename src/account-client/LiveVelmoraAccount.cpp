// The account's features beyond the link: the project mailbox, reserved ports, the default
// port, terminal access, the guest's code and public host, template run reports and the
// hand-over of backups.

#include "LiveVelmoraService.h"

#include "LiveVelmoraRecords.h"
#include "core/Json.h"

#include <QUrlQuery>

using namespace velmorawire;

namespace {

const QString kAccountPeerWhat = QStringLiteral("The peer identifier");

// Builds the address for requests about one peer, passing the identifier through identifierSegment
// before it enters the path. `rest` is appended as it stands and so must bring its own leading
// slash: peer "abc" with "/email" gives "/api/velmora/peer/abc/email".
QString accountPeerPath(const QString& peer, const QString& rest)
{
    return u"/api/velmora/peer/" + LiveVelmoraService::identifierSegment(peer, kAccountPeerWhat) +
           rest;
}

} // namespace

// The project mailbox

QCoro::Task<ProjectEmail> LiveVelmoraService::projectEmail(VelmoraLink link)
{
    // The link is moved into cloudAuth and must not be used afterwards; the peer in the path is
    // the one that came back with the credential.
    const auto [found, auth] = co_await cloudAuth(std::move(link));
    co_return read<ProjectEmail>(co_await perform(cloudRequest(
        "GET", accountPeerPath(found.peerIdentifier, QStringLiteral("/email")), auth)));
}

QCoro::Task<> LiveVelmoraService::setProjectEmailEnabled(bool enabled, VelmoraLink link)
{
    const auto [found, auth] = co_await cloudAuth(std::move(link));
    // Switching on and switching off share this address; the flag in the body tells them apart.
    VelmoraRequest request = cloudRequest(
        "POST", accountPeerPath(found.peerIdentifier, QStringLiteral("/email/enable")), auth);
    setJsonBody(request, {{QStringLiteral("enabled"), enabled}});
    requireSuccess(co_await perform(std::move(request)));
}

QCoro::Task<> LiveVelmoraService::regenerateProjectEmail(VelmoraLink link)
{
    // The answer is only checked for success and its content dropped, so a caller has to ask
    // projectEmail for the resulting mailbox.
    const auto [found, auth] = co_await cloudAuth(std::move(link));
    requireSuccess(co_await perform(cloudRequest(
        "POST", accountPeerPath(found.peerIdentifier, QStringLiteral("/email/regenerate")), auth)));
}

QCoro::Task<> LiveVelmoraService::setGuestProjectEmail(ProjectEmail mailbox)
{
    // Only a mailbox that is enabled, provisioned and has an address is passed on. Any other
    // returns without a request, so this call does not tell the guest that a mailbox was switched
    // off.
    if (!mailbox.enabled || !mailbox.provisioned || !mailbox.address)
        co_return;
    // Absent settings get the usual mail submission and retrieval defaults: IMAP over TLS on 993
    // and SMTP with STARTTLS on 587. Absent host names are sent as empty texts, so these keys are
    // present in every request.
    QJsonObject body{{QStringLiteral("address"), *mailbox.address},
                     {QStringLiteral("imap_host"), mailbox.imapHost.value_or(QString())},
                     {QStringLiteral("imap_port"), mailbox.imapPort.value_or(993)},
                     {QStringLiteral("imap_ssl"), mailbox.imapSSL.value_or(true)},
                     {QStringLiteral("smtp_host"), mailbox.smtpHost.value_or(QString())},
                     {QStringLiteral("smtp_port"), mailbox.smtpPort.value_or(587)},
                     {QStringLiteral("smtp_starttls"), mailbox.smtpStartTLS.value_or(true)}};
    // Without a password the key is left out altogether, which keeps "none known" apart from an
    // empty password.
    if (mailbox.password)
        body.insert(QStringLiteral("password"), *mailbox.password);
    VelmoraRequest request = guestRequest("POST", QStringLiteral("/hosting/project-email"));
    setJsonBody(request, body);
    request.timeout = std::chrono::seconds(8);
    try {
        // The status is not looked at either, so a refusal by the guest passes as quietly as a
        // failed connection.
        co_await perform(std::move(request));
    } catch (const LiveVelmoraError&) {
        // Best effort: the next upkeep round sends it again.
    }
}

// Reserved ports. Both requests carry the peer's credential: the account service must know who
// reserves or gives back a port of that peer.

QCoro::Task<PortReservation> LiveVelmoraService::reservePort(QString peerId,
                                                             std::optional<QString> adminPassword,
                                                             qint64 containerPort, QString proto,
                                                             std::optional<QString> label)
{
    // The credential lookup is inside the try as well, so a LiveVelmoraError from any step reaches
    // the caller as the error case of PortReservation instead of as an exception.
    try {
        const VelmoraCredentials found = co_await credentialsFor(peerId);
        const std::optional<ProvisioningAuth> auth = authOf(found);
        // Caught by the handler at the end of this method, so a missing credential is returned
        // like a refusal by the service.
        if (!auth)
            throw LiveVelmoraError::server(noCredentialText);
        VelmoraRequest request =
            cloudRequest("POST", accountPeerPath(peerId, QStringLiteral("/ports/reserve")), *auth);
        QJsonObject body{{QStringLiteral("protocol"), proto},
                         {QStringLiteral("containerPort"), containerPort}};
        if (label)
            body.insert(QStringLiteral("label"), *label);
        if (adminPassword)
            body.insert(QStringLiteral("adminPassword"), *adminPassword);
        setJsonBody(request, body);
        const VelmoraResponse response = co_await perform(std::move(request));
        // Exactly 200 counts as reserved; another 2xx status would be returned as an error. The
        // test comes before decoding because a refusal's body carries a message, not a
        // reservation.
        if (response.status != 200)
            throw LiveVelmoraError::server(serverMessage(response.body, response.status));
        const auto reply = decode<ReservePortServerResponse>(response.body);
        // The result is filled from the reply, not from the arguments, so it holds what the
        // service granted. The values go in by position and must keep the order that
        // RunnerReservedPort expects.
        co_return PortReservation(RunnerReservedPort{
            reply.port, reply.protocolName, reply.containerPort, reply.publicIp, reply.label});
    } catch (const LiveVelmoraError& error) {
        co_return PortReservation(error);
    }
}

QCoro::Task<bool> LiveVelmoraService::releasePort(QString peerId, qint64 port, QString proto)
{
    // False covers a missing credential, a refusal and a failed connection alike; a caller that
    // needs the reason cannot get it from here.
    try {
        const VelmoraCredentials found = co_await credentialsFor(peerId);
        const std::optional<ProvisioningAuth> auth = authOf(found);
        if (!auth)
            co_return false;
        VelmoraRequest request = cloudRequest(
            "DELETE", accountPeerPath(peerId, u"/ports/" + QString::number(port)), *auth);
        // The path names just the number, so the protocol goes into the query to say which
        // reservation is meant: port 5432 with "tcp" ends in "/ports/5432?protocol=tcp".
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("protocol"), proto);
        request.url.setQuery(query);
        request.timeout = std::chrono::seconds(15);
        co_return (co_await perform(std::move(request))).status == 200;
    } catch (const LiveVelmoraError&) {
        co_return false;
    }
}

// The default port and terminal access

QCoro::Task<std::optional<VelmoraDefaultPort>>
LiveVelmoraService::fetchDefaultPort(VelmoraLink link)
{
    // The path names no peer, so only the credential tells the service whose default port is asked
    // for.
    const auto [found, auth] = co_await cloudAuth(std::move(link));
    // A refusal is an error, never "no default port": its body is not the record.
    co_return read<DefaultPortResponse>(
        co_await perform(cloudRequest("GET", QStringLiteral("/api/velmora/default-port"), auth)))
        .defaultPort;
}

QCoro::Task<> LiveVelmoraService::setDefaultPort(VelmoraLink link, QString peerId, qint64 port)
{
    const auto [found, auth] = co_await cloudAuth(std::move(link));
    // The peer in the body is the argument, which need not be the one that the credential belongs
    // to.
    VelmoraRequest request = cloudRequest("PUT", QStringLiteral("/api/velmora/default-port"), auth);
    setJsonBody(request, {{QStringLiteral("peerId"), peerId}, {QStringLiteral("port"), port}});
    requireSuccess(co_await perform(std::move(request)));
}

QCoro::Task<> LiveVelmoraService::clearDefaultPort(VelmoraLink link)
{
    const auto [found, auth] = co_await cloudAuth(std::move(link));
    VelmoraRequest request = cloudRequest("PUT", QStringLiteral("/api/velmora/default-port"), auth);
    // Clearing uses the same address and method as setting, with both keys present as explicit
    // nulls. Peer and port are cleared together, just as setDefaultPort sets them together.
    setJsonBody(request, {{QStringLiteral("peerId"), QJsonValue::Null},
                          {QStringLiteral("port"), QJsonValue::Null}});
    requireSuccess(co_await perform(std::move(request)));
}

QCoro::Task<bool> LiveVelmoraService::terminalAccessGranted(VelmoraLink link)
{
    try {
        // The credential is looked up without cloudAuth so that having none usable can be answered
        // here with a plain false.
        const VelmoraCredentials found = co_await credentials(std::move(link));
        const std::optional<ProvisioningAuth> auth = authOf(found);
        if (!auth)
            co_return false;
        co_return read<TerminalAccessResponse>(
            co_await perform(cloudRequest(
                "GET", accountPeerPath(found.peerIdentifier, QStringLiteral("/terminal-access")),
                *auth)))
            .granted;
    } catch (const LiveVelmoraError& error) {
        // Unlike the other handlers here, this one passes the error to noteRefusal before it is
        // turned into false; without that call the refusal would leave no trace, since the caller
        // sees only the answer.
        noteRefusal(error);
        co_return false;
    }
}

// The guest's code and public host

QCoro::Task<std::optional<QString>> LiveVelmoraService::guestCodeVersion()
{
    VelmoraRequest request = guestRequest("GET", QStringLiteral("/version"));
    request.timeout = std::chrono::seconds(5);
    try {
        const VelmoraResponse response = co_await perform(std::move(request));
        // A body is read only from a 2xx answer, so an error page that happens to be JSON is not
        // taken for a version.
        if (response.status < 200 || response.status > 299)
            co_return std::nullopt;
        if (const auto reply = core::json::Object::tryParse(response.body)) {
            // Read from the raw object so that a wrong type means "unknown" and not a decoding
            // error: {"codeVersion": 7} gives none, as does a missing key.
            const QJsonValue version = reply->raw().value(QStringLiteral("codeVersion"));
            if (version.isString())
                co_return version.toString();
        }
    } catch (const LiveVelmoraError&) {
    }
    // Shared by an unreachable guest, a body that is no JSON object and a version that is no text.
    co_return std::nullopt;
}

QCoro::Task<> LiveVelmoraService::reloadGuestCode()
{
    // Neither the status nor the body of the answer is examined, so returning from here does not
    // mean that the code was reloaded.
    VelmoraRequest request = guestRequest("POST", QStringLiteral("/admin/reload"));
    request.body = QByteArrayLiteral("{}");
    request.timeout = std::chrono::seconds(10);
    try {
        co_await perform(std::move(request));
    } catch (const LiveVelmoraError&) {
        // The caller asks for the version again to learn the outcome.
    }
}

QCoro::Task<bool> LiveVelmoraService::setGuestPublicHost(QString host)
{
    VelmoraRequest request = guestRequest("POST", QStringLiteral("/hosting/public-host"));
    setJsonBody(request, {{QStringLiteral("host"), host}});
    request.timeout = std::chrono::seconds(8);
    try {
        const VelmoraResponse response = co_await perform(std::move(request));
        // Only an answer that took the host counts: a refusal is not "told".
        co_return response.status >= 200 && response.status <= 299;
    } catch (const LiveVelmoraError&) {
        co_return false;
    }
}

// Template run reports

QCoro::Task<> LiveVelmoraService::reportTemplateRun(QString templateId, bool ok)
{
    // Only a session token serves, and only the active credential's when one is active.
    std::optional<VelmoraCredentials> chosen = m_activeCredentials;
    // The saved credential is read only when none is active and saving is switched on. An active
    // credential without a session token is not replaced by a saved one; the report is then
    // dropped below.
    if (!chosen && m_persistCredentials) {
        try {
            auto reading = loadSaved();
            chosen = co_await std::move(reading);
        } catch (const LiveVelmoraError&) {
            co_return; // an unreadable keyring sends nothing
        }
    }
    // A credential that holds just an admin password ends here without a request.
    if (!chosen || !chosen->sessionToken)
        co_return;
    // Building the address is covered too, so a LiveVelmoraError raised over the template id is
    // dropped like a failed connection. The answer's status is ignored.
    try {
        VelmoraRequest request = cloudRequest(
            "POST",
            u"/api/velmora/deploy-templates/" +
                identifierSegment(templateId, QStringLiteral("The template id")) + u"/run-result",
            ProvisioningAuth::bearer(*chosen->sessionToken));
        setJsonBody(request, {{QStringLiteral("ok"), ok}});
        co_await perform(std::move(request));
    } catch (const LiveVelmoraError&) {
        // A report is best effort.
    }
}

// Backups

QCoro::Task<VelmoraBackupAccess> LiveVelmoraService::backupAccess(VelmoraLink link,
                                                                  QString noSession)
{
    // The gate that all four backup calls pass first. The session is tested before the backup
    // component, so a user who is not signed in gets the caller's own sign-in text even where
    // backups are unavailable.
    const VelmoraCredentials found = co_await credentials(std::move(link));
    // Backups belong to the signed-in account: the admin password never serves.
    if (!found.sessionToken)
        throw LiveVelmoraError::server(noSession);
    if (!m_environment.backup)
        throw LiveVelmoraError::server(backupUnavailable);
    // The hosting secret is fetched at each hand-over, not kept from an earlier one. The values go
    // in by position, so their order must follow VelmoraBackupAccess.
    co_return VelmoraBackupAccess{m_provisioningBaseURL, found.peerIdentifier, *found.sessionToken,
                                  m_hostingBaseURL, m_hostingSecret()};
}

QCoro::Task<BackupRunResult> LiveVelmoraService::runBlueprintBackup(VelmoraLink link)
{
    // This has to come before the call below: backupAccess throws when there is no backup
    // component, which is what allows the pointer to be used without another test.
    VelmoraBackupAccess access =
        co_await backupAccess(std::move(link), QStringLiteral("Sign in to enable Backup."));
    co_return co_await m_environment.backup->runBlueprintBackup(std::move(access));
}

QCoro::Task<QStringList> LiveVelmoraService::restoreBlueprint(VelmoraLink link)
{
    VelmoraBackupAccess access =
        co_await backupAccess(std::move(link), QStringLiteral("Sign in to restore."));
    co_return co_await m_environment.backup->restoreBlueprint(std::move(access));
}

QCoro::Task<> LiveVelmoraService::backUpBackupIdentity(VelmoraLink link, QString phrase)
{
    VelmoraBackupAccess access =
        co_await backupAccess(std::move(link), QStringLiteral("Sign in to back up."));
    // The phrase is handed straight to the backup component and moved, so this method keeps no
    // copy of it.
    co_await m_environment.backup->backUpIdentity(std::move(access), std::move(phrase));
}

QCoro::Task<bool> LiveVelmoraService::recoverBackupIdentity(VelmoraLink link, QString phrase)
{
    VelmoraBackupAccess access =
        co_await backupAccess(std::move(link), QStringLiteral("Sign in to recover."));
    // The component's own answer is returned unchanged; a missing session is thrown by
    // backupAccess and does not come back as false.
    co_return co_await m_environment.backup->recoverIdentity(std::move(access), std::move(phrase));
}
