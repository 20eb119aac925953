/*
 * Supplies a random hex secret kept in the keyring, and keeps the process working with one in
 * memory when the keyring cannot be read or written. The first current() loads the stored value,
 * or generates one, and caches it for later calls. A secret that did not reach the keyring is
 * marked pending, and persistWhenPossible() retries persistPending() until nothing is pending or
 * it is cancelled. Two mutexes guard this: m_storeMutex is taken first and held across keyring
 * access, while m_mutex covers only the cached state, so status queries do not wait for the
 * keyring.
 */
#include "OstrelSecret.h"

#include "core/OffThread.h"
#include "core/Sleeper.h"
#include "platform/SecretStore.h"

#include <QRandomGenerator>
#include <QStringDecoder>

namespace hosting {

const QString OstrelSecret::KeychainStore::service = QStringLiteral("io.velmora.ostrel");
const QString OstrelSecret::KeychainStore::account = QStringLiteral("api-secret");

OstrelSecret::KeychainStore::KeychainStore(std::shared_ptr<platform::SecretStore> secrets)
    : m_secrets(std::move(secrets))
{
}

// Missing and Unreadable must stay distinct: the resolver writes a new secret at once after
// Missing, but leaves the keyring alone after Unreadable.
OstrelSecret::Loaded OstrelSecret::KeychainStore::load()
{
    using Status = Loaded::Status;
    if (!m_secrets)
        return {Status::Unreadable, {}};
    const auto result = m_secrets->read(service, account);
    switch (result.status) {
    case platform::SecretStore::Status::NotFound:
        return {Status::Missing, {}};
    case platform::SecretStore::Status::Failed:
        return {Status::Unreadable, {}};
    case platform::SecretStore::Status::Ok:
        break;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(result.data);
    // Bytes that are not UTF-8 were read all the same: a value of the wrong form.
    if (decoder.hasError())
        text.clear();
    // Undecodable data gives Found with empty text, which fails isWellFormed(), so current()
    // replaces it.
    return {Status::Found, text};
}

bool OstrelSecret::KeychainStore::save(const QString& secret)
{
    if (!m_secrets)
        return false;
    return m_secrets->write(service, account, secret.toUtf8()).ok;
}

QString OstrelSecret::Resolver::current()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_cached)
            return *m_cached;
    }
    QMutexLocker storeLock(&m_storeMutex);
    {
        QMutexLocker lock(&m_mutex);
        if (m_cached) // another first caller got there while this one waited
            return *m_cached;
    }
    const Loaded stored = m_store.load();
    if (stored.status == Loaded::Status::Found && isWellFormed(stored.text)) {
        QMutexLocker lock(&m_mutex);
        m_cached = stored.text;
        return stored.text;
    }
    if (stored.status == Loaded::Status::Unreadable) {
        // Whatever the keyring holds stays there: this process works with a secret of its own.
        const QString secret = generate();
        QMutexLocker lock(&m_mutex);
        m_persistenceFailed = true;
        // IfMissing lets a later persistPending() give way to a well-formed secret that turns up
        // once the keyring is readable.
        m_pending = Pending::IfMissing;
        m_cached = secret;
        return secret;
    }
    return generateAndSaveLocked();
}

QString OstrelSecret::Resolver::regenerate()
{
    QMutexLocker storeLock(&m_storeMutex);
    return generateAndSaveLocked();
}

bool OstrelSecret::Resolver::persistenceFailed() const
{
    QMutexLocker lock(&m_mutex);
    return m_persistenceFailed;
}

bool OstrelSecret::Resolver::persistencePending() const
{
    QMutexLocker lock(&m_mutex);
    return m_pending != Pending::None;
}

bool OstrelSecret::Resolver::persistPending()
{
    // Held to the end, so regenerate() cannot swap the cached secret between the copy below and
    // the save.
    QMutexLocker storeLock(&m_storeMutex);
    QString secret;
    Pending pending = Pending::None;
    {
        QMutexLocker lock(&m_mutex);
        if (m_pending == Pending::None || !m_cached)
            return true;
        secret = *m_cached;
        pending = m_pending;
    }
    const Loaded stored = m_store.load();
    if (stored.status == Loaded::Status::Unreadable)
        return false;
    const bool holdsIt = stored.status == Loaded::Status::Found && stored.text == secret;
    const bool holdsAnother = stored.status == Loaded::Status::Found && isWellFormed(stored.text);
    // With "ab…" cached and a well-formed "cd…" stored, IfMissing skips the save and keeps "cd…",
    // while Always overwrites it. An IfMissing secret still replaces a malformed value.
    if (!holdsIt && !(pending == Pending::IfMissing && holdsAnother) && !m_store.save(secret))
        return false;
    QMutexLocker lock(&m_mutex);
    m_pending = Pending::None;
    return true;
}

// Called with m_storeMutex held.
QString OstrelSecret::Resolver::generateAndSaveLocked()
{
    const QString secret = generate();
    const bool saved = m_store.save(secret);
    QMutexLocker lock(&m_mutex);
    if (!saved)
        m_persistenceFailed = true;
    // Always, because this secret is meant to replace whatever the keyring holds. The new secret
    // is cached even when the save failed.
    m_pending = saved ? Pending::None : Pending::Always;
    m_cached = secret;
    return secret;
}

std::shared_ptr<OstrelSecret::Resolver>
OstrelSecret::Resolver::overKeyring(std::shared_ptr<platform::SecretStore> secrets)
{
    return std::make_shared<Resolver>(std::make_unique<KeychainStore>(std::move(secrets)));
}

QString OstrelSecret::current(Store& store)
{
    // The resolver lives for this call only, so its cache and pending state are not carried over
    // to the next one.
    Resolver resolver(store);
    return resolver.current();
}

QString OstrelSecret::regenerate(Store& store)
{
    Resolver resolver(store);
    return resolver.regenerate();
}

QCoro::Task<void> OstrelSecret::persistWhenPossible(std::shared_ptr<Resolver> resolver,
                                                    core::Sleeper& sleeper,
                                                    std::chrono::milliseconds interval,
                                                    core::CancelToken token)
{
    while (!token.isCancelled()) {
        // The keyring call may block, so it runs on a pool thread; the captured pointer keeps the
        // resolver alive meanwhile.
        auto attempt = core::offThread([resolver] { return resolver->persistPending(); });
        const bool done = co_await std::move(attempt);
        if (done)
            co_return;
        try {
            auto wait = sleeper.sleep(interval, token);
            co_await std::move(wait);
        } catch (const core::CancelledError&) {
            // Cancelling during the wait ends the task normally, with the secret still pending.
            co_return;
        }
    }
}

QString OstrelSecret::generate()
{
    // 32 bytes from the system's cryptographically secure source.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray raw(reinterpret_cast<const char*>(words), sizeof words);
    // toHex() writes two lowercase digits per byte, so 32 bytes become 64 characters, the alphabet
    // isWellFormed() accepts.
    return QString::fromLatin1(raw.toHex());
}

bool OstrelSecret::isWellFormed(const QString& text)
{
    if (text.size() != length)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Uppercase hex is refused: 'A' lies between the two ranges.
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

} // namespace hosting
