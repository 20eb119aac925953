// The New Runner sheet as the running application shows it: opened from the sidebar's New Runner
// button over the guest simulator, driven through its widgets, with a screenshot of every step.

#include "WizardFixture.h"
#include "app/Screenshot.h"
#include "app/SidebarFixture.h"
#include "library/views/AppLibraryCards.h"
#include "library/views/AppLibraryView.h"
#include "library/views/LibraryParts.h"
#include "templates/DeployTemplateCatalog.h"
#include "wizard/NewRunnerWizard.h"
#include "wizard/views/NewRunnerSheet.h"
#include "wizard/views/TemplateInstallViews.h"
#include "wizard/views/WizardSteps.h"

#include "app/RunnerToast.h"
#include "app/views/SidebarView.h"
#include "widgets/LazyRowList.h"
#include "widgets/SymbolView.h"

#include "support/FindChild.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QSlider>
#include <QToolButton>

using sidebartest::Fixture;

namespace {

// The sheet as the composition root builds it.
SidebarView::Options wizardOptions(testsupport::ManualSleeper& sleeper)
{
    SidebarView::Options options;
    // The sidebar calls this each time it needs a sheet, and hands in its own callbacks. They are
    // passed on by position, so their order here must match the order of the wizard's callback
    // members. The cast makes the lambda return a plain QWidget pointer, not the sheet's own type.
    options.newRunnerSheet = [&sleeper](AppModel& model, const NewRunnerSheetCallbacks& callbacks) {
        NewRunnerWizard::Dependencies dependencies;
        dependencies.sleeper = &sleeper;
        return static_cast<QWidget*>(new NewRunnerSheet(NewRunnerWizard::create(
            model, {callbacks.onCreated, callbacks.onCancel, callbacks.onReservePort,
                    callbacks.onCreatedInBackground, callbacks.onFailedInBackground},
            dependencies)));
    };
    return options;
}

// The sheet with a template install behind it: preferences for the ledger and the memory
// setting, and a model server that never answers.
SidebarView::Options installOptions(testsupport::ManualSleeper& sleeper,
                                    platform::Preferences& preferences, LibraryContext library = {})
{
    SidebarView::Options options;
    // The preferences are captured by reference, so a test sees what the wizard writes and the
    // wizard sees what the test has set. The library context is copied into the lambda and from
    // there into each sheet.
    options.newRunnerSheet = [&sleeper, &preferences,
                              library](AppModel& model, const NewRunnerSheetCallbacks& callbacks) {
        NewRunnerWizard::Dependencies dependencies;
        dependencies.sleeper = &sleeper;
        dependencies.install.preferences = &preferences;
        // 8 GiB. The cast comes before the shift because 8 << 30 does not fit a 32-bit int.
        dependencies.install.physicalMemoryBytes = [] { return std::uint64_t(8) << 30; };
        // No file exists as far as the install can tell, so the model server counts as not
        // installed. Together with the refusal below, this gives the status notRunning and the
        // longer of the suggested commands.
        dependencies.install.exists = [](const QString&) { return false; };
        dependencies.install.reaches = [](QUrl) -> QCoro::Task<bool> { co_return false; };
        return static_cast<QWidget*>(new NewRunnerSheet(
            NewRunnerWizard::create(model,
                                    {callbacks.onCreated, callbacks.onCancel,
                                     callbacks.onReservePort, callbacks.onCreatedInBackground,
                                     callbacks.onFailedInBackground},
                                    dependencies),
            library));
    };
    return options;
}

using testsupport::child;

// Presses a button the way a user could: it has to exist, be visible and be enabled. A failed
// check returns from this helper only; the failure is recorded, but the calling test runs on to
// its next line.
void click(QWidget* root, const QString& name)
{
    QAbstractButton* button = child<QAbstractButton>(root, name);
    QVERIFY(button);
    QVERIFY(button->isVisible());
    QVERIFY(button->isEnabled());
    button->click();
}

// Holds the guest's delayed replies until the test lets them go.
struct HeldReplies {
    guestsim::GuestSimulator::Scheduler scheduler()
    {
        // The requested delay is ignored: an action waits for release(), however short or long its
        // delay was. A test therefore never waits out a delay in real time.
        return [this](std::chrono::milliseconds, std::function<void()> action) {
            pending.push_back(std::move(action));
        };
    }
    void release()
    {
        // The list is taken away before anything runs, because an action may schedule another one.
        // Adding to the vector while looping over it would invalidate the loop; this way the new
        // action waits for the next release().
        auto actions = std::move(pending);
        pending.clear();
        for (auto& action : actions)
            action();
    }
    std::vector<std::function<void()>> pending;
};

// Opens the sheet through the sidebar's button. The result is null when no sheet came up, which is
// why several callers check it before they go on.
QDialog* openSheet(SidebarView& view)
{
    click(&view, QStringLiteral("newRunnerButton"));
    return view.newRunnerSheet();
}

} // namespace

// Each test builds its own fixture and guest simulator, so they can run alone and in any order.
// The last two use the wizard fixture and show the sheet by itself, without a sidebar.
class TestNewRunnerSheet final : public QObject {
    Q_OBJECT
private slots:
    void folderPathFromTheSidebarServesThePage();
    void stepsAndFooter();
    void sheetFitsTheScreenAtEveryStep();
    void nameRowExplainsAndReturnCreates();
    void outsideTextsStayPlain();
    void closingDuringACreationAsks_data();
    void closingDuringACreationAsks();
    void templateInstallFaces();
    void raisedMemoryShowsInTheCatalog();
    void startProgressShowsAsABar();
    void libraryStaysPutWithOrWithoutTheDockerBanner();
};

