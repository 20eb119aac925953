#pragma once

#include "integrations/CavrelSourceInstall.h"

#include "core/Sleeper.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class IntegrationCard;
class QMessageBox;
class QVBoxLayout;

namespace platform {
class Desktop;
}

// The design tool's page: installs Cavrel from its source repository, starts, restarts and
// removes it (step 1), and installs its Velmora deploy plugin and connects it to this
// computer's guest API (step 2). It learns the tool's state from the file system only, reading
// it when the page is made, each time it is shown, on "Check again" and after the operations
// that change it.
class CavrelView final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        CavrelSourceInstall::Settings settings;
        core::ProcessRunner* processes = nullptr; // required
        platform::Desktop* desktop = nullptr;     // required: its Trash
        std::function<QString()> currentSecret;   // the local API secret in use
        QString connectionFilePath;               // the plugin's connection file
        core::Sleeper* sleeper = nullptr;         // the copied mark's wait; required
    };

    // Success (with a text to show, maybe empty) or a failure's description.
    struct Result {
        bool succeeded = false;
        QString text;
        // A failure for want of tools, which the prerequisites card tells from then on.
        bool missingTools = false;
        bool operator==(const Result&) const = default;
    };

    explicit CavrelView(Dependencies dependencies, QWidget* parent = nullptr);

    // The file-system state, as last read.
    const QStringList& missingPrereqs() const { return m_missingPrereqs; }
    bool cloned() const { return m_cloned; }
    bool installed() const { return m_installed; }
    bool needsRepair() const { return m_needsRepair; }
    bool pluginLooksInstalled() const { return m_pluginLooksInstalled; }
    bool credentialsLookConfigured() const { return m_credentialsLookConfigured; }
    const QString& installPhase() const { return m_installPhase; }
    double installProgressFraction() const;

    // Reads the file-system state again.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend struct CavrelViewActions;

    void render();
    QWidget* makePrereqContent();
    QWidget* makeAppContent();
    QWidget* makePluginContent();
    QWidget* makeInstallProgress(QWidget* parent);
    // What to say first when this build cannot install the tool; none when it can.
    QWidget* makeNoRepositoryNotice(QWidget* parent);
    QWidget* resultLabel(const std::optional<Result>& result, const QString& successText,
                         const QString& objectName, QWidget* parent);
    void replaceContent(IntegrationCard* card, QPointer<QWidget>& slot, QWidget* content);
    void confirm(QPointer<QMessageBox>& dialog, const QString& title, const QString& message,
                 const QString& action, const QString& objectName, void (CavrelView::*run)());

    // Operations: each sets its fields now and runs its work as a task of its own.
    void installAndLaunch();
    void launch();
    void restart();
    void installPlugin();
    void verifyInstall();
    void removePlugin();
    void removeApp();
    void copyCommand(const QString& tool);

    Dependencies m_dependencies;
    std::shared_ptr<CavrelSourceInstall> m_install;
    core::Sleeper& m_sleeper;

    QStringList m_missingPrereqs;
    std::optional<QString> m_copiedPrereq;
    bool m_cloned = false;
    bool m_installed = false;
    bool m_needsRepair = false;
    bool m_pluginLooksInstalled = false;
    bool m_credentialsLookConfigured = false;
    bool m_installingApp = false;
    QString m_installPhase;
    std::optional<Result> m_appInstallResult;
    bool m_launching = false;
    bool m_restarting = false;
    std::optional<Result> m_restartResult;
    bool m_installingPlugin = false;
    std::optional<Result> m_pluginResult;
    bool m_verifying = false;
    std::optional<Result> m_verifyResult;
    bool m_removingPlugin = false;
    std::optional<Result> m_removePluginResult;
    bool m_removingApp = false;
    std::optional<Result> m_removeAppResult;

    IntegrationCard* m_prereqCard = nullptr;
    IntegrationCard* m_appCard = nullptr;
    IntegrationCard* m_pluginCard = nullptr;
    QPointer<QWidget> m_prereqContent, m_appContent, m_pluginContent;
    QPointer<QMessageBox> m_confirmRemoveApp, m_confirmRemovePlugin;
};
