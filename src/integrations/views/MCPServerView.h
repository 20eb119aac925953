#pragma once

#include "core/Sleeper.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class CommandBox;
class IntegrationCard;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;

// The "MCP Server" page: connects AI coding tools to this computer's Runners. It installs the
// MCP script each time it is shown, with the local API secret in the file beside it that the
// script reads, shows that secret ("API token": masked, with reveal, copy and regenerate),
// shows and copies the setup command of Claude Code and Codex and the configuration block of
// OpenCode (none of which carries the secret), and lists the tools the script offers.
class MCPServerView final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        bool hostingReady = false;
        // The account's public address, when it has one.
        std::optional<QString> publicURL;
        // The secret in use, read once when the page is made.
        std::function<QString()> currentSecret;
        // Makes a new secret (restarting a running machine with it) and answers it.
        std::function<QString()> rotateSecret;
        QString resourceFolder;     // where the script ships
        QString applicationSupport; // where it is installed
        core::Sleeper* sleeper = nullptr; // the copied marks' waits; required
    };

    static constexpr auto copiedFor = std::chrono::milliseconds(1500);
    static constexpr auto rotatingFor = std::chrono::milliseconds(1400);
    static const QString loopbackAPIBase; // "http://127.0.0.1:5175"

    explicit MCPServerView(Dependencies dependencies, QWidget* parent = nullptr);

    void setHostingReady(bool ready);
    void setPublicURL(const std::optional<QString>& publicURL);

    // The address the texts carry: the public form of the account's address, else loopback.
    QString apiBase() const;
    const QString& secret() const { return m_secret; }
    const QString& scriptPath() const { return m_scriptPath; }
    bool scriptInstalled() const { return m_scriptInstalled; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct CopyTarget {
        QPushButton* button = nullptr;
        bool copied = false;
        QString text, copiedText; // labels
        bool withSymbols = true;
    };

    QWidget* makeHeader();
    IntegrationCard* makeTokenCard();
    IntegrationCard* makeClaudeCodeCard();
    IntegrationCard* makeCommandCard(const QString& title, const QString& intro,
                                     const QString& objectPrefix, CopyTarget& target);
    IntegrationCard* makeToolsCard();
    void installScript();
    // Puts the secret in use where the script reads it.
    void writeSecretFile();
    void copy(CopyTarget& target, const QString& text);
    void confirmRotate();
    void rotate();
    void refresh();

    Dependencies m_dependencies;
    core::Sleeper& m_sleeper;
    QString m_scriptPath;
    bool m_scriptInstalled = false;
    QString m_secret;
    bool m_showToken = false;
    bool m_rotating = false;

    CopyTarget m_copyToken, m_copyClaude, m_copyCodex, m_copyOpenCode, m_copyURL, m_copySecret;

    IntegrationCard* m_startCard = nullptr;
    QLineEdit* m_tokenField = nullptr;
    QPushButton* m_revealButton = nullptr;
    QPushButton* m_rotateButton = nullptr;
    QMessageBox* m_confirmation = nullptr;
    CommandBox* m_claudeCommand = nullptr;
    CommandBox* m_codexCommand = nullptr;
    CommandBox* m_openCodeCommand = nullptr;
    QWidget* m_signInHint = nullptr;
    QWidget* m_scriptWarning = nullptr;
    QWidget* m_secretFileWarning = nullptr;
    QString m_secretFileError; // why the secret's file could not be written, if it could not
};
