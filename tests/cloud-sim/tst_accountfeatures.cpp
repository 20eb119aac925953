// The account client's mailbox, port, default-port, guest hook, template report and backup
// operations against the cloud and guest stand-ins over real HTTP, from a signed-in public
// address "shop".

#include "AccountOperationRows.h"

using namespace accountstandins;

namespace {

// Runs client operations by name and compares the text they return, so that a test row is just a
// name, the faults to inject on either side and the expected text. The table below maps a name to
// a function that drives the service, often looks at what the simulators recorded, and sums it up
// in one string. The two data methods further down list the rows, and both test slots hand the
// same table to the row runner. Refusals are expected as "error: " plus the description, so
// operations let a LiveVelmoraError escape unless they need several outcomes. A name used in a row
// must match a key here exactly.
const std::map<QString, Operation>& featureOperations()
{
    using L = const VelmoraLink&;
    // Built once, on the first call, and shared by both test slots. The functions capture nothing,
    // so whatever one row changes lives in the simulators and the service passed to it, not in the
    // table.
    static const std::map<QString, Operation> table{
        // The mailbox, ports, the default port and terminal access
        {u"mailbox"_qs,
         [](StandIns& s, L link) -> QString {
             // The cloud simulator provisions the mailbox on the second read after enabling, so
             // both reads below are needed. With one read less, the mailbox given to the guest
             // would not be ready and nothing would be sent.
             testsupport::waitFor(s.service->setProjectEmailEnabled(true, link));
             const ProjectEmail pending = testsupport::waitFor(s.service->projectEmail(link));
             const ProjectEmail ready = testsupport::waitFor(s.service->projectEmail(link));
             // Has to follow the second read, since a mailbox that is not provisioned refuses a
             // new password.
             testsupport::waitFor(s.service->regenerateProjectEmail(link));
             testsupport::waitFor(s.service->setGuestProjectEmail(ready));
             // The password is reported only as being a string or not, so the expected text does
             // not depend on its value.
             return u"provisioned "_qs + yesNo(pending.provisioned) + u" then " +
                    ready.address.value_or(u"-"_qs) + u"; guest has " +
                    s.guest->projectEmail().value(u"address"_qs).toString() + u", password " +
                    yesNo(s.guest->projectEmail().value(u"password"_qs).isString());
         }},
        {u"mailbox read"_qs,
         [](StandIns& s, L link) -> QString {
             // Both rows that use this inject a fault on the read, so the error is thrown before
             // either word is chosen.
             return testsupport::waitFor(s.service->projectEmail(link)).enabled ? u"on"_qs
                                                                                : u"off"_qs;
         }},
        {u"mailbox switch"_qs,
         [](StandIns& s, L link) -> QString {
             testsupport::waitFor(s.service->setProjectEmailEnabled(false, link));
             // Looks at the last request the account service received, which shows that switching
             // off uses the same "/enable" path with false in the body.
             return u"sent "_qs + QString::fromUtf8(s.cloud.requests().last().body) + u" to " +
                    s.cloud.requests().last().path;
         }},
        {u"mailbox regenerate"_qs,
         [](StandIns& s, L link) -> QString {
             // Nothing enables the mailbox first, so the row expects the service's refusal and not
             // the text below.
             testsupport::waitFor(s.service->regenerateProjectEmail(link));
             return u"regenerated"_qs;
         }},
        {u"guest mailbox"_qs,
         [](StandIns& s, L) -> QString {
             // Built by hand so that the account service plays no part. Fields other than these
             // three keep their defaults, and the expected JSON shows what the guest is told then:
             // empty hosts, ports 993 and 587, and no password key.
             ProjectEmail mailbox;
             mailbox.enabled = true;
             mailbox.provisioned = true;
             mailbox.address = u"shop@mail.example"_qs;
             testsupport::waitFor(s.service->setGuestProjectEmail(mailbox));
             mailbox.provisioned = false; // not ready yet: nothing is sent
             testsupport::waitFor(s.service->setGuestProjectEmail(mailbox));
             // The count separates "sent but refused" from "never sent". With the guest answering
             // 500 the stored mailbox stays {} while the count is still 1.
             return QString::fromUtf8(QJsonDocument(s.guest->projectEmail()).toJson(
                        QJsonDocument::Compact)) +
                    u"; sent " + QString::number(guestAsks(s, u"/hosting/project-email"_qs));
         }},
        {u"reserve and release"_qs,
         [](StandIns& s, L) -> QString {
             // No admin password is passed, because the signed-in session is enough for the
             // account's own peer.
             const PortReservation reserved = testsupport::waitFor(
                 s.service->reservePort(u"shop"_qs, std::nullopt, 8080, u"tcp"_qs, u"web"_qs));
             // A failed reservation comes back as a value in the variant instead of being thrown,
             // so it must be turned into the error text here. Without this check std::get below
             // would throw std::bad_variant_access.
             if (const auto* error = std::get_if<LiveVelmoraError>(&reserved))
                 return u"error: "_qs + error->description();
             const RunnerReservedPort port = std::get<RunnerReservedPort>(reserved);
             const bool first =
                 testsupport::waitFor(s.service->releasePort(u"shop"_qs, port.port, u"tcp"_qs));
             // The same release again: the reservation is gone by now, so the answer is false and
             // not an error.
             const bool again =
                 testsupport::waitFor(s.service->releasePort(u"shop"_qs, port.port, u"tcp"_qs));
             return QString::number(port.port) + u' ' + port.protocolName + u' ' +
                    QString::number(port.containerPort) + u' ' + port.label.value_or(u"-"_qs) +
                    u' ' + port.publicIp.value_or(u"-"_qs) + u"; released " + yesNo(first) +
                    u", again " + yesNo(again);
         }},
        {u"reserve for another peer"_qs,
         [](StandIns& s, L) -> QString {
             // The peer exists at the account service, but this computer's keyring holds no
             // credential for it. Passing the right password does not help: the client refuses
             // before sending anything.
             s.cloud.addAdminPeer(u"other"_qs, u"pw"_qs);
             const PortReservation reserved = testsupport::waitFor(
                 s.service->reservePort(u"other"_qs, u"pw"_qs, 22, u"tcp"_qs, std::nullopt));
             // Nothing is reserved under 20000 here. The release must return false without a
             // request, which the count of 0 in the expected text confirms.
             const bool released =
                 testsupport::waitFor(s.service->releasePort(u"other"_qs, 20000, u"tcp"_qs));
             // The pointer is null when the reservation succeeded, and that case then reads
             // "reserved" in the text.
             const auto* error = std::get_if<LiveVelmoraError>(&reserved);
             return (error ? u"error: "_qs + error->description() : u"reserved"_qs) +
                    u"; released " + yesNo(released) + u"; sent to the account service " +
                    QString::number(s.cloud.requests().size());
         }},
        {u"default port"_qs,
         [](StandIns& s, L link) -> QString {
             // Turns the optional answer into short text: "none" when no default port is set,
             // otherwise peer and port as in "shop:8080". A missing peer shows as "-" and a
             // missing port as 0.
             auto describe = [](const std::optional<VelmoraDefaultPort>& port) {
                 return port ? port->peerId.value_or(u"-"_qs) + u':' +
                                   QString::number(port->port.value_or(0))
                             : u"none"_qs;
             };
             // The port is read before setting, after setting and after clearing, giving "none,
             // shop:8080, none". The first read shows that the later value comes from the set call
             // and was not there already.
             const QString before = describe(testsupport::waitFor(s.service->fetchDefaultPort(link)));
             testsupport::waitFor(s.service->setDefaultPort(link, u"shop"_qs, 8080));
             const QString set = describe(testsupport::waitFor(s.service->fetchDefaultPort(link)));
             testsupport::waitFor(s.service->clearDefaultPort(link));
             return before + u", " + set + u", " +
                    describe(testsupport::waitFor(s.service->fetchDefaultPort(link)));
         }},
        {u"default port read"_qs,
         [](StandIns& s, L link) -> QString {
             // Rows for this operation inject faults that make the read throw, so they expect the
             // error and not a port.
             const auto port = testsupport::waitFor(s.service->fetchDefaultPort(link));
             return port ? QString::number(port->port.value_or(0)) : u"none"_qs;
         }},
        {u"default port set"_qs,
         [](StandIns& s, L link) -> QString {
             testsupport::waitFor(s.service->setDefaultPort(link, u"shop"_qs, 8080));
             return u"set"_qs;
         }},
        {u"default port clear"_qs,
         [](StandIns& s, L link) -> QString {
             testsupport::waitFor(s.service->clearDefaultPort(link));
             // The body shows that clearing sends explicit nulls; leaving the keys out would be a
             // different request.
             return u"cleared with "_qs + QString::fromUtf8(s.cloud.requests().last().body);
         }},
        {u"terminal access"_qs,
         [](StandIns& s, L link) -> QString {
             return yesNo(testsupport::waitFor(s.service->terminalAccessGranted(link)));
         }},
        {u"terminal access withheld"_qs,
         [](StandIns& s, L link) -> QString {
             // The simulator grants access by default, so it has to be told to withhold it before
             // the question is asked.
             s.cloud.setTerminalAccess(false);
             return yesNo(testsupport::waitFor(s.service->terminalAccessGranted(link)));
         }},
        // Guest hooks, template reports and backups
        {u"code version"_qs,
         [](StandIns& s, L) -> QString {
             // The client gives no version, rather than an error, when the guest refuses or
             // answers with something that is not a string. Both end up as "none".
             return testsupport::waitFor(s.service->guestCodeVersion()).value_or(u"none"_qs);
         }},
        {u"reload"_qs,
         [](StandIns& s, L) -> QString {
             // The simulator takes on this version only when it is reloaded, so reading "2.0"
             // afterwards proves that the reload reached it; otherwise the answer would still be
             // "sim".
             s.guest->setCodeVersionAfterReload(u"2.0"_qs);
             testsupport::waitFor(s.service->reloadGuestCode());
             return testsupport::waitFor(s.service->guestCodeVersion()).value_or(u"none"_qs);
         }},
        {u"reload with the guest away"_qs,
         [](StandIns& s, L) -> QString {
             // With the guest closed, both the reload and the version read must finish quietly. An
             // exception would show as "error: " where the row expects "none".
             s.guest->close();
             testsupport::waitFor(s.service->reloadGuestCode());
             return testsupport::waitFor(s.service->guestCodeVersion()).value_or(u"none"_qs);
         }},
        {u"public host"_qs,
         [](StandIns& s, L) -> QString {
             const bool told =
                 testsupport::waitFor(s.service->setGuestPublicHost(u"shop-on.example"_qs));
             // Reports the client's answer next to what the guest really holds. When the guest
             // refuses, the answer is "no" and the host stays empty.
             return yesNo(told) + u"; guest has " + s.guest->publicHost();
         }},
        {u"public host with the guest away"_qs,
         [](StandIns& s, L) -> QString {
             s.guest->close();
             return yesNo(testsupport::waitFor(s.service->setGuestPublicHost(u"h"_qs)));
         }},
        {u"template report"_qs,
         [](StandIns& s, L) -> QString {
             testsupport::waitFor(s.service->reportTemplateRun(u"wordpress"_qs, true));
             // This id would step out of its place in the request path, so the client drops it
             // without sending. Two calls therefore leave one request and one report, "wordpress
             // yes; sent 1".
             testsupport::waitFor(s.service->reportTemplateRun(u"../admin"_qs, false));
             QStringList reports;
             for (const QJsonObject& report : s.cloud.templateRunReports())
                 reports.append(report.value(u"templateId"_qs).toString() + u' ' +
                                yesNo(report.value(u"ok"_qs).toBool()));
             // Reports and requests are counted apart because a refused report is still a request:
             // with a 500 the list is empty but the count is 1.
             return reports.join(u", ") + u"; sent " + QString::number(s.cloud.requests().size());
         }},
        {u"template report with an admin credential"_qs,
         [](StandIns& s, L) -> QString {
             // The active credential is the guest's admin one; the saved session must not
             // stand in for it.
             testsupport::waitFor(s.service->renameLink(s.legacyLink(), u"legacy2"_qs));
             // The rename may have asked the account service itself. Clearing the log here makes
             // the count cover the report alone.
             s.cloud.clearRequests();
             testsupport::waitFor(s.service->reportTemplateRun(u"wordpress"_qs, true));
             return u"sent "_qs + QString::number(s.cloud.requests().size());
         }},
        {u"template report after a restart"_qs,
         [](StandIns& s, L) -> QString {
             s.makeService(); // nothing active: the keyring's session serves
             testsupport::waitFor(s.service->reportTemplateRun(u"ghost"_qs, false));
             // The report id is "ghost" and the service has just been rebuilt, so the single
             // report can only have been sent with a session read back from the keyring.
             return QString::number(s.cloud.templateRunReports().size()) + u" report";
         }},
        {u"template report, keyring locked"_qs,
         [](StandIns& s, L) -> QString {
             s.makeService();
             // The service is rebuilt first so that it holds no active session and has to turn to
             // the keyring, which now fails. The report is then dropped without an error.
             s.secrets->failReads = true;
             testsupport::waitFor(s.service->reportTemplateRun(u"ghost"_qs, false));
             return u"sent "_qs + QString::number(s.cloud.requests().size());
         }},
        {u"backups"_qs,
         [](StandIns& s, L link) -> QString {
             // These four calls are what the recording backup counts. The last two carry the
             // recovery phrase, which is why the expected text has 4 calls but 2 phrases.
             const BackupRunResult result = testsupport::waitFor(s.service->runBlueprintBackup(link));
             const QStringList restored = testsupport::waitFor(s.service->restoreBlueprint(link));
             testsupport::waitFor(s.service->backUpBackupIdentity(link, u"a-b-c"_qs));
             const bool recovered =
                 testsupport::waitFor(s.service->recoverBackupIdentity(link, u"a-b-c"_qs));
             // The cast is unchecked: it holds only while the environment's backup is a
             // RecordingBackup. The operation that removes the backup must therefore not share
             // this code.
             const auto& backup = static_cast<RecordingBackup&>(*s.environment.backup);
             for (const VelmoraBackupAccess& access : backup.accesses) {
                 // A call must be given the account service's address, the peer, the session token
                 // as the keyring holds it, and the guest's address and secret. load() is
                 // dereferenced directly, so a saved session is required at this point.
                 const bool expected =
                     access.cloudBase == s.cloud.baseUrl() && access.peerIdentifier == u"shop" &&
                     access.bearer == s.store->load()->sessionToken &&
                     access.hostingBase == s.guest->baseUrl() && access.hostingSecret == kGuestSecret;
                 // The first wrong access ends the operation with a text that no row expects,
                 // which names the peer in the failure message.
                 if (!expected)
                     return u"wrong access for "_qs + access.peerIdentifier;
             }
             return result.snapshotId + u"; " + restored.join(u',') + u"; recovered " +
                    yesNo(recovered) + u"; calls " + QString::number(backup.accesses.size()) +
                    u"; phrases " + backup.phrases.join(u',');
         }},
        {u"backup without a session"_qs,
         [](StandIns& s, L) -> QString {
             // This link belongs to the older e-mail path and has only an admin credential, held
             // by the guest. Backups need a session, even though "shop" is signed in on the same
             // service.
             const VelmoraLink legacy = s.legacyLink();
             QStringList texts;
             // The outcomes are caught one by one, since the first exception would otherwise end
             // the operation and leave three of the four refusals untested.
             texts << outcomeOf([&]() -> QString {
                 testsupport::waitFor(s.service->runBlueprintBackup(legacy));
                 return u"backed up"_qs;
             }) << outcomeOf([&]() -> QString {
                 testsupport::waitFor(s.service->restoreBlueprint(legacy));
                 return u"restored"_qs;
             }) << outcomeOf([&]() -> QString {
                 testsupport::waitFor(s.service->backUpBackupIdentity(legacy, u"p"_qs));
                 return u"backed up"_qs;
             }) << outcomeOf([&]() -> QString {
                 testsupport::waitFor(s.service->recoverBackupIdentity(legacy, u"p"_qs));
                 return u"recovered"_qs;
             });
             return texts.join(u" | ");
         }},
        {u"backup not built in"_qs,
         [](StandIns& s, L link) -> QString {
             // The service receives the environment when it is built, so a new one is made after
             // the backup is removed. The link still has a session, so the refusal is about the
             // missing backup and not about signing in.
             s.environment.backup.reset();
             s.makeService();
             testsupport::waitFor(s.service->runBlueprintBackup(link));
             return u"backed up"_qs;
         }},
    };
    return table;
}

} // namespace

