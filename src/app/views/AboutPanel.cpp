#include "AboutPanel.h"

#include "app/AboutInfo.h"
#include "platform/BundleInfo.h"

#include <QApplication>
#include <QGridLayout>
#include <QSpacerItem>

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
    // Wide enough for the window's title beside the title bar's buttons: a message box sizes
    // itself to its short texts and the title would be cut to "A…a".
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addItem(new QSpacerItem(leastWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

AboutPanel* AboutPanel::showForMainBundle(QWidget* parent)
{
    auto* panel =
        new AboutPanel(AboutInfo::currentVersionLabel(platform::BundleInfo::mainInfo()), parent);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->open();
    panel->raise();
    panel->activateWindow();
    return panel;
}
