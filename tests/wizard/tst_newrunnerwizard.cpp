// The New Runner wizard's paths against the guest simulator: a folder becomes a started static
// Runner that serves its files, a runtime becomes an empty Runner, failures undo what they made.

#include "WizardFixture.h"
#include "templates/DeployTemplateCatalog.h"

#include "support/WaitFor.h"

#include <QNetworkAccessManager>
#include <QTest>

using namespace wizardtest;

namespace {

// Makes "My Site" under root and returns its path. The capitals and the space give name derivation
// something to change, and the folder's own .tovel/config.json has contents that can be told apart
// from the guest's. There are three files, and also three entries at the top level: index.html,
// css and .tovel.
QString appFolder(const QString& root)
{
    const QString folder = root + QStringLiteral("/My Site");
    writeFile(folder + u"/index.html", "<h1>Hello from the folder</h1>");
    writeFile(folder + u"/css/site.css", "body{}");
    writeFile(folder + u"/.tovel/config.json", "{\"mine\":true}");
    return folder;
}

} // namespace

// Each test builds its own WizardFixture, so request counts, callbacks and clocks start anew for
// each data row. Faults and callbacks are put in place before make() and before the wizard acts.
// Work then runs through the event loop, so results are awaited with QTRY macros, while plain
// QCOMPARE marks what must already hold at that moment.
class TestNewRunnerWizard final : public QObject {
    Q_OBJECT
private slots:
    void folderBecomesAServedStaticRunner();
    void failedCopyRemovesTheRunnerAndLeavesTheFolder();
    void guestRefusalsReadAsSentences_data();
    void guestRefusalsReadAsSentences();
    void runtimeRunners_data();
    void runtimeRunners();
    void creationOutlivesTheSheet();
    void folderChoice();
    void lostReplyLooksTheRunnerUp_data();
    void lostReplyLooksTheRunnerUp();
    void closingDuringACreation_data();
    void closingDuringACreation();
    void closedSheetLeavesTheCreationToTheBackground_data();
    void closedSheetLeavesTheCreationToTheBackground();
    void dataFolderIsRefused_data();
    void dataFolderIsRefused();
    void categoriesAndBack();
    void dockerPreparation_data();
    void dockerPreparation();
    void retryAfterAFailedInstall();
    void catalogShowsAtOnce();
};

// Follows the folder path from end to end: the choice yields name and type, the create gives an
// id, the files land under that id, and the started Runner serves them over HTTP.
void TestNewRunnerWizard::folderBecomesAServedStaticRunner()
{
    WizardFixture f;
    QTemporaryDir scratch(testsupport::scratchRoot() + u"/app-XXXXXX");
    const QString folder = appFolder(scratch.path());
    NewRunnerWizard& wizard = f.make();

    wizard.selectFolder(folder);
    // Derived from the last part of the path: "My Site" is lower-cased and its space becomes a
    // hyphen.
    QCOMPARE(wizard.name(), QStringLiteral("my-site"));
    QCOMPARE(wizard.detectedType(), QStringLiteral("static"));
    QCOMPARE(wizard.fileCount(), 3);
    QVERIFY(wizard.nameValid());
    wizard.createVibe();
    wizard.createVibe(); // a second press while creating starts nothing
    QVERIFY(wizard.creating());
    QTRY_COMPARE_WITH_TIMEOUT(f.created.size(), 1, 10000);
    // A single entry shows that the second press sent no create of its own. The folder path sends
    // "{}" here, where an empty Runner without mail is recorded as "none".
    QCOMPARE(f.createRuntimes(), QStringList{QStringLiteral("{}")});
    const QString id = f.created.front();
    // On success with the sheet still open, creating() stays true, so a wait for it to drop would
    // time out here. That is why the wait above is on f.created.
    QVERIFY(wizard.creating()); // the main window closes the sheet
    QCOMPARE(wizard.error(), std::nullopt);

    const QString runnerFolder = f.guest.dataFolder() + u"/buckets/" + id;
    QCOMPARE(fileContents(runnerFolder + u"/index.html"),
             QByteArray("<h1>Hello from the folder</h1>"));
    QCOMPARE(fileContents(runnerFolder + u"/css/site.css"), QByteArray("body{}"));
    // The guest's configuration stays; the folder's own ".tovel" is not copied.
    QVERIFY(fileContents(runnerFolder + u"/.tovel/config.json") != QByteArray("{\"mine\":true}"));
    // The model remembers which folder the Runner came from; a Runner made without a folder has no
    // such entry.
    QCOMPARE(f.model->vibeSourceURL(id), folder);

    // Having an id does not yet mean the Runner is running, so the state gets its own wait.
    // listed() is tested first because its result may be empty and must not be dereferenced then.
    QTRY_VERIFY_WITH_TIMEOUT(f.listed(id) && f.listed(id)->state == u"running", 10000);
    const BucketSummary runner = *f.listed(id);
    QCOMPARE(runner.type, QStringLiteral("static"));
    QCOMPARE(runner.name, QStringLiteral("my-site"));
    // Must come before ports.front() below, which needs a list that is not empty; a failed QVERIFY
    // leaves the test.
    QVERIFY(!runner.ports.isEmpty());
    const auto [status, body] = simtest::httpGet(
        f.guest.session, QUrl(u"http://127.0.0.1:" + QString::number(runner.ports.front()) + u'/'));
    QCOMPARE(status, 200);
    QCOMPARE(body, QByteArray("<h1>Hello from the folder</h1>"));
}

