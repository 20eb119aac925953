// A template install end to end: the real wizard, Runner model and guest client over the
// in-process guest simulator, whose Runner folders are the data folder the install writes into,
// with public ports from a recording stand-in of the account and a real preferences file for
// the run ledger and the memory setting.

#include "WizardFixture.h"

#include "hosting/SetupLog.h"
#include "platform/Preferences.h"
#include "runners/RunnerConfig.h"
#include "templates/DeployTemplateCatalog.h"
#include "templates/TemplateDeploy.h"
#include "templates/TemplateInstallJournal.h"
#include "templates/TemplateRunLedger.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using simtest::awaitTask;
using wizardtest::WizardFixture;

namespace {

// Looks a bundled template up by its exact id and returns a copy, so a test may change it freely.
// An unknown id ends the whole test program through qFatal instead of failing one test.
DeployTemplate builtIn(const QString& id)
{
    for (const DeployTemplate& candidate : DeployTemplateCatalog::bundled()) {
        if (candidate.id == id)
            return candidate;
    }
    qFatal("no built-in template %s", qPrintable(id));
}

// A web app with two extra ports, a request field with a default and one without.
DeployTemplate webApp()
{
    DeployTemplate made;
    made.id = QStringLiteral("webapp");
    made.name = QStringLiteral("Web App");
    made.compose = QStringLiteral("services:\n  web:\n    image: nginx\n    ports:\n"
                                  "      - \"${VELMORA_API_PORT}:80\"\n"
                                  "      - \"${VELMORA_XTRA_PORT1}:81\"\n"
                                  "      - \"${VELMORA_XTRA_PORT2}:82\"\n"
                                  "      - \"${VELMORA_XTRA_PORT3}:83\"\n");
    // Two extra ports plus the main one make three, so the first three placeholders in the compose
    // text get a value and VELMORA_XTRA_PORT3 has none to take.
    made.extraPorts = 2;
    // ADMIN can be left alone because it has a default; TOKEN has none, and a start is refused
    // until it is answered.
    made.requestFields =
        QList<TemplateRequestField>{{QStringLiteral("ADMIN"), QStringLiteral("Admin"),
                                     QStringLiteral("text"), false, QStringLiteral("admin")},
                                    {QStringLiteral("TOKEN"), QStringLiteral("Token"),
                                     QStringLiteral("password"), true, std::nullopt}};
    return made;
}

// Adds to the wizard fixture what an install needs: preferences, a setup log and an account that
// hands out ports and records them. The constructor fills in dependencies and callbacks, and tests
// adjust them before they call make(). The scratch folder is declared before the preferences and
// the log because their paths come from it, and members are built in that order. The lambdas
// capture this, so the fixture must stay where it was built.
struct InstallFixture : WizardFixture {
    explicit InstallFixture(guestsim::Options options = withDocker())
        : WizardFixture(std::move(options))
        , scratch(testsupport::scratchRoot() + QStringLiteral("/install-XXXXXX"))
        , preferences(scratch.path() + QStringLiteral("/preferences.json"))
        , setupLog(scratch.path() + QStringLiteral("/logs"))
    {
        // Pauses end by themselves but are still recorded, so tests can count them. Without this,
        // 89 pauses of 4 seconds would take almost six minutes, far past the 15 second waits.
        sleeper.setAutoAdvance(true);
        dependencies.install.preferences = &preferences;
        dependencies.install.setupLog = &setupLog;
        // 16 GiB. The cast comes before the shift because 16 << 30 is 2^34, which does not fit a
        // 32-bit int.
        dependencies.install.physicalMemoryBytes = [] { return std::uint64_t(16) << 30; };
        // A coroutine that takes its parameters by value, so they stay valid even if it is
        // suspended.
        callbacks.onReservePort =
            [this](qint64 containerPort, QString proto,
                   QString label) -> QCoro::Task<std::optional<RunnerReservedPort>> {
            ++asked;
            if (refuseReservation.contains(asked))
                co_return std::nullopt;
            // The number is built from the count of requests, so a refused one leaves a gap: if
            // the second is refused, the others get 40001 and 40003.
            RunnerReservedPort port{40000 + asked, proto, containerPort, std::nullopt, label};
            reserved.append(port);
            co_return port;
        };
        // Ports given back are appended in the order they come, which lets a rollback be checked
        // by comparing released with reserved directly.
        model->setReservedPortsReleaser([this](QList<RunnerReservedPort> ports) -> QCoro::Task<> {
            released.append(ports);
            co_return;
        });
    }

    // Static because it supplies the constructor's default argument, at a point where no fixture
    // exists yet.
    static guestsim::Options withDocker()
    {
        guestsim::Options options;
        options.dockerInstalled = true;
        return options;
    }

    QString folderOf(const QString& id) const
    {
        return guest.dataFolder() + QStringLiteral("/buckets/") + id;
    }

    // Reads the file anew on each call, so it shows what is on disk at that moment. Text that is
    // not valid JSON gives an empty object, and the comparisons made on it then fail without a
    // crash.
    QJsonObject config(const QString& id) const
    {
        return QJsonDocument::fromJson(
                   wizardtest::fileContents(folderOf(id) + QStringLiteral("/.tovel/config.json")))
            .object();
    }

    // Loaded from the preferences each time, so a test sees what was stored and not a copy held by
    // the wizard.
    TemplateRunLedger::Ledger ledger() const { return TemplateRunLedger::load(preferences); }

