/*
 * Exercises how the API secret is generated, checked, cached and kept in a keyring, including
 * keyrings that refuse reads or writes. A Resolver takes its secret from a Store on the first call
 * and then answers from memory; KeychainStore links that Store to a keyring, here mostly a
 * MemorySecretStore whose failures are switched on and off. When a secret could not be stored, the
 * resolver keeps it as pending, and persistPending() or the persistWhenPossible() loop tries again
 * later. A restart is played by a second resolver over the same keyring. The last test does the
 * same against a real keyring.
 */
#include "hosting/OstrelSecret.h"
#include "platform/linux/LibsecretStore.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/WaitFor.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using hosting::OstrelSecret;
using testsupport::MemorySecretStore;

namespace {

// Passes through to another store and counts how often it is consulted; `saveDelay` keeps
// a first caller inside the resolver long enough for others to pile up behind it.
class CountingStore final : public OstrelSecret::Store {
public:
    // Holds the inner store by reference, so that store must outlive this one.
    explicit CountingStore(OstrelSecret::Store& inner)
        : m_inner(inner)
    {
    }
    OstrelSecret::Loaded load() override
    {
        ++loads;
        return m_inner.load();
    }
    bool save(const QString& secret) override
    {
        // Counted before the delay and whatever the outcome, so refused saves and saves still
        // under way are included.
        ++saves;
        if (saveDelay.count() > 0)
            std::this_thread::sleep_for(saveDelay);
        return m_inner.save(secret);
    }
    // Atomic because the concurrency test may reach the store from several threads. The delay is a
    // plain value and has to be set before those threads start.
    std::atomic<int> loads = 0;
    std::atomic<int> saves = 0;
    std::chrono::milliseconds saveDelay{0};

private:
    OstrelSecret::Store& m_inner;
};

QByteArray storedItem(const MemorySecretStore& keyring)
{
    // Service and account are literals here, while other tests write through KeychainStore's
    // constants. Renaming the constants would orphan the secrets of existing installs, and these
    // literals make the tests fail in that case.
    return keyring.read(QStringLiteral("io.velmora.ostrel"), QStringLiteral("api-secret")).data;
}

} // namespace

class TestOstrelSecret final : public QObject {
    Q_OBJECT
private slots:
    void generatedSecretsAreWellFormedAndDistinct();
    void firstSecretIsStoredAndCached();
    void secretSurvivesARestart();
    void storedValues_data();
    void storedValues();
    void regenerateReplacesTheSecret();
    void failedSaveIsRemembered();
    void unreadableKeyringIsNeverOverwritten_data();
    void unreadableKeyringIsNeverOverwritten();
    void givenStoreIsConsultedOnEveryCall();
    void concurrentFirstCallersShareOneSecret();
    void keyringResolverKeepsTheSecret();
    void secretIsStoredOnceTheKeyringAnswers();
    void realKeyringKeepsTheSecret();
};

void TestOstrelSecret::generatedSecretsAreWellFormedAndDistinct()
{
    const QString a = OstrelSecret::generate();
    const QString b = OstrelSecret::generate();
    QVERIFY2(OstrelSecret::isWellFormed(a), qPrintable(a));
    QVERIFY2(OstrelSecret::isWellFormed(b), qPrintable(b));
    QCOMPARE(a.size(), 64);
    QVERIFY(a != b);
}

void TestOstrelSecret::firstSecretIsStoredAndCached()
{
    auto keyring = std::make_shared<MemorySecretStore>();
    OstrelSecret::KeychainStore keychain(keyring);
    CountingStore store(keychain);
    OstrelSecret::Resolver resolver(store);

    // The first call finds the keyring empty, generates a secret and saves it before returning:
    // one load and one save.
    const QString first = resolver.current();
    QVERIFY(OstrelSecret::isWellFormed(first));
    QCOMPARE(storedItem(*keyring), first.toUtf8());
    QCOMPARE(store.saves.load(), 1);

    QCOMPARE(resolver.current(), first);
    QCOMPARE(resolver.current(), first);
    QCOMPARE(store.loads.load(), 1); // later calls never consult the keyring
    QCOMPARE(store.saves.load(), 1);
    QVERIFY(!resolver.persistenceFailed());
}

