/*
 * Gives the answers for operations that an implementation of the service may leave out. None of
 * them uses its arguments or the object's state, so the calls need no order and one never affects
 * the next. Each is a coroutine, which decides how a failure arrives: the thrown error is kept in
 * the task and rethrown where the caller awaits it.
 */
#include "VelmoraService.h"

QCoro::Task<> VelmoraService::endSession()
{
    co_return;
}

QCoro::Task<ProjectEmail> VelmoraService::projectEmail(VelmoraLink)
{
    // The co_return after the throw is never reached, but it makes the function a coroutine;
    // without it the error would leave from the call itself, before there is a task to await.
    throw LiveVelmoraError::server(emailUnavailable);
    co_return {};
}

QCoro::Task<> VelmoraService::setProjectEmailEnabled(bool, VelmoraLink)
{
    throw LiveVelmoraError::server(emailUnavailable);
    co_return;
}

QCoro::Task<> VelmoraService::regenerateProjectEmail(VelmoraLink)
{
    throw LiveVelmoraError::server(emailUnavailable);
    co_return;
}

QCoro::Task<> VelmoraService::reportTemplateRun(QString, bool)
{
    co_return;
}

QCoro::Task<std::optional<LiveAppSidecar>> VelmoraService::setLiveAppEnabled(bool, bool,
                                                                             VelmoraLink)
{
    throw LiveVelmoraError::server(liveAppUnavailable);
    co_return std::nullopt;
}

QCoro::Task<> VelmoraService::stageLiveAppRunners(LiveAppRunners, LiveAppSidecar, VelmoraLink)
{
    co_return;
}

QCoro::Task<> VelmoraService::stopLiveAppSync(VelmoraLink)
{
    co_return;
}

QCoro::Task<> VelmoraService::runLiveAppFailback(LiveAppRunners, LiveAppSidecar, VelmoraLink)
{
    co_return;
}

QCoro::Task<> VelmoraService::setLiveAppFailbackPending(bool, LiveAppRunners, VelmoraLink)
{
    co_return;
}

QCoro::Task<std::optional<bool>> VelmoraService::liveAppFailbackPending(VelmoraLink)
{
    // None means the flag is unknown, which a caller can tell from a definite false.
    co_return std::nullopt;
}

QCoro::Task<QStringList> VelmoraService::liveAppBlockingVars(QString)
{
    co_return {};
}

QCoro::Task<> VelmoraService::setGuestLiveAppFailbackPending(bool, VelmoraLink)
{
    co_return;
}

QCoro::Task<std::optional<RunnerReservedPort>> VelmoraService::reservePort(qint64, QString,
                                                                           std::optional<QString>)
{
    co_return std::nullopt;
}

QCoro::Task<PortReservation> VelmoraService::reservePort(QString, std::optional<QString>, qint64,
                                                         QString, std::optional<QString>)
{
    // The refusal travels as the variant's error alternative, so awaiting this overload does not
    // throw it and the caller must check which alternative it holds.
    co_return PortReservation(LiveVelmoraError::server(portsUnavailable));
}

QCoro::Task<bool> VelmoraService::releasePort(QString, qint64, QString)
{
    co_return false;
}

QCoro::Task<BackupRunResult> VelmoraService::runBlueprintBackup(VelmoraLink)
{
    throw LiveVelmoraError::server(backupUnavailable);
    co_return {};
}

QCoro::Task<QStringList> VelmoraService::restoreBlueprint(VelmoraLink)
{
    throw LiveVelmoraError::server(backupUnavailable);
    co_return {};
}

QCoro::Task<> VelmoraService::backUpBackupIdentity(VelmoraLink, QString)
{
    throw LiveVelmoraError::server(backupUnavailable);
    co_return;
}

QCoro::Task<bool> VelmoraService::recoverBackupIdentity(VelmoraLink, QString)
{
    // Fails by throwing, so a caller never gets false from here.
    throw LiveVelmoraError::server(backupUnavailable);
    co_return false;
}

QCoro::Task<std::optional<QString>> VelmoraService::guestCodeVersion()
{
    co_return std::nullopt;
}

QCoro::Task<> VelmoraService::reloadGuestCode()
{
    co_return;
}

QCoro::Task<bool> VelmoraService::setGuestPublicHost(QString)
{
    co_return false;
}

QCoro::Task<> VelmoraService::setGuestProjectEmail(ProjectEmail)
{
    co_return;
}

QCoro::Task<std::optional<LiveAppSyncReport>> VelmoraService::liveAppSyncReport()
{
    co_return std::nullopt;
}

QCoro::Task<QList<LiveAppStandbyTest>> VelmoraService::testLiveAppStandby(LiveAppSidecar,
                                                                          QStringList)
{
    // The list does not follow the ids passed in: three runner ids still give no entries, not
    // three failed tests.
    co_return {};
}

QCoro::Task<std::optional<VelmoraDefaultPort>> VelmoraService::fetchDefaultPort(VelmoraLink)
{
    // A port passed to the default setDefaultPort is not kept, so a fetch after it still finds
    // none.
    co_return std::nullopt;
}

QCoro::Task<> VelmoraService::setDefaultPort(VelmoraLink, QString, qint64)
{
    co_return;
}

QCoro::Task<> VelmoraService::clearDefaultPort(VelmoraLink)
{
    co_return;
}

QCoro::Task<bool> VelmoraService::terminalAccessGranted(VelmoraLink)
{
    co_return false;
}
