// The behaviour every SecretStore shares, run against the in-memory double ("memory", the
// default) and against libsecret on a real gnome-keyring daemon ("libsecret", started by
// tests/support/with-keyring.sh).
#include "platform/linux/LibsecretStore.h"
#include "support/MemorySecretStore.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <functional>
#include <memory>

using platform::SecretStore;
using Status = SecretStore::Status;

Q_DECLARE_METATYPE(SecretStore::Status)

namespace {

const QString kServiceA = QStringLiteral("io.velmora.test-a");
const QString kServiceB = QStringLiteral("io.velmora.test-b");
// Shares kServiceA's beginning: a search by service must match it exactly.
const QString kServiceLonger = QStringLiteral("io.velmora.test-a.more");

// Gives readable names for comparisons, so a failed check shows "NotFound" and not a number. The
// probe process prints the same names, which lets its parent compare plain text. A value outside
// the enumeration falls through to "?".
const char* statusName(Status status)
{
    switch (status) {
    case Status::Ok:
        return "Ok";
    case Status::NotFound:
        return "NotFound";
    case Status::Failed:
        return "Failed";
    }
    return "?";
}

} // namespace

// Knows nothing of the store behind the factory, so one set of tests holds for each backend. Items
// may outlive a store object, hence the clearing around the tests.
class SecretStoreContract final : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<SecretStore>()>;
    explicit SecretStoreContract(Factory factory)
        : m_factory(std::move(factory))
    {
    }

private slots:
    void init();
    void cleanupTestCase();
    void missingItemIsNotFound();
    void dataRoundTrips_data();
    void dataRoundTrips();
    void overwriteReplaces();
    void accountsAndServicesStayApart();
    void removeRemovesOnlyThatItem();
    void removingMissingItemSucceeds();
    void firstAccount();
    void removeAllLeavesOtherServicesAlone();
    void dataOutlivesTheStoreInstance();

private:
    void clearAll();
    // A failed check in these helpers marks the test as failed but returns only from the helper,
    // so the calling test runs on to its next line.
    void put(const QString& service, const QString& account, const QByteArray& data)
    {
        const auto result = m_store->write(service, account, data);
        QVERIFY2(result.ok, qPrintable(result.error));
    }
    void expect(const QString& service, const QString& account, const QByteArray& data)
    {
        const auto result = m_store->read(service, account);
        // The status comes first, so a failed read shows the store's own error and not a mere
        // difference in data.
        QVERIFY2(result.status == Status::Ok,
                 qPrintable(QLatin1String(statusName(result.status)) + u' ' + result.error));
        QCOMPARE(result.data, data);
    }
    void expectMissing(const QString& service, const QString& account)
    {
        const auto result = m_store->read(service, account);
        QCOMPARE(statusName(result.status), "NotFound");
        // A miss must not hand out data either, whatever the status says.
        QVERIFY(result.data.isEmpty());
    }

    Factory m_factory;
    std::unique_ptr<SecretStore> m_store;
};

void SecretStoreContract::clearAll()
{
    // These are the only services the contract writes to. A test that uses a new one has to add it
    // here, or its items reach the next test.
    for (const QString& service : {kServiceA, kServiceB, kServiceLonger}) {
        const auto result = m_store->removeAll(service);
        QVERIFY2(result.ok, qPrintable(result.error));
    }
}

void SecretStoreContract::init()
{
    // Runs before each test function and each data row, so each begins with a new store object and
    // no items under the three services.
    m_store = m_factory();
    clearAll();
}

void SecretStoreContract::cleanupTestCase()
{
    // Removes what the last test left. There is no store when no test got as far as init().
    if (m_store)
        clearAll();
}

void SecretStoreContract::missingItemIsNotFound()
{
    // Three kinds of miss are covered: nothing stored at all, another account in the same service,
    // and the same account in another service.
    expectMissing(kServiceA, QStringLiteral("nobody"));
    put(kServiceA, QStringLiteral("somebody"), "x");
    expectMissing(kServiceA, QStringLiteral("nobody"));
    expectMissing(kServiceB, QStringLiteral("somebody"));
}