void TestOstrelSecret::secretSurvivesARestart()
{
    auto keyring = std::make_shared<MemorySecretStore>();
    QString before;
    {
        OstrelSecret::KeychainStore store(keyring);
        OstrelSecret::Resolver resolver(store);
        before = resolver.current();
    }
    OstrelSecret::KeychainStore store(keyring);
    OstrelSecret::Resolver resolver(store);
    QCOMPARE(resolver.current(), before);
    // One write in total shows that the second resolver read the item and did not store a secret
    // again.
    QCOMPARE(keyring->writeCount(), 1);
}

// Only a 64-character lower-case hexadecimal value is used as it is; anything else (the
// value ends up in a script file for the guest) is replaced and the item overwritten.
void TestOstrelSecret::storedValues_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("failReads");
    QTest::addColumn<bool>("kept");

    // 16 digits repeated 4 times make the required 64 characters; the rows below each break one
    // rule of the form.
    const QByteArray good = QByteArray("0123456789abcdef").repeated(4);
    QTest::newRow("well formed") << good << false << true;
    QTest::newRow("31 characters") << good.left(31) << false << false;
    QTest::newRow("32 characters") << good.left(32) << false << false;
    QTest::newRow("63 characters") << good.left(63) << false << false;
    QTest::newRow("65 characters") << good + "a" << false << false;
    QTest::newRow("upper case") << good.toUpper() << false << false;
    QTest::newRow("not hexadecimal") << QByteArray(64, 'g') << false << false;
    // Padded to 64 characters, so the length is right and only the characters can get it rejected.
    QTest::newRow("script characters")
        << QByteArray("';alert(1);//").leftJustified(64, 'a') << false << false;
    // 63 digits and a line feed also make 64 characters. A check that trims the value or lets a
    // pattern's end match before a final line feed would go wrong here.
    QTest::newRow("trailing line feed") << good.left(63) + "\n" << false << false;
    QTest::newRow("invalid UTF-8") << QByteArray(64, '\xff') << false << false;
    // The test writes this item too, so it stands for an item that exists but is empty, not for a
    // missing one.
    QTest::newRow("empty") << QByteArray() << false << false;
}

void TestOstrelSecret::storedValues()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, failReads);
    QFETCH(bool, kept);

    auto keyring = std::make_shared<MemorySecretStore>();
    keyring->write(OstrelSecret::KeychainStore::service, OstrelSecret::KeychainStore::account,
                   stored);
    keyring->failReads = failReads;
    OstrelSecret::KeychainStore store(keyring);
    OstrelSecret::Resolver resolver(store);

    const QString secret = resolver.current();
    QVERIFY(OstrelSecret::isWellFormed(secret));
    if (kept) {
        QCOMPARE(secret.toUtf8(), stored);
        QCOMPARE(keyring->writeCount(), 1); // only the test's own write
    } else {
        // The keyring was readable and its value unusable, so the replacement is stored at once
        // and no failure is flagged.
        QVERIFY(secret.toUtf8() != stored);
        keyring->failReads = false;
        QCOMPARE(storedItem(*keyring), secret.toUtf8());
    }
    QVERIFY(!resolver.persistenceFailed());
}

void TestOstrelSecret::regenerateReplacesTheSecret()
{
    auto keyring = std::make_shared<MemorySecretStore>();
    OstrelSecret::KeychainStore store(keyring);
    OstrelSecret::Resolver resolver(store);

    const QString old = resolver.current();
    const QString fresh = resolver.regenerate();
    QVERIFY(OstrelSecret::isWellFormed(fresh));
    QVERIFY(fresh != old);
    QCOMPARE(resolver.current(), fresh);
    QCOMPARE(storedItem(*keyring), fresh.toUtf8());

    // A later process finds the regenerated secret.
    OstrelSecret::Resolver next(store);
    // Uses a new resolver because the first one would answer from its own memory and prove nothing
    // about the keyring.
    QCOMPARE(next.current(), fresh);
}

