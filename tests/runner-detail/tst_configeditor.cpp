// The configuration editor's state without its widgets: what it reads when it comes on
// screen, the form's bindings and type changes, the toolbar's paths, the shared column width,
// the Runner's flags and the run of a WebAssembly Runner. The file's load and save:
// tst_configeditorfile.

#include "ConfigFixture.h"

#include "runner-detail/EditorActions.h"
#include "runners/RunnerConfig.h"
#include "templates/TemplateDeploy.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using configtest::ConfigFixture;
using detailtest::Fixture;

// Drives ConfigEditor directly and reads its getters, with no page around it. The tests of loading
// describe a Runner by hand in a BucketSummary and put its configuration file in place before
// setShown(true), the call that reads it. The auto-start and WebAssembly tests create the Runner
// in the simulated guest instead and count the requests that arrived there. Setters are checked at
// once, while whatever passes through the guest is waited for with the QTRY macros.
class TestConfigEditor final : public QObject {
    Q_OBJECT
private slots:
    void appearing_data();
    void appearing();
    void typeChangeResetsTheForm();
    void fieldBindings();
    void truncatedPath_data();
    void truncatedPath();
    void hostVolumeFolders();
    void leftColumnWidthIsShared();
    void autoStartAndSyncFlag();
    void wasmRunInstallsFirst_data();
    void wasmRunInstallsFirst();
};

void TestConfigEditor::appearing_data()
{
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QByteArray>("file"); // empty: none
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("values");
    // Two values are expected because type and version have getters of their own: only entryPoint
    // and framework count.
    QTest::newRow("python file") << "python" << QByteArray(R"({"type":"python","version":"2.1.0",
                                      "runtime":{"entryPoint":"main.py","framework":"flask"}})")
                                 << "python"
                                 << "2.1.0" << 2;
    // With nothing usable on disk the listed type stands, the version is 1.0.0 and no value is
    // set.
    QTest::newRow("no file, listed nodejs") << "nodejs" << QByteArray() << "nodejs"
                                            << "1.0.0" << 0;
    QTest::newRow("not an object") << "php" << QByteArray("[1,2]") << "php"
                                   << "1.0.0" << 0;
    // Mended: saving such a form must not turn the Runner into a static one.
    QTest::newRow("compose without a file") << "docker-compose" << QByteArray() << "docker-compose"
                                            << "1.0.0" << 0;
    // A type the editor does not know is shown as "static", but loadedType() stays empty; the test
    // checks both.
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
    // An empty array means that no file is made, so a file of zero bytes cannot be expressed as a
    // row here.
    if (!file.isEmpty())
        f.writeConfig(bucket.id, file);
    auto editor = f.editor(bucket);
    QSignalSpy appeared(editor.get(), &ConfigEditor::appeared);
    editor->setShown(true);
    // Checked without waiting: the signal has to come exactly once, from within setShown itself.
    QCOMPARE(appeared.size(), 1);
    QCOMPARE(editor->type(), type);
    // The empty loadedType() is what tells the "ruby" fallback from a Runner that really was
    // loaded as static.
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
    // "runtime2" and "x" belong to no form field, so values() below holds entryPoint alone, while
    // the test commands and reserved ports are kept in lists of their own.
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
    // A new type drops the values and the validation verdict, since both belonged to the former
    // type's fields, and loadedType() moves along with it.
    editor->setType(QStringLiteral("nodejs"));
    QVERIFY(editor->values().isEmpty());
    QVERIFY(editor->validationMsg().isEmpty());
    QCOMPARE(editor->loadedType(), QStringLiteral("nodejs"));
    // Back to the loaded type: still the defaults.
    editor->setStringValue(ConfigSchema::fields(QStringLiteral("nodejs")).fields.first(),
                           QStringLiteral("server.js"));
    // Neither the "server.js" typed under nodejs nor the file's "main.py" comes back; going back
    // to python does not read the file again.
    editor->setType(QStringLiteral("python"));
    QVERIFY(editor->values().isEmpty());
    // "static" while Email is shown: back to Config, and no Email button any more.
    editor->setActivePanel(EditorPanel::email);
    QVERIFY(editor->availablePanels().contains(EditorPanel::email));
    editor->setType(QStringLiteral("static"));
    QCOMPARE(editor->activePanel(), EditorPanel::config);
    QVERIFY(!editor->availablePanels().contains(EditorPanel::email));
    editor->setValidationMsg(QStringLiteral("✓ valid"));
    // A version edit also makes the earlier verdict stale, so the message has to go.
    editor->setVersion(QStringLiteral("1.0.1"));
    QVERIFY(editor->validationMsg().isEmpty());
}