void SecretStoreContract::dataRoundTrips_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("text") << QByteArray("api-secret 0123456789abcdef");
    // The length is given because the text begins with a NUL; without it the array would end there
    // and be empty.
    QTest::newRow("NUL bytes") << QByteArray("\0a\0\0b\0", 6);
    // 0xff never occurs in UTF-8, and 0xc3 needs a continuation byte that 0x28 is not, so a store
    // that passes data through a text type would change these five bytes.
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\xc3\x28\x80", 5);
    QByteArray every(256, '\0');
    for (int i = 0; i < 256; ++i)
        every[i] = static_cast<char>(i);
    QTest::newRow("every byte value") << every;
    QByteArray large(64 * 1024, '\0');
    // Fills 65536 bytes as 16384 words of four bytes, so no remainder is left. The fixed seed
    // gives the same bytes in each run, which makes a failure repeatable.
    QRandomGenerator(42).fillRange(reinterpret_cast<quint32*>(large.data()), large.size() / 4);
    QTest::newRow("64 KiB random") << large;
    // Here the UTF-8 form is longer than the text: the accented letter takes two bytes and the
    // snowman three.
    QTest::newRow("JSON with non-ASCII")
        << QStringLiteral("{\"peer\":\"p\u00e9er-1\",\"token\":\"\u2603\"}").toUtf8();
}

void SecretStoreContract::dataRoundTrips()
{
    QFETCH(QByteArray, data);
    put(kServiceA, QStringLiteral("account"), data);
    expect(kServiceA, QStringLiteral("account"), data);
}

void SecretStoreContract::overwriteReplaces()
{
    // The first value is the longer one, so a store that overwrote in place without shortening
    // would show its tail.
    put(kServiceA, QStringLiteral("account"), "first, and longer than the second");
    put(kServiceA, QStringLiteral("account"), "second");
    expect(kServiceA, QStringLiteral("account"), "second");
    // One item, not two: removing it once leaves nothing behind.
    QVERIFY(m_store->remove(kServiceA, QStringLiteral("account")).ok);
    expectMissing(kServiceA, QStringLiteral("account"));
}

void SecretStoreContract::accountsAndServicesStayApart()
{
    // An account name with a space and letters outside ASCII has to work as a key like any other.
    const QString vendor = QStringLiteral("vend\u00f6r \u2603");
    put(kServiceA, QStringLiteral("one"), "A1");
    put(kServiceA, vendor, "A2");
    put(kServiceB, QStringLiteral("one"), "B1");
    // The same account name now exists in three services, one of which begins with the full name
    // of another. Each must give back its own value.
    put(kServiceLonger, QStringLiteral("one"), "L1");
    expect(kServiceA, QStringLiteral("one"), "A1");
    expect(kServiceA, vendor, "A2");
    expect(kServiceB, QStringLiteral("one"), "B1");
    expect(kServiceLonger, QStringLiteral("one"), "L1");
    expectMissing(kServiceB, vendor);
}

void SecretStoreContract::removeRemovesOnlyThatItem()
{
    put(kServiceA, QStringLiteral("one"), "A1");
    put(kServiceA, QStringLiteral("two"), "A2");
    put(kServiceB, QStringLiteral("one"), "B1");
    const auto result = m_store->remove(kServiceA, QStringLiteral("one"));
    QVERIFY2(result.ok, qPrintable(result.error));
    expectMissing(kServiceA, QStringLiteral("one"));
    expect(kServiceA, QStringLiteral("two"), "A2");
    expect(kServiceB, QStringLiteral("one"), "B1");
}