// Covers the undo: the create succeeds, the copy fails, and the wizard deletes the Runner it has
// just made without touching the source folder.
void TestNewRunnerWizard::failedCopyRemovesTheRunnerAndLeavesTheFolder()
{
    WizardFixture f;
    QTemporaryDir scratch(testsupport::scratchRoot() + u"/app-XXXXXX");
    const QString folder = appFolder(scratch.path());
    // A data folder that cannot hold Runner folders: the copy fails after the create.
    const QString blocked = scratch.path() + u"/not-a-folder";
    writeFile(blocked, "file");
    // The path now names a plain file, so no directory can be made below it.
    f.sourceFolders.data->setPath(blocked);
    NewRunnerWizard& wizard = f.make();
    wizard.selectFolder(folder);
    wizard.createVibe();
    QTRY_VERIFY_WITH_TIMEOUT(!wizard.creating(), 10000);

    // The error is optional, so its presence is checked before the dereferences that follow.
    QVERIFY(wizard.error());
    QVERIFY2(wizard.error()->startsWith(QString::fromUtf8(
                 "Couldn't copy your app's files \u2014 the Runner was removed. (")),
             qPrintable(*wizard.error()));
    // Only the sentence and its closing bracket are fixed; the reason between the brackets is left
    // open.
    QVERIFY(wizard.error()->endsWith(u')'));
    QVERIFY(f.created.isEmpty());
    // Read together with the empty runnerIds() below: one create did go out, so the guest has no
    // Runner because it was removed, not because none was requested.
    QCOMPARE(f.requestCount("POST", QStringLiteral("/poc/local/buckets")), 1);
    QVERIFY(f.guest.sim.runnerIds().isEmpty());
    // The chosen folder is as it was, and still chosen.
    QCOMPARE(fileContents(folder + u"/index.html"), QByteArray("<h1>Hello from the folder</h1>"));
    QCOMPARE(fileContents(folder + u"/.tovel/config.json"), QByteArray("{\"mine\":true}"));
    // QDir::Hidden is needed to count .tovel: index.html, css and .tovel make three, and without
    // the flag a system that hides dot names would give two.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
             3);
    QCOMPARE(wizard.folderPath(), folder);
}

// One row for each way a refusal becomes text: a fixed sentence for the status, a sentence built
// with the name, and the guest's own error passed on unchanged.
void TestNewRunnerWizard::guestRefusalsReadAsSentences_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("access refused")
        << 403 << QByteArray("{}") << "shop"
        << QString::fromUtf8("Ostrel's local access key doesn't match \u2014 quit and reopen "
                             "Velmora, then try again.");
    // Status 409 with a name that contains "403". Code that searched the reply text for a status
    // number would choose the access key sentence from the row above.
    QTest::newRow("taken name holding 403")
        << 409 << QByteArray("{\"error\":\"Bucket name already exists\",\"name\":\"app403\"}")
        << "app403"
        << QString::fromUtf8("A Runner named \u201capp403\u201d already exists \u2014 pick "
                             "another name.");
    QTest::newRow("guest's own words") << 500 << QByteArray("{\"error\":\"Disk full\"}") << "shop"
                                       << "Disk full";
}

