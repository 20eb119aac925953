// The account model over the real account client, against the cloud and guest stand-ins: the
// whole life of a sign-in and its public link, each stage kept across a restart, failures as
// the user sees them, the mailbox, reserved ports, the default port, and the launch work that
// runs once per start of hosting however many windows report it.

#include "AccountModelStandIns.h"

#include "account-model/LiveVelmoraModel.h"
#include "guest-api/BucketRecords.h"
#include "platform/Preferences.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace accountstandins;

class TestAccountModel final : public QObject {
    Q_OBJECT
private slots:
    void lifeOfAPublicLinkAcrossRestarts();
    void everyStageIsOnDiskBeforeItIsReported();
    void refusedNameKeepsTheWebSessionForAnotherTry();
    void failuresAsTheUserSeesThem();
    void refusedStoredSessionSignsOut();
    void mailboxIsEnabledProvisionedAndItsPasswordReset();
    void portsAndDefaultPort();
    void launchWorkRunsOncePerStartOfHosting();
};

void TestAccountModel::lifeOfAPublicLinkAcrossRestarts()
{
    ModelStandIns s;
    QVERIFY(s.startAll());
    LiveVelmoraModel* model = s.model.get();
    QCOMPARE(stageName(*model), u"signedOut"_qs);

    // The browser brings the session back; the project is named with hosting ready.
    model->beginAppleWebSignIn(s.webSession());
    QVERIFY(model->hasPendingSignIn());
    QCOMPARE(stageName(*model), u"appleAuthenticated"_qs);
    testsupport::waitFor(model->completeSignIn(u"  My Shop \n"_qs, true));
    QCOMPARE(model->lastError(), std::nullopt);
    QCOMPARE(stageName(*model), u"connected"_qs);
    QVERIFY(!model->hasPendingSignIn());
    QVERIFY(model->isGreen());
    QVERIFY(model->link()->connectionApplied);
    QCOMPARE(model->link()->projectName, u"my-shop"_qs);
    QVERIFY(model->accountId().has_value());
    QCOMPARE(model->accountId(), model->link()->accountId);
    QCOMPARE(model->lastProjectName(), std::optional(u"my-shop"_qs));
    QCOMPARE(s.guest->publicHost(), QUrl(model->link()->publicURL).host());
    QCOMPARE(model->activity().last().mid(11), u"Apple sign-in approved"_qs);
    QCOMPARE(model->activity().first().mid(11).left(20), u"Connection checked ("_qs);
    QVERIFY(model->activity().contains(QRegularExpression(u".*▶ Set up My Shop with Apple"_qs)));
    QCOMPARE(s.storedStage(), u"connected"_qs);
    const VelmoraLink signedIn = *model->link();

    // Restart: the link comes back as it was, and the credential from the keyring serves it.
    s.relaunch();
    model = s.model.get();
    QCOMPARE(stageName(*model), u"connected"_qs);
    QCOMPARE(model->link(), std::optional(signedIn));
    QVERIFY(model->activity().size() >= 4);
    testsupport::waitFor(model->refresh());
    QCOMPARE(model->lastError(), std::nullopt);
    QVERIFY(model->link()->lastCheck.has_value());

    testsupport::waitFor(model->disconnect());
    QCOMPARE(stageName(*model), u"linkReady"_qs);
    QCOMPARE(model->connectionLive(), std::nullopt);
    QVERIFY(!model->isGreen());
    s.relaunch();
    model = s.model.get();
    QCOMPARE(stageName(*model), u"linkReady"_qs);
    QVERIFY(!model->link()->connectionApplied);

    testsupport::waitFor(model->connect());
    QCOMPARE(stageName(*model), u"connected"_qs);
    QCOMPARE(model->connectionLive(), std::optional(true));

    // Signing out keeps the public address; signing in again finds the name by itself. The
    // session's token is kept nowhere: not in the keyring, and not for the next request.
    QVERIFY(s.store->load() && s.store->load()->sessionToken);
    testsupport::waitFor(model->signOut());
    QCOMPARE(stageName(*model), u"signedOut"_qs);
    QVERIFY(s.store->load().has_value());
    QCOMPARE(s.store->load()->sessionToken, std::nullopt);
    QVERIFY(!s.service->activeCredentials() || !s.service->activeCredentials()->sessionToken);
    QCOMPARE(model->link(), std::nullopt);
    QCOMPARE(model->accountId(), std::nullopt);
    QCOMPARE(model->activity().first().mid(11),
             u"Signed out — this computer is delinked, your public URL is kept"_qs);
    QVERIFY(s.cloud.peerIdentifiers().contains(u"my-shop"_qs));
    s.relaunch();
    model = s.model.get();
    QCOMPARE(stageName(*model), u"signedOut"_qs);
    QCOMPARE(model->lastProjectName(), std::optional(u"my-shop"_qs));
    model->beginAppleWebSignIn(s.webSession());
    testsupport::waitFor(model->completeSignIn(*model->lastProjectName(), false));
    QCOMPARE(stageName(*model), u"linkReady"_qs);
    QCOMPARE(model->link()->projectName, u"my-shop"_qs);

    // Retiring gives the address up.
    testsupport::waitFor(model->retire());
    QCOMPARE(model->lastError(), std::nullopt);
    QCOMPARE(stageName(*model), u"signedOut"_qs);
    QCOMPARE(model->link(), std::nullopt);
    QVERIFY(!s.cloud.peerIdentifiers().contains(u"my-shop"_qs));
    QCOMPARE(model->lastProjectName(), std::optional(u"my-shop"_qs));
    s.relaunch();
    QCOMPARE(stageName(*s.model), u"signedOut"_qs);
    QCOMPARE(s.model->link(), std::nullopt);
}

