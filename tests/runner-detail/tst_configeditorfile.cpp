// The configuration editor's file without its widgets: the file's load and save, the text's
// checks and validation, the reserved ports written beside a save, and a save killed half-way
// in a child process.

#include "ConfigFixture.h"

#include "platform/linux/SpawnProcessRunner.h"
#include "runner-detail/EditorActions.h"
#include "runners/RunnerConfig.h"
#include "support/Files.h"
#include "support/SourceFolders.h"
#include "templates/TemplateDeploy.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

using configtest::ConfigFixture;

namespace {

// Puts real files into a temporary data folder, lets an editor load, change or save them, and
// compares the bytes on disk with the text, form and message the editor then holds. Saves and
// reservations are coroutines, so each is waited for before its result is read. The program has
// two roles: run normally it is the test, and with --save-forever it is the child that the kill
// test starts and ends. Both roles build their texts with the same helper, which lets the parent
// recognise what the child wrote.
QJsonObject object(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// Only the port varies, so a list read back from a file can be compared with freshly built
// reservations.
RunnerReservedPort reservation(qint64 port)
{
    return {port, QStringLiteral("tcp"), 8080, QStringLiteral("203.0.113.7"),
            QStringLiteral("web")};
}

// Returns the change as a function of the file's current bytes instead of finished text, so it is
// applied to whatever is there when its turn comes. Without a file it starts from "{}". The port
// is captured by value because the function outlives this call.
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
    // 2000 commands of 120 letters give 240000 bytes before labels and punctuation. The two texts
    // differ only in the letter, "a" for 0 and "b" for 1, so they have the same length, and a
    // mixture of them shows up only when the contents are compared.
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
    // The child has no simulator to talk to; the client is here because the model cannot be built
    // without one.
    BucketAPIClient client(
        QUrl(QStringLiteral("http://127.0.0.1:9")), [] { return QString(); }, &session);
    testsupport::SourceFolders sourceFolders;
    // Uses the parent's data folder from the command line, so both processes mean the same
    // configuration file.
    AppModel model(client, sourceFolders.dataFolder(dataDir), sourceFolders.folders());
    platform::Preferences preferences;
    BucketSummary bucket;
    bucket.id = runnerId;
    platform::SpawnProcessRunner processes;
    ConfigEditor editor(model, bucket, {}, preferences, processes);
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    // Built once before the loop, so that the child spends its time saving and a kill is likely to
    // land there.
    const QByteArray texts[] = {bigConfig(0), bigConfig(1)};
    for (int i = 0;; ++i) {
        // Alternating the texts makes each save replace the whole content; with one text, a
        // half-finished write over the old file could go unnoticed.
        editor.setConfigFileText(QString::fromUtf8(texts[i % 2]));
        testsupport::waitFor(editor.saveConfigFile());
        // A failed save must not be counted. The child ends by itself, and the parent then either
        // waits in vain for the next line or sees a normal exit instead of a kill.
        if (!editor.configSaveMsg().startsWith(u"✓"))
            return 2;
        out.write("saved\n");
        // The parent counts these lines through a pipe, so they must not wait in a buffer.
        out.flush();
    }
}

} // namespace

class TestConfigEditorFile final : public QObject {
    Q_OBJECT
private slots:
    void saveChecksTheText_data();
    void saveChecksTheText();
    void blankSaveMergesTheForm();
    void saveFailureKeepsTheText();
    void anOpenEditorFollowsAMovedDataFolder();
    void loadAndRevert();
    void fileNotShownIsKept_data();
    void fileNotShownIsKept();
    void stagedFixOpensForReview();
    void formEditsAreNeverLostOrSavedUnseen();
    void reservationsSurviveARawSave();
    void overlappingSaveAndReservation();
    void validate_data();
    void validate();
    void killDuringSaveLeavesAWholeFile();
};