// Takes the advanced path because it needs no folder. The fault answers the create with the row's
// status and body.
void TestNewRunnerWizard::guestRefusalsReadAsSentences()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    WizardFixture f;
    guestsim::GuestSimulator::Fault fault;
    fault.method = "POST";
    fault.path = QStringLiteral("/poc/local/buckets");
    fault.status = status;
    fault.body = body;
    f.guest.sim.addFault(fault);
    NewRunnerWizard& wizard = f.make();
    wizard.chooseCategory(wizard::advancedTitle);
    wizard.setName(name);
    wizard.createAdvanced();
    // A refusal ends the creation, so here creating() does drop, unlike after a success with the
    // sheet open.
    QTRY_VERIFY_WITH_TIMEOUT(!wizard.creating(), 10000);
    // The placeholder makes a missing error show up as a readable mismatch instead of a
    // dereference of an empty optional.
    QCOMPARE(wizard.error().value_or(QStringLiteral("<none>")), expected);
    QVERIFY(f.created.isEmpty());
    // The step keeps what was chosen, so Create can be pressed again.
    QCOMPARE(wizard.name(), name);
    QCOMPARE(wizard.step(), NewRunnerWizard::Step::advanced);
}

// Two rows for each runtime option, with mail on and off. The last column is what the create
// request must carry as its runtime.
void TestNewRunnerWizard::runtimeRunners_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("mail");
    QTest::addColumn<QString>("runtime");
    const QString mail = QStringLiteral("{\"mail\":{\"enabled\":true,\"genericEnv\":false}}");
    for (const wizard::RuntimeOption& option : wizard::runtimeOptions()) {
        // A static Runner gets no mail setting even when mail is switched on, so both of its rows
        // expect "none".
        const bool isStatic = option.id == u"static";
        QTest::addRow("%s with mail", qPrintable(option.id))
            << option.id << true << (isStatic ? QStringLiteral("none") : mail);
        QTest::addRow("%s without mail", qPrintable(option.id))
            << option.id << false << QStringLiteral("none");
    }
}

void TestNewRunnerWizard::runtimeRunners()
{
    QFETCH(QString, type);
    QFETCH(bool, mail);
    QFETCH(QString, runtime);
    WizardFixture f;
    NewRunnerWizard& wizard = f.make();
    wizard.chooseCategory(QStringLiteral("Anything else"));
    QCOMPARE(wizard.step(), NewRunnerWizard::Step::advanced);
    QCOMPARE(wizard.advancedType(), QStringLiteral("static"));
    // Mail is set while the type is still the preset static, and the type changes afterwards. The
    // rows with mail therefore also prove that the setting survives the change of type and is
    // dropped only when the final type is static.
    wizard.setMailEnabled(mail);
    wizard.setAdvancedType(type);
    // The spaces around the name are trimmed before the request: "  svc " is listed as "svc"
    // below.
    wizard.setName(QStringLiteral("  svc "));
    wizard.createAdvanced();
    QTRY_COMPARE_WITH_TIMEOUT(f.created.size(), 1, 10000);
    QCOMPARE(f.createRuntimes(), QStringList{runtime});
    // There is no wait here: by the time the wizard reports the Runner as created, the model must
    // already list it.
    const std::optional<BucketSummary> runner = f.listed(f.created.front());
    QVERIFY(runner);
    QCOMPARE(runner->type, type);
    QCOMPARE(runner->name, QStringLiteral("svc"));
    // Nothing is copied or started for an empty Runner.
    QCOMPARE(f.requestCount("POST", u"/poc/local/buckets/" + runner->id + u"/start"), 0);
    QVERIFY(!f.model->vibeSourceURL(runner->id));
}

// Checks lifetime as well as reporting: a running creation keeps the wizard alive after its owner
// lets go, and releases it once it has ended.
void TestNewRunnerWizard::creationOutlivesTheSheet()
{
    WizardFixture f;
    // Finished after the sheet went, the Runner is told as made in the background (a toast),
    // never handed to the sheet's presenter to open.
    QStringList background;
    f.callbacks.onCreatedInBackground = [&background](const QString& id, const QString&) {
        background.append(id);
    };
    // The delayed request stays pending on the simulator's clock until runAll(), so the sheet can
    // be closed while the create is surely unfinished, whatever the speed of the machine.
    guestsim::GuestSimulator::Fault slow;
    slow.method = "POST";
    slow.path = QStringLiteral("/poc/local/buckets");
    slow.delay = std::chrono::milliseconds(200);
    slow.times = 1;
    f.guest.sim.addFault(slow);
    NewRunnerWizard& wizard = f.make();
    wizard.sheetShown(QSizeF(1000, 700));
    wizard.chooseCategory(wizard::advancedTitle);
    wizard.setName(QStringLiteral("later"));
    wizard.createAdvanced();
    // The sheet goes: only the creation holds the wizard now.
    const QPointer<NewRunnerWizard> alive(&wizard);
    wizard.sheetClosed();
    f.wizard.reset();
    QVERIFY(alive);
    // One pending entry means the create has reached the simulator and is being held there.
    // Without this wait, runAll() could run before there was anything to release.
    QTRY_COMPARE(f.guest.clock.pending(), 1);
    QVERIFY(background.isEmpty());
    f.guest.clock.runAll();
    QTRY_COMPARE_WITH_TIMEOUT(background.size(), 1, 10000);
    QVERIFY(f.created.isEmpty());
    // Destruction may come a little after the callback, when the creation lets go of its hold, so
    // it is awaited. A wizard that stayed alive would fail here.
    QTRY_VERIFY(!alive);
    QVERIFY(f.listed(background.front()));
}

