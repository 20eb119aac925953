#pragma once

#include "AccountStoredItems.h"
#include "VelmoraModel.h"

#include "account-client/VelmoraService.h"
#include "core/CancelToken.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QTime>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct BucketSummary;

namespace core {
class Sleeper;
}

namespace platform {
class Preferences;
}

// The cloud account as this application keeps it: the sign-in stage, the public link, the
// account fields, the activity log, the mailbox and the default port, over one VelmoraService.
//
// Six fields (stage, account id and e-mail, link, activity, last project name) are kept as one
// snapshot in the preferences under the storage key and restored at construction; secrets never
// enter it (the account credential lives in the keyring, the pending sign-in in memory only).
// A stage change is written to the snapshot before its observers hear of it. A snapshot that
// cannot be read is set aside under `<key>.unreadable`, the reason goes to the system log and
// the account starts signed out.
//
// User actions run through `run`: `busy` while they run, "▶ label" and, on failure, the error
// stage, `lastError` and "✕ label: text". No action passes a failure to its caller. Activity
// lines never hold an e-mail address or a token in clear.
class LiveVelmoraModel final : public VelmoraModel {
    Q_OBJECT
public:
    // The keys as AccountStoredItems.h declares them.
    static inline const QString defaultStorageKey = accountSnapshotSetting().key;
    static inline const QString liveAppBackendOnKey = liveAppBackendOnSetting().key;
    static inline const QString liveAppSentDockerKey = liveAppSentDockerSetting().key;
    static constexpr int activityLimit = 40;

    // Where a snapshot that could not be read is kept.
    static QString unreadableKey(const QString& storageKey)
    {
        return unreadableAccountSnapshotSetting(storageKey).key;
    }

    // `defaults` and `sleeper` (the waits of the mailbox poll and the Live App checks) must
    // outlive the model. No storage key: nothing is read or written.
    LiveVelmoraModel(std::shared_ptr<VelmoraService> service, std::optional<QString> storageKey,
                     platform::Preferences& defaults, core::Sleeper& sleeper,
                     QObject* parent = nullptr);
    ~LiveVelmoraModel() override;

    // The local time of activity lines; the wall clock when empty.
    void setTimeOfDay(std::function<QTime()> timeOfDay) { m_timeOfDay = std::move(timeOfDay); }

    VelmoraService& service() const { return *m_service; }
    const std::optional<QString>& storageKey() const { return m_storageKey; }

    // The state.
    VelmoraStage stage() const override { return m_stage; }
    std::optional<QString> accountId() const override { return m_accountId; }
    const std::optional<QString>& accountEmail() const { return m_accountEmail; }
    std::optional<VelmoraLink> link() const override { return m_link; }
    bool busy() const override { return m_busy; }
    std::optional<QString> lastError() const override { return m_lastError; }
    QStringList activity() const override { return m_activity; }
    std::optional<bool> connectionLive() const override { return m_connectionLive; }
    std::optional<QString> lastProjectName() const override { return m_lastProjectName; }
    std::optional<VelmoraDefaultPort> defaultPortSelection() const override
    {
        return m_defaultPortSelection;
    }
    std::optional<QString> defaultPortError() const override { return m_defaultPortError; }
    std::optional<ProjectEmail> projectEmail() const override { return m_projectEmail; }
    bool emailBusy() const override { return m_emailBusy; }
    std::optional<QString> emailError() const override { return m_emailError; }
    bool terminalAccessGranted() const override { return m_terminalAccessGranted; }
    std::optional<LiveAppSyncReport> liveAppSync() const override { return m_liveAppSync; }
    std::optional<bool> liveAppFailbackPending() const override { return m_liveAppFailbackPending; }
    QList<LiveAppStandbyTest> standbyResults() const override { return m_standbyResults; }
    bool testingStandby() const override { return m_testingStandby; }
    bool standbyVerifying() const override { return m_standbyVerifying; }
    bool settingForcedFailover() const override { return m_settingForcedFailover; }
    bool backupProtected() const override { return m_backupProtected; }

