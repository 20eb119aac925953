// The catalogue of what the application keeps outside its folders: every declaration names a
// key of its own, and the settings keep the types existing preference files hold.
#include "app/KeyringItems.h"
#include "app/StoredItemsCatalogue.h"

#include <QSet>
#include <QTest>

using Kind = core::SettingItem::Kind;
// Test data columns travel as QVariant, so both types used in addColumn and QFETCH below have to
// be known to Qt's meta-type system.
Q_DECLARE_METATYPE(core::SettingItem::Kind)
Q_DECLARE_METATYPE(core::KeyringItem)

class TestStoredItems final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: the one ending in _data fills the table, then its partner runs
    // once per row.
    void everySettingHasAKeyOfItsOwn_data();
    void everySettingHasAKeyOfItsOwn();
    void everyKeyringItemIsDeclaredOnce_data();
    void everyKeyringItemIsDeclaredOnce();
    void settingsKeepTheirStoredType_data();
    void settingsKeepTheirStoredType();
    void keyringItemsAreTheUninstallersList();
};

void TestStoredItems::everySettingHasAKeyOfItsOwn_data()
{
    QTest::addColumn<QString>("key");
    // Only the row's tag swaps in "(empty)"; the column still carries the empty key, so that row
    // fails under a readable name.
    for (const core::SettingItem& setting : app::storedItems().settings)
        QTest::newRow(qPrintable(setting.key.isEmpty() ? u"(empty)"_qs : setting.key))
            << setting.key;
}

void TestStoredItems::everySettingHasAKeyOfItsOwn()
{
    QFETCH(QString, key);
    QVERIFY(!key.isEmpty());
    // A key with stray outer whitespace would count as different from its trimmed twin in the loop
    // below, so it is rejected first.
    QCOMPARE(key.trimmed(), key);
    int declared = 0;
    // The count runs over the whole catalogue and so includes the row's own entry: a unique key
    // gives 1, while a key declared twice gives 2 and fails in both of its rows.
    for (const core::SettingItem& setting : app::storedItems().settings)
        declared += setting.key == key ? 1 : 0;
    QCOMPARE(declared, 1);
}

void TestStoredItems::everyKeyringItemIsDeclaredOnce_data()
{
    QTest::addColumn<core::KeyringItem>("item");
    for (const core::KeyringItem& item : app::storedItems().keyringItems)
        QTest::newRow(qPrintable(item.service + u'/' + item.account)) << item;
}

void TestStoredItems::everyKeyringItemIsDeclaredOnce()
{
    QFETCH(core::KeyringItem, item);
    QVERIFY(!item.service.isEmpty());
    // One declaration per service: an item of one account and one of any account of the same
    // service would make the reset and the report disagree about it.
    int declared = 0;
    // Accounts are left out of the comparison, so two items with one service and different
    // accounts count 2.
    for (const core::KeyringItem& other : app::storedItems().keyringItems)
        declared += other.service == item.service ? 1 : 0;
    QCOMPARE(declared, 1);
}

// The types the preference files already hold: a declaration of another type would read every
// existing value as absent.
void TestStoredItems::settingsKeepTheirStoredType_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<Kind>("kind");
    // Written out by hand rather than read from the catalogue, so a changed kind there shows as a
    // mismatch. A new setting has its type pinned only once it gets a row here.
    const QList<core::SettingItem> expected{
        {u"autoStartOstrel"_qs, Kind::truthValue},
        {u"guestMemoryGB"_qs, Kind::integer},
        {u"io.tovel.tarnwick.velmora.state-v1"_qs, Kind::bytes},
        {u"io.tovel.tarnwick.velmora.state-v1.unreadable"_qs, Kind::bytes},
        {u"io.tovel.tarnwick.liveapp-backend-on"_qs, Kind::truthValue},
        {u"io.tovel.tarnwick.liveapp-sent-docker"_qs, Kind::truthValue},
        {u"io.tovel.tarnwick.runner-protection-v1"_qs, Kind::bytes},
        {u"aiVendor"_qs, Kind::text},
        {u"aiModel"_qs, Kind::text},
        {u"appearance"_qs, Kind::text},
        {u"io.tovel.tarnwick.beta-updates"_qs, Kind::truthValue},
        {u"crashReportingEnabled"_qs, Kind::truthValue},
        {u"pendingFullReset"_qs, Kind::truthValue},
        {u"storageCapGB"_qs, Kind::integer},
        {u"io.tovel.tarnwick.encrypted-volume-uuid"_qs, Kind::text},
        {u"io.tovel.tarnwick.encrypted-volume-budget-gb"_qs, Kind::integer},
        {u"Velmora.VibeSourceFolders"_qs, Kind::dictionary},
        {u"io.tovel.tarnwick.template-run-ledger.v1"_qs, Kind::bytes},
        {u"configPanelLeftColumnWidth"_qs, Kind::real},
    };
    for (const core::SettingItem& setting : expected)
        QTest::newRow(qPrintable(setting.key)) << setting.key << setting.kind;
}

void TestStoredItems::settingsKeepTheirStoredType()
{
    QFETCH(QString, key);
    QFETCH(Kind, kind);
    // The local copy keeps both iterators in one container and keeps the found entry alive until
    // the last comparison.
    const core::SettingItems settings = app::storedItems().settings;
    const auto found = std::find_if(settings.cbegin(), settings.cend(),
                                    [&](const core::SettingItem& s) { return s.key == key; });
    // On failure this returns from the test, so the end iterator is not dereferenced below.
    QVERIFY2(found != settings.cend(), "not in the catalogue");
    QCOMPARE(found->kind, kind);
}

void TestStoredItems::keyringItemsAreTheUninstallersList()
{
    QCOMPARE(app::keyringItems(), app::storedItems().keyringItems);
    QSet<QString> services;
    for (const core::KeyringItem& item : app::storedItems().keyringItems)
        services.insert(item.service);
    // The set ignores order and accounts, but adding or dropping a service fails until this list
    // is changed too. The outer parentheses keep the macro from splitting its argument at the
    // commas.
    QCOMPARE(services,
             (QSet<QString>{u"io.velmora.ostrel"_qs, u"io.tovel.tarnwick.velmora"_qs,
                            u"io.velmora.ai"_qs, u"io.velmora.ai-key"_qs,
                            u"io.velmora.backup-key"_qs, u"io.velmora.runner-volume"_qs}));
}

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestStoredItems)
#include "tst_storeditems.moc"
