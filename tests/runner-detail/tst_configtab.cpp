// The configuration page and its editor's widgets over the guest simulator: the page of each
// Runner type, the panel selector, Run and Stop, the form rows, the Email and Live App panels,
// the Config panel's Validate, Read, Edit, Save and Revert, Delete, and the column divider.

#include "ConfigFixture.h"

#include "account-model/ProtectionModel.h"
#include "account-ui/views/RunnerProtectionViews.h"
#include "runner-detail/ConfigEditorStore.h"
#include "runner-detail/EditorActions.h"
#include "runner-detail/views/PanelLayouts.h"
#include "runners/RollupPresentation.h"
#include "runners/RunnerConfig.h"
#include "widgets/ResizableDivider.h"
#include "widgets/StatusCards.h"
#include "widgets/StatusOverlay.h"
#include "widgets/ViewStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>

using configtest::ConfigFixture;
using detailtest::Fixture;

namespace {

// Searches all descendants, not just direct children, for the object name. Gives null when no
// widget has both that name and the type T, so leaving T as QWidget suits checks of mere presence,
// such as the one for "composePanel".
template <typename T = QWidget> T* find(QWidget& root, const QString& name)
{
    return root.findChild<T*>(name);
}

// The titles come in the order of panelButtons(), so comparing the list checks the order of the
// buttons as well as which ones are there.
QStringList buttonTitles(const ConfigTab& tab)
{
    QStringList titles;
    for (const QToolButton* button : tab.panelButtons())
        titles.append(button->toolTip());
    return titles;
}

// The Runner every page here shows, "b-1", with its name and type.
BucketSummary runner(const QString& name, const std::optional<QString>& type = std::nullopt)
{
    // Builds the summary in memory and sends nothing to the simulator. Tests that need the guest
    // to answer Run, Validate or Delete use f.create instead. Without a type the summary carries
    // nullopt, not an empty text.
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    bucket.name = name;
    bucket.type = type;
    return bucket;
}

// Matches on the tooltip, the same key buttonTitles reads. Null means the tab does not offer that
// panel, which emailPanel relies on after the change to "static".
QToolButton* panelButton(const ConfigTab& tab, const QString& title)
{
    for (QToolButton* button : tab.panelButtons())
        if (button->toolTip() == title)
            return button;
    return nullptr;
}

} // namespace

// Qt Test runs the private slots in the order declared, and a _data slot feeds its rows to the
// slot of the same name. Each test builds its own ConfigFixture first and its pages after it, so
// no test depends on another, and the pages are destroyed before the fixture they use. A failed
// QVERIFY or QCOMPARE returns from the test at once.
class TestConfigTab final : public QObject {
    Q_OBJECT
private slots:
    void pageForEachType_data();
    void pageForEachType();
    void runAndStopFollowTheState_data();
    void runAndStopFollowTheState();
    void runAgainstTheGuest();
    void formRows();
    void emailPanel();
    void liveAppLoadsEachTime();
    void protectionPanelsShowTheSwitches();
    void liveAppSwitchSurvivesTheAccountsAnswer();
    void configPanelRawFile();
    void editsOutliveThePage();
    void fileNotShownInThePanel();
    void validateShowsTheOutcome();
    void deleteAsksFirst();
    void accountInputs();
    void dividerWidthIsShared();
    void composeStacksWhenNarrow();
    void toastOpensLogs();
};

void TestConfigTab::pageForEachType_data()
{
    // QFETCH looks the columns up by name and type, so both must match the ones used in
    // pageForEachType. The values of a row are streamed in the order the columns are added here.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("panel");
    const QStringList common{QStringLiteral("Config"), QStringLiteral("Source (Git)"),
                             QStringLiteral("Backup"), QStringLiteral("Live App")};
    // Email is appended last, which is also its place in the selector. "static" takes the common
    // list as it is and so expects no Email button.
    const QStringList withEmail = common + QStringList{QStringLiteral("Email")};
    QTest::newRow("static") << "static" << common << "config";
    for (const char* type : {"nodejs", "wasm", "python", "php"})
        QTest::newRow(type) << type << withEmail << "config";
    // The compose types open on Compose instead of Config, and that panel also comes first in the
    // list. pageForEachType uses the first entry to work out which button must be checked at the
    // start.
    const QStringList compose{QStringLiteral("Compose"),        QStringLiteral("Config"),
                              QStringLiteral("Reserved Ports"), QStringLiteral("Source (Git)"),
                              QStringLiteral("Backup"),         QStringLiteral("Live App"),
                              QStringLiteral("Email")};
    QTest::newRow("docker") << "docker" << compose << "compose";
    QTest::newRow("docker-compose") << "docker-compose" << compose << "compose";
}

