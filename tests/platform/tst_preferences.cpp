/*
 * Tests that typed values written through Preferences come back after a reload, that repeated
 * equal writes stay silent, and that a damaged file loses as little as possible. The file tests
 * take an emptied folder from freshPath, fill it through a Preferences object or with raw bytes,
 * then open further Preferences on the same path to see what reached the disk. Tests concerned
 * only with types use an object built without a path. Inner blocks end one object's life before
 * the next step touches its file.
 */
#include "platform/Preferences.h"
#include "platform/Setting.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using platform::Preferences;
// Lets the variant be a column type in a test table, so that one table can mix values of several
// types.
Q_DECLARE_METATYPE(platform::Preferences::Value)

namespace {

// `setting` reads its default while absent or while a value of another type is stored (a
// real number, and `foreign` written under its key), and `chosen` once written, stored as
// `raw` reads it back: as its own type, never as another.
template <typename T, typename Foreign>
void checkDeclared(const platform::Setting<T>& setting, T chosen, Foreign foreign,
                   std::optional<T> (Preferences::*raw)(const QString&) const)
{
    // The first check needs the key to be absent, so each call makes its own object instead of
    // sharing one.
    Preferences prefs;
    // stored reports nothing where read falls back to the default; checking both tells a fallback
    // from a value that is really there.
    QCOMPARE(setting.stored(prefs), std::nullopt);
    QCOMPARE(setting.read(prefs), setting.defaultValue);
    // A real number is foreign to each type this helper is called with. That is why
    // Setting<double> cannot go through it and is checked by hand further down.
    prefs.setReal(setting.key, 1.0);
    QCOMPARE(setting.read(prefs), setting.defaultValue);
    // The setter is picked at compile time from the foreign value's type. Whatever is neither bool
    // nor qint64 goes to setText, so it must convert to QString.
    if constexpr (std::is_same_v<Foreign, bool>)
        prefs.setBool(setting.key, foreign);
    else if constexpr (std::is_same_v<Foreign, qint64>)
        prefs.setInteger(setting.key, foreign);
    else
        prefs.setText(setting.key, foreign);
    QCOMPARE(setting.stored(prefs), std::nullopt);
    QCOMPARE(setting.read(prefs), setting.defaultValue);
    // The foreign value is still under the key here, so this also shows that a write replaces a
    // value of another type.
    setting.write(prefs, chosen);
    // raw is a pointer to one of the typed getters. The parentheses around prefs.*raw are needed
    // because a call binds tighter than the .* operator.
    QCOMPARE((prefs.*raw)(setting.key), std::optional<T>(chosen));
    QCOMPARE(setting.read(prefs), chosen);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. Before a slot with a _data
// partner it calls that partner to fill the table, then runs the slot once for each row.
class TestPreferences final : public QObject {
    Q_OBJECT
private slots:
    void valuesSurviveAReload();
    void anotherTypeReadsAsAbsent();
    void equalValuesDoNotNotify();
    void corruptFileIsKeptAside_data();
    void corruptFileIsKeptAside();
    void setAsideNamesNeverCollide();
    void damagedFileFallsBackToTheLastGoodOne();
    void linkedFileStaysALink();
    void largeFileIsWrittenOffTheCallingThread();
    void unreadableEntriesAreSkippedAndKept_data();
    void unreadableEntriesAreSkippedAndKept();
    void declaredSettingsKeepToTheirType();
    void declaredRealBytesAndDictionariesKeepToTheirType();
    void storedValuesAreDescribed_data();
    void storedValuesAreDescribed();

private:
    // Gives a test its own folder under the scratch root and deletes what an earlier run left
    // there, so counts of kept-aside files start from zero. The folder is not created again: a
    // test that writes the file itself must call mkpath first. Two tests passing the same name
    // would wipe each other's files.
    QString freshPath(const char* name)
    {
        const QString dir = testsupport::scratchRoot() + u"/prefs-" + QLatin1String(name);
        QDir(dir).removeRecursively();
        return dir + u"/preferences.json";
    }
};

// One value of each stored type is written, the writing object is destroyed, and a second one must
// read everything back from the file.
void TestPreferences::valuesSurviveAReload()
{
    const QString path = freshPath("reload");
    {
        Preferences prefs(path);
        // false is the telling value here: it must come back as a stored false, not as an absent
        // entry.
        prefs.setBool(QStringLiteral("autoStartOstrel"), false);
        prefs.setInteger(QStringLiteral("guestMemoryGB"), 8);
        // A double carries 53 significant bits and would round 9223372036854775807 up to the next
        // power of two, so this value survives only if integers are stored exactly.
        prefs.setInteger(QStringLiteral("big"), std::numeric_limits<qint64>::max());
        prefs.setReal(QStringLiteral("ratio"), 0.25);
        prefs.setText(QStringLiteral("aiVendor"), QStringLiteral("anthropic"));
        // The length is passed because the first byte is zero and would end a C string at once.
        // The byte 0xff never occurs in valid UTF-8, so the blob cannot pass through as plain
        // text.
        prefs.setBytes(QStringLiteral("blob"), QByteArray("\x00\xff", 2));
        prefs.setDictionary(QStringLiteral("dict"), QJsonObject{{QStringLiteral("a"), 1}});
        prefs.setList(QStringLiteral("list"), QJsonArray{QStringLiteral("x"), 2});
        QVERIFY(prefs.lastSaveError().isEmpty());
    }
    Preferences prefs(path);
    QVERIFY(prefs.loadWarning().isEmpty());
    QCOMPARE(prefs.boolValue(QStringLiteral("autoStartOstrel")), std::optional<bool>(false));
    QCOMPARE(prefs.integer(QStringLiteral("guestMemoryGB")), std::optional<qint64>(8));
    QCOMPARE(prefs.integer(QStringLiteral("big")),
             std::optional<qint64>(std::numeric_limits<qint64>::max()));
    QCOMPARE(prefs.real(QStringLiteral("ratio")), std::optional<double>(0.25));
    QCOMPARE(prefs.text(QStringLiteral("aiVendor")),
             std::optional<QString>(QStringLiteral("anthropic")));
    QCOMPARE(prefs.bytes(QStringLiteral("blob")),
             std::optional<QByteArray>(QByteArray("\x00\xff", 2)));
    QCOMPARE(prefs.dictionary(QStringLiteral("dict"))->value(QStringLiteral("a")).toInt(), 1);
    QCOMPARE(prefs.list(QStringLiteral("list"))->size(), 2);

    // prefs is still alive when the next object opens the file, so the removal has to be on disk
    // as soon as remove returns.
    prefs.remove(QStringLiteral("guestMemoryGB"));
    Preferences again(path);
    QVERIFY(!again.contains(QStringLiteral("guestMemoryGB")));
    QVERIFY(again.contains(QStringLiteral("aiVendor")));
}

// Getters do not convert: the text "8" is no integer, and neither is the real 3.0, although it is
// a whole number. contains asks only about the key, so a true answer does not promise that a given
// typed getter returns something.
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
    // The spy has to be attached before the first write, since that write is one of the counted
    // signals.
    QSignalSpy spy(&prefs, &Preferences::changed);
    prefs.setInteger(QStringLiteral("k"), 1);
    prefs.setInteger(QStringLiteral("k"), 1);
    prefs.setInteger(QStringLiteral("k"), 2);
    prefs.remove(QStringLiteral("absent"));
    prefs.remove(QStringLiteral("k"));
    // The three signals are the first write of 1, the change to 2 and the removal of "k". Writing
    // 1 again and removing an absent key add none.
    QCOMPARE(spy.count(), 3);
    // The first argument of the signal is the key that changed.
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("k"));
}

