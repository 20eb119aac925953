#pragma once

#include "app/LaunchReset.h"

#include <QDialog>

#include <QCoroTask>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace platform {
class Preferences;
}

namespace app {

// The warning dialog of the destructive reset: the explanation, a field for the confirmation
// word and the account-deletion checkbox (unticked). The confirm button is the default one;
// the field has the focus.
class ResetConfirmationDialog final : public QDialog {
    Q_OBJECT
public:
    explicit ResetConfirmationDialog(const LaunchReset::PromptCopy& copy,
                                     QWidget* parent = nullptr);

    void setInformativeText(const QString& text);
    QString informativeText() const;
    QString typedText() const;
    bool accountDeletionRequested() const;

private:
    QLabel* m_message = nullptr;
    QLineEdit* m_field = nullptr;
    QCheckBox* m_accountCheckbox = nullptr;
};

namespace LaunchResetAccessory {

struct Dependencies {
    platform::Preferences* preferences = nullptr;
    // Deletes the cloud account; the flow goes on when it has finished.
    std::function<QCoro::Task<LaunchReset::DeletionOutcome>()> deleteAccount;
    std::function<void(const QString& line)> systemLog;
    QWidget* parent = nullptr;
};

// Opens the dialog and waits until the user confirms with the word or cancels. On
// confirmation: deletes the account when the checkbox is ticked, arms the full reset, logs,
// waits for the reopen notice to be answered and answers true (the caller relaunches). A
// cancel answers false and changes nothing. The dialogs are opened, never run in a loop of
// their own.
QCoro::Task<bool> runDestructiveResetFlow(LaunchReset::PromptCopy copy, Dependencies dependencies);

} // namespace LaunchResetAccessory

} // namespace app
