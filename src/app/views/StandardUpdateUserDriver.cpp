/*
 * Shows the outcome of an update check as a message box that doesn't block the caller. Each show
 * method gets a fresh box from makeAlert, adds its icon and buttons, and shows it. m_alert tracks
 * the open box without owning it: it turns null by itself once the box is deleted, be it on close,
 * with the parent window or by the next alert.
 */
#include "StandardUpdateUserDriver.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

// An empty `openUrl` is replaced here, so the button's handler can call m_openUrl without checking
// it.
StandardUpdateUserDriver::StandardUpdateUserDriver(QWidget* parentWindow, UrlOpener openUrl,
                                                   QObject* parent)
    : QObject(parent)
    , m_parentWindow(parentWindow)
    , m_openUrl(openUrl ? std::move(openUrl)
                        : UrlOpener([](const QUrl& url) { QDesktopServices::openUrl(url); }))
{
}

StandardUpdateUserDriver::~StandardUpdateUserDriver()
{
    // The box belongs to the parent window, if there is one, and not to this object, so it has to
    // be deleted here. Deleting null is harmless when no alert is open.
    delete m_alert.data();
}

QMessageBox* StandardUpdateUserDriver::makeAlert(const QString& objectName, const QString& text,
                                                 const QString& informativeText)
{
    // Removing the old box first keeps at most one alert open.
    delete m_alert.data();
    auto* alert = new QMessageBox(m_parentWindow);
    alert->setObjectName(objectName);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowTitle(QStringLiteral("Software Update"));
    alert->setTextFormat(Qt::PlainText);
    alert->setText(text);
    alert->setInformativeText(informativeText);
    alert->setWindowModality(Qt::NonModal);
    m_alert = alert;
    return alert;
}

void StandardUpdateUserDriver::showUpdateFound(const platform::UpdateOffer& offer, bool)
{
    // With version 2.1, build 340 and channel beta the text becomes "Version 2.1 (340) from the
    // beta channel is available."
    QString detail = QStringLiteral("Version %1 (%2)").arg(offer.version, offer.build);
    if (!offer.channel.isEmpty())
        detail += QStringLiteral(" from the %1 channel").arg(offer.channel);
    detail += QStringLiteral(" is available.");
    QMessageBox* alert = makeAlert(QStringLiteral("updateFoundAlert"),
                                   QStringLiteral("A new version of Velmora is available."), detail);
    alert->setIcon(QMessageBox::Information);
    // Without a valid page the alert has just the "Later" button.
    if (offer.releasePage.isValid()) {
        QPushButton* open =
            alert->addButton(QStringLiteral("View Release Page"), QMessageBox::AcceptRole);
        open->setObjectName(QStringLiteral("viewReleasePageButton"));
        // Copied because `offer` is only a reference, while the click comes after this method has
        // returned.
        const QUrl page = offer.releasePage;
        connect(open, &QPushButton::clicked, this, [this, page] { m_openUrl(page); });
    }
    alert->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    alert->show();
}

void StandardUpdateUserDriver::showUpToDate(const QString& currentVersion)
{
    QMessageBox* alert =
        makeAlert(QStringLiteral("upToDateAlert"), QStringLiteral("You're up to date!"),
                  QStringLiteral("Velmora %1 is the newest version available.").arg(currentVersion));
    alert->setIcon(QMessageBox::Information);
    alert->setStandardButtons(QMessageBox::Ok);
    alert->show();
}

void StandardUpdateUserDriver::showCheckFailed(const QString& reason)
{
    QMessageBox* alert = makeAlert(QStringLiteral("updateCheckFailedAlert"),
                                   QStringLiteral("Velmora couldn't check for updates."), reason);
    alert->setIcon(QMessageBox::Warning);
    alert->setStandardButtons(QMessageBox::Ok);
    alert->show();
}
