// The configuration editor's state without its widgets: what it reads when it comes on
// screen, the form's bindings and type changes, the file's load and save, the reserved ports
// written beside a save, the toolbar's paths, the shared column width, and a save killed
// half-way in a child process.

#include "ConfigFixture.h"

#include "runner-detail/EditorActions.h"
#include "runners/RunnerConfig.h"
#include "support/SourceFolders.h"
#include "templates/TemplateDeploy.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

using configtest::ConfigFixture;
using detailtest::Fixture;

namespace {

QJsonObject object(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

RunnerReservedPort reservation(qint64 port)
{
    return {port, QStringLiteral("tcp"), 8080, QStringLiteral("203.0.113.7"),
            QStringLiteral("web")};
}

ConfigEditor::ConfigFileChange appending(qint64 port)
{
    return [port](const std::optional<QByteArray>& current) {
        return TemplateDeploy::addReservedPort(reservation(port), current.value_or("{}"));
    };
}

// Two configuration texts, each far larger than one write of the disk, so that a kill lands
// in the middle of writing one of them.
QByteArray bigConfig(int which)
{
    QJsonArray commands;
    for (int i = 0; i < 2000; ++i)
        commands.append(
            QJsonObject{{QStringLiteral("label"), QStringLiteral("check %1").arg(i)},
                        {QStringLiteral("command"), QString(120, QChar(u'a' + which))}});
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("static")},
                                     {QStringLiteral("testCommands"), commands}})
        .toJson();
}

// The child's side of the kill test: saves the two texts in turn until it is killed.
int saveForever(const QString& dataDir, const QString& runnerId)
{
    QNetworkAccessManager session;
    BucketAPIClient client(
        QUrl(QStringLiteral("http://127.0.0.1:9")), [] { return QString(); }, &session);
    testsupport::SourceFolders sourceFolders;
    AppModel model(client, sourceFolders.folders());
    platform::Preferences preferences;
    BucketSummary bucket;
    bucket.id = runnerId;
    ConfigEditor editor(model, bucket, {}, preferences, dataDir);
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    const QByteArray texts[] = {bigConfig(0), bigConfig(1)};
    for (int i = 0;; ++i) {
        editor.setConfigFileText(QString::fromUtf8(texts[i % 2]));
        testsupport::waitFor(editor.saveConfigFile());
        if (!editor.configSaveMsg().startsWith(u"✓"))
            return 2;
        out.write("saved\n");
        out.flush();
    }
}

} // namespace

class TestConfigEditor final : public QObject {
    Q_OBJECT
private slots:
    void appearing_data();
    void appearing();
    void typeChangeResetsTheForm();
    void fieldBindings();
    void saveChecksTheText_data();
    void saveChecksTheText();
    void blankSaveMergesTheForm();
    void saveFailureKeepsTheText();
    void loadAndRevert();
    void reservationsSurviveARawSave();
    void overlappingSaveAndReservation();
    void truncatedPath_data();
    void truncatedPath();
    void hostVolumeFolders();
    void leftColumnWidthIsShared();
    void autoStartAndSyncFlag();
    void validate_data();
    void validate();
    void wasmRunInstallsFirst_data();
    void wasmRunInstallsFirst();
    void killDuringSaveLeavesAWholeFile();
};

void TestConfigEditor::appearing_data()
{
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QByteArray>("file"); // empty: none
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("values");
    QTest::newRow("python file") << "python" << QByteArray(R"({"type":"python","version":"2.1.0",
                                      "runtime":{"entryPoint":"main.py","framework":"flask"}})")
                                 << "python"
                                 << "2.1.0" << 2;
    QTest::newRow("no file, listed nodejs") << "nodejs" << QByteArray() << "nodejs"
                                            << "1.0.0" << 0;
    QTest::newRow("not an object") << "php" << QByteArray("[1,2]") << "php"
                                   << "1.0.0" << 0;
    // Mended: saving such a form must not turn the Runner into a static one.
    QTest::newRow("compose without a file") << "docker-compose" << QByteArray() << "docker-compose"
                                            << "1.0.0" << 0;
    QTest::newRow("unknown listed type") << "ruby" << QByteArray() << "static"
                                         << "1.0.0" << 0;
}