    // Derived values.
    QString statusText() const override;
    bool isGreen() const override;
    bool hasPendingAppleAuthorization() const;
    bool hasPendingSignIn() const override { return hasPendingAppleAuthorization(); }
    bool connectionDown() const override;
    bool isOnline() const override;
    bool canUseProjectEmail() const { return m_link.has_value(); }

    // Project names the account service makes up ("u" + 12 or "app" + 8 lower-case hex digits).
    static bool isPlaceholderProjectName(const QString& name);
    // The first host label of a public address without its "-on" ending.
    static std::optional<QString> projectName(const QString& publicURL);
    // The text an activity line keeps of `message`: e-mail addresses and tokens masked.
    // The message with e-mail addresses shortened and credentials masked: the `secrets` given
    // (the values this computer holds), bearer credentials, secrets in an address's parameters
    // and tokens of the shapes known by their prefix. Identifiers are never masked.
    static QString redacted(const QString& message, const QStringList& secrets = {});

    // Sign-in and the public link.
    void beginAppleSignIn(AppleAuthorization authorization) override;
    void beginAppleWebSignIn(AppleWebSession session) override;
    void reportAppleSignInFailure(QString message) override;
    QCoro::Task<> completeSignIn(QString project, bool connectAfterProvisioning) override;
    QCoro::Task<> completeAppleSignIn(QString project, bool connectAfterProvisioning);
    QCoro::Task<> completeAppleWebSignIn(QString project, bool connectAfterProvisioning);
    QCoro::Task<> renameProject(QString name);
    QCoro::Task<> createAccount(QString email);
    QCoro::Task<> createOrLogin(QString email, QString project);
    QCoro::Task<> createAndConnect(QString project);
    QCoro::Task<> refresh() override;
    QCoro::Task<> refreshUnasked() override;
    QCoro::Task<> connect() override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> retire() override;
    QCoro::Task<> signOut() override;
    void reset();
    QCoro::Task<bool> publishPublicHostToGuest() override;

    // The project mailbox, ports and the default port.
    QCoro::Task<> refreshProjectEmail() override;
    QCoro::Task<> pollProjectEmailUntilReady(std::chrono::milliseconds interval,
                                             int maxAttempts) override
    {
        return pollProjectEmailUntilReady(interval, maxAttempts, core::CancelToken{});
    }
    QCoro::Task<> pollProjectEmailUntilReady(std::chrono::milliseconds interval, int maxAttempts,
                                             core::CancelToken token);
    QCoro::Task<> enableProjectEmail() override;
    QCoro::Task<> resetProjectEmailPassword() override;
    QCoro::Task<> publishProjectEmailToGuest();
    // Throws the account's error (LiveVelmoraError) when no port could be reserved.
    QCoro::Task<RunnerReservedPort> reservePort(qint64 containerPort, QString proto,
                                                QString label) override;
    QCoro::Task<bool> releasePort(qint64 port, QString proto) override;
    QCoro::Task<> refreshDefaultPort() override;
    // Both return at once and finish on their own.
    void setDefaultPort(const VelmoraLink& link, const BucketSummary& bucket, qint64 port) override;
    void clearDefaultPort(const VelmoraLink& link) override;

    // Upkeep while hosting runs (LiveVelmoraModelUpkeep.cpp). A refusal of the stored sign-in
    // (HTTP 401) met by any of it, or by the Live App and backup work, signs the window out as
    // an action's refusal does.
    QCoro::Task<> pollConnection() override;
    QCoro::Task<> reapplyConnectionIfGuestLostIt();
    QCoro::Task<> syncGuestCodeIfStale(std::optional<QString> appVersion) override;
    QCoro::Task<> refreshTerminalAccess() override;
    // Hosting became ready: runs the launch work once per start of hosting, however many
    // windows report it; onOstrelStopping lets the next start run it again.
    QCoro::Task<> onOstrelBecameReady(bool anyLiveAppOn, bool hasDocker,
                                      LiveAppRunners liveAppRunners) override;
    int launchReconciliations() const { return m_launchReconciliations; }
    // The guest code wait: at most this many version reads after the reload, this far apart.
    static constexpr int guestCodeChecks = 24;
    static constexpr std::chrono::milliseconds guestCodeCheckPause{750};

