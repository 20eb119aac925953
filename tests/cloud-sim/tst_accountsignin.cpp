// The account client's sign-in, public link and secure connection operations against the cloud
// and guest stand-ins over real HTTP, and the whole life of a public address in order.

#include "AccountStandIns.h"

#include <QRegularExpression>

using namespace accountstandins;

namespace {

// Only the identity part varies with who, and the code and nonce are fixed, so two calls with the
// same who present the same identity.
AppleAuthorization nativeAuthorization(const QString& who)
{
    return {u"identity-"_qs + who, u"code"_qs, u"nonce"_qs};
}

using Operation = std::function<QString(StandIns&)>;

// The operations of the sign-in table, each from a fresh pair of stand-ins.
const std::map<QString, Operation>& signInOperations()
{
    static const std::map<QString, Operation> operations{
        {u"web sign-in"_qs, [](StandIns& s) -> QString { return linkSummary(s.signIn(u"My Shop"_qs)); }},
        {u"web sign-in onto a taken name"_qs,
         [](StandIns& s) -> QString {
             // Taken in its normalised form: the sign-in asks for "My Shop", which becomes
             // my-shop, so the clash shows only after the name has been converted.
             s.cloud.addAdminPeer(u"my-shop"_qs, u"pw"_qs);
             // A refused name leaves nothing in the keyring.
             const QString outcome =
                 outcomeOf([&]() -> QString { return linkSummary(s.signIn(u"My Shop"_qs)); });
             // The inner outcomeOf has already turned the refusal into text, so this line still
             // runs and can add the state of the keyring to it. Without it the error would leave
             // the lambda and the keyring would go unchecked.
             return outcome + u" saved: " + (s.store->load() ? u"yes"_qs : u"no"_qs);
         }},
        {u"web sign-in after another account's"_qs,
         [](StandIns& s) -> QString {
             // The credential of an earlier sign-in is still active; the new session must
             // rename its own peer, not the earlier one.
             testsupport::waitFor(
                 s.service->signInWithApple(nativeAuthorization(u"a"_qs), u"alpha"_qs));
             const VelmoraLink link = s.signIn(u"beta"_qs);
             // alpha must still be listed beside beta. Had the second sign-in used the first one's
             // credential, alpha would have been the peer renamed and this would end in "no".
             return linkSummary(link) + u" alpha kept: " +
                    (s.cloud.peerIdentifiers().contains(u"alpha"_qs) ? u"yes"_qs : u"no"_qs);
         }},
        {u"native sign-in"_qs,
         [](StandIns& s) -> QString {
             // The native way takes the project name in the same call as the authorization, so
             // there is no separate finalize step as on the web way.
             return linkSummary(testsupport::waitFor(
                 s.service->signInWithApple(nativeAuthorization(u"a"_qs), u"shop"_qs)));
         }},
        {u"e-mail path"_qs,
         [](StandIns& s) -> QString {
             // The blank in front and the newline behind are there to be trimmed, and the plus
             // sign is there to test the encoding of the query further down.
             const QString email =
                 testsupport::waitFor(s.service->createAccount(u" a+b@example.org\n"_qs));
             // A wrongly stored address is returned as the outcome, so the failed comparison shows
             // what was stored instead of a later, less direct error.
             if (email != u"a+b@example.org")
                 return u"stored as "_qs + email;
             // No address is passed here: createLink uses the one createAccount recorded in the
             // same service. The operation without an address leaves that call out and gets an
             // error.
             const VelmoraLink link = testsupport::waitFor(s.service->createLink(u"shop"_qs));
             // Read raw, because decoding would hide the point: the plus has to travel as %2B,
             // since a bare plus in a query is commonly read as a space.
             const QByteArray query = s.cloud.requests().first().rawQuery;
             // load() is dereferenced unchecked, so this relies on createLink having saved a
             // credential. This path saves an admin password, while the web sign-in in the
             // lifecycle test saves a session token and none.
             return linkSummary(link) + u' ' + QString::fromLatin1(query) + u" admin: " +
                    (s.store->load()->adminPassword ? u"yes"_qs : u"no"_qs);
         }},
        {u"e-mail path, name taken"_qs,
         [](StandIns& s) -> QString {
             s.cloud.addAdminPeer(u"shop"_qs, u"pw"_qs);
             testsupport::waitFor(s.service->createAccount(u"a@example.org"_qs));
             const QString outcome =
                 outcomeOf([&]() -> QString { return linkSummary(testsupport::waitFor(s.service->createLink(u"shop"_qs))); });
             // The anonymous peer made for the attempt is given back.
             return outcome + u" peers: " + s.cloud.peerIdentifiers().join(u',');
         }},
        {u"e-mail path without an address"_qs,
         [](StandIns& s) -> QString {
             return linkSummary(testsupport::waitFor(s.service->createLink(u"shop"_qs)));
         }},
        {u"e-mail address without @"_qs,
         [](StandIns& s) -> QString { return testsupport::waitFor(s.service->createAccount(u"nobody"_qs)); }},
        {u"rename"_qs,
         [](StandIns& s) -> QString {
             const VelmoraLink link = s.signIn(u"shop"_qs);
             // The new name is normalised as at sign-in, "Store" becoming store. The saved peer
             // identifier is added to the outcome because the credential has to follow the rename,
             // or later operations would look for a peer under the old name.
             const VelmoraLink renamed =
                 testsupport::waitFor(s.service->renameLink(link, u"Store"_qs));
             return linkSummary(renamed) + u" saved: " + s.store->load()->peerIdentifier;
         }},
        {u"rename onto a taken name"_qs,
         [](StandIns& s) -> QString {
             // The sign-in below uses another name, shop, so the refusal can only come from the
             // rename.
             s.cloud.addAdminPeer(u"store"_qs, u"pw"_qs);
             const VelmoraLink link = s.signIn(u"shop"_qs);
             return linkSummary(testsupport::waitFor(s.service->renameLink(link, u"store"_qs)));
         }},
        {u"rename of an older URL with the guest's credential"_qs,
         [](StandIns& s) -> QString {
             const VelmoraLink link = s.legacyLink();
             return linkSummary(testsupport::waitFor(s.service->renameLink(link, u"old-shop"_qs)));
         }},
        {u"rename of an older URL while the guest is away"_qs,
         [](StandIns& s) -> QString {
             const VelmoraLink link = s.legacyLink();
             // Closed only after the older link has been set up, so that the rename alone meets
             // the missing guest.
             s.guest->close();
             return linkSummary(testsupport::waitFor(s.service->renameLink(link, u"old-shop"_qs)));
         }},
        {u"name again with the same session"_qs,
         [](StandIns& s) -> QString {
             // The session still names the peer it signed in to, which now has the first name.
             const AppleWebSession session = s.webSession();
             // The link returned here is dropped on purpose. The second call gets the same
             // unchanged session, whose peer identifier is out of date by then.
             testsupport::waitFor(s.service->finalizeWebAppleSignIn(session, u"shop"_qs));
             return linkSummary(
                 testsupport::waitFor(s.service->finalizeWebAppleSignIn(session, u"store"_qs)));
         }},
        {u"rename after a restart"_qs,
         [](StandIns& s) -> QString {
             const VelmoraLink link = s.signIn(u"shop"_qs);
             s.makeService(); // nothing active: the keyring's credential serves
             return linkSummary(testsupport::waitFor(s.service->renameLink(link, u"store"_qs)));
         }},
        {u"retire an older URL"_qs,
         [](StandIns& s) -> QString {
             testsupport::waitFor(s.service->retire(s.legacyLink()));
             return u"retired; peers: "_qs + s.cloud.peerIdentifiers().join(u',') + u"; saved: " +
                    (s.store->load() ? u"yes"_qs : u"no"_qs);
         }},
        {u"retire"_qs,
         [](StandIns& s) -> QString {
             const VelmoraLink link = s.signIn(u"shop"_qs);
             // Brings the tunnel up first. Without this step "tunnel: down" at the end would hold
             // even if retire never touched the connection.
             testsupport::waitFor(s.service->applySecureConnection(link));
             testsupport::waitFor(s.service->retire(link));
             // value_or(true) counts a missing answer as up, so "down" is reported only when the
             // guest really said that the connection is inactive.
             return u"retired; peers: "_qs + s.cloud.peerIdentifiers().join(u',') +
                    u"; saved: " + (s.store->load() ? u"yes"_qs : u"no"_qs) + u"; tunnel: " +
                    (testsupport::waitFor(s.service->connectionActive()).value_or(true)
                         ? u"up"_qs
                         : u"down"_qs);
         }},
        {u"retire a link the credential does not belong to"_qs,
         [](StandIns& s) -> QString {
             // The other peer really exists in the cloud, so the refusal cannot be put down to an
             // unknown name. The service was never given its password.
             s.cloud.addAdminPeer(u"other"_qs, u"pw"_qs);
             s.signIn(u"shop"_qs);
             // Put together by hand, since signing in to this peer would give the service the very
             // credential the case needs it to lack.
             const VelmoraLink other{u"other"_qs, u"https://other-on."_qs + AppleWebSignIn::publicDomain(),
                                     u"10.99.0.7"_qs, std::nullopt, false, std::nullopt};
             const QString outcome = outcomeOf([&]() -> QString {
                 testsupport::waitFor(s.service->retire(other));
                 return u"retired"_qs;
             });
             // Both peers have to be left: the one named by the link, and shop, whose credential
             // is the one at hand and must not be used in its place.
             return outcome + u" peers: " + s.cloud.peerIdentifiers().join(u',');
         }},
    };
    return operations;
}

} // namespace