// Follows one folder all the way: typed into the sheet, created on the guest, selected in the
// sidebar, and finally fetched over HTTP from the port the new Runner reports. The page's own text
// is compared, so a wrong folder or an empty server would show.
void TestNewRunnerSheet::folderPathFromTheSidebarServesThePage()
{
    Fixture fixture;
    testsupport::ManualSleeper sleeper;
    SidebarView& view = fixture.sidebar(wizardOptions(sleeper));
    fixture.goOnline();

    QTemporaryDir app(testsupport::scratchRoot() + u"/site-XXXXXX");
    QFile page(app.path() + u"/index.html");
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<p>served by the wizard</p>");
    page.close();

    click(&view, QStringLiteral("newRunnerButton"));
    QDialog* sheet = view.newRunnerSheet();
    QVERIFY(sheet);
    auto* wizardView = sheet->findChild<NewRunnerSheet*>();
    QVERIFY(wizardView);
    // The size depends on the step: 900 by 620 for the category cards, 760 by 560 once a folder or
    // a runtime is being chosen.
    QCOMPARE(wizardView->size(), QSize(900, 620));
    click(sheet, QStringLiteral("category-Vibe coded App"));
    QCOMPARE(wizardView->size(), QSize(760, 560));
    QLineEdit* paste = child<QLineEdit>(sheet, QStringLiteral("vibe-paste-path"));
    QVERIFY(paste);
    // The path is typed with double quotes around it, as copied paths often come. The comparison
    // after the click shows that the wizard drops them.
    QTest::keyClicks(paste, u'"' + app.path() + u'"');
    click(sheet, QStringLiteral("vibe-use-path"));
    QCOMPARE(wizardView->wizard().folderPath(), app.path());
    // The runtime step has a name field with the same object name, so the search starts at the
    // folder step's own view. The suggested name is derived from the folder as soon as it is
    // chosen.
    auto* vibe = sheet->findChild<VibeStepView*>();
    QCOMPARE(child<QLineEdit>(vibe, QStringLiteral("runner-name"))->text(),
             wizard::defaultRunnerName(app.path()));
    click(sheet, QStringLiteral("wizard-create"));

    // Created: the sheet closes and the new Runner's configuration page is selected.
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.state.showNewBucketPopover(), 10000);
    const auto selection = fixture.state.selection();
    QStringList ids = fixture.sim.runnerIds();
    QCOMPARE(ids.size(), 1);
    QCOMPARE(selection, app::SidebarSelection::bucketConfig(ids.front()));
    // The model remembers which folder the Runner came from, under the id the guest gave it.
    QCOMPARE(fixture.model.vibeSourceURL(ids.front()), app.path());

    std::optional<BucketSummary> runner;
    // The macro evaluates its expression again on every poll, so the lambda searches the current
    // list each time. It also keeps the matching entry, whose type and port are needed below, and
    // it matches only once the state is "running".
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const BucketSummary& listed : fixture.model.buckets())
                if (listed.id == ids.front() && listed.state == u"running")
                    runner = listed;
            return runner.has_value();
        }(),
        10000);
    // A folder holding nothing but an index.html is served by a static Runner.
    QCOMPARE(runner->type, QStringLiteral("static"));
    QNetworkAccessManager session;
    // Declared after the access manager, so the reply is destroyed before the manager that made
    // it.
    std::unique_ptr<QNetworkReply> reply(session.get(QNetworkRequest(
        QUrl(u"http://127.0.0.1:" + QString::number(runner->ports.front()) + u"/"))));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 5000);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(reply->readAll(), QByteArray("<p>served by the wizard</p>"));
}

