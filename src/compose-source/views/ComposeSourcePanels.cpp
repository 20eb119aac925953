/*
 * Builds the set of callbacks through which the configuration editor creates its compose and Git
 * panels. The services are captured by value, since the callbacks run after the function has
 * returned. A per-window wrapper puts that window's sleeper into the services before building the
 * same set.
 */
#include "ComposeSourcePanels.h"

#include "ComposeEditorView.h"
#include "ComposePanel.h"
#include "GitSourceView.h"

#include "compose-source/ComposeLifecycle.h"
#include "runner-detail/ConfigEditor.h"

namespace {

// The compose file editor's least height in the Compose panel.
constexpr int composeEditorMinHeight = 380;

} // namespace

EditorPanels composeSourcePanels(ComposeSourceServices services)
{
    EditorPanels panels;
    panels.prepare = [services](ConfigEditor& editor) {
        editor.part<ComposeEditorState>().setTemplateLoader(services.loadTemplates);
        editor.part<ComposeAIFix>().setServices(services.composeAI);
        editor.part<ComposeLifecycle>().setSleeper(services.sleeper);
    };
    // This column gets empty frame parts, so its toolbar, auto-start control and panel selector
    // are left out; the editor below gets only the library.
    panels.composeColumn = [](ConfigEditor& editor, QWidget* parent) -> QWidget* {
        return new ComposePanel(editor, ComposeFrameParts{}, parent);
    };
    panels.composeEditor = [library = services.library](ConfigEditor& editor,
                                                        QWidget* parent) -> QWidget* {
        ComposeFrameParts frame;
        frame.library = library;
        return new ComposeEditorView(editor, frame, composeEditorMinHeight, parent);
    };
    panels.gitSource = [](ConfigEditor& editor, QWidget* parent) -> QWidget* {
        return new GitSourceView(editor, parent);
    };
    return panels;
}

namespace pages {

EditorPanelsForWindow composeSource(ComposeSourceServices services)
{
    return [services](core::Sleeper* sleeper) {
        // The captured services are const inside the lambda, so each window fills in its sleeper
        // on a copy of its own.
        ComposeSourceServices windowPanels = services;
        windowPanels.sleeper = sleeper;
        return composeSourcePanels(std::move(windowPanels));
    };
}

} // namespace pages
