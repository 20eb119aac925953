#pragma once

#include "CavrelErrors.h"

#include "core/ProcessRunner.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

namespace platform {
class Desktop;
}

// Installs the design tool Cavrel from its source repository into a folder of the user's,
// builds its dependencies with its own package manager, starts it on two loopback ports and
// installs the Velmora deploy plugin into it. Everything it does to the tool runs as a child
// process of git, node or pnpm (by absolute path, from the search folders) on the process
// runner it is given; what the tool's state is comes from the file system, read on every call.
//
// The source is cloned from the configured repository and checked out at the pinned commit
// (both build settings); no code of the checkout runs until HEAD is that commit.
class CavrelSourceInstall final {
public:
    struct Settings {
        QString applicationSupport; // the checkout is <applicationSupport>/Cavrel/cavrel-src
        QString caches;             // the package manager's cache: <caches>/node/corepack/v1
        QString resourceFolder;     // the application's resources (the plugin's source)
        QString repoURL;
        QString pinnedCommit; // a full 40-digit commit id
        quint16 daemonPort = 51970;
        quint16 webPort = 51971;
        // Where the tools are looked for, in order; the first when none has it.
        QStringList searchPaths{QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")};
        // Put in front of the inherited PATH of every command.
        QString pathPrefix = QStringLiteral("/usr/local/bin:");
        // The inherited PATH; the application's own when not set.
        std::optional<QString> inheritedPath;
    };

    // The build's settings over the user's folders.
    static Settings standardSettings();

    static constexpr const char* pluginId = "deploy-velmora-static";
    static const QStringList essentialWorkingTreeFiles; // "package.json", "pnpm-workspace.yaml"
    static const QStringList prerequisiteTools;         // "git", "node", "pnpm"

    // Phases of an install, in the order they may come.
    static const QString downloadPhase;
    static const QString restorePhase;
    static const QString dependenciesPhase;

    CavrelSourceInstall(Settings settings, core::ProcessRunner& processes);

    const Settings& settings() const { return m_settings; }

    QString appSupportDir() const;
    QString installDirectory() const;
    QString cliPath() const;
    QString pluginDataPath() const;
    QString daemonURL() const;
    // <resourceFolder>/deploy-velmora-static, or empty without a resource folder.
    QString bundledPluginSourcePath() const;

    // File-system state, read now.
    bool isCloned() const;
    bool isWorkingTreeComplete() const;
    bool isCLIBuilt() const;
    bool isPluginInstalled() const;
    QStringList missingPrerequisites() const;
    // Whether this build names the repository and commit a first install clones.
    bool namesRepository() const;
    static QStringList missingPrerequisites(const std::function<bool(const QString&)>& fileExists,
                                            const QStringList& searchPaths);
    static bool isInstalled(bool cloned, bool treeComplete) { return cloned && treeComplete; }
    static bool needsRepair(bool cloned, bool treeComplete) { return cloned && !treeComplete; }

    // The command shown to the user that installs one tool.
    static QString installCommand(const QString& tool);

    using PhaseHandler = std::function<void(const QString&)>;

    // Clones (or repairs) the checkout and installs its dependencies. Throws CavrelInstallError.
    QCoro::Task<QString> install(QStringList missing, bool cloned, bool treeComplete,
                                 PhaseHandler onPhase = {});
    // Starts the tool from the checkout; once more after a stop when a stale earlier run is in
    // the way. Throws CavrelInstallError (startFailed).
    QCoro::Task<QString> start();
    // Stops the tool (its failure ignored), then starts it.
    QCoro::Task<QString> restart();
    // Stops the tool; never fails.
    QCoro::Task<void> stop();

    // The plugin commands. Throw CavrelPluginError.
    QCoro::Task<QString> installPlugin(bool cloned, bool treeComplete, bool cliBuilt);
    QCoro::Task<QString> verifyPluginInstall(bool cloned, bool treeComplete, bool cliBuilt);
    QCoro::Task<QString> removePlugin(bool cloned, bool treeComplete, bool cliBuilt);

    // Stops the tool and moves the checkout to the Trash. Throws CavrelRemoveError.
    QCoro::Task<void> removeCheckout(bool cloned, platform::Desktop& desktop);

private:
    enum class PluginCommand { install, verify, remove };
    QCoro::Task<QString> pluginCommand(PluginCommand command, bool cloned, bool treeComplete,
                                       bool cliBuilt);
    // The tool `arguments` begin with, with the rest; the merged output, or CavrelCommandError.
    QCoro::Task<QString> run(QString title, QStringList arguments, QString workingDirectory,
                             std::chrono::milliseconds timeLimit);
    QCoro::Task<QString> startOnce();
    QStringList pluginArguments(PluginCommand command, const QString& source) const;
    QString existingPluginSource() const;
    // Throws with the text of `kind` when HEAD of the checkout is not the pinned commit.
    QCoro::Task<void> checkPinnedCommit(CavrelInstallError::Kind kind);
    core::ToolRun request(QString title, QStringList arguments, QString workingDirectory,
                          std::chrono::milliseconds timeLimit) const;

    Settings m_settings;
    core::ProcessRunner& m_processes;
};