void SecretStoreContract::removingMissingItemSucceeds()
{
    // Removing is about the end state: an item that was never there counts as removed, without an
    // error text.
    auto result = m_store->remove(kServiceA, QStringLiteral("never-written"));
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(result.error.isEmpty());
    put(kServiceA, QStringLiteral("gone"), "x");
    QVERIFY(m_store->remove(kServiceA, QStringLiteral("gone")).ok);
    // The second removal meets an item that did exist once, which must make no difference.
    result = m_store->remove(kServiceA, QStringLiteral("gone"));
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(m_store->removeAll(kServiceB).ok); // nothing there either
}

void SecretStoreContract::firstAccount()
{
    QCOMPARE(m_store->firstAccount(kServiceA), std::nullopt);
    put(kServiceLonger, QStringLiteral("longer"), "x");
    put(kServiceB, QStringLiteral("b-account"), "x");
    // Items in other services must not count, not even in the one whose name merely begins with
    // the name asked for.
    QCOMPARE(m_store->firstAccount(kServiceA), std::nullopt);

    put(kServiceA, QStringLiteral("current-peer"), "x");
    QCOMPARE(m_store->firstAccount(kServiceA), std::optional(QStringLiteral("current-peer")));
    put(kServiceA, QStringLiteral("second"), "y");
    // With two accounts either may come back, so callers can rely on the answer only while a
    // service holds one.
    const auto any = m_store->firstAccount(kServiceA);
    QVERIFY(any == QStringLiteral("current-peer") || any == QStringLiteral("second"));
    QCOMPARE(m_store->firstAccount(kServiceB), std::optional(QStringLiteral("b-account")));
}

void SecretStoreContract::removeAllLeavesOtherServicesAlone()
{
    put(kServiceA, QStringLiteral("one"), "A1");
    put(kServiceA, QStringLiteral("two"), "A2");
    put(kServiceA, QStringLiteral("three"), "A3");
    put(kServiceB, QStringLiteral("one"), "B1");
    put(kServiceLonger, QStringLiteral("one"), "L1");
    const auto result = m_store->removeAll(kServiceA);
    QVERIFY2(result.ok, qPrintable(result.error));
    for (const char* account : {"one", "two", "three"})
        expectMissing(kServiceA, QLatin1String(account));
    // The loop above checks known names; this would also find an account left under some other
    // name.
    QCOMPARE(m_store->firstAccount(kServiceA), std::nullopt);
    expect(kServiceB, QStringLiteral("one"), "B1");
    expect(kServiceLonger, QStringLiteral("one"), "L1");
}

void SecretStoreContract::dataOutlivesTheStoreInstance()
{
    // The skip ends this test function, so the lines below run only for a store that keeps its
    // items elsewhere.
    if (dynamic_cast<testsupport::MemorySecretStore*>(m_store.get()))
        QSKIP("the in-memory double keeps its items only for its own lifetime");
    put(kServiceA, QStringLiteral("kept"), QByteArray("\0kept\xff", 6));
    // The assignment destroys the first store, so the data below must come from outside both
    // objects.
    m_store = m_factory();
    expect(kServiceA, QStringLiteral("kept"), QByteArray("\0kept\xff", 6));
    QCOMPARE(m_store->firstAccount(kServiceA), std::optional(QStringLiteral("kept")));
}

// What only the libsecret store has: a real service that can be unreachable, labels.
class TestLibsecretStore final : public QObject {
    Q_OBJECT
private slots:
    void itemIsLabelled();
    void unreachableServiceFailsInsteadOfNotFound();
    // Last: it leaves the keyring locked, and only the throw-away password could open it.
    void lockedKeyringFailsInsteadOfNotFound();
};

