#pragma once

#include "account-client/AppleSignIn.h"
#include "account-client/LiveAppRunner.h"
#include "account-client/LiveAppSyncReport.h"
#include "account-client/VelmoraLink.h"
#include "account-client/VelmoraRecords.h"
#include "guest-api/RunnerReservedPort.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

// The cloud account as the main window, its hooks and its sheets use it: this Mac's public
// link and connection, the Live App report, terminal access, and the account work started from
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

    // This Mac's claimed public address; none until one is claimed.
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
    virtual QCoro::Task<> setLiveApp(QString bucketId, bool enabled, bool anyLiveAppOn,
                                     bool hasDocker, LiveAppRunners liveAppRunners) = 0;
    virtual QCoro::Task<> runBackup(QString bucketId, bool enabled) = 0;
    virtual QCoro::Task<> restoreFromBackup() = 0;
    virtual QCoro::Task<bool> recoverAndRestore(QString phrase) = 0;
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
