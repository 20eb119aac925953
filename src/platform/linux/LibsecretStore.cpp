#include "LibsecretStore.h"

#include <QLibrary>
#include <QtGlobal>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace platform {

namespace {

// libsecret (with the GObject and GIO parts it brings) is loaded the first time the keyring is
// used rather than with the application: the first window never needs it, and loading it
// costs the launch more than anything the window does. GLib itself is already loaded.
struct Libsecret {
    decltype(&secret_password_searchv_sync) searchv = nullptr;
    decltype(&secret_password_clearv_sync) clearv = nullptr;
    decltype(&secret_password_lookupv_binary_sync) lookupv = nullptr;
    decltype(&secret_password_storev_binary_sync) storev = nullptr;
    decltype(&secret_value_new) valueNew = nullptr;
    decltype(&secret_value_get) valueGet = nullptr;
    decltype(&secret_value_unref) valueUnref = nullptr;
    decltype(&secret_retrievable_get_attributes) attributesOf = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
    decltype(&g_cancellable_new) cancellableNew = nullptr;
    decltype(&g_cancellable_cancel) cancel = nullptr;
    bool loaded = false;
};

const Libsecret& libsecret()
{
    static const Libsecret api = [] {
        Libsecret loaded;
        QLibrary library(QStringLiteral("secret-1"), 0);
        if (!library.load())
            return loaded;
        bool all = true;
        const auto resolve = [&library, &all](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                library.resolve(name)); // also finds the GObject and GIO functions it uses
            all = all && function;
        };
        resolve(loaded.searchv, "secret_password_searchv_sync");
        resolve(loaded.clearv, "secret_password_clearv_sync");
        resolve(loaded.lookupv, "secret_password_lookupv_binary_sync");
        resolve(loaded.storev, "secret_password_storev_binary_sync");
        resolve(loaded.valueNew, "secret_value_new");
        resolve(loaded.valueGet, "secret_value_get");
        resolve(loaded.valueUnref, "secret_value_unref");
        resolve(loaded.attributesOf, "secret_retrievable_get_attributes");
        resolve(loaded.objectUnref, "g_object_unref");
        resolve(loaded.cancellableNew, "g_cancellable_new");
        resolve(loaded.cancel, "g_cancellable_cancel");
        loaded.loaded = all;
        return loaded; // the library stays loaded for the process
    }();
    return api;
}

const QString kNotLoaded =
    QStringLiteral("The keyring could not be reached: libsecret could not be loaded.");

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
    void operator()(SecretValue* value) const { libsecret().valueUnref(value); }
};
struct ListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, libsecret().objectUnref); }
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

const QString kNoAnswer = QStringLiteral("The keyring did not answer in time.");

QString describe(const GError* error, const char* doing)
{
    // Calls share one connection to the Secret Service. A call of this store is cancelled only
    // when nobody waits for it any more; when another call waiting on that same stuck
    // connection ends with it, the keyring did not answer that one either.
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return kNoAnswer;
    const QString reason = error && error->message ? QString::fromUtf8(error->message)
                                                   : QStringLiteral("no reason given");
    return QStringLiteral("The keyring could not %1: %2").arg(QLatin1String(doing), reason);
}

// Items of the service (and account, when given) whether locked or not, without prompting.
ListPtr search(const Attributes& attributes, GCancellable* cancellable, ErrorPtr& error)
{
    GError* raw = nullptr;
    ListPtr items(
        libsecret().searchv(&kSchema, attributes.table(), SECRET_SEARCH_NONE, cancellable, &raw));
    error.reset(raw);
    return items;
}

