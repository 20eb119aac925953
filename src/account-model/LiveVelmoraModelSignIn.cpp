// The account model's sign-in and public-link actions: signing in (natively or on the web) and
// naming the project, checking, connecting, disconnecting, retiring, signing out and wiping.

#include "LiveVelmoraModel.h"

#include "platform/Preferences.h"

#include <QUrl>

namespace {
// Texts given to refuse when an action is turned down before any request is made. Both sign-in
// forms use the first two, and renaming uses nameRequired as well.
const QString signInFirst = QStringLiteral("Sign in with Apple first.");
const QString nameRequired = QStringLiteral("Project name is required.");
const QString emailAndNameRequired = QStringLiteral("Email and project name are required.");
} // namespace

// Only stores the approval and moves the stage; no request is made. completeSignIn spends the
// authorization once a project name is known.
void LiveVelmoraModel::beginAppleSignIn(AppleAuthorization authorization)
{
    Step step(*this);
    write(m_pendingAppleAuthorization, std::optional(std::move(authorization)), pendingField);
    write(m_lastError, std::optional<QString>(), lastErrorField);
    write(m_stage, VelmoraStage::appleAuthenticated, stageField);
    log(QStringLiteral("Apple sign-in approved — choose a project name"));
}

void LiveVelmoraModel::beginAppleWebSignIn(AppleWebSession session)
{
    Step step(*this);
    // Both values are read before the session is moved into m_pendingWebSession, after which the
    // parameter must not be relied on.
    const bool returning = !session.isNew;
    const QString publicURL = session.publicURL;
    write(m_pendingWebSession, std::optional(std::move(session)), pendingField);
    // The web session replaces a native approval that was still waiting, so only one of the two
    // remains pending.
    write(m_pendingAppleAuthorization, std::optional<AppleAuthorization>(), pendingField);
    write(m_lastError, std::optional<QString>(), lastErrorField);
    // A returning user's project name is recovered from the public URL, but only when no last name
    // is known. A placeholder name is left out, so m_lastProjectName stays empty in that case.
    if (returning && !m_lastProjectName) {
        const std::optional<QString> name = projectName(publicURL);
        if (name && !isPlaceholderProjectName(*name))
            write(m_lastProjectName, name, lastProjectNameField);
    }
    write(m_stage, VelmoraStage::appleAuthenticated, stageField);
    log(QStringLiteral("Apple sign-in approved"));
}

// Records the failure without touching the stage or a pending approval.
void LiveVelmoraModel::reportAppleSignInFailure(QString message)
{
    Step step(*this);
    write(m_lastError, std::optional<QString>(message), lastErrorField);
    log(u"✕ Sign in with Apple: " + message);
}

// The pending web session decides the route. Without one the native form runs, and it refuses by
// itself if no authorization is waiting either.
QCoro::Task<> LiveVelmoraModel::completeSignIn(QString project, bool connectAfterProvisioning)
{
    auto completion = m_pendingWebSession
                          ? completeAppleWebSignIn(std::move(project), connectAfterProvisioning)
                          : completeAppleSignIn(std::move(project), connectAfterProvisioning);
    co_await std::move(completion);
}

// Common to both sign-in forms, which call it inside their own Step and then persist. An account
// id is always set: if the link carries none, "apple" stands in, so later checks of m_accountId
// still see an account. The email is emptied because none is taken from the link.
void LiveVelmoraModel::adoptSignedInLink(const VelmoraLink& link)
{
    write(m_link, std::optional<VelmoraLink>(link), linkField);
    write(m_accountId, std::optional<QString>(link.accountId.value_or(QStringLiteral("apple"))),
          accountIdField);
    write(m_accountEmail, std::optional<QString>(), accountEmailField);
    write(m_stage, VelmoraStage::linkReady, stageField);
    log(u"URL " + link.publicURL + u" prepared");
}

