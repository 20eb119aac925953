// What the main window lays over its content: the delete confirmation, the setup sheet, the
// sign-in sheet and the rule that disables the content. Hosting is never started here.

#include "WindowHarness.h"

#include "CloudSimulator.h"
#include "account-client/LiveVelmoraService.h"
#include "account-client/VelmoraCredentials.h"
#include "account-model/LiveVelmoraModel.h"
#include "app/views/SidebarActionPill.h"
#include "app/views/SidebarRunnerRow.h"
#include "app/views/UndismissableSheet.h"
#include "app/views/VelmoraSignInSheet.h"
#include "hosting/SetupLog.h"
#include "hosting/views/GuestSetupView.h"
#include "platform/Preferences.h"
#include "support/ManualClock.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

using app::SidebarSelection;
using apptest::OpenWindow;
using apptest::WindowHarness;
using hosting::Provisioning;

Q_DECLARE_METATYPE(std::optional<SidebarSelection>)

namespace {

const VelmoraLink claimedLink{QStringLiteral("p"),
                              QStringLiteral("https://p.example"),
                              QStringLiteral("10.0.0.2"),
                              {},
                              true,
                              {}};

// The step the sign-in sheet shows: its button, or its naming form.
QString sheetStep(const app::UndismissableSheet& sheet)
{
    const auto* content = qobject_cast<const VelmoraSignInSheet*>(sheet.content());
    if (!content)
        return QStringLiteral("<none>");
    if (content->findChild<QPushButton*>(QStringLiteral("continueWithAppleButton")))
        return QStringLiteral("Continue with Apple");
    if (content->findChild<QWidget*>(QStringLiteral("nameYourProject")))
        return QStringLiteral("Name your project");
    return QStringLiteral("<empty>");
}

// A window on a provisioned guest whose first refresh is done.
OpenWindow openSettled(WindowHarness& harness, VelmoraModel* account = nullptr)
{
    harness.setAutoStart(false);
    OpenWindow opened = harness.open(false, account);
    [&] {
        QVERIFY(QTest::qWaitForWindowExposed(opened.window));
        QTRY_VERIFY(harness.runtime->provisioning().isReady());
        QTRY_VERIFY(opened.window->state().selection().has_value());
    }();
    return opened;
}

void pressEscape(QWidget* widget)
{
    QTest::keyClick(widget, Qt::Key_Escape);
    QCoreApplication::processEvents();
}

} // namespace

class TestMainWindowSheets final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void deleteConfirmation_data();
    void deleteConfirmation();
    void cancellingKeepsTheRunner();
    void setupSheetHoldsTheWindow();
    void signInSheetFollowsTheGate();
    void signingInOpensTheWindowWithRunnerLinks();
    void oneSheetAtATime_data();
    void oneSheetAtATime();
    void noRestoreNoEmptySheet();
    void escapeOnASheetFreesTheQueue();
    void aBackupWaitingForTheKeyAsksForIt();
    void showSetupLogSelectsTheLogFile();
};

void TestMainWindowSheets::initTestCase()
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void TestMainWindowSheets::deleteConfirmation_data()
{
    QTest::addColumn<int>("selected"); // 0 none, 1 its config, 2 its logs, 3 its shell, 4 other
    QTest::addColumn<bool>("fails");
    QTest::addColumn<bool>("toHostingPage");
    QTest::newRow("its configuration page") << 1 << false << true;
    QTest::newRow("its log viewer") << 2 << false << true;
    QTest::newRow("its container shell") << 3 << false << false;
    QTest::newRow("another Runner") << 4 << false << false;
    QTest::newRow("failed deletion") << 1 << true << false;
}