void TestAccountModel::everyStageIsOnDiskBeforeItIsReported()
{
    ModelStandIns s;
    QVERIFY(s.startAll());
    LiveVelmoraModel* model = s.model.get();
    QStringList seen;
    connect(model, &VelmoraModel::stageChanged, this,
            [&] { seen.append(stageName(*model) + u'=' + s.storedStage()); });
    model->beginAppleWebSignIn(s.webSession());
    testsupport::waitFor(model->completeSignIn(u"shop"_qs, true));
    testsupport::waitFor(model->disconnect());
    s.guest->addFault(guestFault("POST", u"/hosting/velmora/connect"_qs, 500));
    testsupport::waitFor(model->connect());
    QCOMPARE(seen,
             (QStringList{u"appleAuthenticated=appleAuthenticated"_qs, u"linkReady=linkReady"_qs,
                          u"configApplied=configApplied"_qs, u"connected=connected"_qs,
                          u"linkReady=linkReady"_qs, u"error=error"_qs}));
    // A sign-in that waited for its name is not resumed after a restart.
    model->beginAppleWebSignIn(s.webSession());
    s.relaunch();
    QCOMPARE(stageName(*s.model), u"signedOut"_qs);
    QVERIFY(!s.model->hasPendingSignIn());
}

void TestAccountModel::refusedNameKeepsTheWebSessionForAnotherTry()
{
    ModelStandIns s;
    QVERIFY(s.startAll());
    LiveVelmoraModel* model = s.model.get();
    // Another account holds the name.
    s.cloud.addAdminPeer(u"taken"_qs, u"pw"_qs);
    const AppleWebSession session = s.webSession();
    model->beginAppleWebSignIn(session);

    // Blank names never reach the service.
    testsupport::waitFor(model->completeSignIn(u" \n "_qs, true));
    QCOMPARE(model->lastError(), std::optional(u"Project name is required."_qs));
    QCOMPARE(model->activity().first().mid(11), u"✕ Project name is required."_qs);
    QCOMPARE(stageName(*model), u"appleAuthenticated"_qs);

    testsupport::waitFor(model->completeSignIn(u"taken"_qs, false));
    QCOMPARE(stageName(*model), u"error"_qs);
    QCOMPARE(model->lastError(), std::optional(u"That project name is already in use."_qs));
    QCOMPARE(model->activity().first().mid(11),
             u"✕ Set up taken with Apple: That project name is already in use."_qs);
    QVERIFY(!model->busy());
    QVERIFY(model->hasPendingSignIn());
    QCOMPARE(s.guestRequestsTo(u"/hosting/public-host"_qs), 0);

    testsupport::waitFor(model->completeSignIn(u"free"_qs, false));
    QCOMPARE(stageName(*model), u"linkReady"_qs);
    QCOMPARE(model->link()->projectName, u"free"_qs);
    QCOMPARE(s.guestRequestsTo(u"/hosting/public-host"_qs), 1);
    QCOMPARE(s.guestRequestsTo(u"/hosting/velmora/connect"_qs), 0);
}