void TestConfigTab::pageForEachType()
{
    QFETCH(QString, type);
    QFETCH(QStringList, buttons);
    QFETCH(QString, panel);
    ConfigFixture f;
    // Returns here if the fixture is not listening, so the steps below do not run without a guest
    // to create the Runner.
    QVERIFY(f.listening);
    const BucketSummary bucket = f.create(u"My " + type, type, RollupState::stopped);
    auto page = f.page(bucket);
    ConfigTab* tab = page->tab();
    QCOMPARE(find<QLabel>(*page, QStringLiteral("pageTitle"))->text(), u"My " + type);
    QCOMPARE(find<QLabel>(*page, QStringLiteral("pageSubtitle"))->text(),
             QStringLiteral("Configuration"));
    QVERIFY(page->editor().isShown());
    QCOMPARE(buttonTitles(*tab), buttons);
    QCOMPARE(tab->panel()->property("editorPanel").toString(), panel);
    // The checked button must agree with the panel shown: "Compose" for the two docker rows,
    // "Config" for the others, whose list starts with "Config".
    QVERIFY(panelButton(*tab, buttons.first() == u"Compose" ? QStringLiteral("Compose")
                                                            : QStringLiteral("Config"))
                ->isChecked());
    // The prefix covers both "docker" and "docker-compose". The compose panel and the plain Run
    // button exclude each other: a page has one or the other.
    const bool compose = type.startsWith(u"docker");
    QCOMPARE(find(*page, QStringLiteral("composePanel")) != nullptr, compose);
    QCOMPARE(find(*page, QStringLiteral("runButton")) != nullptr, !compose);
    // isVisible() holds only when every ancestor is shown too, so this also proves that the page
    // itself is on screen.
    QVERIFY(find(*page, QStringLiteral("deleteButton"))->isVisible());
    QVERIFY(find(*page, QStringLiteral("autoStartToggle"))->isVisible());
    QCOMPARE(find<QLabel>(*page, QStringLiteral("runtimeSectionHeader"))->text(),
             u"runtime · " + (type == u"docker-compose" ? type : type));
    // The selector moves between every panel it offers.
    for (const QString& title : buttons) {
        // The click must reach the editor's state and the view at once, since nothing waits before
        // the two checks. The panel is asked for again on each turn because the click changes
        // which one is active.
        panelButton(*tab, title)->click();
        QCOMPARE(editorPanelTitle(page->editor().activePanel()), title);
        QVERIFY(tab->panel()->isVisible());
    }
}

void TestConfigTab::runAndStopFollowTheState_data()
{
    // Three states count as active. Any other word in the rows, "unknown" and "paused" included,
    // is handled like a stopped Runner: Run on, Stop off.
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("active");
    for (const char* state : {"running", "starting", "degraded"})
        QTest::newRow(state) << state << true;
    for (const char* state : {"stopped", "failed", "unknown", "paused"})
        QTest::newRow(state) << state << false;
}

void TestConfigTab::runAndStopFollowTheState()
{
    QFETCH(QString, state);
    QFETCH(bool, active);
    ConfigFixture f;
    BucketSummary bucket = runner(u"Shop"_qs, u"static"_qs);
    // The state is set as plain text on the summary, so a row can use a word such as "paused"
    // without bringing a Runner into that state on the simulator.
    bucket.state = state;
    auto page = f.page(bucket);
    auto* run = find<QPushButton>(*page, QStringLiteral("runButton"));
    auto* stop = find<QPushButton>(*page, QStringLiteral("stopButton"));
    QCOMPARE(run->isEnabled(), !active);
    QCOMPARE(stop->isEnabled(), active);
    QCOMPARE(run->toolTip(), active ? QStringLiteral("This Runner is already running.")
                                    : QStringLiteral("Start this Runner on its allocated port."));
    QCOMPARE(stop->toolTip(),
             active ? QStringLiteral("Stop this Runner. Its files are kept — Run starts it again.")
                    : QStringLiteral("This Runner is stopped."));
    // In each row one of the two buttons was enabled until now, so finding both off shows that the
    // busy flag outweighs the state.
    page->editor().setComposeBusy(true);
    QVERIFY(!run->isEnabled());
    QVERIFY(!stop->isEnabled());
}

void TestConfigTab::runAgainstTheGuest()
{
    ConfigFixture f;
    QVERIFY(f.listening);
    const BucketSummary bucket =
        f.create(QStringLiteral("Shop"), QStringLiteral("static"), RollupState::stopped);
    auto page = f.page(bucket);
    auto* run = find<QPushButton>(*page, QStringLiteral("runButton"));
    auto* stop = find<QPushButton>(*page, QStringLiteral("stopButton"));
    run->click();
    // Checked without a wait, so the click itself must set the busy flag and the progress status.
    // The QTRY below then runs the event loop until the guest has answered.
    QVERIFY(!run->isEnabled() && !stop->isEnabled());
    QCOMPARE(page->editor().status()->asProgress()->title, QStringLiteral("Starting…"));
    QTRY_VERIFY(!page->editor().composeBusy());
    QCOMPARE(page->editor().status()->asHud()->title, QStringLiteral("Running"));
    // Waited for on its own: the end of the busy time does not prove that the page already has the
    // Runner's new state, and Stop depends on that state.
    QTRY_VERIFY(stop->isEnabled());
    QVERIFY(!run->isEnabled());
    // A failed stop: the guest's words in the toast, and Run stays off.
    guestsim::GuestSimulator::Fault fault;
    // Added only after Run has been answered, and matched by method and path to the stop call of
    // this Runner, so the start above is not affected.
    fault.method = "POST";
    fault.path = Fixture::runnerPath(bucket.id, QStringLiteral("stop"));
    fault.status = 500;
    fault.body = R"({"error":"The Runner is busy"})";
    f.sim.addFault(fault);
    stop->click();
    QTRY_VERIFY(!page->editor().composeBusy());
    const app::StatusKind::Toast* toast = page->editor().status()->asToast();
    // The status may hold another kind, for which asToast() gives null, so this must pass before
    // the message is read.
    QVERIFY(toast);
    // Only the fixed start of the message is compared. On a failure QVERIFY2 prints the whole
    // text, including what follows the dash.
    QVERIFY2(toast->message.startsWith(QStringLiteral("Stop failed — ")),
             qPrintable(toast->message));
    QCOMPARE(toast->actionTitle, QStringLiteral("Logs"));
}