void TestPreferences::corruptFileIsKeptAside_data()
{
    // What does not parse as a whole is kept aside; its entries that still parse are taken.
    QTest::addColumn<QByteArray>("content");
    // The keys expected after loading, in the order keys() returns them, as the lists are compared
    // element by element.
    QTest::addColumn<QStringList>("taken");
    QTest::newRow("not json") << QByteArray("{{{") << QStringList();
    // This is valid JSON, but the top level has to be an object of entries, so it counts as
    // corrupt too.
    QTest::newRow("array") << QByteArray("[]") << QStringList();
    // Each of the two entries is readable alone, so the key is taken, once. Which of the two
    // values wins is not checked.
    QTest::newRow("a key given twice")
        << QByteArray(
               R"({"k": {"type": "bool", "value": true}, "k": {"type": "bool", "value": false}})")
        << QStringList{u"k"_qs};
    QTest::newRow("a key given twice, once escaped")
        << QByteArray(
               R"({"k": {"type": "bool", "value": true}, "\u006b": {"type": "bool", "value": false}})")
        << QStringList{u"k"_qs};
    // Here the repeat is inside the entry, which leaves its value ambiguous, so the entry is
    // dropped instead of one value being picked.
    QTest::newRow("an entry's value given twice")
        << QByteArray(R"({"k": {"type": "bool", "value": true, "value": false}})") << QStringList();
    // The "k" inside b's dictionary is part of that value and must not be mistaken for another
    // top-level "k". The integers are bare numbers, while a readable integer entry holds its
    // digits as a string.
    QTest::newRow("a key given twice after others")
        << QByteArray(R"({"a": {"type": "text", "value": "x"}, "k": {"type": "integer", "value": 1},
            "b": {"type": "dictionary", "value": {"k": {"type": "bool", "value": true}}},
            "k": {"type": "integer", "value": 2}})")
        << QStringList{u"a"_qs, u"b"_qs}; // "k" as first given is no integer: kept unread
    // The cut falls inside the second entry. The first one is complete by then and must be taken;
    // nothing of "k" may be.
    QTest::newRow("cut short in an entry")
        << QByteArray(R"({"a": {"type": "text", "value": "x"}, "k": {"type": "integer", "va)")
        << QStringList{u"a"_qs};
    // No entry is damaged here, but the closing brace is missing, so the file as a whole still
    // does not parse.
    QTest::newRow("cut short after an entry")
        << QByteArray(R"({"a": {"type": "text", "value": "x"},)") << QStringList{u"a"_qs};
}

