#pragma once

#include "EditorPanels.h"

#include "runner-detail/ConfigEditor.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class ResizableDivider;

namespace app {
class StatusOverlay;
}

namespace core {
class Sleeper;
}

namespace platform {
class Desktop;
}

// A Runner's configuration editor: the left column (toolbar, auto start, Run and Stop, the
// form) in a scroll area of the shared width, a divider that changes that width, and the panel
// area with the panel selector over the active panel. The state lives in the ConfigEditor,
// which outlives these widgets; the status overlay floats over all of it.
class ConfigTab final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // Opens folders in the file manager; may be null (nothing opens).
        platform::Desktop* desktop = nullptr;
        // What the status overlay's dismissal waits on; required, must outlive the tab.
        core::Sleeper* sleeper = nullptr;
        // The panels other screens offer the editor.
        EditorPanels panels;
    };

    // The editor must outlive the tab.
    ConfigTab(ConfigEditor& editor, Options options, QWidget* parent = nullptr);
    ~ConfigTab() override;

    ConfigEditor& editor() const { return m_editor; }
    const Options& options() const { return m_options; }
    app::StatusOverlay* statusOverlay() const { return m_overlay; }
    QWidget* leftColumn() const { return m_leftColumn; }
    // The widget of the active panel.
    QWidget* panel() const { return m_panel; }
    // The panel buttons, in selector order.
    QList<QToolButton*> panelButtons() const;

    // The widget of one panel, as the body shows it.
    QWidget* makePanel(EditorPanel panel, QWidget* parent);

    static constexpr double dismissAfter = 1.5;
    // Below this width the compose panel stacks its lifecycle column above the editor in one
    // scrolling column instead of standing beside it.
    static constexpr int composeStackWidth = 620;
    // Whether the compose panel is shown in its stacked form.
    bool isStacked() const { return m_stacked; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void drawSelector();
    void drawPanel();
    void applyLeftColumnWidth();
    void applyComposeForm();

    ConfigEditor& m_editor;
    QPointer<ConfigEditor> m_editorAlive{&m_editor};
    Options m_options;
    QScrollArea* m_leftScroll;
    QScrollArea* m_panelScroll;
    QWidget* m_leftColumn;
    ResizableDivider* m_divider;
    QWidget* m_selector;
    QHBoxLayout* m_selectorLayout;
    QList<EditorPanel> m_selectorPanels;
    QList<QToolButton*> m_panelButtons;
    QVBoxLayout* m_panelLayout;
    QPointer<QWidget> m_panel;
    std::optional<EditorPanel> m_shownPanel;
    app::StatusOverlay* m_overlay;
    bool m_stacked = false;
};