void TestConfigEditor::appearing()
{
    QFETCH(QString, listed);
    QFETCH(QByteArray, file);
    QFETCH(QString, type);
    QFETCH(QString, version);
    QFETCH(int, values);
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    bucket.type = listed;
    bucket.autoStart = true;
    if (!file.isEmpty())
        f.writeConfig(bucket.id, file);
    auto editor = f.editor(bucket);
    QSignalSpy appeared(editor.get(), &ConfigEditor::appeared);
    editor->setShown(true);
    QCOMPARE(appeared.size(), 1);
    QCOMPARE(editor->type(), type);
    QCOMPARE(editor->loadedType(), listed == u"ruby" ? std::nullopt : std::optional(type));
    QCOMPARE(editor->version(), version);
    QCOMPARE(editor->values().size(), values);
    QVERIFY(editor->autoStartOn());
    QCOMPARE(editor->activePanel(), EditorPanel::config);
}

void TestConfigEditor::typeChangeResetsTheForm()
{
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    bucket.type = QStringLiteral("python");
    f.writeConfig(bucket.id, R"({"type":"python","runtime":{"entryPoint":"main.py"},
        "testCommands":[{"label":"home","command":"curl {{PUBLIC_URL}}"}],
        "reservedPorts":[{"port":40001,"protocolName":"tcp","containerPort":80}],
        "runtime2":{}, "x":1})");
    auto editor = f.editor(bucket);
    editor->setShown(true);
    QCOMPARE(editor->testCommands().size(), 1);
    QCOMPARE(editor->reservedPorts().size(), 1);
    QCOMPARE(editor->values().size(), 1);
    editor->setValidationMsg(QStringLiteral("✓ valid"));
    editor->setType(QStringLiteral("nodejs"));
    QVERIFY(editor->values().isEmpty());
    QVERIFY(editor->validationMsg().isEmpty());
    QCOMPARE(editor->loadedType(), QStringLiteral("nodejs"));
    // Back to the loaded type: still the defaults.
    editor->setStringValue(ConfigSchema::fields(QStringLiteral("nodejs")).fields.first(),
                           QStringLiteral("server.js"));
    editor->setType(QStringLiteral("python"));
    QVERIFY(editor->values().isEmpty());
    // "static" while Email is shown: back to Config, and no Email button any more.
    editor->setActivePanel(EditorPanel::email);
    QVERIFY(editor->availablePanels().contains(EditorPanel::email));
    editor->setType(QStringLiteral("static"));
    QCOMPARE(editor->activePanel(), EditorPanel::config);
    QVERIFY(!editor->availablePanels().contains(EditorPanel::email));
    editor->setValidationMsg(QStringLiteral("✓ valid"));
    editor->setVersion(QStringLiteral("1.0.1"));
    QVERIFY(editor->validationMsg().isEmpty());
}

void TestConfigEditor::fieldBindings()
{
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    auto editor = f.editor(bucket);
    const QList<ConfigFieldDef> fields = ConfigSchema::fields(QStringLiteral("static")).fields;
    const ConfigFieldDef entry = fields[0]; // text, default "index.html"
    const ConfigFieldDef gzip = fields[2];  // toggle, default on
    QCOMPARE(editor->stringValue(entry), QStringLiteral("index.html"));
    QVERIFY(editor->boolValue(gzip));
    // A value of the other kind is ignored until the next edit replaces it.
    editor->setValues({{entry.key, ConfigValue::boolean(true)},
                       {gzip.key, ConfigValue::string(QStringLiteral("no"))}});
    QCOMPARE(editor->stringValue(entry), QStringLiteral("index.html"));
    QVERIFY(editor->boolValue(gzip));
    editor->setValidationMsg(QStringLiteral("✕ invalid"));
    editor->setStringValue(entry, QStringLiteral(" app.html "));
    QCOMPARE(editor->stringValue(entry), QStringLiteral(" app.html "));
    QVERIFY(editor->validationMsg().isEmpty());
    editor->setValidationMsg(QStringLiteral("✕ invalid"));
    editor->setBoolValue(gzip, false);
    QVERIFY(!editor->boolValue(gzip));
    QVERIFY(editor->validationMsg().isEmpty());
}