void TestLibsecretStore::itemIsLabelled()
{
    platform::LibsecretStore store;
    QVERIFY(store.write(kServiceB, QStringLiteral("labelled"), "x").ok);

    // Zeroed, so the attribute after the last one set has no name, which marks the end of the list
    // for libsecret.
    SecretSchema schema{};
    // By default libsecret also matches on the schema's name, so this has to equal the one the
    // store writes with, or the search finds nothing.
    schema.name = "io.velmora.GenericPassword";
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // Made without free functions: the table only points at its keys and values. The service bytes
    // must therefore stay alive until the search has returned.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    const QByteArray service = kServiceB.toUtf8();
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(service.data()));
    GError* error = nullptr;
    // Searches by service alone and asks for all matches, so a second item under this service
    // would show in the count below.
    GList* items =
        secret_password_searchv_sync(&schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    QVERIFY2(!error, error ? error->message : "");
    QCOMPARE(g_list_length(items), 1u);
    // The label is a new string owned by the caller, so it is copied into text and freed before
    // any comparison can leave the function.
    gchar* label = secret_retrievable_get_label(static_cast<SecretRetrievable*>(items->data));
    const QString text = QString::fromUtf8(label);
    g_free(label);
    g_list_free_full(items, g_object_unref);
    QCOMPARE(text, QStringLiteral("Velmora: io.velmora.test-b (labelled)"));
    // The live keyring keeps items after the test, so they are removed by hand.
    QVERIFY(store.removeAll(kServiceB).ok);
}

// A child process whose session bus address points at nothing tries every operation; an item
// that exists must then read as Failed (with a reason), never as NotFound, and a write that
// fails must not leave the secret anywhere on disk.
void TestLibsecretStore::unreachableServiceFailsInsteadOfNotFound()
{
    platform::LibsecretStore store;
    // Stored through the working service, so the item certainly exists and NotFound from the child
    // would be a wrong answer.
    QVERIFY(store.write(kServiceA, QStringLiteral("present"), "x").ok);

    // A random 64-bit number makes the text unique to this run, so a file holding it can only have
    // it from the write tried below.
    const QByteArray marker =
        "velmora-marker-" + QByteArray::number(QRandomGenerator::global()->generate64());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Changes only the child's environment; this process keeps its connection to the real service.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       u"unix:path=" + testsupport::scratchRoot() + u"/no-such-bus");
    child.setProcessEnvironment(environment);
    // With the program's name these make five arguments, the count by which main() recognises a
    // probe.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--probe"), kServiceA, QStringLiteral("present"),
                 QString::fromLatin1(marker)});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    // Checked before the lines are indexed. The read takes two lines, status and error, and the
    // other three operations one each.
    QVERIFY2(lines.size() >= 5, child.readAllStandardError().constData());
    QCOMPARE(lines[0], QByteArray("read Failed"));
    // The prefix is 39 characters long, so more than 40 asks for at least two characters of actual
    // reason after it.
    QVERIFY2(lines[1].startsWith("The keyring could not read the secret: ") && lines[1].size() > 40,
             lines[1].constData());
    QVERIFY2(lines[2].startsWith("write failed: The keyring could not store the secret: "),
             lines[2].constData());
    QVERIFY2(lines[3].startsWith("remove failed: The keyring could not remove the secret: "),
             lines[3].constData());
    // firstAccount() has no way to return an error, so for its caller a failure looks like having
    // no account.
    QCOMPARE(lines[4], QByteArray("firstAccount none"));

    // Still there on the live service.
    QVERIFY(store.read(kServiceA, QStringLiteral("present")).ok());
    // Walks the whole scratch folder, hidden files included, because a secret written aside as a
    // fallback need not have an obvious name.
    QDirIterator files(testsupport::scratchRoot(), QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            QVERIFY2(!file.readAll().contains(marker), qPrintable(file.fileName()));
    }
    QVERIFY(store.removeAll(kServiceA).ok);
}

