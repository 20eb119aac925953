/*
 * Runs a backup as one chain of awaited calls, each fed by the answer before it. The stage
 * supplies the names and sizes to declare and the stage id for the upload, while the snapshot id
 * links the request to its confirmation. An exception from a port goes straight to the caller.
 */
#include "BackupClient.h"

#include <QHash>

BackupClient::BackupClient(std::shared_ptr<BackupGuestPort> guest,
                           std::shared_ptr<BackupControlPort> control,
                           RecipientProvider recipientProvider)
    : m_guest(std::move(guest))
    , m_control(std::move(control))
    , m_recipientProvider(std::move(recipientProvider))
{
}

QCoro::Task<BackupRunResult> BackupClient::runBlueprint() const
{
    auto providing = m_recipientProvider();
    const QString recipient = co_await std::move(providing);
    auto encrypting = m_guest->encryptBlueprint(recipient);
    const BackupStaged stage = co_await std::move(encrypting);

    QList<BackupObjectDecl> declared;
    QStringList names;
    for (const BackupStagedObject& object : stage.objects) {
        declared.append({object.name, object.bytes});
        names.append(object.name);
    }
    auto requesting = m_control->requestUpload(stage.snapshotId, declared);
    const QList<BackupUpload> answered = co_await std::move(requesting);

    // The first usable address per name; the account service's order does not matter.
    QHash<QString, BackupUpload> byName;
    for (const BackupUpload& upload : answered) {
        // An entry without an address does not claim its name: if "a" comes first with an empty
        // address and then with a real one, the second is kept.
        if (!upload.url.isEmpty() && !byName.contains(upload.name))
            byName.insert(upload.name, upload);
    }
    QList<BackupUpload> uploads;
    // The uploads follow the staged order and leave out names that were not asked for. A missing
    // one throws before anything is uploaded.
    for (const BackupStagedObject& object : stage.objects) {
        const auto found = byName.constFind(object.name);
        if (found == byName.cend())
            throw BackupClientError::missingUploadURL(object.name);
        uploads.append(*found);
    }
    auto putting = m_guest->put(stage.stageId, uploads);
    co_await std::move(putting);
    auto confirming = m_control->confirmUpload(stage.snapshotId, names);
    const BackupConfirm confirmed = co_await std::move(confirming);
    co_return BackupRunResult{stage.snapshotId, confirmed.usedBytes, qint64(stage.objects.size())};
}
