// The account model's upkeep while hosting runs: the tunnel's poll and its repair, the recovery
// of the data written on the cloud fallback while the tunnel was down, the guest service's code
// kept at the application's version, terminal access, and the model's share of hosting's start.

#include "LiveVelmoraModel.h"

#include "FailureText.h"

#include "core/Sleeper.h"
#include "hosting/GuestCodeSync.h"

QCoro::Task<> LiveVelmoraModel::pollConnection()
{
    if (!m_link)
        co_return;
    if (!m_link->connectionApplied) {
        // A link the model never applied may be live all the same (applied by an earlier run
        // that stopped before it could say so).
        if (m_stage != VelmoraStage::linkReady)
            co_return;
        auto task1 = m_service->connectionActive();
        const std::optional<bool> active = co_await std::move(task1);
        if (active != true || !m_link || m_link->connectionApplied)
            co_return;
        VelmoraLink link = *m_link;
        link.connectionApplied = true;
        Step step(*this);
        write(m_link, std::optional<VelmoraLink>(link), linkField);
        write(m_stage, VelmoraStage::connected, stageField);
        write(m_connectionLive, std::optional<bool>(true), connectionLiveField);
        log(QStringLiteral("Connection detected live — state reconciled"));
        persist();
        co_return;
    }
    const std::optional<bool> before = m_connectionLive;
    auto task2 = m_service->connectionActive();
    const std::optional<bool> active = co_await std::move(task2);
    write(m_connectionLive, active, connectionLiveField);
    // Down, then up again: a reconnect. Unknown, then up, is not.
    if (before == false && active == true) {
        auto task3 = recoverFromReconnectIfNeeded();
        co_await std::move(task3);
    }
}

QCoro::Task<> LiveVelmoraModel::recoverFromReconnectIfNeeded()
{
    if (m_recoveringFromReconnect || m_reconcilingLiveApp || m_settingForcedFailover || !m_link ||
        !m_liveAppSidecar || m_liveAppFailbackPending == true)
        co_return;
    {
        Step step(*this);
        m_recoveringFromReconnect = true;
        log(QStringLiteral(
            "Connection restored — recovering any data written while offline before resuming…"));
    }
    auto task4 = runFailbackBeforeTakeover(*m_liveAppSidecar, m_desiredLiveAppRunners, *m_link);
    const bool recovered = co_await std::move(task4);
    Step step(*this);
    write(m_liveAppFailbackPending, std::optional<bool>(!recovered), liveAppFailbackPendingField);
    if (!recovered)
        setLiveAppError(QStringLiteral("Live App: recovering data after reconnect failed — still "
                                       "serving the cloud fallback. Will retry."));
    m_recoveringFromReconnect = false;
}

QCoro::Task<> LiveVelmoraModel::reapplyConnectionIfGuestLostIt()
{
    if (!m_link || !m_link->connectionApplied)
        co_return;
    auto task5 = m_service->connectionActive();
    const std::optional<bool> active = co_await std::move(task5);
    if (active != false || !m_link)
        co_return;
    VelmoraLink link = *m_link;
    log(u"Guest has no secure connection — restoring " + link.projectName + u"…");
    try {
        auto task6 = m_service->applySecureConnection(link);
        co_await std::move(task6);
        auto task7 = m_service->probeConnection(link);
        const QString handshake = co_await std::move(task7);
        link.lastCheck = handshake;
    } catch (const std::exception& error) {
        if (signOutIfRefused(error, QStringLiteral("Restore the secure connection")))
            co_return;
        Step step(*this);
        write(m_connectionLive, std::optional<bool>(false), connectionLiveField);
        log(u"⚠️ Could not restore the secure connection: " + failureText(error));
        co_return;
    }
    if (!m_link)
        co_return; // signed out meanwhile
    Step step(*this);
    write(m_link, std::optional<VelmoraLink>(link), linkField);
    write(m_stage, VelmoraStage::connected, stageField);
    write(m_connectionLive, std::optional<bool>(true), connectionLiveField);
    persist();
    log(QStringLiteral("✓ Secure connection restored"));
}

QCoro::Task<> LiveVelmoraModel::syncGuestCodeIfStale(std::optional<QString> appVersion)
{
    auto task8 = m_service->guestCodeVersion();
    const std::optional<QString> guestVersion = co_await std::move(task8);
    if (!hosting::GuestCodeSync::needsReload(appVersion, guestVersion))
        co_return;
    log(u"Updating the Runner engine (" + *guestVersion + u" → " + *appVersion + u")…");
    auto task9 = m_service->reloadGuestCode();
    co_await std::move(task9);
    for (int check = 0; check < guestCodeChecks; ++check) {
        try {
            auto pause = sleeper().sleep(guestCodeCheckPause);
            co_await std::move(pause);
        } catch (const std::exception&) {
            // A pause cut short still counts as one.
        }
        auto task10 = m_service->guestCodeVersion();
        const std::optional<QString> now = co_await std::move(task10);
        if (now == appVersion) {
            log(QStringLiteral("✓ Runner engine updated"));
            co_return;
        }
    }
    log(QStringLiteral("Runner engine update is finishing in the background"));
}

QCoro::Task<> LiveVelmoraModel::refreshTerminalAccess()
{
    if (!m_link)
        co_return;
    auto task11 = m_service->terminalAccessGranted(*m_link);
    const bool granted = co_await std::move(task11);
    write(m_terminalAccessGranted, granted, terminalAccessField);
}

QCoro::Task<> LiveVelmoraModel::onOstrelBecameReady(bool anyLiveAppOn, bool hasDocker,
                                                    LiveAppRunners liveAppRunners)
{
    // Every window reports hosting ready; the launch work belongs to the start of hosting, not
    // to a window, so a second window (or a second report) must not run it again.
    if (std::exchange(m_launchWorkDone, true))
        co_return;
    ++m_launchReconciliations;
    // The tunnel first: the fallback's staging goes through it.
    auto task12 = reapplyConnectionIfGuestLostIt();
    co_await std::move(task12);
    auto task13 = reconcileLiveAppOnLaunch(anyLiveAppOn, hasDocker, std::move(liveAppRunners));
    co_await std::move(task13);
}
