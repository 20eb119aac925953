#pragma once

#include "ReleaseHistoryView.h"

#include <QWidget>

#include <functional>

class QTabWidget;

namespace platform {
class Preferences;
}

// The settings window: the tabs General, AI, Diagnostics and Updates, each with its title and
// symbol. The AI and Diagnostics tabs show the pages their own part of the application gives;
// until then a page with the tab's title.
class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    using PageBuilder = std::function<QWidget*()>;

    struct Pages {
        PageBuilder ai;
        PageBuilder diagnostics;
    };

    static constexpr int minimumWidth = 500, idealWidth = 500;
    static constexpr int minimumHeight = 520, idealHeight = 560;

    // `preferences` must outlive the window; `releaseHistory` is handed to the Updates tab.
    SettingsWindow(platform::Preferences& preferences, ReleaseHistoryView::Fetch releaseHistory,
                   Pages pages = {}, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    // The symbol named for the tab at `index`.
    QString tabSymbol(int index) const;

private:
    QTabWidget* m_tabs;
};