// Second half of both sign-in forms and of createAndConnectWork: apply the connection, then probe
// it. The link is a by-value copy that gathers connectionApplied and lastCheck and is written back
// to m_link after each stage.
QCoro::Task<> LiveVelmoraModel::applyAndProbe(VelmoraLink link)
{
    auto task3 = m_service->applySecureConnection(link);
    co_await std::move(task3);
    link.connectionApplied = true;
    {
        // The block closes this Step before the probe is awaited. The applied state is therefore
        // already in m_link if the probe throws.
        Step step(*this);
        write(m_link, std::optional<VelmoraLink>(link), linkField);
        write(m_stage, VelmoraStage::configApplied, stageField);
        log(QStringLiteral("Secure connection applied to this computer"));
    }
    auto task4 = m_service->probeConnection(link);
    const QString handshake = co_await std::move(task4);
    link.lastCheck = handshake;
    // Reached only when the probe has returned, so the connected stage and the live flag are never
    // set on the strength of applying alone.
    Step step(*this);
    write(m_link, std::optional<VelmoraLink>(link), linkField);
    write(m_stage, VelmoraStage::connected, stageField);
    write(m_connectionLive, std::optional<bool>(true), connectionLiveField);
    log(u"Connection checked (" + handshake + u") — link is live");
    persist();
}

QCoro::Task<> LiveVelmoraModel::completeAppleSignIn(QString project, bool connectAfterProvisioning)
{
    if (!m_pendingAppleAuthorization) {
        refuse(signInFirst);
        co_return;
    }
    // Surrounding blanks are dropped, so " shop " becomes "shop" and a name of blanks alone is
    // refused. This comes before the authorization is consumed, so a refused name does not cost
    // the user the approval.
    const QString name = project.trimmed();
    if (name.isEmpty()) {
        refuse(nameRequired);
        co_return;
    }
    // Consumed before the request goes out: a refused sign-in must be made again.
    const AppleAuthorization authorization = *m_pendingAppleAuthorization;
    write(m_pendingAppleAuthorization, std::optional<AppleAuthorization>(), pendingField);
    // The lambda copies the authorization and name and merely starts the member coroutine, which
    // takes them by value; nothing points back into this frame.
    auto task5 = run(u"Set up " + name + u" with Apple", [=, this] {
        return appleSignInWork(authorization, name, connectAfterProvisioning);
    });
    co_await std::move(task5);
}

// The actions' work is in member coroutines, never in coroutine lambdas: their parameters
// live in their own frames.
QCoro::Task<> LiveVelmoraModel::appleSignInWork(AppleAuthorization authorization, QString name,
                                                bool connectAfterProvisioning)
{
    // If the service throws, nothing below runs and the former link and account stay as they were.
    auto task6 = m_service->signInWithApple(authorization, name);
    const VelmoraLink link = co_await std::move(task6);
    {
        Step step(*this);
        adoptSignedInLink(link);
        persist();
    }
    // Without connecting, the action ends at the linkReady stage with the link already persisted;
    // connect can take it from there.
    if (!connectAfterProvisioning)
        co_return;
    auto task7 = applyAndProbe(link);
    co_await std::move(task7);
    write(m_pendingAppleAuthorization, std::optional<AppleAuthorization>(), pendingField);
}

QCoro::Task<> LiveVelmoraModel::completeAppleWebSignIn(QString project,
                                                       bool connectAfterProvisioning)
{
    if (!m_pendingWebSession) {
        refuse(signInFirst);
        co_return;
    }
    // The same trimming and refusal as in the native form. Here the session outlasts a failed
    // request too, because only webSignInWork clears it.
    const QString name = project.trimmed();
    if (name.isEmpty()) {
        refuse(nameRequired);
        co_return;
    }
    // Pending until the account service has taken it, so that another name can be tried.
    const AppleWebSession session = *m_pendingWebSession;
    auto task8 = run(u"Set up " + name + u" with Apple",
                     [=, this] { return webSignInWork(session, name, connectAfterProvisioning); });
    co_await std::move(task8);
}

