#include "MoveToApplicationsPrompt.h"

#include <QMessageBox>
#include <QPushButton>

namespace app {

std::optional<int>
MoveToApplicationsPrompt::chooseDestination(AppInstallState state,
                                            const QList<InstallDestination>& choices)
{
    QMessageBox box(QMessageBox::Information, MoveToApplications::promptTitle,
                    MoveToApplications::promptTitle, QMessageBox::NoButton, m_parent);
    box.setObjectName(QStringLiteral("moveToApplicationsAlert"));
    box.setInformativeText(MoveToApplications::promptText(state));
    QList<QAbstractButton*> buttons;
    for (const InstallDestination& choice : choices)
        buttons.append(box.addButton(choice.label, QMessageBox::AcceptRole));
    QPushButton* notNow = box.addButton(MoveToApplications::notNowButton, QMessageBox::RejectRole);
    box.setEscapeButton(notNow);
    box.exec();
    const qsizetype index = buttons.indexOf(box.clickedButton());
    if (index < 0)
        return std::nullopt;
    return static_cast<int>(index);
}

void MoveToApplicationsPrompt::showFailure(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Ok, m_parent);
    box.setObjectName(QStringLiteral("moveToApplicationsFailure"));
    box.setInformativeText(text);
    box.exec();
}

} // namespace app