// Both slots run the same code on the same table and differ in their rows alone. Qt Test pairs a
// slot with its data by name, so renaming one means renaming its "_data" method as well.
class TestAccountFeatures final : public QObject {
    Q_OBJECT
private slots:
    void mailboxAndPorts_data();
    void mailboxAndPorts() { runOperationRow(featureOperations()); }
    void guestHooksReportsAndBackups_data();
    void guestHooksReportsAndBackups() { runOperationRow(featureOperations()); }
};

void TestAccountFeatures::mailboxAndPorts_data()
{
    // The columns must exist before the first row. The rows below fill them in a fixed order:
    // operation, cloud faults, guest faults, expected text.
    addOperationColumns();
    // These paths carry the signed-in peer's name and are used to aim faults. A fault on a path
    // that the client does not ask for would leave the row running against the normal answer.
    const QString email = u"/api/velmora/peer/shop/email"_qs;
    const QString reserve = u"/api/velmora/peer/shop/ports/reserve"_qs;
    const QString defaultPort = u"/api/velmora/default-port"_qs;
    // The domain is taken from the application, the same source the simulator's options use, so
    // the expected address follows if the domain changes.
    QTest::newRow("mailbox: on, provisioned later, new password, to the guest")
        << u"mailbox"_qs << CloudFaults{} << GuestFaults{}
        << u"provisioned no then shop@mail."_qs + AppleWebSignIn::publicDomain() +
               u"; guest has shop@mail."_qs + AppleWebSignIn::publicDomain() +
               u", password yes"_qs;
    // When a refusal has a JSON body with "error", the client shows that text as it stands.
    QTest::newRow("mailbox read, refused")
        << u"mailbox read"_qs << CloudFaults{cloudFault("GET", email, 500, R"({"error":"mail down"})")}
        << GuestFaults{} << u"error: mail down"_qs;
    // The status is 200 but "enabled" is a string where a boolean belongs. The client must reject
    // the answer rather than take "yes" for true or fall back to false.
    QTest::newRow("mailbox read, unreadable")
        << u"mailbox read"_qs << CloudFaults{cloudFault("GET", email, 200, R"({"enabled":"yes"})")}
        << GuestFaults{} << u"error: Velmora returned an unreadable response."_qs;
    QTest::newRow("mailbox off goes to the same switch")
        << u"mailbox switch"_qs << CloudFaults{} << GuestFaults{}
        << u"sent {\"enabled\":false} to /api/velmora/peer/shop/email/enable"_qs;
    // No body is given for this fault, so the text the client reads is the simulator's own
    // "injected fault".
    QTest::newRow("mailbox switch, refused")
        << u"mailbox switch"_qs << CloudFaults{cloudFault("POST", email + u"/enable", 403)}
        << GuestFaults{} << u"error: injected fault"_qs;
    QTest::newRow("new password before the mailbox is ready")
        << u"mailbox regenerate"_qs << CloudFaults{} << GuestFaults{}
        << u"error: The project mailbox is not set up yet."_qs;
    QTest::newRow("mailbox to the guest with defaults, only when ready")
        << u"guest mailbox"_qs << CloudFaults{} << GuestFaults{}
        << u"{\"address\":\"shop@mail.example\",\"imap_host\":\"\",\"imap_port\":993,"
           u"\"imap_ssl\":true,\"smtp_host\":\"\",\"smtp_port\":587,\"smtp_starttls\":true}; "
           u"sent 1"_qs;
    // The guest's refusal does not reach the caller. The empty object shows that nothing was
    // stored, the count of 1 that the attempt was made.
    QTest::newRow("mailbox to the guest, refused, is not an error")
        << u"guest mailbox"_qs << CloudFaults{}
        << GuestFaults{guestFault("POST", u"/hosting/project-email"_qs, 500)} << u"{}; sent 1"_qs;
    QTest::newRow("reserve and release")
        << u"reserve and release"_qs << CloudFaults{} << GuestFaults{}
        << u"20000 tcp 8080 web 203.0.113.10; released yes, again no"_qs;
    // The body is complete and would be readable, so the refusal comes from the status alone: a
    // reservation counts only when answered with 200.
    QTest::newRow("reserve, answered 201")
        << u"reserve and release"_qs
        << CloudFaults{cloudFault("POST", reserve, 201,
                                  R"({"port":1,"protocol":"tcp","container_port":8080})")}
        << GuestFaults{} << u"error: Request failed (HTTP 201)."_qs;
    // Compared with the body in the row above, "container_port" is missing here. That alone makes
    // the answer unreadable, despite the 200.
    QTest::newRow("reserve, unreadable")
        << u"reserve and release"_qs
        << CloudFaults{cloudFault("POST", reserve, 200, R"({"port":1,"protocol":"tcp"})")}
        << GuestFaults{} << u"error: Velmora returned an unreadable response."_qs;
    QTest::newRow("reserve, account service away")
        << u"reserve and release"_qs
        << CloudFaults{[&] {
               // The 0 merely fills the helper's parameter. It is removed again and drop is set,
               // so the client meets a broken connection and not an HTTP status.
               auto fault = cloudFault("POST", reserve, 0);
               fault.status.reset();
               fault.drop = true;
               return fault;
           }()}
        << GuestFaults{} << u"error: Could not reach Velmora: "_qs;
    QTest::newRow("ports of a peer this computer holds no credential for")
        << u"reserve for another peer"_qs << CloudFaults{} << GuestFaults{}
        << u"error: No stored credential; released no; sent to the account service 0"_qs;
    QTest::newRow("default port: none, set, cleared")
        << u"default port"_qs << CloudFaults{} << GuestFaults{} << u"none, shop:8080, none"_qs;
    // The body is valid JSON without an "error" text, so the client falls back to its general
    // message with the status number.
    QTest::newRow("default port read, refused with a JSON body")
        << u"default port read"_qs << CloudFaults{cloudFault("GET", defaultPort, 500, "{}")}
        << GuestFaults{} << u"error: Request failed (HTTP 500)."_qs;
    // The outer object is as expected and the fault sits one level down, where "port" is a string.
    // A wrong inner field spoils the whole answer instead of reading as no port.
    QTest::newRow("default port read, unreadable")
        << u"default port read"_qs
        << CloudFaults{cloudFault("GET", defaultPort, 200, R"({"default_port":{"port":"x"}})")}
        << GuestFaults{} << u"error: Velmora returned an unreadable response."_qs;
    QTest::newRow("default port set, refused")
        << u"default port set"_qs
        << CloudFaults{cloudFault("PUT", defaultPort, 403, R"({"error":"Not your peer."})")}
        << GuestFaults{} << u"error: Not your peer."_qs;
    QTest::newRow("default port clear")
        << u"default port clear"_qs << CloudFaults{} << GuestFaults{}
        << u"cleared with {\"peerId\":null,\"port\":null}"_qs;
    QTest::newRow("default port clear, refused")
        << u"default port clear"_qs << CloudFaults{cloudFault("PUT", defaultPort, 500)}
        << GuestFaults{} << u"error: injected fault"_qs;
    QTest::newRow("terminal access") << u"terminal access"_qs << CloudFaults{} << GuestFaults{}
                                     << u"yes"_qs;
    QTest::newRow("terminal access withheld")
        << u"terminal access withheld"_qs << CloudFaults{} << GuestFaults{} << u"no"_qs;
    // A failed question reads as "no" instead of an error, so the terminal stays withheld unless
    // the service clearly grants it.
    QTest::newRow("terminal access, refused")
        << u"terminal access"_qs
        << CloudFaults{cloudFault("GET", u"/api/velmora/peer/shop/terminal-access"_qs, 500)}
        << GuestFaults{} << u"no"_qs;
}