// Finalizes the web session, adopts the link, tells the guest its public host and then connects if
// asked. The order matters, since publishing the host reads the m_link written just before.
QCoro::Task<> LiveVelmoraModel::webSignInWork(AppleWebSession session, QString name,
                                              bool connectAfterProvisioning)
{
    auto task9 = m_service->finalizeWebAppleSignIn(session, name);
    const VelmoraLink link = co_await std::move(task9);
    {
        Step step(*this);
        adoptSignedInLink(link);
        // Cleared in the same Step that adopts the link, so the session is spent exactly when the
        // service has accepted it. A later failure in publishing or connecting does not bring it
        // back.
        write(m_pendingWebSession, std::optional<AppleWebSession>(), pendingField);
        persist();
    }
    // The boolean answer is not used, so a false one does not stop the connection; an exception
    // does.
    auto task10 = publishPublicHostToGuest();
    co_await std::move(task10);
    if (connectAfterProvisioning) {
        auto task11 = applyAndProbe(link);
        co_await std::move(task11);
    }
}

// The name is checked before the link: a blank name is refused even when there is no link, while a
// good name without a link ends quietly.
QCoro::Task<> LiveVelmoraModel::renameProject(QString name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        refuse(nameRequired);
        co_return;
    }
    if (!m_link)
        co_return;
    const VelmoraLink link = *m_link;
    auto task12 =
        run(u"Update public URL to " + trimmed, [=, this] { return renameWork(link, trimmed); });
    co_await std::move(task12);
}

QCoro::Task<> LiveVelmoraModel::renameWork(VelmoraLink link, QString name)
{
    auto task13 = m_service->renameLink(link, name);
    const VelmoraLink renamed = co_await std::move(task13);
    Step step(*this);
    // The service's answer replaces the whole link, not just its name, because the public URL
    // changes with it. The stage is left alone.
    write(m_link, std::optional<VelmoraLink>(renamed), linkField);
    log(u"Public URL updated to " + renamed.publicURL);
    persist();
}

QCoro::Task<> LiveVelmoraModel::createAccount(QString email)
{
    auto task14 = run(u"Create account " + email, [=, this] { return createAccountWork(email); });
    co_await std::move(task14);
}

// The id and email are written only after the service has returned an id, so a failed request
// leaves any earlier account in place.
QCoro::Task<> LiveVelmoraModel::createAccountWork(QString email)
{
    auto task15 = m_service->createAccount(email);
    const QString id = co_await std::move(task15);
    Step step(*this);
    write(m_accountId, std::optional<QString>(id), accountIdField);
    write(m_accountEmail, std::optional<QString>(email), accountEmailField);
    write(m_stage, VelmoraStage::accountReady, stageField);
    persist();
}

// With a link present this is only a rename, and the email is required but not otherwise used.
// Without one it creates the account and then the link, each as its own run.
QCoro::Task<> LiveVelmoraModel::createOrLogin(QString email, QString project)
{
    const QString address = email.trimmed();
    const QString name = project.trimmed();
    if (address.isEmpty() || name.isEmpty()) {
        refuse(emailAndNameRequired);
        co_return;
    }
    if (m_link) {
        auto task16 = renameProject(name);
        co_await std::move(task16);
        co_return;
    }
    // Must be read before createAccount, which sets m_accountId itself; afterwards an old account
    // could not be told from a new one.
    const bool hadAccount = m_accountId.has_value();
    auto task17 = createAccount(address);
    co_await std::move(task17);
    // No id means there is no account to hang a link on, so provisioning is not tried.
    if (!m_accountId)
        co_return;
    auto task18 = createAndConnect(name);
    co_await std::move(task18);
    // Withdraws an account that this call created but could not give a link. If createLink fails,
    // m_link is empty and the account is dropped; if only the later probe fails, m_link is set and
    // the account stays. An account held before the call is kept too. Only local fields change,
    // and the service is not called.
    if (m_stage == VelmoraStage::error && !m_link && !hadAccount) {
        Step step(*this);
        write(m_accountId, std::optional<QString>(), accountIdField);
        write(m_accountEmail, std::optional<QString>(), accountEmailField);
        persist();
    }
}

QCoro::Task<> LiveVelmoraModel::createAndConnect(QString project)
{
    auto task19 = run(u"Provision public URL for " + project,
                      [=, this] { return createAndConnectWork(project); });
    co_await std::move(task19);
}

// The link is stored before applyAndProbe, so a failure to connect does not lose the URL that has
// just been provisioned. createOrLogin relies on this when it decides whether to drop the account.
QCoro::Task<> LiveVelmoraModel::createAndConnectWork(QString project)
{
    auto task20 = m_service->createLink(project);
    const VelmoraLink link = co_await std::move(task20);
    {
        Step step(*this);
        write(m_link, std::optional<VelmoraLink>(link), linkField);
        log(u"URL " + link.publicURL + u" prepared");
    }
    auto task21 = applyAndProbe(link);
    co_await std::move(task21);
}

