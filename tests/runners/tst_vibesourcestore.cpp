/*
 * Checks how VibeSourceStore keeps one source folder path per Runner id, as a dictionary inside
 * platform::Preferences. Each test builds its own Preferences, fills it through the store or by
 * writing the raw value, then reads back through sourceURL or from the preferences themselves.
 * Together they fix how a path is normalised, what replacing and removing do, what reaches the
 * file, and how malformed values read.
 */
#include "runners/VibeSourceStore.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

class TestVibeSourceStore : public QObject {
    Q_OBJECT

private slots:
    void remembersOneFolderPerRunner()
    {
        QTemporaryDir dir(testsupport::scratchRoot() + QStringLiteral("/store-XXXXXX"));
        const QString file = dir.path() + QStringLiteral("/preferences.json");
        {
            // Both objects live only in this block, so the Preferences built after it can know the
            // entries only from the file.
            platform::Preferences preferences(file);
            VibeSourceStore store = VibeSourceStore::standard(preferences);
            QCOMPARE(store.key(), QStringLiteral("Velmora.VibeSourceFolders"));
            QCOMPARE(store.sourceURL(QStringLiteral("web")), std::nullopt);

            // The path is cleaned as text: "./" drops out, "web/.." cancels and the trailing slash
            // goes, which leaves /home/me/sites/web2.
            store.save(QStringLiteral("/home/me/sites/./web/../web2/"), QStringLiteral("web"));
            store.save(QStringLiteral("/home/me/api"), QStringLiteral("api"));
            QCOMPARE(store.sourceURL(QStringLiteral("web")), QStringLiteral("/home/me/sites/web2"));
            store.save(QStringLiteral("/home/me/other"), QStringLiteral("web"));
            QCOMPARE(store.sourceURL(QStringLiteral("web")), QStringLiteral("/home/me/other"));

            store.remove(QStringLiteral("web"));
            // Removing an id that has no entry must do no harm; the reload below still finds
            // "api".
            store.remove(QStringLiteral("never-saved"));
            QCOMPARE(store.sourceURL(QStringLiteral("web")), std::nullopt);
        }
        platform::Preferences reloaded(file);
        QCOMPARE(reloaded.dictionary(QStringLiteral("Velmora.VibeSourceFolders")),
                 QJsonObject({{QStringLiteral("api"), QStringLiteral("/home/me/api")}}));
    }

    void linksAreNotResolved()
    {
        platform::Preferences preferences;
        VibeSourceStore store(preferences);
        const QString root = testsupport::scratchRoot();
        QVERIFY(QDir().mkpath(root + u"/real"));
        QVERIFY(QFile::link(root + u"/real", root + u"/alias"));
        store.save(root + u"/alias", QStringLiteral("a"));
        // A resolved link would come back as root/real. Only the text of the path is cleaned, so
        // the name the user chose survives.
        QCOMPARE(store.sourceURL(QStringLiteral("a")), QDir::cleanPath(root + u"/alias"));
    }

    void anEmptyPathIsNoFolder()
    {
        platform::Preferences preferences;
        // Written past the store, so the entry exists with an empty path; it must read as no
        // folder, not as an empty one.
        preferences.setDictionary(VibeSourceStore::standardKey,
                                  {{QStringLiteral("web"), QString()}});
        QCOMPARE(VibeSourceStore(preferences).sourceURL(QStringLiteral("web")), std::nullopt);
    }

    void unexpectedStoredValuesReadAsEmpty_data()
    {
        QTest::addColumn<std::function<void(platform::Preferences&)>>("seed");
        using Seed = std::function<void(platform::Preferences&)>;
        const QString key = VibeSourceStore::standardKey;
        // One bad value spoils the whole dictionary: "old" holds proper text here, yet it too must
        // read as nullopt.
        QTest::newRow("a non-text entry") << Seed([key](platform::Preferences& p) {
            p.setDictionary(
                key, {{QStringLiteral("old"), QStringLiteral("/x")}, {QStringLiteral("web"), 42}});
        });
        QTest::newRow("not a dictionary")
            << Seed([key](platform::Preferences& p) { p.setText(key, QStringLiteral("/x")); });
    }
    void unexpectedStoredValuesReadAsEmpty()
    {
        QFETCH(std::function<void(platform::Preferences&)>, seed);
        platform::Preferences preferences;
        seed(preferences);
        VibeSourceStore store(preferences);
        QCOMPARE(store.sourceURL(QStringLiteral("web")), std::nullopt);
        QCOMPARE(store.sourceURL(QStringLiteral("old")), std::nullopt);

        // Saving starts again from an empty dictionary, so "api" ends up as the only entry and
        // nothing of the seeded value remains.
        store.save(QStringLiteral("/new"), QStringLiteral("api"));
        const QJsonObject expected{{QStringLiteral("api"), QStringLiteral("/new")}};
        QCOMPARE(preferences.dictionary(VibeSourceStore::standardKey), expected);
    }
};

QTEST_GUILESS_MAIN(TestVibeSourceStore)
#include "tst_vibesourcestore.moc"
