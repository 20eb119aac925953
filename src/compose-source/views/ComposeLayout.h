#pragma once

#include "ComposePanel.h"

#include <QWidget>

class ComposeEditorView;
class ConfigEditor;
class QScrollArea;
class ResizableDivider;

namespace app {
class StatusOverlay;
}
namespace core {
class Sleeper;
}

// The compose panel of a docker Runner's configuration editor: the lifecycle panel beside the
// compose editor from a width of 620 px, above it below that, with the editor's status
// overlay over the whole panel.
class ComposeLayout final : public QWidget {
    Q_OBJECT
public:
    // `sleeper` times the overlay's dismissal; it must outlive the layout.
    ComposeLayout(ConfigEditor& editor, const ComposeFrameParts& frame,
                  core::Sleeper& sleeper, QWidget* parent = nullptr);

    bool isWide() const { return m_wide; }
    ComposePanel* panel() const { return m_panel; }
    ComposeEditorView* editorColumn() const { return m_column; }
    ResizableDivider* divider() const { return m_divider; }
    app::StatusOverlay* overlay() const { return m_overlay; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyLayout();
    void applyLeftWidth();

    ConfigEditor& m_editor;
    ComposePanel* m_panel;
    ComposeEditorView* m_column;
    QWidget* m_wideForm;
    QScrollArea* m_leftScroll;
    ResizableDivider* m_divider;
    QScrollArea* m_rightScroll;
    QScrollArea* m_narrowScroll;
    QWidget* m_narrowContent;
    app::StatusOverlay* m_overlay;
    bool m_wide = true;
    bool m_laidOut = false;
};
