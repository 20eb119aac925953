// The compose editor of a docker Runner against the guest simulator: the guest's findings at
// their lines, saving into the Runner folder, the file picker that asks before edits go, the
// template chooser, a fix staged by the log viewer, and the AI fix against a local vendor double
// with its revert; screenshots of the editor with a finding and with a fix.
#include "../app/Screenshot.h"
#include "../assist/AIVendorDouble.h"
#include "ComposeFixture.h"

#include "widgets/ResizableDivider.h"
#include "assist/AIConfig.h"
#include "assist/ComposeFix.h"
#include "assist/LLMKeyStore.h"
#include "compose-source/ComposeAIFix.h"
#include "compose-source/ComposeEditorState.h"
#include "compose-source/views/ComposeEditorView.h"
#include "compose-source/views/ComposeLayout.h"
#include "library/views/AppLibrarySheet.h"
#include "library/views/AppLibraryView.h"
#include "support/HttpServerDouble.h"
#include "support/MemorySecretStore.h"

#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace std::chrono_literals;
using composetest::awaitTask;
using composetest::Fixture;

namespace {

// A compose file whose third line is indented with a tab.
const QByteArray tabbedCompose = "services:\n  web:\n\timage: nginx:alpine\n";

// Looks a button up by its Qt object name anywhere below `root`, so the tests don't depend on the
// view's layout or its button captions. With no match the result is null, and callers use it
// without a check, so the names here must match those the views set.
QPushButton* button(QWidget& root, const char* name)
{
    return root.findChild<QPushButton*>(QString::fromLatin1(name));
}

// The placeholder lets a comparison with a missing banner fail with a readable message instead of
// reading an empty value.
QString bannerText(const ConfigEditor& editor)
{
    return editor.composeBanner() ? editor.composeBanner()->text : QStringLiteral("<no banner>");
}

// Adds the AI side to the shared fixture: a local vendor double, the client that talks to it, and
// the resolver that finds the AI configuration. Members are built in declaration order after the
// base, so `vendor` and `aiSession` exist when `llm` is initialized, and `preferences` from the
// base, `secrets` and `llm` exist when `resolver` is. Reordering the members would hand a
// constructor something not yet built.
struct EditorFixture : Fixture {
    EditorFixture()
        : secrets(std::make_shared<testsupport::MemorySecretStore>())
        , llm(&aiSession, aiEndpoints())
        , resolver(preferences, secrets, llm)
    {
    }

    // Wires the AI services into the editor, then builds and shows the view over it. The layout
    // refers to the editor and the services refer to this fixture, so tests declare the fixture
    // first, the editor next and the layout last; locals are destroyed in the reverse order. The
    // default width of 1000 gives the wide arrangement, which starts at 620.
    std::unique_ptr<ComposeLayout> layout(ConfigEditor& editor, int width = 1000)
    {
        ComposeAIServices services;
        // Resolved on each call rather than once here, so the preferences and secrets are read
        // when a fix needs them.
        services.resolveAIConfig = [this] { return resolver.resolveAIConfig(); };
        services.client = &llm;
        editor.part<ComposeAIFix>().setServices(services);
        // The view shares the sleeper that the fixture gave the editor's lifecycle part, so one
        // object controls the waits of both.
        auto made = std::make_unique<ComposeLayout>(editor, ComposeFrameParts{}, sleeper);
        made->resize(width, 720);
        made->show();
        return made;
    }

    // Made while the client is built: the vendor double listens from then on.
    LLMEndpoints aiEndpoints() { return assisttest::vendorEndpoints(vendor); }
    // Has to run before a fix is asked for. A test that leaves it out gets the banner for an AI
    // that is not set up, and no request goes out.
    void configureVendor() { assisttest::configureVendor(preferences, secrets); }
    void answer(const QString& text) { assisttest::answerWith(vendor, text); }
    QString sentPrompt() const { return assisttest::sentPrompt(vendor); }

    // Declared ahead of `llm`, whose initializer reads this double through aiEndpoints().
    testsupport::HttpServerDouble vendor;
    QNetworkAccessManager aiSession;
    std::shared_ptr<testsupport::MemorySecretStore> secrets;
    LLMClient llm;
    AIConfigResolver resolver;
};

} // namespace

// Qt Test runs the private slots in declaration order and pairs a slot with the `_data` slot of
// the same name, running it once per row. Each test function builds its own fixture, with its own
// Runner and simulator, so none relies on what an earlier one left behind.
class TestComposeEditor final : public QObject {
    Q_OBJECT
private slots:
    void findingsAtTheirLines();
    void checkOutcomes_data();
    void checkOutcomes();
    void saveIntoTheRunnerFolder();
    void fileNotShownIsNeverReplaced_data();
    void fileNotShownIsNeverReplaced();
    void pickerAsksBeforeEditsGo();
    void composeButtonKeepsUnsavedEdits();
    void templatesFromTheCatalog();
    void templateAsksBeforeEditsGo();
    void templateNeverLoadsIntoAFileNotShown();
    void fixStagedByTheLogViewer();
    void stagedFixWithoutComposeFileNeverReachesTheConfiguration();
    void aiFixAndRevert();
    void aiFixFailures_data();
    void aiFixFailures();
    void revertOnlyRestoresItsOwnFile();
    void wideAndNarrow();
};