void TestOstrelSecret::failedSaveIsRemembered()
{
    auto keyring = std::make_shared<MemorySecretStore>();
    keyring->failWrites = true;
    OstrelSecret::KeychainStore store(keyring);
    OstrelSecret::Resolver resolver(store);

    // The flag starts out false: nothing has been saved yet, so nothing can have failed.
    QVERIFY(!resolver.persistenceFailed());
    const QString secret = resolver.current();
    QVERIFY(OstrelSecret::isWellFormed(secret));
    QVERIFY(resolver.persistenceFailed());
    QCOMPARE(resolver.current(), secret); // the process keeps working with it

    // Pending and failed are separate states: pending ends when the secret is stored, while failed
    // stays set for the resolver's lifetime.
    QVERIFY(resolver.persistencePending());
    keyring->failWrites = false;
    QVERIFY(resolver.persistPending()); // stored once the keyring takes it
    QCOMPARE(storedItem(*keyring), secret.toUtf8());
    QVERIFY(!resolver.persistencePending());

    // A regenerated secret the keyring refused replaces the old one once it can.
    keyring->failWrites = true;
    // The new secret is in use at once although the save was refused, so until the retry the
    // keyring still holds the old one.
    const QString fresh = resolver.regenerate();
    QCOMPARE(storedItem(*keyring), secret.toUtf8());
    keyring->failWrites = false;
    // This retry replaces a well-formed item, because the secret was regenerated on purpose. After
    // an unreadable start a well-formed item wins instead, as the next test shows.
    QVERIFY(resolver.persistPending());
    QCOMPARE(storedItem(*keyring), fresh.toUtf8());
    QVERIFY(resolver.persistenceFailed()); // never reset
}

// A keyring that cannot be read (locked, not answering) may still hold the install's secret:
// the process works with one of its own and stores it later only where the keyring, once it
// answers, holds none.
void TestOstrelSecret::unreadableKeyringIsNeverOverwritten_data()
{
    QTest::addColumn<QByteArray>("stored"); // empty: no item
    QTest::addColumn<bool>("readableLater");
    QTest::addColumn<bool>("writableLater");
    QTest::addColumn<QString>("storedAfterwards"); // "old", "process" or "none"

    const QByteArray good = QByteArray("0123456789abcdef").repeated(4);
    // The old item stays and the process goes on with its own secret, so the two differ until the
    // next start reads the keyring.
    QTest::newRow("stored secret stays") << good << true << true << "old";
    QTest::newRow("nothing stored: stored later") << QByteArray() << true << true << "process";
    QTest::newRow("wrong form: replaced later") << QByteArray("short") << true << true << "process";
    // Writes would succeed here while reads still fail, so a retry that wrote without reading
    // first would destroy the stored secret and be noticed.
    QTest::newRow("still unreadable") << good << false << true << "old";
    QTest::newRow("nothing stored, still unreadable") << QByteArray() << false << true << "none";
    QTest::newRow("nothing stored, refuses to store") << QByteArray() << true << false << "none";
}

void TestOstrelSecret::unreadableKeyringIsNeverOverwritten()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, readableLater);
    QFETCH(bool, writableLater);
    QFETCH(QString, storedAfterwards);

    auto keyring = std::make_shared<MemorySecretStore>();
    const QString service = OstrelSecret::KeychainStore::service;
    const QString account = OstrelSecret::KeychainStore::account;
    // An empty value means that no item is written at all, unlike the empty row of storedValues.
    if (!stored.isEmpty())
        keyring->write(service, account, stored);
    keyring->failReads = true;
    OstrelSecret::KeychainStore store(keyring);
    OstrelSecret::Resolver resolver(store);

    const QString secret = resolver.current();
    QVERIFY(OstrelSecret::isWellFormed(secret));
    QVERIFY(secret.toUtf8() != stored);
    QVERIFY(resolver.persistenceFailed());
    QVERIFY(resolver.persistencePending());
    // The count is the test's own write, if it made one: 1 with a stored value, 0 without.
    QCOMPARE(keyring->writeCount(), stored.isEmpty() ? 0 : 1); // nothing written at launch

    keyring->failReads = !readableLater;
    keyring->failWrites = !writableLater;
    const bool done = resolver.persistPending();
    // Done means that nothing is left to store, not that this process's secret was stored. A
    // readable keyring with a good item is done without a write, whereas an empty one that refuses
    // writes gives true && (false || false), so the secret stays pending.
    QCOMPARE(done, readableLater && (writableLater || storedAfterwards == u"old"));
    QCOMPARE(resolver.persistencePending(), !done);
    QCOMPARE(resolver.current(), secret);  // the process keeps its secret
    QVERIFY(resolver.persistenceFailed()); // the warning stays

    // Reads are let through again so that the test can look at the item itself; a missing item
    // shows as a read that is not ok.
    keyring->failReads = false;
    const auto item = keyring->read(service, account);
    if (storedAfterwards == u"old")
        QCOMPARE(item.data, stored);
    else if (storedAfterwards == u"process")
        QCOMPARE(item.data, secret.toUtf8());
    else
        QCOMPARE(item.ok(), false);
}