void TestConfigEditor::saveChecksTheText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString notJSON = QStringLiteral("✕ Not valid JSON — fix the syntax before saving.");
    QTest::newRow("array") << "[1, 2]" << notJSON;
    QTest::newRow("number") << "42" << notJSON;
    QTest::newRow("unfinished") << "{\"type\": \"static\"" << notJSON;
    QTest::newRow("object as typed") << "{ \"version\":\"2.0.0\",\n  \"type\" : \"php\" }\n"
                                     << "✓ Saved · Restart the Runner to apply.";
}

void TestConfigEditor::saveChecksTheText()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    const QByteArray before = R"({"type":"static"})";
    f.writeConfig(bucket.id, before);
    auto editor = f.editor(bucket);
    editor->setConfigFileText(text);
    testsupport::waitFor(editor->saveConfigFile());
    QCOMPARE(editor->configSaveMsg(), message);
    const bool saved = message.startsWith(u"✓");
    // A valid object is written exactly as typed: spacing and key order kept.
    QCOMPARE(f.readConfig(bucket.id), saved ? text.toUtf8() : before);
    QCOMPARE(editor->configFileText(), text);
}

void TestConfigEditor::blankSaveMergesTheForm()
{
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    bucket.type = QStringLiteral("nodejs");
    f.writeConfig(bucket.id, R"({"type":"nodejs","custom":{"keep":true},
        "testCommands":[{"label":"a","command":"true"}],"runtime":{"extraPorts":2}})");
    auto editor = f.editor(bucket);
    editor->setShown(true);
    editor->setStringValue(ConfigSchema::fields(QStringLiteral("nodejs")).fields.first(),
                           QStringLiteral("server.js"));
    editor->setConfigFileText(QStringLiteral(" \n\t"));
    testsupport::waitFor(editor->saveConfigFile());
    QCOMPARE(editor->configSaveMsg(), QStringLiteral("✓ Saved · Restart the Runner to apply."));
    const QJsonObject saved = object(f.readConfig(bucket.id));
    QCOMPARE(saved.value(QStringLiteral("custom")).toObject().value(QStringLiteral("keep")), true);
    QCOMPARE(saved.value(QStringLiteral("testCommands")).toArray().size(), 1);
    const QJsonObject runtime = saved.value(QStringLiteral("runtime")).toObject();
    QCOMPARE(runtime.value(QStringLiteral("entryPoint")).toString(), QStringLiteral("server.js"));
    QCOMPARE(runtime.value(QStringLiteral("extraPorts")).toInt(), 2);
    // The editor now shows what was written; the test commands were read again.
    QCOMPARE(editor->configFileText().toUtf8(), f.readConfig(bucket.id));
    QCOMPARE(editor->testCommands().size(), 1);

    // Without a file the form alone is written, keeping a compose Runner's type.
    bucket.id = QStringLiteral("b-2");
    bucket.type = QStringLiteral("docker-compose");
    auto compose = f.editor(bucket);
    compose->setShown(true);
    testsupport::waitFor(compose->saveConfigFile());
    QCOMPARE(object(f.readConfig(bucket.id)).value(QStringLiteral("type")).toString(),
             QStringLiteral("docker-compose"));
}

