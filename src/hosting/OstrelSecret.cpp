#include "OstrelSecret.h"

#include "platform/SecretStore.h"

#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <sys/random.h>

namespace hosting {

namespace {

// One keyring and the resolver over it, swapped whole by installKeyring().
struct SharedResolver {
    explicit SharedResolver(std::shared_ptr<platform::SecretStore> secrets)
        : store(std::move(secrets))
        , resolver(store)
    {
    }
    OstrelSecret::KeychainStore store;
    OstrelSecret::Resolver resolver;
};

QMutex sharedMutex;
std::shared_ptr<SharedResolver> sharedInstance;

std::shared_ptr<SharedResolver> shared()
{
    QMutexLocker lock(&sharedMutex);
    if (!sharedInstance)
        sharedInstance = std::make_shared<SharedResolver>(nullptr);
    return sharedInstance;
}

bool fillRandom(unsigned char* buffer, size_t size)
{
    size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::getrandom(buffer + filled, size - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

const QString OstrelSecret::KeychainStore::service = QStringLiteral("io.velmora.ostrel");
const QString OstrelSecret::KeychainStore::account = QStringLiteral("api-secret");

OstrelSecret::KeychainStore::KeychainStore(std::shared_ptr<platform::SecretStore> secrets)
    : m_secrets(std::move(secrets))
{
}

std::optional<QString> OstrelSecret::KeychainStore::load()
{
    if (!m_secrets)
        return std::nullopt;
    const auto result = m_secrets->read(service, account);
    if (!result.ok())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(result.data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool OstrelSecret::KeychainStore::save(const QString& secret)
{
    if (!m_secrets)
        return false;
    return m_secrets->write(service, account, secret.toUtf8()).ok;
}

QString OstrelSecret::Resolver::current()
{
    QMutexLocker lock(&m_mutex);
    if (m_cached)
        return *m_cached;
    if (const auto stored = m_store.load(); stored && isWellFormed(*stored)) {
        m_cached = *stored;
        return *stored;
    }
    return generateAndSaveLocked();
}

QString OstrelSecret::Resolver::regenerate()
{
    QMutexLocker lock(&m_mutex);
    return generateAndSaveLocked();
}

bool OstrelSecret::Resolver::persistenceFailed() const
{
    QMutexLocker lock(&m_mutex);
    return m_persistenceFailed;
}

QString OstrelSecret::Resolver::generateAndSaveLocked()
{
    const QString secret = generate();
    if (!m_store.save(secret))
        m_persistenceFailed = true;
    m_cached = secret;
    return secret;
}

void OstrelSecret::installKeyring(std::shared_ptr<platform::SecretStore> secrets)
{
    auto fresh = std::make_shared<SharedResolver>(std::move(secrets));
    QMutexLocker lock(&sharedMutex);
    sharedInstance = std::move(fresh);
}

QString OstrelSecret::current(Store* store)
{
    if (store) {
        Resolver resolver(*store);
        return resolver.current();
    }
    const auto instance = shared();
    return instance->resolver.current();
}

QString OstrelSecret::regenerate(Store* store)
{
    if (store) {
        Resolver resolver(*store);
        return resolver.regenerate();
    }
    const auto instance = shared();
    return instance->resolver.regenerate();
}

bool OstrelSecret::persistenceFailed()
{
    return shared()->resolver.persistenceFailed();
}

QString OstrelSecret::generate()
{
    unsigned char bytes[32];
    if (fillRandom(bytes, sizeof bytes)) {
        const QByteArray raw(reinterpret_cast<const char*>(bytes), sizeof bytes);
        return QString::fromLatin1(raw.toHex());
    }
    // The kernel's source failed: two random UUIDs give the same 64 hexadecimal digits.
    QString text = QUuid::createUuid().toString(QUuid::WithoutBraces) +
                   QUuid::createUuid().toString(QUuid::WithoutBraces);
    text.remove(QLatin1Char('-'));
    return text.toLower();
}

bool OstrelSecret::isWellFormed(const QString& text)
{
    if (text.size() != length)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

} // namespace hosting
