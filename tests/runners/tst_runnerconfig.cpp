/*
 * Checks the path of a runner's configuration from form values to the file on disk and back. The
 * table-driven cases cover the steps in memory: buildConfigObject turns type, version and values
 * into JSON, configJSONData writes the bytes, configEditorState reads a form out of them and
 * localConfigErrors judges the version and wasmType. The other cases work through
 * RunnerConfigFile, which merges a saved form into whatever the file holds and refuses what it
 * cannot read. They share the data folder held in m_data, which init() sets up afresh, so no case
 * relies on files left by another.
 */
#include "runners/RunnerConfig.h"

#include "runners/AppModel.h"
#include "storage/RunnerDataFolder.h"
#include "templates/TemplateDeploy.h"

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "support/Files.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>

using testsupport::fileContents;

// Qt Test runs the private slots as test cases and takes the rows of a case from the slot of the
// same name with "_data" added, so the two names must change together.
class TestRunnerConfig final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this by name before each case, and again before each row of a case that has
    // rows.
    void init();

    void buildConfigObject_data();
    void buildConfigObject();
    void formRoundTripsForEveryType_data();
    void formRoundTripsForEveryType();
    void defaultsRebuildTheSameObject_data();
    void defaultsRebuildTheSameObject();
    void configEditorState_data();
    void configEditorState();
    void localConfigErrors_data();
    void localConfigErrors();
    void configJSONDataIsSortedAndPretty();

    void unsafeRunnerIdsAreRefused_data();
    void unsafeRunnerIdsAreRefused();
    void sharedDataFolderIsUsed();
    void writeFormCreatesTheFileAndReadsBack();
    void writeFormKeepsWhatTheFormDoesNotOwn();
    void savingAgainChangesNothing_data();
    void savingAgainChangesNothing();
    void badFilesAreNeverOverwritten_data();
    void badFilesAreNeverOverwritten();
    void unreadableFileIsNeverOverwritten();
    void linksAndFifosAreNeverFollowed_data();
    void linksAndFifosAreNeverFollowed();
    void writersOfOneFileNeverInterleave();

private:
    // Root of the current row's files; configurations lie in it at
    // buckets/<id>/.tovel/config.json. Some cases add a suffix to it for a second folder beside
    // it, which they have to clear themselves.
    QString m_dataDir;
    // Optional because the path is known only once init() runs. Files built from it follow a later
    // setPath(), which sharedDataFolderIsUsed relies on.
    std::optional<storage::RunnerDataFolder> m_data;
};

namespace {

// Form values written as a JSON object of texts and booleans, for test tables.
QMap<QString, ConfigValue> valuesFrom(const QJsonObject& object)
{
    QMap<QString, ConfigValue> values;
    // Whatever is not a boolean goes through toString(), which gives an empty text for a JSON
    // number. Tables must therefore write numbers as texts, "20" and not 20.
    for (auto it = object.begin(); it != object.end(); ++it)
        values.insert(it.key(), it.value().isBool() ? ConfigValue::boolean(it.value().toBool())
                                                    : ConfigValue::string(it.value().toString()));
    return values;
}

QJsonObject parse(const char* text)
{
    // Text that does not parse, or is not an object at the top, gives an empty object without any
    // error. A typo in a "values" text would then quietly test a form with no values.
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A form that sets every setting of `type` to something other than its default, in the form
// the file keeps it (texts trimmed and not blank, toggles on or, with a true default, off).
ConfigEditorState fullForm(const QString& type)
{
    // The version differs from the "1.0.0" that reading falls back on, so a version lost on the
    // way shows up as a difference.
    ConfigEditorState form{type, QStringLiteral("2.3.4-rc1"), {}};
    for (const ConfigFieldDef& field : ConfigSchema::fields(type).fields) {
        switch (field.kind.kind) {
        case FieldKind::Case::toggle:
            // Turning the default round makes both kinds of toggle count: gzip, on by default,
            // becomes false, and spa, off by default, becomes true.
            form.values.insert(field.key, ConfigValue::boolean(!field.defaultValue.boolValue()));
            break;
        case FieldKind::Case::choice:
            // This needs a non-empty list of choices, and a default that is not the last of them;
            // otherwise the value would equal the default and a lost setting would go unnoticed.
            form.values.insert(field.key, ConfigValue::string(field.kind.choices.last()));
            break;
        case FieldKind::Case::text:
            // The key is part of the text, so two settings swapped on the way do not compare
            // equal. The blank stands inside the text, where trimming leaves it alone.
            form.values.insert(field.key, ConfigValue::string(u"set " + field.key));
            break;
        }
    }
    return form;
}

} // namespace

void TestRunnerConfig::init()
{
    // Case and row name together keep rows apart on disk. A case without rows has a null tag,
    // which adds nothing, so its folder ends in "-". A row name with a slash in it would give a
    // nested folder.
    m_dataDir = testsupport::scratchRoot() + u"/data-" +
                QString::fromLatin1(QTest::currentTestFunction()) + u'-' +
                QString::fromLatin1(QTest::currentDataTag());
    // An earlier run may have left files here, and several cases start from the absence of a file.
    QDir(m_dataDir).removeRecursively();
    // A new object for each row also undoes the setPath() of a case that moved the folder.
    m_data.emplace(m_dataDir);
}

void TestRunnerConfig::buildConfigObject_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonObject>("values");
    QTest::addColumn<QJsonObject>("expected");