void TestConfigEditor::saveFailureKeepsTheText()
{
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    // ".tovel" is a file: the folder cannot be made.
    QDir().mkpath(f.runnerFolder(bucket.id));
    QFile blocker(f.runnerFolder(bucket.id) + QStringLiteral("/.tovel"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto editor = f.editor(bucket);
    editor->setConfigFileText(QStringLiteral("{\"type\":\"static\"}"));
    testsupport::waitFor(editor->saveConfigFile());
    QVERIFY2(editor->configSaveMsg().startsWith(QStringLiteral("✕ Save failed: ")),
             qPrintable(editor->configSaveMsg()));
    QCOMPARE(editor->configFileText(), QStringLiteral("{\"type\":\"static\"}"));
}

void TestConfigEditor::loadAndRevert()
{
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    auto editor = f.editor(bucket);
    editor->setConfigSaveMsg(QStringLiteral("✕ Not valid text."));
    editor->setConfigFileText(QStringLiteral("typed"));
    editor->loadConfigFile(); // no file
    QVERIFY(editor->configFileText().isEmpty());
    QVERIFY(editor->configSaveMsg().isEmpty());
    f.writeConfig(bucket.id, "{\"type\": \"php\"}\n");
    editor->setConfigFileText(QStringLiteral("typed"));
    editor->loadConfigFile();
    QCOMPARE(editor->configFileText(), QStringLiteral("{\"type\": \"php\"}\n"));
}

void TestConfigEditor::reservationsSurviveARawSave()
{
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    f.writeConfig(bucket.id, "{\"type\": \"docker\"}\n");
    auto editor = f.editor(bucket);
    editor->loadConfigFile();
    // An unedited raw text follows the reservation's write.
    QVERIFY(testsupport::waitFor(editor->changeConfigFile(appending(40001))));
    QCOMPARE(editor->configFileText().toUtf8(), f.readConfig(bucket.id));
    QCOMPARE(editor->reservedPorts().size(), 1);
    // An edited one stays as typed, and its save keeps the reservation written meanwhile.
    QString typed = editor->configFileText();
    typed.replace(QStringLiteral("\"docker\""),
                  QStringLiteral("\"docker\", \"version\": \"3.0.0\""));
    editor->setConfigFileText(typed);
    QVERIFY(testsupport::waitFor(editor->changeConfigFile(appending(40002))));
    QCOMPARE(editor->configFileText(), typed);
    QCOMPARE(editor->reservedPorts().size(), 2);
    testsupport::waitFor(editor->saveConfigFile());
    QCOMPARE(editor->configSaveMsg(), QStringLiteral("✓ Saved · Restart the Runner to apply."));
    const QJsonObject saved = object(f.readConfig(bucket.id));
    QCOMPARE(saved.value(QStringLiteral("version")).toString(), QStringLiteral("3.0.0"));
    QCOMPARE(TemplateDeploy::reservedPorts(saved), (QList{reservation(40001), reservation(40002)}));
    // A text whose list the user changed is the user's word.
    editor->setConfigFileText(QStringLiteral("{\"type\": \"docker\", \"reservedPorts\": []}"));
    testsupport::waitFor(editor->saveConfigFile());
    QVERIFY(TemplateDeploy::reservedPorts(object(f.readConfig(bucket.id))).isEmpty());
}

void TestConfigEditor::overlappingSaveAndReservation()
{
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    f.writeConfig(bucket.id, "{\"type\": \"docker\"}\n");
    auto editor = f.editor(bucket);
    for (int round = 0; round < 8; ++round) {
        editor->loadConfigFile();
        QString text = editor->configFileText();
        editor->setConfigFileText(
            text.replace(QStringLiteral("\"docker\""), QStringLiteral("\"docker\" ")));
        // Both run at once, in either order on the worker threads.
        QCoro::Task<> save = editor->saveConfigFile();
        QCoro::Task<bool> reserve = editor->changeConfigFile(appending(41000 + round));
        testsupport::waitFor(std::move(reserve));
        testsupport::waitFor(std::move(save));
        QCOMPARE(TemplateDeploy::reservedPorts(object(f.readConfig(bucket.id))).size(), round + 1);
    }
}

void TestConfigEditor::truncatedPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    const QString home = QStringLiteral("/home/ann");
    // "~/" + 78 characters: exactly 80.
    const QString eighty = QStringLiteral("~/aaaa/bbbb/cccc/") + QString(63, u'd');
    QCOMPARE(eighty.size(), 80);
    QTest::newRow("home") << home + u"/x/y" << "~/x/y";
    QTest::newRow("exactly 80") << home + eighty.mid(1) << eighty;
    QTest::newRow("81, four pieces")
        << home + eighty.mid(1) + u'e' << u"…/bbbb/cccc/" + QString(63, u'd') + u'e';
    const QString threePieces = u"/" + QString(40, u'a') + u'/' + QString(40, u'b') + u"/c";
    QTest::newRow("long, three pieces") << threePieces << threePieces;
}

void TestConfigEditor::truncatedPath()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(ConfigEditor::truncatedPath(path, QStringLiteral("/home/ann")), shown);
}

