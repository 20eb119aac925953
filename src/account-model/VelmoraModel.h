#pragma once

#include "account-client/AppleSignIn.h"
#include "account-client/LiveAppRunner.h"
#include "account-client/LiveAppSyncReport.h"
#include "account-client/ProjectEmail.h"
#include "account-client/VelmoraLink.h"
#include "account-client/VelmoraRecords.h"
#include "guest-api/RunnerReservedPort.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

struct BucketSummary;

// The cloud account as the main window, its hooks, its sheets and the account screens use it:
// this computer's public link and connection, the account's status and activity, the default
// port, the Live App report and fallback, terminal access, and the account work started from
// the hosting loop and the start-up sequence. Every operation reports its own failures in the
// account's state and never throws, except `reservePort`, which throws the account's error.
// Lives on the GUI thread; observed values notify only when they change.
class VelmoraModel : public QObject {
    Q_OBJECT
public:
    explicit VelmoraModel(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    ~VelmoraModel() override = default;

    // This computer's claimed public address; none until one is claimed.
    virtual std::optional<VelmoraLink> link() const = 0;
    // The account is connected and the link's connection has been applied.
    virtual bool isGreen() const = 0;
    virtual bool terminalAccessGranted() const = 0;
    virtual std::optional<LiveAppSyncReport> liveAppSync() const = 0;
    // The user signed in but has not named the project yet (a pending authorization or web
    // sign-in session).
    virtual bool hasPendingSignIn() const = 0;

    // What the sign-in sheet reads: where the account stands, whether an action runs, the text
    // of the last failure and the project name to offer again.
    virtual VelmoraStage stage() const = 0;
    virtual bool busy() const = 0;
    virtual std::optional<QString> lastError() const = 0;
    virtual std::optional<QString> lastProjectName() const = 0;

    // The sign-in sheet's actions: the outcome of the sign-in step (kept in memory until the
    // project is named), a failure to show, and the naming step.
    virtual void beginAppleSignIn(AppleAuthorization authorization) = 0;
    virtual void beginAppleWebSignIn(AppleWebSession session) = 0;
    virtual void reportAppleSignInFailure(QString message) = 0;
    virtual QCoro::Task<> completeSignIn(QString project, bool connectAfterProvisioning) = 0;

    // What the account screens read: the one-line status, the account id, the activity log
    // (newest first) and the tunnel as the guest last reported it (absent: not known).
    virtual QString statusText() const = 0;
    virtual std::optional<QString> accountId() const = 0;
    virtual QStringList activity() const = 0;
    QString activityText() const { return activity().join(u'\n'); }
    virtual std::optional<bool> connectionLive() const = 0;
    // The applied link's tunnel is known to be down / known to be up.
    virtual bool connectionDown() const = 0;
    virtual bool isOnline() const = 0;
    // The account's default-port choice as last fetched, and the last change's failure.
    virtual std::optional<VelmoraDefaultPort> defaultPortSelection() const = 0;
    virtual std::optional<QString> defaultPortError() const = 0;

    // The Live App fallback as the panels show it: the account's failback flag (absent: not
    // read yet), the last fallback test's or verification's results, and what is running.
    virtual std::optional<bool> liveAppFailbackPending() const = 0;
    virtual QList<LiveAppStandbyTest> standbyResults() const = 0;
    virtual bool testingStandby() const = 0;
    virtual bool standbyVerifying() const = 0;
    virtual bool settingForcedFailover() const = 0;
    // Whether the last backup that ran stored both the fleet blueprint and this computer's
    // recovery key under the recovery phrase: only then can another computer given the phrase
    // decrypt it. False until a backup ran, and after one that left either part out.
    virtual bool backupProtected() const { return false; }
    // What keeps backups from going on until the user chooses: the account's backup was made
    // with another computer's key (this one has none: its recovery phrase brings that key here,
    // or a new key replaces that backup at the user's word), or the keyring's backup key item
    // holds no key (replaced only at the user's word).
    enum class BackupKeyProblem { none, otherComputer, damagedKey };
    virtual BackupKeyProblem backupKeyProblem() const { return BackupKeyProblem::none; }
    // After recoverAndRestore answered false: what happened, in the restore sheet's words.
    virtual std::optional<QString> recoveryFailure() const { return std::nullopt; }

    // The account screen's actions on the public link.
    virtual QCoro::Task<> refresh() = 0;
    // What refresh does when the screen checks on its own, not the user: the activity log keeps
    // only what the user asked for (and what fails).
    virtual QCoro::Task<> refreshUnasked() { return refresh(); }
    virtual QCoro::Task<> connect() = 0;
    virtual QCoro::Task<> disconnect() = 0;
    virtual QCoro::Task<> retire() = 0;
    virtual QCoro::Task<> signOut() = 0;
    // The default port; the two changes return at once and finish on their own.
    virtual QCoro::Task<> refreshDefaultPort() = 0;
    virtual void setDefaultPort(const VelmoraLink& link, const BucketSummary& bucket,
                                qint64 port) = 0;
    virtual void clearDefaultPort(const VelmoraLink& link) = 0;
    // The fallback panel's actions: force the failover (true) or return to this computer
    // (false), and test the fallback. The compose variables that keep a Runner from Live App.
    virtual QCoro::Task<> setForcedFailover(bool forced) = 0;
    virtual QCoro::Task<> testLiveAppStandby() = 0;
    virtual QCoro::Task<QStringList> liveAppBlockingVars(QString bucketId) = 0;

    // The project mailbox as the e-mail page shows it: the record as last fetched (absent until
    // one came), whether a mailbox action runs and the last one's failure.
    virtual std::optional<ProjectEmail> projectEmail() const = 0;
    virtual bool emailBusy() const = 0;
    virtual std::optional<QString> emailError() const = 0;
    // Fetches the record again while it is being provisioned, `interval` apart, at most
    // `maxAttempts` times; returns at once when it is not.
    virtual QCoro::Task<> pollProjectEmailUntilReady(std::chrono::milliseconds interval,
                                                     int maxAttempts) = 0;
    virtual QCoro::Task<> enableProjectEmail() = 0;
    virtual QCoro::Task<> resetProjectEmailPassword() = 0;

    virtual QCoro::Task<> pollConnection() = 0;
    virtual QCoro::Task<> refreshLiveAppSync() = 0;
    virtual QCoro::Task<> refreshLiveAppFailbackPending() = 0;
    virtual QCoro::Task<> refreshTerminalAccess() = 0;
    virtual QCoro::Task<> refreshProjectEmail() = 0;
    virtual QCoro::Task<bool> publishPublicHostToGuest() = 0;
    virtual QCoro::Task<> syncGuestCodeIfStale(std::optional<QString> appVersion) = 0;
    virtual QCoro::Task<> onOstrelBecameReady(bool anyLiveAppOn, bool hasDocker,
                                              LiveAppRunners liveAppRunners) = 0;
    virtual QCoro::Task<> onOstrelStopping(bool anyLiveAppOn, LiveAppRunners liveAppRunners) = 0;
    // The longest onOstrelStopping keeps its caller waiting, and the longest a quit waits for
    // it once hosting stopped (stoppingWorkSettled).
    static constexpr std::chrono::seconds stoppingWorkLimit{10};
    // Returns when the work of the last onOstrelStopping has ended, or at once when none runs;
    // never later than stoppingWorkLimit after that call. A model without such work returns at
    // once.
    virtual QCoro::Task<> stoppingWorkSettled();
    virtual QCoro::Task<> setLiveApp(QString bucketId, bool enabled, bool anyLiveAppOn,
                                     bool hasDocker, LiveAppRunners liveAppRunners) = 0;
    virtual QCoro::Task<> runBackup(QString bucketId, bool enabled) = 0;
    virtual QCoro::Task<> restoreFromBackup() = 0;
    virtual QCoro::Task<bool> recoverAndRestore(QString phrase) = 0;
    // The user's word on a backup key problem: a new key over the account's backup made with
    // another computer's, then the backup that waited; leave to replace a keyring item that
    // holds no key.
    virtual QCoro::Task<> startNewBackupKey() { co_return; }
    virtual void allowReplacingDamagedBackupKey() {}
    virtual QCoro::Task<RunnerReservedPort> reservePort(qint64 containerPort, QString proto,
                                                        QString label) = 0;
    virtual QCoro::Task<bool> releasePort(qint64 port, QString proto) = 0;
    virtual QCoro::Task<> reportTemplateRun(QString templateId, bool ok) = 0;

signals:
    void linkChanged();
    void isGreenChanged();
    void terminalAccessGrantedChanged();
    void liveAppSyncChanged();
    void pendingSignInChanged();
    void stageChanged();
    void busyChanged();
    void lastErrorChanged();
    void lastProjectNameChanged();
    void statusTextChanged();
    void accountIdChanged();
    void activityChanged();
    void connectionLiveChanged();
    void defaultPortSelectionChanged();
    void defaultPortErrorChanged();
    void liveAppFailbackPendingChanged();
    void standbyResultsChanged();
    void testingStandbyChanged();
    void standbyVerifyingChanged();
    void settingForcedFailoverChanged();
    void backupProtectedChanged();
    void backupKeyProblemChanged();
    void projectEmailChanged();
    void emailBusyChanged();
    void emailErrorChanged();
};

// The account as it stands while this build has no cloud account: never a link, never
// connected, and every piece of account work does nothing.
class UnavailableVelmoraModel final : public VelmoraModel {
    Q_OBJECT
public:
    using VelmoraModel::VelmoraModel;

