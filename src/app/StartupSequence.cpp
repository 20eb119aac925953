/*
 * Runs a window's startup as four keyed tasks that share the flags of the sequence. start()
 * launches them; after that each notification updates state and keys a task again, so callers
 * never wait. runningChanged(true) arms the ready sequence, and the next time readiness turns true
 * the mark is used up. The mark begins set, so hosting that is ready at launch gets its sequence
 * too. After a wait the cancellable tasks look at their token before touching the models or window
 * state again.
 */
#include "StartupSequence.h"

#include "MainWindowState.h"

#include "account-model/ProtectionModel.h"
#include "account-model/VelmoraModel.h"
#include "account-ui/LiveAppRunnerSet.h"
#include "core/Detach.h"
#include "hosting/HostingStoredItems.h"
#include "platform/Preferences.h"
#include "runners/AppModel.h"

#include <algorithm>

namespace app {

namespace {

// Tells the account side that hosting stops; independent of the window, which may go first
// (the account model is the application's and stays).
QCoro::Task<void> tellOstrelStopping(QPointer<VelmoraModel> model, bool anyLiveAppOn,
                                     LiveAppRunners runners)
{
    // The pointer and the list are taken by value because this coroutine can outlive the sequence
    // that started it. The model may be gone by then, which ends the task quietly.
    if (!model)
        co_return;
    co_await model->onOstrelStopping(anyLiveAppOn, std::move(runners));
}

} // namespace

LiveAppRunners liveAppRunners(const AppModel& model, const ProtectionModel& protection)
{
    // Taken once so that all buckets are judged against the same switches; an id without an entry
    // reads as a default-made RunnerProtection.
    const QHash<QString, RunnerProtection> switches = protection.state();
    return LiveAppRunnerSet::build(
        model.buckets(), [&switches](const QString& id) { return switches.value(id).liveApp; });
}

bool liveAppHasDocker(const AppModel& model, const ProtectionModel& protection)
{
    const QHash<QString, RunnerProtection> switches = protection.state();
    return LiveAppRunnerSet::hasDocker(
        model.buckets(), [&switches](const QString& id) { return switches.value(id).liveApp; });
}

StartupSequence::StartupSequence(AppModel& model, VelmoraModel& account,
                                 ProtectionModel& protection, platform::Preferences& preferences,
                                 MainWindowState& state, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_account(&account)
    , m_protection(protection)
    , m_preferences(preferences)
    , m_state(state)
    , m_dependencies(std::move(dependencies))
{
    const Hosting& hosting = m_dependencies.hosting;
    // Checks the member because the parameter has already been moved from.
    Q_ASSERT(hosting.isProvisioned && hosting.isRunning && hosting.start &&
             hosting.ensureProvisioned && hosting.restartLoop && m_dependencies.hasBackupIdentity);
}

void StartupSequence::start(bool hostingReady)
{
    if (m_started)
        return;
    m_started = true;
    // Stored before keyReadySequence() reads it as its key; it replaces whatever
    // hostingReadyChanged() recorded before the start.
    m_hostingReady = hostingReady;
    m_firstRefreshTask.setKey(0, [this](core::CancelToken token) { return firstRefresh(token); });
    keyAutoStart();
    keyReadySequence();
    m_dependencies.hosting.restartLoop();
    m_provisioningTask.setKey(0, [this](core::CancelToken) { return provision(); });
}

void StartupSequence::keyAutoStart()
{
    // The value is both the key and the argument, so a run judges the state it was keyed for. With
    // false at launch autoStart() leaves its flag alone, and a later change to true can still
    // start hosting.
    const bool provisioned = m_dependencies.hosting.isProvisioned();
    m_autoStartTask.setKey(
        provisioned, [this, provisioned](core::CancelToken) { return autoStart(provisioned); });
}

void StartupSequence::keyReadySequence()
{
    const bool ready = m_hostingReady;
    m_readySequenceTask.setKey(
        ready, [this, ready](core::CancelToken token) { return readySequence(ready, token); });
}

void StartupSequence::provisioningChanged()
{
    if (m_started)
        keyAutoStart();
}

void StartupSequence::runningChanged(bool running)
{
    if (running) {
        // Lasts until a ready sequence takes it. If readiness drops and returns without another
        // start, the sequence runs again but leaves at its first check.
        m_pendingGenuineHostingStart = true;
    } else {
        // The switches and Runners are read here, before the detached task first waits, so it
        // needs nothing more from this object.
        core::detach(tellOstrelStopping(m_account, m_protection.anyLiveAppOn(),
                                        liveAppRunners(m_model, m_protection)),
                     "telling the account that hosting stops");
    }
    if (m_started)
        m_dependencies.hosting.restartLoop();
}

void StartupSequence::hostingReadyChanged(bool ready)
{
    if (ready == m_hostingReady)
        return;
    m_hostingReady = ready;
    if (m_started)
        keyReadySequence();
}

QCoro::Task<void> StartupSequence::firstRefresh(core::CancelToken token)
{
    co_await m_model.refresh();
    if (token.isCancelled())
        co_return;
    // Readiness is read after the refresh, so it is the current value. A selection made meanwhile
    // is kept only when hosting is ready; otherwise the runtime page is shown.
    if (m_state.selection() && m_hostingReady)
        co_return;
    m_state.setSelection(SidebarSelection::runtime());
}

QCoro::Task<void> StartupSequence::autoStart(bool provisioningReady)
{
    if (!provisioningReady || m_didAutoStartHosting)
        co_return;
    // Spent even when the setting is off or hosting already runs, so turning the setting on later
    // does not start hosting from this window.
    m_didAutoStartHosting = true; // one decision per window
    // Off only when a truth value false is stored; an absent key or another kind of value is on.
    const bool enabled = hosting::autoStartSetting().read(m_preferences);
    if (enabled && !m_dependencies.hosting.isRunning())
        m_dependencies.hosting.start();
}

QCoro::Task<void> StartupSequence::readySequence(bool ready, core::CancelToken token)
{
    if (!ready || !m_pendingGenuineHostingStart || !m_account)
        co_return;
    // Cleared before the first wait, so a run keyed during the waits finds nothing pending. A
    // cancelled run does not set it back; the next start does.
    m_pendingGenuineHostingStart = false;
    // The models are the application's and outlive the window; every step below first checks
    // that the window still wants the sequence.
    VelmoraModel& account = *m_account;

    auto sync = account.syncGuestCodeIfStale(m_dependencies.bundledGuestCodeVersion);
    co_await std::move(sync);
    if (token.isCancelled())
        co_return;
    auto publish = account.publishPublicHostToGuest();
    co_await std::move(publish);
    if (token.isCancelled())
        co_return;
    // Refreshed before the call below, which works out its Live App arguments from the model's
    // buckets.
    co_await m_model.refresh();
    if (token.isCancelled())
        co_return;
    auto becameReady =
        account.onOstrelBecameReady(m_protection.anyLiveAppOn(), liveAppHasDocker(m_model, m_protection),
                                    liveAppRunners(m_model, m_protection));
    co_await std::move(becameReady);
    if (token.isCancelled())
        co_return;

    // Once per window: the e-mail refresh and the offer to recover or create Runners.
    if (m_didAutoOpenNewRunner)
        co_return;
    m_didAutoOpenNewRunner = true;
    auto email = account.refreshProjectEmail();
    co_await std::move(email);
    if (token.isCancelled())
        co_return;
    if (!m_model.buckets().isEmpty())
        co_return;
    auto lookup = m_dependencies.hasBackupIdentity();
    const bool hasIdentity = co_await std::move(lookup);
    if (token.isCancelled())
        co_return;
    // Without an identity there is nothing to restore with, so recovery is offered and the offer
    // to create a Runner is not reached.
    if (!hasIdentity) {
        m_state.setShowRecovery(true);
        co_return;
    }
    if (account.link()) {
        auto restore = account.restoreFromBackup();
        co_await std::move(restore);
        if (token.isCancelled())
            co_return;
    }
    // A restore may have brought Runners back, so the list is read again before offering to create
    // one. An account without a link skips the restore but still gets here.
    co_await m_model.refresh();
    if (token.isCancelled())
        co_return;
    if (m_model.buckets().isEmpty())
        m_state.setShowNewBucketPopover(true);
}

QCoro::Task<void> StartupSequence::provision()
{
    auto provisioning = m_dependencies.hosting.ensureProvisioned();
    co_await std::move(provisioning);
}

} // namespace app