    // Chooses, fills in and starts; the install then runs to one of its endings.
    void install(const DeployTemplate& chosen, const QMap<QString, QString>& answers = {})
    {
        wizard->beginTemplateInstall(chosen);
        // Answers go in after the template is chosen, because choosing one clears the field
        // values.
        for (auto it = answers.constBegin(); it != answers.constEnd(); ++it)
            wizard->setFieldValue(it.key(), it.value());
        wizard->confirmTemplateInstall();
        QVERIFY(wizard->creating());
        // Both conditions are needed: after a success creating() stays true and created fills up,
        // while a failure leaves created empty and ends creating(). A check that fails in this
        // helper returns from the helper only, not from the test that called it.
        QTRY_VERIFY_WITH_TIMEOUT(!created.isEmpty() || !wizard->creating(), 15000);
    }

    QTemporaryDir scratch;
    platform::Preferences preferences;
    hosting::SetupLog setupLog;
    int asked = 0;
    QList<int> refuseReservation; // 1-based
    QList<RunnerReservedPort> reserved;
    QList<RunnerReservedPort> released;
};

} // namespace

// Each test builds its own InstallFixture, so Runners, preferences and reserved ports are not
// shared between tests. A test sets faults, hooks and refusals first, then makes the wizard and
// drives it through the calls its sheet would use. The install proceeds in coroutines, so the
// tests wait with the QTRY macros, which keep the event loop turning. The outcome is read from
// several sides: the wizard's state, the simulated guest, the files on disk, the port records, the
// ledger and the journal.
class TestTemplateInstall final : public QObject {
    Q_OBJECT

private slots:
    void templateBecomesARunningComposeRunner();
    void failureAtEveryStepLeavesNothingBehind_data();
    void failureAtEveryStepLeavesNothingBehind();
    void unreadableConfigurationIsRetriedNeverReplaced();
    void failedStartKeepsTheRunnerAndRetries();
    void tryAgainWithHostingStoppedOffersItsStart();
    void missedAutomaticReservationIsToldBeforeTheRunnerOpens();
    void stopAndRemoveDuringTheStartIsACancelledRun();
    void journalHoldsWhatTheInstallMadeBeforeItGoesOn_data();
    void journalHoldsWhatTheInstallMadeBeforeItGoesOn();
    void startProgressIsPolledWhileTheStartRuns();
    void choosingATemplate();
    void startIsRefusedWithAReason_data();
    void startIsRefusedWithAReason();
    void modelServerIsProbedOnlyForTemplatesThatReachIt();
};

void TestTemplateInstall::templateBecomesARunningComposeRunner()
{
    InstallFixture f;
    f.refuseReservation = {2}; // the second of three reservations comes back empty
    NewRunnerWizard& wizard = f.make();
    wizard.beginTemplateInstall(webApp());
    QCOMPARE(wizard.name(), QStringLiteral("webapp"));
    wizard.setMailEnabled(true);
    wizard.setExposeExtraPorts(true);
    wizard.setFieldValue(QStringLiteral("TOKEN"), QStringLiteral("s3cret"));
    wizard.confirmTemplateInstall();
    QVERIFY(wizard.creating());
    QTRY_COMPARE_WITH_TIMEOUT(f.created.size(), 1, 15000);
    const QString id = f.created.first();

    // A running docker Runner, created with mail for both kinds of names and its extra ports.
    QCOMPARE(f.createRuntimes(),
             QStringList{
                 QStringLiteral(R"({"extraPorts":2,"mail":{"enabled":true,"genericEnv":true}})")});
    // The first half guards the second: the Runner may not be in the model's list yet when the
    // condition is first tried.
    QTRY_VERIFY(f.listed(id) && f.listed(id)->state == u"running");
    QCOMPARE(f.listed(id)->type, QStringLiteral("docker"));
    QCOMPARE(wizard.installMessage(), QStringLiteral("Web App is ready."));
    QCOMPARE(wizard.installProgress(), std::nullopt);

    // Its compose file with the Runner's ports; a placeholder past the extra ports stays.
    const qint64 port = f.listed(id)->ports.first();
    const QString compose = QString::fromUtf8(
        wizardtest::fileContents(f.folderOf(id) + QStringLiteral("/docker-compose.yml")));
    QVERIFY(compose.contains(QString::number(port) + QStringLiteral(":80")));
    // Extra ports follow the main port directly, so VELMORA_XTRA_PORT2 becomes port + 2.
    QVERIFY(compose.contains(QString::number(port + 2) + QStringLiteral(":82")));
    QVERIFY(compose.contains(QStringLiteral("${VELMORA_XTRA_PORT3}:83")));

    // The configuration keeps the guest's keys and gains the template's: the first and third
    // reserved ports, in order, and the answers (the untouched field with its shown default).
    const QJsonObject config = f.config(id);
    QCOMPARE(config.value(u"type").toString(), QStringLiteral("docker"));
    QCOMPARE(config.value(u"version").toString(), QStringLiteral("1.0.0"));
    QCOMPARE(config.value(u"runtime").toObject().value(u"mail").toObject().value(u"genericEnv"),
             QJsonValue(true));
    QCOMPARE(f.reserved.size(), 2);
    // Three ports were asked for: port, port + 1 and port + 2. The middle one was refused, so the
    // two that remain are not neighbours, and the last keeps the number 2 in its label.
    QCOMPARE(f.reserved[0].containerPort, port);
    QCOMPARE(f.reserved[1].containerPort, port + 2);
    QCOMPARE(f.reserved[1].label, QStringLiteral("Web App-2"));
    // Reads the ports back from the configuration file and compares them whole, so order, public
    // number, protocol and label must all survive being written.
    QCOMPARE(TemplateDeploy::reservedPorts(config), f.reserved);
    QJsonArray answers;
    // Only TOKEN is passed in, yet two values come out, as ADMIN falls back to its default.
    for (const TemplateRequestFieldValue& value : TemplateDeploy::requestFieldValues(
             webApp(), {{QStringLiteral("TOKEN"), QStringLiteral("s3cret")}}))
        answers.append(value.toJson());
    QCOMPARE(answers.size(), 2);
    QCOMPARE(config.value(u"requestFields").toArray(), answers);

    // The model holds the ports (a later delete gives them back), the ledger the deployment,
    // and the guest was asked whether it reads the compose file before the start.
    QCOMPARE(f.model->reservedPortsByBucket().value(id), f.reserved);
    QCOMPARE(f.ledger().values(),
             (QList<TemplateRunLedger::Entry>{{QStringLiteral("webapp"), false, id}}));
    QCOMPARE(f.requestCount("POST", u"/poc/local/buckets/" + id + u"/compose/action"), 1);
    // A refused reservation is no reason to give back the ones that succeeded.
    QVERIFY(f.released.isEmpty());
    QVERIFY(wizard.creating()); // the sheet closes on onCreated
}