// The parts build on each other: each starts with the folder and name left by the one before, so
// their order matters.
void TestNewRunnerWizard::folderChoice()
{
    WizardFixture f;
    NewRunnerWizard& wizard = f.make();
    // The home folder must not yet hold other-link, because QFile::link() further down fails when
    // the name is taken.
    const QString home = QDir::homePath();
    writeFile(home + u"/Sites/my app/package.json", "{}");
    writeFile(home + u"/Sites/my app/page.html", "x");
    writeFile(home + u"/Sites/other/only.html", "x");

    // The outer spaces and one pair of quotes are stripped and "~" becomes the home folder, so the
    // text ends as home + "/Sites/my app".
    wizard.setPastedPath(QStringLiteral(" \"~/Sites/my app\" "));
    wizard.submitPastedPath();
    QCOMPARE(wizard.pathError(), std::nullopt);
    QCOMPARE(wizard.folderPath(), home + u"/Sites/my app");
    QCOMPARE(wizard.detectedType(), QStringLiteral("nodejs"));
    QCOMPARE(wizard.name(), QStringLiteral("my-app"));
    // A page is proposed even for a Node.js folder, although the field is not shown for it.
    QCOMPARE(wizard.landingPage(), QStringLiteral("page.html"));

    // A path that names no folder leaves the earlier choice as it was.
    for (const QString& bad :
         {QStringLiteral("~/Sites/missing"), QStringLiteral("~/Sites/my app/package.json"),
          QStringLiteral("\"\"~/Sites/other\"\"")}) {
        // The three texts are a missing path, a file, and a folder that exists but stands in
        // doubled quotes. Only one pair is stripped, so "~/Sites/other" still carries quotes and
        // names nothing.
        wizard.setPastedPath(bad);
        wizard.submitPastedPath();
        QCOMPARE(wizard.pathError(), NewRunnerWizard::notAFolderText);
        QCOMPARE(wizard.folderPath(), home + u"/Sites/my app");
    }
    // White space only: nothing happens, not even a message.
    wizard.selectFolder(home + u"/Sites/my app");
    wizard.setPastedPath(QStringLiteral("  \n"));
    wizard.submitPastedPath();
    QCOMPARE(wizard.pathError(), std::nullopt);

    // A link to a folder is a folder; the name, still the earlier folder's, follows it.
    QVERIFY(QFile::link(home + u"/Sites/other", home + u"/other-link"));
    wizard.setPastedPath(QStringLiteral("~/other-link"));
    wizard.submitPastedPath();
    // The link's own path is kept, not its target's, which is why the name below is "other-link"
    // and not "other".
    QCOMPARE(wizard.folderPath(), home + u"/other-link");
    QCOMPARE(wizard.detectedType(), QStringLiteral("static"));
    // The folder has no index.html, so the one page it does have is proposed.
    QCOMPARE(wizard.landingPageText(), QStringLiteral("only.html"));
    QCOMPARE(wizard.name(), QStringLiteral("other-link"));

    // A name the user typed stays whatever folder comes next.
    wizard.setName(QStringLiteral("shop"));
    wizard.selectFolder(home + u"/Sites/my app");
    QCOMPARE(wizard.folderPath(), home + u"/Sites/my app");
    QCOMPARE(wizard.name(), QStringLiteral("shop"));
}