void TestConfigEditorFile::saveChecksTheText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // The same message covers broken syntax and valid JSON that is not an object, such as "[1, 2]"
    // or "42".
    const QString notJSON = QStringLiteral("✕ Not valid JSON — fix the syntax before saving.");
    QTest::newRow("array") << "[1, 2]" << notJSON;
    QTest::newRow("number") << "42" << notJSON;
    QTest::newRow("unfinished") << "{\"type\": \"static\"" << notJSON;
    // The keys are out of alphabetical order and the spacing is uneven, so a save that parsed the
    // text and wrote it anew through QJsonDocument would change the bytes.
    QTest::newRow("object as typed") << "{ \"version\":\"2.0.0\",\n  \"type\" : \"php\" }\n"
                                     << "✓ Saved · Restart the Runner to apply.";
}

void TestConfigEditorFile::saveChecksTheText()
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
    // The mark in the row's message decides which bytes to expect: the new text after "✓", the
    // former file after "✕".
    const bool saved = message.startsWith(u"✓");
    // A valid object is written exactly as typed: spacing and key order kept.
    QCOMPARE(f.readConfig(bucket.id), saved ? text.toUtf8() : before);
    QCOMPARE(editor->configFileText(), text);
}

void TestConfigEditorFile::blankSaveMergesTheForm()
{
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    bucket.type = QStringLiteral("nodejs");
    // "custom" and "extraPorts" are not edited by this test and have to survive. The second sits
    // inside "runtime" beside the edited entryPoint, so the merge must reach into that object
    // instead of replacing it.
    f.writeConfig(bucket.id, R"({"type":"nodejs","custom":{"keep":true},
        "testCommands":[{"label":"a","command":"true"}],"runtime":{"extraPorts":2}})");
    auto editor = f.editor(bucket);
    editor->setShown(true);
    editor->setStringValue(ConfigSchema::fields(QStringLiteral("nodejs")).fields.first(),
                           QStringLiteral("server.js"));
    // Spaces, a newline and a tab count as blank, and that makes saveConfigFile write the form
    // instead of the raw text.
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
    // A second editor for another Runner, whose folder holds no file to merge with.
    auto compose = f.editor(bucket);
    compose->setShown(true);
    testsupport::waitFor(compose->saveConfigFile());
    QCOMPARE(object(f.readConfig(bucket.id)).value(QStringLiteral("type")).toString(),
             QStringLiteral("docker-compose"));
}

void TestConfigEditorFile::saveFailureKeepsTheText()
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
    // Only the beginning is compared, because the rest carries the cause of the failure.
    QVERIFY2(editor->configSaveMsg().startsWith(QStringLiteral("✕ Save failed: ")),
             qPrintable(editor->configSaveMsg()));
    QCOMPARE(editor->configFileText(), QStringLiteral("{\"type\":\"static\"}"));
}

// The Runner store may move while a Runner's editor is open: the editor reads and saves where
// the data folder is at that moment, never where it was when the editor was made.
void TestConfigEditorFile::anOpenEditorFollowsAMovedDataFolder()
{
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    f.writeConfig(bucket.id, R"({"type":"static"})");
    auto editor = f.editor(bucket);
    // Loads from the first place beforehand, so a path or text kept from then would show up after
    // the move.
    editor->loadConfigFile();
    QCOMPARE(object(editor->configFileText().toUtf8()).value(u"type").toString(),
             QStringLiteral("static"));

    QTemporaryDir moved;
    const QString movedRunner = moved.path() + u"/buckets/b-1";
    QVERIFY(QDir().mkpath(movedRunner + u"/.tovel"));
    {
        QFile file(movedRunner + u"/.tovel/config.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"type":"nodejs"})");
    }
    // Only the shared source of the data folder changes. The editor gets no call, so it has to ask
    // for the path each time.
    f.sourceFolders.data->setPath(moved.path());
    QCOMPARE(editor->runnerFolder(), movedRunner);
    QCOMPARE(editor->configFilePath(), movedRunner + u"/.tovel/config.json");
    editor->loadConfigFile();
    QCOMPARE(object(editor->configFileText().toUtf8()).value(u"type").toString(),
             QStringLiteral("nodejs"));

    editor->setConfigFileText(QStringLiteral("{\"type\":\"wasm\"}"));
    testsupport::waitFor(editor->saveConfigFile());
    QCOMPARE(object(testsupport::fileContents(movedRunner + u"/.tovel/config.json"))
                 .value(u"type")
                 .toString(),
             QStringLiteral("wasm"));
    // The former place is left as it was.
    QCOMPARE(object(f.readConfig(bucket.id)).value(u"type").toString(), QStringLiteral("static"));
}