    QTest::newRow("static defaults")
        << QStringLiteral("static") << QJsonObject() << parse(R"({"type":"static","version":"1.0.0",
                     "runtime":{"entryPoint":"index.html","gzip":true}})");
    // The two toggles differ in place and in rule: spa goes to the top level and only when on,
    // gzip goes into "runtime" and is written as false too.
    QTest::newRow("static gzip off, spa on")
        << QStringLiteral("static") << parse(R"({"gzip":false,"spa":true})")
        << parse(R"({"type":"static","version":"1.0.0","spa":true,
                     "runtime":{"entryPoint":"index.html","gzip":false}})");
    QTest::newRow("static spa off writes nothing")
        << QStringLiteral("static") << parse(R"({"spa":false})")
        << parse(R"({"type":"static","version":"1.0.0",
                     "runtime":{"entryPoint":"index.html","gzip":true}})");
    QTest::newRow("docker defaults") << QStringLiteral("docker") << QJsonObject()
                                     << parse(R"({"type":"docker","version":"1.0.0"})");
    QTest::newRow("docker mail and generic")
        << QStringLiteral("docker") << parse(R"({"mail":true,"mailGeneric":true})")
        << parse(R"({"type":"docker","version":"1.0.0",
                     "runtime":{"mail":{"enabled":true,"genericEnv":true}}})");
    QTest::newRow("docker mail alone")
        << QStringLiteral("docker") << parse(R"({"mail":true,"mailGeneric":false})")
        << parse(R"({"type":"docker","version":"1.0.0","runtime":{"mail":{"enabled":true}}})");
    // mailGeneric counts only beneath mail. With mail off the whole "mail" object is left out, and
    // with it the otherwise empty "runtime".
    QTest::newRow("generic without mail")
        << QStringLiteral("docker") << parse(R"({"mail":false,"mailGeneric":true})")
        << parse(R"({"type":"docker","version":"1.0.0"})");
    // valuesFrom makes a text of "true", not a flag, and only a flag can switch mail on.
    QTest::newRow("mail as text is not on")
        << QStringLiteral("docker") << parse(R"({"mail":"true"})")
        << parse(R"({"type":"docker","version":"1.0.0"})");
    // E-mail is read from the values whatever the type: even "static" writes it.
    QTest::newRow("static with mail") << QStringLiteral("static") << parse(R"({"mail":true})")
                                      << parse(R"({"type":"static","version":"1.0.0",
                     "runtime":{"entryPoint":"index.html","gzip":true,"mail":{"enabled":true}}})");
    // A blank text and an absent one are treated differently: nodeVersion and startCommand are
    // given but blank, so they are dropped, while packageManager is absent and gets its default,
    // npm.
    QTest::newRow("texts trimmed, blank dropped")
        << QStringLiteral("nodejs")
        << parse(R"({"entryPoint":" \tserver.js\t ","nodeVersion":"   ","startCommand":"\t"})")
        << parse(R"({"type":"nodejs","version":"1.0.0",
                     "runtime":{"entryPoint":"server.js","packageManager":"npm"}})");
    // Trimming takes blanks and tabs only: " public\n" loses its leading blank but keeps the line
    // feed.
    QTest::newRow("line breaks are kept")
        << QStringLiteral("php") << parse(R"({"documentRoot":" public\n"})")
        << parse(R"({"type":"php","version":"1.0.0",
                     "runtime":{"entryPoint":"index.php","documentRoot":"public\n"}})");
    // "flavour" is in no table and nodeVersion is not a python setting, so neither reaches the
    // file, and the python defaults are written as if no values had been given.
    QTest::newRow("values of other types are ignored")
        << QStringLiteral("python") << parse(R"({"flavour":"x","nodeVersion":"20"})")
        << parse(R"({"type":"python","version":"1.0.0",
                     "runtime":{"entryPoint":"app.py","framework":"none",
                                "requirements":"requirements.txt"}})");
    // A type outside the tables has no settings of its own: nothing of a static site's.
    QTest::newRow("unknown type has no runtime settings")
        << QStringLiteral("docker-compose") << QJsonObject()
        << parse(R"({"type":"docker-compose","version":"1.0.0"})");
}

void TestRunnerConfig::buildConfigObject()
{
    QFETCH(QString, type);
    QFETCH(QJsonObject, values);
    QFETCH(QJsonObject, expected);
    // The leading :: is needed: inside the class the plain name means the test slot, which hides
    // the free function.
    QCOMPARE(::buildConfigObject(type, QStringLiteral("1.0.0"), valuesFrom(values)), expected);
}

void TestRunnerConfig::formRoundTripsForEveryType_data()
{
    QTest::addColumn<QString>("type");
    for (const QString& type : ConfigSchema::types())
        QTest::newRow(qPrintable(type)) << type;
}