// The columns choose the path and what the guest did before the connection was lost. A row with
// carriedOut expects success; the others expect an error.
void TestNewRunnerWizard::lostReplyLooksTheRunnerUp_data()
{
    QTest::addColumn<bool>("folder");     // the folder path; else the runtime path
    QTest::addColumn<bool>("carriedOut"); // the guest made the Runner all the same
    QTest::addColumn<bool>("namesake");   // a Runner of that name was there before
    QTest::newRow("runtime, made") << false << true << false;
    QTest::newRow("folder, made") << true << true << false;
    QTest::newRow("runtime, not made") << false << false << false;
    QTest::newRow("folder, not made") << true << false << false;
    // A Runner with the right name exists, but it was there before this create. The lookup must
    // not take it for its own, so the row expects the error and still exactly one "shop".
    QTest::newRow("runtime, namesake from before") << false << false << true;
}

void TestNewRunnerWizard::lostReplyLooksTheRunnerUp()
{
    QFETCH(bool, folder);
    QFETCH(bool, carriedOut);
    QFETCH(bool, namesake);
    WizardFixture f;
    // Waits between lookups pass on the fake sleeper, which adds them up in elapsed(). The last
    // lookup has no wait after it, so the sum at the end is one interval less than the number of
    // lookups: four lookups would give three intervals.
    f.sleeper.setAutoAdvance(true);
    if (namesake) {
        // Must be finished before the fault is added. The fault works for one request only, and
        // this create would otherwise use it up.
        testsupport::waitFor(f.model->createBucket(QStringLiteral("shop"), QStringLiteral("static"),
                                                   std::nullopt));
        QCOMPARE(f.model->buckets().size(), 1);
    }
    guestsim::GuestSimulator::Fault lost;
    lost.method = "POST";
    lost.path = QStringLiteral("/poc/local/buckets");
    // The reply is dropped in either case; carryOut decides whether the guest still makes the
    // Runner, a difference the wizard cannot see from the lost reply.
    lost.drop = true;
    lost.carryOut = carriedOut;
    lost.times = 1;
    f.guest.sim.addFault(lost);

    NewRunnerWizard& wizard = f.make();
    if (folder) {
        const QString site = appFolder(testsupport::scratchRoot());
        wizard.selectFolder(site);
        wizard.chooseCategory(wizard::vibeTitle);
        // Set after the folder choice, which proposes "my-site"; the typed name replaces the
        // proposal.
        wizard.setName(QStringLiteral("shop"));
        wizard.createVibe();
    } else {
        wizard.chooseCategory(wizard::advancedTitle);
        wizard.setName(QStringLiteral("shop"));
        wizard.createAdvanced();
    }
    // The two endings show differently: success fills f.created and leaves creating() true, while
    // failure clears creating() and reports nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!f.created.isEmpty() || !wizard.creating(), 10000);

    // Counted by name so that a create sent a second time after the lost reply would show up as
    // two.
    int named = 0;
    for (const BucketSummary& runner : f.model->buckets())
        named += runner.name == u"shop" ? 1 : 0;
    if (carriedOut) {
        // One Runner, the one the guest made, and the wizard went on with it.
        QCOMPARE(f.created.size(), 1);
        QCOMPARE(named, 1);
        QCOMPARE(wizard.error(), std::nullopt);
        // The copy needs the Runner's id, which no reply delivered, so finding the file shows that
        // the id from the lookup was used.
        if (folder) {
            QCOMPARE(fileContents(f.guest.dataFolder() + u"/buckets/" + f.created.front() +
                                  u"/index.html"),
                     QByteArray("<h1>Hello from the folder</h1>"));
        }
        return;
    }
    QVERIFY(f.created.isEmpty());
    QCOMPARE(named, namesake ? 1 : 0);
    QVERIFY(wizard.error().value_or(QString()).startsWith(QStringLiteral("Lost the connection")));
    // Looked up a few times, a little apart, before it said so.
    QCOMPARE(f.sleeper.elapsed(),
             (NewRunnerWizard::lateCreateLookups - 1) * NewRunnerWizard::lateCreateInterval);
}

void TestNewRunnerWizard::closingDuringACreation_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("stop"); // stop and remove; else keep going in the background
    QTest::newRow("runtime, background") << false << false;
    QTest::newRow("folder, background") << true << false;
    QTest::newRow("runtime, stop") << false << true;
    QTest::newRow("folder, stop") << true << true;
}

