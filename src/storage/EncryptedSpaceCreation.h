#pragma once

#include "EncryptedVolume.h"
#include "RecoveryPhrase.h"

#include "core/Error.h"
#include "core/ProcessRunner.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace storage {

// A failure of the encrypted space's creation, with the text shown to the user.
class FlowError final : public core::Error {
public:
    explicit FlowError(QString message)
        : m_message(std::move(message))
    {
    }
    const QString& message() const { return m_message; }
    QString description() const override { return m_message; }

private:
    QString m_message;
};

// Turns a chosen disk into the encrypted Runner space once the user has confirmed the
// recovery phrase: an encrypted gocryptfs folder at the disk's root whose passphrase is the
// phrase, stored in the keyring under the disk's file-system UUID, recorded in the
// preferences, and mounted; or adopts the space already open when it is this disk's and opens
// with this phrase. The sheet observes `creating`, `stepTitle` and `flowError`; a created or
// adopted space gives the Runner store's folder on it. Lives on the GUI thread.
class EncryptedSpaceCreation final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool creating READ creating NOTIFY creatingChanged)
    Q_PROPERTY(QString stepTitle READ stepTitle NOTIFY stepTitleChanged)
    Q_PROPERTY(QString flowError READ flowError NOTIFY flowErrorChanged)
public:
    EncryptedSpaceCreation(EncryptedVolume& volume, core::ProcessRunner& processes,
                           platform::Preferences& defaults, QObject* parent = nullptr);

    bool creating() const { return m_creating; }
    // The current progress line; empty when nothing is in progress.
    const QString& stepTitle() const { return m_stepTitle; }
    // The failure shown to the user; empty while none.
    const QString& flowError() const { return m_flowError; }

    // Creates (or adopts) the space on the disk mounted at `diskPath`. Gives the Runner store's
    // folder on the space, or none when it failed (`flowError` then says why). Never throws.
    QCoro::Task<std::optional<QString>> create(QString diskPath, RecoveryPhrase phrase);

    // The file system mounted at (or holding) `diskPath` that will hold the space.
    struct Disk {
        QString path;
        QString uuid;
        QString fsType;
    };
    // Throws FlowError when the disk cannot hold a space, core::ProcessError when the mounted
    // disks cannot be listed.
    static QCoro::Task<Disk> containerFor(core::ProcessRunner& processes, QString diskPath);

    static inline const QString unsuitableDiskMessage = QStringLiteral(
        "This disk can’t hold an encrypted space — it needs a Linux file system such as ext4, "
        "btrfs or xfs. Pick another disk.");
    static inline const QString keyringMessage = QStringLiteral(
        "Couldn’t store the key in your keyring — the space was created; keep your recovery "
        "phrase safe and try again.");
    static inline const QString otherSpaceOpenMessage = QStringLiteral(
        "Another encrypted “Velmora” space is open — lock it first, or pick the disk that holds "
        "it.");
    static inline const QString existingSpaceMessage = QStringLiteral(
        "This disk already holds an encrypted “Velmora” space that opens with another recovery "
        "phrase — pick another disk, or unlock that space with its own phrase.");

signals:
    void creatingChanged(bool creating);
    void stepTitleChanged(const QString& stepTitle);
    void flowErrorChanged(const QString& flowError);

private:
    QCoro::Task<QString> createSteps(QString diskPath, QString passphrase);
    // The store folder when the open space can be adopted; throws FlowError when something
    // else holds the mount point.
    QCoro::Task<std::optional<QString>> adoptable(const Disk& disk, QString passphrase);
    void setCreating(bool creating);
    void setStepTitle(const QString& title);
    void setFlowError(const QString& error);

    EncryptedVolume& m_volume;
    core::ProcessRunner& m_processes;
    platform::Preferences& m_defaults;
    bool m_creating = false;
    QString m_stepTitle;
    QString m_flowError;
};

} // namespace storage