void TestTemplateInstall::failureAtEveryStepLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("step");
    // Compared as a beginning, not as the whole message, which is why the "files" row can stop at
    // the opening bracket before the detail.
    QTest::addColumn<QString>("error");
    // No port is asked for until the Runner exists, so a refused create expects 0. The later
    // failures expect 1, the single port this template reserves, and that one has to be given
    // back.
    QTest::addColumn<int>("reservations");
    QTest::newRow("create refused") << "create"
                                    << "Disk full" << 0;
    QTest::newRow("files cannot be written")
        << "files"
        << "Couldn't set up the template \u2014 the Runner was removed. (" << 1;
    QTest::newRow("Docker runtime install failed")
        << "docker failed"
        << "Docker runtime install failed \u2014 no space left." << 1;
    QTest::newRow("Docker runtime still installing")
        << "docker slow"
        << "Still installing the Docker runtime \u2014 try again in a minute." << 1;
    QTest::newRow("Runner gone from the list at the start")
        << "vanished"
        << "PostgreSQL is no longer in the Runner list \u2014 nothing was started. Try again." << 1;
    QTest::newRow("compose file never seen")
        << "compose"
        << "PostgreSQL's configuration didn't reach the Runner in time \u2014 nothing was "
           "started. Try again."
        << 1;
}

void TestTemplateInstall::failureAtEveryStepLeavesNothingBehind()
{
    QFETCH(QString, step);
    QFETCH(QString, error);
    QFETCH(int, reservations);
    guestsim::Options options = InstallFixture::withDocker();
    // Matches both "docker failed" and "docker slow". Only the first also gets an install error;
    // in the second the runtime just never becomes ready while the install polls.
    if (step.startsWith(u"docker"))
        options.dockerInstalled = false;
    if (step == u"docker failed")
        options.dockerInstallError = QStringLiteral("no space left");
    InstallFixture f(options);
    guestsim::GuestSimulator::Fault fault;
    if (step == u"create") {
        fault.method = "POST";
        fault.path = QStringLiteral("/poc/local/buckets");
        fault.status = 500;
        fault.body = R"({"error":"Disk full"})";
        f.guest.sim.addFault(fault);
    } else if (step == u"files") {
        // This computer's view of the data folder cannot hold the Runner's folder.
        const QString blocked = f.scratch.path() + QStringLiteral("/blocked");
        // A plain file named buckets: no folder can be created beneath it, so writing the Runner's
        // files fails on any path under it.
        wizardtest::writeFile(blocked + QStringLiteral("/buckets"));
        f.sourceFolders.dataFolder(blocked);
    } else if (step == u"docker failed") {
        // Provisions Docker ahead of the wizard's own install, whereas the "docker slow" step
        // leaves that to the install.
        awaitTask(f.guest.client->provisionDocker());
    } else if (step == u"vanished") {
        fault.method = "GET";
        fault.path = QStringLiteral("/buckets");
        // The list request succeeds but names no Runner. That is a different case from a list that
        // cannot be fetched, and the install must not start something it no longer sees.
        fault.status = 200;
        fault.body = R"({"buckets":[]})";
        f.guest.sim.addFault(fault);
    } else if (step == u"compose") {
        fault.method = "POST";
        // The id in this path is the one the guest gives a Runner made under the template's
        // default name. The fault must keep answering, since the check is repeated.
        fault.path = QStringLiteral("/poc/local/buckets/postgres/compose/action");
        fault.status = 500;
        f.guest.sim.addFault(fault);
    }
    // The wizard is made after the faults are in place, so its first request already meets them.
    NewRunnerWizard& wizard = f.make();
    f.install(builtIn(QStringLiteral("postgres")),
              {{QStringLiteral("POSTGRES_PASSWORD"), QStringLiteral("pw")}});

    QVERIFY(f.created.isEmpty());
    QVERIFY(!wizard.creating());
    QVERIFY2(wizard.error() && wizard.error()->startsWith(error),
             qPrintable(wizard.error().value_or(QStringLiteral("<none>"))));
    QCOMPARE(wizard.failedBucketId(), std::nullopt); // no "Try Again"
    // No Runner, no Runner folder, no reserved port, no ledger entry.
    QVERIFY(f.guest.sim.runnerIds().isEmpty());
    QVERIFY(!QFileInfo::exists(f.folderOf(QStringLiteral("postgres"))));
    QCOMPARE(f.reserved.size(), reservations);
    // Equal lists mean each port was given back once and in the order it was reserved. For a
    // refused create both are empty.
    QCOMPARE(f.released, f.reserved);
    QVERIFY(f.model->reservedPortsByBucket().isEmpty());
    QVERIFY(f.ledger().isEmpty());
    if (step == u"docker slow") {
        // 90 polls, 4 seconds apart.
        QCOMPARE(f.requestCount("GET", QStringLiteral("/runtime/docker/status")), 1 + 90);
        // One pause fewer than there are polls, because none follows the last: 90 polls, 89 gaps,
        // 356 simulated seconds.
        QCOMPARE(std::count(f.sleeper.requests().begin(), f.sleeper.requests().end(),
                            std::chrono::milliseconds(4000)),
                 89);
    }
    // One request and nine more, ten in all, before the install gives up and rolls back.
    if (step == u"compose")
        QCOMPARE(
            f.requestCount("POST", QStringLiteral("/poc/local/buckets/postgres/compose/action")),
            1 + 9);
}