// The choice to go on or to stop is made while the create is still unanswered, and its outcome is
// checked only after the guest has replied.
void TestNewRunnerWizard::closingDuringACreation()
{
    QFETCH(bool, folder);
    QFETCH(bool, stop);
    WizardFixture f;
    QStringList background;
    f.callbacks.onCreatedInBackground = [&background](const QString& id, const QString& name) {
        background << id + u' ' + name;
    };
    guestsim::GuestSimulator::Fault slow;
    slow.method = "POST";
    slow.path = QStringLiteral("/poc/local/buckets");
    slow.delay = std::chrono::milliseconds(200);
    slow.times = 1;
    f.guest.sim.addFault(slow);
    NewRunnerWizard& wizard = f.make();
    if (folder) {
        wizard.selectFolder(appFolder(testsupport::scratchRoot()));
        wizard.chooseCategory(wizard::vibeTitle);
        wizard.setName(QStringLiteral("later"));
        wizard.createVibe();
    } else {
        wizard.chooseCategory(wizard::advancedTitle);
        wizard.setName(QStringLiteral("later"));
        wizard.createAdvanced();
    }
    QTRY_COMPARE(f.guest.clock.pending(), 1);
    // The guest has not yet answered, so stopping must also cover a Runner that it makes after the
    // press. With stop, creating() falls only when this has been dealt with.
    if (stop)
        wizard.stopAndRemove();
    else
        wizard.continueInBackground();
    QCOMPARE(f.cancels, 1); // the sheet closes at once
    f.guest.clock.runAll();
    // In the background creating() drops after a success too, unlike with an open sheet, so one
    // wait serves all four rows.
    QTRY_VERIFY_WITH_TIMEOUT(!wizard.creating(), 10000);

    // Never a jump to the Runner's page: a toast, or nothing left behind.
    QVERIFY(f.created.isEmpty());
    // Reads the list from the guest again, so the checks below do not rest on what the model held
    // before.
    testsupport::waitFor(f.model->refresh());
    if (stop) {
        QVERIFY(background.isEmpty());
        QVERIFY(f.model->buckets().isEmpty());
        return;
    }
    QCOMPARE(f.model->buckets().size(), 1);
    QCOMPARE(background, QStringList{f.model->buckets().front().id + u" later"});
}

void TestNewRunnerWizard::closedSheetLeavesTheCreationToTheBackground_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("made") << false;
    QTest::newRow("refused") << true;
}

// Differs from the test above in that the sheet reports only that it closed, with no choice made.
// Both callbacks write to one list, so a wrong, missing or doubled message changes the comparison.
void TestNewRunnerWizard::closedSheetLeavesTheCreationToTheBackground()
{
    // However the sheet went (here: gone without a question), a creation that ends afterwards
    // opens no page and tells how it ended.
    QFETCH(bool, fails);
    WizardFixture f;
    QStringList told;
    f.callbacks.onCreatedInBackground = [&told](const QString&, const QString& name) {
        told << name + u" made";
    };
    f.callbacks.onFailedInBackground = [&told](const QString& name, const QString& reason) {
        told << name + u": " + reason;
    };
    guestsim::GuestSimulator::Fault slow;
    slow.method = "POST";
    slow.path = QStringLiteral("/poc/local/buckets");
    slow.delay = std::chrono::milliseconds(200);
    // With a status set, the held request ends in a refusal, and the failure too arrives after the
    // sheet has gone.
    if (fails) {
        slow.status = 500;
        slow.body = "{\"error\":\"Disk full\"}";
    }
    slow.times = 1;
    f.guest.sim.addFault(slow);
    NewRunnerWizard& wizard = f.make();
    wizard.chooseCategory(wizard::advancedTitle);
    wizard.setName(QStringLiteral("first"));
    wizard.createAdvanced();
    QTRY_COMPARE(f.guest.clock.pending(), 1);
    wizard.sheetClosed();
    QVERIFY(wizard.inBackground());
    f.guest.clock.runAll();
    QTRY_VERIFY_WITH_TIMEOUT(!wizard.creating(), 10000);
    QVERIFY(f.created.isEmpty());
    QCOMPARE(told, QStringList{fails ? QStringLiteral("first: Disk full")
                                     : QStringLiteral("first made")});
}

void TestNewRunnerWizard::dataFolderIsRefused_data()
{
    QTest::addColumn<QString>("relative"); // to the data folder
    // The paths are appended to the data folder and cleaned: "" gives the folder itself, and "/.."
    // gives its parent, which would include the data folder in a copy.
    QTest::newRow("the data folder") << "";
    QTest::newRow("a Runner folder inside it") << "/buckets";
    QTest::newRow("a folder holding it") << "/..";
}