void TestConfigTab::formRows()
{
    ConfigFixture f;
    BucketSummary bucket = runner(u"Worker"_qs, u"wasm"_qs);
    auto page = f.page(bucket);
    ConfigEditor& editor = page->editor();
    auto* header = find<QLabel>(*page, QStringLiteral("runtimeSectionHeader"));
    QCOMPARE(header->text(), QStringLiteral("runtime · wasm"));
    // Required settings are marked; the mail settings are not in this column.
    QCOMPARE(find<QLabel>(*page, QStringLiteral("wasmTypeTitle"))->text(),
             QStringLiteral("wasmType *"));
    QCOMPARE(find<QLabel>(*page, QStringLiteral("entryPointTitle"))->text(),
             QStringLiteral("entryPoint"));
    // The search starts at the left column, not at the page, because the Email panel has check
    // boxes with these same object names.
    QVERIFY(!find(*page->tab()->leftColumn(), QStringLiteral("mail")));
    QVERIFY(!find(*page->tab()->leftColumn(), QStringLiteral("mailGeneric")));
    // A text setting takes whatever is typed, digits included.
    editor.setValidationMsg(QStringLiteral("✓ valid"));
    auto* entry = find<QLineEdit>(*page->tab()->leftColumn(), QStringLiteral("entryPoint"));
    QCOMPARE(entry->text(), QStringLiteral("app.wasm"));
    // Selecting the text first makes the key replace "app.wasm", so the value becomes "2" and not
    // "app.wasm2".
    entry->selectAll();
    QTest::keyClicks(entry, QStringLiteral("2"));
    // The fallback is a boolean, so a key that was not stored fails the comparison as well. The
    // stored value must be the string "2", not a number. The validation message was set by hand
    // above, so that finding it empty afterwards shows the typing was noticed.
    QCOMPARE(editor.values().value(QStringLiteral("entryPoint"), ConfigValue::boolean(false)),
             ConfigValue::string(QStringLiteral("2")));
    QVERIFY(editor.validationMsg().isEmpty());
    // Another type: its rows, from its defaults.
    auto* picker = find<QComboBox>(*page, QStringLiteral("runtimeTypePicker"));
    picker->setCurrentText(QStringLiteral("nodejs"));
    QCOMPARE(editor.type(), QStringLiteral("nodejs"));
    QCOMPARE(header->text(), QStringLiteral("runtime · nodejs"));
    // The "2" typed for wasm is gone, and the new type's defaults are not stored. The "index.js"
    // in the field below is shown from the schema while values() stays empty.
    QVERIFY(editor.values().isEmpty());
    // Looked up again instead of through entry, which pointed to a row of the wasm form.
    QCOMPARE(find<QLineEdit>(*page->tab()->leftColumn(), QStringLiteral("entryPoint"))->text(),
             QStringLiteral("index.js"));
    QVERIFY(find<QComboBox>(*page->tab()->leftColumn(), QStringLiteral("packageManager")));
    // A change of the editor's state redraws the rows without counting as an edit.
    editor.setValues(
        {{QStringLiteral("packageManager"), ConfigValue::string(QStringLiteral("pnpm"))}});
    QCOMPARE(find<QComboBox>(*page->tab()->leftColumn(), QStringLiteral("packageManager"))
                 ->currentText(),
             QStringLiteral("pnpm"));
    // Filling the rows from code can raise the widgets' change signals. Had the editor taken those
    // as edits, a default such as "index.js" would have been stored beside packageManager and the
    // size would be more than 1.
    QCOMPARE(editor.values().size(), 1);
    auto* version = find<QLineEdit>(*page, QStringLiteral("versionField"));
    editor.setValidationMsg(QStringLiteral("✓ valid"));
    // The keys go in at the cursor, which stands at the end of the text, so "1.0.0" becomes
    // "1.0.0-beta".
    QTest::keyClicks(version, QStringLiteral("-beta"));
    QCOMPARE(editor.version(), QStringLiteral("1.0.0-beta"));
    QVERIFY(editor.validationMsg().isEmpty());
}

void TestConfigTab::emailPanel()
{
    ConfigFixture f;
    BucketSummary bucket = runner(u"Mailer"_qs, u"nodejs"_qs);
    auto page = f.page(bucket);
    ConfigEditor& editor = page->editor();
    panelButton(*page->tab(), QStringLiteral("Email"))->click();
    QWidget* panel = page->tab()->panel();
    auto* mail = find<QCheckBox>(*panel, QStringLiteral("mail"));
    auto* generic = find<QCheckBox>(*panel, QStringLiteral("mailGeneric"));
    auto* note = find<QLabel>(*panel, QStringLiteral("emailNote"));
    QCOMPARE(mail->text(), QStringLiteral("Project email"));
    QCOMPARE(generic->toolTip(),
             QStringLiteral("Also expose standard SMTP_*/IMAP_* names for compatible apps"));
    QVERIFY(!note->isVisible());
    // The note belongs to mail alone: switching on mailGeneric by itself must not show it.
    generic->click();
    QVERIFY(!note->isVisible());
    // Builds the object from the editor's values to show that mailGeneric does not bring mail with
    // it: a switch the user has not touched leaves no "mail" key under "runtime".
    QVERIFY(!buildConfigObject(editor.type(), editor.version(), editor.values())
                 .value(QStringLiteral("runtime"))
                 .toObject()
                 .contains(QStringLiteral("mail")));
    editor.setValidationMsg(QStringLiteral("✓ valid"));
    mail->click();
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), PanelLayouts::emailNote);
    QVERIFY(editor.validationMsg().isEmpty());
    // A text under "mail" is no Bool: no note.
    editor.setValues({{QStringLiteral("mail"), ConfigValue::string(QStringLiteral("true"))}});
    QVERIFY(!note->isVisible());
    // "static" while Email is open: back to Config, without an Email button.
    find<QComboBox>(*page, QStringLiteral("runtimeTypePicker"))
        ->setCurrentText(QStringLiteral("static"));
    QCOMPARE(editor.activePanel(), EditorPanel::config);
    QVERIFY(!panelButton(*page->tab(), QStringLiteral("Email")));
}