    std::optional<VelmoraLink> link() const override { return std::nullopt; }
    bool isGreen() const override { return false; }
    bool terminalAccessGranted() const override { return false; }
    std::optional<LiveAppSyncReport> liveAppSync() const override { return std::nullopt; }
    bool hasPendingSignIn() const override { return false; }
    VelmoraStage stage() const override { return VelmoraStage::signedOut; }
    bool busy() const override { return false; }
    std::optional<QString> lastError() const override { return std::nullopt; }
    std::optional<QString> lastProjectName() const override { return std::nullopt; }
    QString statusText() const override;
    std::optional<QString> accountId() const override { return std::nullopt; }
    QStringList activity() const override { return {}; }
    std::optional<bool> connectionLive() const override { return std::nullopt; }
    bool connectionDown() const override { return false; }
    bool isOnline() const override { return false; }
    std::optional<VelmoraDefaultPort> defaultPortSelection() const override { return std::nullopt; }
    std::optional<QString> defaultPortError() const override { return std::nullopt; }
    std::optional<bool> liveAppFailbackPending() const override { return std::nullopt; }
    QList<LiveAppStandbyTest> standbyResults() const override { return {}; }
    bool testingStandby() const override { return false; }
    bool standbyVerifying() const override { return false; }
    bool settingForcedFailover() const override { return false; }
    QCoro::Task<> refresh() override;
    QCoro::Task<> connect() override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> retire() override;
    QCoro::Task<> signOut() override;
    QCoro::Task<> refreshDefaultPort() override;
    void setDefaultPort(const VelmoraLink&, const BucketSummary&, qint64) override {}
    void clearDefaultPort(const VelmoraLink&) override {}
    QCoro::Task<> setForcedFailover(bool forced) override;
    QCoro::Task<> testLiveAppStandby() override;
    QCoro::Task<QStringList> liveAppBlockingVars(QString bucketId) override;
    std::optional<ProjectEmail> projectEmail() const override { return std::nullopt; }
    bool emailBusy() const override { return false; }
    std::optional<QString> emailError() const override { return std::nullopt; }
    QCoro::Task<> pollProjectEmailUntilReady(std::chrono::milliseconds, int) override;
    QCoro::Task<> enableProjectEmail() override;
    QCoro::Task<> resetProjectEmailPassword() override;
    void beginAppleSignIn(AppleAuthorization) override {}
    void beginAppleWebSignIn(AppleWebSession) override {}
    void reportAppleSignInFailure(QString) override {}
    QCoro::Task<> completeSignIn(QString project, bool connectAfterProvisioning) override;