void TestNewRunnerWizard::dataFolderIsRefused()
{
    QFETCH(QString, relative);
    WizardFixture f;
    // The folders have to exist, or the refusal could be the one for a path that is no folder.
    QDir().mkpath(f.guest.dataFolder() + u"/buckets");
    NewRunnerWizard& wizard = f.make();
    wizard.setPastedPath(QDir::cleanPath(f.guest.dataFolder() + relative));
    wizard.submitPastedPath();
    QCOMPARE(wizard.pathError(), NewRunnerWizard::dataFolderText);
    QCOMPARE(wizard.folderPath(), std::nullopt);
    // With the choice refused there is no folder, so Create does nothing, and the request count
    // below confirms it.
    wizard.createVibe();
    QVERIFY(!wizard.creating());
    QCOMPARE(f.requestCount("POST", QStringLiteral("/poc/local/buckets")), 0);
}

// Goes back and forth between the steps to show what survives: the folder always does here, and
// the name does if the user typed one.
void TestNewRunnerWizard::categoriesAndBack()
{
    WizardFixture f;
    QTemporaryDir scratch(testsupport::scratchRoot() + u"/app-XXXXXX");
    const QString folder = appFolder(scratch.path());
    NewRunnerWizard& wizard = f.make();
    QCOMPARE(wizard.sheetSize(std::nullopt), QSizeF(900, 620));
    wizard.chooseCategory(wizard::vibeTitle);
    QCOMPARE(wizard.name(), QString()); // no folder yet
    QCOMPARE(wizard.sheetSize(std::nullopt), QSizeF(760, 560));
    wizard.selectFolder(folder);
    // An emptied name does not count as typed. When the step opens again it is filled from the
    // folder with "my-site", whereas "mine" below is kept.
    wizard.setName(QString());
    wizard.back();
    QCOMPARE(wizard.step(), NewRunnerWizard::Step::pick);
    QCOMPARE(wizard.folderPath(), folder);
    wizard.chooseCategory(wizard::vibeTitle);
    QCOMPARE(wizard.name(), QStringLiteral("my-site"));
    wizard.setName(QStringLiteral("mine"));
    wizard.back();
    wizard.chooseCategory(wizard::vibeTitle);
    QCOMPARE(wizard.name(), QStringLiteral("mine"));
    wizard.back();
    wizard.chooseCategory(wizard::templateTitle);
    QCOMPARE(wizard.step(), NewRunnerWizard::Step::templateStep);
    wizard.cancel();
    QCOMPARE(f.cancels, 1);
}

// The provisions column is the number of install requests expected: none when Docker is there
// already, otherwise one, even if the install fails.
void TestNewRunnerWizard::dockerPreparation_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("installFails");
    QTest::addColumn<int>("provisions");
    QTest::addColumn<QString>("finalState");
    QTest::newRow("installed at once") << true << false << 0 << "installed";
    QTest::newRow("missing, then installed") << false << false << 1 << "installed";
    QTest::newRow("missing, then failed") << false << true << 1 << "failed";
}

// Two fake clocks are at work: the guest's clock moves the install forward, and the sleeper moves
// the wizard's polling. Advancing them separately fixes what each status read finds.
void TestNewRunnerWizard::dockerPreparation()
{
    QFETCH(bool, installed);
    QFETCH(bool, installFails);
    QFETCH(int, provisions);
    QFETCH(QString, finalState);
    guestsim::Options options;
    options.dockerInstalled = installed;
    options.stepDelay = std::chrono::seconds(1);
    if (installFails)
        options.dockerInstallError = QStringLiteral("no space left");
    WizardFixture f(options);
    NewRunnerWizard& wizard = f.make();
    wizard.sheetShown(QSizeF(0, 0));
    const QString status = QStringLiteral("/runtime/docker/status");
    if (installed) {
        QTRY_COMPARE(f.requestCount("GET", status), 2);
    } else {
        // A pending sleep means the wizard has done its first reads and is waiting to poll again.
        // By then the status has been read twice.
        QTRY_COMPARE(f.sleeper.pendingCount(), 1);
        QCOMPARE(f.requestCount("GET", status), 2);
        QCOMPARE(wizard.dockerRuntime()->state, QStringLiteral("installing"));
        // Only the wizard's five seconds pass. The guest's clock stands still, so the third read
        // still finds the install running and another wait begins.
        f.sleeper.advance(std::chrono::seconds(5));
        QTRY_COMPARE(f.sleeper.pendingCount(), 1);
        QCOMPARE(f.requestCount("GET", status), 3);
        // The install must end before the sleeper moves. In the other order the fourth read could
        // still find it running and start one more wait.
        f.guest.clock.runAll();
        f.sleeper.advance(std::chrono::seconds(5));
        QTRY_COMPARE(f.requestCount("GET", status), 4);
    }
    QTRY_COMPARE(wizard.dockerRuntime()->state, finalState);
    QCOMPARE(f.requestCount("POST", QStringLiteral("/runtime/docker/provision")), provisions);
    // No wait is left, so polling stopped at the final state, failed as well as installed.
    QCOMPARE(f.sleeper.pendingCount(), 0);
    for (const auto duration : f.sleeper.requests())
        QCOMPARE(duration, std::chrono::milliseconds(5000));
}