void TestOstrelSecret::givenStoreIsConsultedOnEveryCall()
{
    auto keyring = std::make_shared<MemorySecretStore>();
    OstrelSecret::KeychainStore keychain(keyring);
    CountingStore store(keychain);

    // The calls that take a store keep nothing between them: the first loads, finds nothing and
    // saves, the second loads again and finds the item. That makes two loads and one save.
    const QString first = OstrelSecret::current(store);
    const QString second = OstrelSecret::current(store);
    QCOMPARE(second, first);
    QCOMPARE(store.loads.load(), 2);
    QCOMPARE(store.saves.load(), 1);

    const QString fresh = OstrelSecret::regenerate(store);
    QVERIFY(fresh != first);
    QCOMPARE(OstrelSecret::current(store), fresh);
    // The count goes from 2 to 3 through the last current() alone, so regenerate() saves without
    // loading first.
    QCOMPARE(store.loads.load(), 3);
}

void TestOstrelSecret::concurrentFirstCallersShareOneSecret()
{
    auto keyring = std::make_shared<MemorySecretStore>();
    OstrelSecret::KeychainStore keychain(keyring);
    CountingStore store(keychain);
    // With 20 ms spent in the first save, the other callers are likely to arrive before it ends. A
    // resolver that did not make them wait would generate and save more than one secret.
    store.saveDelay = std::chrono::milliseconds(20);
    OstrelSecret::Resolver resolver(store);

    constexpr int callers = 8;
    std::vector<QString> results(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] { results[size_t(i)] = resolver.current(); });
    // All threads are joined before the first check: a failing QCOMPARE returns from the function,
    // and destroying a thread that is still joinable would end the program.
    for (auto& thread : threads)
        thread.join();

    for (const QString& result : results)
        QCOMPARE(result, results.front());
    QCOMPARE(store.saves.load(), 1);
    QCOMPARE(storedItem(*keyring), results.front().toUtf8());
}

void TestOstrelSecret::keyringResolverKeepsTheSecret()
{
    auto keyring = std::make_shared<MemorySecretStore>();
    // Covers the resolver that overKeyring() builds straight from a keyring, without a store made
    // by the test; its caching, replacement and failure flag must match the cases above.
    auto resolver = OstrelSecret::Resolver::overKeyring(keyring);
    const QString secret = resolver->current();
    QCOMPARE(resolver->current(), secret);
    QCOMPARE(storedItem(*keyring), secret.toUtf8());
    QVERIFY(!resolver->persistenceFailed());

    const QString fresh = resolver->regenerate();
    QVERIFY(fresh != secret);
    QCOMPARE(resolver->current(), fresh);

    // A restart: a new resolver over the same keyring finds the same secret.
    resolver = OstrelSecret::Resolver::overKeyring(keyring);
    QCOMPARE(resolver->current(), fresh);

    // A keyring that cannot store: asking for the flag loads nothing; the first secret sets it.
    auto locked = std::make_shared<MemorySecretStore>();
    locked->failWrites = true;
    resolver = OstrelSecret::Resolver::overKeyring(locked);
    QVERIFY(!resolver->persistenceFailed());
    const QString processOnly = resolver->current();
    QVERIFY(OstrelSecret::isWellFormed(processOnly));
    QVERIFY(resolver->persistenceFailed());
    QCOMPARE(resolver->current(), processOnly);

    // No keyring at all: a secret for this process only.
    resolver = OstrelSecret::Resolver::overKeyring(nullptr);
    // A null keyring is accepted: the caller still gets a well-formed secret, and the failure flag
    // tells that it will not outlast the process.
    QVERIFY(OstrelSecret::isWellFormed(resolver->current()));
    QVERIFY(resolver->persistenceFailed());
}