// Follows one validation from the button through the simulator to the banner, the finding labels,
// the line marks and the cursor, then repeats it with a corrected text to show that the old
// findings go.
void TestComposeEditor::findingsAtTheirLines()
{
    EditorFixture f;
    const QString id = f.create(QStringLiteral("docker-compose"),
                                {{QStringLiteral("docker-compose.yml"), tabbedCompose}});
    auto editor = f.editor(id);
    // A Runner that has a compose file opens on the compose panel; one without opens on the
    // configuration, as saveIntoTheRunnerFolder() shows.
    QCOMPARE(editor->activePanel(), EditorPanel::compose);
    auto layout = f.layout(*editor);
    auto* column = layout->editorColumn();
    QCOMPARE(column->textEdit()->toPlainText(), QString::fromUtf8(tabbedCompose));

    button(*layout, "compose-validate")->click();
    // The check is asynchronous: the click returns while the request is still under way. Busy and
    // the disabled Save must therefore be read at once, before QTRY_VERIFY runs the event loop and
    // lets the answer in.
    QVERIFY(editor->composeBusy());
    QVERIFY(!button(*layout, "compose-save")->isEnabled());
    QTRY_VERIFY(!editor->composeBusy());
    // The banner counts errors only. Two findings are listed below, but the one about the service
    // \"web\" is not counted, so the text says 1.
    QCOMPARE(bannerText(*editor), QStringLiteral("1 error — details below the editor."));
    QVERIFY(!editor->composeBanner()->ok);
    // The guest's finding is listed and marked at its line.
    QStringList findings;
    for (QLabel* label : layout->findChildren<QLabel*>(QStringLiteral("compose-finding")))
        findings.append(label->text());
    QCOMPARE(findings,
             (QStringList{QStringLiteral("line 3: tabs are not allowed for indentation"),
                          QStringLiteral("service \"web\" has neither image nor build")}));
    // Only the finding that names a line gets a mark; the one about the whole service has no line
    // to point at.
    QCOMPARE(column->markedLines(), QList<int>{3});
    QCOMPARE(column->textEdit()->textCursor().blockNumber(), 2);
    QVERIFY(apptest::saveScreenshot(*layout, QStringLiteral("compose-editor-finding")));

    // Fixed by hand and checked again: valid, no marks.
    column->textEdit()->setPlainText(QString::fromUtf8(composetest::webCompose));
    // Text typed into the widget reaches the editor's state by itself. Without that, the next
    // check would send the old tabbed text again.
    QCOMPARE(editor->composeText(), QString::fromUtf8(composetest::webCompose));
    button(*layout, "compose-validate")->click();
    QTRY_COMPARE(bannerText(*editor), QStringLiteral("Valid."));
    QVERIFY(column->markedLines().isEmpty());
    // The labels are looked up afresh because the second check replaces the first one's findings.
    findings.clear();
    for (QLabel* label : layout->findChildren<QLabel*>(QStringLiteral("compose-finding")))
        findings.append(label->text());
    // Both names come from the checked text: `web` is its one service, and the variable is the one
    // used in its port mapping.
    QCOMPARE(findings,
             QStringList{QStringLiteral("Valid — services: web · uses VELMORA_API_PORT")});
}

void TestComposeEditor::checkOutcomes_data()
{
    QTest::addColumn<QByteArray>("answer"); // empty: the guest is unreachable
    QTest::addColumn<QString>("banner");
    QTest::newRow("two errors")
        << QByteArray(
               R"({"valid":false,"errors":["a","b"],"warnings":[],"services":[],"velmoraVars":[]})")
        << "2 errors — details below the editor.";
    // The outcome follows the guest's `valid` flag, not the number of errors: with an empty error
    // list and one warning the banner still reports a failure, with a count of 0.
    QTest::newRow("no errors but invalid")
        << QByteArray(
               R"({"valid":false,"errors":[],"warnings":["w"],"services":[],"velmoraVars":[]})")
        << "0 errors — details below the editor.";
    QTest::newRow("unreachable") << QByteArray()
                                 << "Validation failed: Ostrel service unreachable.";
}

// Replaces the guest's answer with a fixed one and runs the check on the editor state directly,
// with no view. This covers answers that the simulator's own validation need not produce.
void TestComposeEditor::checkOutcomes()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, banner);
    EditorFixture f;
    const QString id = f.create(QStringLiteral("docker-compose"));
    auto editor = f.editor(id);
    guestsim::GuestSimulator::Fault fault;
    // The path must name this Runner and the `local` location it was created in, so that the fault
    // hits its validate request.
    fault.path = u"/poc/local/buckets/" + id + u"/compose/validate";
    // An empty body in the data row stands for a guest that fails, sent as status 500; the other
    // rows are ordinary 200 replies.
    fault.status = answer.isEmpty() ? 500 : 200;
    fault.body = answer;
    f.sim.sim.addFault(fault);
    editor->part<ComposeEditorState>().runComposeValidate();
    QTRY_VERIFY(!editor->composeBusy());
    QCOMPARE(bannerText(*editor), banner);
    // A result is kept whenever the guest answered, even if it found the file invalid. A failed
    // request leaves none, so a failure can't be mistaken for findings.
    QCOMPARE(editor->composeValidation().has_value(), !answer.isEmpty());
}