void TestConfigTab::liveAppLoadsEachTime()
{
    ConfigFixture f;
    BucketSummary bucket = runner(u"Shop"_qs, u"static"_qs);
    auto page = f.page(bucket);
    ConfigEditor& editor = page->editor();
    // This state belongs to the editor and not to the panel's widgets, so one reference can be
    // followed through all the panel changes below.
    auto& state = editor.part<LiveAppPanelState>();
    // The page's loader asks the account for this Runner's variables; none named, none kept.
    f.account.calls.clear();
    panelButton(*page->tab(), QStringLiteral("Live App"))->click();
    QVERIFY(page->tab()->panel()->isVisible());
    QTRY_COMPARE(state.loads(), 1);
    // The call log was emptied just before the click, so this exact comparison shows that opening
    // the panel made one call, for this Runner, and no other.
    QCOMPARE(f.account.calls, QStringList{QStringLiteral("liveAppBlockingVars b-1")});
    QVERIFY(state.loadedLiveAppBlockingVars().isEmpty());
    int calls = 0;
    // Copied, changed and handed back, so the other inputs and callbacks the page supplied stay in
    // place.
    ConfigEditorInputs inputs = editor.inputs();
    // A lambda coroutine reads its captures through the closure object, not from its own frame, so
    // the closure has to outlive the run. This body has no co_await and runs straight through to
    // co_return. The counter is a local of the test and is captured by reference.
    inputs.loadLiveAppBlockingVars = [&calls]() -> QCoro::Task<QStringList> {
        ++calls;
        co_return QStringList{QStringLiteral("VELMORA_MAIL_HOST")};
    };
    editor.setInputs(inputs);
    // The load belongs to opening the panel, so it is left and opened again. The counter goes from
    // 0 to 1 here and to 2 after the trip through Backup, which shows that the first answer is not
    // reused.
    panelButton(*page->tab(), QStringLiteral("Config"))->click();
    panelButton(*page->tab(), QStringLiteral("Live App"))->click();
    QTRY_COMPARE(calls, 1);
    QCOMPARE(state.loadedLiveAppBlockingVars(), QStringList{QStringLiteral("VELMORA_MAIL_HOST")});
    panelButton(*page->tab(), QStringLiteral("Backup"))->click();
    panelButton(*page->tab(), QStringLiteral("Live App"))->click();
    QTRY_COMPARE(calls, 2);
    QCOMPARE(find<QLabel>(*page->tab()->panel(), QStringLiteral("panelHeading"))->text(),
             QStringLiteral("Live App"));
}

void TestConfigTab::protectionPanelsShowTheSwitches()
{
    ConfigFixture f;
    BucketSummary bucket = runner(u"Shop"_qs, u"docker-compose"_qs);
    auto page = f.page(bucket);
    ConfigEditor& editor = page->editor();
    MemoryProtectionModel protection;
    ConfigEditorInputs inputs = editor.inputs();
    // The editor gets a pointer to the test's own model, so the switches' effect can be read from
    // protection directly.
    inputs.protection = &protection;
    inputs.loadLiveAppBlockingVars = []() -> QCoro::Task<QStringList> {
        co_return QStringList{QStringLiteral("HOST_IP"), QStringLiteral("HOST_NAME")};
    };
    editor.setInputs(inputs);

    // The Backup panel's switch stores the Runner's Backup switch.
    panelButton(*page->tab(), QStringLiteral("Backup"))->click();
    // Found by its class, without a name. The null check after it matters, since the panel has
    // this switch only when it was built with a protection model or shows it for that purpose.
    auto* backup = page->tab()->panel()->findChild<RunnerBackupToggle*>();
    QVERIFY(backup);
    backup->toggle()->click();
    // The whole value is compared, so switching Backup on must also leave the other switch off.
    QCOMPARE(protection.protection(bucket.id), (RunnerProtection{true, false}));
    // Under it, whether the last backup kept the recovery key, as the account says.
    const auto protectedShown = [backup] {
        // The row is looked up on every call, so the result stays right even if new inputs replace
        // that child widget.
        return backup->findChild<QWidget*>(QStringLiteral("backupProtected"))
            ->property("backupProtected");
    };
    // Compared with QVariant(false) and not just tested for truth, because a property that was not
    // set gives an invalid QVariant, which is not equal to false.
    QCOMPARE(protectedShown(), QVariant(false));
    inputs = editor.inputs();
    inputs.backupProtected = true;
    editor.setInputs(inputs);
    // The same backup pointer is used before and after setInputs, so the new inputs have to update
    // the open switch and not build another one.
    QCOMPARE(protectedShown(), QVariant(true));

    // The Live App panel's switch is refused for the compose variables the guest named.
    panelButton(*page->tab(), QStringLiteral("Live App"))->click();
    auto* liveApp = page->tab()->panel()->findChild<RunnerLiveAppToggle*>();
    QVERIFY(liveApp);
    // The variables come from a coroutine started by opening the panel, so the switch may be
    // enabled for a moment before the answer turns it off.
    QTRY_VERIFY(!liveApp->toggle()->isEnabled());
    auto* message = liveApp->findChild<QWidget*>(QStringLiteral("blockingMessage"));
    QVERIFY(message);
    QCOMPARE(message->findChild<QLabel*>(QStringLiteral("text"))->text(),
             QStringLiteral("The docker compose file uses environment variables that can not be "
                            "used with Live App: HOST_IP, HOST_NAME"));
    // click() on a disabled Qt button does nothing, so the model must keep Live App off.
    liveApp->toggle()->click();
    QVERIFY(!protection.protection(bucket.id).liveApp);
}