void TestAccountModel::failuresAsTheUserSeesThem()
{
    ModelStandIns s;
    QVERIFY(s.startAll());
    LiveVelmoraModel* model = s.model.get();
    model->beginAppleWebSignIn(s.webSession());
    testsupport::waitFor(model->completeSignIn(u"shop"_qs, true));

    // A retire the account refuses leaves everything in place.
    s.cloud.addFault(cloudFault("DELETE", u"/api/velmora/peer/shop"_qs, 500,
                                R"({"message":"Try again later."})", 1));
    testsupport::waitFor(model->retire());
    QCOMPARE(stageName(*model), u"error"_qs);
    QCOMPARE(model->statusText(), u"Try again later."_qs);
    QVERIFY(model->link().has_value());
    QCOMPARE(s.storedStage(), u"error"_qs);

    // A check moves an applied link back to connected.
    testsupport::waitFor(model->refresh());
    QCOMPARE(stageName(*model), u"connected"_qs);

    // Signing out never fails, even when the guest cannot take the tunnel down.
    s.guest->addFault(guestFault("POST", u"/hosting/velmora/disconnect"_qs, 500));
    testsupport::waitFor(model->signOut());
    QCOMPARE(stageName(*model), u"signedOut"_qs);
    QCOMPARE(model->lastError(), std::nullopt);

    // No e-mail address or token is kept in clear in the log.
    testsupport::waitFor(model->createAccount(u"someone.private@example.org"_qs));
    const QString log = model->activityText();
    QVERIFY2(!log.contains(u"someone.private"_qs), qPrintable(log));
    QVERIFY2(log.contains(u"Create account s…@example.org"_qs), qPrintable(log));
    for (const auto& request : s.cloud.requests())
        if (const auto bearer = request.header("Authorization"))
            QVERIFY(!log.contains(QString::fromLatin1(bearer->mid(7))));
}

void TestAccountModel::refusedStoredSessionSignsOut()
{
    ModelStandIns s;
    QVERIFY(s.startAll());
    LiveVelmoraModel* model = s.model.get();
    model->beginAppleWebSignIn(s.webSession());
    testsupport::waitFor(model->completeSignIn(u"shop"_qs, true));
    QCOMPARE(stageName(*model), u"connected"_qs);

    // Another refusal keeps the link: only a refused credential signs out.
    s.cloud.addFault(cloudFault("POST", u"/api/velmora/peer/shop/identifier"_qs, 500,
                                R"({"message":"Try again later."})", 1));
    testsupport::waitFor(model->renameProject(u"store"_qs));
    QCOMPARE(stageName(*model), u"error"_qs);
    QVERIFY(model->link().has_value());

    // The account service no longer accepts the stored session: the window is signed out
    // with a sentence saying why, and stays so after a restart.
    s.cloud.addFault(cloudFault("POST", u"/api/velmora/peer/shop/identifier"_qs, 401,
                                R"({"error":"Unauthorized"})", 1));
    testsupport::waitFor(model->renameProject(u"store"_qs));
    QCOMPARE(stageName(*model), u"signedOut"_qs);
    QVERIFY(!model->link().has_value());
    QVERIFY(!model->busy());
    QCOMPARE(model->lastError(), std::optional(VelmoraSignInError::signedOut));
    QCOMPARE(VelmoraSignInError::friendly(model->lastError()),
             std::optional(VelmoraSignInError::signedOut));
    QCOMPARE(s.storedStage(), u"signedOut"_qs);
    // The refused token is kept nowhere.
    QTRY_VERIFY(s.store->load() && !s.store->load()->sessionToken);
    s.relaunch();
    QCOMPARE(stageName(*s.model), u"signedOut"_qs);
    QVERIFY(!s.model->link().has_value());
}

void TestAccountModel::mailboxIsEnabledProvisionedAndItsPasswordReset()
{
    ModelStandIns s;
    QVERIFY(s.startAll());
    LiveVelmoraModel* model = s.model.get();
    // Without a link nothing is asked.
    testsupport::waitFor(model->enableProjectEmail());
    QCOMPARE(model->projectEmail(), std::nullopt);
    QVERIFY(!model->canUseProjectEmail());

    model->beginAppleWebSignIn(s.webSession());
    testsupport::waitFor(model->completeSignIn(u"shop"_qs, false));
    QSignalSpy busy(model, &LiveVelmoraModel::emailBusyChanged);
    testsupport::waitFor(model->enableProjectEmail());
    QCOMPARE(busy.count(), 2);
    QVERIFY(!model->emailBusy());
    QCOMPARE(model->emailError(), std::nullopt);
    QVERIFY(model->projectEmail()->enabled);
    QVERIFY(!model->projectEmail()->provisioned);
    QVERIFY(s.guest->projectEmail().isEmpty()); // nothing to send yet

    // The stand-in provisions at the next read; the page's poll waits 5 s between reads.
    const auto before = s.clock.monotonicNow();
    testsupport::waitFor(model->pollProjectEmailUntilReady(std::chrono::seconds(5), 12));
    QVERIFY(model->projectEmail()->provisioned);
    QVERIFY(s.clock.monotonicNow() - before >= std::chrono::seconds(5));
    QCOMPARE(s.guest->projectEmail().value(u"address"_qs).toString(),
             *model->projectEmail()->address);

    const std::optional<QString> password = model->projectEmail()->password;
    QVERIFY(password.has_value());
    testsupport::waitFor(model->resetProjectEmailPassword());
    QCOMPARE(model->emailError(), std::nullopt);
    QVERIFY(model->projectEmail()->password != password);

    // A failed read keeps the record and shows the error.
    s.cloud.addFault(cloudFault("GET", u"/api/velmora/peer/shop/email"_qs, 500,
                                R"({"message":"Mail is resting."})"));
    const std::optional<ProjectEmail> kept = model->projectEmail();
    testsupport::waitFor(model->refreshProjectEmail());
    QCOMPARE(model->emailError(), std::optional(u"Mail is resting."_qs));
    QCOMPARE(model->projectEmail(), kept);
}