void TestRunnerConfig::formRoundTripsForEveryType()
{
    QFETCH(QString, type);
    // Every setting is off its default here, so a value that got lost and was filled in again from
    // the defaults cannot pass for a round trip.
    const ConfigEditorState form = fullForm(type);
    const std::optional<QByteArray> bytes =
        configJSONData(::buildConfigObject(form.type, form.version, form.values));
    QVERIFY(bytes);
    QCOMPARE(::configEditorState(*bytes), form);

    // The same through the file, also over a file that already holds other members.
    const RunnerConfigFile file = RunnerConfigFile(*m_data, u"runner-" + type);
    // Settings only nodejs knows stay in "runtime" when another type is saved over them. Reading a
    // static form back must therefore leave out a nodeVersion that is still in the file.
    file.writeForm(fullForm(QStringLiteral("nodejs")));
    file.writeForm(form);
    QCOMPARE(file.readForm(), form);
}

void TestRunnerConfig::defaultsRebuildTheSameObject_data()
{
    // Both cases need one row for each type, so the rows are shared by a direct call.
    formRoundTripsForEveryType_data();
}

void TestRunnerConfig::defaultsRebuildTheSameObject()
{
    QFETCH(QString, type);
    const QJsonObject first = ::buildConfigObject(type, QStringLiteral("1.0.0"), {});
    const std::optional<ConfigEditorState> read = ::configEditorState(*configJSONData(first));
    QVERIFY(read);
    // Objects are compared, not forms, because the form comes back fuller than it went in: no
    // values for static are read back as entryPoint "index.html" and gzip true. Building from
    // those must give the same object again.
    QCOMPARE(::buildConfigObject(read->type, read->version, read->values), first);
}

void TestRunnerConfig::configEditorState_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QJsonObject>("values");

    // The version a form gets when the file has none, or one that is not a text.
    const QString v1 = QStringLiteral("1.0.0");
    QTest::newRow("not JSON") << QByteArray("{\"type\": ") << false << QString() << QJsonObject();
    QTest::newRow("empty") << QByteArray() << false << QString() << QJsonObject();
    QTest::newRow("array") << QByteArray(R"([{"type":"static"}])") << false << QString()
                           << QJsonObject();
    QTest::newRow("string") << QByteArray(R"("static")") << false << QString() << QJsonObject();
    QTest::newRow("type missing") << QByteArray(R"({"version":"1.0.0"})") << false << QString()
                                  << QJsonObject();
    QTest::newRow("type a number")
        << QByteArray(R"({"type":3})") << false << QString() << QJsonObject();
    QTest::newRow("type null") << QByteArray(R"({"type":null})") << false << QString()
                               << QJsonObject();
    QTest::newRow("version a number")
        << QByteArray(R"({"type":"docker","version":2})") << true << v1 << QJsonObject();
    QTest::newRow("version absent, kept text")
        << QByteArray(R"({"type":"docker"})") << true << v1 << QJsonObject();
    // Reading neither trims nor checks the version; judging it is left to localConfigErrors.
    QTest::newRow("version kept unchecked") << QByteArray(R"({"type":"docker","version":" x "})")
                                            << true << QStringLiteral(" x ") << QJsonObject();
    // Form fields hold texts, so a number written by hand is taken over in its plain notation: 20
    // gives "20" without a decimal part, 20.5 gives "20.5".
    QTest::newRow("numbers become text")
        << QByteArray(R"({"type":"nodejs","runtime":{"nodeVersion":20,"entryPoint":20.5,
                          "startCommand":-3}})")
        << true << v1 << parse(R"({"nodeVersion":"20","entryPoint":"20.5","startCommand":"-3"})");
    QTest::newRow("null, arrays and objects set nothing")
        << QByteArray(R"({"type":"nodejs","runtime":{"nodeVersion":null,"entryPoint":[1],
                          "startCommand":{}}})")
        << true << v1 << QJsonObject();
    // Reading is more lenient than saving: a "runtime" of the wrong kind gives no settings and the
    // top level still counts, whereas writeForm refuses such a file.
    QTest::newRow("runtime not an object")
        << QByteArray(R"({"type":"static","spa":true,"runtime":"gzip"})") << true << v1
        << parse(R"({"spa":true})");
    // The text "yes" is passed on as a text even though spa is a toggle, and the spa inside
    // "runtime" does not replace it.
    QTest::newRow("spa read only at the top")
        << QByteArray(R"({"type":"static","spa":"yes","runtime":{"spa":true,"gzip":false}})")
        << true << v1 << parse(R"({"spa":"yes","gzip":false})");
    QTest::newRow("mail object")
        << QByteArray(R"({"type":"php","runtime":{"mail":{"enabled":true,"genericEnv":false}}})")
        << true << v1 << parse(R"({"mail":true,"mailGeneric":false})");
    QTest::newRow("mail not an object")
        << QByteArray(R"({"type":"php","runtime":{"mail":true}})") << true << v1 << QJsonObject();
    // This is the other side of the "static with mail" row above: building writes mail for any
    // type, but reading takes it only for a type that has the setting, so it does not survive a
    // round trip through a static form.
    QTest::newRow("static has no mail")
        << QByteArray(R"({"type":"static","runtime":{"mail":{"enabled":true}}})") << true << v1
        << QJsonObject();
    QTest::newRow("members outside the form are not read")
        << QByteArray(R"({"type":"docker","testCommands":[],"runtime":{"extraPorts":2,
                          "entryPoint":"x"}})")
        << true << v1 << QJsonObject();
}