// Walks through the steps in one sheet, going back between them, so it also shows what is kept
// from step to step. The order matters: the refused name "my.app" typed in the folder step is what
// keeps Create off in the runtime step later on.
void TestNewRunnerSheet::stepsAndFooter()
{
    Fixture fixture;
    testsupport::ManualSleeper sleeper;
    SidebarView& view = fixture.sidebar(wizardOptions(sleeper));
    fixture.goOnline();
    click(&view, QStringLiteral("newRunnerButton"));
    QDialog* sheet = view.newRunnerSheet();
    QVERIFY(sheet);
    auto* wizardView = sheet->findChild<NewRunnerSheet*>();
    NewRunnerWizard& wizard = wizardView->wizard();
    QCOMPARE(child<QLabel>(sheet, QStringLiteral("wizard-step-count"))->text(),
             QStringLiteral("Step 1 of 2"));
    // The first step has nowhere to go back to, so only Cancel is offered.
    QVERIFY(!child<QWidget>(sheet, QStringLiteral("wizard-back"))->isVisible());
    QVERIFY(child<QWidget>(sheet, QStringLiteral("wizard-cancel"))->isVisible());
    QCOMPARE(sheet->findChildren<QLabel*>(QStringLiteral("category-badge")).size(), 1);
    QVERIFY(apptest::saveScreenshot(*sheet, QStringLiteral("wizard-pick")));

    // Folder step: nothing chosen, so Create is off.
    click(sheet, QStringLiteral("category-Vibe coded App"));
    auto* create = child<QPushButton>(sheet, QStringLiteral("wizard-create"));
    QCOMPARE(create->text(), QStringLiteral("Create && publish")); // "&&" shows one "&"
    QVERIFY(!create->isEnabled());
    QCOMPARE(child<QLabel>(sheet, QStringLiteral("wizard-step-count"))->text(),
             QStringLiteral("Step 2 of 2"));
    QLineEdit* paste = child<QLineEdit>(sheet, QStringLiteral("vibe-paste-path"));
    QVERIFY(!child<QWidget>(sheet, QStringLiteral("vibe-use-path"))->isEnabled());
    QTest::keyClicks(paste, QStringLiteral("/no/such/folder"));
    // Return in the path field does the same as the button beside it. The path does not exist, so
    // the error sentence appears and Create stays off.
    QTest::keyClick(paste, Qt::Key_Return);
    QCOMPARE(child<QLabel>(sheet, QStringLiteral("vibe-path-error"))->text(),
             NewRunnerWizard::notAFolderText);
    QVERIFY(apptest::saveScreenshot(*sheet, QStringLiteral("wizard-folder-error")));

    QTemporaryDir app(testsupport::scratchRoot() + u"/node-XXXXXX");
    // The temporary file object closes at the end of the statement and leaves an empty
    // package.json. Its presence alone is enough for the folder to be detected as a Node.js app.
    QFile(app.path() + u"/package.json").open(QIODevice::WriteOnly);
    wizard.selectFolder(app.path());
    QVERIFY(create->isEnabled());
    // The landing page row is hidden for a Node.js app, while the mail box is offered.
    QVERIFY(!child<QWidget>(sheet, QStringLiteral("vibe-landing-page"))->isVisible());
    auto* vibe = sheet->findChild<VibeStepView*>();
    QVERIFY(child<QWidget>(vibe, QStringLiteral("new-runner-mail"))->isVisible());
    QVERIFY(child<QLabel>(sheet, QStringLiteral("vibe-detected"))
                ->text()
                .contains(QStringLiteral("detected: Node.js app")));
    QLineEdit* name = child<QLineEdit>(vibe, QStringLiteral("runner-name"));
    name->clear();
    // The dot makes the name invalid, and that alone turns Create off again although the folder is
    // fine.
    QTest::keyClicks(name, QStringLiteral("my.app"));
    QVERIFY(!create->isEnabled());
    QVERIFY(apptest::saveScreenshot(*sheet, QStringLiteral("wizard-folder")));

    // Back keeps the folder; the runtime step shares the name and the mail box.
    click(sheet, QStringLiteral("wizard-back"));
    QCOMPARE(wizard.folderPath(), app.path());
    click(sheet, QStringLiteral("category-Advanced"));
    QCOMPARE(wizardView->size(), QSize(760, 560));
    // Both step views contain fields named runner-name and new-runner-mail, so the lookups below
    // start at this view to avoid finding the folder step's copies.
    auto* advanced = sheet->findChild<AdvancedStepView*>();
    QCOMPARE(advanced->findChild<QLineEdit*>(QStringLiteral("runner-name"))->text(),
             QStringLiteral("my.app"));
    // Mail depends on the runtime: hidden while static is selected, which is the initial choice,
    // and shown after the switch to docker.
    QVERIFY(!advanced->findChild<QWidget*>(QStringLiteral("new-runner-mail"))->isVisible());
    QVERIFY(child<QPushButton>(sheet, QStringLiteral("runtime-static"))->isChecked());
    click(sheet, QStringLiteral("runtime-docker"));
    QCOMPARE(wizard.advancedType(), QStringLiteral("docker"));
    QVERIFY(advanced->findChild<QWidget*>(QStringLiteral("new-runner-mail"))->isVisible());
    QCOMPARE(create->text(), QStringLiteral("Create Runner"));
    // Still off because of the name carried over from the folder step. Setting "api" on the wizard
    // is enough to turn it on, so the button follows the wizard's state and not just typing.
    QVERIFY(!create->isEnabled());
    wizard.setName(QStringLiteral("api"));
    QVERIFY(create->isEnabled());
    QVERIFY(apptest::saveScreenshot(*sheet, QStringLiteral("wizard-runtime")));

    // Template step: the catalog with the Run note, sized from the main window.
    click(sheet, QStringLiteral("wizard-back"));
    click(sheet, QStringLiteral("category-Template"));
    // This step has no use for the footer's Create: a template is started from its row and then
    // from its options page.
    QVERIFY(!create->isVisible());
    // The catalog may arrive after the step is shown, so the list is waited for before anything is
    // compared with it.
    QTRY_VERIFY(!wizard.templates().isEmpty());
    QVERIFY(wizardView->size().width() >= 760);
    QVERIFY(apptest::saveScreenshot(*sheet, QStringLiteral("wizard-template")));
    // The app library lists the catalog; until an install is wired in, the step says plainly
    // that installing is not available and promises nothing about Run.
    auto* library = child<AppLibraryView>(sheet, QStringLiteral("template-library"));
    QVERIFY(library && library->isVisible());
    QCOMPARE(library->filtered(), wizard.templates());
    QVERIFY(child<QLabel>(sheet, QStringLiteral("template-install-unavailable"))->isVisible());
    // findChildren also returns hidden labels, so the sentence may exist in the sheet as long as
    // nobody can see it.
    for (const QLabel* label : sheet->findChildren<QLabel*>()) {
        if (label->text() == u"Run starts installation immediately.")
            QVERIFY(!label->isVisible());
    }
    // Run on a row found by searching picks that template, for the last and the first.
    const auto runOf = [library](const DeployTemplate& wanted) -> QPushButton* {
        library->setSearch(wanted.id);
        QPushButton* found = nullptr;
        const auto find = [library, &wanted, &found] {
            for (AppRow* row : library->findChildren<AppRow*>()) {
                if (row->isVisible() && row->deployTemplate().id == wanted.id)
                    found = row->findChild<QPushButton*>(QStringLiteral("library-row-run"));
            }
            return found != nullptr;
        };
        return QTest::qWaitFor(find, 5000) ? found : nullptr;
    };
    // The last template is tried first: its row is the one most likely to need the search before
    // it exists at all.
    QPushButton* runLast = runOf(wizard.templates().back());
    QVERIFY(runLast && runLast->isVisible());
    runLast->click();
    QCOMPARE(wizard.installingTemplate(), wizard.templates().back());
    click(sheet, QStringLiteral("template-options-back"));
    QPushButton* runFirst = runOf(wizard.templates().front());
    QVERIFY(runFirst && runFirst->isVisible());
    runFirst->click();
    QCOMPARE(wizard.installingTemplate(), wizard.templates().front());
    // The options page has a Back of its own, so the footer's is hidden and there is just one on
    // screen.
    QVERIFY(!child<QWidget>(sheet, QStringLiteral("wizard-back"))->isVisible());
    QVERIFY(apptest::saveScreenshot(*sheet, QStringLiteral("wizard-template-chosen")));
    click(sheet, QStringLiteral("template-options-back"));
    // Leaving the options page forgets the chosen template, so the wizard is back at the plain
    // list.
    QCOMPARE(wizard.installingTemplate(), std::nullopt);

    // A failing create shows its sentence in the footer and can be pressed again.
    guestsim::GuestSimulator::Fault fault;
    // The guest answers the next create request with a 500 and a JSON error. The text in "error"
    // is what the footer has to show.
    fault.method = "POST";
    fault.path = QStringLiteral("/poc/local/buckets");
    fault.status = 500;
    fault.body = "{\"error\":\"Disk full\"}";
    fixture.sim.addFault(fault);
    click(sheet, QStringLiteral("wizard-back"));
    click(sheet, QStringLiteral("category-Advanced"));
    click(sheet, QStringLiteral("wizard-create"));
    // The text changes within the click itself, before the guest has had a chance to answer.
    QCOMPARE(create->text(), QString::fromUtf8("Creating\u2026"));
    // Create being enabled again is the sign that the attempt is over and that a second one is
    // allowed.
    QTRY_VERIFY_WITH_TIMEOUT(create->isEnabled(), 10000);
    QVERIFY(child<QLabel>(sheet, QStringLiteral("wizard-error"))->isVisible());
    QVERIFY(child<QLabel>(sheet, QStringLiteral("wizard-error"))
                ->text()
                .contains(QStringLiteral("Disk full")));
    QVERIFY(apptest::saveScreenshot(*sheet, QStringLiteral("wizard-runtime-error")));

    // The close button ends the sheet through the window's state.
    click(sheet, QStringLiteral("wizard-close"));
    // The window's state and the view are checked separately: the first says that no sheet is
    // wanted, the second that none is left.
    QVERIFY(!fixture.state.showNewBucketPopover());
    QVERIFY(!view.newRunnerSheet());
}

