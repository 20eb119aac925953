// The New Runner sheet as the running application shows it: opened from the sidebar's New Runner
// button over the guest simulator, driven through its widgets, with a screenshot of every step.

#include "app/Screenshot.h"
#include "app/SidebarFixture.h"
#include "wizard/NewRunnerWizard.h"
#include "library/views/AppLibraryView.h"
#include "wizard/views/NewRunnerSheet.h"
#include "wizard/views/WizardSteps.h"

#include "app/views/LazyRowList.h"
#include "app/views/SidebarView.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using sidebartest::Fixture;

namespace {

// The sheet as the composition root builds it.
SidebarView::Options wizardOptions(testsupport::ManualSleeper& sleeper)
{
    SidebarView::Options options;
    options.newRunnerSheet = [&sleeper](AppModel& model, const NewRunnerSheetCallbacks& callbacks) {
        NewRunnerWizard::Dependencies dependencies;
        dependencies.sleeper = &sleeper;
        return static_cast<QWidget*>(new NewRunnerSheet(NewRunnerWizard::create(
            model, {callbacks.onCreated, callbacks.onCancel, callbacks.onReservePort},
            dependencies)));
    };
    return options;
}

template <typename T> T* child(QWidget* root, const QString& name)
{
    T* found = root->findChild<T*>(name);
    if (!found)
        qWarning("no child %s", qPrintable(name));
    return found;
}

void click(QWidget* root, const QString& name)
{
    QAbstractButton* button = child<QAbstractButton>(root, name);
    QVERIFY(button);
    QVERIFY(button->isVisible());
    QVERIFY(button->isEnabled());
    button->click();
}

} // namespace

class TestNewRunnerSheet final : public QObject {
    Q_OBJECT
private slots:
    void folderPathFromTheSidebarServesThePage();
    void stepsAndFooter();
};

