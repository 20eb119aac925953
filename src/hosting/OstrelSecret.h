#pragma once

#include "core/CancelToken.h"

#include <QCoroTask>
#include <QMutex>
#include <QString>

#include <chrono>

#include <memory>
#include <optional>

namespace core {
class Sleeper;
}
namespace platform {
class SecretStore;
}

namespace hosting {

// The per-install secret that authenticates every call to the guest service. It is made
// once, kept in the keyring and handed to everyone in the process through one `Resolver`,
// which the composition root makes (`Resolver::overKeyring`) and passes to whoever asks for
// the secret; a new one is made on request. A secret is always returned: when the keyring
// refuses to keep it, or cannot be read at all, the process works with a secret of its own,
// `persistenceFailed()` turns true and `persistPending()` keeps trying to store it later.
//
// Only a keyring that answers "no such item" (or holds a value of the wrong form) gets a new
// secret written into it: a read that failed never replaces what may be stored.
//
// A secret is exactly 64 lower-case hexadecimal characters. The value is later written into
// a script file for the guest, so a stored value of any other form is never used: it is
// replaced by a new secret.
class OstrelSecret final {
public:
    OstrelSecret() = delete;

    static constexpr int length = 64;

    // What a store answered when asked for the secret.
    struct Loaded {
        enum class Status { Found, Missing, Unreadable };
        Status status = Status::Missing;
        QString text; // when Found; not checked for form
    };

    // Where the secret lives.
    class Store {
    public:
        virtual ~Store() = default;
        virtual Loaded load() = 0;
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
        Loaded load() override;
        bool save(const QString& secret) override;

    private:
        std::shared_ptr<platform::SecretStore> m_secrets;
    };

    // Serialises access to one store and caches what it handed out, so that two first
    // callers at the same moment get the same secret and at most one is saved.
    class Resolver final {
    public:
        // Over a store the caller keeps alive.
        explicit Resolver(Store& store)
            : m_store(store)
        {
        }
        // Over a store of its own.
        explicit Resolver(std::unique_ptr<Store> store)
            : m_ownStore(std::move(store))
            , m_store(*m_ownStore)
        {
        }
        // The application's resolver: over the keyring item of a KeychainStore. Without a
        // keyring the store can neither read nor store, so the secret lives for this process
        // only and `persistenceFailed()` turns true.
        static std::shared_ptr<Resolver>
        overKeyring(std::shared_ptr<platform::SecretStore> secrets);
        Resolver(const Resolver&) = delete;
        Resolver& operator=(const Resolver&) = delete;

        QString current();
        QString regenerate();
        // Set when a save failed or the store could not be read; never reset.
        bool persistenceFailed() const;
        // Whether the secret in use still waits to be stored.
        bool persistencePending() const;
        // One more attempt at storing the secret in use; true when nothing is left to do. A
        // secret made because the store could not be read is stored only once the store
        // answers that it holds none: a secret found there by then stays, and is the one the
        // next launch uses.
        bool persistPending();

    private:
        enum class Pending { None, IfMissing, Always };
        QString generateAndSaveLocked();

        std::unique_ptr<Store> m_ownStore;
        Store& m_store;
        // Held around every use of the store, before m_mutex; m_mutex alone guards the cached
        // value, so a caller that finds it never waits on the keyring.
        QMutex m_storeMutex;
        mutable QMutex m_mutex;
        std::optional<QString> m_cached;
        bool m_persistenceFailed = false;
        Pending m_pending = Pending::None;
    };

    // The answer of a resolver made over `store` for this call only (nothing is cached
    // between calls).
    static QString current(Store& store);
    static QString regenerate(Store& store);
    // Retries storing the resolver's secret off the calling thread, every `interval`, until it
    // is stored, nothing is left to store, or `token` is cancelled. The frame holds the resolver.
    static QCoro::Task<void> persistWhenPossible(std::shared_ptr<Resolver> resolver,
                                                 core::Sleeper& sleeper,
                                                 std::chrono::milliseconds interval,
                                                 core::CancelToken token);

    // A new secret: 32 random bytes as 64 lower-case hexadecimal digits.
    static QString generate();
    // Whether a text has the form of a secret: 64 characters of 0-9 and a-f.
    static bool isWellFormed(const QString& text);
};

} // namespace hosting
