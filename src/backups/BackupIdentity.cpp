/*
 * Makes, stores and looks up the age key pair behind the backups: the recipient to encrypt to and
 * the secret identity to decrypt with. Key work goes through age-keygen, storage through the
 * keyring, and Resolver joins the two, running keyring calls on a thread of their own. A missing
 * item and an unreadable one are kept apart throughout, because only a missing one may lead
 * loadOrCreateRecipient to make a new key.
 */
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

// Runs age-keygen and returns both output streams as one text. The tools are held by reference, so
// the caller must keep them alive until the task ends; generate and recipient do so with their
// by-value parameters.
QCoro::Task<QString> runKeygen(const AgeTools& tools, QStringList arguments)
{
    auto running = runTool(tools, tools.ageKeygen(), std::move(arguments), QByteArray(),
                           [](const QString& text) { keygenFailed(text); });
    const ToolRun run = co_await std::move(running);
    if (!run.ok)
        keygenFailed(run.failureMessage());
    QStringDecoder out(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString standardOutput = out(run.standardOutput);
    // A stream with invalid UTF-8 is dropped whole, and the other one still counts. If the dropped
    // one held the key, the caller's check of the text fails.
    if (out.hasError())
        standardOutput.clear();
    QStringDecoder err(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString standardError = err(run.standardError);
    if (err.hasError())
        standardError.clear();
    // The newline keeps the last line of one stream from running into the first line of the other.
    co_return standardOutput + u'\n' + standardError;
}

} // namespace

// Picks the pair out of the tool's text. From "# public key: age1abc" it takes the last word,
// "age1abc"; the identity is the first line that starts with the secret key prefix, taken whole.
BackupKeypair parse(const QString& output)
{
    static const QRegularExpression newlines(QStringLiteral("\r\n|[\n\v\f\r\u0085\u2028\u2029]"));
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
    // The messages say what is missing but do not quote the output, which may contain the secret
    // key.
    if (!recipient || !recipient->startsWith(QStringLiteral("age1")))
        throw BackupIdentityError::parse(QStringLiteral("no age1 recipient"));
    if (!identity)
        throw BackupIdentityError::parse(QStringLiteral("no AGE-SECRET-KEY identity"));
    return {*recipient, *identity};
}

QCoro::Task<BackupKeypair> generate(AgeTools tools)
{
    auto running = runKeygen(tools, QStringList());
    const QString output = co_await std::move(running);
    co_return parse(output);
}

QCoro::Task<QString> recipient(AgeTools tools, QString identity)
{
    // The scratch folder must live across the await, since age-keygen reads the identity from the
    // file by its path.
    const PrivateScratch scratch(tools.scratchParent, QStringLiteral("age-id-"));
    const QString file = scratch.writeFile(QStringLiteral("identity.txt"), identity.toUtf8());
    const QStringList arguments{QStringLiteral("-y"), file};
    auto running = runKeygen(tools, arguments);
    const QString output = co_await std::move(running);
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
    // Stateless decoding also reports a character cut off at the end of the data, which would
    // otherwise wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(read.data);
    // An item that is not a UTF-8 text holds no usable identity, but it is there: replacing it
    // would still lose whatever it is, so it counts as unreadable rather than absent.
    if (decoder.hasError() || read.data.isEmpty())
        return {
            Lookup::Status::unreadable, {}, QStringLiteral("the stored identity is not a text")};
    // Found means only that the item is a non-empty text; whether it is an age identity is not
    // tested here.
    return {Lookup::Status::found, text, {}};
}

bool KeyringStore::save(const QString& identity)
{
    return m_secrets->write(keyringService, keyringAccount, identity.toUtf8()).ok;
}

// The lambdas keep their own copy of the tools and pass it by value into the coroutines, so a
// running task does not depend on the Resolver.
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
    // The lambda shares ownership of the store, so the store outlives the call on the other thread
    // even if the Resolver is gone by then.
    std::shared_ptr<Store> store = m_store;
    auto loading =
        core::offThread([store] { return store->load(); }, core::OffThreadPlace::ownThread);
    co_return co_await std::move(loading);
}

QCoro::Task<std::optional<QString>> Resolver::loadIdentity() const
{
    auto looking = lookup();
    const Lookup found = co_await std::move(looking);
    // Throwing here keeps callers from taking an unreadable item for an empty keyring and making a
    // new key over it.
    if (found.status == Lookup::Status::unreadable)
        throw BackupIdentityError::unreadable(found.error);
    if (found.status == Lookup::Status::notFound)
        co_return std::nullopt;
    co_return found.identity;
}

// An existing identity is never replaced: its recipient is derived again on each call.
QCoro::Task<QString> Resolver::loadOrCreateRecipient() const
{
    auto loading = loadIdentity();
    const std::optional<QString> identity = co_await std::move(loading);
    if (identity) {
        auto deriving = m_recipientOf(*identity);
        co_return co_await std::move(deriving);
    }
    auto making = m_makeKeypair();
    const BackupKeypair made = co_await std::move(making);
    std::shared_ptr<Store> store = m_store;
    auto saving = core::offThread([store, made] { return store->save(made.identity); },
                                  core::OffThreadPlace::ownThread);
    const bool saved = co_await std::move(saving);
    // The recipient is returned only after the identity is stored. Otherwise a backup could be
    // encrypted to a key that nobody can load again.
    if (!saved)
        throw BackupIdentityError::persistFailed();
    co_return made.recipient;
}

QCoro::Task<void> Resolver::install(QString identity) const
{
    // An item the keyring could not read may be an identity still needed: never written over.
    auto looking = lookup();
    const Lookup found = co_await std::move(looking);
    if (found.status == Lookup::Status::unreadable)
        throw BackupIdentityError::unreadable(found.error);
    // Both a missing and a readable item get this far, so unlike loadOrCreateRecipient this
    // replaces an identity already stored.
    std::shared_ptr<Store> store = m_store;
    auto saving = core::offThread([store, identity] { return store->save(identity); },
                                  core::OffThreadPlace::ownThread);
    const bool saved = co_await std::move(saving);
    if (!saved)
        throw BackupIdentityError::persistFailed();
}

} // namespace BackupIdentity