void TestAccountModel::portsAndDefaultPort()
{
    ModelStandIns s;
    QVERIFY(s.startAll());
    LiveVelmoraModel* model = s.model.get();
    try {
        testsupport::waitFor(model->reservePort(8080, u"tcp"_qs, u"web"_qs));
        QFAIL("reserved without a link");
    } catch (const LiveVelmoraError& error) {
        QCOMPARE(error.kind(), LiveVelmoraError::Kind::inactive);
    }
    QVERIFY(!testsupport::waitFor(model->releasePort(20000, u"tcp"_qs)));

    model->beginAppleWebSignIn(s.webSession());
    testsupport::waitFor(model->completeSignIn(u"shop"_qs, true));
    const RunnerReservedPort reserved =
        testsupport::waitFor(model->reservePort(8080, u"tcp"_qs, u"web"_qs));
    QVERIFY(reserved.port >= 20000);
    QCOMPARE(reserved.containerPort, 8080);
    QVERIFY(testsupport::waitFor(model->releasePort(reserved.port, u"tcp"_qs)));
    QVERIFY(!testsupport::waitFor(model->releasePort(reserved.port, u"tcp"_qs)));

    const VelmoraLink link = *model->link();
    BucketSummary runner;
    runner.id = u"b1"_qs;
    model->setDefaultPort(link, runner, 6001);
    QTRY_COMPARE(model->defaultPortSelection(),
                 std::optional(VelmoraDefaultPort{u"shop"_qs, 6001}));
    testsupport::waitFor(model->refreshDefaultPort());
    QCOMPARE(model->defaultPortSelection(), std::optional(VelmoraDefaultPort{u"shop"_qs, 6001}));

    // A link whose host names no peer sends nothing.
    VelmoraLink foreign = link;
    foreign.publicURL = u"https://example.org"_qs;
    const int before = s.cloudRequestsTo(u"/api/velmora/default-port"_qs);
    model->setDefaultPort(foreign, runner, 6002);
    QCOMPARE(s.cloudRequestsTo(u"/api/velmora/default-port"_qs), before);

    model->clearDefaultPort(link);
    QTRY_COMPARE(model->defaultPortSelection(), std::nullopt);
    QCOMPARE(model->defaultPortError(), std::nullopt);

    // Only a failed exchange counts as a failure for these two requests.
    cloudsim::CloudSimulator::Fault dropped;
    dropped.path = u"/api/velmora/default-port"_qs;
    dropped.drop = true;
    s.cloud.addFault(dropped);
    model->clearDefaultPort(link);
    QTRY_VERIFY(model->defaultPortError().has_value());
    QVERIFY(model->defaultPortError()->startsWith(u"Could not clear default port: "_qs));
    QCOMPARE(model->defaultPortSelection(), std::nullopt);
}

void TestAccountModel::launchWorkRunsOncePerStartOfHosting()
{
    ModelStandIns s;
    QVERIFY(s.startAll());
    LiveVelmoraModel* model = s.model.get();
    model->beginAppleWebSignIn(s.webSession());
    testsupport::waitFor(model->completeSignIn(u"shop"_qs, true));
    // The guest lost the tunnel (as after a restart of the machine).
    testsupport::waitFor(s.service->disconnect());
    s.guest->clearRequests();

    // Two windows report the same start of hosting.
    testsupport::waitFor(model->onOstrelBecameReady(false, false, {}));
    testsupport::waitFor(model->onOstrelBecameReady(false, false, {}));
    QCOMPARE(model->launchReconciliations(), 1);
    QCOMPARE(s.guestRequestsTo(u"/hosting/velmora/connect"_qs), 1);
    QCOMPARE(stageName(*model), u"connected"_qs);
    QCOMPARE(model->activity().first().mid(11), u"✓ Secure connection restored"_qs);

    // The next start of hosting runs it again.
    testsupport::waitFor(model->onOstrelStopping(false, {}));
    testsupport::waitFor(model->onOstrelBecameReady(false, false, {}));
    QCOMPARE(model->launchReconciliations(), 2);
}

QTEST_GUILESS_MAIN(TestAccountModel)
#include "tst_accountmodel.moc"
