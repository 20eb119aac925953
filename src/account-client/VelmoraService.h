#pragma once

// The one interface through which the account model reaches everything outside this process
// that concerns the cloud account: the account service, and the guest service's hosting and Live
// App endpoints. The model never sees an address, a header or a status: only these records and
// LiveVelmoraError.
//
// Operations 11 onwards (from projectEmail) have a default, so that an implementation without a
// feature (Live App, e-mail, ports, backup, guest hooks) still answers in a defined way: failing
// features fail with a `server` text naming the feature, setters succeed without effect, reads
// answer nothing, an empty list or false. Operations that only read for display never throw.

#include "AppleSignIn.h"
#include "LiveAppRunner.h"
#include "LiveAppSyncReport.h"
#include "LiveVelmoraError.h"
#include "VelmoraLink.h"
#include "VelmoraRecords.h"

#include "guest-api/RunnerReservedPort.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

using PortReservation = std::variant<RunnerReservedPort, LiveVelmoraError>;

class VelmoraService {
public:
    virtual ~VelmoraService() = default;

    // Told when the account service refused this computer's stored sign-in (HTTP 401) to one of
    // the reads that answer instead of failing (terminal access, the failback flag); the
    // operations that fail throw LiveVelmoraError `unauthorized` instead. Runs on the service's
    // thread, inside the read, before it answers.
    using SessionRefusedHandler = std::function<void(const LiveVelmoraError& refusal)>;
    void setSessionRefusedHandler(SessionRefusedHandler handler)
    {
        m_sessionRefused = std::move(handler);
    }

    // Sign-in and the public link.
    virtual QCoro::Task<QString> createAccount(QString email) = 0;
    virtual QCoro::Task<VelmoraLink> signInWithApple(AppleAuthorization authorization,
                                                     QString project) = 0;
    virtual QCoro::Task<VelmoraLink> finalizeWebAppleSignIn(AppleWebSession session,
                                                            QString project) = 0;
    virtual QCoro::Task<VelmoraLink> createLink(QString project) = 0;
    virtual QCoro::Task<VelmoraLink> renameLink(VelmoraLink link, QString project) = 0;
    // The secure connection inside the guest.
    virtual QCoro::Task<> applySecureConnection(VelmoraLink link) = 0;
    virtual QCoro::Task<QString> probeConnection(VelmoraLink link) = 0; // the handshake time
    virtual QCoro::Task<std::optional<bool>> connectionActive() = 0;    // never throws
    virtual QCoro::Task<> disconnect() = 0;
    // Forgets this computer's account session: its token is no longer kept, in memory or in
    // the keyring. The peer and the public URL stay. Never throws.
    virtual QCoro::Task<> endSession();
    // The secret values this computer holds for the account and the guest (session token,
    // admin password, the local API secret), for masking them in what is shown and logged.
    virtual QStringList secretsInUse() const { return {}; }
    virtual QCoro::Task<> retire(VelmoraLink link) = 0;

    // The project mailbox.
    virtual QCoro::Task<ProjectEmail> projectEmail(VelmoraLink link);
    virtual QCoro::Task<> setProjectEmailEnabled(bool enabled, VelmoraLink link);
    virtual QCoro::Task<> regenerateProjectEmail(VelmoraLink link);
    // Best effort; never throws.
    virtual QCoro::Task<> reportTemplateRun(QString templateId, bool ok);

    // Live App.
    virtual QCoro::Task<std::optional<LiveAppSidecar>>
    setLiveAppEnabled(bool enabled, bool hasDocker, VelmoraLink link);
    virtual QCoro::Task<> stageLiveAppRunners(LiveAppRunners runners, LiveAppSidecar sidecar,
                                              VelmoraLink link);
    virtual QCoro::Task<> stopLiveAppSync(VelmoraLink link);
    virtual QCoro::Task<> runLiveAppFailback(LiveAppRunners runners, LiveAppSidecar sidecar,
                                             VelmoraLink link);
    virtual QCoro::Task<> setLiveAppFailbackPending(bool pending, LiveAppRunners runners,
                                                    VelmoraLink link);
    virtual QCoro::Task<std::optional<bool>> liveAppFailbackPending(VelmoraLink link);
    virtual QCoro::Task<QStringList> liveAppBlockingVars(QString bucketId);
    virtual QCoro::Task<> setGuestLiveAppFailbackPending(bool pending, VelmoraLink link);

    // Reserved public ports; never throw.
    virtual QCoro::Task<std::optional<RunnerReservedPort>>
    reservePort(qint64 containerPort, QString proto, std::optional<QString> label);
    virtual QCoro::Task<PortReservation> reservePort(QString peerId,
                                                     std::optional<QString> adminPassword,
                                                     qint64 containerPort, QString proto,
                                                     std::optional<QString> label);
    virtual QCoro::Task<bool> releasePort(QString peerId, qint64 port, QString proto);

    // Backups.
    virtual QCoro::Task<BackupRunResult> runBlueprintBackup(VelmoraLink link);
    virtual QCoro::Task<QStringList> restoreBlueprint(VelmoraLink link);
    virtual QCoro::Task<> backUpBackupIdentity(VelmoraLink link, QString phrase);
    virtual QCoro::Task<bool> recoverBackupIdentity(VelmoraLink link, QString phrase);

    // Guest hooks; never throw.
    virtual QCoro::Task<std::optional<QString>> guestCodeVersion();
    virtual QCoro::Task<> reloadGuestCode();
    virtual QCoro::Task<bool> setGuestPublicHost(QString host);
    virtual QCoro::Task<> setGuestProjectEmail(ProjectEmail mailbox);
    virtual QCoro::Task<std::optional<LiveAppSyncReport>> liveAppSyncReport();
    virtual QCoro::Task<QList<LiveAppStandbyTest>> testLiveAppStandby(LiveAppSidecar sidecar,
                                                                      QStringList runnerIds);

    // The default port and terminal access.
    virtual QCoro::Task<std::optional<VelmoraDefaultPort>> fetchDefaultPort(VelmoraLink link);
    virtual QCoro::Task<> setDefaultPort(VelmoraLink link, QString peerId, qint64 port);
    virtual QCoro::Task<> clearDefaultPort(VelmoraLink link);
    virtual QCoro::Task<bool> terminalAccessGranted(VelmoraLink link); // never throws

    // The texts of the failing defaults.
    static inline const QString emailUnavailable =
        QStringLiteral("Email is not available for this account.");
    static inline const QString liveAppUnavailable =
        QStringLiteral("Live App is not available for this account.");
    static inline const QString portsUnavailable =
        QStringLiteral("Port reservation is not available for this account.");
    static inline const QString backupUnavailable =
        QStringLiteral("Backup is not available for this account.");

protected:
    // For a read that answers instead of failing: tells the handler when `error` is a refused
    // sign-in.
    void noteRefusal(const LiveVelmoraError& error) const
    {
        if (error.kind() == LiveVelmoraError::Kind::unauthorized && m_sessionRefused)
            m_sessionRefused(error);
    }

private:
    SessionRefusedHandler m_sessionRefused;
};