void TestNewRunnerSheet::sheetFitsTheScreenAtEveryStep()
{
    Fixture fixture;
    testsupport::ManualSleeper sleeper;
    SidebarView& view = fixture.sidebar(wizardOptions(sleeper));
    fixture.goOnline();
    // A main window larger than the screen: the template step's share of it would not fit.
    QWidget big;
    // A window of 1400 by 860 on a screen of 1280 by 768, so a sheet sized from it without a limit
    // would stick out.
    big.setWindowTitle(QStringLiteral("Velmora"));
    big.resize(1400, 860);
    big.show();
    QDialog* sheet = openSheet(view);
    QVERIFY(sheet);
    NewRunnerWizard& wizard = sheet->findChild<NewRunnerSheet*>()->wizard();
    const QRect screen = sheet->screen()->availableGeometry();
    // Confirms that the screen set up in main() is really in use. On a larger one the checks below
    // would pass without proving anything.
    QCOMPARE(screen.size(), QSize(1280, 768));

    const auto placedWell = [&](const char* step) {
        const QRect frame = sheet->frameGeometry();
        QVERIFY2(screen.contains(frame), step);
        // Centred on its window where the screen lets it.
        const QPoint host = view.window()->frameGeometry().center();
        // The sheet's frame moved so that its centre meets the window's. With the frame's centre
        // at x 500 and the window's at 640, it shifts right by 140. Only when this ideal place
        // lies wholly on the screen is the sheet required to be there; otherwise staying on the
        // screen wins.
        const QRect centred(frame.topLeft() + host - frame.center(), frame.size());
        if (screen.contains(centred))
            QVERIFY2(std::abs(frame.center().x() - host.x()) <= 1, step);
        QVERIFY_SCREEN(*sheet);
    };
    // The same sheet is measured at each step, since a step changes its size and it has to be
    // placed anew each time.
    placedWell("pick");
    wizard.chooseCategory(wizard::templateTitle);
    QVERIFY(sheet->frameGeometry().width() <= 1280);
    placedWell("template");
    wizard.back();
    wizard.chooseCategory(wizard::vibeTitle);
    placedWell("folder");
    wizard.back();
    wizard.chooseCategory(wizard::advancedTitle);
    placedWell("runtime");
}

void TestNewRunnerSheet::nameRowExplainsAndReturnCreates()
{
    Fixture fixture;
    testsupport::ManualSleeper sleeper;
    SidebarView& view = fixture.sidebar(wizardOptions(sleeper));
    fixture.goOnline();
    QDialog* sheet = openSheet(view);
    click(sheet, QStringLiteral("category-Advanced"));
    auto* advanced = sheet->findChild<AdvancedStepView*>();
    // Looked up below the runtime step's view because the folder step has a field of the same
    // name.
    QLineEdit* name = child<QLineEdit>(advanced, QStringLiteral("runner-name"));
    QLabel* problem = child<QLabel>(advanced, QStringLiteral("runner-name-problem"));
    QVERIFY(!problem->isVisible()); // nothing typed yet, nothing to say

    QTest::keyClicks(name, QStringLiteral("my.app"));
    QVERIFY(problem->isVisible());
    QCOMPARE(problem->text(), QStringLiteral("A Runner name can't contain a dot (.)."));
    // The sentence and the button follow the same rule: a name that is explained as wrong cannot
    // be created either.
    QVERIFY(!child<QPushButton>(sheet, QStringLiteral("wizard-create"))->isEnabled());
    QVERIFY(apptest::saveScreenshot(*sheet, QStringLiteral("wizard-name-problem")));
    // Return does nothing while Create refuses the name.
    QTest::keyClick(name, Qt::Key_Return);
    // Return takes another way into the wizard than the button does, so a disabled button alone
    // would not prove that nothing was started.
    QVERIFY(!sheet->findChild<NewRunnerSheet*>()->wizard().creating());

    name->clear();
    QTest::keyClicks(name, QStringLiteral("api"));
    QVERIFY(!problem->isVisible());
    // With a valid name Return alone is enough, and no button is clicked. The single Runner
    // counted below shows that one key press made one request and not two.
    QTest::keyClick(name, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.state.showNewBucketPopover(), 10000);
    QCOMPARE(fixture.sim.runnerIds().size(), 1);
}

void TestNewRunnerSheet::outsideTextsStayPlain()
{
    // A folder and a guest answer that look like markup show as the characters they are.
    Fixture fixture;
    testsupport::ManualSleeper sleeper;
    SidebarView& view = fixture.sidebar(wizardOptions(sleeper));
    fixture.goOnline();
    // One folder whose name looks like an image tag and an open bold tag. There is no closing tag,
    // because its slash would split the name into two folders.
    const QString folder = testsupport::scratchRoot() + QStringLiteral("/<img src=x><b>site");
    QVERIFY(QDir().mkpath(folder));
    QDialog* sheet = openSheet(view);
    click(sheet, QStringLiteral("category-Vibe coded App"));
    NewRunnerWizard& wizard = sheet->findChild<NewRunnerSheet*>()->wizard();
    wizard.selectFolder(folder);
    QLabel* detected = child<QLabel>(sheet, QStringLiteral("vibe-detected"));
    QVERIFY(detected->text().contains(QStringLiteral("<img src=x><b>site")));
    // A QLabel left at its default guesses the format and would render such a text as markup, so
    // the plain format has to be set on the label itself.
    QCOMPARE(detected->textFormat(), Qt::PlainText);

    guestsim::GuestSimulator::Fault fault;
    fault.method = "POST";
    fault.path = QStringLiteral("/poc/local/buckets");
    fault.status = 500;
    // The same trial with a text that comes from the guest: the tags have to reach the footer
    // unchanged.
    fault.body = "{\"error\":\"<i>Disk</i> full\"}";
    fixture.sim.addFault(fault);
    // A plain name of its own, so that the request is sent and the only refusal is the guest's.
    wizard.setName(QStringLiteral("site"));
    click(sheet, QStringLiteral("wizard-create"));
    QTRY_VERIFY_WITH_TIMEOUT(!wizard.creating(), 10000);
    QVERIFY(child<QLabel>(sheet, QStringLiteral("wizard-error"))
                ->text()
                .contains(QStringLiteral("<i>Disk</i> full")));
    QVERIFY(apptest::saveScreenshot(*sheet, QStringLiteral("wizard-outside-texts")));
}