void TestConfigEditorFile::loadAndRevert()
{
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    auto editor = f.editor(bucket);
    editor->setConfigSaveMsg(QStringLiteral("✕ Not valid text."));
    editor->setConfigFileText(QStringLiteral("typed"));
    // A missing file is no error: the load discards the typed text and the old message and leaves
    // both empty.
    editor->loadConfigFile(); // no file
    QVERIFY(editor->configFileText().isEmpty());
    QVERIFY(editor->configSaveMsg().isEmpty());
    f.writeConfig(bucket.id, "{\"type\": \"php\"}\n");
    editor->setConfigFileText(QStringLiteral("typed"));
    editor->loadConfigFile();
    // The trailing newline is compared too; the text is shown as it is on disk, not formatted.
    QCOMPARE(editor->configFileText(), QStringLiteral("{\"type\": \"php\"}\n"));
}

void TestConfigEditorFile::fileNotShownIsKept_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("over 1 MB") << QStringLiteral("oversize")
                               << QStringLiteral("it is larger than 1 MB.");
    QTest::newRow("link") << QStringLiteral("link") << QStringLiteral("it is a symbolic link.");
    QTest::newRow("FIFO") << QStringLiteral("fifo")
                          << QStringLiteral("it is not a regular file.");
    QTest::newRow("not UTF-8") << QStringLiteral("latin1")
                               << QStringLiteral("it is not UTF-8 text.");
}

void TestConfigEditorFile::fileNotShownIsKept()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    bucket.type = QStringLiteral("nodejs");
    const QString path = f.configPath(bucket.id);
    QDir().mkpath(f.runnerFolder(bucket.id) + QStringLiteral("/.tovel"));
    // Each holds a test command that a reader with another limit or check would show.
    const QByteArray command = R"({"label":"home","command":"true"})";
    QByteArray content;
    QTemporaryDir outside;
    if (kind == u"oversize") {
        // The padding alone is 1048576 bytes, so the rest of the object takes the file past 1 MB
        // although it is valid JSON.
        content = R"({"type":"nodejs","testCommands":[)" + command + R"(],"pad":")" +
                  QByteArray(1024 * 1024, 'x') + "\"}";
        f.writeConfig(bucket.id, content);
    } else if (kind == u"latin1") {
        // The byte 0xE9 stands in an ordinary literal between two raw ones, since raw strings do
        // not interpret escapes. In UTF-8 it would open a sequence of three bytes, which the quote
        // after it cannot continue.
        content = R"({"type":"nodejs","note":"caf)" "\xe9" R"(","testCommands":[)" + command +
                  "]}";
        f.writeConfig(bucket.id, content);
    } else if (kind == u"link") {
        // The content behind the link is a valid configuration, so the link itself is the only
        // reason to refuse it.
        content = R"({"type":"nodejs","testCommands":[)" + command + "]}";
        QFile target(outside.path() + QStringLiteral("/config.json"));
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write(content);
        target.close();
        QVERIFY(QFile::link(target.fileName(), path));
    } else {
        // Opening a FIFO to read normally blocks until a writer appears, so a reader that tried it
        // before checking the kind of file would hang here.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
    }
    // Describes what is at the path now, for comparison after each refused write. A FIFO is only
    // examined, as reading it would block, and lstat looks at the entry itself instead of
    // following a link.
    const auto bytesNow = [&] {
        if (kind == u"fifo") {
            struct stat info {};
            return ::lstat(QFile::encodeName(path).constData(), &info) == 0 &&
                           S_ISFIFO(info.st_mode)
                       ? QByteArray("<fifo>")
                       : QByteArray("<replaced>");
        }
        // Reading follows the link, so a regular file with the same bytes in its place would look
        // unchanged; the link is therefore checked first.
        if (kind == u"link" && !QFileInfo(path).isSymLink())
            return QByteArray("<replaced>");
        return f.readConfig(bucket.id);
    };
    const QByteArray before = bytesNow();

    auto editor = f.editor(bucket);
    editor->setShown(true);
    QCOMPARE(editor->configUnreadable().value_or(QString()),
             u".tovel/config.json is not shown: " + reason);
    // Nothing made up in its place, and no other reader shows what this one refused.
    QCOMPARE(editor->part<ConfigPanelState>().readViewText(), QString());
    QVERIFY(editor->testCommands().isEmpty());
    // Switching to Edit must not fill in text made from the form, because a save would then put
    // that in place of a file the user has not seen.
    editor->part<ConfigPanelState>().setConfigRawEdit(true);
    QVERIFY(editor->configFileText().isEmpty());

    // Save of typed text, Save of the form (blank text) and a reservation all leave it.
    editor->setConfigFileText(QStringLiteral("{\"type\":\"static\"}"));
    testsupport::waitFor(editor->saveConfigFile());
    QVERIFY2(editor->configSaveMsg().startsWith(u"✕ .tovel/config.json is not shown"),
             qPrintable(editor->configSaveMsg()));
    QCOMPARE(bytesNow(), before);
    testsupport::waitFor(editor->saveConfigForm());
    QVERIFY(editor->configSaveMsg().startsWith(u"✕ "));
    QCOMPARE(bytesNow(), before);
    // A reservation reports its refusal as a failure of the task rather than in configSaveMsg, so
    // the text is taken from there. It has to name the same reason.
    const QString refused = testsupport::failureOf(editor->changeConfigFile(appending(31000)));
    QVERIFY2(refused.contains(reason), qPrintable(refused));
    QCOMPARE(bytesNow(), before);

    // The user's own choice writes the text in its place.
    editor->replaceUnreadableConfig();
    QVERIFY(!editor->configUnreadable());
    testsupport::waitFor(editor->saveConfigFile());
    QCOMPARE(editor->configSaveMsg(), QStringLiteral("✓ Saved · Restart the Runner to apply."));
    QCOMPARE(f.readConfig(bucket.id), QByteArray("{\"type\":\"static\"}"));
    // In the link row the save has to put a regular file at the path instead of writing through to
    // the link's target.
    QVERIFY(!QFileInfo(path).isSymLink());
}

