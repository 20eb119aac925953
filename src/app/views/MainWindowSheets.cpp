// What the main window lays over its content: the delete confirmation, the setup sheet while
// the guest is put in place (or that failed), the sign-in sheet while the account has no link,
// and the rule that disables the content meanwhile. Neither sheet can be dismissed by the user.
// The window shows one sheet at a time: a sheet that becomes due while another is up waits for
// it to close.

#include "MainWindow.h"

#include "UndismissableSheet.h"
#include "VelmoraSignInSheet.h"

#include "account-client/AppleSignIn.h"
#include "account-model/ProtectionModel.h"
#include "account-model/VelmoraModel.h"
#include "app/MainWindowState.h"
#include "core/Detach.h"
#include "hosting/RuntimeModel.h"
#include "hosting/views/GuestSetupView.h"
#include "platform/Desktop.h"
#include "runner-detail/BucketDetailController.h"
#include "runners/AppModel.h"
#include "runners/views/DeleteRunnerConfirmation.h"

#include <QMessageBox>
#include <QSplitter>

const QString MainWindow::deleteMessage =
    QStringLiteral("Its files and containers are removed. Named volumes (data) are removed too. "
                   "This can’t be undone.");

namespace {

bool provisioningBusyOrFailed(const hosting::Provisioning& provisioning)
{
    return provisioning.kind == hosting::Provisioning::Kind::Running ||
           provisioning.kind == hosting::Provisioning::Kind::Failed;
}

// Deletes the Runner; on success forgets its switches and, when its page was on show, returns
// the window to the hosting page. The Runner model reports a failure itself.
QCoro::Task<void> deleteRunner(AppModel* model, QPointer<MainWindow> window, BucketSummary runner,
                               bool wasShowing)
{
    auto deletion = model->deleteBucket(runner);
    const bool deleted = co_await std::move(deletion);
    if (!deleted || !window)
        co_return;
    window->protectionModel().remove(runner.id);
    if (wasShowing)
        window->state().setSelection(app::SidebarSelection::runtime());
}

} // namespace

QString MainWindow::deleteTitle(const std::optional<BucketSummary>& runner)
{
    if (!runner)
        return {};
    return BucketDetailController::deleteTitle(runner->displayName());
}

VelmoraAccessGate MainWindow::velmoraGate() const
{
    return VelmoraOnboarding::gate(m_velmoraModel->link().has_value(),
                                   m_velmoraModel->hasPendingSignIn());
}

bool MainWindow::contentDisabled() const
{
    return velmoraGate().isLocked || provisioningBusyOrFailed(m_runtimeModel.provisioning());
}

void MainWindow::buildSheets()
{
    // The sheets' contents are built when a sheet is first due: the first window shows neither.
    m_setupSheet = new app::UndismissableSheet(this);
    m_setupSheet->setObjectName(QStringLiteral("setupSheet"));
    m_signInSheet = new app::UndismissableSheet(this);
    m_signInSheet->setObjectName(QStringLiteral("signInSheet"));

    connect(m_velmoraModel, &VelmoraModel::linkChanged, this, &MainWindow::updateGates);
    connect(m_velmoraModel, &VelmoraModel::pendingSignInChanged, this, &MainWindow::updateGates);
    connect(m_state, &app::MainWindowState::pendingDeleteChanged, this,
            &MainWindow::showDeleteConfirmation);
    // A sidebar sheet that closes lets a waiting sheet of the window up.
    connect(m_state, &app::MainWindowState::showRecoveryChanged, this, &MainWindow::updateGates,
            Qt::QueuedConnection);
    connect(m_state, &app::MainWindowState::showNewBucketPopoverChanged, this,
            &MainWindow::updateGates, Qt::QueuedConnection);
    updateGates();
}

bool MainWindow::sidebarSheetUp() const
{
    return m_sidebar->recoverySheet() || m_sidebar->newRunnerSheet();
}

