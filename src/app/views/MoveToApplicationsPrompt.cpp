/*
 * Shows the install offer and its failure notice as QMessageBox windows for the MoveToApplications
 * flow. offerInstall owns the prompt and drives the flow to its end; when the flow asks,
 * chooseDestination suspends until the box finishes, then answers with an index into the choices
 * it was given.
 */
#include "MoveToApplicationsPrompt.h"

#include "platform/Paths.h"

#include <QCoroSignal>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace app {

QCoro::Task<std::optional<int>>
MoveToApplicationsPrompt::chooseDestination(AppInstallState state,
                                            QList<InstallDestination> choices)
{
    // The QPointer turns null if the box is destroyed, for instance with its parent, while the
    // coroutine is suspended.
    QPointer box =
        new QMessageBox(QMessageBox::Information, MoveToApplications::promptTitle,
                        MoveToApplications::promptTitle, QMessageBox::NoButton, m_parent);
    box->setObjectName(QStringLiteral("moveToApplicationsAlert"));
    box->setInformativeText(MoveToApplications::promptText(state));
    QList<QAbstractButton*> buttons;
    for (const InstallDestination& choice : std::as_const(choices))
        buttons.append(box->addButton(choice.label, QMessageBox::AcceptRole));
    QPushButton* notNow = box->addButton(MoveToApplications::notNowButton, QMessageBox::RejectRole);
    box->setEscapeButton(notNow);
    box->open();
    co_await qCoro(box.data(), &QMessageBox::finished);
    if (!box)
        co_return std::nullopt;
    // The buttons stand in the order of the choices, so the second choice gives 1. "Not now",
    // which Escape also presses, is not in the list and gives -1.
    const qsizetype index = buttons.indexOf(box->clickedButton());
    box->deleteLater();
    if (index < 0)
        co_return std::nullopt;
    co_return static_cast<int>(index);
}

void MoveToApplicationsPrompt::showFailure(const QString& title, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, m_parent);
    box->setObjectName(QStringLiteral("moveToApplicationsFailure"));
    box->setInformativeText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QCoro::Task<void> offerInstall(QString bundle, platform::Desktop& desktop)
{
    // Lives in the coroutine frame, so the reference given to the flow holds until the await ends.
    MoveToApplicationsPrompt prompt;
    auto offer = MoveToApplications::promptIfNeeded(
        std::move(bundle), platform::Paths::home(), platform::Paths::volumesRoot(), prompt, desktop,
        [](const QString& installed) { MoveToApplications::relaunch(installed); });
    co_await std::move(offer);
}

} // namespace app