void TestConfigTab::liveAppSwitchSurvivesTheAccountsAnswer()
{
    ConfigFixture f;
    BucketSummary bucket = runner(u"Shop"_qs, u"static"_qs);
    auto page = f.page(bucket);
    ConfigEditor& editor = page->editor();
    MemoryProtectionModel protection;
    // The account answers the switch at once, and the page hands the editor new inputs while the
    // switch's own signal still runs.
    protection.setOnLiveAppChange([&editor](const QString& id, bool on) {
        // Starting from the current inputs keeps the protection pointer set further down. Only the
        // activity list is replaced.
        ConfigEditorInputs changed = editor.inputs();
        changed.liveAppActivity = {u"12:00 Live App " + (on ? u"on"_qs : u"off"_qs) + u" for " +
                                   id};
        // Runs inside the click on the switch. If the editor deleted or rebuilt the switch here,
        // the rest of the switch's own handler would go on with a widget that no longer exists.
        editor.setInputs(changed);
    });
    ConfigEditorInputs inputs = editor.inputs();
    inputs.protection = &protection;
    editor.setInputs(inputs);
    panelButton(*page->tab(), QStringLiteral("Live App"))->click();
    // Kept across the click on purpose: the checks below read through this same pointer, so the
    // widget has to survive the new inputs.
    auto* liveApp = page->tab()->panel()->findChild<RunnerLiveAppToggle*>();
    QVERIFY(liveApp);
    liveApp->toggle()->click();
    QVERIFY(protection.protection(bucket.id).liveApp);
    // Waited for, because the new activity may reach the switch after the click has returned. For
    // id "b-1" and on = true the callback joins the pieces to "12:00 Live App on for b-1".
    QTRY_COMPARE(liveApp->inputs().activity,
                 QStringList{QStringLiteral("12:00 Live App on for b-1")});
    QTRY_VERIFY(liveApp->findChild<QLabel*>(QStringLiteral("lifecycleLine")));
    // The inputs that arrived during the click must not set the switch back to its earlier
    // position.
    QVERIFY(liveApp->toggle()->isChecked());
}

void TestConfigTab::configPanelRawFile()
{
    ConfigFixture f;
    BucketSummary bucket = runner(u"Shop"_qs, u"static"_qs);
    auto page = f.page(bucket);
    ConfigEditor& editor = page->editor();
    QWidget* panel = page->tab()->panel();
    auto* read = find<QPlainTextEdit>(*panel, QStringLiteral("configReadView"));
    auto* raw = find<QPlainTextEdit>(*panel, QStringLiteral("configRawEditor"));
    // No file: Read shows the form's JSON.
    QVERIFY(read->isVisible());
    QCOMPARE(read->toPlainText(), editor.jsonText());
    f.writeConfig(bucket.id, " \n");
    // The file holds nothing but a space and a line break, which counts as no file: Read goes on
    // showing the form's JSON, now with the new version in it.
    editor.setVersion(QStringLiteral("1.2.3"));
    QCOMPARE(read->toPlainText(), editor.jsonText());
    QVERIFY(read->toPlainText().contains(QStringLiteral("1.2.3")));
    f.writeConfig(bucket.id, "{\"type\": \"static\"}\n");
    // Edit loads the file; typed text is gone after Read and Edit again.
    find<QPushButton>(*panel, QStringLiteral("configEditButton"))->click();
    // The reader and the raw editor take turns: exactly one of them is on screen.
    QVERIFY(raw->isVisible() && !read->isVisible());
    QCOMPARE(raw->toPlainText(), QStringLiteral("{\"type\": \"static\"}\n"));
    QTest::keyClicks(raw, QStringLiteral("junk"));
    // Typed text reaches the editor's state at once, without Save. That is why the return through
    // Read and Edit has to load the file again to be rid of it.
    QVERIFY(editor.configFileText().contains(QStringLiteral("junk")));
    find<QPushButton>(*panel, QStringLiteral("configReadButton"))->click();
    QCOMPARE(read->toPlainText(), QStringLiteral("{\"type\": \"static\"}\n"));
    find<QPushButton>(*panel, QStringLiteral("configEditButton"))->click();
    QCOMPARE(raw->toPlainText(), QStringLiteral("{\"type\": \"static\"}\n"));
    // A broken text is refused in red.
    raw->setPlainText(QStringLiteral("{\"type\": "));
    find<QPushButton>(*panel, QStringLiteral("configSaveButton"))->click();
    auto* message = find<QLabel>(*panel, QStringLiteral("configSaveMessage"));
    QTRY_COMPARE(message->text(),
                 QStringLiteral("✕ Not valid JSON — fix the syntax before saving."));
    // Read after the message has appeared, so the save attempt is over: a refused text leaves the
    // file's bytes as they were.
    QCOMPARE(f.readConfig(bucket.id), QByteArray("{\"type\": \"static\"}\n"));
    // Revert brings the file back and clears the line.
    find<QPushButton>(*panel, QStringLiteral("configRevertButton"))->click();
    QCOMPARE(raw->toPlainText(), QStringLiteral("{\"type\": \"static\"}\n"));
    QVERIFY(!message->isVisible());
    // Saved from the keyboard as well.
    raw->setPlainText(QStringLiteral("{\"type\": \"php\"}"));
    // Qt delivers shortcuts to the active window and, depending on their scope, the focused
    // widget, so both are set before the key sequence is sent.
    QApplication::setActiveWindow(page.get());
    raw->setFocus();
    QTest::keySequence(raw, QKeySequence::Save);
    QTRY_COMPARE(message->text(), QStringLiteral("✓ Saved · Restart the Runner to apply."));
    // The bytes are written just as typed, with no line break added and no new formatting. "php"
    // is accepted although this Runner is "static": the type need not match for a save.
    QCOMPARE(f.readConfig(bucket.id), QByteArray("{\"type\": \"php\"}"));
    // The tint is worked out from the label's own palette, so the comparison does not depend on a
    // light or dark theme.
    QCOMPARE(message->palette().color(QPalette::WindowText),
             ViewStyle::tintColor(RollupTint::green, message->palette()));
}

