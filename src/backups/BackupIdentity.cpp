#include "BackupIdentity.h"

#include "core/OffThread.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace BackupIdentity {

namespace {

[[noreturn]] void keygenFailed(const QString& message)
{
    throw BackupIdentityError::keygenFailed(message);
}

QCoro::Task<QString> runKeygen(const AgeTools& tools, QStringList arguments)
{
    const ToolRun run = co_await runTool(tools, tools.ageKeygen(), std::move(arguments), QByteArray(),
                                         [](const QString& text) { keygenFailed(text); });
    if (!run.ok)
        keygenFailed(run.failureMessage());
    QStringDecoder out(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString standardOutput = out(run.standardOutput);
    if (out.hasError())
        standardOutput.clear();
    QStringDecoder err(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString standardError = err(run.standardError);
    if (err.hasError())
        standardError.clear();
    co_return standardOutput + u'\n' + standardError;
}

} // namespace

BackupKeypair parse(const QString& output)
{
    static const QRegularExpression newlines(
        QStringLiteral("\r\n|[\n\v\f\r\u0085\u2028\u2029]"));
    const QStringList lines = output.split(newlines, Qt::SkipEmptyParts);
    std::optional<QString> recipient;
    for (const QString& line : lines) {
        if (line.contains(QStringLiteral("public key:"))) {
            const QStringList pieces = line.split(u' ', Qt::SkipEmptyParts);
            if (!pieces.isEmpty())
                recipient = pieces.last();
            break;
        }
    }
    std::optional<QString> identity;
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("AGE-SECRET-KEY-1"))) {
            identity = line;
            break;
        }
    }
    if (!recipient || !recipient->startsWith(QStringLiteral("age1")))
        throw BackupIdentityError::parse(QStringLiteral("no age1 recipient"));
    if (!identity)
        throw BackupIdentityError::parse(QStringLiteral("no AGE-SECRET-KEY identity"));
    return {*recipient, *identity};
}

QCoro::Task<BackupKeypair> generate(AgeTools tools)
{
    const QString output = co_await runKeygen(tools, QStringList());
    co_return parse(output);
}

QCoro::Task<QString> recipient(AgeTools tools, QString identity)
{
    const PrivateScratch scratch(tools.scratchParent, QStringLiteral("age-id-"));
    const QString file = scratch.writeFile(QStringLiteral("identity.txt"), identity.toUtf8());
    const QStringList arguments{QStringLiteral("-y"), file};
    const QString output = co_await runKeygen(tools, arguments);
    const QString trimmed = output.trimmed();
    if (!trimmed.startsWith(QStringLiteral("age1")))
        throw BackupIdentityError::parse(QStringLiteral("age-keygen -y did not yield a recipient"));
    co_return trimmed;
}

Lookup KeyringStore::load() const
{
    const platform::SecretStore::ReadResult read = m_secrets->read(keyringService, keyringAccount);
    switch (read.status) {
    case platform::SecretStore::Status::NotFound:
        return {Lookup::Status::notFound, {}, {}};
    case platform::SecretStore::Status::Failed:
        return {Lookup::Status::unreadable, {}, read.error};
    case platform::SecretStore::Status::Ok:
        break;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(read.data);
    // An item that is not a UTF-8 text holds no usable identity, but it is there: replacing it
    // would still lose whatever it is, so it counts as unreadable rather than absent.
    if (decoder.hasError() || read.data.isEmpty())
        return {Lookup::Status::unreadable, {},
                QStringLiteral("the stored identity is not a text")};
    return {Lookup::Status::found, text, {}};
}

bool KeyringStore::save(const QString& identity)
{
    return m_secrets->write(keyringService, keyringAccount, identity.toUtf8()).ok;
}

Resolver::Resolver(std::shared_ptr<Store> store, AgeTools tools)
    : Resolver(
          std::move(store), [tools] { return generate(tools); },
          [tools](QString identity) { return recipient(tools, std::move(identity)); })
{
}

Resolver::Resolver(std::shared_ptr<Store> store, MakeKeypair makeKeypair, RecipientOf recipientOf)
    : m_store(std::move(store))
    , m_makeKeypair(std::move(makeKeypair))
    , m_recipientOf(std::move(recipientOf))
{
}

QCoro::Task<Lookup> Resolver::lookup() const
{
    std::shared_ptr<Store> store = m_store;
    co_return co_await core::offThread([store] { return store->load(); },
                                       core::OffThreadPlace::ownThread);
}

QCoro::Task<std::optional<QString>> Resolver::loadIdentity() const
{
    const Lookup found = co_await lookup();
    if (found.status == Lookup::Status::unreadable)
        throw BackupIdentityError::unreadable(found.error);
    if (found.status == Lookup::Status::notFound)
        co_return std::nullopt;
    co_return found.identity;
}

QCoro::Task<QString> Resolver::loadOrCreateRecipient() const
{
    if (const std::optional<QString> identity = co_await loadIdentity())
        co_return co_await m_recipientOf(*identity);
    const BackupKeypair made = co_await m_makeKeypair();
    std::shared_ptr<Store> store = m_store;
    const bool saved = co_await core::offThread(
        [store, identity = made.identity] { return store->save(identity); },
        core::OffThreadPlace::ownThread);
    if (!saved)
        throw BackupIdentityError::persistFailed();
    co_return made.recipient;
}

QCoro::Task<void> Resolver::install(QString identity) const
{
    std::shared_ptr<Store> store = m_store;
    const bool saved = co_await core::offThread(
        [store, identity = std::move(identity)] { return store->save(identity); },
        core::OffThreadPlace::ownThread);
    if (!saved)
        throw BackupIdentityError::persistFailed();
}

} // namespace BackupIdentity
