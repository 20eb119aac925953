// The account model's upkeep and Live App cycle over the real account client, against the cloud
// and guest stand-ins: a lost tunnel restored, a reconnect that pulls the fallback's data back,
// the guest's code brought to the application's version, terminal access read again, a refused
// sign-in during upkeep, and Live App Runners moving to the fallback when hosting stops and
// back when it is ready, verified on the fallback after every staging.

#include "AccountModelStandIns.h"

#include "account-model/RunnerReadiness.h"

#include <QDir>
#include <QSignalSpy>

using namespace accountstandins;

namespace {

const QString kBlog = QStringLiteral("blog");
const QString kPeerLiveApp = QStringLiteral("/api/velmora/peer/shop/live-app");

struct UpkeepStandIns : ModelStandIns {
    // A Runner folder the guest stand-in finds at its start, and the real standby tester.
    bool startWithRunner()
    {
        if (!startWithRunnerFolder(kBlog))
            return false;
        model->beginAppleWebSignIn(webSession());
        testsupport::waitFor(model->completeSignIn(u"shop"_qs, true));
        return model->isGreen();
    }

    // The guest requests to the Live App endpoints, in order, as "<path> <body's pending>".
    QStringList liveAppRequests() const
    {
        QStringList out;
        for (const auto& request : guest->requests()) {
            if (!request.path.startsWith(u"/live-app/"))
                continue;
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            out.append(body.contains(u"pending"_qs)
                           ? request.path +
                                 (body.value(u"pending"_qs).toBool() ? u" on"_qs : u" off"_qs)
                           : request.path);
        }
        return out;
    }
    // The account's failback gate as the cloud stand-in holds it.
    std::optional<bool> accountGate()
    {
        return testsupport::waitFor(service->liveAppFailbackPending(*model->link()));
    }
    // Until the verification that a staging started has ended with its line.
    void settle()
    {
        const auto verified = [this] {
            const QString last = model->activity().value(0).mid(11);
            return !model->standbyVerifying() && (last.startsWith(u"✓ Fallback verified"_qs) ||
                                                  last.startsWith(u"⚠️ Fallback: "_qs));
        };
        if (!QTest::qWaitFor(verified, 10'000))
            qWarning("the verification did not end");
    }
};

LiveAppRunners blogRunners()
{
    return {{kBlog, 8080, u"static"_qs}};
}

} // namespace

class TestAccountUpkeep final : public QObject {
    Q_OBJECT
private slots:
    void lostTunnelIsRestored();
    void reconnectRecoversTheFallbacksData();
    void staleGuestCodeIsUpdated();
    void terminalAccessIsReadAgain();
    void refusedSignInDuringUpkeepSignsOut();
    void liveAppMovesToTheFallbackAndBack();
};

void TestAccountUpkeep::lostTunnelIsRestored()
{
    UpkeepStandIns s;
    QVERIFY(s.startWithRunner());
    LiveVelmoraModel* model = s.model.get();
    testsupport::waitFor(model->pollConnection());
    QCOMPARE(model->connectionLive(), std::optional(true));
    QVERIFY(model->isOnline());

    // The guest loses its tunnel: the poll sees it down, and the repair brings it back.
    testsupport::waitFor(s.service->disconnect());
    testsupport::waitFor(model->pollConnection());
    QCOMPARE(model->connectionLive(), std::optional(false));
    QVERIFY(model->connectionDown());
    // The status line says what the badge says, not "Online".
    QCOMPARE(model->statusText(), u"Connection down — "_qs + model->link()->publicURL);
    testsupport::waitFor(model->reapplyConnectionIfGuestLostIt());
    QCOMPARE(model->connectionLive(), std::optional(true));
    QCOMPARE(stageName(*model), u"connected"_qs);
    QVERIFY(model->link()->lastCheck.has_value());
    QCOMPARE(model->activity().first().mid(11), u"✓ Secure connection restored"_qs);
    QCOMPARE(model->activity().at(1).mid(11),
             u"Guest has no secure connection — restoring shop…"_qs);
    testsupport::waitFor(model->pollConnection());
    QCOMPARE(model->connectionLive(), std::optional(true));

    // A guest that cannot take the tunnel: said in the log, nothing else changes.
    testsupport::waitFor(s.service->disconnect());
    s.guest->addFault(
        guestFault("POST", u"/hosting/velmora/connect"_qs, 500, R"({"error":"wg-quick failed"})"));
    testsupport::waitFor(model->reapplyConnectionIfGuestLostIt());
    QCOMPARE(model->connectionLive(), std::optional(false));
    QCOMPARE(stageName(*model), u"connected"_qs);
    QCOMPARE(model->lastError(), std::nullopt);
    QCOMPARE(model->activity().first().mid(11),
             u"⚠️ Could not restore the secure connection: wg-quick failed"_qs);

    // A link the model never applied, live all the same, is taken as it is.
    s.guest->clearFaults();
    testsupport::waitFor(model->disconnect());
    QCOMPARE(stageName(*model), u"linkReady"_qs);
    testsupport::waitFor(s.service->applySecureConnection(*model->link()));
    testsupport::waitFor(model->pollConnection());
    QCOMPARE(stageName(*model), u"connected"_qs);
    QVERIFY(model->link()->connectionApplied);
    QCOMPARE(model->activity().first().mid(11), u"Connection detected live — state reconciled"_qs);
    QCOMPARE(s.storedStage(), u"connected"_qs);
}

void TestAccountUpkeep::reconnectRecoversTheFallbacksData()
{
    UpkeepStandIns s;
    QVERIFY(s.startWithRunner());
    LiveVelmoraModel* model = s.model.get();
    testsupport::waitFor(model->setLiveApp(kBlog, true, true, false, blogRunners()));
    s.settle();
    QVERIFY(model->hasLiveAppSidecar());
    testsupport::waitFor(model->pollConnection());

    // Down, then up: a reconnect.
    s.guest->clearRequests();
    testsupport::waitFor(s.service->disconnect());
    testsupport::waitFor(model->pollConnection());
    QCOMPARE(model->connectionLive(), std::optional(false));
    testsupport::waitFor(s.service->applySecureConnection(*model->link()));
    testsupport::waitFor(model->pollConnection());
    QCOMPARE(model->connectionLive(), std::optional(true));
    // The data written on the fallback meanwhile comes back first.
    QCOMPARE(s.liveAppRequests(),
             (QStringList{u"/live-app/failback-pending on"_qs, u"/live-app/failback"_qs,
                          u"/live-app/failback-pending off"_qs}));
    QCOMPARE(model->liveAppFailbackPending(), std::optional(false));
    QCOMPARE(s.accountGate(), std::optional(false));
    QVERIFY(model->activityText().contains(
        u"Connection restored — recovering any data written while offline before resuming…"_qs));
    QCOMPARE(model->activity().first().mid(11),
             u"✓ Failback complete — serving locally on the recovered data"_qs);

    // A failback that fails leaves the fallback serving and says so; while its flag stays set a
    // later reconnect does not try again.
    s.guest->addFault(
        guestFault("POST", u"/live-app/failback"_qs, 500, R"({"error":"sidecar unreachable"})"));
    testsupport::waitFor(s.service->disconnect());
    testsupport::waitFor(model->pollConnection());
    testsupport::waitFor(s.service->applySecureConnection(*model->link()));
    testsupport::waitFor(model->pollConnection());
    QCOMPARE(model->liveAppFailbackPending(), std::optional(true));
    QCOMPARE(s.accountGate(), std::optional(true));
    QCOMPARE(model->lastError(),
             std::optional(u"Live App: recovering data after reconnect failed — still serving "
                           u"the cloud fallback. Will retry."_qs));
    s.guest->clearRequests();
    testsupport::waitFor(s.service->disconnect());
    testsupport::waitFor(model->pollConnection());
    testsupport::waitFor(s.service->applySecureConnection(*model->link()));
    testsupport::waitFor(model->pollConnection());
    QCOMPARE(s.liveAppRequests(), QStringList{});
}

void TestAccountUpkeep::staleGuestCodeIsUpdated()
{
    UpkeepStandIns s;
    QVERIFY(s.startWithRunner());
    LiveVelmoraModel* model = s.model.get();
    // The stand-in reports "sim"; after its reload it reports the application's version.
    s.guest->setCodeVersionAfterReload(u"2.4.0"_qs);
    const auto pausesBefore = s.sleeper.requests().size();
    testsupport::waitFor(model->syncGuestCodeIfStale(u"2.4.0"_qs));
    QCOMPARE(s.guestRequestsTo(u"/admin/reload"_qs), 1);
    QCOMPARE(model->activity().first().mid(11), u"✓ Runner engine updated"_qs);
    QCOMPARE(model->activity().at(1).mid(11), u"Updating the Runner engine (sim → 2.4.0)…"_qs);
    QCOMPARE(s.sleeper.requests().size() - pausesBefore, std::size_t(1));

    // Now current: nothing to do. A development build never reloads.
    testsupport::waitFor(model->syncGuestCodeIfStale(u"2.4.0"_qs));
    testsupport::waitFor(model->syncGuestCodeIfStale(u"dev"_qs));
    QCOMPARE(s.guestRequestsTo(u"/admin/reload"_qs), 1);

    // A guest that keeps its old code: asked 24 times, then left to finish by itself.
    s.guest->setCodeVersionAfterReload(u"2.4.0"_qs);
    testsupport::waitFor(model->syncGuestCodeIfStale(u"2.5.0"_qs));
    QCOMPARE(s.guestRequestsTo(u"/admin/reload"_qs), 2);
    QCOMPARE(model->activity().first().mid(11),
             u"Runner engine update is finishing in the background"_qs);
    QCOMPARE(s.guestRequestsTo(u"/version"_qs), 1 + 1 + 1 + 1 + 25);
}

void TestAccountUpkeep::terminalAccessIsReadAgain()
{
    UpkeepStandIns s;
    QVERIFY(s.startWithRunner());
    LiveVelmoraModel* model = s.model.get();
    QSignalSpy granted(model, &VelmoraModel::terminalAccessGrantedChanged);
    testsupport::waitFor(model->refreshTerminalAccess());
    QVERIFY(model->terminalAccessGranted());
    s.cloud.setTerminalAccess(false);
    testsupport::waitFor(model->refreshTerminalAccess());
    QVERIFY(!model->terminalAccessGranted());
    testsupport::waitFor(model->refreshTerminalAccess());
    QCOMPARE(granted.count(), 2);
    // A failed read answers "not granted"; only a refused sign-in signs out.
    s.cloud.setTerminalAccess(true);
    s.cloud.addFault(cloudFault("GET", u"/api/velmora/peer/shop/terminal-access"_qs, 500, {}, 1));
    testsupport::waitFor(model->refreshTerminalAccess());
    QVERIFY(!model->terminalAccessGranted());
    QVERIFY(model->link().has_value());
}

void TestAccountUpkeep::refusedSignInDuringUpkeepSignsOut()
{
    // Each of the upkeep's cloud requests, refused with 401, signs the window out.
    const QList<std::pair<QString, QString>> rows{
        {u"terminal access"_qs, u"/api/velmora/peer/shop/terminal-access"_qs},
        {u"failback flag"_qs, kPeerLiveApp},
        {u"tunnel repair"_qs, u"/api/velmora/peers/shop/wireguard-config"_qs},
    };
    for (const auto& [name, path] : rows) {
        UpkeepStandIns s;
        QVERIFY(s.startWithRunner());
        LiveVelmoraModel* model = s.model.get();
        testsupport::waitFor(s.service->disconnect()); // for the repair's row
        s.cloud.addFault(cloudFault({}, path, 401, R"({"error":"Unauthorized"})"));
        testsupport::waitFor(model->refreshTerminalAccess());
        testsupport::waitFor(model->refreshLiveAppFailbackPending());
        testsupport::waitFor(model->reapplyConnectionIfGuestLostIt());
        QVERIFY2(!model->link().has_value(), qPrintable(name));
        QVERIFY2(stageName(*model) == u"signedOut"_qs, qPrintable(name));
        QVERIFY2(model->lastError() == VelmoraSignInError::signedOut, qPrintable(name));
        QVERIFY2(s.storedStage() == u"signedOut"_qs, qPrintable(name));
    }
}

void TestAccountUpkeep::liveAppMovesToTheFallbackAndBack()
{
    UpkeepStandIns s;
    QVERIFY(s.startWithRunner());
    LiveVelmoraModel* model = s.model.get();
    s.guest->clearRequests();

    // The switch turns on: the fallback is enabled, the Runner staged and found serving there.
    testsupport::waitFor(model->setLiveApp(kBlog, true, true, false, blogRunners()));
    s.settle();
    QCOMPARE(s.liveAppRequests(),
             (QStringList{u"/live-app/sync"_qs, u"/live-app/stage"_qs, u"/live-app/sync"_qs}));
    QCOMPARE(model->standbyResults().size(), 1);
    QVERIFY(model->standbyResults().first().ready);
    QCOMPARE(model->activity().first().mid(11), u"✓ Fallback verified: 1 Runner serving"_qs);
    QVERIFY(model->liveAppSync().has_value());
    QVERIFY(model->liveAppSync()->running);
    QCOMPARE(s.preferences->boolValue(LiveVelmoraModel::liveAppBackendOnKey), std::optional(true));

    // Hosting stops: both gates say the fallback serves.
    s.guest->clearRequests();
    s.sleeper.setAutoAdvance(false); // the failover's time limit must not pass by itself
    testsupport::waitFor(model->onOstrelStopping(true, blogRunners()));
    s.sleeper.setAutoAdvance(true);
    QCOMPARE(s.liveAppRequests(), QStringList{u"/live-app/failback-pending on"_qs});
    QCOMPARE(s.accountGate(), std::optional(true));
    QCOMPARE(model->liveAppFailbackPending(), std::optional(true));

    // A relaunch, and hosting is ready again: the data comes back before the Runner is staged
    // anew, and the fallback is verified once more.
    s.relaunch();
    model = s.model.get();
    s.guest->clearRequests();
    testsupport::waitFor(model->onOstrelBecameReady(true, false, blogRunners()));
    s.settle();
    QCOMPARE(s.liveAppRequests(),
             (QStringList{u"/live-app/sync"_qs, u"/live-app/failback-pending on"_qs,
                          u"/live-app/failback"_qs, u"/live-app/failback-pending off"_qs,
                          u"/live-app/stage"_qs, u"/live-app/sync"_qs}));
    QCOMPARE(s.accountGate(), std::optional(false));
    QCOMPARE(model->liveAppFailbackPending(), std::optional(false));
    QCOMPARE(model->liveAppStagedRunnerIds(), QStringList{kBlog});
    QCOMPARE(model->activity().first().mid(11), u"✓ Fallback verified: 1 Runner serving"_qs);

    // A fallback that does not serve the Runner is named after the verification's probes.
    s.cloud.setSidecarRunnerReady(kBlog, false);
    testsupport::waitFor(model->setForcedFailover(true));
    QCOMPARE(s.accountGate(), std::optional(true));
    testsupport::waitFor(model->setForcedFailover(false));
    QCOMPARE(s.accountGate(), std::optional(false));
    testsupport::waitFor(model->testLiveAppStandby());
    QVERIFY(!model->standbyResults().first().ready);
    QCOMPARE(model->activity().first().mid(11), u"Fallback test: 0 of 1 ready"_qs);

    // The last switch off releases the fallback.
    testsupport::waitFor(model->setLiveApp(kBlog, false, false, false, {}));
    QCOMPARE(model->activity().first().mid(11), u"✓ Live App fallback released"_qs);
    QVERIFY(!model->hasLiveAppSidecar());
    QCOMPARE(s.preferences->boolValue(LiveVelmoraModel::liveAppBackendOnKey), std::optional(false));
    QVERIFY(!testsupport::waitFor(s.service->liveAppSyncReport())->running);
}

QTEST_GUILESS_MAIN(TestAccountUpkeep)
#include "tst_accountupkeep.moc"