// Starts from an install that has already failed, then follows one retry to its end and closes the
// sheet during a second.
void TestNewRunnerWizard::retryAfterAFailedInstall()
{
    guestsim::Options options;
    options.dockerInstallError = QStringLiteral("no space left");
    options.stepDelay = std::chrono::seconds(1);
    WizardFixture f(options);
    // The install failed before the sheet opened.
    simtest::awaitTask(f.guest.client->provisionDocker());
    f.guest.clock.runAll();
    NewRunnerWizard& wizard = f.make();
    wizard.sheetShown(QSizeF(0, 0));
    QTRY_COMPARE(f.requestCount("GET", QStringLiteral("/runtime/docker/status")), 2);
    QTRY_COMPARE(wizard.dockerRuntime()->state, QStringLiteral("failed"));
    // Opening the sheet does not ask again on its own ...
    QCOMPARE(f.requestCount("POST", QStringLiteral("/runtime/docker/provision")), 1);

    // ... Retry does, and the preparation follows the new install to its end.
    wizard.retryDockerRuntime();
    QTRY_COMPARE(f.requestCount("POST", QStringLiteral("/runtime/docker/provision")), 2);
    QTRY_COMPARE(f.sleeper.pendingCount(), 1);
    QCOMPARE(wizard.dockerRuntime()->state, QStringLiteral("installing"));
    // As in the test above, the install ends first, so that the single poll released by the next
    // line finds the final state.
    f.guest.clock.runAll();
    f.sleeper.advance(std::chrono::seconds(5));
    QTRY_COMPARE(wizard.dockerRuntime()->state, QStringLiteral("failed"));
    QCOMPARE(wizard.dockerRuntime()->error, QStringLiteral("no space left"));
    QCOMPARE(f.sleeper.pendingCount(), 0);

    // Closing the sheet ends a preparation that is waiting.
    wizard.retryDockerRuntime();
    QTRY_COMPARE(f.sleeper.pendingCount(), 1);
    QCOMPARE(f.requestCount("POST", QStringLiteral("/runtime/docker/provision")), 3);
    wizard.sheetClosed();
    // The wait is dropped by closing and not by time passing, as the sleeper has not been advanced
    // since the retry.
    QTRY_COMPARE(f.sleeper.pendingCount(), 0);
    const int statusReads = f.requestCount("GET", QStringLiteral("/runtime/docker/status"));
    // Sixty seconds would be twelve polls of five seconds. Running the event loop then gives any
    // leftover work its chance before the count is compared.
    f.sleeper.advance(std::chrono::seconds(60));
    QCoreApplication::processEvents();
    QCOMPARE(f.requestCount("GET", QStringLiteral("/runtime/docker/status")), statusReads);
}

// Generates a main() with a QCoreApplication, so no display is needed. It needs only the class
// declaration, so a slot's body can still follow it.
QTEST_GUILESS_MAIN(TestNewRunnerWizard)
void TestNewRunnerWizard::catalogShowsAtOnce()
{
    // Whatever the catalog host does (here it is not even reachable), the template step is
    // never blank while it answers. The manager outlives the wizard's download.
    QNetworkAccessManager network;
    // Declared after the manager because locals are destroyed in reverse order: the fixture and
    // its wizard go first, while the manager still exists.
    WizardFixture f;
    f.dependencies.network = &network;
    NewRunnerWizard& wizard = f.make();
    QVERIFY(wizard.templates().isEmpty());
    wizard.sheetShown(QSizeF(0, 0));
    // A plain comparison with no event loop in between: sheetShown() itself must fill the list,
    // which was empty just before, with the bundled templates.
    QCOMPARE(wizard.templates(), DeployTemplateCatalog::bundled());
    QVERIFY(!wizard.templateInstallAvailable());
}

#include "tst_newrunnerwizard.moc"
