#pragma once

#include <QWidget>

class ConfigEditor;
class ConfigPanelState;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace platform {
class Desktop;
}

// The Config panel: Validate, the configuration file read or edited raw (Save, Revert), then
// the public address, source folder, test and sample blocks. A file that is there but not shown
// is named with the reason instead of its text; Save stays off until the user picks Replace
// File. While the form holds changes the raw text does not, a note says that Save writes the
// text, and Save Form writes the form instead.
class ConfigPanel final : public QWidget {
    Q_OBJECT
public:
    // `desktop` (may be null: no link opens) opens the public address; it must outlive the panel.
    ConfigPanel(ConfigEditor& editor, platform::Desktop* desktop = nullptr,
                QWidget* parent = nullptr);

    static const QString hint;
    static const QString formNote;

private:
    void drawValidation();
    void drawFileView();
    void drawSaveMessage();
    void makeBlocks();
    QWidget* block(QWidget* content);
    void drawBlocks();

    ConfigEditor& m_editor;
    platform::Desktop* m_desktop;
    ConfigPanelState& m_state;
    QLabel* m_validation;
    QPushButton* m_read;
    QPushButton* m_edit;
    QPlainTextEdit* m_readView;
    QWidget* m_editArea;
    QPlainTextEdit* m_rawEditor;
    QLabel* m_saveMessage;
    QWidget* m_unreadable;
    QLabel* m_unreadableText;
    QPushButton* m_save;
    QWidget* m_formNote;
    QWidget* m_blocks;
    QVBoxLayout* m_blocksLayout;
    QWidget* m_sourceBlock = nullptr;
    QWidget* m_testsBlock = nullptr;
};