QCoro::Task<> LiveVelmoraModel::refresh()
{
    if (!m_link)
        co_return;
    const VelmoraLink link = *m_link;
    auto task22 = run(QStringLiteral("Check connection"), [=, this] { return refreshWork(link); });
    co_await std::move(task22);
}

// The same check as refresh, except that it passes false as the last argument to run.
QCoro::Task<> LiveVelmoraModel::refreshUnasked()
{
    if (!m_link)
        co_return;
    const VelmoraLink link = *m_link;
    auto task = run(
        QStringLiteral("Check connection"), [=, this] { return refreshWork(link); }, false);
    co_await std::move(task);
}

// Probes without applying anything. A throw from the probe leaves the link, the live flag and the
// stage unwritten here.
QCoro::Task<> LiveVelmoraModel::refreshWork(VelmoraLink link)
{
    auto task23 = m_service->probeConnection(link);
    const QString handshake = co_await std::move(task23);
    link.lastCheck = handshake;
    {
        Step step(*this);
        write(m_link, std::optional<VelmoraLink>(link), linkField);
        write(m_connectionLive, std::optional<bool>(true), connectionLiveField);
        // A successful probe does not by itself mean connected: a link whose connection was not
        // applied on this computer, as after signing in without connecting, keeps its stage.
        if (link.connectionApplied)
            write(m_stage, VelmoraStage::connected, stageField);
        persist();
    }
    // Comes after the probe result is persisted. refreshDefaultPort swallows a failed read, so
    // that cannot turn a good check into a failed one.
    auto task24 = refreshDefaultPort();
    co_await std::move(task24);
}

// Does not look at connectionApplied, so an applied connection is applied and probed again.
QCoro::Task<> LiveVelmoraModel::connect()
{
    if (!m_link)
        co_return;
    const VelmoraLink link = *m_link;
    auto task25 = run(u"Connect " + link.projectName, [=, this] { return connectWork(link); });
    co_await std::move(task25);
}

// Takes the same two stages as applyAndProbe, but also persists between them, so the applied state
// is handed on before the probe can fail.
QCoro::Task<> LiveVelmoraModel::connectWork(VelmoraLink link)
{
    auto task26 = m_service->applySecureConnection(link);
    co_await std::move(task26);
    link.connectionApplied = true;
    {
        Step step(*this);
        write(m_link, std::optional<VelmoraLink>(link), linkField);
        write(m_stage, VelmoraStage::configApplied, stageField);
        persist();
    }
    auto task27 = m_service->probeConnection(link);
    const QString handshake = co_await std::move(task27);
    link.lastCheck = handshake;
    // This second Step starts only after the last co_await, so it too is not held while a request
    // is pending.
    Step step(*this);
    write(m_link, std::optional<VelmoraLink>(link), linkField);
    write(m_stage, VelmoraStage::connected, stageField);
    write(m_connectionLive, std::optional<bool>(true), connectionLiveField);
    persist();
}

QCoro::Task<> LiveVelmoraModel::disconnect()
{
    auto task28 = run(QStringLiteral("Disconnect"), [this] { return disconnectWork(); });
    co_await std::move(task28);
}

// The service is disconnected first; if that throws, the fields still describe the connection as
// it was.
QCoro::Task<> LiveVelmoraModel::disconnectWork()
{
    auto task29 = m_service->disconnect();
    co_await std::move(task29);
    Step step(*this);
    // Tests m_link as it is after the wait, not as it was when the action began. The link itself
    // is kept, so connect can be used again.
    if (m_link) {
        VelmoraLink link = *m_link;
        link.connectionApplied = false;
        write(m_link, std::optional<VelmoraLink>(link), linkField);
        write(m_connectionLive, std::optional<bool>(), connectionLiveField);
        write(m_stage, VelmoraStage::linkReady, stageField);
    } else {
        // With no link, the stage falls back to what is left: accountReady if an account id is
        // held, otherwise signedOut.
        write(m_stage, m_accountId ? VelmoraStage::accountReady : VelmoraStage::signedOut,
              stageField);
    }
    persist();
}

