#include "LibsecretStore.h"

#include <QtGlobal>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>

namespace platform {

namespace {

SecretSchema makeSchema()
{
    SecretSchema schema{}; // the unused attribute slots and reserved fields stay zero
    schema.name = "io.velmora.GenericPassword";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

const SecretSchema kSchema = makeSchema();

const char kContentType[] = "application/octet-stream";

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;
using ListPtr = std::unique_ptr<GList, ListDeleter>;

// The search attributes. The table borrows the UTF-8 bytes, which must outlive it.
class Attributes final {
public:
    explicit Attributes(const QString& service, const QString* account = nullptr)
        : m_service(service.toUtf8())
        , m_account(account ? account->toUtf8() : QByteArray())
        , m_table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(m_table.get(), const_cast<char*>("service"), m_service.data());
        if (account)
            g_hash_table_insert(m_table.get(), const_cast<char*>("account"), m_account.data());
    }
    GHashTable* table() const { return m_table.get(); }

private:
    QByteArray m_service;
    QByteArray m_account;
    HashTablePtr m_table;
};

QString describe(const GError* error, const char* doing)
{
    const QString reason = error && error->message ? QString::fromUtf8(error->message)
                                                   : QStringLiteral("no reason given");
    return QStringLiteral("The keyring could not %1: %2").arg(QLatin1String(doing), reason);
}

// Items of the service (and account, when given) whether locked or not, without prompting.
ListPtr search(const Attributes& attributes, ErrorPtr& error)
{
    GError* raw = nullptr;
    ListPtr items(secret_password_searchv_sync(&kSchema, attributes.table(), SECRET_SEARCH_NONE,
                                               nullptr, &raw));
    error.reset(raw);
    return items;
}

// Deletes every matching item. libsecret skips locked items without an error and reports
// "nothing removed" the same way for "nothing there", so a search afterwards tells the two
// apart: an item still present means the removal failed.
SecretStore::WriteResult clear(const Attributes& attributes, const char* doing)
{
    GError* raw = nullptr;
    secret_password_clearv_sync(&kSchema, attributes.table(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error)
        return {false, describe(error.get(), doing)};
    const ListPtr remaining = search(attributes, error);
    if (error)
        return {false, describe(error.get(), doing)};
    if (remaining)
        return {false, QStringLiteral("The keyring is locked.")};
    return {true, {}};
}

} // namespace

SecretStore::ReadResult LibsecretStore::read(const QString& service, const QString& account) const
{
    const Attributes attributes(service, &account);
    GError* raw = nullptr;
    const ValuePtr value(
        secret_password_lookupv_binary_sync(&kSchema, attributes.table(), nullptr, &raw));
    const ErrorPtr error(raw);
    if (error)
        return {Status::Failed, {}, describe(error.get(), "read the secret")};
    if (!value) {
        // A lookup also comes back empty when the item exists but its keyring stayed locked
        // (the unlock prompt was dismissed or could not be shown). That is not "absent".
        ErrorPtr searchError;
        const ListPtr items = search(attributes, searchError);
        if (searchError)
            return {Status::Failed, {}, describe(searchError.get(), "read the secret")};
        if (items)
            return {Status::Failed, {}, QStringLiteral("The keyring is locked.")};
        return {Status::NotFound, {}, {}};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return {Status::Ok, QByteArray(bytes, static_cast<qsizetype>(length)), {}};
}

SecretStore::WriteResult LibsecretStore::write(const QString& service, const QString& account,
                                               const QByteArray& data)
{
    const Attributes attributes(service, &account);
    // libsecret copies the bytes into its own memory, which it wipes when the value goes.
    const ValuePtr value(secret_value_new(data.constData(), data.size(), kContentType));
    const QByteArray label = QStringLiteral("Velmora: %1 (%2)").arg(service, account).toUtf8();
    GError* raw = nullptr;
    const bool stored =
        secret_password_storev_binary_sync(&kSchema, attributes.table(), SECRET_COLLECTION_DEFAULT,
                                           label.constData(), value.get(), nullptr, &raw);
    const ErrorPtr error(raw);
    if (!stored || error)
        return {false, describe(error.get(), "store the secret")};
    return {true, {}};
}

SecretStore::WriteResult LibsecretStore::remove(const QString& service, const QString& account)
{
    return clear(Attributes(service, &account), "remove the secret");
}

std::optional<QString> LibsecretStore::firstAccount(const QString& service) const
{
    const Attributes attributes(service);
    ErrorPtr error;
    const ListPtr items = search(attributes, error);
    if (error) {
        qWarning("Velmora: %s", qUtf8Printable(describe(error.get(), "list the secrets")));
        return std::nullopt;
    }
    for (GList* node = items.get(); node; node = node->next) {
        auto* item = static_cast<SecretRetrievable*>(node->data);
        const HashTablePtr found(secret_retrievable_get_attributes(item));
        const auto* account = static_cast<const char*>(g_hash_table_lookup(found.get(), "account"));
        if (account)
            return QString::fromUtf8(account);
    }
    return std::nullopt;
}

SecretStore::WriteResult LibsecretStore::removeAll(const QString& service)
{
    return clear(Attributes(service), "remove the secrets");
}

} // namespace platform
