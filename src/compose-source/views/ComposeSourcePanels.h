#pragma once

#include "compose-source/ComposeAIFix.h"
#include "compose-source/ComposeEditorState.h"
#include "library/views/LibraryServices.h"
#include "runner-detail/views/EditorPanels.h"
#include "runner-detail/views/RunnerDetailPages.h"

namespace core {
class Sleeper;
}

// What the compose stack's panels and the Git source form need from the application.
struct ComposeSourceServices {
    // The compose editor's template catalog; empty: Templates stays disabled.
    ComposeEditorState::TemplateLoader loadTemplates;
    // The AI fix of the compose text; empty: it asks for setup.
    ComposeAIServices composeAI;
    // What the lifecycle's waits sleep on; required, must outlive the editors.
    core::Sleeper* sleeper = nullptr;
    // The app library the compose editor's Templates button opens.
    LibraryContext library;
};

// The configuration editor's panels this screen offers: the compose stack's column and editor,
// and the Git source form.
EditorPanels composeSourcePanels(ComposeSourceServices services);

namespace pages {
// The same panels for each window's configuration pages, which wait on the window's sleeper.
EditorPanelsForWindow composeSource(ComposeSourceServices services);
} // namespace pages
