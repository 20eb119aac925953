/*
 * Makes up its answers from hashes and fixed texts. Operations that stand for a remote call first
 * await wait() and then answer; the two status queries answer at once from the public result
 * fields, which a caller can change between calls. freshLink() derives the name, public address
 * and tunnel address from the project alone, so within one process the same project gets the same
 * three values, and only the account id depends on how the link was obtained.
 */
#include "MockVelmoraService.h"

#include "core/CancelToken.h"
#include "core/Sleeper.h"

#include <QHash>

namespace {

// A non-negative hash, stable for the life of the process.
quint64 stableHash(const QString& text)
{
    return static_cast<quint64>(qHash(text, 0));
}

} // namespace

MockVelmoraService::MockVelmoraService(core::Sleeper& sleeper, std::optional<bool> connectionActive)
    : connectionActiveResult(connectionActive)
    , m_sleeper(sleeper)
{
}

QString MockVelmoraService::slug(const QString& project)
{
    QString out = project.toLower();
    out.replace(u' ', u'-');
    return out;
}

QString MockVelmoraService::publicURLFor(const QString& slugText)
{
    return u"https://" + slugText + u"-on." + AppleWebSignIn::publicDomain();
}

QCoro::Task<> MockVelmoraService::wait()
{
    try {
        co_await m_sleeper.sleep(pause);
    } catch (const core::CancelledError&) {
        // Answers as usual.
    }
}

VelmoraLink MockVelmoraService::freshLink(const QString& project, std::optional<QString> accountId)
{
    const QString s = slug(project);
    VelmoraLink link;
    link.projectName = s;
    link.publicURL = publicURLFor(s);
    // The remainder runs from 0 to 249, so the last number runs from 2 to 251: a remainder of 249
    // gives 251. Two projects can get the same address.
    link.address = u"10.99.1." + QString::number(2 + stableHash(s) % 250);
    link.accountId = std::move(accountId);
    return link;
}

QCoro::Task<QString> MockVelmoraService::createAccount(QString email)
{
    co_await wait();
    co_return u"acct_" + QString::number(stableHash(email) % 100000);
}

QCoro::Task<VelmoraLink> MockVelmoraService::signInWithApple(AppleAuthorization, QString project)
{
    co_await wait();
    co_return freshLink(project, QStringLiteral("acct_apple_mock"));
}

QCoro::Task<VelmoraLink> MockVelmoraService::finalizeWebAppleSignIn(AppleWebSession session,
                                                                    QString project)
{
    co_await wait();
    co_return freshLink(project, session.peerIdentifier);
}

QCoro::Task<VelmoraLink> MockVelmoraService::createLink(QString project)
{
    co_await wait();
    co_return freshLink(project, std::nullopt);
}

// The tunnel address, account id, last check and connection flag stay those of the link passed in,
// so after a rename the address still follows from the old name, unlike in freshLink().
QCoro::Task<VelmoraLink> MockVelmoraService::renameLink(VelmoraLink link, QString project)
{
    co_await wait();
    link.projectName = slug(project);
    link.publicURL = publicURLFor(link.projectName);
    co_return link;
}

QCoro::Task<> MockVelmoraService::applySecureConnection(VelmoraLink)
{
    co_await wait();
}

QCoro::Task<QString> MockVelmoraService::probeConnection(VelmoraLink)
{
    co_await wait();
    co_return QStringLiteral("just now");
}

QCoro::Task<std::optional<bool>> MockVelmoraService::connectionActive()
{
    co_return connectionActiveResult;
}

QCoro::Task<> MockVelmoraService::disconnect()
{
    co_await wait();
}

QCoro::Task<> MockVelmoraService::retire(VelmoraLink)
{
    co_await wait();
}

QCoro::Task<bool> MockVelmoraService::terminalAccessGranted(VelmoraLink)
{
    co_return terminalAccessGrantedResult;
}
