/*
 * Assembles the settings window as four tabs in a fixed order, two with pages built here and two
 * with pages from optional builders. Each builder runs once, during construction, and the tab
 * widget takes over the page it returns. The symbol's name is stored beside each tab's icon, which
 * is where tabSymbol reads it back.
 */
#include "SettingsWindow.h"

#include "GeneralSettingsView.h"
#include "widgets/SymbolView.h"
#include "UpdatesSettingsView.h"
#include "widgets/ViewStyle.h"

#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

} // namespace

SettingsWindow::SettingsWindow(platform::Preferences& preferences,
                               ReleaseHistoryView::Fetch releaseHistory, Pages pages,
                               QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_tabs(new QTabWidget(this))
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Settings"));
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);

    const auto addTab = [this](QWidget* page, const QString& title, const QString& symbol) {
        const int index = m_tabs->addTab(
            page, SymbolView::icon(symbol, palette().color(QPalette::WindowText)), title);
        // An icon cannot be turned back into its symbol name, so the name is kept as tab data.
        m_tabs->tabBar()->setTabData(index, symbol);
    };
    addTab(new GeneralSettingsView(preferences), QStringLiteral("General"),
           QStringLiteral("gearshape"));
    // Calling an empty std::function throws, so the builder is tested first.
    addTab(pages.ai
               ? pages.ai()
               : ViewStyle::makeTitledPage(QStringLiteral("AI"), QStringLiteral("AISettingsView")),
           QStringLiteral("AI"), QStringLiteral("sparkles"));
    addTab(pages.diagnostics ? pages.diagnostics()
                             : ViewStyle::makeTitledPage(QStringLiteral("Diagnostics"),
                                                         QStringLiteral("DiagnosticsSettingsView")),
           QStringLiteral("Diagnostics"), QStringLiteral("ladybug"));
    addTab(new UpdatesSettingsView(preferences, std::move(releaseHistory)),
           QStringLiteral("Updates"), QStringLiteral("arrow.triangle.2.circlepath"));

    setMinimumSize(minimumWidth, minimumHeight);
    resize(idealWidth, idealHeight);
}

QString SettingsWindow::tabSymbol(int index) const
{
    // An index without a tab yields an invalid variant and so an empty string.
    return m_tabs->tabBar()->tabData(index).toString();
}
