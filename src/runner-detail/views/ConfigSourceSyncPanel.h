#pragma once

class ConfigBlocksState;
class ConfigEditor;
class QWidget;
class SourceFolderBlock;

// The source-folder sync panel of the Config panel's source-folder block: the block runs the
// folder chooser, the blocks' state the pasted paths, the sync and the sync-on-save flag.
// A SourceFolderBlock::PanelFactory.
QWidget* configSourceSyncPanel(ConfigEditor& editor, ConfigBlocksState& state,
                               SourceFolderBlock& block);
