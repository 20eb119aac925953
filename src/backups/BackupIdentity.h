#pragma once

// This computer's backup identity: one age X25519 key pair made with "age-keygen". The secret
// half stays in the keyring; the public half (the recipient) is derived from it when needed
// and handed to the guest, which encrypts the fleet blueprint to it.

#include "BackupErrors.h"
#include "BackupTools.h"

#include "platform/SecretStore.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct BackupKeypair {
    QString recipient; // "age1…"
    QString identity;  // "AGE-SECRET-KEY-1…", the whole line as printed
    bool operator==(const BackupKeypair&) const = default;
};

namespace BackupIdentity {

inline const QString keyringService = QStringLiteral("io.velmora.backup-key");
inline const QString keyringAccount = QStringLiteral("identity");

// The key pair in the output of "age-keygen"; throws BackupIdentityError::parse.
BackupKeypair parse(const QString& output);

// Runs "age-keygen" and parses what it printed.
QCoro::Task<BackupKeypair> generate(AgeTools tools);

// The recipient of an identity, through "age-keygen -y" over a private temporary file.
QCoro::Task<QString> recipient(AgeTools tools, QString identity);

// What the keyring holds for the backup identity.
struct Lookup {
    // notAnIdentity: a readable text that is no age identity; it stays until the user agrees
    // to replace it.
    enum class Status { found, notFound, unreadable, notAnIdentity };
    Status status = Status::notFound;
    QString identity; // when found
    QString error;    // when unreadable
};

// Where the identity is kept.
class Store {
public:
    virtual ~Store() = default;
    // Blocking: may wait on the keyring.
    virtual Lookup load() const = 0;
    virtual bool save(const QString& identity) = 0;
};

// The keyring item (service "io.velmora.backup-key", account "identity").
class KeyringStore final : public Store {
public:
    explicit KeyringStore(std::shared_ptr<platform::SecretStore> secrets)
        : m_secrets(std::move(secrets))
    {
    }
    Lookup load() const override;
    bool save(const QString& identity) override;

private:
    std::shared_ptr<platform::SecretStore> m_secrets;
};

// Obtains this computer's recipient, making the key pair on first use. The keyring is read off
// the calling thread (it may wait on an unlock prompt).
class Resolver final {
public:
    using MakeKeypair = std::function<QCoro::Task<BackupKeypair>()>;
    using RecipientOf = std::function<QCoro::Task<QString>(QString identity)>;

    Resolver(std::shared_ptr<Store> store, AgeTools tools);
    Resolver(std::shared_ptr<Store> store, MakeKeypair makeKeypair, RecipientOf recipientOf);

    // The stored identity's recipient, or a new key pair's once it is stored. Only an absent
    // item makes a new key pair: an item the keyring cannot read fails with `unreadable`, so
    // a backup never replaces an identity it could not see.
    QCoro::Task<QString> loadOrCreateRecipient() const;
    // The stored identity text, or none when there is no item; throws `unreadable` when the
    // keyring could not be read, `notAnIdentity` when its item holds no age identity.
    QCoro::Task<std::optional<QString>> loadIdentity() const;
    // The keyring's answer as it stands, off the calling thread.
    QCoro::Task<Lookup> lookup() const;
    // Stores an identity brought back from the cloud; throws `persistFailed`, or `unreadable`
    // when the keyring holds an item it cannot read (that item is left as it is). An item that
    // holds no age identity is replaced only with `replaceDamaged` (the user agreed), else it
    // throws `notAnIdentity`.
    QCoro::Task<void> install(QString identity, bool replaceDamaged = false) const;
    // Makes and stores a new key pair at the user's word, when there is no identity or (with
    // `replaceDamaged`) an item that holds none; a stored identity stays as it is. Throws as
    // install() does, or the errors of making the key pair.
    QCoro::Task<void> makeNew(bool replaceDamaged) const;

private:
    std::shared_ptr<Store> m_store;
    MakeKeypair m_makeKeypair;
    RecipientOf m_recipientOf;
};

} // namespace BackupIdentity