void TestAccountFeatures::guestHooksReportsAndBackups_data()
{
    addOperationColumns();
    QTest::newRow("code version") << u"code version"_qs << CloudFaults{} << GuestFaults{}
                                  << u"sim"_qs;
    QTest::newRow("code version, refused")
        << u"code version"_qs << CloudFaults{} << GuestFaults{guestFault("GET", u"/version"_qs, 500)}
        << u"none"_qs;
    // The answer is a success with the right key but a number as its value. It counts as no
    // version and is not turned into the text "3".
    QTest::newRow("code version that is a number")
        << u"code version"_qs << CloudFaults{}
        << GuestFaults{guestFault("GET", u"/version"_qs, 200, R"({"codeVersion":3})")}
        << u"none"_qs;
    QTest::newRow("reload") << u"reload"_qs << CloudFaults{} << GuestFaults{} << u"2.0"_qs;
    QTest::newRow("reload with the guest away")
        << u"reload with the guest away"_qs << CloudFaults{} << GuestFaults{} << u"none"_qs;
    QTest::newRow("public host") << u"public host"_qs << CloudFaults{} << GuestFaults{}
                                 << u"yes; guest has shop-on.example"_qs;
    // The expected text ends after "has " because the guest kept no host.
    QTest::newRow("public host, refused")
        << u"public host"_qs << CloudFaults{}
        << GuestFaults{guestFault("POST", u"/hosting/public-host"_qs, 404)}
        << u"no; guest has "_qs;
    QTest::newRow("public host with the guest away")
        << u"public host with the guest away"_qs << CloudFaults{} << GuestFaults{} << u"no"_qs;
    QTest::newRow("template report; an id that is no single name is not sent")
        << u"template report"_qs << CloudFaults{} << GuestFaults{} << u"wordpress yes; sent 1"_qs;
    // The fault covers the "wordpress" report. The refusal is swallowed and no report is stored,
    // which leaves the part before the semicolon empty.
    QTest::newRow("template report, refused, is not an error")
        << u"template report"_qs
        << CloudFaults{cloudFault("POST", u"/api/velmora/deploy-templates/wordpress/run-result"_qs,
                                  500)}
        << GuestFaults{} << u"; sent 1"_qs;
    // A count of 0 means that the client itself holds the report back; it does not send it and
    // wait for the 401 that the service gives an admin credential.
    QTest::newRow("template report with an admin credential")
        << u"template report with an admin credential"_qs << CloudFaults{} << GuestFaults{}
        << u"sent 0"_qs;
    QTest::newRow("template report with the keyring's session")
        << u"template report after a restart"_qs << CloudFaults{} << GuestFaults{}
        << u"1 report"_qs;
    QTest::newRow("template report, keyring locked")
        << u"template report, keyring locked"_qs << CloudFaults{} << GuestFaults{}
        << u"sent 0"_qs;
    // "snap-1" and "blog" come from the recording backup. The wanted text appears only if the
    // access data of the four calls was right, since a mismatch replaces it.
    QTest::newRow("backups go to the backup side with the session")
        << u"backups"_qs << CloudFaults{} << GuestFaults{}
        << u"snap-1; blog; recovered yes; calls 4; phrases a-b-c,a-b-c"_qs;
    // The four operations refuse with different wording, so the joined text also shows that each
    // message belongs to its own operation, in the order they were called.
    QTest::newRow("backups need a session")
        << u"backup without a session"_qs << CloudFaults{} << GuestFaults{}
        << u"error: Sign in to enable Backup. | error: Sign in to restore. | error: Sign in to "
           u"back up. | error: Sign in to recover."_qs;
    QTest::newRow("backups not built in")
        << u"backup not built in"_qs << CloudFaults{} << GuestFaults{}
        << u"error: Backup is not available for this account."_qs;
}

// No window system is needed, but the network replies do need an event loop, which the core
// application made by this macro provides. The moc file has to be included after it because the
// Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestAccountFeatures)
#include "tst_accountfeatures.moc"