void TestConfigTab::editsOutliveThePage()
{
    ConfigFixture f;
    const BucketSummary shop =
        f.create(QStringLiteral("Shop"), QStringLiteral("docker-compose"), RollupState::stopped);
    const BucketSummary blog =
        f.create(QStringLiteral("Blog"), QStringLiteral("nodejs"), RollupState::stopped);
    // Known bytes, so that the comparison near the end can show that none of the unsaved edits
    // reached the file.
    f.writeConfig(shop.id, R"({"type":"docker-compose","version":"1.0.0"})");
    ConfigEditorStore editors;
    ConfigFieldDef mail;
    for (const ConfigFieldDef& field : ConfigSchema::baseFields())
        if (field.key == u"mail")
            mail = field;

    // The store is handed to the page, so the editor outlives the page. This is what allows the
    // plain pointer below to be used after page.reset().
    auto page = f.page(shop, &editors);
    ConfigEditor* editor = &page->editor();
    auto* compose = find<QPlainTextEdit>(*page, QStringLiteral("compose-editor"));
    QVERIFY(compose);
    compose->setPlainText(QStringLiteral("services:\n  edited: {}\n"));
    editor->setBoolValue(mail, true);
    // Set directly on the state and not through the Edit button, which would load the file's text.
    editor->part<ConfigPanelState>().setConfigRawEdit(true);
    editor->setConfigFileText(QStringLiteral("{\"type\":\"docker-compose\",\"typed\":1}"));

    // The user moves to another Runner, then back: a new page over the same editor.
    page.reset();
    auto other = f.page(blog, &editors);
    // Another Runner gets an editor of its own, so its page cannot overwrite the edits kept for
    // the first one.
    QVERIFY(&other->editor() != editor);
    other.reset();
    page = f.page(shop, &editors);
    QCOMPARE(&page->editor(), editor);
    // The earlier compose pointer died with the first page, so the widget has to be looked up in
    // the new one before it is used.
    compose = find<QPlainTextEdit>(*page, QStringLiteral("compose-editor"));
    QCOMPARE(compose->toPlainText(), QStringLiteral("services:\n  edited: {}\n"));
    QVERIFY(editor->composeHasUnsavedEdits());
    QVERIFY(editor->boolValue(mail));
    QCOMPARE(editor->configFileText(), QStringLiteral("{\"type\":\"docker-compose\",\"typed\":1}"));
    // Nothing was written on the way.
    QCOMPARE(f.readConfig(shop.id), QByteArray(R"({"type":"docker-compose","version":"1.0.0"})"));
    // The store goes before a page that still waits for its deletion: the page lets it be.
    auto* store = new ConfigEditorStore;
    auto last = f.page(blog, store);
    // The editor goes with its store. From here on the page may only be destroyed, and its
    // destructor must not reach for the editor.
    delete store;
    last.reset();
}

void TestConfigTab::fileNotShownInThePanel()
{
    ConfigFixture f;
    BucketSummary bucket = runner(u"Shop"_qs, u"static"_qs);
    // 1100 × 1024 is 1,126,400 bytes of padding, over 1 MB whether that is counted as 1,000,000 or
    // 1,048,576. The text is still valid JSON, so its size is the one reason not to show it.
    const QByteArray big = "{\"type\":\"static\",\"pad\":\"" + QByteArray(1100 * 1024, 'x') + "\"}";
    f.writeConfig(bucket.id, big);
    // The page is built after the file is written, so the notice can be checked at once without a
    // wait.
    auto page = f.page(bucket);
    ConfigEditor& editor = page->editor();
    QWidget* panel = page->tab()->panel();
    auto* notice = find<QLabel>(*panel, QStringLiteral("configUnreadableText"));
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(), u".tovel/config.json is not shown: it is larger than 1 MB. " +
                                 ConfigEditor::configKeptText);
    QVERIFY(!find<QPlainTextEdit>(*panel, QStringLiteral("configReadView"))->isVisible());
    find<QPushButton>(*panel, QStringLiteral("configEditButton"))->click();
    auto* save = find<QPushButton>(*panel, QStringLiteral("configSaveButton"));
    // Save is off and the text is read-only, because saving here would put the editor's text in
    // place of a file the user has not seen.
    QVERIFY(!save->isEnabled());
    QVERIFY(find<QPlainTextEdit>(*panel, QStringLiteral("configRawEditor"))->isReadOnly());
    // Ctrl+S does not get past it either.
    QTest::keySequence(find<QPlainTextEdit>(*panel, QStringLiteral("configRawEditor")),
                       QKeySequence::Save);
    QCOMPARE(f.readConfig(bucket.id), big);
    // Replace File opens the text for a new file.
    find<QPushButton>(*panel, QStringLiteral("configReplaceButton"))->click();
    QVERIFY(!notice->isVisible());
    QVERIFY(save->isEnabled());
    editor.setConfigFileText(QStringLiteral("{\"type\":\"static\"}"));
    save->click();
    QTRY_COMPARE(f.readConfig(bucket.id), QByteArray("{\"type\":\"static\"}"));
}

