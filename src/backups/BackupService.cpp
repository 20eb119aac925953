/*
 * Assembles the backup operations from the keyring, the age tools and the network session, and
 * runs them. Each call builds its ports from the access it is given and a resolver of its own, so
 * what calls share is the stored identity, the session, the tool settings and the consent to
 * replace a damaged item. The coroutines take their access and phrase by value, and keep the
 * client or sync object in their own frame until its task has ended.
 */
#include "BackupService.h"

#include "BackupClient.h"
#include "BackupRestore.h"

namespace {

std::shared_ptr<BackupControlPort> controlPort(const VelmoraBackupAccess& access,
                                               QNetworkAccessManager* session)
{
    return std::make_shared<HttpBackupControlPort>(access.cloudBase, access.peerIdentifier,
                                                   access.bearer, session);
}

std::shared_ptr<BackupGuestPort> guestPort(const VelmoraBackupAccess& access,
                                           QNetworkAccessManager* session)
{
    return std::make_shared<HttpBackupGuestPort>(access.hostingBase, access.hostingSecret, session);
}

} // namespace

BackupService::BackupService(Dependencies dependencies)
    : m_secrets(std::move(dependencies.secrets))
    , m_session(dependencies.session)
{
    m_tools.runner = dependencies.processes;
    m_tools.environment = dependencies.toolEnvironment.value_or(AgeTools::processEnvironment());
    m_tools.scratchParent = dependencies.scratchParent;
    // Needs the scratch parent set just above. The destructor sweeps again, so both ends of the
    // service's life are covered.
    sweepScratch(m_tools.scratchParent);
}

BackupService::~BackupService()
{
    sweepScratch(m_tools.scratchParent);
}

// A new resolver for each call is enough: it holds the store and the tools, while the identity
// itself stays in the keyring.
BackupIdentity::Resolver BackupService::resolver() const
{
    return BackupIdentity::Resolver(std::make_shared<BackupIdentity::KeyringStore>(m_secrets),
                                    m_tools);
}

QCoro::Task<BackupRunResult> BackupService::runBlueprintBackup(VelmoraBackupAccess access)
{
    const auto identities = std::make_shared<BackupIdentity::Resolver>(resolver());
    auto looking = identities->lookup();
    const BackupIdentity::Lookup found = co_await std::move(looking);
    // Only an absent item leads to the question to the cloud. A found identity goes straight to
    // the backup, and an unreadable item goes on to loadOrCreateRecipient(), which fails rather
    // than replace it.
    if (found.status == BackupIdentity::Lookup::Status::notFound) {
        // A key made here would leave the other computer's phrase opening a copy of a key
        // that no longer opens the account's backup.
        auto asking = BackupIdentitySync::accountHoldsCopy(controlPort(access, m_session));
        // Thrown before any key is made, so the keyring stays empty and the user can still recover
        // the identity with the phrase.
        if (co_await std::move(asking))
            throw BackupIdentityError::otherKey();
    }
    // The closure shares ownership of the resolver, so it stays alive as long as the client can
    // call it, including while a key pair is being made.
    const BackupClient client(guestPort(access, m_session), controlPort(access, m_session),
                              [identities] { return identities->loadOrCreateRecipient(); });
    auto running = client.runBlueprint();
    co_return co_await std::move(running);
}

QCoro::Task<QStringList> BackupService::restoreBlueprint(VelmoraBackupAccess access)
{
    const auto identities = std::make_shared<BackupIdentity::Resolver>(resolver());
    const BackupRestoreClient client(
        controlPort(access, m_session), guestPort(access, m_session),
        BackupRestoreClient::sessionDownload(m_session),
        [identities] { return identities->loadIdentity(); }, m_tools);
    auto running = client.runBlueprintRestore();
    co_return co_await std::move(running);
}

// The returned object outlives this call, so its two closures own the resolver together: one reads
// the identity, the other installs a recovered one.
BackupIdentitySync BackupService::identitySync(const VelmoraBackupAccess& access) const
{
    const auto identities = std::make_shared<BackupIdentity::Resolver>(resolver());
    return BackupIdentitySync(
        controlPort(access, m_session), BackupIdentitySync::sessionUpload(m_session),
        BackupRestoreClient::sessionDownload(m_session),
        [identities] { return identities->loadIdentity(); },
        [identities, replaceDamaged = m_replaceDamaged](QString identity) {
            return identities->install(std::move(identity), replaceDamaged);
        },
        m_tools);
}

QCoro::Task<> BackupService::backUpIdentity(VelmoraBackupAccess access, QString phrase)
{
    // The sync object must stay a local here: its coroutine uses the members while it is
    // suspended.
    const BackupIdentitySync sync = identitySync(access);
    auto running = sync.backUpIdentity(std::move(phrase));
    co_await std::move(running);
}

QCoro::Task<bool> BackupService::recoverIdentity(VelmoraBackupAccess access, QString phrase)
{
    const BackupIdentitySync sync = identitySync(access);
    auto running = sync.recoverIdentity(std::move(phrase));
    // False means that no copy was found; a wrong phrase arrives as an exception instead.
    co_return co_await std::move(running);
}

QCoro::Task<> BackupService::startNewIdentity()
{
    const BackupIdentity::Resolver identities = resolver();
    // Works on the keyring alone and does not ask whether the account holds a copy, unlike
    // runBlueprintBackup(). An identity already stored is kept.
    auto making = identities.makeNew(m_replaceDamaged);
    co_await std::move(making);
}