class TestAccountSignIn final : public QObject {
    Q_OBJECT
private slots:
    void signInAndLink_data();
    void signInAndLink();
    void secureConnection_data();
    void secureConnection();
    void publicAddressLifecycle();
};

void TestAccountSignIn::signInAndLink_data()
{
    // The values streamed into a row must follow the order and types of these columns, and the
    // names must match those in QFETCH.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QList<cloudsim::CloudSimulator::Fault>>("faults");
    QTest::addColumn<QString>("expected");
    using Faults = QList<cloudsim::CloudSimulator::Fault>;
    const QString url = u"https://%1-on."_qs + AppleWebSignIn::publicDomain();
    QTest::newRow("web") << u"web sign-in"_qs << Faults{}
                         << u"my-shop "_qs + url.arg(u"my-shop") + u" tunnel";
    QTest::newRow("web, name taken by another account")
        << u"web sign-in onto a taken name"_qs << Faults{}
        << u"error: That project name is already in use. saved: no"_qs;
    QTest::newRow("web, after another account signed in")
        << u"web sign-in after another account's"_qs << Faults{}
        << u"beta "_qs + url.arg(u"beta") + u" tunnel alpha kept: yes";
    // The path carries my-shop, not the placeholder name of a new peer, so the fault only strikes
    // because the configuration is fetched after naming. The text shown is the message field of
    // the answer.
    QTest::newRow("web, configuration refused")
        << u"web sign-in"_qs
        << Faults{cloudFault("GET", u"/api/velmora/peers/my-shop/wireguard-config"_qs, 503,
                             R"({"message":"Try again later."})")}
        << u"error: Try again later."_qs;
    // Status 200 and success are not enough: the configuration itself is missing from the body,
    // and that has to be reported as an error of its own.
    QTest::newRow("web, configuration missing")
        << u"web sign-in"_qs
        << Faults{cloudFault("GET", u"/api/velmora/peers/my-shop/wireguard-config"_qs, 200,
                             R"({"success":true})")}
        << u"error: Velmora did not return connection details for this account."_qs;
    QTest::newRow("native") << u"native sign-in"_qs << Faults{}
                            << u"shop "_qs + url.arg(u"shop") + u" tunnel";
    // Here the text comes from the error field, where the refused configuration above used
    // message; the client has to understand both forms.
    QTest::newRow("native, refused")
        << u"native sign-in"_qs
        << Faults{cloudFault("POST", u"/api/velmora/auth/apple"_qs, 401, R"({"error":"bad token"})")}
        << u"error: bad token"_qs;
    QTest::newRow("native, unreadable answer")
        << u"native sign-in"_qs
        << Faults{cloudFault("POST", u"/api/velmora/auth/apple"_qs, 200, R"({"peer":{}})")}
        << u"error: Velmora returned an unreadable response."_qs;
    // The answer has a token, an account and a peer, so the false email_verified is what makes the
    // sign-in fail. The two raw strings join into one JSON body.
    QTest::newRow("native, e-mail not verified")
        << u"native sign-in"_qs
        << Faults{cloudFault(
               "POST", u"/api/velmora/auth/apple"_qs, 200,
               R"({"session_token":"t","account":{"id":"a"},"peer":{"identifier":"shop",)"
               R"("url_to_reach_host":"https://shop-on.x","email_verified":false}})")}
        << u"error: Apple did not verify this account email. Sign in with Apple again."_qs;
    // The fault needs fields that cloudFault does not set, so a lambda called on the spot builds
    // it inside the list. It has no status and drops the connection, which gives a transport error
    // instead of an HTTP one. The expected text stops after the colon because signInAndLink
    // compares only that far.
    QTest::newRow("native, account service away")
        << u"native sign-in"_qs
        << Faults{[] {
               auto fault = cloudFault("POST", u"/api/velmora/auth/apple"_qs, 0);
               fault.status.reset();
               fault.drop = true;
               return fault;
           }()}
        << u"error: Could not reach Velmora: "_qs;
    QTest::newRow("e-mail path") << u"e-mail path"_qs << Faults{}
                                 << u"shop "_qs + url.arg(u"shop") +
                                        u" tunnel email=a%2Bb@example.org&confirm=true admin: yes";
    // shop is the peer that held the name beforehand. A second entry here would be the anonymous
    // peer left behind by the failed attempt.
    QTest::newRow("e-mail path, name taken")
        << u"e-mail path, name taken"_qs << Faults{}
        << u"error: That project name is already in use. peers: shop"_qs;
    // The empty JSON object offers no message, so the error falls back to a general text with the
    // HTTP status in it.
    QTest::newRow("e-mail path, provisioning refused")
        << u"e-mail path"_qs << Faults{cloudFault("GET", u"/qebrun/v1"_qs, 500, R"({})")}
        << u"error: Velmora account setup failed (HTTP 500)."_qs;
    QTest::newRow("e-mail path, no address recorded")
        << u"e-mail path without an address"_qs << Faults{}
        << u"error: Create or log in to the Velmora account first."_qs;
    QTest::newRow("e-mail address without @")
        << u"e-mail address without @"_qs << Faults{} << u"error: Enter a valid email address."_qs;
    QTest::newRow("rename") << u"rename"_qs << Faults{}
                            << u"store "_qs + url.arg(u"store") + u" tunnel saved: store";
    QTest::newRow("rename onto a taken name")
        << u"rename onto a taken name"_qs << Faults{}
        << u"error: That project name is already in use."_qs;
    QTest::newRow("rename with the guest's credential")
        << u"rename of an older URL with the guest's credential"_qs << Faults{}
        << u"old-shop "_qs + url.arg(u"old-shop") + u" tunnel";
    // The same rename as in the row above succeeds with the guest running; the guest is where the
    // admin credential of such a URL is recovered from.
    QTest::newRow("rename while the guest is away")
        << u"rename of an older URL while the guest is away"_qs << Faults{}
        << u"error: Start Ostrel once to recover this older URL’s admin credential, then try "
           u"again."_qs;
    QTest::newRow("web, naming again with the same session")
        << u"name again with the same session"_qs << Faults{}
        << u"store "_qs + url.arg(u"store") + u" tunnel";
    QTest::newRow("rename with the keyring's credential")
        << u"rename after a restart"_qs << Faults{} << u"store "_qs + url.arg(u"store") + u" tunnel";
    QTest::newRow("retire an older URL with the guest's credential")
        << u"retire an older URL"_qs << Faults{} << u"retired; peers: ; saved: no"_qs;
    QTest::newRow("retire") << u"retire"_qs << Faults{}
                            << u"retired; peers: ; saved: no; tunnel: down"_qs;
    // The error leaves the operation before its summary is put together, so this row checks the
    // message only and says nothing about the peer, the keyring or the tunnel.
    QTest::newRow("retire, refused")
        << u"retire"_qs
        << Faults{cloudFault("DELETE", u"/api/velmora/peer/shop"_qs, 500,
                             R"({"success":false,"message":"Busy."})")}
        << u"error: Busy."_qs;
    // A 404 counts as success: the credential is forgotten and the tunnel goes down as in a normal
    // retire. shop is still listed because the injected answer took the place of the deletion. The
    // body is not JSON, so the outcome cannot hang on reading it.
    QTest::newRow("retire, already gone")
        << u"retire"_qs << Faults{cloudFault("DELETE", u"/api/velmora/peer/shop"_qs, 404, "gone")}
        << u"retired; peers: shop; saved: no; tunnel: down"_qs;
    QTest::newRow("retire another peer's link")
        << u"retire a link the credential does not belong to"_qs << Faults{}
        << u"error: No stored credential peers: other,shop"_qs;
}

void TestAccountSignIn::signInAndLink()
{
    QFETCH(QString, operation);
    QFETCH(QList<cloudsim::CloudSimulator::Fault>, faults);
    QFETCH(QString, expected);
    StandIns s;
    QVERIFY(s.start());
    // Injected before the operation, so the sign-in inside it meets them too. secureConnection
    // does the opposite and signs in first.
    for (const auto& fault : faults)
        s.cloud.addFault(fault);
    const QString outcome = outcomeOf([&]() -> QString { return signInOperations().at(operation)(s); });
    // What follows the colon is the network layer's own wording, which can differ between systems,
    // so only the leading part is compared.
    if (expected.endsWith(u"Could not reach Velmora: "))
        QCOMPARE(outcome.left(expected.size()), expected);
    else
        QCOMPARE(outcome, expected);
}

void TestAccountSignIn::secureConnection_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QList<guestsim::GuestSimulator::Fault>>("faults");
    QTest::addColumn<QString>("expected");
    using Faults = QList<guestsim::GuestSimulator::Fault>;
    const QString connect = u"/hosting/velmora/connect"_qs;
    const QString status = u"/hosting/velmora/status"_qs;
    const QString disconnect = u"/hosting/velmora/disconnect"_qs;
    // Up, but without lastHandshakeAt: the state in which a probe has to go on asking.
    const QByteArray upNoHandshake = R"({"success":true,"active":true,"interfaceUp":true})";
    const QByteArray stillUp = R"({"success":true,"active":true})";

    // No fetch, because the sign-in has already left a pending configuration in the service and
    // the first apply uses it.
    QTest::newRow("apply the sign-in's configuration")
        << u"apply"_qs << Faults{} << u"applied; configurations fetched: 0; active: true"_qs;
    // The first apply uses up the pending configuration, so the second has to fetch one: one
    // request more than at sign-in.
    QTest::newRow("apply again fetches the configuration")
        << u"apply twice"_qs << Faults{} << u"applied; configurations fetched: 1; active: true"_qs;
    // interfaceUp outweighs active when both are given: here it lets the apply pass although
    // active is false, and in the next row it makes the apply fail although active is true. The
    // closing "active: false" is a separate status question, put to the guest afterwards.
    QTest::newRow("apply, up by its interface")
        << u"apply"_qs
        << Faults{guestFault("POST", connect, 200,
                             R"({"success":true,"active":false,"interfaceUp":true})")}
        << u"applied; configurations fetched: 0; active: false"_qs;
    QTest::newRow("apply, interface down")
        << u"apply"_qs
        << Faults{guestFault("POST", connect, 200,
                             R"({"success":true,"active":true,"interfaceUp":false})")}
        << u"error: The public connection is not active inside Ostrel. kept: yes"_qs;
    QTest::newRow("apply, guest answers without success")
        << u"apply"_qs
        << Faults{guestFault("POST", connect, 200, R"({"success":false,"active":true})")}
        << u"error: The public connection is not active inside Ostrel. kept: yes"_qs;
    QTest::newRow("apply, guest refuses")
        << u"apply"_qs
        << Faults{guestFault("POST", connect, 500, R"({"error":"wg-quick failed"})")}
        << u"error: wg-quick failed kept: yes"_qs;
    // A body without the success field is unreadable, which is a different error from success
    // being false.
    QTest::newRow("apply, unreadable answer")
        << u"apply"_qs << Faults{guestFault("POST", connect, 200, R"({"active":true})")}
        << u"error: Velmora returned an unreadable response. kept: yes"_qs;
    QTest::newRow("apply without a configuration or credential")
        << u"apply after a restart"_qs << Faults{} << u"error: No stored credential"_qs;
    QTest::newRow("probe") << u"probe"_qs << Faults{} << u"handshake; asked 1; pauses 0"_qs;
    // The last argument is how often the fault answers. Three asks get no handshake and the fourth
    // reaches the guest's own answer, with a pause between asks: 4 asks, 3 pauses.
    QTest::newRow("probe, handshake after three asks")
        << u"probe"_qs << Faults{guestFault("GET", status, 200, upNoHandshake, 3)}
        << u"handshake; asked 4; pauses 3"_qs;
    // A handshake time alone does not end the probe: while active is false it asks again, so two
    // such answers make 3 asks and 2 pauses.
    QTest::newRow("probe, interface up but not yet active")
        << u"probe"_qs
        << Faults{guestFault("GET", status, 200,
                             R"({"success":true,"active":false,"interfaceUp":true,)"
                             R"("lastHandshakeAt":"2026-01-01T00:00:00Z"})",
                             2)}
        << u"handshake; asked 3; pauses 2"_qs;
    // Without a count the fault keeps answering, so the probe runs to its limit of 20 asks. There
    // is no pause after the last one, hence 19.
    QTest::newRow("probe, never a handshake")
        << u"probe"_qs << Faults{guestFault("GET", status, 200, upNoHandshake)}
        << u"error: The public connection started but has not completed its handshake yet. Try "
           u"Check connection again.; asked 20; pauses 19"_qs;
    // A tunnel reported as down ends the probe at the first ask; waiting is only for one that is
    // up and lacks its handshake.
    QTest::newRow("probe, tunnel down")
        << u"probe"_qs << Faults{guestFault("GET", status, 200, R"({"success":false,"active":true})")}
        << u"error: The public connection is not active inside Ostrel.; asked 1; pauses 0"_qs;
    QTest::newRow("probe, guest refuses")
        << u"probe"_qs << Faults{guestFault("GET", status, 503, {})}
        << u"error: injected fault; asked 1; pauses 0"_qs;
    QTest::newRow("active") << u"active"_qs << Faults{} << u"true"_qs;
    // "none" means that the state is unknown, which callers must be able to tell from a connection
    // known to be down. A refusal and an absent guest give the same result in the next two rows.
    QTest::newRow("active, success false")
        << u"active"_qs << Faults{guestFault("GET", status, 200, R"({"success":false,"active":true})")}
        << u"none"_qs;
    QTest::newRow("active, refused") << u"active"_qs << Faults{guestFault("GET", status, 500)}
                                     << u"none"_qs;
    QTest::newRow("active, guest away") << u"active with the guest away"_qs << Faults{}
                                        << u"none"_qs;
    QTest::newRow("disconnect") << u"disconnect"_qs << Faults{}
                                << u"down; pending kept: no; active: false"_qs;
    // The guest reports success but is still active, so disconnect has to judge by the state and
    // not by the success field.
    QTest::newRow("disconnect, still up")
        << u"disconnect"_qs << Faults{guestFault("POST", disconnect, 200, stillUp)}
        << u"error: Could not stop the public connection."_qs;
    QTest::newRow("disconnect, refused")
        << u"disconnect"_qs << Faults{guestFault("POST", disconnect, 500, R"({"message":"Busy"})")}
        << u"error: Busy"_qs;
}

void TestAccountSignIn::secureConnection()
{
    QFETCH(QString, operation);
    QFETCH(QList<guestsim::GuestSimulator::Fault>, faults);
    QFETCH(QString, expected);
    StandIns s;
    QVERIFY(s.start());
    const VelmoraLink link = s.signIn(u"shop"_qs);
    const QString configPath = u"/api/velmora/peers/shop/wireguard-config"_qs;
    // Signing in fetches the configuration too, so the count at this point is the baseline to
    // subtract later.
    const int fetchedAtSignIn = s.cloudRequestsTo(configPath);
    auto isActive = [&] {
        const auto active = testsupport::waitFor(s.service->connectionActive());
        return active ? (*active ? u"true"_qs : u"false"_qs) : u"none"_qs;
    };
    // Counts since the request list was last cleared. The probe branch does not call isActive,
    // whose own status question would be counted as well.
    auto statusAsks = [&] {
        int count = 0;
        for (const auto& request : s.guest->requests())
            count += request.path == u"/hosting/velmora/status" ? 1 : 0;
        return count;
    };
    // The first of the two applies is set-up and stays outside outcomeOf; the one being tested
    // follows in the branch below.
    if (operation == u"apply twice")
        testsupport::waitFor(s.service->applySecureConnection(link));
    // The new service has lost the pending configuration, and with the false argument it finds no
    // stored credential either. The restart in the sign-in table calls makeService without it, and
    // there the keyring's credential serves.
    if (operation == u"apply after a restart")
        s.makeService(false);
    // These operations need a running tunnel. Without one a disconnect would have nothing to stop.
    if (operation == u"probe" || operation == u"disconnect" || operation == u"active")
        testsupport::waitFor(s.service->applySecureConnection(link));
    if (operation == u"active with the guest away")
        s.guest->close();
    // Added after the set-up, so that a fault with a limited count is not used up before the step
    // it is meant for.
    for (const auto& fault : faults)
        s.guest->addFault(fault);
    // Drops the requests of the set-up, so that "asked" counts only those of the probe.
    s.guest->clearRequests();

    QString outcome;
    if (operation.startsWith(u"apply")) {
        outcome = outcomeOf([&]() -> QString {
            testsupport::waitFor(s.service->applySecureConnection(link));
            return u"applied; configurations fetched: "_qs +
                   QString::number(s.cloudRequestsTo(configPath) - fetchedAtSignIn) +
                   u"; active: " + isActive();
        });
        // A failed apply has to keep the configuration for the next attempt. Only the plain apply
        // gets this suffix: after the restart there was no configuration to keep, and that row
        // expects the bare error.
        if (outcome.startsWith(u"error") && operation == u"apply")
            outcome += u" kept: "_qs + (s.service->pendingConfiguration() ? u"yes" : u"no");
    } else if (operation == u"probe") {
        outcome = outcomeOf([&]() -> QString {
            // The handshake text itself is not compared, only that there is one. An empty text
            // gets its own outcome and so fails the row.
            const QString handshake = testsupport::waitFor(s.service->probeConnection(link));
            return handshake.isEmpty() ? u"empty handshake"_qs : u"handshake"_qs;
        });
        // Added outside outcomeOf, so the counts are there for failed probes too, which is where
        // the retry limit shows.
        outcome += u"; asked " + QString::number(statusAsks()) + u"; pauses " +
                   QString::number(s.sleeper.requests().size());
        // The sleeper records the pauses asked for, so their length can be checked: exactly one
        // second. With no pauses the loop checks nothing.
        for (const auto pause : s.sleeper.requests())
            QCOMPARE(pause, std::chrono::milliseconds(1000));
    } else if (operation.startsWith(u"active")) {
        outcome = isActive();
    } else if (operation == u"disconnect") {
        outcome = outcomeOf([&]() -> QString {
            testsupport::waitFor(s.service->disconnect());
            return u"down; pending kept: "_qs +
                   (s.service->pendingConfiguration() ? u"yes" : u"no") + u"; active: " +
                   isActive();
        });
    }
    // An operation text that matches no branch leaves the outcome empty and fails here, since no
    // row expects an empty text.
    QCOMPARE(outcome, expected);
}

// The whole life of a public address, in the order a user goes through it.
void TestAccountSignIn::publicAddressLifecycle()
{
    StandIns s;
    QVERIFY(s.start());

    // Sign in on the web way and name the project.
    const AppleWebSession session = s.webSession();
    // A new peer has a placeholder name until the project is named.
    QVERIFY2(QRegularExpression(u"^u[0-9a-f]{12}$"_qs).match(session.peerIdentifier).hasMatch(),
             qPrintable(session.peerIdentifier));
    // Not const, because the check further down stores its result in lastCheck.
    VelmoraLink link =
        testsupport::waitFor(s.service->finalizeWebAppleSignIn(session, u"Night Owl"_qs));
    QCOMPARE(link.projectName, u"night-owl"_qs);
    QCOMPARE(link.publicURL, u"https://night-owl-on."_qs + AppleWebSignIn::publicDomain());
    // The account keeps the placeholder identifier as its id after the peer itself has been
    // renamed.
    QCOMPARE(link.accountId, std::optional(session.peerIdentifier));
    // Exactly one peer: naming the project renames the placeholder peer and does not add a second
    // one.
    QCOMPARE(s.cloud.peerIdentifiers(), QStringList{u"night-owl"_qs});
    QCOMPARE(s.store->load(),
             std::optional(VelmoraCredentials{u"night-owl"_qs, std::nullopt, session.sessionToken}));

    // Connect: the guest brings the tunnel up with the configuration from the sign-in.
    testsupport::waitFor(s.service->applySecureConnection(link));
    // A successful apply uses up the configuration, which is why a later one has to fetch it
    // again.
    QVERIFY(!s.service->pendingConfiguration());
    // Read directly after the apply, while the connect request is still the newest; the probe and
    // status questions below would take its place.
    const auto connect = s.guest->requests().last();
    QCOMPARE(connect.path, u"/hosting/velmora/connect"_qs);
    QVERIFY(connect.body.contains("Address = 10.99.0."));

    // Check.
    link.lastCheck = testsupport::waitFor(s.service->probeConnection(link));
    QVERIFY(!link.lastCheck->isEmpty());
    QCOMPARE(testsupport::waitFor(s.service->connectionActive()), std::optional(true));

    // Disconnect.
    testsupport::waitFor(s.service->disconnect());
    // Compared with an optional false, so an unanswered status question would fail here and not
    // pass as disconnected.
    QCOMPARE(testsupport::waitFor(s.service->connectionActive()), std::optional(false));

    // Retire: the public URL is given up and its credential forgotten.
    testsupport::waitFor(s.service->retire(link));
    QVERIFY(s.cloud.peerIdentifiers().isEmpty());
    // The credential lives in two places, in the service's memory and in the keyring. Both must be
    // empty, or the one left over could still serve the retired account.
    QVERIFY(!s.service->activeCredentials());
    QVERIFY(!s.store->load());

    // Signed out: nothing of the account serves any more.
    const QString afterSignOut = outcomeOf([&]() -> QString {
        // The link is the old value from before the retire. Holding on to it must not be enough to
        // act on the account without a credential.
        return linkSummary(testsupport::waitFor(s.service->renameLink(link, u"again"_qs)));
    });
    QCOMPARE(afterSignOut, u"error: No stored credential"_qs);
    // Without a credential this question is answered with no, and does not raise an error as the
    // rename does.
    QVERIFY(!testsupport::waitFor(s.service->terminalAccessGranted(link)));
}

// No window is needed, so the test runs without a display, while the core application still
// provides the event loop for the HTTP traffic.
QTEST_GUILESS_MAIN(TestAccountSignIn)
#include "tst_accountsignin.moc"
