#pragma once

#include "assist/AIConfig.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class ConfigEditor;
class LLMClient;

// What the compose editor's AI fix goes through.
struct ComposeAIServices {
    // The configuration of each request (AIConfigResolver::resolveAIConfig in the application);
    // empty: AI is not set up.
    std::function<QCoro::Task<std::optional<AIConfig>>()> resolveAIConfig;
    // Sends the request; must outlive every request.
    const LLMClient* client = nullptr;
};

// The AI fix of the compose editor: sends the editor's text with the guest's findings on it to
// the configured AI vendor and puts the corrected text in the editor; Revert puts back the text
// as it was before the last fix. Nothing is written to disk.
//
// An editor part (ConfigEditor::part): it lives as long as the editor; an answer that comes
// after the editor has gone is dropped.
class ComposeAIFix final : public QObject {
    Q_OBJECT
public:
    static const QString needsSetupText;
    static const QString appliedText;
    static const QString revertedText;
    static const QString fileChangedText;

    explicit ComposeAIFix(ConfigEditor& editor);

    void setServices(ComposeAIServices services);

    bool aiFixing() const { return m_aiFixing; }
    // The text before the last fix, and the compose file it belongs to.
    struct Backup {
        QString file;
        QString text;
        bool operator==(const Backup&) const = default;
    };
    const std::optional<Backup>& composeFixBackup() const { return m_backup; }
    // Revert is offered while the editor shows the file the backup came from.
    bool canRevert() const;

    void runAIFix();
    void revertAIFix();

signals:
    void aiFixingChanged();
    void composeFixBackupChanged();

private:
    friend struct ComposeAIFixTasks;
    void setAIFixing(bool fixing);
    void setBackup(std::optional<Backup> backup);

    ConfigEditor& m_editor;
    ComposeAIServices m_services;
    bool m_aiFixing = false;
    std::optional<Backup> m_backup;
};
