#pragma once

#include "APIBridge.h"
#include "ConsoleBuffer.h"
#include "GuestProvisioner.h"
#include "OstrelSecret.h"
#include "Provisioning.h"
#include "RuntimeProvisioning.h"
#include "RuntimeStatusText.h"
#include "VMController.h"

#include "core/CancelToken.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class BucketAPIClient;
class QNetworkAccessManager;

namespace core {
class ProcessRunner;
class Sleeper;
} // namespace core

namespace platform {
class Preferences;
}

namespace storage {
class EncryptedSpace;
class MoveGuard;
class RunnerDataFolder;
} // namespace storage

namespace hosting {

class SerialLogSink;

// What the runtime model runs on. Required: secret, dataFolder, encryptedSpace, sleeper,
// preferences, hostMemoryBytes, controller.backend and controller.clock, and provisioningTools'
// log, processes and sleeper; every other member has a default for the application.
struct RuntimeModelEnvironment {
    // The local API secret of the process, written for the guest at every start and rotated
    // on request.
    std::shared_ptr<OstrelSecret::Resolver> secret;
    // The Runners' data folder, shared into the machine at every start (read then, so a moved
    // folder counts from the next start), and its move guard: no start while the Runner store
    // moves. Must outlive the model.
    storage::RunnerDataFolder* dataFolder = nullptr;
    // The encrypted Runner space, unlocked before provisioning and at every start. Must outlive
    // the model.
    storage::EncryptedSpace* encryptedSpace = nullptr;
    // Handed to every controller the model makes; its backend is required.
    VMControllerEnvironment controller;
    // The debounce and retry waits of the terminal-size push; required, must outlive the model.
    core::Sleeper* sleeper = nullptr;
    // The loopback port of the local API (bridge and terminal-size push).
    quint16 apiHostPort = OstrelConfig::apiHostPort;
    // The local API's address for the model's own requests (the terminal size);
    // "http://127.0.0.1:<apiHostPort>/" when none (tests point it at a server of their own).
    std::optional<QUrl> localAPIURL;
    // Read for the memory at every start; required.
    const platform::Preferences* preferences = nullptr;
    // The host's physical memory; required.
    std::function<std::uint64_t()> hostMemoryBytes;
    // The folder that holds "Velmora Volumes"; the user's documents folder when none.
    std::optional<QString> documents;
    // First-run provisioning's session (the model's own when null), process runner (required),
    // sleeper (required) and setup log (required; the model's refusals go there too). Its cancel token is replaced by the provisioning's own.
    GuestProvisioner::Tools provisioningTools;
    // Where the guest image's manifest is fetched; GuestProvisioner::manifestURL() when none.
    std::optional<QUrl> manifestURL;
    // The application's resource folder; RuntimeProvisioning::bundleResourceFolder() when none.
    std::optional<QString> bundleResources;
};

// The run of the Linux virtual machine, as the screens see it: starts the machine through a
// fresh VMController after a fixed series of checks, stops it with a grace period that grows
// with the running docker Runners, applies a new local API secret by restarting, and is the
// console's source (status lines, serial output until the console shell is ready, shell output;
// keystrokes and the terminal size go the other way). Owns the first-run provisioning, whose
// state it shows as `provisioning`. Lives on the GUI thread.
class RuntimeModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString stateText READ stateText NOTIFY stateTextChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(
        std::optional<QString> securityWarning READ securityWarning NOTIFY securityWarningChanged)
    Q_PROPERTY(
        std::optional<int> appliedMemoryGB READ appliedMemoryGB NOTIFY appliedMemoryGBChanged)
    Q_PROPERTY(bool shellReady READ shellReady NOTIFY shellReadyChanged)
    Q_PROPERTY(std::optional<QString> serialLogPath READ serialLogPath NOTIFY serialLogPathChanged)
    Q_PROPERTY(hosting::Provisioning provisioning READ provisioning NOTIFY provisioningChanged)

public:
    using Feed = std::function<void(const QString&)>;
    using Reset = std::function<void()>;

