#include "SettingsWindow.h"

#include "GeneralSettingsView.h"
#include "UpdatesSettingsView.h"

#include <QIcon>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The page of a tab whose content is not part of the application yet: its title.
QWidget* titledPage(const QString& objectName, const QString& title)
{
    auto* page = new QWidget;
    page->setObjectName(objectName);
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(title, page);
    label->setObjectName(QStringLiteral("pageTitle"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return page;
}

// The desktop icon theme's nearest match for each symbol.
QIcon themeIcon(const QString& symbol)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("gearshape"), QStringLiteral("preferences-system")},
        {QStringLiteral("sparkles"), QStringLiteral("starred")},
        {QStringLiteral("ladybug"), QStringLiteral("tools-report-bug")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh")},
    };
    return QIcon::fromTheme(names.value(symbol));
}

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
        const int index = m_tabs->addTab(page, themeIcon(symbol), title);
        m_tabs->tabBar()->setTabData(index, symbol);
    };
    addTab(new GeneralSettingsView(preferences), QStringLiteral("General"),
           QStringLiteral("gearshape"));
    addTab(pages.ai ? pages.ai()
                    : titledPage(QStringLiteral("AISettingsView"), QStringLiteral("AI")),
           QStringLiteral("AI"), QStringLiteral("sparkles"));
    addTab(pages.diagnostics ? pages.diagnostics()
                             : titledPage(QStringLiteral("DiagnosticsSettingsView"),
                                          QStringLiteral("Diagnostics")),
           QStringLiteral("Diagnostics"), QStringLiteral("ladybug"));
    addTab(new UpdatesSettingsView(preferences, std::move(releaseHistory)),
           QStringLiteral("Updates"), QStringLiteral("arrow.triangle.2.circlepath"));

    setMinimumSize(minimumWidth, minimumHeight);
    resize(idealWidth, idealHeight);
}

QString SettingsWindow::tabSymbol(int index) const
{
    return m_tabs->tabBar()->tabData(index).toString();
}