void TestConfigEditor::fieldBindings()
{
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    // The editor is never shown and the summary has no type, so the getters fall back to the
    // defaults of the static fields.
    auto editor = f.editor(bucket);
    // The fields are picked by position: a field inserted before index 2 in the static schema
    // would make this test use the wrong one.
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
    // The surrounding spaces are kept; the setter does not trim.
    editor->setStringValue(entry, QStringLiteral(" app.html "));
    QCOMPARE(editor->stringValue(entry), QStringLiteral(" app.html "));
    QVERIFY(editor->validationMsg().isEmpty());
    // Set once more because the text edit has already cleared it; otherwise the check after the
    // toggle would prove nothing.
    editor->setValidationMsg(QStringLiteral("✕ invalid"));
    editor->setBoolValue(gzip, false);
    QVERIFY(!editor->boolValue(gzip));
    QVERIFY(editor->validationMsg().isEmpty());
}

void TestConfigEditor::truncatedPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    const QString home = QStringLiteral("/home/ann");
    // "~/" + 78 characters: exactly 80.
    const QString eighty = QStringLiteral("~/aaaa/bbbb/cccc/") + QString(63, u'd');
    // Guards the arithmetic of the sample: 17 characters up to the last slash and 63 times "d"
    // make 80.
    QCOMPARE(eighty.size(), 80);
    QTest::newRow("home") << home + u"/x/y" << "~/x/y";
    // mid(1) swaps "~" for the real home folder, which makes a path of 88 characters. It is still
    // shown whole, so the limit applies after the home folder has been shortened.
    QTest::newRow("exactly 80") << home + eighty.mid(1) << eighty;
    // One character more makes 81, and only the last three pieces remain behind the ellipsis:
    // "aaaa" is dropped.
    QTest::newRow("81, four pieces")
        << home + eighty.mid(1) + u'e' << u"…/bbbb/cccc/" + QString(63, u'd') + u'e';
    // 84 characters, over the limit, but with just three pieces there is nothing in front to drop,
    // so the path stays whole.
    const QString threePieces = u"/" + QString(40, u'a') + u'/' + QString(40, u'b') + u"/c";
    QTest::newRow("long, three pieces") << threePieces << threePieces;
}

void TestConfigEditor::truncatedPath()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    // The home folder is passed in, so the result does not depend on the account that runs the
    // test.
    QCOMPARE(ConfigEditor::truncatedPath(path, QStringLiteral("/home/ann")), shown);
}