// Starts from a Runner without a compose file and saves three times: as a new file, over a
// symbolic link, and into a folder that has itself become a link. The first two must succeed
// inside the Runner folder, and the third must fail without losing the text.
void TestComposeEditor::saveIntoTheRunnerFolder()
{
    EditorFixture f;
    const QString id = f.create(QStringLiteral("docker-compose"), {});
    auto editor = f.editor(id);
    QCOMPARE(editor->activePanel(), EditorPanel::config);
    editor->landOnAComposeFile();
    // With nothing on disk, the selection is a placeholder entry and the text is the starter, so
    // there is something to edit and save.
    QCOMPARE(editor->selectedFile(), ConfigEditor::newComposePlaceholder);
    QCOMPARE(editor->composeText(), ConfigEditor::starterComposeText);

    auto layout = f.layout(*editor);
    button(*layout, "compose-save")->click();
    // Saving completes within the click, so the result is compared directly, without waiting.
    QCOMPARE(bannerText(*editor), QStringLiteral("Saved docker-compose.yml."));
    QCOMPARE(f.readRunnerFile(id, QStringLiteral("docker-compose.yml")),
             ConfigEditor::starterComposeText.toUtf8());
    // After the first save the real file has joined the list, and the selection has moved from the
    // placeholder to its name.
    QCOMPARE(editor->composeFiles(), QStringList{QStringLiteral("docker-compose.yml")});
    QCOMPARE(editor->selectedFile(), QStringLiteral("docker-compose.yml"));
    QVERIFY(!editor->composeHasUnsavedEdits());

    // A link the guest put in place of the file is replaced, never followed.
    QTemporaryDir outside;
    // The link's target is created empty, so a size of 0 after the save proves that nothing was
    // written through the link.
    const QString victim = outside.path() + QStringLiteral("/victim.yml");
    QFile(victim).open(QIODevice::WriteOnly);
    // QFile::link() does not overwrite an existing name, so the saved file has to go first.
    QFile::remove(f.runnerPath(id, QStringLiteral("docker-compose.yml")));
    QVERIFY(QFile::link(victim, f.runnerPath(id, QStringLiteral("docker-compose.yml"))));
    editor->setComposeText(QStringLiteral("services: {}\n"));
    button(*layout, "compose-save")->click();
    QCOMPARE(bannerText(*editor), QStringLiteral("Saved docker-compose.yml."));
    QCOMPARE(QFileInfo(victim).size(), 0);
    // The name now holds a regular file with the new text: the save replaced the directory entry
    // and left the link's target alone.
    QVERIFY(!QFileInfo(f.runnerPath(id, QStringLiteral("docker-compose.yml"))).isSymLink());
    QCOMPARE(f.readRunnerFile(id, QStringLiteral("docker-compose.yml")),
             QByteArray("services: {}\n"));

    // The Runner folder swapped for a link by the guest: nothing is written through it.
    QTemporaryDir elsewhere;
    // An empty file name gives the folder path with a trailing slash. The chopped(1) calls drop
    // it, since the rename and the link need the name of the folder itself.
    const QString folder = f.runnerPath(id, QString());
    QVERIFY(QDir().rename(folder.chopped(1), f.sim.dataFolder() + QStringLiteral("/moved")));
    QVERIFY(QFile::link(elsewhere.path(), folder.chopped(1)));
    editor->setComposeText(QStringLiteral("services:\n  x: {}\n"));
    button(*layout, "compose-save")->click();
    // Only the start of the message is compared; the reason after it is printed if the check
    // fails.
    QVERIFY2(bannerText(*editor).startsWith(u"Save failed: "), qPrintable(bannerText(*editor)));
    QVERIFY(!editor->composeBanner()->ok);
    // A failed save must not count as saved, or the user's text could later be dropped without a
    // question.
    QVERIFY(editor->composeHasUnsavedEdits());
    QVERIFY(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TestComposeEditor::fileNotShownIsNeverReplaced_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // empty: the file is missing and the starter is shown
    QTest::newRow("missing") << QStringLiteral("missing") << QString();
    QTest::newRow("over 4 MB") << QStringLiteral("oversize")
                               << QStringLiteral("it is larger than 4 MB.");
    QTest::newRow("not UTF-8") << QStringLiteral("latin1")
                               << QStringLiteral("it is not UTF-8 text.");
    QTest::newRow("link") << QStringLiteral("link") << QStringLiteral("it is a symbolic link.");
    QTest::newRow("FIFO") << QStringLiteral("fifo")
                          << QStringLiteral("it is not a regular file.");
}

// Puts something at the compose file's path that the editor refuses to show, or nothing at all,
// and checks three stages: the notice, a save that is refused and leaves the entry as it was, and
// the explicit Replace that makes saving possible again. The row for a missing file ends early,
// since nothing there needs protecting.
void TestComposeEditor::fileNotShownIsNeverReplaced()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    EditorFixture f;
    const QString name = QStringLiteral("docker-compose.yml");
    // Stays empty for the missing, link and FIFO rows. In the latin1 row the byte 0xE9 would begin
    // a three-byte UTF-8 sequence, but a colon follows it, so the text can't be decoded.
    QByteArray content;
    // The size is 5,550,080 bytes, clearly above the limit of 4 MB, so the row does not depend on
    // the exact boundary.
    if (kind == u"oversize")
        content = QByteArray(5 * 1024 * 1024 + 300 * 1024, 'x'); // about 5.3 MB
    else if (kind == u"latin1")
        content = "services:\n  caf\xe9:\n    image: nginx\n";
    QList<std::pair<QString, QByteArray>> files;
    // Without content, create() writes no file, which leaves the path free for the link or the
    // FIFO made below.
    if (!content.isEmpty())
        files.append({name, content});
    const QString id = f.create(QStringLiteral("docker-compose"), files);
    const QString path = f.runnerPath(id, name);
    // Both QFile::link() and mkfifo() need the parent folder to exist; mkpath() also succeeds if
    // it is already there.
    QVERIFY(QDir().mkpath(f.runnerPath(id, {})));
    QTemporaryDir outside;
    const QString target = outside.path() + QStringLiteral("/kept.yml");
    // The target holds a valid compose file, so the refusal can only come from the link and not
    // from the content behind it.
    if (kind == u"link") {
        QFile linked(target);
        QVERIFY(linked.open(QIODevice::WriteOnly));
        linked.write(composetest::webCompose);
        linked.close();
        QVERIFY(QFile::link(target, path));
    } else if (kind == u"fifo") {
        // A plain blocking open of a FIFO for reading waits for a writer, and none comes in this
        // test. The editor has to recognize the file type without getting stuck in such an open.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
    }

    auto editor = f.editor(id);
    editor->landOnAComposeFile();
    auto layout = f.layout(*editor);
    auto* notice = layout->findChild<QWidget*>(QStringLiteral("compose-unreadable"));
    QVERIFY(notice);
    QPushButton* save = button(*layout, "compose-save");

    if (reason.isEmpty()) {
        // Only a missing file starts from the starter text, and Save writes it.
        QVERIFY(!editor->composeUnreadable());
        QVERIFY(notice->isHidden());
        QCOMPARE(editor->composeText(), ConfigEditor::starterComposeText);
        save->click();
        QCOMPARE(f.readRunnerFile(id, name), ConfigEditor::starterComposeText.toUtf8());
        return;
    }

    // For the link row this reads: docker-compose.yml is not shown: it is a symbolic link.
    QCOMPARE(editor->composeUnreadable().value_or(QString()), name + u" is not shown: " + reason);
    QVERIFY(notice->isVisible());
    // The text stays empty and counts as unedited, and the widget is read-only. Otherwise typing a
    // few characters could turn into a save over content the user never saw.
    QVERIFY(editor->composeText().isEmpty());
    QVERIFY(!editor->composeHasUnsavedEdits());
    QVERIFY(layout->editorColumn()->textEdit()->isReadOnly());
    QVERIFY(!save->isEnabled());
    // Save asked for anyway (the keyboard, a stale button) still writes nothing.
    editor->part<ComposeEditorState>().saveCompose();
    QVERIFY(!editor->composeBanner()->ok);
    // Built after the refused save, so it describes what that save left on disk.
    const QFileInfo after(path);
    if (kind == u"link") {
        QVERIFY(after.isSymLink());
        QFile linked(target);
        QVERIFY(linked.open(QIODevice::ReadOnly));
        // Both the link and the content of its target must be unchanged.
        QCOMPARE(linked.readAll(), composetest::webCompose);
    } else if (kind == u"fifo") {
        struct stat info {};
        // lstat() looks at the entry itself without opening it; reading the path as in the last
        // branch could block on the FIFO.
        QVERIFY(::lstat(QFile::encodeName(path).constData(), &info) == 0);
        QVERIFY(S_ISFIFO(info.st_mode));
    } else {
        QCOMPARE(f.readRunnerFile(id, name), content);
    }
    // The user's own choice replaces it: the starter text becomes an edit that Save writes.
    button(*layout, "compose-replace")->click();
    // Replace lifts the block in memory only. The starter text counts as an unsaved edit, and the
    // entry on disk changes with the save that follows.
    QVERIFY(!editor->composeUnreadable());
    QVERIFY(notice->isHidden());
    QVERIFY(save->isEnabled());
    QVERIFY(editor->composeHasUnsavedEdits());
    save->click();
    QCOMPARE(bannerText(*editor), u"Saved " + name + u'.');
    QCOMPARE(f.readRunnerFile(id, name), ConfigEditor::starterComposeText.toUtf8());
}