void TestRunnerConfig::configEditorState()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    QFETCH(QString, version);
    QFETCH(QJsonObject, values);

    const std::optional<ConfigEditorState> state = ::configEditorState(bytes);
    QCOMPARE(state.has_value(), readable);
    // For unreadable bytes there is nothing more to compare; the version and values in those rows
    // only fill the columns.
    if (!state)
        return;
    QCOMPARE(state->version, version);
    QCOMPARE(state->values, valuesFrom(values));
}

void TestRunnerConfig::localConfigErrors_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QJsonObject>("values");
    QTest::addColumn<QStringList>("errors");

    const QString semver = QStringLiteral("version must be semver (e.g. 1.0.0)");
    const QString wasm = QStringLiteral("wasm");
    const QString required = QStringLiteral("wasmType is required for wasm");
    const QJsonObject none;

    // No wasmType is given in this row and yet no error is expected: the requirement applies to a
    // value that is present but blank, not to an absent one.
    QTest::newRow("1.0.0") << wasm << QStringLiteral("1.0.0") << none << QStringList();
    QTest::newRow("large numbers")
        << wasm << QStringLiteral("10.200.3000") << none << QStringList();
    QTest::newRow("-beta") << wasm << QStringLiteral("1.2.3-beta") << none << QStringList();
    QTest::newRow("-rc1") << wasm << QStringLiteral("0.0.1-RC1") << none << QStringList();
    QTest::newRow("two numbers") << wasm << QStringLiteral("1.0") << none << QStringList{semver};
    QTest::newRow("leading v") << wasm << QStringLiteral("v1.0.0") << none << QStringList{semver};
    // The check is narrower than the semver standard, which allows dotted suffixes and build
    // metadata: "1.0.0-beta" would pass, "1.0.0-beta.1" and "1.0.0+build" do not.
    QTest::newRow("dotted suffix")
        << wasm << QStringLiteral("1.0.0-beta.1") << none << QStringList{semver};
    QTest::newRow("build suffix") << wasm << QStringLiteral("1.0.0+build") << none
                                  << QStringList{semver};
    QTest::newRow("empty") << wasm << QString() << none << QStringList{semver};
    QTest::newRow("empty suffix") << wasm << QStringLiteral("1.0.0-") << none
                                  << QStringList{semver};
    QTest::newRow("blank around") << wasm << QStringLiteral(" 1.0.0") << none
                                  << QStringList{semver};
    // A regular expression ending in $ can match before a final line feed, so a check written that
    // way would let this version through.
    QTest::newRow("trailing line feed")
        << wasm << QStringLiteral("1.0.0\n") << none << QStringList{semver};
    QTest::newRow("four numbers") << wasm << QStringLiteral("1.0.0.0") << none
                                  << QStringList{semver};
    // U+0663 is the Arabic-Indic digit three. Tests for Unicode digits, such as QChar::isDigit,
    // accept it, but a version may hold only 0 to 9.
    QTest::newRow("non-ASCII digits")
        << wasm << QStringLiteral("1.0.\u0663") << none << QStringList{semver};
    QTest::newRow("wasmType blank")
        << wasm << QStringLiteral("1.0.0")
        << QJsonObject{{QStringLiteral("wasmType"), QStringLiteral(" \t ")}}
        << QStringList{required};
    QTest::newRow("wasmType empty")
        << wasm << QStringLiteral("1.0.0") << QJsonObject{{QStringLiteral("wasmType"), QString()}}
        << QStringList{required};
    QTest::newRow("wasmType set") << wasm << QStringLiteral("1.0.0")
                                  << QJsonObject{{QStringLiteral("wasmType"),
                                                  QStringLiteral("wasmer")}}
                                  << QStringList();
    // Only texts are examined for being blank. A flag, even false, is not a blank text and gives
    // no error.
    QTest::newRow("wasmType as flag passes")
        << wasm << QStringLiteral("1.0.0") << QJsonObject{{QStringLiteral("wasmType"), false}}
        << QStringList();
    // Both errors are reported together, and their order is part of the result because the lists
    // are compared element by element.
    QTest::newRow("semver error first")
        << wasm << QStringLiteral("1")
        << QJsonObject{{QStringLiteral("wasmType"), QStringLiteral(" ")}}
        << QStringList{semver, required};
    // The same blank wasmType that fails for wasm is ignored here, and an empty entryPoint is no
    // error either.
    QTest::newRow("other types require nothing")
        << QStringLiteral("nodejs") << QStringLiteral("1.0.0")
        << QJsonObject{{QStringLiteral("wasmType"), QStringLiteral(" ")},
                       {QStringLiteral("entryPoint"), QString()}}
        << QStringList();
}

void TestRunnerConfig::localConfigErrors()
{
    QFETCH(QString, type);
    QFETCH(QString, version);
    QFETCH(QJsonObject, values);
    QFETCH(QStringList, errors);
    QCOMPARE(::localConfigErrors(type, version, valuesFrom(values)), errors);
}

