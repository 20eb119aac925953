/*
 * Gives the account model its behaviour when there is no cloud account: actions finish at once,
 * leave no state behind and emit no signal. Where a caller needs an answer, it gets the one that
 * claims nothing, such as false or an empty list. Reserving a port is the exception and throws,
 * since no port could honestly be returned.
 */
#include "VelmoraModel.h"

QString AccountUnavailableError::description() const
{
    return QStringLiteral("No cloud account is available in this build.");
}

QCoro::Task<> VelmoraModel::stoppingWorkSettled()
{
    // The co_return makes this a coroutine, so awaiting it completes without waiting; a model with
    // stopping work overrides it.
    co_return;
}

QString UnavailableVelmoraModel::statusText() const
{
    return QStringLiteral("No Velmora account yet");
}

// Without an account there is no link to act on: each action has nothing to do.
QCoro::Task<> UnavailableVelmoraModel::refresh()
{
    co_return;
}
QCoro::Task<> UnavailableVelmoraModel::connect()
{
    co_return;
}
QCoro::Task<> UnavailableVelmoraModel::disconnect()
{
    co_return;
}
QCoro::Task<> UnavailableVelmoraModel::retire()
{
    co_return;
}
QCoro::Task<> UnavailableVelmoraModel::signOut()
{
    co_return;
}
QCoro::Task<> UnavailableVelmoraModel::refreshDefaultPort()
{
    co_return;
}
QCoro::Task<> UnavailableVelmoraModel::setForcedFailover(bool)
{
    co_return;
}
QCoro::Task<> UnavailableVelmoraModel::testLiveAppStandby()
{
    co_return;
}
QCoro::Task<QStringList> UnavailableVelmoraModel::liveAppBlockingVars(QString)
{
    // An empty list says that no variable was found to block the Runner.
    co_return QStringList{};
}
QCoro::Task<> UnavailableVelmoraModel::pollProjectEmailUntilReady(std::chrono::milliseconds, int)
{
    // Both the interval and the attempt count are ignored, so the caller is not kept waiting.
    co_return;
}
QCoro::Task<> UnavailableVelmoraModel::enableProjectEmail()
{
    co_return;
}
QCoro::Task<> UnavailableVelmoraModel::resetProjectEmailPassword()
{
    co_return;
}

QCoro::Task<> UnavailableVelmoraModel::completeSignIn(QString, bool)
{
    co_return;
}
QCoro::Task<> UnavailableVelmoraModel::pollConnection()
{
    co_return;
}
QCoro::Task<> UnavailableVelmoraModel::refreshLiveAppSync()
{
    co_return;
}
QCoro::Task<> UnavailableVelmoraModel::refreshLiveAppFailbackPending()
{
    co_return;
}
QCoro::Task<> UnavailableVelmoraModel::refreshTerminalAccess()
{
    co_return;
}
QCoro::Task<> UnavailableVelmoraModel::refreshProjectEmail()
{
    co_return;
}

QCoro::Task<bool> UnavailableVelmoraModel::publishPublicHostToGuest()
{
    co_return false; // no link, so no public host
}

QCoro::Task<> UnavailableVelmoraModel::syncGuestCodeIfStale(std::optional<QString>)
{
    co_return;
}

QCoro::Task<> UnavailableVelmoraModel::onOstrelBecameReady(bool, bool, LiveAppRunners)
{
    co_return;
}

QCoro::Task<> UnavailableVelmoraModel::onOstrelStopping(bool, LiveAppRunners)
{
    co_return;
}

QCoro::Task<> UnavailableVelmoraModel::setLiveApp(QString, bool, bool, bool, LiveAppRunners)
{
    co_return;
}

QCoro::Task<> UnavailableVelmoraModel::runBackup(QString, bool)
{
    co_return;
}
QCoro::Task<> UnavailableVelmoraModel::restoreFromBackup()
{
    co_return;
}
QCoro::Task<bool> UnavailableVelmoraModel::recoverAndRestore(QString)
{
    // recoveryFailure is not overridden either, so it gives no text to go with this false.
    co_return false;
}

QCoro::Task<RunnerReservedPort> UnavailableVelmoraModel::reservePort(qint64, QString, QString)
{
    // The throw happens inside the coroutine, so the error is kept in the task and reaches the
    // caller at its co_await, not at the call.
    throw AccountUnavailableError();
    // Never reached, but it is what makes the function a coroutine.
    co_return {};
}

QCoro::Task<bool> UnavailableVelmoraModel::releasePort(qint64, QString)
{
    co_return false;
}
QCoro::Task<> UnavailableVelmoraModel::reportTemplateRun(QString, bool)
{
    co_return;
}