// Covers the three ways a switch of files can go: at once with a clean text, refused with Cancel,
// and carried out after Discard.
void TestComposeEditor::pickerAsksBeforeEditsGo()
{
    EditorFixture f;
    const QString id =
        f.create(QStringLiteral("docker-compose"),
                 {{QStringLiteral("compose.yaml"), "services:\n  b:\n    image: b\n"},
                  {QStringLiteral("docker-compose.yml"), composetest::webCompose}});
    auto editor = f.editor(id);
    auto layout = f.layout(*editor);
    auto* picker = layout->findChild<QComboBox*>(QStringLiteral("compose-file-picker"));
    QVERIFY(picker->isVisible());
    // The picker puts docker-compose.yml at index 0 although it was created second, so index 1 is
    // compose.yaml in the steps below.
    QCOMPARE(picker->currentText(), QStringLiteral("docker-compose.yml"));

    // A clean text switches at once.
    picker->setCurrentIndex(1);
    // QComboBox emits activated() for a user's choice but not for setCurrentIndex(), so the test
    // emits it to stand for the click.
    emit picker->activated(1);
    QCOMPARE(editor->selectedFile(), QStringLiteral("compose.yaml"));
    QCOMPARE(editor->composeText(), QStringLiteral("services:\n  b:\n    image: b\n"));

    // Edited: the switch waits for an answer; Cancel keeps everything.
    layout->editorColumn()->textEdit()->appendPlainText(QStringLiteral("# mine"));
    QVERIFY(editor->composeHasUnsavedEdits());
    picker->setCurrentIndex(0);
    emit picker->activated(0);
    // The question does not block: the handler returns with the dialog open, and the test can
    // inspect the state while it waits.
    auto* question = qobject_cast<QMessageBox*>(layout->editorColumn()->openDialog());
    QVERIFY(question);
    QCOMPARE(editor->selectedFile(), QStringLiteral("compose.yaml"));
    // The picker goes back to the file still being edited, so it never names a file other than the
    // one whose text is shown.
    QCOMPARE(picker->currentText(), QStringLiteral("compose.yaml"));
    question->button(QMessageBox::Cancel)->click();
    QTRY_VERIFY(!layout->editorColumn()->openDialog());
    QCOMPARE(editor->selectedFile(), QStringLiteral("compose.yaml"));
    QVERIFY(editor->composeText().endsWith(u"# mine"));

    // Discard: the other file opens.
    emit picker->activated(0);
    question = qobject_cast<QMessageBox*>(layout->editorColumn()->openDialog());
    QVERIFY(question);
    layout->findChild<QPushButton*>(QStringLiteral("compose-discard"))->click();
    // The switch follows the answer asynchronously, so it is waited for before the text and the
    // picker are compared.
    QTRY_COMPARE(editor->selectedFile(), QStringLiteral("docker-compose.yml"));
    QCOMPARE(editor->composeText(), QString::fromUtf8(composetest::webCompose));
    QCOMPARE(picker->currentText(), QStringLiteral("docker-compose.yml"));
}