void TestLibsecretStore::lockedKeyringFailsInsteadOfNotFound()
{
    platform::LibsecretStore store;
    // Written while the keyring is still open; the rest of the test needs an item that exists but
    // cannot be read.
    QVERIFY(store.write(kServiceA, QStringLiteral("locked"), "x").ok);

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    QVERIFY2(service, error ? error->message : "");
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    QVERIFY2(collection, error ? error->message : "");
    // The list only borrows the collection, so freeing it releases the nodes, and the reference is
    // dropped separately.
    GList* objects = g_list_append(nullptr, collection);
    const int locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    // The call returns how many objects it locked. Anything but one would leave the keyring open
    // and make the checks below meaningless.
    QVERIFY2(locked == 1, error ? error->message : "nothing locked");

    const auto read = store.read(kServiceA, QStringLiteral("locked"));
    QCOMPARE(statusName(read.status), "Failed");
    QCOMPARE(read.error, QStringLiteral("The keyring is locked."));
    // The lock hides secrets, not attributes, so a missing item can still be told from one that
    // cannot be read.
    QCOMPARE(statusName(store.read(kServiceA, QStringLiteral("absent")).status), "NotFound");
    QVERIFY(!store.write(kServiceA, QStringLiteral("locked"), "y").ok);
    const auto removed = store.remove(kServiceA, QStringLiteral("locked"));
    QVERIFY(!removed.ok);
    QVERIFY(!removed.error.isEmpty());
    QVERIFY(!store.removeAll(kServiceA).ok);
    // Nothing has to be unlocked to see that this item does not exist, so its removal succeeds as
    // on an open keyring.
    QVERIFY(store.remove(kServiceA, QStringLiteral("absent")).ok);
    // Attributes stay readable while locked.
    QCOMPARE(store.firstAccount(kServiceA), std::optional(QStringLiteral("locked")));
}

// Against a session bus whose Secret Service never answers (tst_secretstore_stalled, through
// with-stalled-keyring.sh): every call gives up after the store's time-out instead of waiting
// for the keyring.
class TestStalledKeyring final : public QObject {
    Q_OBJECT
private slots:
    void everyCallGivesUp_data();
    void everyCallGivesUp();
    void callsAfterAStuckOneFailToo();
};

void TestStalledKeyring::everyCallGivesUp_data()
{
    QTest::addColumn<QString>("operation");
    // Gives each operation a row of its own, so one that hangs or fails is named in the result.
    for (const char* operation : {"read", "write", "remove", "removeAll", "firstAccount"})
        QTest::newRow(operation) << QString::fromLatin1(operation);
}

void TestStalledKeyring::everyCallGivesUp()
{
    QFETCH(QString, operation);
    // The limit is per store and short here, since each row has to wait for it to run out.
    platform::LibsecretStore store(std::chrono::milliseconds(300));
    const QString noAnswer = QStringLiteral("The keyring did not answer in time.");
    if (operation == u"read") {
        const auto read = store.read(kServiceA, QStringLiteral("a"));
        QCOMPARE(statusName(read.status), "Failed");
        QCOMPARE(read.error, noAnswer);
    } else if (operation == u"write") {
        const auto written = store.write(kServiceA, QStringLiteral("a"), "x");
        QVERIFY(!written.ok);
        QCOMPARE(written.error, noAnswer);
    } else if (operation == u"remove") {
        const auto removed = store.remove(kServiceA, QStringLiteral("a"));
        QVERIFY(!removed.ok);
        QCOMPARE(removed.error, noAnswer);
    } else if (operation == u"removeAll") {
        const auto removed = store.removeAll(kServiceA);
        QVERIFY(!removed.ok);
        QCOMPARE(removed.error, noAnswer);
    } else {
        // This call has no error to return, so the time-out shows only as a warning. The
        // expectation must be set before the call, and the test fails if the warning does not
        // come.
        QTest::ignoreMessage(QtWarningMsg, "Velmora: The keyring did not answer in time.");
        QCOMPARE(store.firstAccount(kServiceA), std::nullopt);
    }
    // The store goes while its call is still stuck: nothing waits for it.
}