void TestConfigEditorFile::stagedFixOpensForReview()
{
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    bucket.type = QStringLiteral("nodejs");
    const QByteArray before = R"({"type":"nodejs","runtime":{"entryPoint":"index.js"}})";
    f.writeConfig(bucket.id, before);
    // "runtime" stands before "type" and the text is indented, so the comparison after the save
    // shows that the fix is written byte for byte.
    const QString fix =
        QStringLiteral("{\n  \"runtime\": {\"entryPoint\": \"server.js\"},\n  \"type\": \"nodejs\"\n}\n");
    // Staged before the editor is shown, since coming on screen is the moment at which it is
    // picked up.
    f.model->stagePendingConfigFix(bucket.id, fix);
    auto editor = f.editor(bucket);
    editor->setShown(true);
    // Shown in Edit for review, taken once, nothing written yet.
    QCOMPARE(editor->activePanel(), EditorPanel::config);
    QVERIFY(editor->part<ConfigPanelState>().configRawEdit());
    QCOMPARE(editor->configFileText(), fix);
    QCOMPARE(editor->configSaveMsg(), ConfigEditor::configFixLoadedText);
    // Taking it again yields nothing: the editor has already removed it from the model.
    QVERIFY(!f.model->takePendingConfigFix(bucket.id));
    QCOMPARE(f.readConfig(bucket.id), before);
    testsupport::waitFor(editor->saveConfigFile());
    QCOMPARE(f.readConfig(bucket.id), fix.toUtf8());
    // Shown again later, the editor does not load it a second time.
    editor->setShown(false);
    editor->setShown(true);
    // A second load would have put configFixLoadedText here in place of the message from the save.
    QCOMPARE(editor->configSaveMsg(), QStringLiteral("✓ Saved · Restart the Runner to apply."));
}

