#pragma once

#include <QWidget>

class ConfigBlocksState;
class ConfigEditor;
class PublicEndpointView;
class QLabel;
class QProgressBar;
class QPushButton;
class SymbolView;
class VibeSourceSyncPanel;

namespace platform {
class Desktop;
}

// "Public endpoint": the Runner's first port, its public address (or why there is none) and,
// with an address, the "/health" probe and its outcome.
class EndpointBlock final : public QWidget {
    Q_OBJECT
public:
    // `desktop` (may be null) opens the address; it must outlive the block.
    EndpointBlock(ConfigEditor& editor, platform::Desktop* desktop, QWidget* parent = nullptr);

private:
    void draw();

    ConfigEditor& m_editor;
    ConfigBlocksState& m_state;
    QLabel* m_port;
    PublicEndpointView* m_endpoint;
    QWidget* m_probeRow;
    QPushButton* m_probe;
    QProgressBar* m_probing;
    SymbolView* m_resultSymbol;
    QLabel* m_result;
};

// The source folder of a static or Node.js Runner: the source-folder sync panel over the
// blocks' state (connect, paste a path, sync and restart, sync on save). Hidden for other
// Runner types.
class SourceFolderBlock final : public QWidget {
    Q_OBJECT
public:
    explicit SourceFolderBlock(ConfigEditor& editor, QWidget* parent = nullptr);

    VibeSourceSyncPanel* panel() const { return m_panel; }
    // Opens the folder chooser ("Connect", or "Change" once a folder is connected); a chosen
    // folder becomes the source folder.
    void chooseVibeSource();

private:
    void draw();

    ConfigEditor& m_editor;
    ConfigBlocksState& m_state;
    VibeSourceSyncPanel* m_panel;
};

// "Test content": creates a sample page (static) or app (Node.js) through the guest, with a
// link to the public address once it is made.
class SampleContentBlock final : public QWidget {
    Q_OBJECT
public:
    SampleContentBlock(ConfigEditor& editor, platform::Desktop* desktop, QWidget* parent = nullptr);

private:
    void draw();

    ConfigEditor& m_editor;
    ConfigBlocksState& m_state;
    platform::Desktop* m_desktop;
    QLabel* m_description;
    QPushButton* m_create;
    QProgressBar* m_creating;
    QPushButton* m_open;
    QLabel* m_connectNote;
    SymbolView* m_connectSymbol = nullptr;
    SymbolView* m_messageSymbol;
    QLabel* m_message;
    QLabel* m_unavailable;
};
