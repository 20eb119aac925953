#include "platform/Preferences.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using platform::Preferences;

class TestPreferences final : public QObject {
    Q_OBJECT
private slots:
    void valuesSurviveAReload();
    void anotherTypeReadsAsAbsent();
    void equalValuesDoNotNotify();
    void corruptFileIsKeptAside_data();
    void corruptFileIsKeptAside();

private:
    QString freshPath(const char* name)
    {
        const QString dir = testsupport::scratchRoot() + u"/prefs-" + QLatin1String(name);
        QDir(dir).removeRecursively();
        return dir + u"/preferences.json";
    }
};

void TestPreferences::valuesSurviveAReload()
{
    const QString path = freshPath("reload");
    {
        Preferences prefs(path);
        prefs.setBool(QStringLiteral("autoStartOstrel"), false);
        prefs.setInteger(QStringLiteral("guestMemoryGB"), 8);
        prefs.setInteger(QStringLiteral("big"), std::numeric_limits<qint64>::max());
        prefs.setReal(QStringLiteral("ratio"), 0.25);
        prefs.setText(QStringLiteral("aiVendor"), QStringLiteral("anthropic"));
        prefs.setBytes(QStringLiteral("blob"), QByteArray("\x00\xff", 2));
        prefs.setDictionary(QStringLiteral("dict"), QJsonObject{{QStringLiteral("a"), 1}});
        prefs.setList(QStringLiteral("list"), QJsonArray{QStringLiteral("x"), 2});
        QVERIFY(prefs.lastSaveError().isEmpty());
    }
    Preferences prefs(path);
    QVERIFY(prefs.loadWarning().isEmpty());
    QCOMPARE(prefs.boolValue(QStringLiteral("autoStartOstrel")), std::optional<bool>(false));
    QCOMPARE(prefs.integer(QStringLiteral("guestMemoryGB")), std::optional<qint64>(8));
    QCOMPARE(prefs.integer(QStringLiteral("big")), std::optional<qint64>(std::numeric_limits<qint64>::max()));
    QCOMPARE(prefs.real(QStringLiteral("ratio")), std::optional<double>(0.25));
    QCOMPARE(prefs.text(QStringLiteral("aiVendor")), std::optional<QString>(QStringLiteral("anthropic")));
    QCOMPARE(prefs.bytes(QStringLiteral("blob")), std::optional<QByteArray>(QByteArray("\x00\xff", 2)));
    QCOMPARE(prefs.dictionary(QStringLiteral("dict"))->value(QStringLiteral("a")).toInt(), 1);
    QCOMPARE(prefs.list(QStringLiteral("list"))->size(), 2);

    prefs.remove(QStringLiteral("guestMemoryGB"));
    Preferences again(path);
    QVERIFY(!again.contains(QStringLiteral("guestMemoryGB")));
    QVERIFY(again.contains(QStringLiteral("aiVendor")));
}

void TestPreferences::anotherTypeReadsAsAbsent()
{
    Preferences prefs;
    prefs.setText(QStringLiteral("guestMemoryGB"), QStringLiteral("8"));
    prefs.setReal(QStringLiteral("r"), 3.0);
    QCOMPARE(prefs.integer(QStringLiteral("guestMemoryGB")), std::nullopt);
    QCOMPARE(prefs.boolValue(QStringLiteral("guestMemoryGB")), std::nullopt);
    QCOMPARE(prefs.integer(QStringLiteral("r")), std::nullopt);
    QVERIFY(prefs.contains(QStringLiteral("guestMemoryGB")));
}

void TestPreferences::equalValuesDoNotNotify()
{
    Preferences prefs;
    QSignalSpy spy(&prefs, &Preferences::changed);
    prefs.setInteger(QStringLiteral("k"), 1);
    prefs.setInteger(QStringLiteral("k"), 1);
    prefs.setInteger(QStringLiteral("k"), 2);
    prefs.remove(QStringLiteral("absent"));
    prefs.remove(QStringLiteral("k"));
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("k"));
}

void TestPreferences::corruptFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not json") << QByteArray("{{{");
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("untyped entry") << QByteArray(R"({"k": 3})");
    QTest::newRow("unknown type") << QByteArray(R"({"k": {"type": "date", "value": 1}})");
}

void TestPreferences::corruptFileIsKeptAside()
{
    QFETCH(QByteArray, content);
    const QString path = freshPath(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    Preferences prefs(path);
    QVERIFY(!prefs.loadWarning().isEmpty());
    QVERIFY(prefs.keys().isEmpty());
    const QStringList aside = QDir(QFileInfo(path).absolutePath())
                                  .entryList({QStringLiteral("preferences.json.corrupt-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QFile kept(QFileInfo(path).absolutePath() + u'/' + aside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);

    // New values go to a fresh file; the kept copy stays untouched.
    prefs.setBool(QStringLiteral("x"), true);
    QCOMPARE(Preferences(path).boolValue(QStringLiteral("x")), std::optional<bool>(true));
}

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