void TestRunnerConfig::configJSONDataIsSortedAndPretty()
{
    QJsonObject object{{QStringLiteral("version"), QStringLiteral("1.0.0")},
                       {QStringLiteral("type"), QStringLiteral("static")},
                       {QStringLiteral("runtime"),
                        QJsonObject{{QStringLiteral("gzip"), true},
                                    {QStringLiteral("entryPoint"), QStringLiteral("a/b.html")}}}};
    const std::optional<QByteArray> data = configJSONData(object);
    QVERIFY(data);
    const QByteArray text = *data;
    // indexOf gives -1 for a missing key, which would satisfy this order; the comparison of the
    // whole object at the end rules that out.
    QVERIFY(text.indexOf("\"runtime\"") < text.indexOf("\"type\""));
    QVERIFY(text.indexOf("\"type\"") < text.indexOf("\"version\""));
    QVERIFY(text.indexOf("\"entryPoint\"") < text.indexOf("\"gzip\""));
    // Pins the layout as well: four blanks for each level, and the first member of a nested object
    // on a line of its own.
    QVERIFY(text.contains("\n    \"runtime\": {\n        \"entryPoint\""));
    QCOMPARE(QJsonDocument::fromJson(text).object(), object);
}

void TestRunnerConfig::unsafeRunnerIdsAreRefused_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("safe");
    QTest::newRow("plain") << QStringLiteral("b-1234") << true;
    // Dots are refused only when they are the whole id, "." or "..", since only then do they name
    // another folder.
    QTest::newRow("dots inside") << QStringLiteral("a..b") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("dot") << QStringLiteral(".") << false;
    QTest::newRow("dot dot") << QStringLiteral("..") << false;
    QTest::newRow("slash") << QStringLiteral("../etc") << false;
    QTest::newRow("absolute") << QStringLiteral("/tmp") << false;
    // File functions of the C library stop at a NUL, so this id would pass for "a" there and reach
    // the folder of another runner.
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") << false;
}

void TestRunnerConfig::unsafeRunnerIdsAreRefused()
{
    QFETCH(QString, id);
    QFETCH(bool, safe);
    // Nothing is created under "/d"; only the composed path is looked at.
    const storage::RunnerDataFolder data(QStringLiteral("/d"));
    if (safe) {
        QCOMPARE(RunnerConfigFile(data, id).path(), u"/d/buckets/" + id + u"/.tovel/config.json");
        return;
    }
    // The id is refused in the constructor, so no RunnerConfigFile with an unsafe path comes into
    // being and its methods need not check again.
    QVERIFY_THROWS_EXCEPTION(UnsafeRunnerIdError, RunnerConfigFile(data, id));
    QCOMPARE(UnsafeRunnerIdError(id).description(), AppModel::unsafeRunnerIdText(id));
}

// The file lies in the data folder where it is now: a move of the Runner store changes it
// while the application runs, and the file keeps its write lock across the move.
void TestRunnerConfig::sharedDataFolderIsUsed()
{
    const QString moved = m_dataDir + u"-moved";
    // This folder lies beside the row's own, so init() does not clear it.
    QDir(moved).removeRecursively();
    const RunnerConfigFile file(*m_data, QStringLiteral("r9"));
    QCOMPARE(file.path(), m_dataDir + u"/buckets/r9/.tovel/config.json");
    QCOMPARE(file.relativePath(), QStringLiteral("buckets/r9/.tovel/config.json"));
    file.writeForm({QStringLiteral("static"), QStringLiteral("1.0.0"), {}});
    // The lock itself is a temporary and is released at the end of this statement; only the
    // address of its mutex is kept, to compare after the move.
    std::mutex* const lock = file.lockForWriting().mutex();

    m_data->setPath(moved);
    QCOMPARE(file.path(), moved + u"/buckets/r9/.tovel/config.json");
    QCOMPARE(file.runnerFolder(), moved + u"/buckets/r9");
    QCOMPARE(file.readForm(), std::nullopt); // nothing was moved by this test
    file.writeForm({QStringLiteral("nodejs"), QStringLiteral("2.0.0"), {}});
    QCOMPARE(file.readForm()->type, QStringLiteral("nodejs"));
    // The second save went to the new place alone: the file in the old folder still says static.
    QCOMPARE(::configEditorState(fileContents(m_dataDir + u"/buckets/r9/.tovel/config.json"))->type,
             QStringLiteral("static"));
    // Were the mutex tied to the path, a writer that began before the move and one that began
    // after it would no longer exclude each other.
    QCOMPARE(file.lockForWriting().mutex(), lock);
}

void TestRunnerConfig::writeFormCreatesTheFileAndReadsBack()
{
    const RunnerConfigFile file = RunnerConfigFile(*m_data, QStringLiteral("r1"));
    QVERIFY(!file.readForm());
    const ConfigEditorState form{
        QStringLiteral("wasm"),
        QStringLiteral("1.0.0"),
        {{QStringLiteral("wasmType"), ConfigValue::string(QStringLiteral("wasmer"))}}};
    file.writeForm(form);
    const QByteArray bytes = fileContents(file.path());
    // With no file to merge into, the saved bytes are exactly those of the plain build, without
    // additions.
    QCOMPARE(bytes, *configJSONData(::buildConfigObject(form.type, form.version, form.values)));
    ConfigEditorState expected = form;
    // The form left entryPoint out, so the build wrote the default for wasm, and reading returns
    // it as an ordinary value.
    expected.values.insert(QStringLiteral("entryPoint"),
                           ConfigValue::string(QStringLiteral("app.wasm")));
    QCOMPARE(file.readForm(), expected);
    // Nothing but the file is left in the folder (the temporary file was renamed).
    QCOMPARE(QDir(m_dataDir + u"/buckets/r1/.tovel").entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("config.json")});
}