void TestMainWindowSheets::deleteConfirmation()
{
    QFETCH(int, selected);
    QFETCH(bool, fails);
    QFETCH(bool, toHostingPage);
    WindowHarness harness(QStringLiteral("delete"));
    const QString id = harness.createRunner(QStringLiteral("Shop"), QStringLiteral("static"),
                                            RollupState::running);
    const QString other = harness.createRunner(QStringLiteral("Blog"), QStringLiteral("static"),
                                               RollupState::running);
    const OpenWindow opened = openSettled(harness);
    MainWindow& window = *opened.window;
    opened.account->setLink(claimedLink); // nothing but the dialog stands in the way
    opened.protection->setLiveApp(id, true);
    const BucketSummary runner =
        *std::find_if(harness.model->buckets().cbegin(), harness.model->buckets().cend(),
                      [&id](const BucketSummary& bucket) { return bucket.id == id; });

    std::optional<SidebarSelection> selection = SidebarSelection::runtime();
    if (selected == 1)
        selection = SidebarSelection::bucketConfig(id);
    else if (selected == 2)
        selection = SidebarSelection::bucketLogs(id);
    else if (selected == 3)
        selection = SidebarSelection::bucketTerminal(id);
    else if (selected == 4)
        selection = SidebarSelection::bucketConfig(other);
    window.state().setSelection(selection);
    if (fails) {
        guestsim::GuestSimulator::Fault fault;
        fault.method = "DELETE";
        fault.path = u"/poc/local/buckets/" + id;
        fault.status = 500;
        harness.sim.addFault(fault);
    }

    window.state().setPendingDelete(runner);
    QMessageBox* dialog = window.deleteConfirmation();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->text(), QStringLiteral("Delete “Shop”?"));
    QCOMPARE(dialog->textFormat(), Qt::PlainText); // the name comes from the guest
    QCOMPARE(dialog->informativeText(),
             QStringLiteral("Its files and containers are removed. Named volumes (data) are "
                            "removed too. This can’t be undone."));
    auto* remove = dialog->findChild<QPushButton*>(QStringLiteral("deleteRunnerButton"));
    QVERIFY(remove);
    QCOMPARE(remove->text(), QStringLiteral("Delete Runner"));
    QCOMPARE(dialog->buttonRole(remove), QMessageBox::DestructiveRole);
    remove->click();
    QCOMPARE(window.state().pendingDelete(), std::nullopt);
    QTRY_VERIFY(!window.deleteConfirmation());

    if (fails) {
        QTRY_VERIFY(harness.model->lastError().has_value());
        QVERIFY(harness.sim.runnerIds().contains(id));
        QVERIFY(opened.protection->state().contains(id));
        QCOMPARE(window.state().selection(), selection);
        return;
    }
    QTRY_VERIFY(!opened.protection->state().contains(id));
    QVERIFY(!harness.sim.runnerIds().contains(id));
    QCOMPARE(window.state().selection(),
             toHostingPage ? std::optional(SidebarSelection::runtime()) : selection);
    if (toHostingPage)
        QCOMPARE(window.windowTitle(), QStringLiteral("Ostrel"));
}

void TestMainWindowSheets::cancellingKeepsTheRunner()
{
    WindowHarness harness(QStringLiteral("cancel"));
    const QString id = harness.createRunner(QStringLiteral("Shop"), QStringLiteral("static"),
                                            RollupState::running);
    const OpenWindow opened = openSettled(harness);
    MainWindow& window = *opened.window;
    opened.account->setLink(claimedLink);
    const BucketSummary runner = harness.model->buckets().first();

    // Escape closes it like Cancel; either way nothing is pending and nothing deleted.
    window.state().setPendingDelete(runner);
    QTRY_VERIFY(window.deleteConfirmation() && window.deleteConfirmation()->isVisible());
    pressEscape(window.deleteConfirmation());
    QTRY_VERIFY(!window.deleteConfirmation());
    QCOMPARE(window.state().pendingDelete(), std::nullopt);

    window.state().setPendingDelete(runner);
    QTRY_VERIFY(window.deleteConfirmation() && window.deleteConfirmation()->isVisible());
    window.deleteConfirmation()->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    QTRY_VERIFY(!window.deleteConfirmation());
    QCOMPARE(window.state().pendingDelete(), std::nullopt);

    // Cleared from elsewhere, the dialog goes too.
    window.state().setPendingDelete(runner);
    QTRY_VERIFY(window.deleteConfirmation() && window.deleteConfirmation()->isVisible());
    window.state().setPendingDelete(std::nullopt);
    QTRY_VERIFY(!window.deleteConfirmation());

    QTest::qWait(50);
    for (const auto& request : harness.sim.requests())
        QVERIFY(request.method != "DELETE");
    QVERIFY(harness.sim.runnerIds().contains(id));
}