    QCoro::Task<> pollConnection() override;
    QCoro::Task<> refreshLiveAppSync() override;
    QCoro::Task<> refreshLiveAppFailbackPending() override;
    QCoro::Task<> refreshTerminalAccess() override;
    QCoro::Task<> refreshProjectEmail() override;
    QCoro::Task<bool> publishPublicHostToGuest() override;
    QCoro::Task<> syncGuestCodeIfStale(std::optional<QString> appVersion) override;
    QCoro::Task<> onOstrelBecameReady(bool anyLiveAppOn, bool hasDocker,
                                      LiveAppRunners liveAppRunners) override;
    QCoro::Task<> onOstrelStopping(bool anyLiveAppOn, LiveAppRunners liveAppRunners) override;
    QCoro::Task<> setLiveApp(QString bucketId, bool enabled, bool anyLiveAppOn, bool hasDocker,
                             LiveAppRunners liveAppRunners) override;
    QCoro::Task<> runBackup(QString bucketId, bool enabled) override;
    QCoro::Task<> restoreFromBackup() override;
    QCoro::Task<bool> recoverAndRestore(QString phrase) override;
    QCoro::Task<RunnerReservedPort> reservePort(qint64 containerPort, QString proto,
                                                QString label) override;
    QCoro::Task<bool> releasePort(qint64 port, QString proto) override;
    QCoro::Task<> reportTemplateRun(QString templateId, bool ok) override;
};

// Thrown by UnavailableVelmoraModel::reservePort.
class AccountUnavailableError final : public core::Error {
public:
    QString description() const override;
};