void TestNewRunnerSheet::folderPathFromTheSidebarServesThePage()
{
    Fixture fixture;
    testsupport::ManualSleeper sleeper;
    SidebarView& view = fixture.sidebar(wizardOptions(sleeper));
    fixture.goOnline();
    qputenv("TARNWICK_HOST_DATA_DIR", QFile::encodeName(fixture.guestDataFolder()));
    const auto unset = qScopeGuard([] { qunsetenv("TARNWICK_HOST_DATA_DIR"); });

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
    QCOMPARE(wizardView->size(), QSize(900, 620));
    click(sheet, QStringLiteral("category-Vibe coded App"));
    QCOMPARE(wizardView->size(), QSize(760, 560));
    QLineEdit* paste = child<QLineEdit>(sheet, QStringLiteral("vibe-paste-path"));
    QVERIFY(paste);
    QTest::keyClicks(paste, u'"' + app.path() + u'"');
    click(sheet, QStringLiteral("vibe-use-path"));
    QCOMPARE(wizardView->wizard().folderPath(), app.path());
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
    QCOMPARE(fixture.model.vibeSourceURL(ids.front()), app.path());

    std::optional<BucketSummary> runner;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const BucketSummary& listed : fixture.model.buckets())
                if (listed.id == ids.front() && listed.state == u"running")
                    runner = listed;
            return runner.has_value();
        }(),
        10000);
    QCOMPARE(runner->type, QStringLiteral("static"));
    QNetworkAccessManager session;
    std::unique_ptr<QNetworkReply> reply(session.get(QNetworkRequest(
        QUrl(u"http://127.0.0.1:" + QString::number(runner->ports.front()) + u"/"))));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 5000);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(reply->readAll(), QByteArray("<p>served by the wizard</p>"));
}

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
    QVERIFY(!child<QWidget>(sheet, QStringLiteral("wizard-back"))->isVisible());
    QVERIFY(child<QWidget>(sheet, QStringLiteral("wizard-cancel"))->isVisible());
    QCOMPARE(sheet->findChildren<QLabel*>(QStringLiteral("category-badge")).size(), 1);
    QVERIFY(apptest::saveScreenshot(*wizardView, QStringLiteral("wizard-pick")));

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
    QTest::keyClick(paste, Qt::Key_Return);
    QCOMPARE(child<QLabel>(sheet, QStringLiteral("vibe-path-error"))->text(),
             NewRunnerWizard::notAFolderText);
    QVERIFY(apptest::saveScreenshot(*wizardView, QStringLiteral("wizard-folder-error")));

    QTemporaryDir app(testsupport::scratchRoot() + u"/node-XXXXXX");
    QFile(app.path() + u"/package.json").open(QIODevice::WriteOnly);
    wizard.selectFolder(app.path());
    QVERIFY(create->isEnabled());
    QVERIFY(!child<QWidget>(sheet, QStringLiteral("vibe-landing-page"))->isVisible());
    auto* vibe = sheet->findChild<VibeStepView*>();
    QVERIFY(child<QWidget>(vibe, QStringLiteral("new-runner-mail"))->isVisible());
    QVERIFY(child<QLabel>(sheet, QStringLiteral("vibe-detected"))
                ->text()
                .contains(QStringLiteral("detected: Node.js app")));
    QLineEdit* name = child<QLineEdit>(vibe, QStringLiteral("runner-name"));
    name->clear();
    QTest::keyClicks(name, QStringLiteral("my.app"));
    QVERIFY(!create->isEnabled());
    QVERIFY(apptest::saveScreenshot(*wizardView, QStringLiteral("wizard-folder")));

    // Back keeps the folder; the runtime step shares the name and the mail box.
    click(sheet, QStringLiteral("wizard-back"));
    QCOMPARE(wizard.folderPath(), app.path());
    click(sheet, QStringLiteral("category-Advanced"));
    QCOMPARE(wizardView->size(), QSize(760, 560));
    auto* advanced = sheet->findChild<AdvancedStepView*>();
    QCOMPARE(advanced->findChild<QLineEdit*>(QStringLiteral("runner-name"))->text(),
             QStringLiteral("my.app"));
    QVERIFY(!advanced->findChild<QWidget*>(QStringLiteral("new-runner-mail"))->isVisible());
    QVERIFY(child<QPushButton>(sheet, QStringLiteral("runtime-static"))->isChecked());
    click(sheet, QStringLiteral("runtime-docker"));
    QCOMPARE(wizard.advancedType(), QStringLiteral("docker"));
    QVERIFY(advanced->findChild<QWidget*>(QStringLiteral("new-runner-mail"))->isVisible());
    QCOMPARE(create->text(), QStringLiteral("Create Runner"));
    QVERIFY(!create->isEnabled());
    wizard.setName(QStringLiteral("api"));
    QVERIFY(create->isEnabled());
    QVERIFY(apptest::saveScreenshot(*wizardView, QStringLiteral("wizard-runtime")));

    // Template step: the catalog with the Run note, sized from the main window.
    click(sheet, QStringLiteral("wizard-back"));
    click(sheet, QStringLiteral("category-Template"));
    QVERIFY(!create->isVisible());
    QTRY_VERIFY(!wizard.templates().isEmpty());
    QVERIFY(wizardView->size().width() >= 760);
    QVERIFY(apptest::saveScreenshot(*wizardView, QStringLiteral("wizard-template")));
    // The app library lists the catalog; until an install is wired in, the step says plainly
    // that installing is not available and promises nothing about Run.
    auto* library = child<AppLibraryView>(sheet, QStringLiteral("template-library"));
    QVERIFY(library && library->isVisible());
    QCOMPARE(library->filtered(), wizard.templates());
    QVERIFY(child<QLabel>(sheet, QStringLiteral("template-install-unavailable"))->isVisible());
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
    QPushButton* runLast = runOf(wizard.templates().back());
    QVERIFY(runLast && runLast->isVisible());
    runLast->click();
    QCOMPARE(wizard.installingTemplate(), wizard.templates().back());
    click(sheet, QStringLiteral("template-back-to-catalog"));
    QPushButton* runFirst = runOf(wizard.templates().front());
    QVERIFY(runFirst && runFirst->isVisible());
    runFirst->click();
    QCOMPARE(wizard.installingTemplate(), wizard.templates().front());
    QVERIFY(!child<QWidget>(sheet, QStringLiteral("wizard-back"))->isVisible());
    QVERIFY(apptest::saveScreenshot(*wizardView, QStringLiteral("wizard-template-chosen")));
    click(sheet, QStringLiteral("template-back-to-catalog"));
    QCOMPARE(wizard.installingTemplate(), std::nullopt);

    // A failing create shows its sentence in the footer and can be pressed again.
    guestsim::GuestSimulator::Fault fault;
    fault.method = "POST";
    fault.path = QStringLiteral("/poc/local/buckets");
    fault.status = 500;
    fault.body = "{\"error\":\"Disk full\"}";
    fixture.sim.addFault(fault);
    click(sheet, QStringLiteral("wizard-back"));
    click(sheet, QStringLiteral("category-Advanced"));
    click(sheet, QStringLiteral("wizard-create"));
    QCOMPARE(create->text(), QString::fromUtf8("Creating\u2026"));
    QTRY_VERIFY_WITH_TIMEOUT(create->isEnabled(), 10000);
    QVERIFY(child<QLabel>(sheet, QStringLiteral("wizard-error"))->isVisible());
    QVERIFY(child<QLabel>(sheet, QStringLiteral("wizard-error"))
                ->text()
                .contains(QStringLiteral("Disk full")));
    QVERIFY(apptest::saveScreenshot(*wizardView, QStringLiteral("wizard-runtime-error")));

    // The close button ends the sheet through the window's state.
    click(sheet, QStringLiteral("wizard-close"));
    QVERIFY(!fixture.state.showNewBucketPopover());
    QVERIFY(!view.newRunnerSheet());
}

QTEST_MAIN(TestNewRunnerSheet)
#include "tst_newrunnersheet.moc"