void TestMainWindowSheets::setupSheetHoldsTheWindow()
{
    WindowHarness harness(QStringLiteral("setup"));
    const OpenWindow opened = openSettled(harness);
    MainWindow& window = *opened.window;
    opened.account->setLink(claimedLink);
    app::UndismissableSheet& setup = *window.setupSheet();
    QVERIFY(!setup.isVisible());
    QVERIFY(window.content()->isEnabled());

    hosting::RuntimeProvisioning& provisioning = harness.runtime->provisioningUnit();
    provisioning.setProvisioning(Provisioning::running(0.5, QStringLiteral("Downloading…")));
    QVERIFY(setup.isVisible());
    QVERIFY(setup.isModal());
    QVERIFY(!window.content()->isEnabled());
    QVERIFY(window.contentDisabled());
    QVERIFY(!window.signInSheet()->isVisible());

    // Neither Escape nor a close request dismisses it.
    pressEscape(&setup);
    QVERIFY(setup.isVisible());
    QVERIFY(!setup.close());
    QVERIFY(setup.isVisible());

    // A failure keeps it up with the retry, which provisions again: the prepared guest is
    // ready at once and the window is usable.
    provisioning.setProvisioning(Provisioning::failed(QStringLiteral("No network.")));
    QVERIFY(setup.isVisible());
    QVERIFY(!window.content()->isEnabled());
    auto* retry = setup.findChild<QPushButton*>(QStringLiteral("retryButton"));
    QVERIFY(retry);
    QTRY_VERIFY(retry->isVisible());
    retry->click();
    QTRY_VERIFY(harness.runtime->provisioning().isReady());
    QVERIFY(!setup.isVisible());
    QVERIFY(window.content()->isEnabled());
}

void TestMainWindowSheets::signInSheetFollowsTheGate()
{
    WindowHarness harness(QStringLiteral("signin"));
    const OpenWindow opened = openSettled(harness);
    MainWindow& window = *opened.window;
    app::UndismissableSheet& signIn = *window.signInSheet();

    // Provisioned without a link: locked at the sign-in step.
    QCOMPARE(window.velmoraGate(), (VelmoraAccessGate{true, VelmoraGateStep::signIn}));
    QTRY_VERIFY(signIn.isVisible());
    QVERIFY(!window.content()->isEnabled());
    QCOMPARE(sheetStep(signIn), QStringLiteral("Continue with Apple"));
    pressEscape(&signIn);
    QVERIFY(!signIn.close());
    QVERIFY(signIn.isVisible());

    // Signed in but the project not named yet: the naming step.
    opened.account->setPendingSignIn(true);
    QCOMPARE(window.velmoraGate(), (VelmoraAccessGate{true, VelmoraGateStep::nameProject}));
    QCOMPARE(sheetStep(signIn), QStringLiteral("Name your project"));
    QVERIFY(signIn.isVisible());

    // The link unlocks the window and closes the sheet.
    opened.account->setLink(claimedLink);
    QCOMPARE(window.velmoraGate(), (VelmoraAccessGate{false, std::nullopt}));
    QVERIFY(!signIn.isVisible());
    QVERIFY(window.content()->isEnabled());

    // With the link the sign-in sheet never shows, even while provisioning failed.
    harness.runtime->provisioningUnit().setProvisioning(Provisioning::failed(QStringLiteral("x")));
    QVERIFY(!signIn.isVisible());
    QVERIFY(window.setupSheet()->isVisible());
    QVERIFY(!window.content()->isEnabled());

    // Losing the link locks the window again once the guest is ready.
    harness.runtime->provisioningUnit().setProvisioning(Provisioning::ready());
    opened.account->setLink(std::nullopt);
    QVERIFY(signIn.isVisible());
    QVERIFY(!window.setupSheet()->isVisible());
    QVERIFY(!window.content()->isEnabled());
}

