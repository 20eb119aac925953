#include "SupportPrompt.h"

#include "app/SupportLink.h"

#include <QMessageBox>
#include <QPushButton>

namespace app {

bool openSupport(QWidget* parent, const std::function<bool(const QUrl&)>& open)
{
    const SupportLink::Dialog& texts = SupportLink::dialog();
    QMessageBox box(QMessageBox::Information, texts.title, texts.title, QMessageBox::NoButton,
                    parent);
    box.setObjectName(QStringLiteral("supportAlert"));
    box.setInformativeText(texts.message);
    QPushButton* confirm = box.addButton(texts.confirm, QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(texts.cancel, QMessageBox::RejectRole);
    box.setDefaultButton(confirm);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() != confirm)
        return false;
    open(SupportLink::url());
    return true;
}

} // namespace app