void TestConfigEditor::hostVolumeFolders()
{
    QTemporaryDir documents;
    HostVolumeInfo volume;
    volume.key = QStringLiteral("Data");
    volume.guestPath = QStringLiteral("/mnt/velmoravolumes/b-1/data");
    // The folder is named in lower case, "data", although the key is "Data".
    QCOMPARE(ConfigEditor::macHostVolumePath(QStringLiteral("b-1"), volume, documents.path()),
             documents.path() + QStringLiteral("/Velmora Volumes/b-1/data"));
    // The temporary folder started out empty, so the call itself has made the shared root.
    QVERIFY(QFileInfo(documents.path() + QStringLiteral("/Velmora Volumes")).isDir());
    // Names from the guest never leave the root.
    volume.key = QStringLiteral("..");
    QCOMPARE(ConfigEditor::macHostVolumePath(QStringLiteral("b-1"), volume, documents.path()),
             std::nullopt);
    // The key is valid again, so only the slash in the Runner's id can cause the refusal below.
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
        // Both editors use the same Preferences object, which is how a width set in one reaches
        // the other. The block ends their lives before the file is opened again, so the last check
        // reads what was stored on disk.
        platform::Preferences stored(file);
        ConfigEditor first(*f.model, one, {}, stored, f.processes);
        ConfigEditor second(*f.model, two, {}, stored, f.processes);
        QCOMPARE(first.leftColumnWidth(), 320.0);
        // The spy sits on the second editor while the first is changed: an open editor has to be
        // told, not just return the new number when asked.
        QSignalSpy changed(&second, &ConfigEditor::leftColumnWidthChanged);
        first.setLeftColumnWidth(500);
        QCOMPARE(second.leftColumnWidth(), 500.0);
        QCOMPARE(changed.size(), 1);
        // The width is held between 280 and 640, so 100 becomes 280 and 900 becomes 640.
        first.setLeftColumnWidth(100);
        QCOMPARE(second.leftColumnWidth(), 280.0);
        first.setLeftColumnWidth(900);
        QCOMPARE(second.leftColumnWidth(), 640.0);
        // Stores a width that is neither the default 320 nor one of the limits, so that the
        // reopened value can only come from the file.
        first.setLeftColumnWidth(500);
    }
    // The next launch.
    platform::Preferences reopened(file);
    ConfigEditor later(*f.model, one, {}, reopened, f.processes);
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
    // The checkbox follows the click at once, before the guest has confirmed anything.
    QVERIFY(editor->autoStartOn());
    QTRY_COMPARE(f.requests("POST", Fixture::runnerPath(bucket.id, QStringLiteral("autostart"))),
                 1);
    // The listed flag follows after the refresh; the checkbox follows the list.
    QTRY_VERIFY(f.refreshed(bucket.id).autoStart == true);
    BucketSummary listed = f.refreshed(bucket.id);
    editor->setBucket(listed);
    QVERIFY(editor->autoStartOn());
    // Changed in this copy alone, while the guest still says true: the summary handed to setBucket
    // decides, not the editor's own earlier click.
    listed.autoStart = false;
    editor->setBucket(listed);
    QVERIFY(!editor->autoStartOn());
    editor->setShown(false);
    editor->setShown(true);
    // The count goes from 1 to 2, so coming back on screen asks the guest anew instead of reusing
    // the known flag.
    QTRY_COMPARE(f.requests("GET", Fixture::runnerPath(bucket.id, QStringLiteral("vibe-sync"))), 2);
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
    // The runtime is ready here, but a failed status request counts as not ready, so an install
    // comes before the start.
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
    // A row whose install must not finish gets a step delay of one second, and the scheduler set
    // below drops whatever it is given, so no later step can complete the install.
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
    // Connected before Run begins, because the first "Starting…" may be reported while the action
    // is still being started.
    connect(editor.get(), &ConfigEditor::statusChanged, editor.get(), [&] {
        if (editor->status() && editor->status()->asProgress())
            seen.append(editor->status()->asProgress()->title);
    });
    // The inner function holds the editor and the bucket by reference; both outlive it because the
    // test waits below until the action is over.
    EditorActions::startLifecycleAction(*editor, QStringLiteral("Run"), [&] {
        return EditorActions::ensureRuntimeThenStart(*editor, bucket);
    });
    // Has to hold as soon as the call returns. If it became busy only later, the wait on the next
    // line could pass before anything had run.
    QVERIFY(editor->composeBusy());
    QTRY_VERIFY(!editor->composeBusy());
    QCOMPARE(seen, titles);
    const app::StatusKind status = *editor->status();
    // Success ends in a HUD and failure in a toast, so the toast is read only when there is no
    // HUD.
    QCOMPARE(status.asHud() ? status.asHud()->title : status.asToast()->message, outcome);
    QCOMPARE(f.requests("POST", Fixture::runnerPath(bucket.id, QStringLiteral("start"))), starts);
    // One status request at most, even after an install: whether the runtime became ready is taken
    // from the install's own answer. Other types do not ask at all.
    QCOMPARE(f.requests("GET", QStringLiteral("/runtime/wasm/status")), type == u"wasm" ? 1 : 0);
}

QTEST_MAIN(TestConfigEditor)

#include "tst_configeditor.moc"