void TestMainWindowSheets::signingInOpensTheWindowWithRunnerLinks()
{
    // The real account model and client, the cloud stand-in as the account service and the
    // window's guest simulator as the guest.
    WindowHarness harness(QStringLiteral("signin-live"));
    cloudsim::Options cloudOptions;
    cloudOptions.publicDomain = AppleWebSignIn::publicDomain(); // the one the sign-in accepts
    cloudsim::CloudSimulator cloud(cloudOptions);
    QVERIFY(cloud.listen());
    testsupport::ManualClock clock;
    testsupport::ManualSleeper sleeper(&clock);
    sleeper.setAutoAdvance(true);
    QNetworkAccessManager network;
    LiveVelmoraService::Environment environment;
    environment.sleeper = &sleeper;
    environment.clock = &clock;
    auto service = std::make_shared<LiveVelmoraService>(
        cloud.baseUrl(), harness.sim.baseUrl(), [&harness] { return harness.secret; }, true,
        std::make_shared<VelmoraCredentialStore>(
            std::make_shared<testsupport::MemorySecretStore>()),
        networkTransport(&network), environment);
    platform::Preferences preferences;
    LiveVelmoraModel account(service, LiveVelmoraModel::defaultStorageKey, preferences, sleeper);
    const QString blog = harness.createRunner(QStringLiteral("Blog"), QStringLiteral("static"),
                                              RollupState::running);
    const OpenWindow opened = openSettled(harness, &account);
    MainWindow& window = *opened.window;
    app::UndismissableSheet& signIn = *window.signInSheet();
    QTRY_VERIFY(signIn.isVisible());
    QVERIFY(!window.content()->isEnabled());

    // The browser comes back from the start page with a session.
    QNetworkRequest start(AppleWebSignIn::startURL(cloud.baseUrl(), QStringLiteral("state-1")));
    start.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.get(start));
    QTRY_VERIFY(reply->isFinished());
    VelmoraSignInSheet::handleWebCallback(
        account, AppleWebSignIn::parseCallback(QUrl::fromEncoded(reply->rawHeader("Location"))));
    QCOMPARE(sheetStep(signIn), QStringLiteral("Name your project"));
    QVERIFY(signIn.isVisible());
    auto* field = signIn.content()->findChild<QLineEdit*>(QStringLiteral("projectNameField"));
    QTest::keyClicks(field, QStringLiteral("shop"));
    // Claiming waits for hosting, so that the link is connected as soon as it is made.
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(!account.busy());
    QVERIFY(!account.link().has_value());
    harness.runtime->start();
    QTRY_VERIFY_WITH_TIMEOUT(window.hostingReady(), 60000);
    auto* claim = signIn.content()->findChild<QPushButton*>(QStringLiteral("claimButton"));
    QTRY_VERIFY(claim->isEnabled());
    claim->click();

    // The link opens the window, connected.
    QTRY_VERIFY_WITH_TIMEOUT(account.link().has_value(), 20000);
    QTRY_VERIFY(!signIn.isVisible());
    QVERIFY(window.content()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(account.isGreen(), 20000);

    // The sidebar lists the Runner, whose public address is one click away.
    QTRY_VERIFY(window.sidebar()->runnerRow(blog));
    SidebarRunnerRow* row = window.sidebar()->runnerRow(blog);
    auto* link = row->findChild<SidebarActionPill*>(QStringLiteral("linkPill"));
    QTRY_COMPARE(link->label(), QStringLiteral("Open"));
    QVERIFY(link->isEnabled());
    QTest::mouseClick(link, Qt::LeftButton);
    const qint64 port = row->model().bucket.ports.value(0);
    QCOMPARE(harness.desktop.openedUrls, QList<QUrl>{QUrl(*account.link()->publicURLFor(port))});
    QVERIFY(
        harness.desktop.openedUrls.first().host().startsWith(QString::number(port) + u"-shop-on."));
}