void TestRunnerConfig::writeFormKeepsWhatTheFormDoesNotOwn()
{
    const RunnerConfigFile file = RunnerConfigFile(*m_data, QStringLiteral("r2"));
    core::ensureFolder(m_dataDir + u"/buckets/r2/.tovel");
    const QJsonObject before = parse(R"({
        "type": "nodejs", "version": "0.9.0", "spa": true, "owner": {"note": "by hand"},
        "testCommands": [{"label": "home", "command": "curl -s localhost"}],
        "readyCheck": {"path": "/health", "expectStatus": 200},
        "reservedPorts": [{"port": 31000, "protocolName": "tcp", "containerPort": 80}],
        "requestFields": [{"key": "ADMIN", "value": "me"}],
        "runtime": {"entryPoint": "old.js", "nodeVersion": "18", "packageManager": "yarn",
                    "extraPorts": 2, "hostServices": [{"port": 5432, "name": "db"}],
                    "mail": {"enabled": true, "genericEnv": true}, "guestNote": 7}})");
    core::writeFileAtomically(file.path(), core::json::writePretty(before));

    // Settings the form owns but does not mention are reset, not kept: entryPoint goes from old.js
    // back to index.js, packageManager from yarn to npm, and nodeVersion "18" disappears.
    // mailGeneric without mail counts for nothing, so the whole "mail" object goes as well.
    file.writeForm(
        {QStringLiteral("nodejs"),
         QStringLiteral("1.1.0"),
         {{QStringLiteral("startCommand"), ConfigValue::string(QStringLiteral("npm start"))},
          {QStringLiteral("mailGeneric"), ConfigValue::boolean(true)}}});

    // The nodejs form owns its settings and "mail" (off, so gone); "spa" is not a nodejs setting.
    const QJsonObject expected = parse(R"({
        "type": "nodejs", "version": "1.1.0", "spa": true, "owner": {"note": "by hand"},
        "testCommands": [{"label": "home", "command": "curl -s localhost"}],
        "readyCheck": {"path": "/health", "expectStatus": 200},
        "reservedPorts": [{"port": 31000, "protocolName": "tcp", "containerPort": 80}],
        "requestFields": [{"key": "ADMIN", "value": "me"}],
        "runtime": {"entryPoint": "index.js", "packageManager": "npm", "startCommand": "npm start",
                    "extraPorts": 2, "hostServices": [{"port": 5432, "name": "db"}],
                    "guestNote": 7}})");
    QCOMPARE(QJsonDocument::fromJson(fileContents(file.path())).object(), expected);
    // The comparison above ignores layout; this one requires the bytes to be the pretty form too.
    QCOMPARE(fileContents(file.path()), core::json::writePretty(expected));

    // Another type's form leaves the nodejs settings alone and owns only its own.
    file.writeForm({QStringLiteral("static"), QStringLiteral("1.2.0"), {}});
    QJsonObject asStatic = expected;
    asStatic.insert(QStringLiteral("type"), QStringLiteral("static"));
    asStatic.insert(QStringLiteral("version"), QStringLiteral("1.2.0"));
    // spa is a static setting, so the static form owns it now. Its default is off, and off means
    // the member is left out.
    asStatic.remove(QStringLiteral("spa"));
    QJsonObject runtime = expected.value(QStringLiteral("runtime")).toObject();
    // entryPoint belongs to both types and is replaced, while packageManager and startCommand stay
    // from the nodejs form.
    runtime.insert(QStringLiteral("entryPoint"), QStringLiteral("index.html"));
    runtime.insert(QStringLiteral("gzip"), true);
    asStatic.insert(QStringLiteral("runtime"), runtime);
    QCOMPARE(QJsonDocument::fromJson(fileContents(file.path())).object(), asStatic);

    // A form with nothing to say in "runtime" leaves no empty object behind.
    core::writeFileAtomically(file.path(), R"({"type":"docker","runtime":{"mail":{"enabled":true}},
                                               "testCommands":[]})");
    // Removing "mail" empties "runtime", which then goes too. The empty testCommands list stays,
    // because the form does not own it.
    file.writeForm({QStringLiteral("docker"), QStringLiteral("1.0.0"), {}});
    QCOMPARE(QJsonDocument::fromJson(fileContents(file.path())).object(),
             parse(R"({"type":"docker","version":"1.0.0","testCommands":[]})"));

    // A type outside the settings tables writes nothing of another type's into "runtime" and
    // leaves the file's own settings there alone.
    core::writeFileAtomically(file.path(), R"({"type":"docker-compose","version":"1.0.0",
        "runtime":{"extraPorts":1,"stackName":"shop"}})");
    file.writeForm({QStringLiteral("docker-compose"), QStringLiteral("1.0.1"), {}});
    QCOMPARE(QJsonDocument::fromJson(fileContents(file.path())).object(),
             parse(R"({"type":"docker-compose","version":"1.0.1",
                       "runtime":{"extraPorts":1,"stackName":"shop"}})"));
}

