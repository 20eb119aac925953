// The account model's backup actions: the fleet blueprint and this computer's recovery key
// backed up when a Runner's Backup switch turns on, the key recovered from the recovery phrase
// on a new computer, and the fleet restored from the cloud backup. Each reports through the
// activity log; only a missing link sets lastError. None runs through the action wrapper.

#include "LiveVelmoraModel.h"

#include "FailureText.h"

#include "backups/BackupErrors.h"

#include "core/Detach.h"

namespace {

using BackupKeyProblem = VelmoraModel::BackupKeyProblem;

// The key problems the user must settle before a backup or a recovery can go on.
BackupKeyProblem keyProblemOf(const std::exception& error)
{
    const auto* identity = dynamic_cast<const BackupIdentityError*>(&error);
    if (!identity)
        return BackupKeyProblem::none;
    switch (identity->kind()) {
    case BackupIdentityError::Kind::otherKey:
        return BackupKeyProblem::otherComputer;
    case BackupIdentityError::Kind::notAnIdentity:
        return BackupKeyProblem::damagedKey;
    default:
        return BackupKeyProblem::none;
    }
}

// Only an identity copy that does not open says anything about the phrase; the text of the
// copy that opened but held no key does not.
bool phraseMayBeWrong(const std::exception& error)
{
    const auto* recovery = dynamic_cast<const RecoveryError*>(&error);
    return recovery && recovery->kind() == RecoveryError::Kind::unwrap &&
           !recovery->message().contains(QStringLiteral("not an age identity"));
}

const QString sheetFailure =
    QStringLiteral("Couldn't restore — check the phrase, and that this account has a backup.");

} // namespace

QCoro::Task<> LiveVelmoraModel::runBackup(QString bucketId, bool enabled)
{
    if (!enabled) {
        // Nothing is deleted in the cloud.
        log(u"Backup off for " + bucketId);
        co_return;
    }
    if (!m_link) {
        write(m_lastError,
              std::optional<QString>(
                  QStringLiteral("Backup needs a Velmora connection — sign in first.")),
              lastErrorField);
        co_return;
    }
    // The whole fleet's blueprint, whichever Runner's switch changed.
    const VelmoraLink link = *m_link;
    log(QStringLiteral("🔐 Backing up the fleet blueprint…"));
    bool blueprintStored = false;
    try {
        auto task1 = m_service->runBlueprintBackup(link);
        const BackupRunResult result = co_await std::move(task1);
        blueprintStored = true;
        log(u"✓ Blueprint backed up (" + QString::number(result.objectCount) + u" object(s))");
    } catch (const std::exception& error) {
        if (signOutIfRefused(error, QStringLiteral("Backup"))) {
            write(m_backupProtected, false, backupProtectedField);
            co_return;
        }
        if (const BackupKeyProblem problem = keyProblemOf(error);
            problem != BackupKeyProblem::none) {
            // Nothing went to the cloud: the account's backup stays as it is until the user
            // has chosen, and this backup runs again then.
            m_backupWaiting = bucketId;
            write(m_backupKeyProblem, problem, backupKeyProblemField);
            write(m_backupProtected, false, backupProtectedField);
            log(u"⚠️ Backup waits for you: " + failureText(error));
            persist();
            co_return;
        }
        log(u"⚠️ Blueprint backup failed: " + failureText(error));
    }
    // The backup counts as protected only when this computer's recovery key went along under
    // the recovery phrase: without it no other computer could decrypt the blueprint.
    const QString skipped = QStringLiteral("⚠️ Recovery-key backup skipped: ");
    std::optional<QString> phrase;
    if (m_recoveryPhrase) {
        auto task2 = m_recoveryPhrase();
        phrase = co_await std::move(task2);
    }
    if (!phrase || phrase->isEmpty()) {
        write(m_backupProtected, false, backupProtectedField);
        log(skipped
            + u"no encrypted Runner space holds a recovery phrase, so only this computer can "
              u"decrypt this backup");
        persist();
        co_return;
    }
    bool identityStored = false;
    try {
        auto task3 = m_service->backUpBackupIdentity(link, *phrase);
        co_await std::move(task3);
        identityStored = true;
        log(QStringLiteral("✓ Recovery key backed up (cross-computer)"));
    } catch (const std::exception& error) {
        if (signOutIfRefused(error, QStringLiteral("Backup"))) {
            write(m_backupProtected, false, backupProtectedField);
            co_return;
        }
        log(skipped + failureText(error));
    }
    write(m_backupProtected, blueprintStored && identityStored, backupProtectedField);
    persist();
}