// The application keeps trying, off its GUI thread, until the keyring takes the secret; a
// cancelled retry ends at once.
void TestOstrelSecret::secretIsStoredOnceTheKeyringAnswers()
{
    using namespace std::chrono_literals;
    auto keyring = std::make_shared<MemorySecretStore>();
    keyring->failReads = true;
    auto resolver = OstrelSecret::Resolver::overKeyring(keyring);
    const QString secret = resolver->current();
    QVERIFY(resolver->persistencePending());

    testsupport::ManualSleeper sleeper;
    core::CancelToken token;
    auto retrying = OstrelSecret::persistWhenPossible(resolver, sleeper, 30s, token);
    // The retry runs on its own, so the test first waits until it sleeps; time advanced before
    // that would pass with nobody waiting for it.
    QVERIFY(QTest::qWaitFor([&sleeper] { return sleeper.pendingCount() == 1; }, 5000));
    sleeper.advance(30s);
    // A sleep pending once more shows that the failed attempt led to another wait and did not end
    // the loop.
    QVERIFY(QTest::qWaitFor([&sleeper] { return sleeper.pendingCount() == 1; }, 5000));
    QVERIFY(resolver->persistencePending()); // still unreadable: nothing written
    QCOMPARE(keyring->writeCount(), 0);

    keyring->failReads = false;
    sleeper.advance(30s);
    // Finishes only when the loop ends by itself, here after the attempt that finds the keyring
    // readable and empty.
    testsupport::waitFor(std::move(retrying));
    QVERIFY(!resolver->persistencePending());
    QCOMPARE(storedItem(*keyring), secret.toUtf8());
    // Two waits of 30 s: one before the attempt that failed, one before the attempt that worked,
    // and none after success. This is checked before the second retry below, which adds its own
    // request to the same sleeper.
    QCOMPARE(sleeper.requests(), (std::vector<std::chrono::milliseconds>{30s, 30s}));

    // Cancelled while it waits: it ends without another attempt.
    auto locked = std::make_shared<MemorySecretStore>();
    locked->failReads = true;
    auto lockedResolver = OstrelSecret::Resolver::overKeyring(locked);
    (void)lockedResolver->current();
    core::CancelToken quitting;
    auto cancelled = OstrelSecret::persistWhenPossible(lockedResolver, sleeper, 30s, quitting);
    QVERIFY(QTest::qWaitFor([&sleeper] { return sleeper.pendingCount() == 1; }, 5000));
    // The sleeper's time is not advanced, so the wait can end only through the token. The secret
    // then remains pending and nothing has been written.
    quitting.cancel();
    testsupport::waitFor(std::move(cancelled));
    QVERIFY(lockedResolver->persistencePending());
    QCOMPARE(locked->writeCount(), 0);
}

// Against a real gnome-keyring on a private session bus (the ctest entry
// tst_ostrelsecret_keyring runs this function through with-keyring.sh).
void TestOstrelSecret::realKeyringKeepsTheSecret()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a session bus with gnome-keyring (tst_ostrelsecret_keyring)");
    const QString service = OstrelSecret::KeychainStore::service;
    const QString account = OstrelSecret::KeychainStore::account;
    platform::LibsecretStore reader;
    // Starting without an item forces the resolver to generate and store one. A fresh keyring has
    // nothing to delete, and remove() has to report that as success too.
    QVERIFY(reader.remove(service, account).ok);

    auto resolver =
        OstrelSecret::Resolver::overKeyring(std::make_shared<platform::LibsecretStore>());
    const QString secret = resolver->current();
    QVERIFY(OstrelSecret::isWellFormed(secret));
    QVERIFY(!resolver->persistenceFailed());
    // Read through a separate LibsecretStore, so the value comes from the keyring and not from the
    // resolver's memory.
    const auto stored = reader.read(service, account);
    QVERIFY2(stored.ok(), qPrintable(stored.error));
    QCOMPARE(stored.data, secret.toUtf8());

    // A restart finds it in the keyring.
    resolver = OstrelSecret::Resolver::overKeyring(std::make_shared<platform::LibsecretStore>());
    QCOMPARE(resolver->current(), secret);

    const QString fresh = resolver->regenerate();
    QVERIFY(fresh != secret);
    QCOMPARE(reader.read(service, account).data, fresh.toUtf8());
    resolver = OstrelSecret::Resolver::overKeyring(std::make_shared<platform::LibsecretStore>());
    QCOMPARE(resolver->current(), fresh);
    QVERIFY(!resolver->persistenceFailed());

    // Leaves the keyring without the item. A failed check above returns before this point, which
    // is one more reason for the removal at the start.
    QVERIFY(reader.remove(service, account).ok);
}

// No widgets are involved, so a core application is enough; its event loop also serves the
// qWaitFor calls above.
QTEST_GUILESS_MAIN(TestOstrelSecret)
#include "tst_ostrelsecret.moc"