void TestTemplateInstall::unreadableConfigurationIsRetriedNeverReplaced()
{
    InstallFixture f;
    // The shared folder never shows the guest's configuration file to this computer.
    connect(&f.guest.sim, &guestsim::GuestSimulator::requestHandled, &f.guest.sim,
            [&f](const QByteArray& method, const QString& path, int status) {
                // Status 201 marks the create as done, so the file goes away right as the create
                // is answered and later reads by the wizard find nothing.
                if (method == "POST" && path == u"/poc/local/buckets" && status == 201)
                    QFile::remove(f.folderOf(QStringLiteral("nginx")) +
                                  QStringLiteral("/.tovel/config.json"));
            });
    f.make();
    f.install(builtIn(QStringLiteral("nginx")));
    // The install still succeeds. A configuration that cannot be read costs the template's
    // additions to it, not the Runner.
    QCOMPARE(f.created, QStringList{QStringLiteral("nginx")});
    // Eight attempts, seven pauses of a quarter second, one line in the setup log; the file
    // was not made up by this computer.
    QCOMPARE(std::count(f.sleeper.requests().begin(), f.sleeper.requests().end(),
                        std::chrono::milliseconds(250)),
             7);
    QVERIFY(!QFileInfo::exists(f.folderOf(QStringLiteral("nginx")) +
                               QStringLiteral("/.tovel/config.json")));
    const QString log = QString::fromUtf8(wizardtest::fileContents(f.setupLog.fileURL()));
    QCOMPARE(log.count(QStringLiteral("Could not persist template config to nginx/.tovel/"
                                      "config.json after 8 attempts")),
             1);
    // The starter app is there all the same.
    QVERIFY(QFileInfo(f.folderOf(QStringLiteral("nginx")) + QStringLiteral("/html/index.html"))
                .isFile());
}

void TestTemplateInstall::failedStartKeepsTheRunnerAndRetries()
{
    InstallFixture f;
    // Captured by reference, so changing it later changes what the same hook answers at the retry.
    bool publish = false;
    // The model asks this hook before a start; false makes it refuse the start, which places the
    // failure after the Runner has been fully set up.
    f.model->setBeforeStartPublishesPublicHost(
        [&publish]() -> QCoro::Task<bool> { co_return publish; });
    NewRunnerWizard& wizard = f.make();
    f.install(builtIn(QStringLiteral("postgres")),
              {{QStringLiteral("POSTGRES_PASSWORD"), QStringLiteral("pw")}});
    QVERIFY(f.created.isEmpty());
    QVERIFY(!wizard.creating());
    // This id is what allows Try Again. Failures before the start leave it empty, because there
    // the Runner is removed.
    QCOMPARE(wizard.failedBucketId(), QStringLiteral("postgres"));
    QCOMPARE(wizard.installMessage(), QStringLiteral("Installation could not finish."));
    QVERIFY(wizard.error() && wizard.error()->contains(u"public URL"));
    // The Runner and its ledger entry stay; its ports are with the model, so deleting it later
    // gives them back.
    QVERIFY(f.guest.sim.runnerIds().contains(QStringLiteral("postgres")));
    QCOMPARE(f.ledger().size(), 1);
    QCOMPARE(f.model->reservedPortsByBucket().value(QStringLiteral("postgres")), f.reserved);

    publish = true;
    // The retry goes straight to the start: the message is already the downloading one, and the id
    // that arrives in created is that of the Runner kept from the first attempt.
    wizard.retryFailedInstall();
    QVERIFY(wizard.creating());
    QCOMPARE(wizard.error(), std::nullopt);
    QCOMPARE(wizard.installMessage(), QStringLiteral("Downloading and starting PostgreSQL\u2026"));
    QTRY_COMPARE_WITH_TIMEOUT(f.created, QStringList{QStringLiteral("postgres")}, 15000);
    QCOMPARE(wizard.installMessage(), QStringLiteral("PostgreSQL is ready."));
    QTRY_VERIFY(f.listed(QStringLiteral("postgres"))->state == u"running");
}