void TestRunnerConfig::savingAgainChangesNothing_data()
{
    // Files as people and templates write them: any key order, numbers in other notations,
    // large integers, members this version does not know, text with escapes.
    QTest::addColumn<QByteArray>("original");
    QTest::newRow("nodejs by hand") << QByteArray(R"({"version":"1.0.0","type":"nodejs",
        "runtime":{"startCommand":"node  server.js","extraPorts":2,"nodeVersion":"20"},
        "testCommands":[{"label":"home","command":"curl -s \"$URL\""}]})");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; it would round to
    // 9007199254740992. What is required is that the bytes no longer change after the first save,
    // not that they match the original notation.
    QTest::newRow("numbers in other notations") << QByteArray(R"({"type":"docker",
        "readyCheck":{"path":"/","expectStatus":2.0e2,"timeout":1.5},
        "reservedPorts":[{"port":31000.0,"protocolName":"udp","containerPort":27015}],
        "big":9007199254740993,"small":1e-7,"negative":-0.0})");
    QTest::newRow("unknown members and unicode") << QByteArray(R"({"type":"static","spa":true,
        "owner":{"z":1,"a":[true,null,"\u00e9t\u00e9"]},"runtime":{"gzip":false}})");
    // Empty bytes stand for an absent file here, and the case then creates none. An existing empty
    // file is a different matter, see badFilesAreNeverOverwritten.
    QTest::newRow("no file yet") << QByteArray();
}

void TestRunnerConfig::savingAgainChangesNothing()
{
    QFETCH(QByteArray, original);
    const RunnerConfigFile file = RunnerConfigFile(*m_data, QStringLiteral("again"));
    if (!original.isEmpty()) {
        core::ensureFolder(m_dataDir + u"/buckets/again/.tovel");
        core::writeFileAtomically(file.path(), original);
    }
    // The fallback form has an empty version, which localConfigErrors would report. writeForm
    // takes it all the same, so checking before a save is up to the caller.
    const ConfigEditorState form =
        file.readForm().value_or(ConfigEditorState{QStringLiteral("static"), {}, {}});
    file.writeForm(form);
    // The first save may reorder or reformat a file written by hand, so its result, not the
    // original, is what later saves are measured against.
    const QByteArray first = fileContents(file.path());
    QVERIFY(!first.isEmpty());
    // Reading the saved file back gives the same form, and saving it again the same bytes.
    const std::optional<ConfigEditorState> reread = file.readForm();
    QVERIFY(reread);
    file.writeForm(*reread);
    QCOMPARE(fileContents(file.path()), first);
    // The form read from the original must also give these bytes, not only the one read after the
    // first save.
    file.writeForm(form);
    QCOMPARE(fileContents(file.path()), first);
}

void TestRunnerConfig::badFilesAreNeverOverwritten_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    const QString notJSON = QStringLiteral("Not valid JSON — fix the syntax before saving.");
    QTest::newRow("syntax error") << QByteArray("{\"type\": \"static\",") << notJSON;
    QTest::newRow("empty file") << QByteArray() << notJSON;
    // An array or a number is valid JSON, but only an object can take the form's members, so both
    // get the same message as a syntax error.
    QTest::newRow("array") << QByteArray("[1, 2]") << notJSON;
    QTest::newRow("number") << QByteArray("42") << notJSON;
    // A form could be saved here only by throwing away the value the file has, so the save is
    // refused and the message names the key and both kinds.
    QTest::newRow("runtime a string")
        << QByteArray(R"({"type":"static","runtime":"fast"})")
        << QStringLiteral("key \"runtime\": expected an object, found a string");
    QTest::newRow("runtime an array")
        << QByteArray(R"({"type":"static","runtime":[]})")
        << QStringLiteral("key \"runtime\": expected an object, found an array");
}

void TestRunnerConfig::badFilesAreNeverOverwritten()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const RunnerConfigFile file = RunnerConfigFile(*m_data, QStringLiteral("r3"));
    core::ensureFolder(m_dataDir + u"/buckets/r3/.tovel");
    core::writeFileAtomically(file.path(), bytes);

    // Stays empty if writeForm does not throw, so a save that goes through fails the comparison
    // below.
    QString message;
    try {
        file.writeForm({QStringLiteral("static"), QStringLiteral("1.0.0"), {}});
    } catch (const core::Error& e) {
        message = e.description();
    }
    QCOMPARE(message, error);
    QCOMPARE(fileContents(file.path()), bytes);
}

void TestRunnerConfig::unreadableFileIsNeverOverwritten()
{
    // A folder where the file should be: it exists but cannot be read as a file.
    const RunnerConfigFile file = RunnerConfigFile(*m_data, QStringLiteral("r4"));
    // Creates config.json itself as a folder, not just the folder it belongs in.
    core::ensureFolder(file.path());
    // Reading reports this the same way as an absent file. Saving has to tell the two apart, since
    // an absent file is one it may create.
    QVERIFY(!file.readForm());
    QVERIFY_THROWS_EXCEPTION(
        core::FileError, file.writeForm({QStringLiteral("static"), QStringLiteral("1.0.0"), {}}));
    QVERIFY(QFileInfo(file.path()).isDir());
}