void TestStalledKeyring::callsAfterAStuckOneFailToo()
{
    platform::LibsecretStore store(std::chrono::milliseconds(300));
    // Leaves a first request unanswered, so the calls in the loop meet a store that already has
    // one stuck.
    QCOMPARE(statusName(store.read(kServiceA, QStringLiteral("a")).status), "Failed");
    // Each later call has to give up by itself as well, with the same message, and must not wait
    // for the earlier one to finish.
    for (int i = 0; i < 3; ++i) {
        const auto read = store.read(kServiceA, QStringLiteral("a"));
        QCOMPARE(statusName(read.status), "Failed");
        QCOMPARE(read.error, QStringLiteral("The keyring did not answer in time."));
        QVERIFY(!store.write(kServiceA, QStringLiteral("a"), "x").ok);
    }
}

namespace {

// The child side of unreachableServiceFailsInsteadOfNotFound.
int probe(const QString& service, const QString& account, const QByteArray& marker)
{
    platform::LibsecretStore store;
    // The stream buffers its text and writes it out when it is destroyed on return.
    QTextStream out(stdout);
    const auto read = store.read(service, account);
    // Always two lines, even when the error is empty, because the parent picks the results by line
    // number.
    out << "read " << statusName(read.status) << '\n' << read.error << '\n';
    // The marker is the secret itself, stored under a new account, so the parent can search the
    // disk for exactly these bytes.
    const auto written = store.write(service, QStringLiteral("new"), marker);
    out << "write " << (written.ok ? "ok" : "failed: ") << written.error << '\n';
    const auto removed = store.remove(service, account);
    out << "remove " << (removed.ok ? "ok" : "failed: ") << removed.error << '\n';
    out << "firstAccount " << store.firstAccount(service).value_or(QStringLiteral("none")) << '\n';
    // Failures are expected and stand in the output; a non-zero exit code therefore means that the
    // child itself went wrong.
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    // Comes before the choice of backend, since the word "--probe" begins with a dash and would
    // otherwise be passed on to QtTest.
    if (arguments.size() == 5 && arguments[1] == u"--probe")
        return probe(arguments[2], arguments[3], arguments[4].toLatin1());

    QString backend = QStringLiteral("memory");
    if (arguments.size() > 1 && !arguments[1].startsWith(u'-')) {
        // Takes the name out of the list, because QtTest would read it as the name of a test
        // function. "tst libsecret -v2" runs libsecret with "tst -v2", while "tst -v2" keeps the
        // default backend.
        backend = arguments.takeAt(1);
    }
    if (backend == u"memory") {
        SecretStoreContract contract(
            [] { return std::make_unique<testsupport::MemorySecretStore>(); });
        return QTest::qExec(&contract, arguments);
    }
    if (backend == u"libsecret") {
        // Fails with an explanation at once, where each test would otherwise fail by itself for
        // lack of a bus.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            qCritical("the libsecret contract needs a session bus with gnome-keyring: run it "
                      "through tests/support/with-keyring.sh");
            return 1;
        }
        SecretStoreContract contract([] { return std::make_unique<platform::LibsecretStore>(); });
        TestLibsecretStore specific;
        // A single bar evaluates both sides, so failures in one class do not keep the other from
        // running, and the result is non-zero if either had any.
        return QTest::qExec(&contract, arguments) | QTest::qExec(&specific, arguments);
    }
    if (backend == u"stalled") {
        // Checks for the marker variable, because against an ordinary keyring the calls would be
        // answered and the time-outs would not occur.
        if (qEnvironmentVariable("VELMORA_STALLED_KEYRING") != u"silent") {
            qCritical("the stalled keyring tests run through tests/support/with-stalled-keyring.sh "
                      "silent");
            return 1;
        }
        TestStalledKeyring stalled;
        return QTest::qExec(&stalled, arguments);
    }
    qCritical("unknown backend %s (memory, libsecret or stalled)", qPrintable(backend));
    // An unknown name is an error and does not fall back to the in-memory store, so a misspelt
    // backend cannot pass as a successful run.
    return 1;
}

#include "tst_secretstore.moc"
