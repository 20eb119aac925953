// The main window's start-up orchestration: its tasks and the handlers of hosting's changes.
// Everything runs on the GUI thread; the tasks interleave only at their waits, and every flag is
// set before the first wait, so a task started again never repeats a step.

#include "MainWindow.h"

#include "account-model/ProtectionModel.h"
#include "account-model/VelmoraModel.h"
#include "app/MainWindowState.h"
#include "core/Detach.h"
#include "hosting/RuntimeModel.h"
#include "platform/Preferences.h"
#include "runners/AppModel.h"

#include <algorithm>

namespace {

const QString autoStartKey = QStringLiteral("autoStartOstrel");

// Tells the account side that hosting stops; independent of the window, which may go first
// (the account model is the application's and stays).
QCoro::Task<void> tellOstrelStopping(QPointer<VelmoraModel> model, bool anyLiveAppOn,
                                     LiveAppRunners runners)
{
    if (!model)
        co_return;
    co_await model->onOstrelStopping(anyLiveAppOn, std::move(runners));
}

} // namespace

void MainWindow::startTasks()
{
    if (m_tasksStarted)
        return;
    m_tasksStarted = true;
    m_firstRefreshTask.setKey(0, [this](core::CancelToken token) { return firstRefresh(token); });
    const bool provisioned = m_runtimeModel.provisioning().isReady();
    m_autoStartTask.setKey(
        provisioned, [this, provisioned](core::CancelToken) { return autoStart(provisioned); });
    const bool ready = hostingReady();
    m_readySequenceTask.setKey(
        ready, [this, ready](core::CancelToken token) { return readySequence(ready, token); });
    m_hostingLoop->restart();
    m_provisioningTask.setKey(0, [this](core::CancelToken token) { return provision(token); });
}

QCoro::Task<void> MainWindow::firstRefresh(core::CancelToken token)
{
    co_await m_model.refresh();
    if (token.isCancelled())
        co_return;
    if (m_state->selection() && hostingReady())
        co_return;
    m_state->setSelection(app::SidebarSelection::runtime());
}

void MainWindow::onProvisioningChanged()
{
    if (m_tasksStarted) {
        const bool provisioned = m_runtimeModel.provisioning().isReady();
        m_autoStartTask.setKey(
            provisioned, [this, provisioned](core::CancelToken) { return autoStart(provisioned); });
    }
    updateGates();
}

QCoro::Task<void> MainWindow::autoStart(bool provisioningReady)
{
    if (!provisioningReady || m_didAutoStartHosting)
        co_return;
    m_didAutoStartHosting = true; // one decision per window
    // Off only when a truth value false is stored; an absent key or another kind of value is on.
    const bool enabled = m_preferences.boolValue(autoStartKey).value_or(true);
    if (enabled && !m_runtimeModel.isRunning())
        m_runtimeModel.start();
}

void MainWindow::onRunningChanged(bool running)
{
    if (running) {
        m_pendingGenuineHostingStart = true;
    } else {
        core::detach(tellOstrelStopping(m_velmoraModel, m_protectionModel->anyLiveAppOn(),
                                        currentLiveAppRunners()),
                     "telling the account that hosting stops");
    }
    if (m_tasksStarted)
        m_hostingLoop->restart();
}

QCoro::Task<void> MainWindow::readySequence(bool ready, core::CancelToken token)
{
    if (!ready || !m_pendingGenuineHostingStart)
        co_return;
    m_pendingGenuineHostingStart = false;
    // The models are the application's and outlive the window; every step below first checks
    // that the window still wants the sequence.
    VelmoraModel& account = *m_velmoraModel;

    auto sync = account.syncGuestCodeIfStale(m_bundledGuestCodeVersion);
    co_await std::move(sync);
    if (token.isCancelled())
        co_return;
    auto publish = account.publishPublicHostToGuest();
    co_await std::move(publish);
    if (token.isCancelled())
        co_return;
    co_await m_model.refresh();
    if (token.isCancelled())
        co_return;
    auto becameReady = account.onOstrelBecameReady(
        m_protectionModel->anyLiveAppOn(), currentLiveAppHasDocker(), currentLiveAppRunners());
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
    const bool hasIdentity = m_hasBackupIdentity && m_hasBackupIdentity();
    if (!hasIdentity) {
        m_state->setShowRecovery(true);
        co_return;
    }
    if (account.link()) {
        auto restore = account.restoreFromBackup();
        co_await std::move(restore);
        if (token.isCancelled())
            co_return;
    }
    co_await m_model.refresh();
    if (token.isCancelled())
        co_return;
    if (m_model.buckets().isEmpty())
        m_state->setShowNewBucketPopover(true);
}

QCoro::Task<void> MainWindow::provision(core::CancelToken token)
{
    Q_UNUSED(token)
    // Its progress and outcome reach the window through the runtime model's provisioning state.
    co_await m_runtimeModel.ensureProvisioned();
}