void TestConfigEditorFile::formEditsAreNeverLostOrSavedUnseen()
{
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    bucket.type = QStringLiteral("nodejs");
    f.writeConfig(bucket.id, R"({"type":"nodejs","version":"1.0.0"})");
    auto editor = f.editor(bucket);
    editor->setShown(true);
    QVERIFY(!editor->formDiffersFromFile());
    ConfigFieldDef mail;
    // Looked up by key, so the order of the schema does not matter; the comparison below fails if
    // the field has gone.
    for (const ConfigFieldDef& field : ConfigSchema::baseFields())
        if (field.key == u"mail")
            mail = field;
    QCOMPARE(mail.key, QStringLiteral("mail"));
    // A value set to what the file already means is no change.
    editor->setBoolValue(mail, false);
    QVERIFY(!editor->formDiffersFromFile());
    editor->setBoolValue(mail, true);
    QVERIFY(editor->formDiffersFromFile());

    // The editor leaves the screen and comes back (another page, then this one): the edit stays.
    editor->setShown(false);
    editor->setShown(true);
    QVERIFY(editor->boolValue(mail));
    QVERIFY(editor->formDiffersFromFile());

    // With the file's text in Edit, Save writes that text; Save Form writes the form.
    editor->part<ConfigPanelState>().setConfigRawEdit(true);
    // The raw text must not be blank here, or saving the form would be no different from the blank
    // save of saveConfigFile.
    QVERIFY(!editor->configFileText().trimmed().isEmpty());
    testsupport::waitFor(editor->saveConfigForm());
    QCOMPARE(editor->configSaveMsg(), QStringLiteral("✓ Saved · Restart the Runner to apply."));
    const QJsonObject saved = object(f.readConfig(bucket.id));
    // The toggle is stored as an object, runtime.mail.enabled, not as a plain boolean under
    // "mail".
    QCOMPARE(saved.value(QStringLiteral("runtime"))
                 .toObject()
                 .value(QStringLiteral("mail"))
                 .toObject()
                 .value(QStringLiteral("enabled")),
             QJsonValue(true));
    QVERIFY(!editor->formDiffersFromFile());
    // The unedited raw text follows the file that was written.
    QCOMPARE(editor->configFileText().toUtf8(), f.readConfig(bucket.id));

    // A raw save takes the form along when the form has no edits of its own.
    editor->setConfigFileText(QStringLiteral("{\"type\":\"nodejs\",\"version\":\"2.0.0\"}"));
    testsupport::waitFor(editor->saveConfigFile());
    QCOMPARE(editor->version(), QStringLiteral("2.0.0"));
    QVERIFY(!editor->boolValue(mail));
    QVERIFY(!editor->formDiffersFromFile());
}

void TestConfigEditorFile::reservationsSurviveARawSave()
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
    // The typed text already lists port 40001 but is older than the reservation of 40002, so
    // writing it exactly as typed would lose the second port.
    typed.replace(QStringLiteral("\"docker\""),
                  QStringLiteral("\"docker\", \"version\": \"3.0.0\""));
    editor->setConfigFileText(typed);
    QVERIFY(testsupport::waitFor(editor->changeConfigFile(appending(40002))));
    QCOMPARE(editor->configFileText(), typed);
    // The list follows the file and already has two entries, while the raw text still shows one.
    QCOMPARE(editor->reservedPorts().size(), 2);
    testsupport::waitFor(editor->saveConfigFile());
    QCOMPARE(editor->configSaveMsg(), QStringLiteral("✓ Saved · Restart the Runner to apply."));
    const QJsonObject saved = object(f.readConfig(bucket.id));
    QCOMPARE(saved.value(QStringLiteral("version")).toString(), QStringLiteral("3.0.0"));
    // Both ports are there, in the order in which they were reserved, next to the user's new
    // version.
    QCOMPARE(TemplateDeploy::reservedPorts(saved), (QList{reservation(40001), reservation(40002)}));
    // A text whose list the user changed is the user's word.
    editor->setConfigFileText(QStringLiteral("{\"type\": \"docker\", \"reservedPorts\": []}"));
    testsupport::waitFor(editor->saveConfigFile());
    QVERIFY(TemplateDeploy::reservedPorts(object(f.readConfig(bucket.id))).isEmpty());
}