void TestComposeEditor::composeButtonKeepsUnsavedEdits()
{
    EditorFixture f;
    const QString id = f.create(QStringLiteral("docker-compose"));
    auto editor = f.editor(id);
    // A clean text is read again from disk.
    f.writeRunnerFile(id, QStringLiteral("docker-compose.yml"), "services: {}\n");
    // Landing on a compose file reloads it only if there are no unsaved edits. Here there are
    // none, so the text written behind the editor's back appears.
    editor->landOnAComposeFile();
    QCOMPARE(editor->composeText(), QStringLiteral("services: {}\n"));
    // Edits stay, through the Compose button and the next appearance.
    editor->setComposeText(QStringLiteral("services: {} # edited\n"));
    editor->landOnAComposeFile();
    QCOMPARE(editor->composeText(), QStringLiteral("services: {} # edited\n"));
    editor->setShown(false);
    // Being shown again runs the appearing steps a second time; they must neither reload the file
    // over the edits nor leave the compose panel.
    editor->setShown(true);
    QCOMPARE(editor->activePanel(), EditorPanel::compose);
    QCOMPARE(editor->composeText(), QStringLiteral("services: {} # edited\n"));
}

// Takes a template from the chooser into the editor through a loader that counts its calls, which
// makes it possible to check that reopening the view does not fetch the catalog again.
void TestComposeEditor::templatesFromTheCatalog()
{
    EditorFixture f;
    const QString id = f.create(QStringLiteral("docker-compose"));
    auto editor = f.editor(id);
    DeployTemplate plain;
    plain.name = QStringLiteral("Plain Site");
    plain.compose = QStringLiteral("services:\n  site:\n    image: httpd\n");
    DeployTemplate wide;
    wide.name = QStringLiteral("Mail Stack");
    wide.compose =
        QStringLiteral("services:\n  mail:\n    ports:\n      - \"${VELMORA_XTRA_PORT1}:25\"\n");
    // Drives the extra-ports part of the banner. The compose text mentions just one such port, so
    // the 2 shown there comes from this field and not from counting variables.
    wide.extraPorts = 2;
    int loads = 0;
    editor->part<ComposeEditorState>().setTemplateLoader(
        [&loads, plain, wide]() -> QCoro::Task<QList<DeployTemplate>> {
            ++loads;
            co_return QList<DeployTemplate>{plain, wide};
        });
    auto layout = f.layout(*editor);
    // Showing the layout starts the load, and the Templates button is enabled once the catalog has
    // arrived.
    QTRY_VERIFY(button(*layout, "compose-templates")->isEnabled());
    QCOMPARE(loads, 1);

    button(*layout, "compose-templates")->click();
    // The app library in its sheet: Run on a template's row loads it.
    auto* chooser = qobject_cast<AppLibrarySheet*>(layout->editorColumn()->openDialog());
    QVERIFY(chooser);
    QCOMPARE(chooser->library()->filtered(), (QList<DeployTemplate>{plain, wide}));
    QVERIFY(QTest::qWaitForWindowExposed(chooser));
    // Returns null until a visible row for the wanted template exists, so it can be polled while
    // the sheet builds its rows.
    const auto runOfWide = [chooser]() -> QPushButton* {
        for (const AppRow* row : chooser->findChildren<AppRow*>()) {
            if (row->isVisibleTo(chooser) && row->deployTemplate().name == u"Mail Stack")
                return row->findChild<QPushButton*>(QStringLiteral("library-row-run"));
        }
        return nullptr;
    };
    QTRY_VERIFY(runOfWide());
    QPushButton* run = runOfWide();
    run->click();
    // Choosing a template closes the sheet by itself.
    QTRY_VERIFY(!layout->editorColumn()->openDialog());
    QCOMPARE(editor->composeText(), wide.compose);
    QCOMPARE(bannerText(*editor), QStringLiteral("Mail Stack loaded — Save to apply. Needs "
                                                 "runtime.extraPorts ≥ 2 in .tovel/config.json."));
    QVERIFY(!editor->part<ComposeEditorState>().showTemplateGallery());
    // Nothing is written until Save.
    QCOMPARE(f.readRunnerFile(id, QStringLiteral("docker-compose.yml")), composetest::webCompose);

    // Called on the state directly, this replaces the unsaved text of the other template without
    // asking. The question belongs to the view's path, tested in templateAsksBeforeEditsGo(). With
    // no extra ports, the banner has no second sentence.
    editor->part<ComposeEditorState>().applyTemplate(plain);
    QCOMPARE(bannerText(*editor), QStringLiteral("Plain Site loaded — Save to apply."));
    // The catalog is loaded once.
    layout->hide();
    layout->show();
    QCOMPARE(loads, 1);
}

