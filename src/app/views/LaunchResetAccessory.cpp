/*
 * Asks for a typed confirmation and then arms a destructive reset, as a coroutine that suspends on
 * each dialog's finished signal. One dialog object serves every attempt: its buttons only close
 * it, and the flow then reads the field and the checkbox and decides whether to open it again.
 * After the right word the order is fixed: account deletion if it was asked for, arming, the log
 * line, then the reopen notice. A deletion that fails with core::Error ends up in the summary and
 * does not stop the reset.
 */
#include "LaunchResetAccessory.h"

#include "app/RuntimeReset.h"
#include "core/Error.h"
#include "platform/Preferences.h"

#include <QCheckBox>
#include <QCoroSignal>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

ResetConfirmationDialog::ResetConfirmationDialog(const LaunchReset::PromptCopy& copy,
                                                 QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("resetDialog"));
    setWindowTitle(copy.title);
    setModal(true);

    auto* icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()
                        ->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this)
                        .pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);

    auto* title = new QLabel(copy.title, this);
    title->setObjectName(QStringLiteral("resetTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);

    m_message = new QLabel(copy.message, this);
    m_message->setObjectName(QStringLiteral("resetMessage"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("resetConfirmField"));
    m_field->setPlaceholderText(LaunchReset::confirmationWord);
    m_field->setFixedWidth(340);

    m_accountCheckbox = new QCheckBox(copy.accountCheckbox, this);
    m_accountCheckbox->setObjectName(QStringLiteral("resetAccountCheckbox"));
    m_accountCheckbox->setChecked(false);
    // Its label is shown whole: the dialog widens to it (a checkbox never wraps its text).
    m_accountCheckbox->setMinimumWidth(m_accountCheckbox->sizeHint().width());

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* confirm = buttons->addButton(copy.confirm, QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("resetConfirmButton"));
    // Enter in the field presses this button, whatever has been typed; the word is checked by the
    // flow after the dialog has closed.
    confirm->setDefault(true);
    QPushButton* cancel = buttons->addButton(copy.cancel, QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("resetCancelButton"));
    // An auto-default button takes over the default role when it gets the focus. With that off,
    // the confirm button keeps it.
    cancel->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* text = new QVBoxLayout;
    text->addWidget(title);
    text->addWidget(m_message);
    text->addSpacing(6);
    text->addWidget(m_field); // the field shows above the checkbox
    text->addSpacing(10);
    text->addWidget(m_accountCheckbox);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    // At least 460 wide, and as wide as the checkbox's whole label needs: a minimum set by hand
    // would otherwise keep the layout from widening the dialog to it.
    setMinimumWidth(std::max(460, layout->minimumSize().width()));

    m_field->setFocus();
}

void ResetConfirmationDialog::setInformativeText(const QString& text)
{
    m_message->setText(text);
}

QString ResetConfirmationDialog::informativeText() const
{
    return m_message->text();
}

QString ResetConfirmationDialog::typedText() const
{
    return m_field->text();
}

bool ResetConfirmationDialog::accountDeletionRequested() const
{
    return m_accountCheckbox->isChecked();
}

namespace LaunchResetAccessory {

// Both parameters are taken by value because they are used after suspensions: the coroutine keeps
// its own copies, while a reference could outlive the caller's object.
QCoro::Task<bool> runDestructiveResetFlow(LaunchReset::PromptCopy copy, Dependencies dependencies)
{
    // The parent owns the dialog and may delete it during a wait, so the pointer is tested after
    // each one before the dialog is used.
    QPointer dialog = new ResetConfirmationDialog(copy, dependencies.parent);
    // The dialog goes with the flow, after the answer's own handling has returned.
    const auto dispose = qScopeGuard([dialog] {
        if (dialog)
            dialog->deleteLater();
    });
    dialog->open();
    int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog || answer != QDialog::Accepted)
        co_return false;
    // Accepting has already hidden the dialog, so a wrong word needs another open() and another
    // wait. For example, a wrong word followed by the right one makes one pass through this loop;
    // a cancel in any pass returns before anything is deleted or armed.
    while (!LaunchReset::confirmed(dialog->typedText())) {
        dialog->setInformativeText(LaunchReset::reminderText(copy)); // the field keeps its text
        dialog->open();
        answer = co_await qCoro(dialog.data(), &QDialog::finished);
        if (!dialog || answer != QDialog::Accepted)
            co_return false;
    }

    // Stays empty when the checkbox is not ticked, so the log line and the notice can tell "not
    // asked for" from a deletion that failed.
    std::optional<QString> summary;
    if (dialog->accountDeletionRequested()) {
        // Starts as a failure, so a missing deleteAccount callback is reported as a deletion that
        // did not run.
        LaunchReset::DeletionOutcome outcome =
            LaunchReset::DeletionOutcome::failed(QStringLiteral("did not run"));
        if (dependencies.deleteAccount) {
            try {
                auto deletion = dependencies.deleteAccount();
                outcome = co_await std::move(deletion);
            } catch (const core::Error& error) {
                outcome = LaunchReset::DeletionOutcome::failed(error.description());
            }
        }
        summary = LaunchReset::deletionSummary(outcome);
    }
    // Arming waits until the deletion has ended, and comes before the notice, so the reset is
    // already armed while the notice is open. The preferences pointer is dereferenced here and
    // must not be null.
    RuntimeReset::arm(*dependencies.preferences);
    if (dependencies.systemLog)
        dependencies.systemLog(LaunchReset::armedLogLine(summary));

    QPointer notice =
        new QMessageBox(QMessageBox::Information, LaunchReset::reopenTitle,
                        LaunchReset::reopenTitle, QMessageBox::NoButton, dependencies.parent);
    notice->setObjectName(QStringLiteral("resetReopenAlert"));
    notice->setInformativeText(LaunchReset::reopenText(summary));
    notice->addButton(LaunchReset::reopenButton, QMessageBox::AcceptRole);
    notice->open();
    // The answer is not read: however the notice is closed, the reset is armed and the flow
    // answers true.
    co_await qCoro(notice.data(), &QMessageBox::finished);
    if (notice)
        notice->deleteLater();
    co_return true;
}

} // namespace LaunchResetAccessory

} // namespace app
