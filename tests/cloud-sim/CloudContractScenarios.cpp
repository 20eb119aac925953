// The request scenarios of the account client's contract test.

#include "CloudContractScenarios.h"

#include <QTest>

namespace cloudcontract {

// Fills the data table that drives the contract test: a row is a conversation of requests, with
// the credential form, the status and the text the client should read from the answer. The rows
// hold data and send nothing themselves; the test function that fetches the "steps" column plays
// them. Steps within a row build on each other, because placeholders such as {job} and {url} are
// filled from earlier answers and the service keeps what earlier steps changed. Inserting,
// dropping or swapping a step can therefore change what later ones must expect, above all port
// numbers and answers that differ on a second read.
void addScenarios()
{
    // The column has to exist before the first row is added. Its type works as test data because
    // the header declares QList<Step> as a metatype, and the fetching test must use the same name
    // and type.
    QTest::addColumn<QList<Step>>("steps");

    // The token "other" stands for a second account asking for "shop", the name the signed-in
    // account already holds. The next row sends "apple-identity" and is accepted, so the token
    // decides whose account it is.
    QTest::newRow("sign in, name taken by another account") << QList<Step>{
        {"none", "POST", "/api/velmora/auth/apple",
         R"({"identity_token":"other","authorization_code":"c","nonce":"n","project":"shop"})", 409,
         "That project name is already in use."}};
    QTest::newRow("sign in again renames the account's peer") << QList<Step>{
        {"none", "POST", "/api/velmora/auth/apple",
         R"({"identity_token":"apple-identity","authorization_code":"c","nonce":"n","project":"store"})",
         200,
         "AppleSignInResult: store https://store-on.velmora-sim.localhost true "
         "10.99.0.3"}};
    // "A!" breaks the rule twice: two characters are below the minimum of three, and "!" is not an
    // allowed character. Dropping the bad character would leave a single letter, still too short.
    QTest::newRow("sign in with a name that is no identifier") << QList<Step>{
        {"none", "POST", "/api/velmora/auth/apple",
         R"({"identity_token":"x","authorization_code":"c","nonce":"n","project":"A!"})", 400,
         "Project name must produce a 3–20 character URL using letters, numbers, "
         "or hyphens."}};
    // The second step writes "shop" out instead of using {peer}, because it has to ask under the
    // old name. A 404 there means that the rename leaves no alias behind.
    QTest::newRow("rename, then the old name is gone") << QList<Step>{
        {"bearer", "POST", "/api/velmora/peer/{peer}/identifier", R"({"new_identifier":"bakery"})",
         200, "RenameResponse: true bakery https://bakery-on.velmora-sim.localhost"},
        {"bearer", "GET", "/api/velmora/peers/shop/wireguard-config", "", 404, "Peer not found"}};
    // "legacy" is the name of the peer that the admin credential belongs to. The refusal has the
    // same status and text as a name conflict at sign-in.
    QTest::newRow("rename onto a taken name") << QList<Step>{
        {"bearer", "POST", "/api/velmora/peer/{peer}/identifier", R"({"new_identifier":"legacy"})",
         409, "That project name is already in use."}};
    QTest::newRow("wireguard configuration, both credentials")
        << QList<Step>{{"bearer", "GET", "/api/velmora/peers/{peer}/wireguard-config", "", 200,
                        "AppleConfigResponse: 10.99.0.3"},
                       {"admin", "GET", "/api/velmora/peers/{admin}/wireguard-config", "", 200,
                        "AppleConfigResponse: 10.99.0.2"}};
    // A bearer that is not accepted yields the session-expired text, while a missing credential
    // yields plain "Unauthorized". The third and fourth steps use valid credentials on the other's
    // peer, so being known is not enough: the credential must belong to the peer in the path. The
    // {} in the first step makes the body pointer null where other steps pass an empty string;
    // code that reads steps must take both as no body.
    QTest::newRow("refused credentials") << QList<Step>{
        {"wrong-bearer",
         "GET",
         "/api/velmora/peers/{peer}/wireguard-config",
         {},
         401,
         "The session has expired. Sign in again."},
        {"none", "GET", "/api/velmora/peers/{peer}/wireguard-config", "", 401, "Unauthorized"},
        {"bearer", "GET", "/api/velmora/peers/{admin}/wireguard-config", "", 401, "Unauthorized"},
        {"admin", "GET", "/api/velmora/peers/{peer}/wireguard-config", "", 401, "Unauthorized"},
        {"none", "GET", "/api/velmora/default-port", "", 401, "Unauthorized"}};
    QTest::newRow("older e-mail path")
        << QList<Step>{{"provision",
                        "GET",
                        "/qebrun/v1?email=a%2Bb@example.com&confirm=true",
                        {},
                        200,
                        "ProvisioningResponse: app true 10.99.0.4"},
                       {"provision", "GET", "/qebrun/v1?email=nobody&confirm=true", "", 400,
                        "A valid \"email\" and confirm=true are required"}};
    // Repeating the delete with the same credential must read as a missing peer, 404, and not as a
    // refused credential, 401. A caller can then tell "already retired" from "not allowed".
    QTest::newRow("retire, twice")
        << QList<Step>{{"admin", "DELETE", "/api/velmora/peer/{admin}", "", 200, "ok"},
                       {"admin", "DELETE", "/api/velmora/peer/{admin}", "", 404, "Peer not found"}};
    // The 202 only says that the switch was accepted, and its answer supplies {job}, so it must
    // come first. The two job reads are identical requests with different answers: the job is
    // still running on the first and finished on the second, so removing one breaks the other's
    // expectation. The two account records then show that the setting belongs to one peer: true
    // for the signed-in one, false for the admin one.
    QTest::newRow("live app on through a job, gate, off") << QList<Step>{
        {"bearer", "POST", "/api/velmora/peer/{peer}/live-app",
         R"({"enabled":true,"has_docker":false})", 202, "LiveAppAcceptedResponse: true"},
        {"bearer", "GET", "/api/velmora/peer/{peer}/live-app/jobs/{job}", "", 200,
         "LiveAppJobStatusResponse: running no sidecar"},
        {"bearer", "GET", "/api/velmora/peer/{peer}/live-app/jobs/{job}", "", 200,
         "LiveAppJobStatusResponse: ok 127.0.0.1 true"},
        {"bearer", "PUT", "/api/velmora/peer/{peer}/live-app/failback-pending",
         R"({"pending":true,"runners":[{"bucketId":"blog","port":8080}]})", 200, "ok"},
        {"bearer", "GET", "/api/velmora/peer/{peer}/live-app", "", 200,
         "LiveAppAccountRecord: true"},
        {"admin", "GET", "/api/velmora/peer/{admin}/live-app", "", 200,
         "LiveAppAccountRecord: false"},
        {"bearer", "GET", "/api/velmora/peer/{peer}/live-app/jobs/job-unknown", "", 404,
         "Job not found"}};
    // Regenerating is refused until the mailbox is provisioned, which happens on the second read
    // after enabling: the first read gives "true false -", the next one the address. The later
    // regenerate succeeds only because both reads came before it. Switching off clears both flags
    // and the address.
    QTest::newRow("mailbox: enable, provisioned on a later read, regenerate, off") << QList<Step>{
        {"bearer", "POST", "/api/velmora/peer/{peer}/email/regenerate", "", 409,
         "The project mailbox is not set up yet."},
        {"bearer", "POST", "/api/velmora/peer/{peer}/email/enable", R"({"enabled":true})", 200,
         "ok"},
        {"bearer", "GET", "/api/velmora/peer/{peer}/email", "", 200, "ProjectEmail: true false -"},
        {"bearer", "GET", "/api/velmora/peer/{peer}/email", "", 200,
         "ProjectEmail: true true shop@mail.velmora-sim.localhost"},
        {"bearer", "POST", "/api/velmora/peer/{peer}/email/regenerate", "", 200, "ok"},
        {"bearer", "POST", "/api/velmora/peer/{peer}/email/enable", R"({"enabled":false})", 200,
         "ok"},
        {"bearer", "GET", "/api/velmora/peer/{peer}/email", "", 200,
         "ProjectEmail: false false -"}};
    // Port numbers count up from 20000 across both peers. The three refused requests after 20001
    // use up no number, so the admin peer gets 20002. A session's bearer is enough for its own
    // peer, while the admin form also needs the right adminPassword in the body. A release matches
    // port and protocol together: 20000 with tcp is unknown although 20000 with udp is reserved,
    // and neither that attempt nor the one without a credential removes the reservation.
    QTest::newRow("ports: reserve and release with the peer's credential") << QList<Step>{
        {"bearer", "POST", "/api/velmora/peer/{peer}/ports/reserve",
         R"({"protocol":"udp","containerPort":5353,"label":"dns"})", 200,
         "ReservePortServerResponse: 20000 udp 5353 dns"},
        {"bearer", "POST", "/api/velmora/peer/{peer}/ports/reserve",
         R"({"protocol":"tcp","containerPort":22})", 200,
         "ReservePortServerResponse: 20001 tcp 22 -"},
        {"reserve", "POST", "/api/velmora/peer/{peer}/ports/reserve",
         R"({"protocol":"tcp","containerPort":22})", 401, "Unauthorized"},
        {"bearer", "POST", "/api/velmora/peer/{admin}/ports/reserve",
         R"({"protocol":"tcp","containerPort":22})", 401, "Unauthorized"},
        {"admin", "POST", "/api/velmora/peer/{admin}/ports/reserve",
         R"({"protocol":"tcp","containerPort":22,"adminPassword":"wrong"})", 401, "Unauthorized"},
        {"admin", "POST", "/api/velmora/peer/{admin}/ports/reserve",
         R"({"protocol":"tcp","containerPort":22,"adminPassword":"pw-legacy"})", 200,
         "ReservePortServerResponse: 20002 tcp 22 -"},
        {"bearer", "POST", "/api/velmora/peer/{peer}/ports/reserve",
         R"({"protocol":"icmp","containerPort":22})", 400,
         "\"protocol\" (tcp or udp) and \"containerPort\" (1 to 65535) are "
         "required"},
        {"bearer", "DELETE", "/api/velmora/peer/{peer}/ports/20000?protocol=tcp", "", 404,
         "No such reservation"},
        {"bare", "DELETE", "/api/velmora/peer/{peer}/ports/20000?protocol=udp", "", 401,
         "Unauthorized"},
        {"bearer", "DELETE", "/api/velmora/peer/{peer}/ports/20000?protocol=udp", "", 200, "ok"},
        {"bearer", "DELETE", "/api/velmora/peer/{peer}/ports/20000?protocol=udp", "", 404,
         "No such reservation"}};
    // Clearing has no request of its own; it is the same PUT with both fields null. The admin read
    // in the middle answers "none" while "shop 8080" is set, so the default port is kept per
    // account and not for the whole service.
    QTest::newRow("default port: none, set, read, clear") << QList<Step>{
        {"bearer", "GET", "/api/velmora/default-port", "", 200, "DefaultPortResponse: none"},
        {"bearer", "PUT", "/api/velmora/default-port", R"({"peerId":"shop","port":8080})", 200,
         "ok"},
        {"bearer", "GET", "/api/velmora/default-port", "", 200, "DefaultPortResponse: shop 8080"},
        {"admin", "GET", "/api/velmora/default-port", "", 200, "DefaultPortResponse: none"},
        {"bearer", "PUT", "/api/velmora/default-port", R"({"peerId":null,"port":null})", 200, "ok"},
        {"bearer", "GET", "/api/velmora/default-port", "", 200, "DefaultPortResponse: none"}};
    QTest::newRow("terminal access")
        << QList<Step>{{"bearer", "GET", "/api/velmora/peer/{peer}/terminal-access", "", 200,
                        "TerminalAccessResponse: true"}};
    // The path names no peer and the two steps differ only in their credential, so the 401 can
    // come from nothing else.
    QTest::newRow("template run report takes only a session")
        << QList<Step>{{"bearer", "POST", "/api/velmora/deploy-templates/wordpress/run-result",
                        R"({"ok":true})", 200, "ok"},
                       {"admin", "POST", "/api/velmora/deploy-templates/wordpress/run-result",
                        R"({"ok":true})", 401, "Unauthorized"}};
    // An upload address works once: the second PUT gets 403, and the later download still gives
    // "hello", not "again". "hello" is 5 bytes, matching both the size announced in the request
    // and the usedBytes confirmed afterwards. {url} changes meaning along the way: the upload
    // address at first, the download address after the restore request. Restoring a snapshot that
    // was never uploaded succeeds with zero addresses instead of failing, so callers must check
    // for an empty list.
    QTest::newRow("backup: upload through a presigned address, confirm, restore, download")
        << QList<Step>{
               {"bearer", "POST", "/api/velmora/peer/{peer}/backup/request-upload",
                R"({"snapshotId":"identity","objects":[{"name":"backup-identity.age","bytes":5}]})",
                200, "addresses: 1"},
               {"presigned", "PUT", "{url}", "hello", 200, "ok"},
               {"presigned", "PUT", "{url}", "again", 403, "AccessDenied"},
               {"bearer", "POST", "/api/velmora/peer/{peer}/backup/confirm-upload",
                R"({"snapshotId":"identity","objects":[{"name":"backup-identity.age"}]})", 200,
                "usedBytes: 5"},
               {"bearer", "POST", "/api/velmora/peer/{peer}/backup/restore",
                R"({"snapshotId":"identity","objects":[{"name":"backup-identity.age"}]})", 200,
                "addresses: 1"},
               {"presigned", "GET", "{url}", "", 200, "bytes: hello"},
               {"bearer", "POST", "/api/velmora/peer/{peer}/backup/restore",
                R"({"snapshotId":"blueprint","objects":[{"name":"latest.enc"}]})", 200,
                "addresses: 0"},
               {"admin", "POST", "/api/velmora/peer/{admin}/backup/restore",
                R"({"snapshotId":"identity","objects":[{"name":"x"}]})", 401,
                "Backups need a signed-in account."}};
    // Confirming checks that the object really arrived. The quota is judged from the announced
    // size alone, as nothing has been uploaded yet. That size, 99999999999, does not fit in 32
    // bits, so it has to be carried as a wider number on the way.
    QTest::newRow("backup: confirming what was never uploaded, and the quota") << QList<Step>{
        {"bearer", "POST", "/api/velmora/peer/{peer}/backup/confirm-upload",
         R"({"snapshotId":"blueprint","objects":[{"name":"latest.enc"}]})", 400,
         "not uploaded: latest.enc"},
        {"bearer", "POST", "/api/velmora/peer/{peer}/backup/request-upload",
         R"({"snapshotId":"blueprint","objects":[{"name":"latest.enc","bytes":99999999999}]})", 409,
         "backup quota exceeded"}};
    // Disconnecting turns three of the four status fields false and leaves the first one true. An
    // empty JSON object is refused because "config" is missing, before any tunnel is involved.
    QTest::newRow("guest tunnel: connect, status, disconnect") << QList<Step>{
        {"guest", "POST", "/hosting/velmora/connect", R"({"config":"[Interface]"})", 200,
         "HostingStatus: true true true true"},
        {"guest", "GET", "/hosting/velmora/status", "", 200, "HostingStatus: true true true true"},
        {"guest", "POST", "/hosting/velmora/disconnect", "", 200,
         "HostingStatus: true false false false"},
        {"guest", "POST", "/hosting/velmora/connect", R"({})", 400, "\"config\" is required"},
        {"guest", "GET", "/hosting/velmora/credentials", "", 404, "No stored credential"}};
    QTest::newRow("guest hooks") << QList<Step>{
        {"guest", "POST", "/hosting/public-host", R"({"host":"shop-on.example"})", 200, "ok"},
        {"guest", "POST", "/hosting/project-email",
         R"({"address":"a@b","imap_host":"","imap_port":993,"imap_ssl":true,"smtp_host":"","smtp_port":587,"smtp_starttls":true})",
         200, "ok"},
        {"guest", "GET", "/version", "", 200, "version: sim"},
        {"guest", "POST", "/admin/reload", "{}", 200, "ok"}};
    // Staging answers 207 and still counts as "ok", so the client must accept that status as
    // success even though the guest does not know the runner "nope", as the last step shows. After
    // unstaging, the sync report turns both flags false but keeps the host, so a host in the
    // report does not mean that something is staged.
    QTest::newRow("guest live app: stage, sync, failback gate, unstage") << QList<Step>{
        {"guest", "POST", "/live-app/stage",
         R"({"sidecar":{"host":"127.0.0.1","port":1,"secret":"s"},"runners":[{"bucketId":"nope","port":80,"type":"static"}]})",
         207, "ok"},
        {"guest", "GET", "/live-app/sync", "", 200, "LiveAppSyncReport: true true 127.0.0.1"},
        {"guest", "POST", "/live-app/failback-pending", R"({"pending":true})", 200, "ok"},
        {"guest", "POST", "/live-app/unstage", "{}", 200, "ok"},
        {"guest", "GET", "/live-app/sync", "", 200, "LiveAppSyncReport: false false 127.0.0.1"},
        {"guest", "POST", "/live-app/failback",
         R"({"sidecar":{"host":"127.0.0.1","port":1,"secret":"s"},"runners":[]})", 200, "ok"},
        {"guest", "GET", "/poc/local/buckets/nope/live-app-blocking-vars", "", 404,
         "Runner not found: nope"}};
}

} // namespace cloudcontract
