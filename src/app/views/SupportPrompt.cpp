/*
 * Asks for confirmation in a message box and opens the support address only after a yes. The
 * coroutine is suspended while the box is up.
 */
#include "SupportPrompt.h"

#include "app/SupportLink.h"

#include <QCoroSignal>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace app {

QCoro::Task<bool> openSupport(QWidget* parent, std::function<bool(const QUrl&)> open)
{
    const SupportLink::Dialog& texts = SupportLink::dialog();
    QPointer box = new QMessageBox(QMessageBox::Information, texts.title, texts.title,
                                   QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("supportAlert"));
    box->setInformativeText(texts.message);
    QPushButton* confirm = box->addButton(texts.confirm, QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(texts.cancel, QMessageBox::RejectRole);
    box->setDefaultButton(confirm);
    box->setEscapeButton(cancel);
    box->open();
    co_await qCoro(box.data(), &QMessageBox::finished);
    // The box may be deleted along with its parent during the wait; a null pointer here counts as
    // a refusal.
    if (!box)
        co_return false;
    const bool confirmed = box->clickedButton() == confirm;
    // Deferred, since the box may still be emitting finished() at this point.
    box->deleteLater();
    if (!confirmed)
        co_return false;
    open(SupportLink::url());
    co_return true;
}

} // namespace app