void TestConfigEditor::hostVolumeFolders()
{
    QTemporaryDir documents;
    HostVolumeInfo volume;
    volume.key = QStringLiteral("Data");
    volume.guestPath = QStringLiteral("/mnt/velmoravolumes/b-1/data");
    QCOMPARE(ConfigEditor::macHostVolumePath(QStringLiteral("b-1"), volume, documents.path()),
             documents.path() + QStringLiteral("/Velmora Volumes/b-1/data"));
    QVERIFY(QFileInfo(documents.path() + QStringLiteral("/Velmora Volumes")).isDir());
    // Names from the guest never leave the root.
    volume.key = QStringLiteral("..");
    QCOMPARE(ConfigEditor::macHostVolumePath(QStringLiteral("b-1"), volume, documents.path()),
             std::nullopt);
    volume.key = QStringLiteral("data");
    QCOMPARE(ConfigEditor::macHostVolumePath(QStringLiteral("a/b"), volume, documents.path()),
             std::nullopt);
    // No root: none, and the menu shows the guest path.
    QFile file(documents.path() + QStringLiteral("/plain"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(ConfigEditor::macHostVolumePath(QStringLiteral("b-1"), volume,
                                             documents.path() + QStringLiteral("/plain")),
             std::nullopt);
}

void TestConfigEditor::leftColumnWidthIsShared()
{
    QTemporaryDir folder;
    const QString file = folder.path() + QStringLiteral("/prefs.json");
    ConfigFixture f;
    BucketSummary one;
    one.id = QStringLiteral("b-1");
    BucketSummary two;
    two.id = QStringLiteral("b-2");
    {
        platform::Preferences stored(file);
        ConfigEditor first(*f.model, one, {}, stored, f.data.path());
        ConfigEditor second(*f.model, two, {}, stored, f.data.path());
        QCOMPARE(first.leftColumnWidth(), 320.0);
        QSignalSpy changed(&second, &ConfigEditor::leftColumnWidthChanged);
        first.setLeftColumnWidth(500);
        QCOMPARE(second.leftColumnWidth(), 500.0);
        QCOMPARE(changed.size(), 1);
        first.setLeftColumnWidth(100);
        QCOMPARE(second.leftColumnWidth(), 280.0);
        first.setLeftColumnWidth(900);
        QCOMPARE(second.leftColumnWidth(), 640.0);
        first.setLeftColumnWidth(500);
    }
    // The next launch.
    platform::Preferences reopened(file);
    ConfigEditor later(*f.model, one, {}, reopened, f.data.path());
    QCOMPARE(later.leftColumnWidth(), 500.0);
}

void TestConfigEditor::autoStartAndSyncFlag()
{
    ConfigFixture f;
    QVERIFY(f.listening);
    const BucketSummary bucket =
        f.create(QStringLiteral("Shop"), QStringLiteral("static"), RollupState::stopped);
    auto editor = f.editor(bucket);
    editor->setShown(true);
    QVERIFY(!editor->autoStartOn());
    // The flag shown while the editor is on screen is read from the guest.
    QTRY_COMPARE(f.model->vibeSyncEnabled(bucket.id).has_value(), true);
    QCOMPARE(f.requests("GET", Fixture::runnerPath(bucket.id, QStringLiteral("vibe-sync"))), 1);
    editor->changeAutoStart(true);
    QVERIFY(editor->autoStartOn());
    QTRY_COMPARE(f.requests("POST", Fixture::runnerPath(bucket.id, QStringLiteral("autostart"))),
                 1);
    // The listed flag follows after the refresh; the checkbox follows the list.
    QTRY_VERIFY(f.refreshed(bucket.id).autoStart == true);
    BucketSummary listed = f.refreshed(bucket.id);
    editor->setBucket(listed);
    QVERIFY(editor->autoStartOn());
    listed.autoStart = false;
    editor->setBucket(listed);
    QVERIFY(!editor->autoStartOn());
    editor->setShown(false);
    editor->setShown(true);
    QTRY_COMPARE(f.requests("GET", Fixture::runnerPath(bucket.id, QStringLiteral("vibe-sync"))), 2);
}

void TestConfigEditor::validate_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("status"); // 0: the simulator answers itself
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("requests");
    QTest::newRow("local error") << "1.0" << 0 << QByteArray()
                                 << "✕ version must be semver (e.g. 1.0.0)" << false << 0;
    QTest::newRow("valid") << "1.0.0" << 0 << QByteArray() << "✓ valid" << true << 1;
    QTest::newRow("guest error")
        << "1.0.0" << 200
        << QByteArray(R"({"valid":false,"errors":["entryPoint app.html not found","second"]})")
        << "✕ entryPoint app.html not found" << false << 1;
    QTest::newRow("invalid without errors")
        << "1.0.0" << 200 << QByteArray(R"({"valid":false,"errors":[]})") << "✕ invalid" << false
        << 1;
    QTest::newRow("unreachable") << "1.0.0" << 500 << QByteArray(R"({"error":"down"})")
                                 << "✕ service unreachable" << false << 1;
}

void TestConfigEditor::validate()
{
    QFETCH(QString, version);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(bool, ok);
    QFETCH(int, requests);
    ConfigFixture f;
    QVERIFY(f.listening);
    if (status != 0) {
        guestsim::GuestSimulator::Fault fault;
        fault.method = "POST";
        fault.path = QStringLiteral("/config/validate");
        fault.status = status;
        fault.body = body;
        f.sim.addFault(fault);
    }
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    auto editor = f.editor(bucket);
    editor->setVersion(version);
    auto& panel = editor->part<ConfigPanelState>();
    testsupport::waitFor(panel.validate());
    QCOMPARE(editor->validationMsg(), message);
    QCOMPARE(panel.validationOK(), ok);
    QCOMPARE(f.requests("POST", QStringLiteral("/config/validate")), requests);
    if (requests) {
        // The guest saw the form's object.
        const QJsonObject sent = object(f.sim.requests().last().body);
        QCOMPARE(sent.value(QStringLiteral("type")).toString(), QStringLiteral("static"));
    }
}

void TestConfigEditor::wasmRunInstallsFirst_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("ready");         // the runtime before Run
    QTest::addColumn<bool>("installs");      // an install finishes when asked
    QTest::addColumn<bool>("statusFails");   // the status request fails
    QTest::addColumn<QStringList>("titles"); // the progress titles, in order
    QTest::addColumn<QString>("outcome");    // HUD title or toast text
    QTest::addColumn<int>("starts");
    QTest::newRow("nodejs") << "nodejs" << false << true << false
                            << QStringList{QStringLiteral("Starting…")} << "Running" << 1;
    QTest::newRow("wasm ready") << "wasm" << true << true << false
                                << QStringList{QStringLiteral("Starting…")} << "Running" << 1;
    QTest::newRow("wasm installed")
        << "wasm" << false << true << false
        << QStringList{QStringLiteral("Starting…"), QStringLiteral("Installing WasmEdge…"),
                       QStringLiteral("Starting…")}
        << "Running" << 1;
    QTest::newRow("status fails: installs")
        << "wasm" << true << true << true
        << QStringList{QStringLiteral("Starting…"), QStringLiteral("Installing WasmEdge…"),
                       QStringLiteral("Starting…")}
        << "Running" << 1;
    // Mended: an install that answers "not ready" is no success.
    QTest::newRow("install not ready")
        << "wasm" << false << false << false
        << QStringList{QStringLiteral("Starting…"), QStringLiteral("Installing WasmEdge…")}
        << EditorActions::failureText(QStringLiteral("Run"), EditorActions::wasmNotReadyText) << 0;
}