void TestTemplateInstall::tryAgainWithHostingStoppedOffersItsStart()
{
    InstallFixture f;
    // False at first so the steps before the start go through; the hook below turns it on at the
    // moment of the start.
    bool stopped = false;
    int hostingStarts = 0;
    f.dependencies.install.hostingStopped = [&stopped] { return stopped; };
    f.dependencies.install.startHosting = [&hostingStarts] { ++hostingStarts; };
    // The guest stops during the start: the public URL cannot be set, the start is refused.
    bool publish = false;
    f.model->setBeforeStartPublishesPublicHost([&]() -> QCoro::Task<bool> {
        // Ties the two together: a start that cannot publish also leaves hosting stopped, so the
        // wizard has to name the stopped hosting as the reason and not the missing public URL.
        stopped = !publish;
        co_return publish;
    });
    NewRunnerWizard& wizard = f.make();
    f.install(builtIn(QStringLiteral("postgres")),
              {{QStringLiteral("POSTGRES_PASSWORD"), QStringLiteral("pw")}});
    QCOMPARE(wizard.failedBucketId(), QStringLiteral("postgres"));
    QCOMPARE(wizard.error(), NewRunnerWizard::hostingStoppedText);
    QVERIFY(wizard.hostingStopped());

    // Try Again while it is still stopped asks nothing of the guest and says why.
    const int starts = f.requestCount("POST", QStringLiteral("/poc/local/buckets/postgres/start"));
    wizard.retryFailedInstall();
    QVERIFY(!wizard.creating());
    QCOMPARE(wizard.error(), NewRunnerWizard::hostingStoppedText);
    QCOMPARE(f.requestCount("POST", QStringLiteral("/poc/local/buckets/postgres/start")), starts);

    // Its start is offered; once hosting runs, Try Again starts the Runner.
    wizard.startHosting();
    QCOMPARE(hostingStarts, 1);
    QVERIFY(wizard.error() != NewRunnerWizard::hostingStoppedText);
    // Both must change. With stopped still true, Try Again would be turned away at once; with
    // publish still false, the hook would set stopped again during the start.
    stopped = false;
    publish = true;
    wizard.retryFailedInstall();
    QVERIFY(wizard.creating());
    QTRY_COMPARE_WITH_TIMEOUT(f.created, QStringList{QStringLiteral("postgres")}, 15000);
}

void TestTemplateInstall::missedAutomaticReservationIsToldBeforeTheRunnerOpens()
{
    // PostgreSQL's native port is reserved automatically; the account gives none.
    InstallFixture f;
    // The first request is the only one this template makes, so refusing it leaves the Runner with
    // no public port at all.
    f.refuseReservation = {1};
    NewRunnerWizard& wizard = f.make();
    wizard.beginTemplateInstall(builtIn(QStringLiteral("postgres")));
    wizard.setFieldValue(QStringLiteral("POSTGRES_PASSWORD"), QStringLiteral("pw"));
    wizard.confirmTemplateInstall();
    // Waits for the notice and not for created, which stays empty until openFinished() is called.
    QTRY_VERIFY_WITH_TIMEOUT(wizard.finishedNotice().has_value(), 15000);

    // Live, yet the sheet stays and says what is missing; nothing was handed on yet.
    QVERIFY(!wizard.creating());
    QVERIFY(f.created.isEmpty());
    QCOMPARE(wizard.error(), std::nullopt);
    QVERIFY(wizard.finishedNotice()->contains(u"public port couldn't be reserved (PostgreSQL-1)"));
    QVERIFY(f.guest.sim.runnerIds().contains(QStringLiteral("postgres")));
    QVERIFY(f.model->reservedPortsByBucket().value(QStringLiteral("postgres")).isEmpty());

    // The Runner is handed on only now, and the notice goes with it, so the id appears in created
    // exactly once.
    wizard.openFinished();
    QCOMPARE(f.created, QStringList{QStringLiteral("postgres")});
    QCOMPARE(wizard.finishedNotice(), std::nullopt);

    // Every port given: no notice, the Runner opens at once.
    InstallFixture given;
    NewRunnerWizard& again = given.make();
    given.install(builtIn(QStringLiteral("postgres")),
                  {{QStringLiteral("POSTGRES_PASSWORD"), QStringLiteral("pw")}});
    QCOMPARE(given.created, QStringList{QStringLiteral("postgres")});
    QCOMPARE(again.finishedNotice(), std::nullopt);
}