// Deletes every matching item. libsecret skips locked items without an error and reports
// "nothing removed" the same way for "nothing there", so a search afterwards tells the two
// apart: an item still present means the removal failed.
SecretStore::WriteResult clear(const Attributes& attributes, GCancellable* cancellable,
                               const char* doing)
{
    GError* raw = nullptr;
    libsecret().clearv(&kSchema, attributes.table(), cancellable, &raw);
    ErrorPtr error(raw);
    if (error)
        return {false, describe(error.get(), doing)};
    const ListPtr remaining = search(attributes, cancellable, error);
    if (error)
        return {false, describe(error.get(), doing)};
    if (remaining)
        return {false, QStringLiteral("The keyring is locked.")};
    return {true, {}};
}

// One call handed to the worker. Its fields are guarded by the worker's mutex.
struct Job {
    explicit Job(std::function<void(GCancellable*)> task)
        : work(std::move(task))
        , cancellable(libsecret().cancellableNew())
    {
    }
    ~Job() { libsecret().objectUnref(cancellable); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    std::function<void(GCancellable*)> work;
    GCancellable* cancellable;
    bool done = false;
    bool abandoned = false; // the caller stopped waiting
};

} // namespace

struct LibsecretStore::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::deque<std::shared_ptr<Job>> queue;
    std::shared_ptr<Job> running;
    bool stopping = false;

    // The thread holds the worker, so a thread stuck in a call outlives its store harmlessly.
    static void serve(const std::shared_ptr<Worker>& worker)
    {
        std::unique_lock lock(worker->mutex);
        for (;;) {
            worker->wake.wait(lock, [&] { return worker->stopping || !worker->queue.empty(); });
            if (worker->stopping)
                return;
            std::shared_ptr<Job> job = std::move(worker->queue.front());
            worker->queue.pop_front();
            if (job->abandoned)
                continue;
            worker->running = job;
            lock.unlock();
            job->work(job->cancellable);
            lock.lock();
            job->done = true;
            worker->running.reset();
            worker->finished.notify_all();
        }
    }

    // Runs `work` on the worker thread; false when it did not end within `timeout`.
    bool run(std::function<void(GCancellable*)> work, std::chrono::milliseconds timeout)
    {
        auto job = std::make_shared<Job>(std::move(work));
        std::unique_lock lock(mutex);
        // A call nobody waits for any more is still running: the keyring is stuck on it.
        if (running && running->abandoned)
            return false;
        queue.push_back(job);
        wake.notify_one();
        if (finished.wait_for(lock, timeout, [&] { return job->done; }))
            return true;
        job->abandoned = true;
        return false;
    }
};