void TestPreferences::corruptFileIsKeptAside()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, taken);
    // The row's tag names the folder, so no row sees files kept aside by another.
    const QString path = freshPath(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing writes out the buffered bytes, so the Preferences opened next sees the whole
    // content.
    file.close();

    Preferences prefs(path);
    QVERIFY(!prefs.loadWarning().isEmpty());
    QCOMPARE(prefs.keys(), taken);
    // What was taken is in place again at once, whole.
    QCOMPARE(Preferences(path).keys(), taken);
    const QStringList aside =
        QDir(QFileInfo(path).absolutePath())
            .entryList({QStringLiteral("preferences.json.corrupt-*")}, QDir::Files);
    // The path has been loaded twice by now. A second copy here would mean that the first load had
    // left a broken file in place again.
    QCOMPARE(aside.size(), 1);
    QFile kept(QFileInfo(path).absolutePath() + u'/' + aside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The copy must match byte for byte, including the parts that could not be read.
    QCOMPARE(kept.readAll(), content);

    // New values go to a fresh file; the kept copy stays untouched.
    prefs.setBool(QStringLiteral("x"), true);
    QCOMPARE(Preferences(path).boolValue(QStringLiteral("x")), std::optional<bool>(true));
}

// Each round breaks the file anew at the same path, so a name built from the time alone would let
// a later copy overwrite an earlier one.
void TestPreferences::setAsideNamesNeverCollide()
{
    const QString path = freshPath("collide");
    const QString folder = QFileInfo(path).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    // Three broken files in a row, within the same second.
    for (const QByteArray& content : {QByteArray("{1"), QByteArray("{2"), QByteArray("{3")}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        Preferences prefs(path);
        QVERIFY(!prefs.loadWarning().isEmpty());
        // None of the three contents holds a readable entry, so nothing is written back. The path
        // stays free for the next round.
        QVERIFY(!QFile::exists(path));
    }
    // The contents are collected instead of only counting files, so an overwritten copy would show
    // up as a missing text.
    QStringList kept;
    for (const QString& name :
         QDir(folder).entryList({QStringLiteral("preferences.json.corrupt-*")}, QDir::Files)) {
        QFile file(folder + u'/' + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        kept.append(QString::fromUtf8(file.readAll()));
    }
    // The order in which the folder lists the copies says nothing about their age, so they are
    // compared sorted by content.
    kept.sort();
    QCOMPARE(kept, (QStringList{QStringLiteral("{1"), QStringLiteral("{2"), QStringLiteral("{3")}));
}

// Recovery combines two sources: entries still readable in the damaged file come first, and keys
// missing there are filled from the copy kept by the save before.
void TestPreferences::damagedFileFallsBackToTheLastGoodOne()
{
    const QString path = freshPath("fallback");
    {
        Preferences prefs(path);
        // Each setter saves, which decides what the previous copy holds. After the third call the
        // file has a, b and c, and the copy has the state before it, a and b.
        prefs.setInteger(QStringLiteral("a"), 1);
        prefs.setText(QStringLiteral("b"), QStringLiteral("x"));
        prefs.setBool(QStringLiteral("c"), true);
    }
    // Each save kept the file it replaced.
    const QString previous = path + u".previous";
    QCOMPARE(Preferences(previous).keys(), (QStringList{u"a"_qs, u"b"_qs}));

    // The file is cut short in its last entry after a newer "a" was written.
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // "a" is complete and newer than the copy's 1, "b" is missing altogether, and "c" breaks
        // off within its type. Each key thus takes a different way through the recovery.
        file.write(R"({"a": {"type": "integer", "value": "2"}, "c": {"type": "bo)");
    }
    Preferences prefs(path);
    // The damaged file's 2 wins over the copy's 1, while "b" can come only from the copy. "c" is
    // whole in neither place, so it stays absent and the warning has to name it.
    QCOMPARE(prefs.integer(QStringLiteral("a")), std::optional<qint64>(2));
    QCOMPARE(prefs.text(QStringLiteral("b")), std::optional<QString>(u"x"_qs));
    QVERIFY(!prefs.contains(QStringLiteral("c")));
    const QString warning = prefs.loadWarning();
    QVERIFY2(warning.contains(u"kept as preferences.json.corrupt-"_qs), qPrintable(warning));
    QVERIFY2(warning.contains(u"restored from the last good copy"_qs), qPrintable(warning));
    QVERIFY2(warning.contains(u"\"c\", which was cut short"_qs), qPrintable(warning));
    // The last good copy is not replaced by the damaged file.
    QCOMPARE(Preferences(previous).keys(), (QStringList{u"a"_qs, u"b"_qs}));
    // The repaired state was already saved by the load above, so another load finds a whole file
    // and has nothing to warn about.
    const Preferences again(path);
    QVERIFY(again.loadWarning().isEmpty());
    QCOMPARE(again.integer(QStringLiteral("a")), std::optional<qint64>(2));
}

// A user may keep the real file elsewhere and link to it. Neither a normal save nor a recovery may
// turn that link into a plain file.
void TestPreferences::linkedFileStaysALink()
{
    const QString path = freshPath("link");
    const QString target = testsupport::scratchRoot() + u"/prefs-dotfiles/velmora.json";
    // The target lies outside the folder freshPath empties, so it needs its own cleanup; a copy
    // left by an earlier run would spoil the count below.
    QDir(QFileInfo(target).path()).removeRecursively();
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    {
        Preferences prefs(target);
        prefs.setText(QStringLiteral("appearance"), QStringLiteral("dark"));
    }
    // The existing file comes first and the name of the new link second. The link's folder has to
    // exist already.
    QVERIFY(QFile::link(target, path));
    {
        Preferences prefs(path);
        QCOMPARE(prefs.text(QStringLiteral("appearance")), std::optional<QString>(u"dark"_qs));
        // A save that simply renamed a new file over this path would replace the link itself and
        // leave the target unchanged; the checks after this block look for both.
        prefs.setBool(QStringLiteral("autoStartOstrel"), false);
        QVERIFY(prefs.lastSaveError().isEmpty());
    }
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(QFileInfo(path).symLinkTarget(), target);
    QCOMPARE(Preferences(target).boolValue(QStringLiteral("autoStartOstrel")),
             std::optional<bool>(false));

    // A damaged target is kept aside beside it; the link still names the file, written again.
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The value is now "light" where the last save had "dark", so reading "light" proves that
        // it came from the damaged file and not from an older copy.
        file.write(R"({"appearance": {"type": "text", "value": "light"}, "x)");
    }
    Preferences prefs(path);
    QCOMPARE(prefs.text(QStringLiteral("appearance")), std::optional<QString>(u"light"_qs));
    QVERIFY(QFileInfo(path).isSymLink());
    // The copy takes the target's name and folder, not those of the link.
    QCOMPARE(QDir(QFileInfo(target).path())
                 .entryList({QStringLiteral("velmora.json.corrupt-*")}, QDir::Files)
                 .size(),
             1);
    QCOMPARE(Preferences(target).text(QStringLiteral("appearance")),
             std::optional<QString>(u"light"_qs));
}