void TestTemplateInstall::stopAndRemoveDuringTheStartIsACancelledRun()
{
    InstallFixture f;
    // The run ledger as the application keeps it: swept at every refresh, told of deletes.
    QList<QPair<QString, bool>> reports;
    QList<TemplateRunLedger::Decision> outcomes;
    // The sweep works on the same preferences as the install, so it finds the ledger entry the
    // wizard wrote and can decide on its outcome while the start is still open.
    f.model->setTemplateRunSweep([&f](const QList<BucketSummary>& buckets,
                                      const AppModel::TemplateRunReporter& report,
                                      const AppModel::RunOutcomeHandler& onOutcome) {
        TemplateRunLedger::sweep(buckets, f.preferences, report, onOutcome);
    });
    f.model->setTemplateRunReporter([&reports](QString templateId, bool ok) -> QCoro::Task<> {
        reports.append({templateId, ok});
        co_return;
    });
    f.model->setRunOutcomeHandler(
        [&outcomes](const TemplateRunLedger::Decision& decision) { outcomes.append(decision); });
    // Called when a Runner is deleted. It drops the ledger entry, so a later sweep has nothing
    // left to judge for that id.
    f.model->setTemplateRunForget(
        [&f](const QString& bucketId) { TemplateRunLedger::forget(bucketId, f.preferences); });
    // The guest holds the start until the test lets it go.
    std::vector<std::function<void()>> held;
    // Takes the place of the guest's clock: delayed work is collected, not timed, so the length of
    // the delay below no longer matters, just that there is one.
    f.guest.sim.setScheduler([&held](std::chrono::milliseconds, std::function<void()> action) {
        held.push_back(std::move(action));
    });
    guestsim::GuestSimulator::Fault slow;
    slow.method = "POST";
    slow.path = QStringLiteral("/poc/local/buckets/nginx/start");
    slow.delay = std::chrono::seconds(5);
    // Limits the delay to one request, so another start would not be held as well.
    slow.times = 1;
    f.guest.sim.addFault(slow);

    NewRunnerWizard& wizard = f.make();
    wizard.beginTemplateInstall(builtIn(QStringLiteral("nginx")));
    wizard.confirmTemplateInstall();
    // Something being held means the start has reached the guest and its answer is outstanding,
    // the moment at which Stop and Remove has to work.
    QTRY_VERIFY_WITH_TIMEOUT(!held.empty(), 15000);
    wizard.stopAndRemove();
    // Moved out before running: an action may schedule more work, and adding to the vector while
    // looping over it would invalidate the iterators.
    const auto actions = std::move(held);
    for (const auto& action : actions)
        action();

    // The start went through, yet it is reported as not ok, nothing is shown, and the Runner
    // and its ledger entry are gone.
    QTRY_VERIFY_WITH_TIMEOUT(!wizard.creating(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!f.guest.sim.runnerIds().contains(QStringLiteral("nginx")), 15000);
    // Comparing the whole list also rules out a second report, for example an earlier one that
    // said the run went well.
    QTRY_COMPARE_WITH_TIMEOUT(reports,
                              (QList<QPair<QString, bool>>{{QStringLiteral("nginx"), false}}),
                              15000);
    QVERIFY(outcomes.isEmpty());
    QVERIFY(f.created.isEmpty());
    // Two endings are accepted: the entry has been dropped, or it is still stored but marked as
    // reported.
    QVERIFY(f.ledger().isEmpty() || f.ledger().first().reported);
}

void TestTemplateInstall::journalHoldsWhatTheInstallMadeBeforeItGoesOn_data()
{
    QTest::addColumn<bool>("fails"); // the compose check never succeeds: rolled back
    QTest::newRow("finished") << false;
    QTest::newRow("rolled back") << true;
}

void TestTemplateInstall::journalHoldsWhatTheInstallMadeBeforeItGoesOn()
{
    QFETCH(bool, fails);
    InstallFixture f;
    if (fails) {
        guestsim::GuestSimulator::Fault fault;
        // The compose check comes after the reservations, so the rolled-back case passes through
        // the same three snapshots before it fails.
        fault.method = "POST";
        fault.path = QStringLiteral("/poc/local/buckets/webapp/compose/action");
        fault.status = 500;
        f.guest.sim.addFault(fault);
    }
    // What a kill at each reservation would leave: the Runner and every port given before it.
    QList<TemplateInstallJournal::Journal> atReservations;
    // Keeps the fixture's callback, so the wrapper below can look at the journal and then still
    // hand out ports as usual.
    auto reserve = f.callbacks.onReservePort;
    f.callbacks.onReservePort = [&f, &atReservations, reserve](qint64 containerPort, QString proto,
                                                               QString label) {
        // The journal is read before this port is granted, so the snapshot holds just the ports
        // from earlier requests. The wrapper is a plain function that returns the inner task, so
        // the read happens at the call itself.
        atReservations.append(TemplateInstallJournal::load(f.preferences));
        return reserve(containerPort, std::move(proto), std::move(label));
    };
    NewRunnerWizard& wizard = f.make();
    wizard.beginTemplateInstall(webApp());
    wizard.setExposeExtraPorts(true);
    wizard.setFieldValue(QStringLiteral("TOKEN"), QStringLiteral("s3cret"));
    wizard.confirmTemplateInstall();
    QTRY_VERIFY_WITH_TIMEOUT(!f.created.isEmpty() || !wizard.creating(), 15000);

    // One request for the main port and one for each of the two extra ports.
    QCOMPARE(atReservations.size(), 3);
    for (int at = 0; at < atReservations.size(); ++at) {
        QCOMPARE(atReservations[at].size(), 1);
        const TemplateInstallJournal::Install& install = atReservations[at].first();
        QCOMPARE(install.name, QStringLiteral("webapp"));
        QCOMPARE(install.bucketId, QStringLiteral("webapp"));
        // Snapshot 0 must hold no port, snapshot 1 the first and snapshot 2 the first two. A port
        // missing here would not be known to anything that cleans up after a kill at that point.
        QCOMPARE(install.reserved, f.reserved.mid(0, at));
    }
    // Ended either way: finished and handed to its start, or everything it made gone.
    QVERIFY(TemplateInstallJournal::load(f.preferences).isEmpty());
    // An empty journal alone does not tell the two endings apart; whether the Runner still exists
    // does.
    QCOMPARE(f.guest.sim.runnerIds().contains(QStringLiteral("webapp")), !fails);
}

void TestTemplateInstall::startProgressIsPolledWhileTheStartRuns()
{
    guestsim::Options options = InstallFixture::withDocker();
    // The stages wait on the guest's clock, which moves when the test runs it, so the start stays
    // at its first stage for as long as the checks need.
    options.stepDelay = std::chrono::seconds(1); // the guest's stages wait for the test
    InstallFixture f(options);
    NewRunnerWizard& wizard = f.make();
    wizard.beginTemplateInstall(builtIn(QStringLiteral("nginx")));
    wizard.confirmTemplateInstall();
    // The start is under way at its first stage: the poll shows it, the install waits.
    QTRY_VERIFY_WITH_TIMEOUT(wizard.installProgress().has_value() &&
                                 wizard.installProgress()->stage == u"preparing",
                             15000);
    QCOMPARE(wizard.installProgress()->percent, 5);
    QCOMPARE(wizard.installProgress()->bucketId, QStringLiteral("nginx"));
    QVERIFY(wizard.creating());
    QVERIFY(f.created.isEmpty());
    QVERIFY(f.requestCount("GET", QStringLiteral("/poc/local/buckets/nginx/start-progress")) >= 1);
    // The sleeper lets each pause end at once but records it, so its list shows who has been
    // waiting. A pause of another length would mean some step besides the progress poll was
    // sleeping.
    for (const auto pause : f.sleeper.requests()) {
        if (pause != std::chrono::milliseconds(1500))
            QFAIL("only the poll pauses here");
    }
    // The start ends: the poll stops and its last record goes.
    f.guest.clock.runAll();
    QTRY_COMPARE_WITH_TIMEOUT(f.created, QStringList{QStringLiteral("nginx")}, 15000);
    QCOMPARE(wizard.installProgress(), std::nullopt);
    const int polls =
        f.requestCount("GET", QStringLiteral("/poc/local/buckets/nginx/start-progress"));
    // A poll still alive would send more requests during these turns, as its pauses end by
    // themselves. An unchanged count shows that it has stopped.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    QCOMPARE(f.requestCount("GET", QStringLiteral("/poc/local/buckets/nginx/start-progress")),
             polls);
}