LibsecretStore::LibsecretStore(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
    , m_worker(std::make_shared<Worker>())
{
    std::thread(&Worker::serve, m_worker).detach();
}

LibsecretStore::~LibsecretStore()
{
    std::lock_guard lock(m_worker->mutex);
    m_worker->stopping = true;
    m_worker->queue.clear();
    if (m_worker->running)
        libsecret().cancel(m_worker->running->cancellable);
    m_worker->wake.notify_all();
}

SecretStore::ReadResult LibsecretStore::read(const QString& service, const QString& account) const
{
    if (!libsecret().loaded)
        return {Status::Failed, {}, kNotLoaded};
    auto result = std::make_shared<ReadResult>();
    const bool answered = m_worker->run(
        [result, service, account](GCancellable* cancellable) {
            const Attributes attributes(service, &account);
            GError* raw = nullptr;
            const ValuePtr value(
                libsecret().lookupv(&kSchema, attributes.table(), cancellable, &raw));
            const ErrorPtr error(raw);
            if (error) {
                *result = {Status::Failed, {}, describe(error.get(), "read the secret")};
                return;
            }
            if (!value) {
                // A lookup also comes back empty when the item exists but its keyring stayed
                // locked (the unlock prompt was dismissed or could not be shown). That is not
                // "absent".
                ErrorPtr searchError;
                const ListPtr items = search(attributes, cancellable, searchError);
                if (searchError)
                    *result = {Status::Failed, {}, describe(searchError.get(), "read the secret")};
                else if (items)
                    *result = {Status::Failed, {}, QStringLiteral("The keyring is locked.")};
                else
                    *result = {Status::NotFound, {}, {}};
                return;
            }
            gsize length = 0;
            const gchar* bytes = libsecret().valueGet(value.get(), &length);
            *result = {Status::Ok, QByteArray(bytes, static_cast<qsizetype>(length)), {}};
        },
        m_timeout);
    if (!answered)
        return {Status::Failed, {}, kNoAnswer};
    return std::move(*result);
}

SecretStore::WriteResult LibsecretStore::write(const QString& service, const QString& account,
                                               const QByteArray& data)
{
    if (!libsecret().loaded)
        return {false, kNotLoaded};
    auto result = std::make_shared<WriteResult>();
    const bool answered = m_worker->run(
        [result, service, account, data](GCancellable* cancellable) {
            const Attributes attributes(service, &account);
            // libsecret copies the bytes into its own memory, which it wipes when the value goes.
            const ValuePtr value(libsecret().valueNew(data.constData(), data.size(), kContentType));
            const QByteArray label =
                QStringLiteral("Velmora: %1 (%2)").arg(service, account).toUtf8();
            GError* raw = nullptr;
            const bool stored =
                libsecret().storev(&kSchema, attributes.table(), SECRET_COLLECTION_DEFAULT,
                                   label.constData(), value.get(), cancellable, &raw);
            const ErrorPtr error(raw);
            if (!stored || error)
                *result = {false, describe(error.get(), "store the secret")};
            else
                *result = {true, {}};
        },
        m_timeout);
    if (!answered)
        return {false, kNoAnswer};
    return std::move(*result);
}

SecretStore::WriteResult LibsecretStore::remove(const QString& service, const QString& account)
{
    if (!libsecret().loaded)
        return {false, kNotLoaded};
    auto result = std::make_shared<WriteResult>();
    const bool answered = m_worker->run(
        [result, service, account](GCancellable* cancellable) {
            *result = clear(Attributes(service, &account), cancellable, "remove the secret");
        },
        m_timeout);
    if (!answered)
        return {false, kNoAnswer};
    return std::move(*result);
}

std::optional<QString> LibsecretStore::firstAccount(const QString& service) const
{
    if (!libsecret().loaded) {
        qWarning("Velmora: %s", qUtf8Printable(kNotLoaded));
        return std::nullopt;
    }
    auto result = std::make_shared<std::optional<QString>>();
    auto failure = std::make_shared<QString>();
    const bool answered = m_worker->run(
        [result, failure, service](GCancellable* cancellable) {
            const Attributes attributes(service);
            ErrorPtr error;
            const ListPtr items = search(attributes, cancellable, error);
            if (error) {
                *failure = describe(error.get(), "list the secrets");
                return;
            }
            for (GList* node = items.get(); node; node = node->next) {
                auto* item = static_cast<SecretRetrievable*>(node->data);
                const HashTablePtr found(libsecret().attributesOf(item));
                const auto* account =
                    static_cast<const char*>(g_hash_table_lookup(found.get(), "account"));
                if (account) {
                    *result = QString::fromUtf8(account);
                    return;
                }
            }
        },
        m_timeout);
    if (!answered)
        *failure = kNoAnswer;
    if (!failure->isEmpty()) {
        qWarning("Velmora: %s", qUtf8Printable(*failure));
        return std::nullopt;
    }
    return *result;
}

SecretStore::WriteResult LibsecretStore::removeAll(const QString& service)
{
    if (!libsecret().loaded)
        return {false, kNotLoaded};
    auto result = std::make_shared<WriteResult>();
    const bool answered = m_worker->run(
        [result, service](GCancellable* cancellable) {
            *result = clear(Attributes(service), cancellable, "remove the secrets");
        },
        m_timeout);
    if (!answered)
        return {false, kNoAnswer};
    return std::move(*result);
}

} // namespace platform