// The observer records which thread performs a save. Small files are saved on the calling thread,
// large ones on another.
void TestPreferences::largeFileIsWrittenOffTheCallingThread()
{
    const QString path = freshPath("large");
    QThread* writer = nullptr;
    // The lambda writes through a reference, so writer must outlive each Preferences that holds
    // it; it is declared before them for that reason.
    const auto observe = [&writer] { writer = QThread::currentThread(); };
    {
        Preferences prefs(path);
        prefs.setSaveObserver(observe);
        prefs.setBool(QStringLiteral("small"), true);
        // The save has already run when setBool returns, so no flush is needed before looking at
        // writer.
        QCOMPARE(writer, QThread::currentThread());
        // This value alone is as long as the limit, so the file is large for the next object
        // whatever else it holds.
        prefs.setBytes(QStringLiteral("large"), QByteArray(Preferences::backgroundSaveBytes, 'x'));
    }
    // Once the file is large, saves leave the calling thread; the latest values are written.
    Preferences prefs(path);
    prefs.setSaveObserver(observe);
    // Forgets the thread recorded in the first block, so that only saves made from here on count.
    writer = nullptr;
    prefs.setInteger(QStringLiteral("n"), 1);
    prefs.setInteger(QStringLiteral("n"), 2);
    // Without the flush, writer and the save error could be read before the background save has
    // run.
    prefs.flush();
    // A null pointer also differs from the current thread, so without this check a save that never
    // happened would pass the next one.
    QVERIFY(writer != nullptr);
    QVERIFY(writer != QThread::currentThread());
    QVERIFY(prefs.lastSaveError().isEmpty());
    QCOMPARE(Preferences(path).integer(QStringLiteral("n")), std::optional<qint64>(2));
}

