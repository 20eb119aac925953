#pragma once

#include "account-model/LiveAppBackendTruthLogic.h"
#include "app/RunnerLinks.h"
#include "guest-api/BucketRecords.h"

#include <QList>
#include <QUrl>
#include <QWidget>

#include <optional>

class LiveAppLEDDot;
class QLabel;

namespace app {
class LineLimitedLabel;
}
class QMenu;
class SidebarActionPill;
class SymbolView;

namespace app {
class MainWindowState;
}
namespace platform {
class Desktop;
}

// Everything one Runner row shows, worked out from the models; a row whose model compares equal
// is left alone.
struct RunnerRowModel {
    BucketSummary bucket;
    QString portLabel;
    LiveAppBackendTruthLogic::LEDState led = LiveAppBackendTruthLogic::LEDState::off;
    bool highlighted = false; // its overview, configuration or logs page is selected
    bool configActive = false;
    bool logsActive = false;
    bool terminalActive = false;
    bool logsShown = false;     // the Runner's type has logs
    bool terminalShown = false; // a docker Runner
    app::LinkPill linkPill;
    bool pickerOpen = false; // this Runner's link picker is open
    QList<LinkOption> linkOptions;
    std::optional<QUrl> publicAddress; // the context menu's "Open public URL"
    // The Runners' storage is out of reach: a Runner that runs shows as degraded, saying why.
    std::optional<QString> storageProblem;

    bool operator==(const RunnerRowModel&) const = default;
};

// One Runner in the sidebar: the top line (state symbol over the Live App dot, name over type,
// port label) selects the Runner's configuration; below it the action pills; a context menu.
// Acts on the window's state directly and opens addresses through the desktop.
class SidebarRunnerRow final : public QWidget {
    Q_OBJECT
public:
    SidebarRunnerRow(const RunnerRowModel& model, app::MainWindowState& state,
                     platform::Desktop& desktop, QWidget* parent = nullptr);

    const RunnerRowModel& model() const { return m_model; }
    const QString& bucketId() const { return m_model.bucket.id; }
    // Shows `model`, touching only what changed; false when it equals the one shown.
    bool apply(const RunnerRowModel& model);

    SidebarActionPill* linkPill() const { return m_linkPill; }
    // The row's context menu, as a right click opens it.
    QMenu* makeContextMenu(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void showTopLine();
    void showPills();
    void linkPillClicked();

    RunnerRowModel m_model;
    app::MainWindowState& m_state;
    platform::Desktop& m_desktop;
    SymbolView* m_stateSymbol;
    LiveAppLEDDot* m_led;
    app::LineLimitedLabel* m_name;
    QLabel* m_type;
    QLabel* m_port;
    SidebarActionPill* m_linkPill;
    SidebarActionPill* m_configPill;
    SidebarActionPill* m_logsPill;
    SidebarActionPill* m_terminalPill;
};