void TestNewRunnerSheet::closingDuringACreationAsks_data()
{
    QTest::addColumn<QString>("answer"); // the button pressed in the question
    QTest::addColumn<bool>("byEscape");  // closed by Escape; else by the close button
    QTest::newRow("keep going") << "wizard-keep-going" << false;
    QTest::newRow("stop and remove") << "wizard-stop-and-remove" << false;
    QTest::newRow("stay, by Escape") << "wizard-stay" << true;
}

// Closes the sheet while the guest is still holding the reply to the create request, then follows
// each of the three answers. Staying leads to the normal end with the new page selected. Keeping
// on closes the sheet and ends in a toast. Stopping closes it too and removes the Runner once it
// has been made.
void TestNewRunnerSheet::closingDuringACreationAsks()
{
    QFETCH(QString, answer);
    QFETCH(bool, byEscape);
    Fixture fixture;
    testsupport::ManualSleeper sleeper;
    SidebarView::Options options = wizardOptions(sleeper);
    QStringList toasts;
    options.showToast = [&toasts](const app::RunnerToast& toast) { toasts << toast.title(); };
    SidebarView& view = fixture.sidebar(std::move(options));
    fixture.goOnline();
    HeldReplies held;
    // Delayed replies now go to the held list. The create request gets a delay below and so lands
    // there; the five seconds themselves never pass.
    fixture.sim.setScheduler(held.scheduler());
    guestsim::GuestSimulator::Fault slow;
    slow.method = "POST";
    slow.path = QStringLiteral("/poc/local/buckets");
    slow.delay = std::chrono::seconds(5);
    slow.times = 1;
    fixture.sim.addFault(slow);

    QDialog* sheet = openSheet(view);
    auto* wizardView = sheet->findChild<NewRunnerSheet*>();
    click(sheet, QStringLiteral("category-Advanced"));
    wizardView->wizard().setName(QStringLiteral("later"));
    click(sheet, QStringLiteral("wizard-create"));
    // One held reply means that the request has reached the guest and the creation is truly under
    // way. Closing any earlier would test a different moment.
    QTRY_COMPARE(held.pending.size(), size_t(1));

    if (byEscape)
        QTest::keyClick(sheet, Qt::Key_Escape);
    else
        click(sheet, QStringLiteral("wizard-close"));
    // Neither Escape nor the close button may end the sheet at this point; they only bring up the
    // question.
    QVERIFY(view.newRunnerSheet()); // asked first
    QWidget* question = wizardView->closeQuestion();
    QVERIFY(question);
    QVERIFY(apptest::saveScreenshot(*question, QStringLiteral("wizard-close-question")));
    child<QAbstractButton>(question, answer)->click();
    // Lets the events queued by the answer run before the sheet is looked for.
    QCoreApplication::processEvents();

    if (answer == u"wizard-stay") {
        QVERIFY(view.newRunnerSheet());
        held.release();
        // The creation ends as ever: the sheet closes on the new Runner's page.
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.state.showNewBucketPopover(), 10000);
        QCOMPARE(fixture.sim.runnerIds().size(), 1);
        QCOMPARE(fixture.state.selection(),
                 app::SidebarSelection::bucketConfig(fixture.sim.runnerIds().front()));
        // The sheet itself shows the outcome here, so a toast would say it twice.
        QVERIFY(toasts.isEmpty());
        return;
    }
    // The other two answers close the sheet at once, while the reply is still held and the
    // creation unfinished.
    QVERIFY(!view.newRunnerSheet());
    // Taken after the close and before the reply, so that a later change could only come from the
    // creation ending in the background.
    const auto selectionBefore = fixture.state.selection();
    held.release();
    if (answer == u"wizard-keep-going") {
        // The toast is awaited first because it marks the end of the creation; the Runner count
        // and the selection are compared after it.
        QTRY_COMPARE_WITH_TIMEOUT(toasts, QStringList{QStringLiteral("later is ready")}, 10000);
        QCOMPARE(fixture.sim.runnerIds().size(), 1);
        QCOMPARE(fixture.state.selection(), selectionBefore); // no jump
    } else {
        // Made, then removed again.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Released on every poll, because the requests that follow the first reply may be
                // answered with a delay as well and would otherwise be held for good.
                held.release();
                // An empty list alone proves little, as it is also empty before the Runner has
                // been made. The logged DELETE request shows that a removal really took place.
                return fixture.sim.runnerIds().isEmpty() &&
                       std::any_of(fixture.sim.requests().cbegin(), fixture.sim.requests().cend(),
                                   [](const auto& r) { return r.method == "DELETE"; });
            }(),
            10000);
        // A Runner that the user chose to remove is not announced.
        QVERIFY(toasts.isEmpty());
        QCOMPARE(fixture.state.selection(), selectionBefore);
    }
}