    // Live App (LiveVelmoraModelLiveApp.cpp).
    QCoro::Task<> setLiveApp(QString bucketId, bool enabled, bool anyLiveAppOn, bool hasDocker,
                             LiveAppRunners liveAppRunners) override;
    QCoro::Task<> reconcileLiveAppOnLaunch(bool anyLiveAppOn, bool hasDocker,
                                           LiveAppRunners liveAppRunners);
    // Hands the Live App Runners to the fallback (both failback gates set). Returns when that
    // work ended or after stoppingWorkLimit, whichever comes first; the work then finishes on
    // its own. Also lets the next start of hosting run the launch work again.
    QCoro::Task<> onOstrelStopping(bool anyLiveAppOn, LiveAppRunners liveAppRunners) override;
    QCoro::Task<> stoppingWorkSettled() override;
    QCoro::Task<> setForcedFailover(bool forced) override;
    QCoro::Task<> testLiveAppStandby() override;
    QCoro::Task<> refreshLiveAppSync() override;
    QCoro::Task<> refreshLiveAppFailbackPending() override;
    QCoro::Task<QStringList> liveAppBlockingVars(QString bucketId) override;
    // The verification after staging: probes, and the pause between two (on the sleeper).
    void setStandbyVerifyAttempts(int attempts) { m_standbyVerifyAttempts = attempts; }
    void setStandbyVerifyDelay(std::chrono::milliseconds delay) { m_standbyVerifyDelay = delay; }
    // The Runner ids last staged on the fallback, in id order.
    const QStringList& liveAppStagedRunnerIds() const { return m_liveAppStagedRunnerIds; }
    bool hasLiveAppSidecar() const { return m_liveAppSidecar.has_value(); }

    // Backups (LiveVelmoraModelBackup.cpp).
    QCoro::Task<> runBackup(QString bucketId, bool enabled) override;
    QCoro::Task<bool> recoverAndRestore(QString phrase) override;
    QCoro::Task<> restoreFromBackup() override;
    QCoro::Task<> restoreOnSignInIfFleetEmpty(bool fleetIsEmpty);
    QCoro::Task<> reportTemplateRun(QString templateId, bool ok) override;
    // The encrypted Runner space's recovery phrase (its 8 words, as the keyring holds them; the
    // key is derived from them however they are joined), read once per backup; none: no space
    // or no stored passphrase. Without a source the recovery key is not backed up.
    using RecoveryPhraseSource = std::function<QCoro::Task<std::optional<QString>>()>;
    void setRecoveryPhraseSource(RecoveryPhraseSource source)
    {
        m_recoveryPhrase = std::move(source);
    }
    BackupKeyProblem backupKeyProblem() const override { return m_backupKeyProblem; }
    std::optional<QString> recoveryFailure() const override { return m_recoveryFailure; }
    QCoro::Task<> startNewBackupKey() override;
    void allowReplacingDamagedBackupKey() override;
    // This computer's backup key as only the user may change it: a new key made at their word,
    // and leave to replace a keyring item that holds none. Without it neither is offered.
    struct BackupKeyControl {
        std::function<QCoro::Task<>()> makeNewKey;
        std::function<void()> allowReplacingDamagedKey;
    };
    void setBackupKeyControl(BackupKeyControl control) { m_backupKeys = std::move(control); }

