#include "DeleteRunnerConfirmation.h"

#include <QMessageBox>
#include <QPushButton>

namespace DeleteRunnerConfirmation {

QMessageBox* make(QWidget* parent, const QString& title, const QString& message)
{
    auto* dialog = new QMessageBox(parent);
    dialog->setObjectName(QStringLiteral("deleteConfirmation"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setIcon(QMessageBox::Warning);
    // The title carries the Runner's name as the guest reports it: never markup.
    dialog->setTextFormat(Qt::PlainText);
    dialog->setInformativeText(message);
    QPushButton* remove =
        dialog->addButton(QStringLiteral("Delete Runner"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("deleteRunnerButton"));
    QPushButton* cancel = dialog->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    dialog->setDefaultButton(cancel);
    dialog->setEscapeButton(cancel);
    setTitle(dialog, title);
    return dialog;
}

void setTitle(QMessageBox* dialog, const QString& title)
{
    dialog->setWindowTitle(title);
    dialog->setText(title);
}

bool confirmed(const QMessageBox* dialog)
{
    const QAbstractButton* clicked = dialog->clickedButton();
    return clicked && clicked->objectName() == u"deleteRunnerButton";
}

} // namespace DeleteRunnerConfirmation
