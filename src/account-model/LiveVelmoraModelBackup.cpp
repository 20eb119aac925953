// The account model's backup actions: the fleet blueprint and this computer's recovery key
// backed up when a Runner's Backup switch turns on, the key recovered from the recovery phrase
// on a new computer, and the fleet restored from the cloud backup. Each reports through the
// activity log; only a missing link sets lastError. None runs through the action wrapper.

#include "LiveVelmoraModel.h"

#include "FailureText.h"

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
}

QCoro::Task<bool> LiveVelmoraModel::recoverAndRestore(QString phrase)
{
    if (!m_link) {
        write(m_lastError,
              std::optional<QString>(
                  QStringLiteral("Recovery needs a Velmora connection — sign in first.")),
              lastErrorField);
        co_return false;
    }
    const VelmoraLink link = *m_link;
    const QString failed = QStringLiteral("⚠️ Recovery failed (check the phrase): ");
    log(QStringLiteral("🔑 Recovering your backup key from the recovery phrase…"));
    bool found = false;
    try {
        auto task4 = m_service->recoverBackupIdentity(link, std::move(phrase));
        found = co_await std::move(task4);
    } catch (const std::exception& error) {
        if (!signOutIfRefused(error, QStringLiteral("Recovery")))
            log(failed + failureText(error));
        co_return false;
    }
    if (!found) {
        log(QStringLiteral("No cloud backup found for this account"));
        co_return false;
    }
    log(QStringLiteral("✓ Recovery key installed — restoring your fleet…"));
    QStringList restored;
    try {
        auto task5 = m_service->restoreBlueprint(link);
        restored = co_await std::move(task5);
    } catch (const std::exception& error) {
        // The key stays installed.
        if (!signOutIfRefused(error, QStringLiteral("Recovery")))
            log(failed + failureText(error));
        co_return false;
    }
    if (restored.isEmpty())
        log(QStringLiteral("Recovered the key, but no fleet config to restore"));
    else
        log(u"✓ Restored " + QString::number(restored.size()) + u" config item(s)");
    co_return true;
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