    // Puts a time-stamped line at the top of the activity log (at most activityLimit lines).
    void log(const QString& message);
    // Writes the snapshot.
    void persist();

private:
    using Work = std::function<QCoro::Task<>()>;
    // The action wrapper; an action the user did not ask for has no line of its start.
    QCoro::Task<> run(QString label, Work work, bool asked = true);
    void restore();
    // A refused precondition: the text in lastError and a "✕ " line.
    void refuse(const QString& text);
    // The link stored with `lastCheck`, the stage and the log line of a checked connection.
    QCoro::Task<> applyAndProbe(VelmoraLink link);
    void adoptSignedInLink(const VelmoraLink& link);
    // The work of the actions above, each run by `run`.
    QCoro::Task<> appleSignInWork(AppleAuthorization authorization, QString name,
                                  bool connectAfterProvisioning);
    QCoro::Task<> webSignInWork(AppleWebSession session, QString name,
                                bool connectAfterProvisioning);
    QCoro::Task<> renameWork(VelmoraLink link, QString name);
    QCoro::Task<> createAccountWork(QString email);
    QCoro::Task<> createAndConnectWork(QString project);
    QCoro::Task<> refreshWork(VelmoraLink link);
    QCoro::Task<> connectWork(VelmoraLink link);
    QCoro::Task<> disconnectWork();
    QCoro::Task<> retireWork(VelmoraLink link);
    QCoro::Task<> signOutWork();
    QCoro::Task<> changeMailbox(bool regenerate);
    QCoro::Task<> sendDefaultPort(VelmoraLink link, QString peerId, qint64 port);
    QCoro::Task<> sendClearDefaultPort(VelmoraLink link);
    core::Sleeper& sleeper() const;

    // The stored sign-in was refused: the window signs out and says why (label: the action's).
    void signOutRefusedSession(const QString& label, const QString& failure);
    // Signs out when `error` is a refusal of the stored sign-in; answers whether it was.
    bool signOutIfRefused(const std::exception& error, const QString& label);
    // Runs again the backup that waited for the user's word on the backup key.
    void resumeWaitingBackup();
    // Live App failure texts: set (and logged after "✕ "), and cleared only when they are one.
    void setLiveAppError(const QString& text);
    void clearLiveAppError();

    // Connection upkeep.
    QCoro::Task<> recoverFromReconnectIfNeeded();
    // Live App.
    QCoro::Task<> reconcileLiveApp();
    QCoro::Task<bool> provisionLiveApp(bool on, bool docker, VelmoraLink link);
    QCoro::Task<bool> takeOverLiveApp(bool on, LiveAppRunners runners, QStringList ids,
                                      VelmoraLink link);
    QCoro::Task<bool> runFailbackBeforeTakeover(LiveAppSidecar sidecar, LiveAppRunners runners,
                                                VelmoraLink link);
    QCoro::Task<bool> stageRunnersAfterEnable(LiveAppSidecar sidecar, LiveAppRunners runners,
                                              VelmoraLink link);
    static QCoro::Task<> verifyStandbyAfterStage(QPointer<LiveVelmoraModel> self,
                                                 LiveAppSidecar sidecar, QStringList runnerIds);
    struct StoppingWork;
    static QCoro::Task<> failOverOnStop(QPointer<LiveVelmoraModel> self,
                                        std::shared_ptr<StoppingWork> work, LiveAppRunners runners,
                                        VelmoraLink link);
    static QCoro::Task<> endAfterLimit(core::Sleeper& sleeper, std::shared_ptr<StoppingWork> work);
    QCoro::Task<> returnToThisComputer(VelmoraLink link);
    QCoro::Task<> forceFailover(VelmoraLink link);

    // Every field write goes through write(): an equal value is stored silently, a different
    // one is reported once the current step has settled (see Step), a stage change only after
    // the snapshot holds it.
    enum Field : quint32 {
        stageField = 1u << 0,
        accountIdField = 1u << 1,
        accountEmailField = 1u << 2,
        linkField = 1u << 3,
        busyField = 1u << 4,
        lastErrorField = 1u << 5,
        activityField = 1u << 6,
        connectionLiveField = 1u << 7,
        lastProjectNameField = 1u << 8,
        defaultPortSelectionField = 1u << 9,
        defaultPortErrorField = 1u << 10,
        projectEmailField = 1u << 11,
        emailBusyField = 1u << 12,
        emailErrorField = 1u << 13,
        terminalAccessField = 1u << 14,
        liveAppSyncField = 1u << 15,
        pendingField = 1u << 16,
        liveAppFailbackPendingField = 1u << 17,
        standbyResultsField = 1u << 18,
        testingStandbyField = 1u << 19,
        standbyVerifyingField = 1u << 20,
        settingForcedFailoverField = 1u << 21,
        backupProtectedField = 1u << 22,
        backupKeyProblemField = 1u << 23,
    };
    template <typename T> void write(T& member, T value, Field field)
    {
        if (member == value)
            return;
        member = std::move(value);
        m_dirty |= field;
        if (m_steps == 0)
            settle();
    }
    void settle();
    // Holds the reports of every write until the step ends, so that a step's writes (and the
    // snapshot) are complete before any observer looks.
    class Step {
    public:
        explicit Step(LiveVelmoraModel& model)
            : m_model(model)
        {
            ++m_model.m_steps;
        }
        ~Step()
        {
            if (--m_model.m_steps == 0)
                m_model.settle();
        }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

