// The account model's Live App: bringing the cloud fallback in line with the Runners whose Live
// App switch is on (enable or release it, fail data back, stage the Runners, verify that the
// fallback serves them), failing over when hosting stops or the user forces it, returning, and
// the fallback test.
//
// Two gates record that the fallback serves and that its data must come back before this
// computer serves again: the account's and the guest's. This computer takes a Runner back only
// once both are cleared.

#include "LiveVelmoraModel.h"

#include "FailureText.h"

#include "account-client/LiveAppReconcileDecision.h"
#include "core/Detach.h"
#include "core/Sleeper.h"
#include "platform/Preferences.h"

#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace {

// Keeps the order of the input and any duplicates; callers that compare ID lists pass the result
// through sorted() first.
QStringList idsOf(const LiveAppRunners& runners)
{
    QStringList ids;
    for (const LiveAppRunner& runner : runners)
        ids.append(runner.bucketId);
    return ids;
}

// Works on its own copy, so the caller's list keeps its order. Sorting lets two lists be compared
// with != regardless of switch order: "b, a" and "a, b" both become "a, b".
QStringList sorted(QStringList ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Singular for exactly 1, so 0 gives "0 Runners" and 1 gives "1 Runner".
QString runnerCount(qsizetype count)
{
    return QString::number(count) +
           (count == 1 ? QStringLiteral(" Runner") : QStringLiteral(" Runners"));
}

const QString needsConnection =
    QStringLiteral("Live App needs a Velmora connection — sign in first.");
const QString noSidecarNamed =
    QStringLiteral("Live App enable failed: the account named no fallback to stage on.");

} // namespace

// The failover work of one stop of hosting, which any number of callers may wait for; it ends
// when the work ended or the time limit passed, whichever comes first.
struct LiveVelmoraModel::StoppingWork {
    // Set once and never reset; a waiter that arrives after this is true does not suspend at all.
    bool ended = false;
    core::CancelToken limit; // cancelled once ended, which ends the limit's wait
    // Suspended coroutines, each resumed once: end() swaps the list for an empty one before it
    // schedules them.
    std::vector<std::coroutine_handle<>> waiters;

    // Reached both by the failover work and by its time limit. Whichever comes second finds ended
    // already true and returns, so no waiter is resumed twice.
    void end()
    {
        if (ended)
            return;
        // Must be set before the cancel below: cancelling ends the limit's wait, and endAfterLimit
        // then calls end() again, which has to find the work already ended.
        ended = true;
        limit.cancel();
        // Resumed from the event loop, never inside end() itself.
        for (const std::coroutine_handle<> waiter : std::exchange(waiters, {}))
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }

    // The awaiter holds a plain pointer to this object, so a coroutine that waits must keep its
    // own shared pointer until it resumes. Both onOstrelStopping and stoppingWorkSettled do so
    // with a local variable.
    auto operator co_await() noexcept
    {
        struct Awaiter {
            StoppingWork* work;
            bool await_ready() const noexcept { return work->ended; }
            void await_suspend(std::coroutine_handle<> waiter) { work->waiters.push_back(waiter); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }
};

// The reconciliation

QCoro::Task<> LiveVelmoraModel::setLiveApp(QString bucketId, bool enabled, bool anyLiveAppOn,
                                           bool hasDocker, LiveAppRunners liveAppRunners)
{
    log(enabled ? QString(u"⚡️ Live App on for " + bucketId)
                : QString(u"Live App off for " + bucketId));
    // The whole desire is stored before reconciling, with no suspension in between. If a
    // reconciliation is already running, the call below returns at once and the running loop picks
    // these values up.
    m_desiredLiveApp = anyLiveAppOn;
    m_desiredHasDocker = hasDocker;
    m_desiredLiveAppRunners = std::move(liveAppRunners);
    auto task1 = reconcileLiveApp();
    co_await std::move(task1);
}

// Does nothing when no switch is on or there is no link; in that case neither the re-enable nor
// the failback is requested.
QCoro::Task<> LiveVelmoraModel::reconcileLiveAppOnLaunch(bool anyLiveAppOn, bool hasDocker,
                                                         LiveAppRunners liveAppRunners)
{
    if (!anyLiveAppOn || !m_link)
        co_return;
    log(QStringLiteral("Restoring Live App on launch…"));
    // Enabled again in any case, so that this process learns the fallback's sidecar.
    m_reenableLiveApp = true;
    m_desiredLiveApp = true;
    m_desiredHasDocker = hasDocker;
    m_desiredLiveAppRunners = std::move(liveAppRunners);
    // Asks takeOverLiveApp to pull back data before the first staging, since the fallback may have
    // served while this computer was not hosting. It stays set until there is both a sidecar and a
    // Runner to do that with.
    m_pendingFailback = true;
    auto task2 = reconcileLiveApp();
    co_await std::move(task2);
}

// Compares the desire with what was last achieved and repeats until a pass finds no difference, so
// changes made during an await are handled by the next pass. A failed step ends the loop and
// leaves the difference recorded, and a later call tries again.
QCoro::Task<> LiveVelmoraModel::reconcileLiveApp()
{
    if (m_reconcilingLiveApp)
        co_return; // the running one reads the new desire at its next pass
    // Set before the first await, so that a second call arriving while this one is suspended sees
    // it and leaves.
    m_reconcilingLiveApp = true;

    // What the guest reports decides the first pass only.
    std::optional<LiveAppSyncReport> report;
    if (m_link) {
        auto task3 = m_service->liveAppSyncReport();
        report = co_await std::move(task3);
    }
    QStringList syncedIds;
    // Both the status and its Runner list are optional. When either is absent syncedIds stays
    // empty, which the resend decision then sees as nothing synced.
    if (report && report->status && report->status->runners)
        for (const LiveAppSyncStatus::RunnerOutcome& outcome : *report->status->runners)
            syncedIds.append(outcome.bucketId);
    syncedIds = sorted(syncedIds);
    const bool guestRunning = report && report->running;

    bool firstPass = true;
    bool enabledWithoutSidecar = false;
    for (;;) {
        const bool on = m_desiredLiveApp;
        const bool docker = m_desiredHasDocker;
        // The desire is copied for the pass, because setLiveApp can replace the members while the
        // steps below are suspended. One pass therefore works on one consistent set.
        const LiveAppRunners runners = m_desiredLiveAppRunners;
        const QStringList ids = sorted(idsOf(runners));
        const bool backendOn = liveAppBackendOnSetting().read(m_defaults);
        const bool sentDocker = liveAppSentDockerSetting().read(m_defaults);
        // An enable is due when the stored state differs, or once more after launch. With on =
        // true, a stored true and the re-enable flag set, this is true; provisioning clears the
        // flag, so the next pass gets false.
        const bool flip = on != backendOn || (on && m_reenableLiveApp);
        // Goes one way: Docker newly wanted but not yet sent asks for another enable. Docker no
        // longer wanted, with on = true, docker = false and sentDocker = true, gives false and
        // does not provision again by itself.
        const bool dockerPending = on && docker && !sentDocker;
        // Limited to the first pass because the report was read before the loop. After a staging
        // it would be out of date, and using it again could keep the loop staging forever.
        const bool needsResend =
            firstPass && report && LiveAppReconcileDecision::needsResend(on, ids, syncedIds);
        // Covers a guest that is still running its sync although the stored setting already says
        // off, a case flip does not see.
        const bool needsUnstage =
            firstPass && report && LiveAppReconcileDecision::needsUnstage(on, guestRunning);
        // Both lists are sorted, so a mere change of order does not stage again. With "a" staged
        // and "b, a" wanted, ids is "a, b" and differs. An empty Runner list never restages.
        const bool restage =
            on && !runners.isEmpty() && (ids != m_liveAppStagedRunnerIds || needsResend);
        firstPass = false;
        if (!flip && !dockerPending && !restage && !needsUnstage)
            break;
        // Checked after the comparison, so being signed out is reported as an error just when
        // there is work that needs the account.
        if (!m_link) {
            write(m_lastError, std::optional<QString>(needsConnection), lastErrorField);
            break;
        }
        const VelmoraLink link = *m_link;
        // Staging needs a sidecar to stage to. Without one the account is asked to enable again,
        // since its answer is what names the sidecar.
        const bool missingSidecar = restage && !m_liveAppSidecar;
        if (flip || dockerPending || needsUnstage || missingSidecar) {
            // An enable that named no sidecar is not asked again at once: the Runners wait for
            // the next change rather than the account being asked in a loop.
            if (!flip && !dockerPending && !needsUnstage && enabledWithoutSidecar) {
                setLiveAppError(noSidecarNamed);
                break;
            }
            auto task4 = provisionLiveApp(on, docker, link);
            if (!co_await std::move(task4))
                break;
            // Trace of an enable that names no sidecar: this becomes true, takeOverLiveApp returns
            // true without staging, the next pass has restage and missingSidecar true with nothing
            // else due, and the check above reports the error and stops.
            enabledWithoutSidecar = on && !m_liveAppSidecar;
        }
        // Also runs when Live App is off, where it forgets the staged IDs.
        auto task5 = takeOverLiveApp(on, runners, ids, link);
        if (!co_await std::move(task5))
            break;
    }
    m_reconcilingLiveApp = false;
}

// Enables or releases the fallback at the account and records the result. Returns false on failure
// with the stored settings and the sidecar untouched, so a later reconciliation still sees the
// same difference.
QCoro::Task<bool> LiveVelmoraModel::provisionLiveApp(bool on, bool docker, VelmoraLink link)
{
    log(on ? QStringLiteral(
                 "Provisioning the Live App fallback (first enable takes a few minutes)…")
           : QStringLiteral("Releasing the Live App fallback (staged data is kept)…"));
    std::optional<LiveAppSidecar> sidecar;
    try {
        // The guest's sync is stopped before the account releases the fallback. If the stop
        // throws, the release is not attempted and the whole step counts as failed.
        if (!on) {
            auto task6 = m_service->stopLiveAppSync(link);
            co_await std::move(task6);
        }
        auto task7 = m_service->setLiveAppEnabled(on, docker, link);
        sidecar = co_await std::move(task7);
    } catch (const std::exception& error) {
        // A true result means the refusal has been dealt with as a sign-out, so no Live App error
        // is set on top of it.
        if (!signOutIfRefused(error, QStringLiteral("Live App")))
            setLiveAppError((on ? QStringLiteral("Live App enable failed: ")
                                : QStringLiteral("Live App disable failed: ")) +
                            failureText(error));
        co_return false;
    }
    // Written after the account accepted the change, never before: reconcileLiveApp compares
    // against these stored values, and an early write would hide a failed call from the next
    // comparison.
    liveAppBackendOnSetting().write(m_defaults, on);
    liveAppSentDockerSetting().write(m_defaults, on && docker);
    m_reenableLiveApp = false;
    // May still be empty after a successful enable, as the account need not name a sidecar.
    // Releasing drops the old one, so nothing is staged to a fallback that has been given up.
    m_liveAppSidecar = on ? sidecar : std::nullopt;
    Step step(*this);
    clearLiveAppError();
    log(on ? QStringLiteral("✓ Live App fallback ready")
           : QStringLiteral("✓ Live App fallback released"));
    co_return true;
}

// Runs failback if it is pending, then stages. True means the loop may go on, which includes the
// cases with nothing to do; false ends the reconciliation.
QCoro::Task<bool> LiveVelmoraModel::takeOverLiveApp(bool on, LiveAppRunners runners,
                                                    QStringList ids, VelmoraLink link)
{
    if (!on) {
        // Forgetting the IDs makes a later enable stage again even for the same Runners: "a" then
        // differs from the empty list.
        m_liveAppStagedRunnerIds.clear();
        co_return true;
    }
    if (!m_liveAppSidecar || runners.isEmpty())
        co_return true;
    const LiveAppSidecar sidecar = *m_liveAppSidecar;
    // Failback goes ahead of staging so that data written on the fallback is recovered before this
    // computer's Runners are staged over to it. A false result leaves before staging.
    if (m_pendingFailback) {
        m_pendingFailback = false;
        auto task8 = runFailbackBeforeTakeover(sidecar, runners, link);
        if (!co_await std::move(task8))
            co_return false;
    }
    auto task9 = stageRunnersAfterEnable(sidecar, runners, link);
    if (!co_await std::move(task9))
        co_return false;
    // Recorded once staging has succeeded; after a failure the old list remains and the Runners
    // still count as not staged. The list must be the sorted one, because reconcileLiveApp
    // compares it directly.
    m_liveAppStagedRunnerIds = ids;
    co_return true;
}

// Failback

QCoro::Task<bool> LiveVelmoraModel::runFailbackBeforeTakeover(LiveAppSidecar sidecar,
                                                              LiveAppRunners runners,
                                                              VelmoraLink link)
{
    // With no Runners the pull and the setting of the gates are skipped, but the gates are still
    // cleared below, so a gate left over from earlier does not keep the fallback serving.
    if (runners.isEmpty()) {
        log(QStringLiteral(
            "Nothing to fail back (no Live App Runners) — releasing the gate without pulling."));
    } else {
        log(QStringLiteral("Recovering failover data before taking over (failback)…"));
        // Both gates set first: should the pull fail, the fallback goes on serving.
        try {
            auto task10 = m_service->setGuestLiveAppFailbackPending(true, link);
            co_await std::move(task10);
        } catch (const std::exception&) {
        }
        try {
            auto task11 = m_service->setLiveAppFailbackPending(true, runners, link);
            co_await std::move(task11);
        } catch (const std::exception& error) {
            // A refused link ends the failback here. For other errors the pull is still tried, as
            // it is the step that recovers the data.
            if (signOutIfRefused(error, QStringLiteral("Live App failback")))
                co_return false;
        }
        write(m_liveAppFailbackPending, std::optional<bool>(true), liveAppFailbackPendingField);
        try {
            auto task12 = m_service->runLiveAppFailback(runners, sidecar, link);
            co_await std::move(task12);
        } catch (const std::exception& error) {
            if (!signOutIfRefused(error, QStringLiteral("Live App failback")))
                log(u"⚠️ Failback failed: " + failureText(error) +
                    u" — the fallback keeps serving; will retry on next launch");
            // Leaves with the pending state still true; the code that clears the gates is not
            // reached unless the pull succeeded.
            co_return false;
        }
    }
    // This computer serves again only once neither gate says the fallback does: the account's
    // first (the public address follows it), then the guest's.
    std::optional<QString> stuck;
    // One try block for both gates: if clearing the account's gate throws, the guest's is not
    // attempted. If the guest's throws, the account's is already cleared, yet the result is still
    // false and the model goes on showing failback as pending.
    try {
        auto task13 = m_service->setLiveAppFailbackPending(false, {}, link);
        co_await std::move(task13);
        auto task14 = m_service->setGuestLiveAppFailbackPending(false, link);
        co_await std::move(task14);
    } catch (const std::exception& error) {
        if (signOutIfRefused(error, QStringLiteral("Live App failback")))
            co_return false;
        stuck = failureText(error);
    }
    if (stuck) {
        write(m_liveAppFailbackPending, std::optional<bool>(true), liveAppFailbackPendingField);
        log(u"⚠️ Failback gate could not be cleared: " + *stuck +
            u" — the fallback keeps serving; will retry on next launch");
        co_return false;
    }
    Step step(*this);
    write(m_liveAppFailbackPending, std::optional<bool>(false), liveAppFailbackPendingField);
    // Without Runners nothing was pulled, so there is no recovered data to announce.
    if (!runners.isEmpty())
        log(QStringLiteral("✓ Failback complete — serving locally on the recovered data"));
    co_return true;
}

// Staging and its verification

QCoro::Task<bool> LiveVelmoraModel::stageRunnersAfterEnable(LiveAppSidecar sidecar,
                                                            LiveAppRunners runners,
                                                            VelmoraLink link)
{
    log(u"Loading the Live App route + staging " + runnerCount(runners.size()) +
        u" to the sidecar…");
    try {
        // The route is loaded before the Runners are staged; if it throws, staging is not
        // attempted.
        auto task15 = m_service->applySecureConnection(link);
        co_await std::move(task15);
        auto task16 = m_service->stageLiveAppRunners(runners, sidecar, link);
        co_await std::move(task16);
    } catch (const std::exception& error) {
        if (!signOutIfRefused(error, QStringLiteral("Live App staging")))
            log(u"⚠️ Live App staging deferred: " + failureText(error) +
                u" (sidecar is up; will retry)");
        co_return false;
    }
    log(QStringLiteral("✓ Live App Runners staged to the sidecar"));
    // Not awaited, and started from the event loop: the reconciliation goes on meanwhile.
    QTimer::singleShot(
        0, this, [self = QPointer<LiveVelmoraModel>(this), sidecar, ids = idsOf(runners)] {
            core::detach(verifyStandbyAfterStage(self, sidecar, ids), "Live App verification");
        });
    // True says that staging was accepted, not that the fallback serves. The verification started
    // above reports that later and does not affect this result.
    co_return true;
}

// Probes the fallback until every Runner is ready or the attempts run out, then publishes the last
// probe's results. The model may be destroyed during an await, so self is checked again after each
// one before it is used.
QCoro::Task<> LiveVelmoraModel::verifyStandbyAfterStage(QPointer<LiveVelmoraModel> self,
                                                        LiveAppSidecar sidecar,
                                                        QStringList runnerIds)
{
    if (!self || runnerIds.isEmpty())
        co_return;
    // A shared pointer of its own keeps the service alive across the awaits even if the model goes
    // away meanwhile.
    const std::shared_ptr<VelmoraService> service = self->m_service;
    self->write(self->m_standbyVerifying, true, standbyVerifyingField);
    // At least one probe is made, even when the configured number is 0 or negative.
    const int attempts = std::max(1, self->m_standbyVerifyAttempts);
    QList<LiveAppStandbyTest> results;
    // With attempts = 3 there are three probes and two pauses: the third ends the loop before
    // another pause.
    for (int probes = 1;; ++probes) {
        auto task17 = service->testLiveAppStandby(sidecar, runnerIds);
        results = co_await std::move(task17);
        if (!self)
            co_return;
        // The check for an empty list is needed because all_of is true for no elements; an answer
        // without results would otherwise end the probing as a success.
        const bool allReady =
            !results.isEmpty() && std::all_of(results.cbegin(), results.cend(),
                                              [](const LiveAppStandbyTest& r) { return r.ready; });
        if (allReady || probes >= attempts)
            break;
        try {
            auto pause = self->sleeper().sleep(self->m_standbyVerifyDelay);
            co_await std::move(pause);
        } catch (const std::exception&) {
            // A pause cut short ends quietly.
        }
        if (!self)
            co_return;
    }
    {
        Step step(*self);
        self->write(self->m_standbyResults, results, standbyResultsField);
        bool allReady = true;
        for (const LiveAppStandbyTest& result : results) {
            if (result.ready)
                continue;
            allReady = false;
            self->log(u"⚠️ Fallback: " + result.bucketId + u" is NOT serving (" +
                      result.reason + u")");
        }
        if (allReady)
            self->log(u"✓ Fallback verified: " + runnerCount(results.size()) + u" serving");
    }
    // Read after the probes so that the sync status shown reflects the time since staging. The
    // verifying flag stays set until this is done too.
    auto task18 = service->liveAppSyncReport();
    const std::optional<LiveAppSyncReport> report = co_await std::move(task18);
    if (!self)
        co_return;
    if (report)
        self->write(self->m_liveAppSync, report, liveAppSyncField);
    self->write(self->m_standbyVerifying, false, standbyVerifyingField);
}

// Hosting stops

QCoro::Task<> LiveVelmoraModel::onOstrelStopping(bool anyLiveAppOn, LiveAppRunners liveAppRunners)
{
    // Reset ahead of the early return, so it applies to each stop, including one with nothing to
    // fail over.
    m_launchWorkDone = false;
    if (!anyLiveAppOn || liveAppRunners.isEmpty() || !m_link)
        co_return;
    m_desiredLiveAppRunners = liveAppRunners;
    // Shared by the failover, its time limit and the waiters. Each holds a reference, so it
    // outlives whichever finishes first.
    auto work = std::make_shared<StoppingWork>();
    m_stopping = work;
    core::detach(failOverOnStop(this, work, std::move(liveAppRunners), *m_link),
                 "Live App failover");
    // Bounded: when hosting stops because the application quits, the quit waits for this.
    if (!work->ended)
        core::detach(endAfterLimit(sleeper(), work), "Live App failover time limit");
    // Returns at once if the work has already ended. When the time limit wins, the wait ends but
    // the failover is not cancelled; its own later call to end() then has no effect.
    co_await *work;
}

// Lets other callers wait for the latest stop's failover. Returns at once if there was none or it
// has ended; the local shared pointer keeps the work alive during the wait, even if m_stopping is
// replaced.
QCoro::Task<> LiveVelmoraModel::stoppingWorkSettled()
{
    if (const std::shared_ptr<StoppingWork> work = m_stopping; work && !work->ended)
        co_await *work;
}

QCoro::Task<> LiveVelmoraModel::endAfterLimit(core::Sleeper& sleeper,
                                              std::shared_ptr<StoppingWork> work)
{
    try {
        auto pause = sleeper.sleep(stoppingWorkLimit, work->limit);
        co_await std::move(pause);
    } catch (const std::exception&) {
        // Cancelled: the work ended first.
    }
    // After the full limit this releases the waiters; after a cancellation the work has already
    // ended and the call does nothing.
    work->end();
}

QCoro::Task<> LiveVelmoraModel::failOverOnStop(QPointer<LiveVelmoraModel> self,
                                               std::shared_ptr<StoppingWork> work,
                                               LiveAppRunners runners, VelmoraLink link)
{
    // Fetched before the first await, because self may turn null later while the calls to the
    // account must still be made.
    const std::shared_ptr<VelmoraService> service = self->m_service;
    try {
        auto task19 = service->setGuestLiveAppFailbackPending(true, link);
        co_await std::move(task19);
    } catch (const std::exception&) {
        // The guest may already be gone; the account's gate is the one the fallback follows.
    }
    // Three outcomes: no value means the account's gate was set, an empty text means a refusal
    // already handled by the sign-out and not logged again, and any other text is logged as the
    // failure.
    std::optional<QString> failure;
    try {
        auto task20 = service->setLiveAppFailbackPending(true, runners, link);
        co_await std::move(task20);
    } catch (const std::exception& error) {
        if (self && self->signOutIfRefused(error, QStringLiteral("Live App failover")))
            failure = QString();
        else
            failure = failureText(error);
    }
    if (self) {
        Step step(*self);
        if (!failure) {
            self->write(self->m_liveAppFailbackPending, std::optional<bool>(true),
                        liveAppFailbackPendingField);
            self->log(
                QStringLiteral("⚡️ Ostrel stopping — failing over to the cloud fallback"));
        } else if (!failure->isEmpty()) {
            self->log(u"✕ Live App: failing over on Ostrel stop failed: " + *failure);
        }
    }
    // Reached on success and failure, with or without a living model. Skipping it would leave the
    // waiters suspended until the time limit.
    work->end();
}

// The fallback panel

QCoro::Task<> LiveVelmoraModel::setForcedFailover(bool forced)
{
    // A second request while one is running is dropped, not queued, so forcing and returning never
    // overlap through this method.
    if (!m_link || m_settingForcedFailover)
        co_return;
    write(m_settingForcedFailover, true, settingForcedFailoverField);
    const VelmoraLink link = *m_link;
    auto task21 = forced ? forceFailover(link) : returnToThisComputer(link);
    co_await std::move(task21);
    write(m_settingForcedFailover, false, settingForcedFailoverField);
}

QCoro::Task<> LiveVelmoraModel::forceFailover(VelmoraLink link)
{
    // The account's gate is set for a list of Runners, so an empty list is refused before either
    // gate is touched.
    if (m_desiredLiveAppRunners.isEmpty()) {
        setLiveAppError(
            QStringLiteral("Live App force failover failed: no Live App Runners to fail over."));
        co_return;
    }
    const LiveAppRunners runners = m_desiredLiveAppRunners;
    try {
        auto task22 = m_service->setGuestLiveAppFailbackPending(true, link);
        co_await std::move(task22);
    } catch (const std::exception&) {
    }
    try {
        auto task23 = m_service->setLiveAppFailbackPending(true, runners, link);
        co_await std::move(task23);
    } catch (const std::exception& error) {
        // The account's gate decides the outcome. If it cannot be set, the pending state stays as
        // it was, whereas a failure at the guest above is ignored.
        if (!signOutIfRefused(error, QStringLiteral("Live App force failover")))
            setLiveAppError(u"Live App force failover failed: " + failureText(error));
        co_return;
    }
    Step step(*this);
    write(m_liveAppFailbackPending, std::optional<bool>(true), liveAppFailbackPendingField);
    log(QStringLiteral("⚡️ Live App: failover forced — now serving from the cloud fallback"));
    clearLiveAppError();
}

QCoro::Task<> LiveVelmoraModel::returnToThisComputer(VelmoraLink link)
{
    // The failback pulls from a sidecar, so there must be one on record; the gates and the pending
    // state are left alone here.
    if (!m_liveAppSidecar) {
        setLiveAppError(
            QStringLiteral("Live App return to this computer failed: no sidecar on record."));
        co_return;
    }
    auto task24 = runFailbackBeforeTakeover(*m_liveAppSidecar, m_desiredLiveAppRunners, link);
    const bool recovered = co_await std::move(task24);
    Step step(*this);
    // Follows the result both ways: a failed recovery keeps the state at true even where
    // runFailbackBeforeTakeover left early without writing it.
    write(m_liveAppFailbackPending, std::optional<bool>(!recovered), liveAppFailbackPendingField);
    if (recovered)
        clearLiveAppError();
    else if (m_link) // the failback's cause is in the log already
        write(m_lastError,
              std::optional<QString>(QStringLiteral(
                  "Live App return to this computer: recovering failover data failed — still "
                  "serving the cloud fallback. Will retry.")),
              lastErrorField);
}

QCoro::Task<> LiveVelmoraModel::testLiveAppStandby()
{
    if (m_testingStandby)
        co_return;
    if (!m_liveAppSidecar) {
        write(m_lastError,
              std::optional<QString>(
                  QStringLiteral("Enable Live App first — there is no fallback to test yet.")),
              lastErrorField);
        co_return;
    }
    // Prefers what was actually staged over what is wanted: with "a" staged and "a, b" wanted,
    // just "a" is tested. The wanted Runners serve as the choice while nothing is recorded as
    // staged.
    const QStringList ids = !m_liveAppStagedRunnerIds.isEmpty() ? m_liveAppStagedRunnerIds
                                                                : idsOf(m_desiredLiveAppRunners);
    if (ids.isEmpty()) {
        write(m_lastError,
              std::optional<QString>(QStringLiteral(
                  "No Runner has Live App on, so there is nothing on the fallback to test.")),
              lastErrorField);
        co_return;
    }
    {
        Step step(*this);
        write(m_testingStandby, true, testingStandbyField);
        log(u"Testing the fallback (" + runnerCount(ids.size()) + u")…");
    }
    auto task25 = m_service->testLiveAppStandby(*m_liveAppSidecar, ids);
    const QList<LiveAppStandbyTest> results = co_await std::move(task25);
    {
        Step step(*this);
        write(m_standbyResults, results, standbyResultsField);
        // Counts against the results received, not the IDs asked for: two results with one ready
        // give "1 of 2 ready".
        const auto ready = std::count_if(results.cbegin(), results.cend(),
                                         [](const LiveAppStandbyTest& r) { return r.ready; });
        log(u"Fallback test: " + QString::number(ready) + u" of " +
            QString::number(results.size()) + u" ready");
    }
    auto task26 = m_service->liveAppSyncReport();
    const std::optional<LiveAppSyncReport> report = co_await std::move(task26);
    Step step(*this);
    // Without a report the earlier one stays on display instead of being emptied.
    if (report)
        write(m_liveAppSync, report, liveAppSyncField);
    write(m_testingStandby, false, testingStandbyField);
}

// Reads

QCoro::Task<> LiveVelmoraModel::refreshLiveAppSync()
{
    auto task27 = m_service->liveAppSyncReport();
    const std::optional<LiveAppSyncReport> report = co_await std::move(task27);
    if (report)
        write(m_liveAppSync, report, liveAppSyncField);
}

QCoro::Task<> LiveVelmoraModel::refreshLiveAppFailbackPending()
{
    if (!m_link)
        co_return;
    auto task28 = m_service->liveAppFailbackPending(*m_link);
    const std::optional<bool> pending = co_await std::move(task28);
    // No answer is not the same as false: the last known state is kept, so an unknown result does
    // not make it look as if this computer serves again.
    if (pending)
        write(m_liveAppFailbackPending, pending, liveAppFailbackPendingField);
}

// Passes the service's answer through; it changes no model state and needs no link.
QCoro::Task<QStringList> LiveVelmoraModel::liveAppBlockingVars(QString bucketId)
{
    auto task29 = m_service->liveAppBlockingVars(std::move(bucketId));
    const QStringList vars = co_await std::move(task29);
    co_return vars;
}