void MainWindow::updateGates()
{
    const hosting::Provisioning& provisioning = m_runtimeModel.provisioning();
    const VelmoraAccessGate gate = velmoraGate();
    m_body->setEnabled(!contentDisabled());
    // The two sheets never show together: one needs provisioning busy or failed, the other
    // needs it ready. They are presented only once the window is on screen.
    const bool setupDue = provisioningBusyOrFailed(provisioning);
    const bool signInDue = gate.isLocked && provisioning.isReady();
    // While one of them is due the sidebar opens no sheet of its own; one it already has up
    // keeps the window's sheet waiting until it closes.
    m_state->setSheetsHeld(setupDue || signInDue);
    const bool waiting = sidebarSheetUp();
    if (setupDue && !m_setupSheet->content())
        buildSetupContent();
    updateSignInContent(signInDue);
    if (!isVisible()) {
        m_setupSheet->present(false);
        m_signInSheet->present(false);
        return;
    }
    m_setupSheet->present(setupDue && !waiting);
    m_signInSheet->present(signInDue && !waiting);
}

void MainWindow::buildSetupContent()
{
    // Retrying runs the provisioning again; its outcome arrives through the runtime model.
    auto* setup = new hosting::GuestSetupView(
        m_runtimeModel.provisioningUnit(), [runtime = QPointer(&m_runtimeModel)] {
            if (runtime)
                core::detach(runtime->ensureProvisioned(), "provisioning again");
        });
    // "Show setup log" selects the log file in the file manager.
    setup->setRevealFile(
        [desktop = &m_desktop](const QString& path) { desktop->revealInFileManager(path); });
    m_setupSheet->setContent(setup);
}

void MainWindow::updateSignInContent(bool due)
{
    const VelmoraAccessGate gate = velmoraGate();
    if (gate.step == m_signInStep && m_signInSheet->content()) {
        if (auto* updates = dynamic_cast<app::DetailPageUpdates*>(m_signInSheet->content()))
            updates->hostingReadyChanged(hostingReady());
        return;
    }
    if (!gate.step) {
        m_signInStep = std::nullopt;
        m_signInSheet->setContent(nullptr); // no step, no content
        return;
    }
    // Built once the sheet is first due, then kept at the gate's step.
    if (!due && !m_signInSheet->content())
        return;
    m_signInStep = gate.step;
    // Without a given content the sheet cannot start a web sign-in; its Quit still works.
    m_signInSheet->setContent(
        m_signInSheetContent
            ? m_signInSheetContent(*m_velmoraModel, hostingReady(), *gate.step)
            : new VelmoraSignInSheet(*m_velmoraModel, hostingReady(), *gate.step, {}));
}

void MainWindow::showDeleteConfirmation()
{
    const std::optional<BucketSummary>& pending = m_state->pendingDelete();
    if (!pending) {
        if (m_deleteDialog)
            m_deleteDialog->close(); // cleared elsewhere: the dialog goes too
        return;
    }
    if (!m_deleteDialog) {
        QMessageBox* dialog =
            DeleteRunnerConfirmation::make(this, deleteTitle(pending), deleteMessage);
        connect(dialog, &QMessageBox::finished, this, [this, dialog] {
            // However the dialog closes, nothing is pending afterwards.
            const std::optional<BucketSummary> runner = m_state->pendingDelete();
            const bool confirmed = DeleteRunnerConfirmation::confirmed(dialog);
            m_deleteDialog = nullptr;
            dialog->deleteLater();
            m_state->setPendingDelete(std::nullopt);
            if (confirmed && runner)
                deleteConfirmed(*runner);
        });
        m_deleteDialog = dialog;
    }
    DeleteRunnerConfirmation::setTitle(m_deleteDialog, deleteTitle(pending));
    if (!m_deleteDialog->isVisible())
        m_deleteDialog->open();
}

void MainWindow::deleteConfirmed(const BucketSummary& runner)
{
    // Only the Runner's overview, configuration or logs page counts as showing it; its shell page
    // stays.
    const std::optional<app::SidebarSelection>& selection = m_state->selection();
    const bool wasShowing =
        selection && (*selection == app::SidebarSelection::bucket(runner.id) ||
                      *selection == app::SidebarSelection::bucketConfig(runner.id) ||
                      *selection == app::SidebarSelection::bucketLogs(runner.id));
    core::detach(deleteRunner(&m_model, QPointer(this), runner, wasShowing), "deleting a Runner");
}
