#include "AboutPanel.h"

#include "app/AboutInfo.h"
#include "platform/BundleInfo.h"

#include <QApplication>

AboutPanel::AboutPanel(const QString& versionLabel, QWidget* parent)
    : QMessageBox(parent)
    , m_versionLabel(versionLabel)
{
    setObjectName(QStringLiteral("aboutPanel"));
    setWindowTitle(QStringLiteral("About Velmora"));
    setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    setTextFormat(Qt::PlainText);
    setText(QStringLiteral("Velmora"));
    setInformativeText(QStringLiteral("Version ") + versionLabel);
    setStandardButtons(QMessageBox::Ok);
}

AboutPanel* AboutPanel::showForMainBundle(QWidget* parent)
{
    auto* panel = new AboutPanel(AboutInfo::currentVersionLabel(platform::BundleInfo::mainInfo()),
                                 parent);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->open();
    panel->raise();
    panel->activateWindow();
    return panel;
}