void TestMainWindowSheets::oneSheetAtATime_data()
{
    QTest::addColumn<bool>("recovery"); // the restore sheet; else the New Runner sheet
    QTest::newRow("restore") << true;
    QTest::newRow("new runner") << false;
}

void TestMainWindowSheets::oneSheetAtATime()
{
    QFETCH(bool, recovery);
    WindowHarness harness(QStringLiteral("one-sheet"));
    harness.recoverySheet = [](const RecoverySheetCallbacks&) { return new QWidget; };
    const OpenWindow opened = openSettled(harness);
    MainWindow& window = *opened.window;
    app::UndismissableSheet& signIn = *window.signInSheet();
    app::MainWindowState& state = window.state();
    const auto sidebarSheet = [&window, recovery] {
        return recovery ? window.sidebar()->recoverySheet() : window.sidebar()->newRunnerSheet();
    };
    const auto setDue = [&state, recovery](bool due) {
        if (recovery)
            state.setShowRecovery(due);
        else
            state.setShowNewBucketPopover(due);
    };

    // The sign-in sheet is up: a sidebar sheet that becomes due waits for it.
    QTRY_VERIFY(signIn.isVisible());
    setDue(true);
    QCoreApplication::processEvents();
    QVERIFY(!sidebarSheet());
    QVERIFY(signIn.isVisible());
    opened.account->setLink(claimedLink);
    QVERIFY(!signIn.isVisible());
    QTRY_VERIFY(sidebarSheet() && sidebarSheet()->isVisible());

    // The other way round: losing the link while the sidebar sheet is up keeps the sign-in
    // sheet waiting until that sheet closes.
    opened.account->setLink(std::nullopt);
    QCoreApplication::processEvents();
    QVERIFY(!signIn.isVisible());
    QVERIFY(sidebarSheet() && sidebarSheet()->isVisible());
    sidebarSheet()->reject(); // the user closes it
    QTRY_VERIFY(signIn.isVisible());
    QVERIFY(!sidebarSheet());
    QVERIFY(recovery ? !state.showRecovery() : !state.showNewBucketPopover());
}

void TestMainWindowSheets::noRestoreNoEmptySheet()
{
    // Signed in, no Runners and no backup identity: the window would offer a restore, but
    // without one to offer nothing opens and nothing waits.
    WindowHarness harness(QStringLiteral("no-restore"));
    const OpenWindow opened = openSettled(harness);
    MainWindow& window = *opened.window;
    opened.account->setLink(claimedLink);
    window.state().setShowRecovery(true);
    QCoreApplication::processEvents();
    QVERIFY(!window.sidebar()->recoverySheet());
    QVERIFY(!window.state().showRecovery());
    QVERIFY(!QApplication::activeModalWidget());

    // The New Runner sheet still opens, and a sheet of the window still follows it.
    window.state().setShowNewBucketPopover(true);
    QTRY_VERIFY(window.sidebar()->newRunnerSheet() &&
                window.sidebar()->newRunnerSheet()->isVisible());
    window.sidebar()->newRunnerSheet()->reject();
    opened.account->setLink(std::nullopt);
    QTRY_VERIFY(window.signInSheet()->isVisible());
}