// Goes through the chooser twice with the same unsaved edit, answering Cancel first and Discard
// second.
void TestComposeEditor::templateAsksBeforeEditsGo()
{
    EditorFixture f;
    const QString id = f.create(QStringLiteral("docker-compose"));
    auto editor = f.editor(id);
    DeployTemplate site;
    site.name = QStringLiteral("Plain Site");
    site.compose = QStringLiteral("services:\n  site:\n    image: httpd\n");
    editor->part<ComposeEditorState>().setTemplateLoader(
        [site]() -> QCoro::Task<QList<DeployTemplate>> { co_return QList<DeployTemplate>{site}; });
    auto layout = f.layout(*editor);
    QTRY_VERIFY(button(*layout, "compose-templates")->isEnabled());
    layout->editorColumn()->textEdit()->appendPlainText(QStringLiteral("# mine"));
    QVERIFY(editor->composeHasUnsavedEdits());
    const QString edited = editor->composeText();

    // Run on the template's row: the library closes and the question comes, naming the file.
    QMessageBox* question = nullptr;
    // A failed QVERIFY inside a lambda leaves only the lambda, not the test. `question` is
    // therefore cleared first, and the caller checks it after each call.
    const auto choose = [&] {
        question = nullptr;
        button(*layout, "compose-templates")->click();
        auto* chooser = qobject_cast<AppLibrarySheet*>(layout->editorColumn()->openDialog());
        QVERIFY(chooser);
        QVERIFY(QTest::qWaitForWindowExposed(chooser));
        const auto runOfSite = [chooser]() -> QPushButton* {
            for (const AppRow* row : chooser->findChildren<AppRow*>()) {
                if (row->isVisibleTo(chooser))
                    return row->findChild<QPushButton*>(QStringLiteral("library-row-run"));
            }
            return nullptr;
        };
        QTRY_VERIFY(runOfSite());
        runOfSite()->click();
        // The assignment inside the condition is intended: it is repeated on each poll. While the
        // library sheet is still the open dialog the cast gives null, so the wait ends once the
        // message box has taken its place.
        QTRY_VERIFY((question = qobject_cast<QMessageBox*>(layout->editorColumn()->openDialog())));
    };
    choose();
    QVERIFY(question);
    QCOMPARE(question->text(),
             QStringLiteral("Discard the unsaved changes to docker-compose.yml?"));
    QVERIFY(question->informativeText().startsWith(u"Loading Plain Site replaces"));
    // Nothing replaced while it asks; Cancel keeps the edits.
    QCOMPARE(editor->composeText(), edited);
    question->button(QMessageBox::Cancel)->click();
    QTRY_VERIFY(!layout->editorColumn()->openDialog());
    QCOMPARE(editor->composeText(), edited);
    // There may be no banner at all at this point; if there is one, it must not claim that a
    // template was loaded.
    QVERIFY(!editor->composeBanner() || !bannerText(*editor).contains(u"loaded"));

    // Discard Changes: the template's text, to be saved.
    choose();
    QVERIFY(question);
    layout->findChild<QPushButton*>(QStringLiteral("compose-discard"))->click();
    QTRY_COMPARE(editor->composeText(), site.compose);
    QCOMPARE(bannerText(*editor), QStringLiteral("Plain Site loaded — Save to apply."));
}

// Loading a template must not become a way round the refusal to edit a file that is not shown.
void TestComposeEditor::templateNeverLoadsIntoAFileNotShown()
{
    EditorFixture f;
    const QString id = f.create(QStringLiteral("docker-compose"));
    const QString path = f.runnerPath(id, QStringLiteral("docker-compose.yml"));
    QTemporaryDir outside;
    const QString target = outside.path() + QStringLiteral("/kept.yml");
    QFile linked(target);
    QVERIFY(linked.open(QIODevice::WriteOnly));
    linked.write(composetest::webCompose);
    linked.close();
    // create() has written a regular file at this path, and it must be gone before the link can
    // take its name.
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::link(target, path));
    auto editor = f.editor(id);
    DeployTemplate site;
    site.name = QStringLiteral("Plain Site");
    site.compose = QStringLiteral("services: {}\n");
    editor->part<ComposeEditorState>().setTemplateLoader(
        [site]() -> QCoro::Task<QList<DeployTemplate>> { co_return QList<DeployTemplate>{site}; });
    editor->landOnAComposeFile();
    auto layout = f.layout(*editor);
    QVERIFY(editor->composeUnreadable());
    // Waits for the catalog first, so that the disabled Templates button below is due to the
    // unreadable file and not to a load still under way.
    QTRY_COMPARE(editor->part<ComposeEditorState>().deployTemplates().size(), 1);
    // Save is off, and so is Templates; asked anyway, nothing is loaded and the banner says why.
    QVERIFY(!button(*layout, "compose-save")->isEnabled());
    QVERIFY(!button(*layout, "compose-templates")->isEnabled());
    editor->part<ComposeEditorState>().applyTemplate(site);
    // The refused template leaves no text and no unsaved edit behind, so there is nothing a later
    // save could write over the link.
    QVERIFY(editor->composeText().isEmpty());
    QVERIFY(!editor->composeHasUnsavedEdits());
    QVERIFY(!editor->composeBanner()->ok);
    QVERIFY(!bannerText(*editor).contains(u"Save to apply"));
    QVERIFY(bannerText(*editor).contains(ComposeEditorState::keptText));
}

// The fix is staged in the model before the editor exists, and the editor takes it when it is
// first shown.
void TestComposeEditor::fixStagedByTheLogViewer()
{
    EditorFixture f;
    const QString id = f.create(QStringLiteral("docker-compose"),
                                {{QStringLiteral("compose.yml"), composetest::webCompose},
                                 {QStringLiteral("docker-compose.prod.yml"), "services: {}\n"}});
    const QString fix = QStringLiteral("services:\n  web:\n    image: nginx:1.27\n");
    // What the log viewer's drawer does with a suggested compose fix.
    f.model.stagePendingComposeFix(id, fix);
    auto editor = f.editor(id);
    QCOMPARE(editor->activePanel(), EditorPanel::compose);
    // Of the two compose files the fix goes to compose.yml, not to the docker-compose.prod.yml
    // variant.
    QCOMPARE(editor->selectedFile(), QStringLiteral("compose.yml"));
    QCOMPARE(editor->composeText(), fix);
    QCOMPARE(bannerText(*editor),
             QStringLiteral("AI fix loaded — review, then Save (then Run/Recreate)."));
    auto layout = f.layout(*editor);
    QCOMPARE(layout->editorColumn()->textEdit()->toPlainText(), fix);
    // No backup of its own: Revert is not offered.
    QVERIFY(!button(*layout, "compose-revert")->isVisible());
    QVERIFY(apptest::saveScreenshot(*layout, QStringLiteral("compose-editor-staged-fix")));

    button(*layout, "compose-save")->click();
    QCOMPARE(f.readRunnerFile(id, QStringLiteral("compose.yml")), fix.toUtf8());
    // Taken once.
    editor->setShown(false);
    editor->setShown(true);
    // The model no longer holds the fix, so showing the editor again can't load it over later
    // work.
    QVERIFY(!f.model.pendingComposeFix());
    QCOMPARE(editor->composeText(), fix);
}