// The file has one lock for all its writers: reserved ports appended from worker threads, a
// template's settings merged and the form saved at the same time all land, none lost.
void TestRunnerConfig::writersOfOneFileNeverInterleave()
{
    const RunnerConfigFile file(*m_data, QStringLiteral("busy"));
    constexpr int writers = 6;
    constexpr int perWriter = 15;
    TemplateDeploy::ConfigSettings settings;
    TestCommand home;
    home.label = QStringLiteral("home");
    home.command = QStringLiteral("curl -s x");
    settings.testCommands = {home};
    std::vector<std::thread> threads;
    // The workers count failures instead of using QVERIFY, which on failure would merely return
    // from the lambda and leave the test running.
    std::atomic<int> failures = 0;
    for (int w = 0; w < writers; ++w) {
        // w is copied because the loop goes on changing it while the thread runs. The rest is
        // taken by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, w] {
            for (int i = 0; i < perWriter; ++i) {
                // Each worker has a block of 100 ports, so no two appends share a number as long
                // as perWriter stays below 100: worker 2 at step 3 adds 30203, and the highest
                // port is 30514.
                const qint64 port = 30000 + w * 100 + i;
                if (!file.appendReservedPort({port, QStringLiteral("tcp"), 80, {}, {}}))
                    ++failures;
                if (w == 0 && !file.mergeTemplateSettings(settings))
                    ++failures;
                // Saving a form rewrites the file while others append to it. A save based on an
                // older reading would drop the ports added since, and the count below would come
                // out short.
                if (w == 1)
                    file.writeForm({QStringLiteral("docker"), QStringLiteral("1.0.0"), {}});
            }
        });
    }
    // Joining has to come before the first check: a failed QCOMPARE returns at once, and
    // destroying a thread that is still joinable ends the process.
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);

    const QJsonObject config = QJsonDocument::fromJson(fileContents(file.path())).object();
    const QList<RunnerReservedPort> ports = TemplateDeploy::reservedPorts(config);
    // 6 writers with 15 ports each make 90. This count together with the search for each of the 90
    // different numbers shows that none is missing and none is there twice.
    QCOMPARE(ports.size(), writers * perWriter);
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < perWriter; ++i)
            QVERIFY(std::any_of(ports.begin(), ports.end(), [&](const RunnerReservedPort& port) {
                return port.port == 30000 + w * 100 + i;
            }));
    // Worker 0 merged the same settings 15 times, so a merge must recognise a test command that is
    // already there.
    QCOMPARE(config.value(QStringLiteral("testCommands")).toArray().size(), 1);
    QCOMPARE(config.value(QStringLiteral("type")).toString(), QStringLiteral("docker"));
}

// Makes a main() with a QCoreApplication, so no display is needed. Cases may be defined below it
// because the class above already declares them.
QTEST_GUILESS_MAIN(TestRunnerConfig)
// The Runner folder is shared with the guest: what stands in the configuration's place is
// never followed out of it, nor waited on.
void TestRunnerConfig::linksAndFifosAreNeverFollowed_data()
{
    QTest::addColumn<QString>("shape");
    // QTest stores a plain character literal as a QString, which fits the column type.
    QTest::newRow("file is a link") << "file link";
    QTest::newRow(".tovel is a link") << "folder link";
    QTest::newRow("FIFO") << "fifo";
}

void TestRunnerConfig::linksAndFifosAreNeverFollowed()
{
    QFETCH(QString, shape);
    const QString outside = m_dataDir + u"-outside";
    // The folder lies beside the row's own, out of reach of init(), and could still hold files
    // from an earlier run.
    QDir(outside).removeRecursively();
    QVERIFY(QDir().mkpath(outside));
    // A complete, valid configuration, so that following a link would succeed: readForm would then
    // return version 9.9.9 instead of nothing.
    const QByteArray precious = R"({"type": "static", "version": "9.9.9"})";
    core::writeFileAtomically(outside + u"/config.json", precious);
    const RunnerConfigFile file = RunnerConfigFile(*m_data, QStringLiteral("r1"));
    core::ensureFolder(m_dataDir + u"/buckets/r1/.tovel");
    if (shape == u"file link") {
        QVERIFY(QFile::link(outside + u"/config.json", file.path()));
    } else if (shape == u"folder link") {
        // The real folder has to go first, because a link cannot be made under a name that is in
        // use.
        QVERIFY(QDir(m_dataDir + u"/buckets/r1/.tovel").removeRecursively());
        QVERIFY(QFile::link(outside, m_dataDir + u"/buckets/r1/.tovel"));
    } else {
        // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody
        // does here, so a plain open would hang the test instead of failing it.
        QCOMPARE(::mkfifo(QFile::encodeName(file.path()).constData(), 0600), 0);
    }

    QCOMPARE(file.readForm(), std::nullopt);
    const ConfigEditorState form{QStringLiteral("static"), QStringLiteral("1.0.0"), {}};
    QVERIFY_THROWS_EXCEPTION(core::FileError, file.writeForm(form));
    QCOMPARE(fileContents(outside + u"/config.json"), precious);
    // With .tovel linked to this folder, a temporary file written next to config.json would land
    // here, so the listing includes hidden names and must show the one file alone.
    QCOMPARE(QDir(outside).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("config.json")});
}

#include "tst_runnerconfig.moc"
