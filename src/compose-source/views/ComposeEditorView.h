#pragma once

#include "ComposePanel.h"

#include "templates/DeployTemplate.h"

#include <QWidget>

#include <functional>
#include <optional>

class ConfigEditor;
class ComposeAIFix;
class ComposeEditorState;
class QComboBox;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SymbolView;

// The compose editor column: the panel selector, the button row (file picker, Templates,
// Revert, Fix with AI, Validate, Save), the banner, the monospaced text editor and the guest's
// findings, each error also marked at its line in the text. A compose file it cannot show is
// named with the reason in place of its text, with "Replace File" as the only way to Save.
class ComposeEditorView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultEditorMinHeight = 160;

    ComposeEditorView(ConfigEditor& editor, const ComposeFrameParts& frame, int editorMinHeight,
                      QWidget* parent = nullptr);

    void setEditorMinimumHeight(int height);
    QPlainTextEdit* textEdit() const { return m_text; }
    // The lines (from 1) marked as holding a finding, in order.
    QList<int> markedLines() const;
    // The open question before unsaved edits would go, or the template chooser; null when none.
    QDialog* openDialog() const { return m_dialog; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void syncText();
    void syncPicker();
    void syncBanner();
    void syncFindings();
    void syncButtons();
    void syncUnreadable();
    void pickFile(const QString& file);
    void openTemplateChooser();
    // Asks before unsaved edits go: "Discard Changes" runs `discard`, Cancel keeps the edits.
    // `informative` says what would replace them.
    void askToDiscard(const QString& informative, std::function<void()> discard);

    ConfigEditor& m_editor;
    ComposeEditorState& m_state;
    ComposeAIFix& m_aiFix;
    QComboBox* m_picker = nullptr;
    QPushButton* m_templates = nullptr;
    LibraryContext m_library;
    QPushButton* m_revert = nullptr;
    QPushButton* m_fix = nullptr;
    QWidget* m_fixSpinner = nullptr;
    QPushButton* m_validate = nullptr;
    QPushButton* m_save = nullptr;
    ComposeRoundedBox* m_banner = nullptr;
    SymbolView* m_bannerSymbol = nullptr;
    QLabel* m_bannerText = nullptr;
    ComposeRoundedBox* m_unreadable = nullptr;
    QLabel* m_unreadableText = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QScrollArea* m_findingsArea = nullptr;
    QWidget* m_findings = nullptr;
    QVBoxLayout* m_findingsLayout = nullptr;
    QList<int> m_markedLines;
    QDialog* m_dialog = nullptr;
    // A template chosen over unsaved edits, waiting for the library to close and the answer.
    std::optional<DeployTemplate> m_pendingTemplate;
    bool m_writingText = false;
};