void TestMainWindowSheets::escapeOnASheetFreesTheQueue()
{
    WindowHarness harness(QStringLiteral("escape-sheet"));
    harness.recoverySheet = [](const RecoverySheetCallbacks&) { return new QWidget; };
    const OpenWindow opened = openSettled(harness);
    MainWindow& window = *opened.window;
    opened.account->setLink(claimedLink);
    for (int round = 0; round < 2; ++round) {
        window.state().setShowRecovery(true);
        QTRY_VERIFY(window.sidebar()->recoverySheet() &&
                    window.sidebar()->recoverySheet()->isVisible());
        pressEscape(window.sidebar()->recoverySheet());
        QTRY_VERIFY(!window.sidebar()->recoverySheet());
        QVERIFY(!window.state().showRecovery());

        // Whatever comes next opens: the New Runner sheet, then the sign-in sheet.
        window.state().setShowNewBucketPopover(true);
        QTRY_VERIFY(window.sidebar()->newRunnerSheet() &&
                    window.sidebar()->newRunnerSheet()->isVisible());
        pressEscape(window.sidebar()->newRunnerSheet());
        QTRY_VERIFY(!window.sidebar()->newRunnerSheet());
        QVERIFY(!window.state().showNewBucketPopover());
    }
    opened.account->setLink(std::nullopt);
    QTRY_VERIFY(window.signInSheet()->isVisible());
}

void TestMainWindowSheets::aBackupWaitingForTheKeyAsksForIt()
{
    WindowHarness harness(QStringLiteral("backup-key"));
    std::optional<RecoverySheetCallbacks> given;
    harness.recoverySheet = [&given](const RecoverySheetCallbacks& callbacks) {
        given = callbacks;
        return new QWidget;
    };
    const OpenWindow opened = openSettled(harness);
    MainWindow& window = *opened.window;
    opened.account->setLink(claimedLink);
    QCoreApplication::processEvents();
    QVERIFY(!window.sidebar()->recoverySheet());

    // The account's backup was made with another computer's key: the phrase is asked for at
    // once, and a new key is offered as the user's own choice.
    opened.account->setBackupKeyProblem(VelmoraModel::BackupKeyProblem::otherComputer);
    QTRY_VERIFY(window.sidebar()->recoverySheet() &&
                window.sidebar()->recoverySheet()->isVisible());
    QVERIFY(given && given->onNewKey && given->failure && given->keyItemDamaged);
    QVERIFY(!given->keyItemDamaged());
    given->onNewKey();
    QTRY_VERIFY(!window.sidebar()->recoverySheet());
    QTRY_VERIFY(opened.account->calls.contains(QStringLiteral("startNewBackupKey")));

    // A keyring item that holds no key: the sheet asks, offers no new key over it, and leave
    // to replace it goes to the account.
    given.reset();
    opened.account->setBackupKeyProblem(VelmoraModel::BackupKeyProblem::damagedKey);
    QTRY_VERIFY(window.sidebar()->recoverySheet() &&
                window.sidebar()->recoverySheet()->isVisible());
    QVERIFY(given && !given->onNewKey && given->keyItemDamaged());
    given->onReplaceDamaged();
    QVERIFY(opened.account->calls.contains(QStringLiteral("allowReplacingDamagedBackupKey")));
}

void TestMainWindowSheets::showSetupLogSelectsTheLogFile()
{
    WindowHarness harness(QStringLiteral("setup-log"));
    const OpenWindow opened = openSettled(harness);
    opened.account->setLink(claimedLink);
    harness.runtime->provisioningUnit().setProvisioning(
        Provisioning::failed(QStringLiteral("No network.")));
    app::UndismissableSheet& setup = *opened.window->setupSheet();
    QVERIFY(setup.isVisible());
    auto* show = setup.findChild<QPushButton*>(QStringLiteral("showSetupLogButton"));
    QVERIFY(show);
    QTRY_VERIFY(show->isVisible());
    show->click();
    QCOMPARE(harness.desktop.revealed, QStringList{harness.hosting.setupLog.fileURL()});
}

QTEST_MAIN(TestMainWindowSheets)
#include "tst_mainwindowsheets.moc"