void TestComposeEditor::stagedFixWithoutComposeFileNeverReachesTheConfiguration()
{
    EditorFixture f;
    const QString id = f.create(QStringLiteral("static"), {});
    // Read before the editor exists, so any write to the configuration after that shows up as a
    // difference.
    const QByteArray config = f.readRunnerFile(id, ConfigEditor::configFileName);
    const QString fix = QStringLiteral("services:\n  web:\n    image: nginx\n");
    f.model.stagePendingComposeFix(id, fix);
    auto editor = f.editor(id);
    // The staged fix decides the panel: this Runner has no compose file and would otherwise have
    // nothing to show there.
    QCOMPARE(editor->activePanel(), EditorPanel::compose);
    QCOMPARE(editor->composeText(), fix);
    // With no compose file to select, the name to save under falls back to docker-compose.yml.
    // Saving under a selected configuration file instead would overwrite the Runner's settings.
    QCOMPARE(editor->currentComposeFileName(), QStringLiteral("docker-compose.yml"));
    editor->part<ComposeEditorState>().saveCompose();
    QCOMPARE(bannerText(*editor), QStringLiteral("Saved docker-compose.yml."));
    QCOMPARE(f.readRunnerFile(id, ConfigEditor::configFileName), config);
    QCOMPARE(f.readRunnerFile(id, QStringLiteral("docker-compose.yml")), fix.toUtf8());
}

// Runs a fix from the button to the vendor double and back, then reverts it. The file on disk
// keeps its tabbed text the whole time, since neither step saves.
void TestComposeEditor::aiFixAndRevert()
{
    EditorFixture f;
    f.configureVendor();
    const QString id = f.create(QStringLiteral("docker-compose"),
                                {{QStringLiteral("docker-compose.yml"), tabbedCompose}});
    auto editor = f.editor(id);
    auto layout = f.layout(*editor);
    const QString original = QString::fromUtf8(tabbedCompose);
    const QString fixed = QString::fromUtf8(composetest::webCompose);
    f.answer(u"```yaml\n" + fixed + u"```\n");

    button(*layout, "compose-fix-ai")->click();
    // The click returns while the fix is still running, so the busy caption and the disabled
    // button are checked before the event loop runs.
    QVERIFY(editor->part<ComposeAIFix>().aiFixing());
    QCOMPARE(button(*layout, "compose-fix-ai")->text().trimmed(), QStringLiteral("Fixing…"));
    QVERIFY(!button(*layout, "compose-fix-ai")->isEnabled());
    QTRY_VERIFY(!editor->part<ComposeAIFix>().aiFixing());
    // The text and the guest's findings went out; the corrected text came in without fences.
    QCOMPARE(f.vendor.lastRequest().path, QStringLiteral("/openai/v1/chat/completions"));
    // The test asks the guest about the same text itself and builds the expected prompt from that
    // answer, rather than repeating the guest's wording here.
    const std::optional<ComposeValidation> findings =
        awaitTask(f.model.validateCompose(f.bucket(id), original));
    // Without at least one error the comparison of prompts could pass without showing that
    // findings are sent at all.
    QVERIFY(findings && !findings->errors.isEmpty());
    QCOMPARE(f.sentPrompt(),
             ComposeFix::userPrompt(original, findings->errors, findings->warnings));
    // Besides the fences, the final newline of the reply is gone, hence trimmed().
    QCOMPARE(editor->composeText(), fixed.trimmed());
    QCOMPARE(layout->editorColumn()->textEdit()->toPlainText(), fixed.trimmed());
    // The automatic check's banner follows the fix's.
    QTRY_COMPARE(bannerText(*editor), QStringLiteral("Valid."));
    QVERIFY(button(*layout, "compose-revert")->isVisible());
    // Nothing was written.
    QCOMPARE(f.readRunnerFile(id, QStringLiteral("docker-compose.yml")), tabbedCompose);
    QVERIFY(apptest::saveScreenshot(*layout, QStringLiteral("compose-editor-ai-fix")));

    button(*layout, "compose-revert")->click();
    QCOMPARE(editor->composeText(), original);
    QCOMPARE(bannerText(*editor), QStringLiteral("Reverted to the pre-fix version."));
    // The findings described the fixed text, so they are dropped together with it.
    QVERIFY(!editor->composeValidation());
    QVERIFY(!button(*layout, "compose-revert")->isVisible());
}

void TestComposeEditor::aiFixFailures_data()
{
    QTest::addColumn<bool>("configured");
    // 0 means that no reply is queued at the vendor double, because no request is expected.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("banner");
    QTest::newRow("not set up") << false << 0 << QString() << QString(ComposeAIFix::needsSetupText);
    // A reply of nothing but white space counts as empty. Used as a fix, it would wipe the user's
    // text.
    QTest::newRow("blank reply") << true << 200 << QStringLiteral("  \n ")
                                 << "AI request failed: AI returned an empty response";
    // The message has two layers: the editor's own prefix, then the client's error with the HTTP
    // status and the body as received.
    QTest::newRow("vendor error")
        << true << 500 << QString()
        << R"(AI request failed: AI request failed (HTTP 500): {"error":"boom"})";
}