void TestConfigEditor::wasmRunInstallsFirst()
{
    QFETCH(QString, type);
    QFETCH(bool, ready);
    QFETCH(bool, installs);
    QFETCH(bool, statusFails);
    QFETCH(QStringList, titles);
    QFETCH(QString, outcome);
    QFETCH(int, starts);
    ConfigFixture f([&](guestsim::Options& options) {
        options.wasmReady = ready;
        if (!installs)
            options.stepDelay = std::chrono::milliseconds(1000);
    });
    QVERIFY(f.listening);
    f.sim.setScheduler([](std::chrono::milliseconds, std::function<void()>) {}); // never
    if (statusFails) {
        guestsim::GuestSimulator::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/runtime/wasm/status");
        fault.status = 500;
        f.sim.addFault(fault);
    }
    const BucketSummary bucket = f.create(QStringLiteral("App"), type, RollupState::stopped);
    auto editor = f.editor(bucket);
    QStringList seen;
    connect(editor.get(), &ConfigEditor::statusChanged, editor.get(), [&] {
        if (editor->status() && editor->status()->asProgress())
            seen.append(editor->status()->asProgress()->title);
    });
    EditorActions::startLifecycleAction(*editor, QStringLiteral("Run"), [&] {
        return EditorActions::ensureRuntimeThenStart(*editor, bucket);
    });
    QVERIFY(editor->composeBusy());
    QTRY_VERIFY(!editor->composeBusy());
    QCOMPARE(seen, titles);
    const app::StatusKind status = *editor->status();
    QCOMPARE(status.asHud() ? status.asHud()->title : status.asToast()->message, outcome);
    QCOMPARE(f.requests("POST", Fixture::runnerPath(bucket.id, QStringLiteral("start"))), starts);
    QCOMPARE(f.requests("GET", QStringLiteral("/runtime/wasm/status")), type == u"wasm" ? 1 : 0);
}

void TestConfigEditor::killDuringSaveLeavesAWholeFile()
{
    ConfigFixture f;
    const QString id = QStringLiteral("b-1");
    const QByteArray texts[] = {bigConfig(0), bigConfig(1)};
    QVERIFY(texts[0].size() > 250000 && texts[0].size() < RunnerConfigFile::maxBytes);
    for (int round = 0; round < 4; ++round) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--save-forever"), f.data.path(), id});
        QVERIFY(child.waitForStarted());
        // Killed after a different number of saves each round, in the middle of the next.
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).count("saved") > round,
                                 60000);
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QByteArray file = f.readConfig(id);
        QVERIFY2(file == texts[0] || file == texts[1],
                 qPrintable(QStringLiteral("torn file of %1 bytes").arg(file.size())));
    }
}

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--save-forever") == 0) {
        QCoreApplication app(argc, argv);
        return saveForever(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QApplication app(argc, argv);
    TestConfigEditor test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_configeditor.moc"
