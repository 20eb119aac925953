// The two sheets the Runners section presents: New Runner and restore from backup. Each is a
// window-modal dialog that exists exactly while its flag in the window's state is set; closing
// it by hand clears the flag. Neither opens while the window holds the sidebar's sheets.

#include "SidebarView.h"
#include "widgets/ViewStyle.h"

#include "account-model/VelmoraModel.h"
#include "app/MainWindowState.h"
#include "app/RunnerToast.h"
#include "runners/AppModel.h"

#include "core/Detach.h"

#include <QDialog>
#include <QVBoxLayout>

using app::SidebarSelection;

namespace {

// A reservation the account could not make gives the wizard no port; why is not its concern.
QCoro::Task<std::optional<RunnerReservedPort>>
reservePort(QPointer<VelmoraModel> account, qint64 containerPort, QString proto, QString label)
{
    std::optional<RunnerReservedPort> reserved;
    if (!account)
        co_return reserved;
    try {
        reserved = co_await account->reservePort(containerPort, proto, label);
    } catch (const std::exception&) {
        reserved.reset();
    }
    co_return reserved;
}

// Restores from the phrase and, when that worked, refreshes the Runner list before answering.
QCoro::Task<bool> recover(QPointer<VelmoraModel> account, QPointer<AppModel> model, QString phrase)
{
    if (!account)
        co_return false;
    const bool restored = co_await account->recoverAndRestore(phrase);
    if (restored && model)
        co_await model->refresh();
    co_return restored;
}

QDialog* makeSheet(QWidget* parent, const QString& objectName, const QString& title,
                   QWidget* content)
{
    auto* sheet = new QDialog(parent);
    sheet->setObjectName(objectName);
    sheet->setWindowTitle(title);
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(sheet);
    layout->addWidget(content);
    return sheet;
}

void dismiss(QPointer<QDialog>& sheet)
{
    if (!sheet)
        return;
    QDialog* closing = sheet.data();
    sheet.clear();
    closing->disconnect();
    closing->hide();
    closing->deleteLater();
}

} // namespace

void SidebarView::syncSheets()
{
    const QPointer<SidebarView> self(this);

    // Start fresh leaves the recovery sheet before the New Runner sheet opens.
    if (!m_state.showRecovery())
        dismiss(m_recoverySheet);
    if (!m_state.showNewBucketPopover())
        dismiss(m_newRunnerSheet);

    if (m_state.sheetsHeld())
        return; // a flag set now opens its sheet once the window lets go

    // Without a restore to offer there is nothing to ask: an empty sheet would only block the
    // window.
    if (m_state.showRecovery() && !m_options.recoverySheet) {
        m_state.setShowRecovery(false);
        return;
    }

    if (m_state.showRecovery() && !m_recoverySheet) {
        RecoverySheetCallbacks callbacks;
        const QPointer<VelmoraModel> account(&m_account);
        const QPointer<AppModel> model(&m_model);
        callbacks.onRecover = [account, model](QString phrase) {
            return recover(account, model, std::move(phrase));
        };
        callbacks.onStartFresh = [self] {
            if (!self)
                return;
            self->m_state.setShowRecovery(false);
            if (self->m_model.buckets().isEmpty())
                self->m_state.setShowNewBucketPopover(true);
        };
        callbacks.failure = [account]() -> std::optional<QString> {
            return account ? account->recoveryFailure() : std::nullopt;
        };
        if (m_account.backupKeyProblem() == VelmoraModel::BackupKeyProblem::otherComputer) {
            callbacks.onNewKey = [self, account] {
                if (self)
                    self->m_state.setShowRecovery(false);
                if (account)
                    core::detach(account->startNewBackupKey(), "new backup key");
            };
        }
        callbacks.keyItemDamaged = [account] {
            return account &&
                   account->backupKeyProblem() == VelmoraModel::BackupKeyProblem::damagedKey;
        };
        callbacks.onReplaceDamaged = [account] {
            if (account)
                account->allowReplacingDamagedBackupKey();
        };
        const QString title = QStringLiteral("Restore from backup");
        QWidget* content = m_options.recoverySheet(callbacks);
        m_recoverySheet = makeSheet(this, QStringLiteral("recoverySheet"), title, content);
        connect(m_recoverySheet.data(), &QDialog::finished, this,
                [this] { m_state.setShowRecovery(false); });
        m_recoverySheet->open();
    }

    if (m_state.showNewBucketPopover() && !m_newRunnerSheet) {
        NewRunnerSheetCallbacks callbacks;
        callbacks.onCreated = [self](const QString& bucketId) {
            if (!self)
                return;
            self->m_state.setShowNewBucketPopover(false);
            self->m_state.setSelection(SidebarSelection::bucketConfig(bucketId));
        };
        callbacks.onCancel = [self] {
            if (self)
                self->m_state.setShowNewBucketPopover(false);
        };
        callbacks.onCreatedInBackground = [self](const QString& bucketId, const QString& name) {
            if (self && self->m_options.showToast)
                self->m_options.showToast({bucketId, name, app::RunnerToastKind::created()});
        };
        callbacks.onFailedInBackground = [self](const QString& name, const QString& reason) {
            if (self && self->m_options.showToast)
                self->m_options.showToast(
                    {QString(), name, app::RunnerToastKind::createFailed(reason)});
        };
        const QPointer<VelmoraModel> account(&m_account);
        callbacks.onReservePort = [account](qint64 containerPort, QString proto, QString label) {
            return reservePort(account, containerPort, std::move(proto), std::move(label));
        };
        const QString title = QStringLiteral("New Runner");
        QWidget* content = m_options.newRunnerSheet ? m_options.newRunnerSheet(m_model, callbacks)
                                                    : ViewStyle::makeTitledPage(title);
        m_newRunnerSheet = makeSheet(this, QStringLiteral("newRunnerSheet"), title, content);
        connect(m_newRunnerSheet.data(), &QDialog::finished, this,
                [this] { m_state.setShowNewBucketPopover(false); });
        m_newRunnerSheet->open();
    }
}