void TestTemplateInstall::choosingATemplate()
{
    InstallFixture f;
    NewRunnerWizard& wizard = f.make();
    // Names taken in any letter case get the next free number; the base keeps its case.
    for (const char* name : {"WebApp", "webapp-2"})
        QVERIFY(awaitTask(f.model->createBucket(QString::fromLatin1(name), QStringLiteral("static"),
                                                std::nullopt)));
    // "webApp" collides with "WebApp" and "webApp-2" with "webapp-2", so 3 is the first free
    // number.
    QCOMPARE(wizard.availableTemplateName(QStringLiteral("webApp")), QStringLiteral("webApp-3"));
    QCOMPARE(wizard.availableTemplateName(QStringLiteral("blog")), QStringLiteral("blog"));

    // A choice resets the options of the last one.
    wizard.chooseCategory(wizard::templateTitle);
    wizard.beginTemplateInstall(builtIn(QStringLiteral("postgres")));
    wizard.setMailEnabled(true);
    wizard.setExposeExtraPorts(true);
    wizard.setFieldValue(QStringLiteral("POSTGRES_PASSWORD"), QStringLiteral("pw"));
    wizard.backToCatalog();
    QCOMPARE(wizard.installingTemplate(), std::nullopt);
    wizard.beginTemplateInstall(webApp());
    QCOMPARE(wizard.name(), QStringLiteral("webapp-3"));
    QCOMPARE(wizard.installMessage(), QStringLiteral("Preparing the Runner\u2026"));
    QVERIFY(!wizard.mailEnabled() && !wizard.exposeExtraPorts() && wizard.fieldValues().isEmpty());

    // While anything is being created no template is chosen or started.
    wizard.setFieldValue(QStringLiteral("TOKEN"), QStringLiteral("t"));
    guestsim::GuestSimulator::Fault held;
    held.method = "POST";
    held.path = QStringLiteral("/poc/local/buckets");
    // Keeps the create request waiting on the guest's clock, so the calls below surely arrive
    // while the install is under way.
    held.delay = std::chrono::seconds(1);
    f.guest.sim.addFault(held);
    wizard.confirmTemplateInstall();
    QVERIFY(wizard.creating());
    wizard.beginTemplateInstall(builtIn(QStringLiteral("nginx")));
    // The second choice was ignored outright: the install keeps the template it began with.
    QCOMPARE(wizard.installingTemplate()->id, QStringLiteral("webapp"));
    wizard.confirmTemplateInstall();
    // One held request, though confirm was called twice: the second call sent nothing.
    QTRY_COMPARE(f.guest.clock.pending(), 1);
    f.guest.clock.runAll();
    QTRY_COMPARE_WITH_TIMEOUT(f.created.size(), 1, 15000);
    // Two from the Runners made at the start of the test and one from the install.
    QCOMPARE(f.requestCount("POST", QStringLiteral("/poc/local/buckets")), 3);
    QCOMPARE(f.created, QStringList{QStringLiteral("webapp-3")});
}