    private:
        LiveVelmoraModel& m_model;
    };

    std::shared_ptr<VelmoraService> m_service;
    std::optional<QString> m_storageKey;
    platform::Preferences& m_defaults;
    core::Sleeper& m_sleeper;
    std::function<QTime()> m_timeOfDay;

    VelmoraStage m_stage = VelmoraStage::signedOut;
    std::optional<QString> m_accountId;
    std::optional<QString> m_accountEmail;
    std::optional<VelmoraLink> m_link;
    bool m_busy = false;
    std::optional<QString> m_lastError;
    QStringList m_activity;
    std::optional<bool> m_connectionLive;
    std::optional<QString> m_lastProjectName;
    std::optional<VelmoraDefaultPort> m_defaultPortSelection;
    std::optional<QString> m_defaultPortError;
    std::optional<ProjectEmail> m_projectEmail;
    bool m_emailBusy = false;
    std::optional<QString> m_emailError;
    bool m_terminalAccessGranted = false;
    std::optional<LiveAppSyncReport> m_liveAppSync;
    std::optional<AppleAuthorization> m_pendingAppleAuthorization;
    std::optional<AppleWebSession> m_pendingWebSession;

    // The launch work of the current start of hosting has begun.
    bool m_launchWorkDone = false;
    int m_launchReconciliations = 0;

    // Connection upkeep.
    bool m_recoveringFromReconnect = false;
    // Live App: the desire, the guards, what was applied in this process and what was reported.
    bool m_desiredLiveApp = false;
    bool m_desiredHasDocker = false;
    LiveAppRunners m_desiredLiveAppRunners;
    bool m_reconcilingLiveApp = false;
    bool m_pendingFailback = false;
    // Hosting became ready: the next pass enables the fallback again (to learn its sidecar)
    // whatever the stored backend flag says. The flag itself keeps what the account last
    // accepted, so that a failed enable cannot hide a fallback that is still on from a release.
    bool m_reenableLiveApp = false;
    std::optional<LiveAppSidecar> m_liveAppSidecar; // its secret is never logged or shown
    QStringList m_liveAppStagedRunnerIds;
    std::optional<bool> m_liveAppFailbackPending;
    QList<LiveAppStandbyTest> m_standbyResults;
    bool m_testingStandby = false;
    bool m_standbyVerifying = false;
    bool m_settingForcedFailover = false;
    int m_standbyVerifyAttempts = 6;
    std::chrono::milliseconds m_standbyVerifyDelay{15'000};
    // The failover work of the last stop of hosting, while it runs.
    std::shared_ptr<StoppingWork> m_stopping;
    // Backups.
    RecoveryPhraseSource m_recoveryPhrase;
    bool m_backupProtected = false;
    BackupKeyControl m_backupKeys;
    BackupKeyProblem m_backupKeyProblem = BackupKeyProblem::none;
    // The Runner whose backup waits for the user's word on the key problem.
    std::optional<QString> m_backupWaiting;
    std::optional<QString> m_recoveryFailure;

    int m_steps = 0;
    bool m_settling = false;
    quint32 m_dirty = 0;
    bool m_reportedGreen = false;
    bool m_reportedPending = false;
    QString m_reportedStatus;
};