QCoro::Task<bool> LiveVelmoraModel::recoverAndRestore(QString phrase)
{
    m_recoveryFailure.reset();
    if (!m_link) {
        write(m_lastError,
              std::optional<QString>(
                  QStringLiteral("Recovery needs a Velmora connection — sign in first.")),
              lastErrorField);
        m_recoveryFailure = QStringLiteral("Restoring needs a Velmora connection — sign in first.");
        co_return false;
    }
    const VelmoraLink link = *m_link;
    log(QStringLiteral("🔑 Recovering your backup key from the recovery phrase…"));
    bool found = false;
    try {
        auto task4 = m_service->recoverBackupIdentity(link, std::move(phrase));
        found = co_await std::move(task4);
    } catch (const std::exception& error) {
        if (!signOutIfRefused(error, QStringLiteral("Recovery"))) {
            const QString text = failureText(error);
            if (phraseMayBeWrong(error)) {
                log(u"⚠️ Recovery failed (check the phrase): " + text);
                m_recoveryFailure = sheetFailure;
            } else if (keyProblemOf(error) == BackupKeyProblem::damagedKey) {
                write(m_backupKeyProblem, BackupKeyProblem::damagedKey, backupKeyProblemField);
                log(u"⚠️ Recovery stopped: " + text);
                m_recoveryFailure = QStringLiteral(
                    "The phrase is right, but this computer's keyring holds a backup key item "
                    "that is not a backup key. It was kept.");
            } else {
                log(u"⚠️ Recovery failed: " + text);
                m_recoveryFailure = u"Couldn't restore: " + text;
            }
        }
        persist();
        co_return false;
    }
    if (!found) {
        log(QStringLiteral("No cloud backup found for this account"));
        m_recoveryFailure = QStringLiteral("This account has no backup to restore.");
        persist();
        co_return false;
    }
    log(QStringLiteral("✓ Recovery key installed — restoring your fleet…"));
    // The key is here now: whatever the restore does, the key problem is settled.
    write(m_backupKeyProblem, BackupKeyProblem::none, backupKeyProblemField);
    QStringList restored;
    try {
        auto task5 = m_service->restoreBlueprint(link);
        restored = co_await std::move(task5);
    } catch (const std::exception& error) {
        // The key stays installed, and the phrase was right.
        if (!signOutIfRefused(error, QStringLiteral("Recovery"))) {
            log(u"⚠️ Recovered the key, but the restore failed: " + failureText(error));
            const auto* restore = dynamic_cast<const BackupRestoreError*>(&error);
            m_recoveryFailure =
                restore && restore->kind() == BackupRestoreError::Kind::decryptFailed
                    ? QStringLiteral("The phrase is right, but the fleet backup could not be "
                                     "opened: it was made with another backup key, or it is "
                                     "damaged.")
                    : u"The phrase is right, but the restore failed: " + failureText(error);
        }
        persist();
        co_return false;
    }
    if (restored.isEmpty())
        log(QStringLiteral("Recovered the key, but no fleet config to restore"));
    else
        log(u"✓ Restored " + QString::number(restored.size()) + u" config item(s)");
    persist();
    resumeWaitingBackup();
    co_return true;
}

void LiveVelmoraModel::resumeWaitingBackup()
{
    if (const std::optional<QString> waiting = std::exchange(m_backupWaiting, std::nullopt))
        core::detach(runBackup(*waiting, true), "the backup that waited for the backup key");
}

QCoro::Task<> LiveVelmoraModel::startNewBackupKey()
{
    if (!m_backupKeys.makeNewKey)
        co_return;
    log(QStringLiteral("🔑 Making a new backup key for this computer…"));
    try {
        auto making = m_backupKeys.makeNewKey();
        co_await std::move(making);
    } catch (const std::exception& error) {
        if (keyProblemOf(error) == BackupKeyProblem::damagedKey)
            write(m_backupKeyProblem, BackupKeyProblem::damagedKey, backupKeyProblemField);
        log(u"⚠️ No new backup key: " + failureText(error));
        persist();
        co_return;
    }
    write(m_backupKeyProblem, BackupKeyProblem::none, backupKeyProblemField);
    log(QStringLiteral("✓ New backup key made"));
    persist();
    resumeWaitingBackup();
}

void LiveVelmoraModel::allowReplacingDamagedBackupKey()
{
    if (m_backupKeys.allowReplacingDamagedKey)
        m_backupKeys.allowReplacingDamagedKey();
}

QCoro::Task<> LiveVelmoraModel::restoreFromBackup()
{
    if (!m_link) {
        write(m_lastError,
              std::optional<QString>(
                  QStringLiteral("Restore needs a Velmora connection — sign in first.")),
              lastErrorField);
        co_return;
    }
    const VelmoraLink link = *m_link;
    log(QStringLiteral("♻️ Restoring the fleet blueprint from backup…"));
    try {
        auto task6 = m_service->restoreBlueprint(link);
        const QStringList restored = co_await std::move(task6);
        if (restored.isEmpty())
            log(QStringLiteral("No backup found to restore"));
        else
            log(u"✓ Restored " + QString::number(restored.size()) + u" config item(s) from backup");
    } catch (const std::exception& error) {
        if (!signOutIfRefused(error, QStringLiteral("Restore")))
            log(u"⚠️ Restore failed: " + failureText(error));
    }
    persist();
}

QCoro::Task<> LiveVelmoraModel::restoreOnSignInIfFleetEmpty(bool fleetIsEmpty)
{
    if (!m_link || !fleetIsEmpty)
        co_return;
    auto task7 = restoreFromBackup();
    co_await std::move(task7);
}

QCoro::Task<> LiveVelmoraModel::reportTemplateRun(QString templateId, bool ok)
{
    auto task8 = m_service->reportTemplateRun(std::move(templateId), ok);
    co_await std::move(task8);
}
