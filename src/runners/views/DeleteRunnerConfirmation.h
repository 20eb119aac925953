#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// The window-modal confirmation before a Runner is deleted, the same wherever a delete starts:
// a warning with the title as its text, the message below it, "Delete Runner" (destructive,
// named "deleteRunnerButton") and "Cancel" (the default and Escape button, named
// "cancelButton"). Texts are shown as plain text, never markup. The caller opens it with
// open() and reads the answer from finished() and confirmed().
namespace DeleteRunnerConfirmation {

QMessageBox* make(QWidget* parent, const QString& title, const QString& message);
void setTitle(QMessageBox* dialog, const QString& title);
// Whether the dialog was closed with "Delete Runner".
bool confirmed(const QMessageBox* dialog);

} // namespace DeleteRunnerConfirmation
