/*
 * Connects a VibeSourceSyncPanel to the block and the shared state: user actions leave through
 * callbacks, and three change signals bring fresh values in. Each signal rebuilds the complete
 * Inputs, so the panel is never updated in part. The block owns the returned panel, while editor
 * and state are held by reference and must outlive it.
 */
#include "ConfigSourceSyncPanel.h"

#include "ConfigBlocks.h"

#include "compose-source/views/VibeSourceSyncPanel.h"
#include "runner-detail/ConfigBlocksState.h"
#include "runner-detail/ConfigEditor.h"
#include "runners/AppModel.h"

#include <QPointer>

QWidget* configSourceSyncPanel(ConfigEditor& editor, ConfigBlocksState& state,
                               SourceFolderBlock& block)
{
    VibeSourceSyncPanel::Callbacks callbacks;
    // The guarded pointer turns null once the block is destroyed, so a late callback does nothing.
    callbacks.onChooseSource = [host = QPointer(&block)] {
        if (host)
            host->chooseVibeSource();
    };
    callbacks.onSync = [&state] { state.syncVibeSource(); };
    callbacks.onToggleAutoSync = [&state](bool on) { state.setAutoSync(on); };
    callbacks.onSubmitPath = [&state](const QString& path) { state.submitVibeSourcePath(path); };
    auto* panel = new VibeSourceSyncPanel(std::move(callbacks), &block);
    auto draw = [panel, &editor, &state] {
        VibeSourceSyncPanel::Inputs inputs;
        inputs.sourceURL = editor.vibeSourceURL();
        inputs.isSyncing = state.vibeSyncing();
        inputs.statusMessage = state.vibeSyncMessage();
        inputs.statusIsError = state.vibeSyncFailed();
        inputs.statusIsSuccess = state.vibeSyncSucceeded();
        inputs.autoSyncEnabled = editor.model().vibeSyncEnabled(editor.bucket().id);
        inputs.pathError = state.vibePathError();
        panel->setInputs(std::move(inputs));
    };
    // With the panel as context, these connections end when it is destroyed, before draw could use
    // a dangling pointer.
    QObject::connect(&editor, &ConfigEditor::vibeSourceURLChanged, panel, draw);
    QObject::connect(&state, &ConfigBlocksState::vibeSyncChanged, panel, draw);
    QObject::connect(&editor.model(), &AppModel::vibeSyncEnabledByBucketChanged, panel, draw);
    draw();
    return panel;
}