void TestComposeEditor::aiFixFailures()
{
    QFETCH(bool, configured);
    QFETCH(int, status);
    QFETCH(QString, reply);
    QFETCH(QString, banner);
    EditorFixture f;
    if (configured)
        f.configureVendor();
    // The reply has to be queued before the click, which sends the request.
    if (status == 200)
        f.answer(reply);
    else if (status != 0)
        f.vendor.enqueue(
            testsupport::HttpServerDouble::Response::json(status, R"({"error":"boom"})"));
    const QString id = f.create(QStringLiteral("docker-compose"));
    auto editor = f.editor(id);
    auto layout = f.layout(*editor);
    const QString before = editor->composeText();
    button(*layout, "compose-fix-ai")->click();
    QTRY_VERIFY(!editor->part<ComposeAIFix>().aiFixing());
    QCOMPARE(bannerText(*editor), banner);
    QCOMPARE(editor->composeText(), before);
    // A failed fix keeps no backup, so Revert can't be offered for a text that never changed.
    QVERIFY(!editor->part<ComposeAIFix>().composeFixBackup());
    QVERIFY(button(*layout, "compose-fix-ai")->isEnabled());
    // Exactly one request in the configured rows also shows that a failure is not retried.
    QCOMPARE(f.vendor.requests().size(), configured ? 1 : 0);
}

// The backup belongs to the file it was taken from. The first half switches files after a fix, the
// second while a fix is still on its way.
void TestComposeEditor::revertOnlyRestoresItsOwnFile()
{
    EditorFixture f;
    f.configureVendor();
    const QString id =
        f.create(QStringLiteral("docker-compose"),
                 {{QStringLiteral("compose.yaml"), "services:\n  other:\n    image: o\n"},
                  {QStringLiteral("docker-compose.yml"), tabbedCompose}});
    auto editor = f.editor(id);
    auto layout = f.layout(*editor);
    f.answer(QString::fromUtf8(composetest::webCompose));
    editor->part<ComposeAIFix>().runAIFix();
    // The fix has to be finished before the switch; a switch during the fix is the separate case
    // further down.
    QTRY_VERIFY(!editor->part<ComposeAIFix>().aiFixing());
    editor->markComposeSaved(); // as if saved, so the switch asks nothing
    editor->part<ComposeEditorState>().selectComposeFile(QStringLiteral("compose.yaml"));
    // On another file Revert is not offered, and pressing it changes nothing.
    QVERIFY(!button(*layout, "compose-revert")->isVisible());
    editor->part<ComposeAIFix>().revertAIFix();
    QCOMPARE(editor->composeText(), QStringLiteral("services:\n  other:\n    image: o\n"));
    // Back on its own file it restores the text kept from it.
    editor->part<ComposeEditorState>().selectComposeFile(QStringLiteral("docker-compose.yml"));
    QVERIFY(button(*layout, "compose-revert")->isVisible());
    button(*layout, "compose-revert")->click();
    QCOMPARE(editor->composeText(), QString::fromUtf8(tabbedCompose));

    // A fix that comes back after another file was opened is not put into that file's text.
    f.answer(QString::fromUtf8(composetest::webCompose));
    // Returns with the request still pending, so the switch to compose.yaml below happens before
    // the reply is handled.
    editor->part<ComposeAIFix>().runAIFix();
    editor->markComposeSaved();
    editor->part<ComposeEditorState>().selectComposeFile(QStringLiteral("compose.yaml"));
    QTRY_VERIFY(!editor->part<ComposeAIFix>().aiFixing());
    QCOMPARE(editor->composeText(), QStringLiteral("services:\n  other:\n    image: o\n"));
    // The late fix is dropped and the banner says so, instead of the result vanishing silently.
    QCOMPARE(bannerText(*editor), ComposeAIFix::fileChangedText);
}

void TestComposeEditor::wideAndNarrow()
{
    EditorFixture f;
    const QString id = f.create(QStringLiteral("docker-compose"));
    auto editor = f.editor(id);
    auto layout = f.layout(*editor, 1000);
    // The arrangement follows the resize events, so each change of width is waited for.
    QTRY_VERIFY(layout->isWide());
    QVERIFY(layout->divider()->isVisible());
    // The panel shares the layout's window; it must not end up as a top-level window of its own.
    QCOMPARE(layout->panel()->window(), layout->window());
    QCOMPARE(layout->editorColumn()->textEdit()->minimumHeight(), 380);
    // 619 and 620 are the two sides of the boundary: the first stacks the panel and the editor,
    // the second puts them side by side again.
    layout->resize(619, 720);
    QTRY_VERIFY(!layout->isWide());
    QVERIFY(!layout->divider()->isVisible());
    // Stacked, the text field shares the height with the panel, so its minimum falls from 380 to
    // 280.
    QCOMPARE(layout->editorColumn()->textEdit()->minimumHeight(), 280);
    QVERIFY(layout->panel()->isVisible());
    QVERIFY(layout->editorColumn()->isVisible());
    // Both positions are mapped into the layout's coordinates, since their own are relative to
    // different parents in general. The smaller y means that the panel lies above the editor.
    QVERIFY(layout->panel()->mapTo(layout.get(), QPoint()).y() <
            layout->editorColumn()->mapTo(layout.get(), QPoint()).y());
    layout->resize(620, 720);
    QTRY_VERIFY(layout->isWide());
    // The divider's range holds, and the width is every Runner's.
    emit layout->divider()->widthChanged(900);
    // The requested 900 is cut to the upper limit of 640 before it is kept.
    QCOMPARE(editor->leftColumnWidth(), 640.0);
    // The limited value is what gets stored, under a key that names no Runner.
    QCOMPARE(f.preferences.real(ConfigEditor::leftColumnWidthKey), std::optional<double>(640.0));
}

// Supplies main() with the application object that widgets need. Because the test class is
// declared in a source file, the moc output for it is included below; without it the meta-object
// and the slots Qt Test looks up would be missing.
QTEST_MAIN(TestComposeEditor)
#include "tst_composeeditor.moc"
