#pragma once

#include <QMutex>
#include <QString>

#include <memory>
#include <optional>

namespace platform {
class SecretStore;
}

namespace hosting {

// The per-install secret that authenticates every call to the guest service. It is made
// once, kept in the keyring and handed to everyone in the process; a new one is made on
// request. A secret is always returned: when the keyring refuses to keep it, the process
// works with it anyway and `persistenceFailed()` turns true.
//
// A secret is exactly 64 lower-case hexadecimal characters. The value is later written into
// a script file for the guest, so a stored value of any other form is never used: it is
// replaced by a new secret.
class OstrelSecret final {
public:
    OstrelSecret() = delete;

    static constexpr int length = 64;

    // Where the secret lives.
    class Store {
    public:
        virtual ~Store() = default;
        // The stored secret, or nullopt when there is none or it cannot be read.
        virtual std::optional<QString> load() = 0;
        // True when the text was stored.
        virtual bool save(const QString& secret) = 0;
    };

    // The application's store: one item of the keyring, service "io.velmora.ostrel",
    // account "api-secret", holding the secret's UTF-8 bytes.
    class KeychainStore final : public Store {
    public:
        static const QString service;
        static const QString account;

        explicit KeychainStore(std::shared_ptr<platform::SecretStore> secrets);
        std::optional<QString> load() override;
        bool save(const QString& secret) override;

    private:
        std::shared_ptr<platform::SecretStore> m_secrets;
    };

    // Serialises access to one store and caches what it handed out, so that two first
    // callers at the same moment get the same secret and at most one is saved.
    class Resolver final {
    public:
        explicit Resolver(Store& store)
            : m_store(store)
        {
        }
        Resolver(const Resolver&) = delete;
        Resolver& operator=(const Resolver&) = delete;

        QString current();
        QString regenerate();
        // Set when a save failed; never reset.
        bool persistenceFailed() const;

    private:
        QString generateAndSaveLocked();

        Store& m_store;
        mutable QMutex m_mutex;
        std::optional<QString> m_cached;
        bool m_persistenceFailed = false;
    };

    // Gives the shared resolver its keyring. The composition root calls this once, before
    // anything asks for the secret; calling it again starts a new shared resolver (with an
    // empty cache) over the given keyring. Without it the shared resolver works over a
    // keyring that can neither read nor store, so the secret lives for this process only
    // and `persistenceFailed()` turns true.
    static void installKeyring(std::shared_ptr<platform::SecretStore> secrets);

    // Without a store: the shared resolver's answer. With one: the answer of a resolver made
    // over that store for this call only (nothing is cached between calls).
    static QString current(Store* store = nullptr);
    static QString regenerate(Store* store = nullptr);
    // The shared resolver's flag; asking never loads anything.
    static bool persistenceFailed();

    // A new secret: 32 random bytes as 64 lower-case hexadecimal digits.
    static QString generate();
    // Whether a text has the form of a secret: 64 characters of 0-9 and a-f.
    static bool isWellFormed(const QString& text);
};

} // namespace hosting