void TestTemplateInstall::startIsRefusedWithAReason_data()
{
    // The template under test needs 3072 MB, that is 3 GB, so a setting of 4 is enough and 2 is
    // not.
    QTest::addColumn<int>("storedGB");
    QTest::addColumn<int>("runningGB"); // 0: not running
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    QTest::newRow("all set") << 4 << 0 << "app"
                             << "t"
                             << "";
    QTest::newRow("required field empty") << 4 << 0 << "app"
                                          << ""
                                          << "Fill in Token to start.";
    // Two spaces count as no answer, just like an empty text.
    QTest::newRow("required field blank") << 4 << 0 << "app"
                                          << "  "
                                          << "Fill in Token to start.";
    QTest::newRow("name with a dot") << 4 << 0 << "my.app"
                                     << "t"
                                     << "Give the Runner a name without dots.";
    QTest::newRow("blank name") << 4 << 0 << "  "
                                << "t"
                                << "Give the Runner a name without dots.";
    QTest::newRow("setting below the need") << 2 << 0 << "app"
                                            << "t"
                                            << "Raise memory above to start.";
    // The stored setting would do, but the machine already running has the old size, so it is what
    // decides until a restart.
    QTest::newRow("setting enough, running machine not")
        << 4 << 2 << "app"
        << "t"
        << "Ostrel is running with 2 GB \u2014 restart Ostrel to use the new memory setting.";
    QTest::newRow("running machine enough") << 4 << 4 << "app"
                                            << "t"
                                            << "";
}

void TestTemplateInstall::startIsRefusedWithAReason()
{
    QFETCH(int, storedGB);
    QFETCH(int, runningGB);
    QFETCH(QString, name);
    QFETCH(QString, token);
    QFETCH(QString, refusal);
    InstallFixture f;
    f.preferences.setInteger(QStringLiteral("guestMemoryGB"), storedGB);
    // Zero in the data table becomes no value, which tells the wizard that no machine is running
    // and leaves the stored setting to decide.
    f.dependencies.install.runningMemoryGB = [runningGB]() -> std::optional<int> {
        return runningGB > 0 ? std::optional<int>(runningGB) : std::nullopt;
    };
    NewRunnerWizard& wizard = f.make();
    DeployTemplate chosen = webApp();
    chosen.minMemoryMB = 3072;
    wizard.beginTemplateInstall(chosen);
    wizard.setName(name);
    wizard.setFieldValue(QStringLiteral("TOKEN"), token);
    // The reason shown and the effect of confirming are checked separately: a refusal text alone
    // would not prove that the confirm call respects it.
    QCOMPARE(wizard.startRefusal(chosen).value_or(QString()), refusal);
    wizard.confirmTemplateInstall();
    QCOMPARE(wizard.creating(), refusal.isEmpty());
    // An accepted install is waited out before the fixture goes away, because its coroutines still
    // use the fixture's members.
    if (wizard.creating())
        QTRY_VERIFY_WITH_TIMEOUT(f.created.size() == 1 || !wizard.creating(), 15000);
    else
        QCOMPARE(f.requestCount("POST", QStringLiteral("/poc/local/buckets")), 0);
}

void TestTemplateInstall::modelServerIsProbedOnlyForTemplatesThatReachIt()
{
    InstallFixture f;
    // Records each address tried, in order, so the test can tell which probes were made and which
    // were spared.
    QStringList asked;
    bool listening = false;
    f.dependencies.install.hostListeningAddress = QStringLiteral("10.9.8.7");
    // Answers yes just for the host's listening address, and only once listening is set. The
    // loopback address never answers here.
    f.dependencies.install.reaches = [&asked, &listening](QUrl url) -> QCoro::Task<bool> {
        asked.append(url.toString());
        co_return listening&& url.host() == u"10.9.8.7";
    };
    NewRunnerWizard& wizard = f.make();
    DeployTemplate chat = webApp();
    chat.compose += QStringLiteral("# talks to http://${velmora_host_gateway}:11434\n");
    wizard.beginTemplateInstall(chat);
    QVERIFY(asked.isEmpty()); // the name in lower case is no mention
    QCOMPARE(wizard.hostServiceStatus(), std::nullopt);

    // The exact upper-case name is enough to start the probe, even inside a YAML comment: the text
    // is searched, not parsed.
    chat.compose += QStringLiteral("# and VELMORA_HOST_GATEWAY, named in a comment\n");
    wizard.beginTemplateInstall(chat);
    QTRY_COMPARE(wizard.hostServiceStatus(), HostOllama::Status::notRunning);
    // The listening address is tried first and loopback second, because the first gave no answer.
    QCOMPARE(asked, (QStringList{QStringLiteral("http://10.9.8.7:11434/"),
                                 QStringLiteral("http://127.0.0.1:11434/")}));

    // Emptied so that the list compared below belongs to the second check alone.
    asked.clear();
    listening = true;
    wizard.checkHostServiceAgain();
    QTRY_COMPARE(wizard.hostServiceStatus(), HostOllama::Status::reachable);
    // Once the listening address answers, loopback is not tried any more.
    QCOMPARE(asked, QStringList{QStringLiteral("http://10.9.8.7:11434/")});
}

QTEST_MAIN(TestTemplateInstall)
#include "tst_templateinstall.moc"