// Written out in place of Qt's ready-made test main, because the screen has to be described before
// the application object exists.
int main(int argc, char** argv)
{
    // The smallest screen the sheet must fit: what a 1280 by 800 screen leaves below a desktop's
    // top bar.
    QTemporaryDir config;
    QFile screens(config.path() + QStringLiteral("/screens.json"));
    // Without the file the platform would fall back to a screen of its own, so the run ends here
    // with an error.
    if (!screens.open(QIODevice::WriteOnly))
        return 1;
    // A scale of 1 and equal DPI values keep one layout pixel equal to one screen pixel, so that
    // sizes in the tests can be compared as plain numbers.
    screens.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1280,
                      "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    // Closed so that the content is on disk before the platform plugin reads it.
    screens.close();
    // Qt chooses and loads its platform plugin while the application object is being constructed,
    // so setting this any later would have no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
    QApplication app(argc, argv);
    TestNewRunnerSheet test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
// Goes through the pages of a template install in one sheet: a template that can never fit, one
// that first needs more memory and a password, the progress page, the failure page, and the retry
// that succeeds. The pieces build on each other, from the 2 GB set here to the single refused
// start.
void TestNewRunnerSheet::templateInstallFaces()
{
    Fixture fixture;
    testsupport::ManualSleeper sleeper;
    // The wizard's waits end by themselves here, so polling goes on without the test having to
    // push each one.
    sleeper.setAutoAdvance(true);
    QTemporaryDir scratch(testsupport::scratchRoot() + u"/faces-XXXXXX");
    platform::Preferences preferences(scratch.path() + u"/preferences.json");
    // Less than either template below needs, so both begin on the side that is short of memory.
    preferences.setInteger(QStringLiteral("guestMemoryGB"), 2);
    SidebarView& view = fixture.sidebar(installOptions(sleeper, preferences));
    fixture.goOnline();
    qputenv("TARNWICK_HOST_DATA_DIR", QFile::encodeName(fixture.guestDataFolder()));
    // Runs at every way out, including the early return of a failed check, so the variable does
    // not leak into the tests that follow.
    const auto unset = qScopeGuard([] { qunsetenv("TARNWICK_HOST_DATA_DIR"); });
    QDialog* sheet = openSheet(view);
    QVERIFY(sheet);
    NewRunnerWizard& wizard = sheet->findChild<NewRunnerSheet*>()->wizard();
    click(sheet, QStringLiteral("category-Template"));
    // With an install wired in, the notice that stepsAndFooter() expects has to be gone.
    QVERIFY(!child<QLabel>(sheet, QStringLiteral("template-install-unavailable"))->isVisible());

    // A template that needs more than this 8 GiB computer can give (at most 6): no slider
    // offering settings hosting would cut back, the red warning, no start.
    DeployTemplate big;
    big.id = QStringLiteral("big");
    big.name = QStringLiteral("Big");
    big.compose = QStringLiteral("services: {}\n");
    // 8192 MB is 8 GB, above the 6 GB this computer can give, so no slider position would help.
    big.minMemoryMB = 8192;
    wizard.beginTemplateInstall(big);
    QVERIFY(!child<QSlider>(sheet, QStringLiteral("template-options-memory-slider"))->isVisible());
    QVERIFY(child<QLabel>(sheet, QStringLiteral("template-options-memory-warning"))
                ->text()
                .startsWith(u"This computer can't allocate enough"));
    QVERIFY(!child<QPushButton>(sheet, QStringLiteral("template-options-go"))->isEnabled());
    auto* options = sheet->findChild<TemplateOptionsView*>();
    // The compose text does not name VELMORA_HOST_GATEWAY, so there is nothing to say about a
    // model server.
    QVERIFY(options && !options->findChild<QWidget*>(QStringLiteral("host-service-row")));
    click(sheet, QStringLiteral("template-options-back"));

    // A chat app that needs 3 GB, a password, an optional extra port and the model server.
    DeployTemplate chat;
    chat.id = QStringLiteral("chat");
    chat.name = QStringLiteral("Chat");
    chat.tagline = QStringLiteral("Talk to a local model");
    // Naming VELMORA_HOST_GATEWAY in the compose text is what makes the options page ask after the
    // model server.
    chat.compose = QStringLiteral("services:\n  web:\n    image: nginx\n    ports:\n"
                                  "      - \"${VELMORA_API_PORT}:80\"\n"
                                  "    environment:\n"
                                  "      OLLAMA: http://${VELMORA_HOST_GATEWAY}:11434\n");
    chat.extraPorts = 1;
    // 3072 MB is 3 GB: more than the 2 GB set now, but within reach of the slider.
    chat.minMemoryMB = 3072;
    chat.requestFields = QList<TemplateRequestField>{
        {QStringLiteral("ADMIN_PASSWORD"), QStringLiteral("Admin password"),
         QStringLiteral("password"), true, std::nullopt}};
    wizard.beginTemplateInstall(chat);
    // The probe runs on its own and ends after the page is up. Both of its questions are answered
    // with no, hence notRunning.
    QTRY_COMPARE(wizard.hostServiceStatus(), HostOllama::Status::notRunning);
    auto* go = child<QPushButton>(sheet, QStringLiteral("template-options-go"));
    QCOMPARE(go->text(), QStringLiteral("Raise memory above to start"));
    QVERIFY(!go->isEnabled());
    auto* slider = child<QSlider>(sheet, QStringLiteral("template-options-memory-slider"));
    QVERIFY(slider->isVisible());
    QCOMPARE(slider->minimum(), 3); // the need in whole GB, up to this computer's 6
    QCOMPARE(slider->maximum(), 6);
    // From 3 the steps are 3 and 5. The value 4 lies between them and is moved up to 5, which also
    // covers the 3 GB needed.
    slider->setValue(4); // steps of 2 from the lower end
    QCOMPARE(wizard.allocatedMemoryGB(), 5);
    // Stored as soon as the slider moves, not only when the install starts.
    QCOMPARE(preferences.integer(QStringLiteral("guestMemoryGB")), 5);
    QCOMPARE(go->text(), QStringLiteral("Now go!"));
    // Still refused, and said why, until the password is given.
    auto* refusal = child<QLabel>(sheet, QStringLiteral("template-options-refusal"));
    // Memory and fields are separate conditions. The button's text already reports the memory as
    // settled, while the refusal line names the field that is still empty.
    QVERIFY(!go->isEnabled());
    QVERIFY(refusal->isVisible());
    QCOMPARE(refusal->text(), QStringLiteral("Fill in Admin password to start."));
    auto* password = child<QLineEdit>(sheet, QStringLiteral("template-field-ADMIN_PASSWORD"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QTest::keyClicks(password, QStringLiteral("pw"));
    QVERIFY(go->isEnabled());
    QVERIFY(!refusal->isVisible());
    // The address in the command is the one this fixture's guest uses. Since no program was found,
    // it is the longer form that also pulls a model.
    QCOMPARE(child<QLineEdit>(sheet, QStringLiteral("host-service-command"))->text(),
             QStringLiteral("OLLAMA_HOST=127.0.0.1 ollama serve & sleep 2; ollama pull llama3.2"));
    QVERIFY(apptest::saveScreenshot(*sheet, QStringLiteral("wizard-template-options")));
    // The model server's symbol stands beside the first line of its message.
    {
        auto* hostRow = child<QWidget>(sheet, QStringLiteral("host-service-row"));
        auto* message = child<QLabel>(sheet, QStringLiteral("host-service-message"));
        const SymbolView* symbol = nullptr;
        // Only a visible symbol that sits directly in the row counts; symbols nested deeper,
        // inside a button for instance, belong to something else.
        for (const SymbolView* candidate : hostRow->findChildren<SymbolView*>())
            if (candidate->isVisible() && candidate->parentWidget() == hostRow)
                symbol = candidate;
        QVERIFY(symbol);
        // Where the label draws its text: its lines' block placed by its alignment.
        const QRect contents = message->contentsRect();
        // The height the text needs when wrapped to the label's width, but no more than the label
        // has.
        const int textHeight =
            std::min(contents.height(), message->heightForWidth(message->width()));
        // A label taller than its text places the block by its alignment. With 40 pixels of room
        // and 20 of text, centring starts it 10 lower and bottom alignment 20 lower; with top
        // alignment it stays where it is.
        int drawnTop = contents.top();
        if (message->alignment() & Qt::AlignVCenter)
            drawnTop += (contents.height() - textHeight) / 2;
        else if (message->alignment() & Qt::AlignBottom)
            drawnTop += contents.height() - textHeight;
        // Both positions are turned into the row's coordinates, as the label and the symbol each
        // count from their own corner.
        const int lineTop = message->mapTo(hostRow, QPoint(0, drawnTop)).y();
        const int firstLineMiddle = lineTop + message->fontMetrics().height() / 2;
        const int symbolMiddle = symbol->mapTo(hostRow, symbol->rect().center()).y();
        // Allows half a line height plus one pixel. With a line of 16 pixels that is 9, so a
        // symbol level with the second line, 16 lower, would fail.
        QVERIFY2(
            std::abs(firstLineMiddle - symbolMiddle) <= message->fontMetrics().height() / 2 + 1,
            qPrintable(QString::number(firstLineMiddle) + u" vs " + QString::number(symbolMiddle)));
    }

    // Installing: the guest holds the start, then refuses it. The progress face shows one
    // status line and the footer none.
    HeldReplies replies;
    fixture.sim.setScheduler(replies.scheduler());
    guestsim::GuestSimulator::Fault refused;
    refused.method = "POST";
    refused.path = QStringLiteral("/poc/local/buckets/chat/start");
    // Any delay will do: it sends the reply through the scheduler, where the test holds it, and
    // its length does not matter.
    refused.delay = std::chrono::milliseconds(1);
    refused.status = 500;
    refused.body = R"({"error":"Image pull failed"})";
    // Only the first start is refused, so that the retry further down can succeed.
    refused.times = 1;
    fixture.sim.addFault(refused);
    click(sheet, QStringLiteral("template-options-go"));
    // A held reply shows that the install has come as far as asking the guest to start the Runner.
    QTRY_VERIFY_WITH_TIMEOUT(!replies.pending.empty(), 15000);
    QCOMPARE(wizard.installMessage(), QStringLiteral("Downloading and starting Chat\u2026"));
    QVERIFY(child<QWidget>(sheet, QStringLiteral("template-progress"))->isVisible());
    // While that start is unanswered the wizard asks for progress separately, and those answers
    // are not held up.
    QTRY_VERIFY(wizard.installProgress().has_value()); // polled while the start runs
    QCOMPARE(child<QLabel>(sheet, QStringLiteral("template-progress-status"))->text(),
             QStringLiteral("Downloading and starting Chat\u2026")); // "idle": no bar at 0
    QVERIFY(!child<QWidget>(sheet, QStringLiteral("template-progress-bar"))->isVisible());
    // The progress page already carries the status line, so the footer must not repeat it.
    QVERIFY(!child<QLabel>(sheet, QStringLiteral("wizard-progress"))->isVisible());
    QVERIFY(apptest::saveScreenshot(*sheet, QStringLiteral("wizard-template-installing")));

    replies.release();
    QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>(sheet, QStringLiteral("template-failure"))->isVisible(),
                             15000);
    // The page shows exactly the wizard's error, or nothing if there were none; the next check
    // makes sure that there is one and that the guest's reason is in it.
    QCOMPARE(child<QLabel>(sheet, QStringLiteral("template-failure-message"))->text(),
             wizard.error().value_or(QString()));
    QVERIFY(wizard.error()->contains(u"Image pull failed"));
    QVERIFY(!child<QLabel>(sheet, QStringLiteral("wizard-error"))->isVisible());
    // A failed start leaves the Runner on the guest, which is what lets the retry start it again
    // instead of installing from the beginning.
    QVERIFY(fixture.sim.runnerIds().contains(QStringLiteral("chat")));
    QVERIFY(apptest::saveScreenshot(*sheet, QStringLiteral("wizard-template-failed")));

    // Try Again starts it; the sheet closes on the Runner's configuration page.
    click(sheet, QStringLiteral("template-failure-retry"));
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.state.showNewBucketPopover(), 15000);
    QCOMPARE(fixture.state.selection(),
             app::SidebarSelection::bucketConfig(QStringLiteral("chat")));
}

void TestNewRunnerSheet::raisedMemoryShowsInTheCatalog()
{
    Fixture fixture;
    testsupport::ManualSleeper sleeper;
    QTemporaryDir scratch(testsupport::scratchRoot() + u"/memory-XXXXXX");
    platform::Preferences preferences(scratch.path() + u"/preferences.json");
    preferences.setInteger(QStringLiteral("guestMemoryGB"), 2);
    LibraryContext library;
    // Read from the preferences at every call and not stored, so a change made on the options page
    // is there when the library asks again. The 4 stands in when nothing has been set.
    library.allocatedMemoryGB = [&preferences] {
        return int(preferences.integer(QStringLiteral("guestMemoryGB")).value_or(4));
    };
    SidebarView& view = fixture.sidebar(installOptions(sleeper, preferences, library));
    fixture.goOnline();
    QDialog* sheet = openSheet(view);
    QVERIFY(sheet);
    NewRunnerWizard& wizard = sheet->findChild<NewRunnerSheet*>()->wizard();
    click(sheet, QStringLiteral("category-Template"));
    auto* browser = child<AppLibraryView>(sheet, QStringLiteral("template-library"));
    browser->setSearch(QStringLiteral("minecraft"));
    // Tells three cases apart: no value while the row is not shown yet, otherwise whether it is
    // blocked. Without the first, a row that has not been built would pass for one that is free.
    const auto minecraftBlocked = [&]() -> std::optional<bool> {
        for (const AppRow* row : browser->findChildren<AppRow*>()) {
            if (row->isVisible() && row->deployTemplate().id == u"minecraft")
                return row->blocked();
        }
        return std::nullopt;
    };
    QCOMPARE(child<LibraryParts::Pill>(browser, QStringLiteral("library-memory"))->text(),
             QStringLiteral("Memory 2 GB"));
    // Waited for, since the row appears only some time after the search text has changed.
    QTRY_COMPARE(minecraftBlocked(), std::optional(true)); // needs 3 GB

    // Raised on the options page, then back: the library counts the new memory.
    for (const DeployTemplate& each : wizard.templates()) {
        if (each.id == u"minecraft")
            wizard.beginTemplateInstall(each);
    }
    auto* slider = child<QSlider>(sheet, QStringLiteral("template-options-memory-slider"));
    // The top end depends on the computer's memory and the slider's steps, so the test does not
    // fix a number. At least 4 is enough here, as the template needs 3.
    slider->setValue(slider->maximum());
    QVERIFY(wizard.allocatedMemoryGB() >= 4);
    click(sheet, QStringLiteral("template-options-back"));
    QVERIFY(browser->isVisible());
    // Compared with the wizard's own value, so the text holds wherever the slider came to rest.
    QCOMPARE(child<LibraryParts::Pill>(browser, QStringLiteral("library-memory"))->text(),
             u"Memory "_qs + QString::number(wizard.allocatedMemoryGB()) + u" GB"_qs);
    QTRY_COMPARE(minecraftBlocked(), std::optional(false));
}

void TestNewRunnerSheet::startProgressShowsAsABar()
{
    // The guest's start stages wait for the test: the first one stands while the sheet shows.
    guestsim::Options options;
    options.dockerInstalled = true;
    // Each stage takes a second on the simulator's clock, which the test moves by hand. Real time
    // alone does not carry the start past its first stage.
    options.stepDelay = std::chrono::seconds(1);
    wizardtest::WizardFixture f(options);
    f.sleeper.setAutoAdvance(true);
    QTemporaryDir scratch(testsupport::scratchRoot() + u"/bar-XXXXXX");
    platform::Preferences preferences(scratch.path() + u"/preferences.json");
    f.dependencies.install.preferences = &preferences;
    // Shown without a sidebar, on the fixture's model and callbacks. It is declared after the
    // fixture and so destroyed before the model it works on.
    NewRunnerSheet sheet(NewRunnerWizard::create(*f.model, f.callbacks, f.dependencies));
    NewRunnerWizard& wizard = sheet.wizard();
    sheet.show();
    wizard.chooseCategory(wizard::templateTitle);
    const QList<DeployTemplate> catalog = DeployTemplateCatalog::bundled();
    const auto nginx = std::find_if(catalog.begin(), catalog.end(), [](const DeployTemplate& t) {
        return t.id == u"nginx";
    });
    // Checked first, because the iterator is dereferenced in the next line.
    QVERIFY(nginx != catalog.end());
    wizard.beginTemplateInstall(*nginx);
    wizard.confirmTemplateInstall();
    // The progress is empty until the first poll has been answered, so its presence is tested
    // before its stage is read.
    QTRY_VERIFY_WITH_TIMEOUT(wizard.installProgress() &&
                                 wizard.installProgress()->stage == u"preparing",
                             15000);
    auto* bar = child<QProgressBar>(&sheet, QStringLiteral("template-progress-bar"));
    QVERIFY(bar->isVisible());
    // Unlike the idle state in templateInstallFaces(), a known stage shows the bar, here at 5 for
    // "preparing".
    QCOMPARE(bar->value(), 5);
    QCOMPARE(child<QLabel>(&sheet, QStringLiteral("template-progress-status"))->text(),
             wizard.installProgress()->stageLabel());
    QVERIFY(apptest::saveScreenshot(sheet, QStringLiteral("wizard-template-progress")));
    // Lets all the remaining stages pass at once, after which the install ends and reports one
    // created Runner.
    f.guest.clock.runAll();
    QTRY_COMPARE_WITH_TIMEOUT(f.created.size(), 1, 15000);
}

// The banner of a Docker runtime install comes and goes while the user picks a template: the
// rows under it never move (a click would land on another row).
void TestNewRunnerSheet::libraryStaysPutWithOrWithoutTheDockerBanner()
{
    // Measures how far down the library begins, for a guest with or without Docker. Failures come
    // back as an empty value, because the QVERIFY macros use a plain return, which does not fit a
    // function with a result.
    const auto libraryTop = [](bool dockerInstalled) -> std::optional<int> {
        guestsim::Options options;
        options.dockerInstalled = dockerInstalled;
        wizardtest::WizardFixture f(options);
        f.sleeper.setAutoAdvance(true);
        NewRunnerSheet sheet(NewRunnerWizard::create(*f.model, f.callbacks, f.dependencies));
        NewRunnerWizard& wizard = sheet.wizard();
        sheet.show();
        wizard.chooseCategory(wizard::templateTitle);
        // Until the guest has said whether Docker is there, a hidden banner would mean nothing.
        if (!QTest::qWaitFor([&wizard] { return wizard.dockerRuntime().has_value(); }, 15000))
            return std::nullopt;
        auto* banner = sheet.findChild<QLabel*>(QStringLiteral("docker-runtime-banner"));
        // Equal values are the wrong case both ways: shown although Docker is installed, or hidden
        // although it is not.
        if (!banner || banner->isVisible() == dockerInstalled)
            return std::nullopt; // the banner shows exactly while Docker is not installed
        auto* library = sheet.findChild<AppLibraryView*>(QStringLiteral("template-library"));
        // Lets a pending layout run, so the position measured is the final one.
        QCoreApplication::processEvents();
        // Taken relative to the sheet, so the place of the window on the screen plays no part.
        return library ? std::optional(library->mapTo(&sheet, QPoint()).y()) : std::nullopt;
    };
    const std::optional<int> withBanner = libraryTop(false);
    const std::optional<int> without = libraryTop(true);
    // Both have to hold a number before they are read; an empty one means that the setup or the
    // banner itself went wrong, not that the rows moved.
    QVERIFY(withBanner && without);
    QCOMPARE(*withBanner, *without);
}

#include "tst_newrunnersheet.moc"