void TestConfigEditorFile::overlappingSaveAndReservation()
{
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    f.writeConfig(bucket.id, "{\"type\": \"docker\"}\n");
    auto editor = f.editor(bucket);
    // Each round adds one port, 41000 to 41007, to the same file. The count has to be round + 1
    // every time, so a reservation lost in any round is noticed at once.
    for (int round = 0; round < 8; ++round) {
        editor->loadConfigFile();
        QString text = editor->configFileText();
        // One extra space makes the text count as edited without changing its meaning, so the save
        // really writes.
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

void TestConfigEditorFile::validate_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("status"); // 0: the simulator answers itself
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("requests");
    // "1.0" lacks the third number and is turned down by the editor itself, so the guest receives
    // no request.
    QTest::newRow("local error") << "1.0" << 0 << QByteArray()
                                 << "✕ version must be semver (e.g. 1.0.0)" << false << 0;
    QTest::newRow("valid") << "1.0.0" << 0 << QByteArray() << "✓ valid" << true << 1;
    // The guest names two errors, but only the first is shown.
    QTest::newRow("guest error")
        << "1.0.0" << 200
        << QByteArray(R"({"valid":false,"errors":["entryPoint app.html not found","second"]})")
        << "✕ entryPoint app.html not found" << false << 1;
    // Refused without a reason: the message falls back to the bare "✕ invalid".
    QTest::newRow("invalid without errors")
        << "1.0.0" << 200 << QByteArray(R"({"valid":false,"errors":[]})") << "✕ invalid" << false
        << 1;
    // For an HTTP error the text in the body, "down", is not shown; the message is the fixed one.
    QTest::newRow("unreachable") << "1.0.0" << 500 << QByteArray(R"({"error":"down"})")
                                 << "✕ service unreachable" << false << 1;
}

void TestConfigEditorFile::validate()
{
    QFETCH(QString, version);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(bool, ok);
    QFETCH(int, requests);
    ConfigFixture f;
    QVERIFY(f.listening);
    // With status 0 no fault is added, and the simulator checks the form on its own.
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
    // For the local error this count of 0 is the proof that the check ran before any request was
    // sent.
    QCOMPARE(f.requests("POST", QStringLiteral("/config/validate")), requests);
    if (requests) {
        // The guest saw the form's object.
        const QJsonObject sent = object(f.sim.requests().last().body);
        QCOMPARE(sent.value(QStringLiteral("type")).toString(), QStringLiteral("static"));
    }
}

void TestConfigEditorFile::killDuringSaveLeavesAWholeFile()
{
    ConfigFixture f;
    const QString id = QStringLiteral("b-1");
    const QByteArray texts[] = {bigConfig(0), bigConfig(1)};
    // The lower bound keeps a save long enough to be interrupted. The upper one keeps the text
    // below the size limit of a configuration file, beyond which the editor does not show one.
    QVERIFY(texts[0].size() > 250000 && texts[0].size() < RunnerConfigFile::maxBytes);
    // The data folder is kept from round to round, so what a killed save leaves behind must not
    // stop the next child from saving.
    for (int round = 0; round < 4; ++round) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same program again; main recognises the three arguments and runs the saving
        // loop instead of the tests.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--save-forever"), f.data.path(), id});
        QVERIFY(child.waitForStarted());
        // Killed after a different number of saves each round, in the middle of the next.
        QByteArray out;
        // Round 0 waits for at least one "saved" and round 3 for at least four. The append belongs
        // inside the condition, because each new try has to collect the output that arrived since
        // the last one.
        QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).count("saved") > round,
                                 60000);
        // SIGKILL cannot be caught, so the child gets no chance to finish or tidy up its write.
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished());
        // Tells the kill from an exit by the child itself, which would mean that a save or the
        // output had failed.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QByteArray file = f.readConfig(id);
        // Which of the two texts is found depends on the moment of the kill. Either is right as
        // long as it is whole.
        QVERIFY2(file == texts[0] || file == texts[1],
                 qPrintable(QStringLiteral("torn file of %1 bytes").arg(file.size())));
    }
}

// Written out instead of QTEST_MAIN because the child role must be chosen before any test object
// or GUI application exists.
int main(int argc, char** argv)
{
    // Exactly three arguments after the program's name: the flag, the data folder and the Runner's
    // id. Anything else goes on to Qt Test as its own options.
    if (argc == 4 && qstrcmp(argv[1], "--save-forever") == 0) {
        // The child shows nothing, so a QCoreApplication without a display is enough for its event
        // loop.
        QCoreApplication app(argc, argv);
        return saveForever(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QApplication app(argc, argv);
    TestConfigEditorFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_configeditorfile.moc"
