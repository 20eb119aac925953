#pragma once

#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

class ConfigEditor;
class QWidget;
struct EditorPanels;

// The contents of the Source (Git), Backup, Live App, Reserved Ports and Email panels.
namespace PanelLayouts {

// The Git source form the panels offer.
QWidget* gitPanel(ConfigEditor& editor, const EditorPanels& panels, QWidget* parent);
QWidget* backupPanel(ConfigEditor& editor, QWidget* parent);
// Loads the Runner's Live App blocking variables each time it comes on screen.
QWidget* liveAppPanel(ConfigEditor& editor, QWidget* parent);
QWidget* portsPanel(ConfigEditor& editor, QWidget* parent);
QWidget* emailPanel(ConfigEditor& editor, QWidget* parent);

inline const QString emailNote =
    QStringLiteral("Mail settings are injected when the Runner starts. Restart an already-running "
                   "Runner after mailbox changes.");

} // namespace PanelLayouts

// The Live App panel's own state: the blocking variables last loaded (editor part).
class LiveAppPanelState final : public QObject {
    Q_OBJECT
public:
    explicit LiveAppPanelState(ConfigEditor& editor);
    const QStringList& loadedLiveAppBlockingVars() const { return m_vars; }
    // Runs the page's loader once, when there is one, and keeps its answer.
    QCoro::Task<> load();
    int loads() const { return m_loads; }

signals:
    void loadedLiveAppBlockingVarsChanged();

private:
    ConfigEditor& m_editor;
    QStringList m_vars;
    int m_loads = 0;
};