void TestConfigTab::validateShowsTheOutcome()
{
    ConfigFixture f;
    QVERIFY(f.listening);
    const BucketSummary bucket =
        f.create(QStringLiteral("Shop"), QStringLiteral("static"), RollupState::stopped);
    auto page = f.page(bucket);
    QWidget* panel = page->tab()->panel();
    auto* line = find<QLabel>(*panel, QStringLiteral("validationMessage"));
    QVERIFY(!line->isVisible());
    page->editor().setVersion(QStringLiteral("1.0.0"));
    find<QPushButton>(*panel, QStringLiteral("validateButton"))->click();
    // A version that passes the local check goes on to the guest, so the outcome has to be waited
    // for.
    QTRY_COMPARE(line->text(), QStringLiteral("✓ valid"));
    QVERIFY(line->isVisible());
    // An edit in the form hides it.
    auto* entry = find<QLineEdit>(*page->tab()->leftColumn(), QStringLiteral("entryPoint"));
    QTest::keyClicks(entry, QStringLiteral("x"));
    QVERIFY(!line->isVisible());
    // setText() only empties the field. The keys typed next stand for the user's edit and leave
    // "one", which is not a semver version.
    find<QLineEdit>(*page, QStringLiteral("versionField"))->setText(QString());
    QTest::keyClicks(find<QLineEdit>(*page, QStringLiteral("versionField")), QStringLiteral("one"));
    // Counted after the valid run above, so the comparison at the end covers just the second
    // click.
    const int before = f.requests("POST", QStringLiteral("/config/validate"));
    find<QPushButton>(*panel, QStringLiteral("validateButton"))->click();
    // Compared without a wait: the version is refused in the editor, before a request is made, and
    // the unchanged count below confirms it.
    QCOMPARE(line->text(), QStringLiteral("✕ version must be semver (e.g. 1.0.0)"));
    QCOMPARE(line->palette().color(QPalette::WindowText), ViewStyle::failureRed());
    QCOMPARE(f.requests("POST", QStringLiteral("/config/validate")), before);
}

void TestConfigTab::deleteAsksFirst()
{
    ConfigFixture f;
    QVERIFY(f.listening);
    const BucketSummary bucket =
        f.create(QStringLiteral("Shop"), QStringLiteral("static"), RollupState::stopped);
    auto page = f.page(bucket);
    find<QPushButton>(*page, QStringLiteral("deleteButton"))->click();
    // The click returns while the dialog is still open, so the dialog must not block with exec().
    // Otherwise the test would stop inside the click, with nothing to press Cancel.
    QMessageBox* dialog = page->deleteConfirmation();
    QVERIFY(dialog);
    QCOMPARE(dialog->text(), QStringLiteral("Delete “Shop”?"));
    QCOMPARE(dialog->informativeText(), BucketConfigDetail::deleteMessage);
    find<QPushButton>(*dialog, QStringLiteral("cancelButton"))->click();
    // The dialog may be taken down later by the event loop, so its end is waited for. The second
    // click on Delete needs a new dialog.
    QTRY_VERIFY(!page->deleteConfirmation());
    QCOMPARE(f.requests("DELETE", Fixture::runnerPath(bucket.id)), 0);
    find<QPushButton>(*page, QStringLiteral("deleteButton"))->click();
    // Asked for again from the page, because dialog still points to the box that was cancelled.
    find<QPushButton>(*page->deleteConfirmation(), QStringLiteral("deleteRunnerButton"))->click();
    QTRY_COMPARE(f.deletedCalls, 1);
    QCOMPARE(f.requests("DELETE", Fixture::runnerPath(bucket.id)), 1);
}

void TestConfigTab::accountInputs()
{
    ConfigFixture f;
    BucketSummary bucket = runner(u"Shop"_qs, u"static"_qs);
    bucket.ports = {8080};
    VelmoraLink link;
    link.projectName = QStringLiteral("shop");
    link.publicURL = QStringLiteral("https://shop.example.net");
    link.connectionApplied = true;
    f.account.setLink(link);
    auto page = f.page(bucket);
    const ConfigEditor& editor = page->editor();
    // Not green: nothing, even with a link.
    QCOMPARE(editor.inputs().publicURL, std::nullopt);
    QVERIFY(!editor.inputs().velmoraConnected);
    f.account.setGreen(true);
    // The Runner's port goes in front of the host name of the link: 8080 and "shop" give
    // "8080-shop". Before the account was green the same link gave no URL at all.
    QCOMPARE(editor.inputs().publicURL, QStringLiteral("https://8080-shop.example.net"));
    QVERIFY(editor.inputs().velmoraConnected);
    QCOMPARE(editor.inputs().liveAppError, std::nullopt);
    f.account.reportAppleSignInFailure(QStringLiteral("Live App could not start"));
    QCOMPARE(editor.inputs().liveAppError, QStringLiteral("Live App could not start"));
    // Both failures come through the same report. One that is not about Live App does not appear
    // in liveAppError, and it clears the earlier text as well.
    f.account.reportAppleSignInFailure(QStringLiteral("Sign-in failed"));
    QCOMPARE(editor.inputs().liveAppError, std::nullopt);
    // The reservation goes to the account as it is.
    f.account.reservation =
        RunnerReservedPort{40001, QStringLiteral("tcp"), 8080, std::nullopt, std::nullopt};
    // waitFor runs the coroutine to its end and returns its result. The fixture's account answers
    // with the reservation set above, and its call log shows that port, protocol and name were
    // passed on unchanged.
    const RunnerReservedPort reserved = testsupport::waitFor(
        editor.inputs().onReservePort(8080, QStringLiteral("tcp"), QStringLiteral("web")));
    QCOMPARE(reserved.port, 40001);
    QVERIFY(f.account.calls.contains(QStringLiteral("reservePort 8080 tcp web")));
}