QCoro::Task<> LiveVelmoraModel::retire()
{
    if (!m_link)
        co_return;
    const VelmoraLink link = *m_link;
    auto task30 = run(u"Retire " + link.projectName, [=, this] { return retireWork(link); });
    co_await std::move(task30);
}

// The local link and account go only after the service has retired the link, so a failed request
// leaves both available for another try.
QCoro::Task<> LiveVelmoraModel::retireWork(VelmoraLink link)
{
    auto task31 = m_service->retire(link);
    co_await std::move(task31);
    Step step(*this);
    write(m_link, std::optional<VelmoraLink>(), linkField);
    write(m_accountId, std::optional<QString>(), accountIdField);
    write(m_accountEmail, std::optional<QString>(), accountEmailField);
    write(m_stage, VelmoraStage::signedOut, stageField);
    persist();
    log(QStringLiteral("Public URL retired and this computer is ready for a new project"));
}

QCoro::Task<> LiveVelmoraModel::signOut()
{
    auto task32 = run(QStringLiteral("Sign out"), [this] { return signOutWork(); });
    co_await std::move(task32);
}

// Disconnects if needed, ends the session, then clears the local state. Unlike retireWork it does
// not ask the service to retire the link.
QCoro::Task<> LiveVelmoraModel::signOutWork()
{
    // A link that was never applied here has nothing to take down, so the disconnect is skipped.
    if (m_link && m_link->connectionApplied) {
        try {
            auto task33 = m_service->disconnect();
            co_await std::move(task33);
        } catch (const std::exception&) {
            // Signing out never fails on the guest's account.
        }
    }
    // Outside the try on purpose of order: an exception here ends the work before any field is
    // cleared, so the user still appears signed in.
    co_await m_service->endSession();
    Step step(*this);
    write(m_link, std::optional<VelmoraLink>(), linkField);
    write(m_accountId, std::optional<QString>(), accountIdField);
    write(m_accountEmail, std::optional<QString>(), accountEmailField);
    // Both kinds of pending approval go as well; otherwise completeSignIn could still use one
    // after signing out.
    write(m_pendingAppleAuthorization, std::optional<AppleAuthorization>(), pendingField);
    write(m_pendingWebSession, std::optional<AppleWebSession>(), pendingField);
    write(m_stage, VelmoraStage::signedOut, stageField);
    persist();
    log(QStringLiteral("Signed out — this computer is delinked, your public URL is kept"));
}

// Wipes the local state at once, without run and without any call to the service, so it also works
// when no request can be made. The activity list is emptied and nothing is logged afterwards,
// which leaves it empty.
void LiveVelmoraModel::reset()
{
    Step step(*this);
    write(m_accountId, std::optional<QString>(), accountIdField);
    write(m_accountEmail, std::optional<QString>(), accountEmailField);
    write(m_link, std::optional<VelmoraLink>(), linkField);
    write(m_busy, false, busyField);
    write(m_lastError, std::optional<QString>(), lastErrorField);
    write(m_activity, QStringList(), activityField);
    write(m_pendingAppleAuthorization, std::optional<AppleAuthorization>(), pendingField);
    write(m_pendingWebSession, std::optional<AppleWebSession>(), pendingField);
    // Nothing is written: the stored snapshot goes instead.
    if (m_storageKey)
        accountSnapshotSetting(*m_storageKey).remove(m_defaults);
    // The stage is set directly instead of through write. Its bit is taken out of m_dirty and the
    // signal is emitted here, only if the stage really changes; a model that is already signed out
    // emits none from this block.
    if (m_stage != VelmoraStage::signedOut) {
        m_stage = VelmoraStage::signedOut;
        m_dirty &= ~quint32(stageField);
        emit stageChanged();
    }
}

QCoro::Task<bool> LiveVelmoraModel::publishPublicHostToGuest()
{
    if (!m_link)
        co_return false;
    const QUrl url(m_link->publicURL, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        co_return false;
    auto task34 = m_service->setGuestPublicHost(url.host());
    auto answer34 = co_await std::move(task34);
    co_return answer34;
}