// In each row the file parses as JSON and only one entry makes no sense. That must not count as a
// corrupt file.
void TestPreferences::unreadableEntriesAreSkippedAndKept_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("untyped entry") << QByteArray("3");
    QTest::newRow("unknown type") << QByteArray(R"({"type": "date", "value": 1})");
    // An integer is stored as a string of digits, such as "6"; a string that is not a number is as
    // unreadable as an unknown type.
    QTest::newRow("bad integer") << QByteArray(R"({"type": "integer", "value": "twelve"})");
    QTest::newRow("value missing") << QByteArray(R"({"type": "bool"})");
}

void TestPreferences::unreadableEntriesAreSkippedAndKept()
{
    QFETCH(QByteArray, entry);
    const QString path = freshPath(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The entry is spliced in as raw JSON between two good ones, so the first row gives "other": 3
    // followed by guestMemoryGB. Reading must carry on past it.
    file.write(R"({"autoStartOstrel": {"type": "bool", "value": false}, "other": )" + entry +
               R"(, "guestMemoryGB": {"type": "integer", "value": "6"}})");
    file.close();
    // Reads the file again on each call, past Preferences. If it cannot be opened the result is an
    // empty object, and the comparison below fails.
    const auto stored = [&] {
        QFile saved(path);
        return saved.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(saved.readAll()).object()
                                               : QJsonObject();
    };
    // A JSON document holds an array or an object at its top level, so a bare 3 is wrapped as [3]
    // and taken out again.
    const QJsonValue original = QJsonDocument::fromJson("[" + entry + "]").array().first();

    {
        Preferences prefs(path);
        QVERIFY(prefs.loadWarning().contains(QStringLiteral("other")));
        QCOMPARE(prefs.boolValue(QStringLiteral("autoStartOstrel")), std::optional<bool>(false));
        QCOMPARE(prefs.integer(QStringLiteral("guestMemoryGB")), std::optional<qint64>(6));
        // The entry counts as absent for callers even though it is still carried along for the
        // next save.
        QVERIFY(!prefs.contains(QStringLiteral("other")));
        QVERIFY(QDir(QFileInfo(path).absolutePath())
                    .entryList({QStringLiteral("preferences.json.corrupt-*")}, QDir::Files)
                    .isEmpty());
        // A save keeps the entry as it was.
        prefs.setBool(QStringLiteral("autoStartOstrel"), true);
        QCOMPARE(stored().value(QStringLiteral("other")), original);
    }
    // Setting its key replaces it for good.
    Preferences prefs(path);
    QCOMPARE(prefs.boolValue(QStringLiteral("autoStartOstrel")), std::optional<bool>(true));
    prefs.setText(QStringLiteral("other"), QStringLiteral("now"));
    QCOMPARE(Preferences(path).text(QStringLiteral("other")),
             std::optional<QString>(QStringLiteral("now")));
    // The unreadable entry was the only cause of the warning, so replacing it must silence the
    // warning as well.
    QVERIFY(Preferences(path).loadWarning().isEmpty());
}

void TestPreferences::declaredSettingsKeepToTheirType()
{
    // The foreign text spells the very value that is chosen later, so a getter that parsed text
    // would be caught.
    checkDeclared(platform::Setting<bool>{QStringLiteral("on"), true}, false, QStringLiteral("false"),
                  &Preferences::boolValue);
    // T is deduced from both the setting and the chosen value, so the 6 has to be spelled as
    // qint64; a plain 6 would be an int and not compile.
    checkDeclared(platform::Setting<qint64>{QStringLiteral("gb"), 4}, qint64(6), true,
                  &Preferences::integer);
    checkDeclared(platform::Setting<QString>{QStringLiteral("look"), QStringLiteral("system")},
                  QStringLiteral("dark"), qint64(1), &Preferences::text);
}

void TestPreferences::declaredRealBytesAndDictionariesKeepToTheirType()
{
    // The zero byte and the eight letters make nine bytes. Without the length the array would be
    // empty.
    checkDeclared(platform::Setting<QByteArray>{QStringLiteral("blob"), "none"},
                  QByteArray("\x00snapshot", 9), QStringLiteral("text, not data"),
                  &Preferences::bytes);
    checkDeclared(platform::Setting<QJsonObject>{QStringLiteral("folders"), {}},
                  QJsonObject{{QStringLiteral("b1"), QStringLiteral("/src")}}, qint64(3),
                  &Preferences::dictionary);
    // A real number's own foreign values: an integer and text.
    const platform::Setting<double> width{QStringLiteral("width"), 320};
    Preferences prefs;
    // The integer 300 is not widened to 300.0: the setting counts as not stored and reads its
    // default of 320.
    prefs.setInteger(width.key, 300);
    QCOMPARE(width.stored(prefs), std::nullopt);
    QCOMPARE(width.read(prefs), 320.0);
    prefs.setText(width.key, QStringLiteral("300"));
    QCOMPARE(width.read(prefs), 320.0);
    width.write(prefs, 412.5);
    QCOMPARE(prefs.real(width.key), std::optional(412.5));
    // Removing deletes the key itself instead of storing the default under it.
    width.remove(prefs);
    QVERIFY(!prefs.contains(width.key));
}

void TestPreferences::storedValuesAreDescribed_data()
{
    using Kind = core::SettingItem::Kind;
    QTest::addColumn<int>("kind");
    QTest::addColumn<Preferences::Value>("value");
    QTest::addColumn<QString>("described");
    // The variant's alternative follows from the argument's type, which is why -12 is written as a
    // qint64. The kind travels as an int and is cast back in the test.
    const auto row = [](const char* name, Kind kind, Preferences::Value value, QString text) {
        QTest::newRow(name) << int(kind) << value << text;
    };
    row("truth value", Kind::truthValue, false, QStringLiteral("false"));
    row("integer", Kind::integer, qint64(-12), QStringLiteral("-12"));
    row("real", Kind::real, 412.5, QStringLiteral("412.5"));
    row("text", Kind::text, QStringLiteral("dark"), QStringLiteral("\"dark\""));
    // An empty text is still a stored value, so it shows as a pair of quotes and not as "not set".
    row("empty text", Kind::text, QString(), QStringLiteral("\"\""));
    // The 16 characters are reported by number only; bytes and dictionaries may hold private data
    // that a description must not reveal.
    row("bytes: the size only", Kind::bytes, QByteArray("jane@example.com"),
        QStringLiteral("16 bytes"));
    row("dictionary: the size only", Kind::dictionary,
        QJsonObject{{QStringLiteral("b1"), QStringLiteral("/home/jane/src")},
                    {QStringLiteral("b2"), QStringLiteral("/home/jane/b")}},
        QStringLiteral("2 entries"));
    // The item is declared an integer but text is stored. The description says so, in line with
    // the typed getter, which finds nothing.
    row("another type", Kind::integer, QStringLiteral("8"),
        QStringLiteral("a value of another type (reads as not set)"));
}

void TestPreferences::storedValuesAreDescribed()
{
    QFETCH(int, kind);
    QFETCH(Preferences::Value, value);
    QFETCH(QString, described);
    const core::SettingItem item{QStringLiteral("k"), core::SettingItem::Kind(kind)};
    Preferences prefs;
    QCOMPARE(platform::describeStored(item, prefs), QStringLiteral("not set"));
    // visit calls the lambda with the alternative the row holds, and its type selects the setter.
    // The last branch takes whatever is left, which must convert to a list, so a new alternative
    // needs a branch of its own.
    std::visit(
        [&](const auto& stored) {
            using T = std::decay_t<decltype(stored)>;
            if constexpr (std::is_same_v<T, bool>)
                prefs.setBool(item.key, stored);
            else if constexpr (std::is_same_v<T, qint64>)
                prefs.setInteger(item.key, stored);
            else if constexpr (std::is_same_v<T, double>)
                prefs.setReal(item.key, stored);
            else if constexpr (std::is_same_v<T, QString>)
                prefs.setText(item.key, stored);
            else if constexpr (std::is_same_v<T, QByteArray>)
                prefs.setBytes(item.key, stored);
            else if constexpr (std::is_same_v<T, QJsonObject>)
                prefs.setDictionary(item.key, stored);
            else
                prefs.setList(item.key, stored);
        },
        value);
    QCOMPARE(platform::describeStored(item, prefs), described);
}

// Starts the tests with a core application only, so they run without a display.
QTEST_GUILESS_MAIN(TestPreferences)

#include "tst_preferences.moc"