void TestConfigTab::dividerWidthIsShared()
{
    ConfigFixture f;
    BucketSummary one;
    one.id = QStringLiteral("b-1");
    one.name = QStringLiteral("One");
    BucketSummary two = one;
    // A different id gives the second page an editor of its own, so whatever the two share has to
    // come from outside the editors.
    two.id = QStringLiteral("b-2");
    auto first = f.page(one);
    auto second = f.page(two);
    auto* scroll = find<QScrollArea>(*first, QStringLiteral("leftColumnScroll"));
    QCOMPARE(scroll->width(), 320);
    // A drag in the Backup panel of one Runner moves every editor's column.
    panelButton(*first->tab(), QStringLiteral("Backup"))->click();
    auto* divider = find<ResizableDivider>(*first, QStringLiteral("leftColumnDivider"));
    // The signal is emitted directly, which gives an exact width without simulating mouse moves.
    // 500 is within the limits and is taken as it is.
    emit divider->widthChanged(500);
    QCOMPARE(scroll->width(), 500);
    QCOMPARE(find<QScrollArea>(*second, QStringLiteral("leftColumnScroll"))->width(), 500);
    QCOMPARE(f.preferences.real(ConfigEditor::leftColumnWidthKey), 500.0);
    // 50 is below the minimum, so the column stops at 280.
    emit divider->widthChanged(50);
    QCOMPARE(scroll->width(), 280);
}

void TestConfigTab::composeStacksWhenNarrow()
{
    ConfigFixture f;
    QVERIFY(f.listening);
    const BucketSummary bucket =
        f.create(QStringLiteral("Stack"), QStringLiteral("docker-compose"), RollupState::stopped);
    auto page = f.page(bucket);
    ConfigTab* tab = page->tab();
    QCOMPARE(page->editor().activePanel(), EditorPanel::compose);
    auto* scroll = find<QScrollArea>(*page, QStringLiteral("leftColumnScroll"));
    auto* divider = find<ResizableDivider>(*page, QStringLiteral("leftColumnDivider"));
    // Kept for the whole test: the left column moves between the scroll area and the stacked
    // layout, and this same widget must be visible in both.
    QWidget* lifecycle = find(*tab->leftColumn(), QStringLiteral("composePanel"));
    QVERIFY(lifecycle);

    // Narrow: the lifecycle column stands above the editor, in the panel's own column.
    // The window's minimum follows the compose panel's own (no 300 px panel minimum).
    QTRY_VERIFY(page->minimumWidth() < 560);
    // Qt does not resize a widget below its minimum. That is why the minimum is waited for first:
    // an earlier resize to 560 would leave the window wider, and the tab might not stack.
    page->resize(560, 700);
    QTRY_VERIFY(tab->isStacked());
    QVERIFY(!scroll->isVisible());
    QVERIFY(!divider->isVisible());
    QVERIFY(lifecycle->isVisible());
    QVERIFY(tab->panel()->isVisible());
    // The two widgets can have different parents, so both origins are mapped to the tab before
    // their heights are compared.
    QVERIFY(tab->leftColumn()->mapTo(tab, QPoint(0, 0)).y() <
            tab->panel()->mapTo(tab, QPoint(0, 0)).y());
    // Other panels keep the two columns (the window grows to their minimum).
    panelButton(*tab, QStringLiteral("Config"))->click();
    // Checked without a wait: choosing another panel ends the stacking at once, not after a
    // resize.
    QVERIFY(!tab->isStacked());
    QVERIFY(scroll->isVisible());
    // The scroll area must have the column back as its widget. Being visible is not enough, since
    // it could be shown empty.
    QCOMPARE(scroll->widget(), tab->leftColumn());
    panelButton(*tab, QStringLiteral("Compose"))->click();
    QTRY_VERIFY(page->minimumWidth() < 560);
    // The window grew for the Config panel, so it has to be made narrow again once the minimum has
    // dropped.
    page->resize(560, 700);
    QTRY_VERIFY(tab->isStacked());
    // Wide again: side by side.
    page->resize(1000, 700);
    QTRY_VERIFY(!tab->isStacked());
    QVERIFY(scroll->isVisible() && divider->isVisible());
    QCOMPARE(scroll->widget(), tab->leftColumn());
    QVERIFY(lifecycle->isVisible());
}

void TestConfigTab::toastOpensLogs()
{
    ConfigFixture f;
    BucketSummary bucket = runner(u"Shop"_qs);
    auto page = f.page(bucket);
    page->editor().setStatus(app::StatusKind::toast(QStringLiteral("exclamationmark.triangle.fill"),
                                                    QStringLiteral("Run failed — x"),
                                                    QStringLiteral("Logs"), QStringLiteral("red")));
    app::StatusOverlay* overlay = page->tab()->statusOverlay();
    // The overlay takes its status from the editor, so the toast set above must already be there.
    QCOMPARE(overlay->status(), page->editor().status());
    QCOMPARE(overlay->dismissAfter(), 1.5);
    auto* action = overlay->toast()->findChild<QPushButton*>();
    QVERIFY(action);
    // Clicked straight away, with no wait, so it is the action and not the timed dismissal that
    // clears the toast.
    action->click();
    QCOMPARE(f.openLogsCalls, 1);
    // The overlay cleared the toast, and with it the editor's status.
    QCOMPARE(page->editor().status(), std::nullopt);
}

QTEST_MAIN(TestConfigTab)
#include "tst_configtab.moc"