    struct TerminalSize {
        int columns = 0;
        int rows = 0;
        bool operator==(const TerminalSize&) const = default;
    };

    static constexpr qsizetype preAttachLimit = 100'000; // user-perceived characters
    static constexpr int minColumns = 20, maxColumns = 400, minRows = 5, maxRows = 200;
    static constexpr int resizeAttempts = 8;

    static inline const QString guestEnvOverridesFileName =
        QStringLiteral("guest-env-overrides.js");

    // The two explicit folders come from "TARNWICK_GUEST_DIR" and "TARNWICK_SOURCE_DIR"; none
    // (or empty) means the default place. The data folder is the environment's.
    RuntimeModel(const std::optional<QString>& guestDir, const std::optional<QString>& sourceDir,
                 RuntimeModelEnvironment environment = {}, QObject* parent = nullptr);
    ~RuntimeModel() override;

    const QString& stateText() const { return m_stateText; }
    bool isRunning() const { return m_isRunning; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QString>& securityWarning() const { return m_securityWarning; }
    const std::optional<int>& appliedMemoryGB() const { return m_appliedMemoryGB; }
    bool shellReady() const { return m_shellReady; }
    const std::optional<QString>& serialLogPath() const { return m_serialLogPath; }
    // The state of the first-run provisioning; `provisioningChanged` follows it.
    const Provisioning& provisioning() const { return m_provisioningUnit->provisioning(); }
    // What the setup screen observes.
    RuntimeProvisioning& provisioningUnit() const { return *m_provisioningUnit; }
    // Puts the guest service's code and the guest image in place (see RuntimeProvisioning).
    // Never throws; the outcome is the new `provisioning`.
    QCoro::Task<void> ensureProvisioned();

    const QString& guestDir() const { return m_guestDir; }
    // The data folder as it stands now.
    QString dataDir() const;
    const QString& sourceDir() const { return m_sourceDir; }
    const QString& backupDir() const { return m_backupDir; }

    // The objects of the environment that others share.
    OstrelSecret::Resolver& secret() const { return *m_environment.secret; }
    const SetupLog& setupLog() const { return *m_environment.provisioningTools.log; }
    storage::MoveGuard& moveGuard() const;
    storage::RunnerDataFolder& dataFolder() const { return *m_environment.dataFolder; }
    storage::EncryptedSpace& encryptedSpace() const { return *m_environment.encryptedSpace; }
    std::uint64_t hostMemoryBytes() const { return m_environment.hostMemoryBytes(); }

    // Counts the docker Runners that run; installed by the application (0 until then).
    void setDockerRunnersRunningProvider(std::function<int()> provider);

    // A controller is held and its machine exists (asks the controller's queue and waits).
    bool hasActiveMachine() const;
    // hasActiveMachine() and the status line does not say it is stopping.
    bool canStop() const;

    // Unlocks a configured encrypted Runner space, then runs the start checks and, when all
    // pass, starts a new controller, which reports the machine's way up through the observed
    // fields. Nothing to await: it returns at once (at once done when no unlock has to wait).
    void start();
    // Stops the held machine within the docker-scaled grace period; the answer tells whether
    // the application may quit. The stop is under way (the status line says so) when the call
    // returns, awaited or not. `dockerRunnersRunning` defaults to the installed provider's
    // count.
    QCoro::Task<bool> stop(std::optional<int> dockerRunnersRunning = std::nullopt);
    // Makes a new local API secret, restarts an active machine so the guest gets it, and
    // returns it at once.
    QString rotateSecret();

    // Console: the view's feed and reset (the buffered text goes to the feed once), the user's
    // keystrokes, the view's size, and clearing.
    void attachTerminal(Feed feed, Reset reset);
    void sendConsole(const QString& text);
    void resizeConsole(int columns, int rows);
    void clearConsole();

    // Sets the security warning when the secret could not be saved to the keyring.
    void surfaceSecretPersistenceWarningIfNeeded();

    // Writes the guest's secret file into `folder` (0600 from the start); false on failure,
    // with the reason in `error` when given.
    static bool writeGuestEnvOverrides(const QString& folder, const QString& secret,
                                       QString* error = nullptr);
    static QString guestEnvOverridesContent(const QString& secret);
    // The guest folder: the given one when it holds the images, else the application's own
    // ("Tarnwick/guest-build" in the data folder) when it does, else the given one, else the own.
    static QString resolveGuestDir(const std::optional<QString>& explicitValue);

signals:
    void stateTextChanged(const QString& stateText);
    void isRunningChanged(bool isRunning);
    void lastErrorChanged(const std::optional<QString>& lastError);
    void securityWarningChanged(const std::optional<QString>& securityWarning);
    void appliedMemoryGBChanged(const std::optional<int>& appliedMemoryGB);
    void shellReadyChanged(bool shellReady);
    void serialLogPathChanged(const std::optional<QString>& serialLogPath);
    void provisioningChanged(const hosting::Provisioning& provisioning);

private:
    void setStateText(const QString& text);
    void setIsRunning(bool running);
    void setLastError(const std::optional<QString>& error);
    void setSecurityWarning(const std::optional<QString>& warning);
    void setAppliedMemoryGB(std::optional<int> gb);
    void setShellReady(bool ready);
    void setSerialLogPath(const std::optional<QString>& path);

    // A start that cannot happen: the error and status for the screens, the console line, and
    // an entry in the setup log with `detail` (the system's reason) when there is one.
    void refuse(const QString& error, const std::optional<QString>& state, const QString& line,
                const QString& detail = {});
    void writeConsoleLine(const QString& line);
    void emitText(const QString& text);
    void closeSerialSink();
    // The start's checks and launch once the encrypted space has been unlocked (or found
    // unconfigured, mounted or unavailable).
    static QCoro::Task<void> startAfterUnlock(QPointer<RuntimeModel> self, quint64 attempt);
    void startUnlocked();
    void installCallbacks(const std::shared_ptr<VMController>& controller,
                          const std::shared_ptr<SerialLogSink>& sink);
    void onState(const std::weak_ptr<VMController>& reporter, const VMState& state);
    void onShellReadyChanged(const std::weak_ptr<VMController>& reporter, bool ready);
    // A stop, then a start when the model is still there.
    static QCoro::Task<void> restart(QPointer<RuntimeModel> model);
    void scheduleTerminalResize();
    void cancelTerminalResize();
    static QCoro::Task<void> runTerminalResize(QPointer<RuntimeModel> model, TerminalSize size,
                                               core::CancelToken token);

    RuntimeModelEnvironment m_environment;
    QNetworkAccessManager* m_network = nullptr;
    // The guest client of the model's own requests, over m_network.
    std::unique_ptr<BucketAPIClient> m_localAPI;

    QString m_stateText = RuntimeStatusText::stopped;
    bool m_isRunning = false;
    std::optional<QString> m_lastError;
    std::optional<QString> m_securityWarning;
    std::optional<int> m_appliedMemoryGB;
    bool m_shellReady = false;
    std::optional<QString> m_serialLogPath;
    QString m_guestDir, m_sourceDir, m_backupDir;
    std::function<int()> m_dockerRunnersRunningProvider = [] { return 0; };
    std::unique_ptr<RuntimeProvisioning> m_provisioningUnit;

    std::shared_ptr<VMController> m_controller;
    std::shared_ptr<SerialLogSink> m_serialLogSink;
    // The start waiting for the encrypted space's unlock (0: none), counted from 1.
    quint64 m_startAttempt = 0;
    quint64 m_pendingStart = 0;

    Feed m_terminalFeed;
    Reset m_terminalReset;
    ConsoleBuffer m_preAttachBuffer{preAttachLimit};
    std::optional<TerminalSize> m_terminalSize;
    std::optional<core::CancelToken> m_terminalResizeTask;
};

} // namespace hosting
