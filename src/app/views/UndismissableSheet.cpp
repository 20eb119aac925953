/*
 * Keeps a window-modal dialog open against Escape and close requests: reject() and closeEvent()
 * pass on to QDialog only while m_closing is set, which is just the time present(false) spends in
 * done().
 */
#include "UndismissableSheet.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace app {

UndismissableSheet::UndismissableSheet(QWidget* window)
    : QDialog(window)
    , m_layout(new QVBoxLayout(this))
{
    setWindowModality(Qt::WindowModal);
    // No close button in the title bar: there is nothing the user could close it for.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void UndismissableSheet::present(bool shown)
{
    if (shown == isVisible())
        return;
    if (shown) {
        open();
        return;
    }
    // Raised around done() because a close event or reject() that comes out of it must pass the
    // two overrides below; lowered again so that the next showing refuses as before.
    m_closing = true;
    done(QDialog::Accepted);
    m_closing = false;
}

void UndismissableSheet::setContent(QWidget* content)
{
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (content)
        m_layout->addWidget(content);
}

void UndismissableSheet::reject()
{
    if (m_closing)
        QDialog::reject();
}

void UndismissableSheet::closeEvent(QCloseEvent* event)
{
    if (m_closing)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

} // namespace app
