// The Option-key reset end to end: the dialog, the account deletion against a local server, the
// armed flag, the relaunch through the shell script, and the wipe at the next launch.
#include "Screenshot.h"

#include "app/AccountDeletion.h"
#include "app/LaunchSteps.h"
#include "app/MoveToApplications.h"
#include "app/RuntimeReset.h"
#include "app/UninstallCommand.h"
#include "app/views/LaunchResetAccessory.h"
#include "platform/Preferences.h"
#include "support/Files.h"
#include "support/FindChild.h"
#include "support/HttpServerDouble.h"
#include "support/MemorySecretStore.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>

using namespace app;
using testsupport::fileContents;
using testsupport::HttpServerDouble;
using testsupport::waitForFile;
using testsupport::writeFile;

namespace {

// Acts on each modal dialog in turn, once it is shown, from a timer of the event loop that
// the dialog runs; runs the screen check over each one first.
class ModalDriver final : public QObject {
public:
    using Action = std::function<void(QWidget*)>;
    // The timer starts here but fires only once an event loop runs, so a driver must exist before
    // the call that opens the dialogs. The actions are matched to dialogs purely by order.
    explicit ModalDriver(QList<Action> actions)
        : m_actions(std::move(actions))
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalDriver::tick);
        m_timer.start(10);
    }
    // Counts the actions started. Comparing it with the number of actions given shows that every
    // expected dialog really appeared.
    int done() const { return m_step; }
    const QStringList& screenFaults() const { return m_faults; }

private:
    // Polls instead of reacting to a signal, because the dialogs are created inside the flow under
    // test and the driver has no pointer to them beforehand. A tick with no modal widget, or with
    // no actions left, does nothing, so an unexpected extra dialog stays unanswered.
    void tick()
    {
        if (m_waiting)
            return; // until the dialog we answered has finished (it may be shown again)
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || m_step >= m_actions.size())
            return;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            // Set before the action runs, since a click in the action may finish the dialog at
            // once. Set afterwards, the flag would miss that finished signal, stay true and block
            // all the later steps.
            m_waiting = true;
            // One dialog object may be shown and answered several times, and each answer connects
            // again. Single-shot keeps those connections from piling up.
            connect(
                dialog, &QDialog::finished, this, [this] { m_waiting = false; },
                Qt::SingleShotConnection);
        }
        m_faults += testsupport::screenFaults(*modal);
        // The step advances before the action body runs. If the action opens a nested event loop,
        // a tick in there takes the next action and not this one again.
        m_actions[m_step++](modal);
    }

    QList<Action> m_actions;
    QTimer m_timer;
    bool m_waiting = false;
    int m_step = 0;
    QStringList m_faults;
};

// Goes through the button's own click(), which has no effect on a disabled button, so a flow that
// wrongly disables it will not move on.
void click(QWidget* dialog, const char* objectName)
{
    testsupport::child<QPushButton>(dialog, objectName)->click();
}

// For boxes whose buttons are told apart only by their label. The match is exact and includes any
// mnemonic ampersand. It returns right after the click, as that may close the box. A missing
// button records a failure, but QFAIL leaves only this helper, not the test that called it.
void clickText(QWidget* box, const QString& text)
{
    const QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    QFAIL(qPrintable(u"no button " + text));
}

// Reads the smaller text from either kind of dialog the flow shows. Anything that is not a
// QMessageBox is taken to be a ResetConfirmationDialog without a check, so pass no third kind.
QString informative(QWidget* dialog)
{
    if (auto* box = qobject_cast<QMessageBox*>(dialog))
        return box->informativeText();
    return static_cast<ResetConfirmationDialog*>(dialog)->informativeText();
}

// The local account server runs on a thread of its own, so that it answers whatever the GUI
// thread is doing while the account is deleted.
class ServerThread final {
public:
    // Returns only after the server has been created and has tried to listen, because the queued
    // call blocks until the lambda is done. That is why m_listening and m_server need no lock. The
    // thread has to be running first, or nothing would process the call and the constructor would
    // hang.
    explicit ServerThread(int status)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, status] {
                // Created inside the lambda so that the server, and whatever it creates, belongs
                // to the server thread and is served by that thread's event loop.
                m_server = new HttpServerDouble;
                m_listening = m_server->listen();
                m_server->setDefaultResponse(HttpServerDouble::Response::withStatus(status));
            },
            Qt::BlockingQueuedConnection);
    }
    // The order matters: the server is deleted on its own thread while that loop still runs. After
    // quit() a blocking call would never return. The wait() is needed because destroying a QThread
    // that is still running aborts the program.
    ~ServerThread()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool listening() const { return m_listening; }
    // Asks the server on its own thread. Writing to a local by reference is sound because the
    // caller is blocked until the lambda ends. Calling this from the server thread itself would
    // deadlock.
    QUrl baseUrl() const
    {
        QUrl url;
        QMetaObject::invokeMethod(
            &m_context, [&] { url = m_server->baseUrl(); }, Qt::BlockingQueuedConnection);
        return url;
    }
    // Hands back a snapshot; requests that arrive later do not show up in a list already returned.
    QList<HttpServerDouble::Request> requests() const
    {
        QList<HttpServerDouble::Request> list;
        QMetaObject::invokeMethod(
            &m_context, [&] { list = m_server->requests(); }, Qt::BlockingQueuedConnection);
        return list;
    }

private:
    QThread m_thread;
    // Gives the lambdas an object living on the server thread to run on. Mutable because
    // invokeMethod needs a non-const object even in the const getters.
    mutable QObject m_context;
    HttpServerDouble* m_server = nullptr;
    bool m_listening = false;
};

} // namespace

class TestResetFlow final : public QObject {
    Q_OBJECT
private slots:
    void dialogLayout();
    void confirmedResetDeletesTheAccountArmsRelaunchesAndWipesNextLaunch();
    void cancelLeavesNoTrace();
    void withoutTheCheckboxNothingIsSent();
};

void TestResetFlow::dialogLayout()
{
    ResetConfirmationDialog dialog(LaunchReset::promptCopy());
    dialog.show();
    // Sizes, positions and focus are settled only when the window is shown, so the geometry checks
    // below must come after this wait.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("resetConfirmField"));
    auto* checkbox = dialog.findChild<QCheckBox*>(QStringLiteral("resetAccountCheckbox"));
    auto* confirm = dialog.findChild<QPushButton*>(QStringLiteral("resetConfirmButton"));
    QVERIFY(field && checkbox && confirm);
    QCOMPARE(field->placeholderText(), QStringLiteral("CONFIRM"));
    // Deleting the account has to be an explicit choice, so the box starts unticked.
    QVERIFY(!checkbox->isChecked());
    QCOMPARE(checkbox->text(), LaunchReset::promptCopy().accountCheckbox);
    // The label is shown whole, not cut off at the field's width.
    QVERIFY2(checkbox->width() >= checkbox->sizeHint().width(),
             qPrintable(QString::number(checkbox->width()) + u" < " +
                        QString::number(checkbox->sizeHint().width())));
    // Maps the right edge of the checkbox into dialog coordinates: it must not stick out past the
    // dialog.
    QVERIFY(checkbox->mapTo(&dialog, QPoint(checkbox->width(), 0)).x() <= dialog.width());
    QVERIFY(field->mapTo(&dialog, QPoint()).y() < checkbox->mapTo(&dialog, QPoint()).y());
    // As the default button it is what Return triggers from the text field, which also has the
    // focus at the start.
    QVERIFY(confirm->isDefault());
    QCOMPARE(confirm->text(), QStringLiteral("Reset and Start Fresh"));
    QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("resetCancelButton"))->text(),
             QStringLiteral("Keep My Data"));
    QCOMPARE(QApplication::focusWidget(), field);
    QVERIFY(apptest::saveScreenshot(dialog, QStringLiteral("reset-confirmation")));
}

void TestResetFlow::confirmedResetDeletesTheAccountArmsRelaunchesAndWipesNextLaunch()
{
    const QString root = testsupport::scratchRoot() + u"/resetflow";
    // A marker file left by an earlier run would make the relaunch look successful before the
    // script had run.
    QDir(root).removeRecursively();
    const AppFolders folders{root + u"/data", root + u"/state", root + u"/cache",
                             root + u"/config"};
    writeFile(folders.applicationSupport + u"/Tarnwick/guest-build/ubuntu.img");
    writeFile(folders.applicationSupport + u"/Tarnwick/data/buckets/b1/index.html");
    writeFile(folders.logs + u"/Velmora/setup.log", "2024-01-01T00:00:00Z old entry\n");
    writeFile(folders.caches + u"/com.velmora.app/crash-reports/r.json");
    // Sits beside data that gets wiped but has to survive; checked again after the second launch.
    writeFile(folders.applicationSupport + u"/Velmora/runtime-image/keep");
    const QString preferencesFile = folders.config + u"/Velmora/preferences.json";

    auto secrets = std::make_shared<testsupport::MemorySecretStore>();
    // These two values come back in the request checked below: the identifier as the last part of
    // the path, the token as the bearer header.
    secrets->write(VelmoraCredentials::service, VelmoraCredentials::account,
                   R"({"peerIdentifier":"peer-9","sessionToken":"tok-1"})");
    secrets->write(QStringLiteral("io.velmora.ostrel"), QStringLiteral("api-secret"), "s");
    secrets->write(QStringLiteral("io.velmora.ai-key"), QStringLiteral("anthropic"), "k");
    // The one secret here that must still be readable after the wipe.
    secrets->write(QStringLiteral("io.velmora.backup-key"), QStringLiteral("identity"), "b");

    ServerThread server(204);
    QVERIFY(server.listening());
    const QUrl base = server.baseUrl();

    // The stand-in application, at a path the shell must not interpret.
    const QString marker = root + u"/relaunched";
    // Spaces, both kinds of quotes, a variable, backticks and a command substitution. If the
    // relaunch script let the shell expand any of them, the program would not be found or would
    // report another path.
    const QString app = root + u"/Apps $HOME \"q\" 'a' `b`/Velmora $(x).AppImage";
    // Writes the path it was started by, with no newline, so the marker can be compared with the
    // path as it is.
    writeFile(app, "#!/bin/sh\nprintf '%s' \"$0\" > \"$VELMORA_TEST_MARKER\"\n");
    QVERIFY(QFile::setPermissions(app, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Set in this process so that the relaunched program inherits it through the shell script.
    qputenv("VELMORA_TEST_MARKER", QFile::encodeName(marker));
    QProcess gone; // a process id that has already ended stands for this process
    gone.start(QStringLiteral("/bin/true"), {});
    QVERIFY(gone.waitForFinished());
    const qint64 oldPid = gone.processId() ? gone.processId() : 999999;

    QStringList systemLog;
    bool exited = false;
    {
        // Lives in an inner scope, so it is gone before the same file is opened again below. Those
        // checks then see what was stored, not what this object held in memory.
        platform::Preferences preferences(preferencesFile);
        // An ordinary setting, there to show that the wipe clears all preferences and not just the
        // armed flag.
        preferences.setText(QStringLiteral("appearance"), QStringLiteral("dark"));
        LaunchStepContext launch;
        launch.folders = folders;
        launch.preferences = &preferences;
        launch.secrets = secrets.get();
        launch.optionKeyDownNow = [] { return true; };
        launch.systemLog = [&](const QString& line) { systemLog.append(line); };
        // Runs the real flow, but with account deletion pointed at the local server.
        launch.runDestructiveResetFlow = [&](const LaunchReset::PromptCopy& copy) {
            LaunchResetAccessory::Dependencies dependencies;
            dependencies.preferences = &preferences;
            dependencies.systemLog = launch.systemLog;
            dependencies.deleteAccount = [&] {
                return AccountDeletion::deleteStoredAccount(
                    std::make_unique<HttpAccountDeleter>(secrets, base));
            };
            return LaunchResetAccessory::runDestructiveResetFlow(copy, dependencies);
        };
        launch.relaunchSelf = [&] {
            auto operations = MoveToApplications::RelaunchOperations::standard();
            // The rest of the relaunch is the standard one; only the exit is replaced, as a real
            // one would end the test run.
            operations.exitNow = [&] { exited = true; };
            MoveToApplications::relaunch(app, oldPid, operations);
        };
        bool moveOffered = false;
        launch.startMoveOffer = [&] { moveOffered = true; };

        QString reminder, notice;
        ModalDriver driver({
            [](QWidget* dialog) {
                // Lower case is not accepted as the confirmation word, so the dialog comes back
                // with a reminder.
                QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("resetConfirmField")),
                                 QStringLiteral("confirm"));
                click(dialog, "resetConfirmButton");
            },
            [&](QWidget* dialog) {
                reminder = informative(dialog);
                auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("resetConfirmField"));
                QCOMPARE(field->text(), QStringLiteral("confirm")); // kept what was typed
                // Surrounding spaces and tabs are ignored, so this counts as CONFIRM and the flow
                // goes on to delete the account.
                field->setText(QStringLiteral("  CONFIRM \t"));
                dialog->findChild<QCheckBox*>(QStringLiteral("resetAccountCheckbox"))
                    ->setChecked(true);
                click(dialog, "resetConfirmButton");
            },
            [&](QWidget* box) {
                notice = informative(box);
                clickText(box, QStringLiteral("Reopen Velmora"));
            },
        });
        QCOMPARE(testsupport::waitFor(runLaunchSteps(launch)), LaunchStepsResult::relaunching);
        QCOMPARE(driver.done(), 3);
        QVERIFY2(driver.screenFaults().isEmpty(), qPrintable(driver.screenFaults().join(u'\n')));
        QVERIFY(exited);
        QVERIFY(!moveOffered); // the later steps do not run in this process
        QCOMPARE(reminder, LaunchReset::reminderText(LaunchReset::promptCopy()));
        QCOMPARE(notice, QStringLiteral("Your public URL was deleted.\n\n"
                                        "Velmora will now reopen and set up from scratch, like on "
                                        "a new computer."));
    }

    const QList<HttpServerDouble::Request> requests = server.requests();
    // Exactly one request for the whole flow, although the confirm button was pressed twice.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QByteArray("DELETE"));
    QCOMPARE(requests[0].path, QStringLiteral("/api/velmora/peer/peer-9"));
    QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer tok-1"));
    QCOMPARE(systemLog, QStringList{LaunchReset::armedLogLine(
                            QStringLiteral("Your public URL was deleted."))});
    // Armed, persisted, and nothing removed yet.
    QCOMPARE(platform::Preferences(preferencesFile).boolValue(RuntimeReset::pendingSetting().key),
             std::optional(true));
    QVERIFY(QFile::exists(folders.applicationSupport + u"/Tarnwick/guest-build/ubuntu.img"));
    // The script runs in a process of its own, so the marker may appear some time after the flow
    // has returned.
    QVERIFY(waitForFile(marker, 5000, 50));
    QCOMPARE(QString::fromLocal8Bit(fileContents(marker)), app);

    // The next launch: no Option key; the wipe runs first.
    systemLog.clear();
    // A fresh object read from the file, as a new process would have. The armed flag can reach
    // this launch only through the disk.
    platform::Preferences next(preferencesFile);
    LaunchStepContext launch;
    launch.folders = folders;
    launch.preferences = &next;
    launch.secrets = secrets.get();
    launch.optionKeyDownNow = [] { return false; };
    launch.runDestructiveResetFlow = [](const LaunchReset::PromptCopy&) -> QCoro::Task<bool> {
        // Calls qFail directly because QFAIL contains a plain return, which is not allowed in a
        // coroutine.
        QTest::qFail("offered again", __FILE__, __LINE__);
        co_return false;
    };
    launch.relaunchSelf = [] {};
    launch.systemLog = [&](const QString& line) { systemLog.append(line); };
    bool moveOffered = false;
    launch.startMoveOffer = [&] { moveOffered = true; };
    QCOMPARE(testsupport::waitFor(runLaunchSteps(launch)), LaunchStepsResult::continued);

    // The log folder is the one target that may exist afterwards, because the report of the wipe
    // is written into it.
    for (const QString& dir : RuntimeReset::targets(folders).directories)
        QVERIFY2(!QFileInfo::exists(dir) || dir == folders.logs + u"/Velmora", qPrintable(dir));
    QVERIFY(QFile::exists(folders.applicationSupport + u"/Velmora/runtime-image/keep"));
    for (const QString& service : RuntimeReset::targets(folders).keychainServices)
        QVERIFY(!secrets->firstAccount(service));
    QVERIFY(
        secrets->read(QStringLiteral("io.velmora.backup-key"), QStringLiteral("identity")).ok());
    // Checked both in memory and on disk. A flag left in the file would wipe everything again at
    // the following launch.
    QVERIFY(next.keys().isEmpty());
    QVERIFY(platform::Preferences(preferencesFile).keys().isEmpty());
    QCOMPARE(systemLog, QStringList{RuntimeReset::performedLogLine});

    const QString log = QString::fromUtf8(fileContents(folders.logs + u"/Velmora/setup.log"));
    // The old entry is gone while the new report is there, so the report must be written after the
    // old log was removed.
    QVERIFY2(!log.contains(u"old entry"), qPrintable(log));
    QVERIFY2(log.contains(u" full reset ran\nReset report:\n"), qPrintable(log));
    QVERIFY(log.contains(u"  \u2713 removed  " + folders.applicationSupport + u"/Tarnwick\n"));
    QVERIFY(log.endsWith(u"Result: CLEAN \u2014 the next launch reinstalls from scratch.\n"));
    QVERIFY(QFile::exists(UninstallCommand::destination(folders.applicationSupport)));
    QVERIFY(moveOffered);
}

void TestResetFlow::cancelLeavesNoTrace()
{
    ServerThread server(204);
    auto secrets = std::make_shared<testsupport::MemorySecretStore>();
    secrets->write(VelmoraCredentials::service, VelmoraCredentials::account,
                   R"({"peerIdentifier":"p"})");
    const QUrl base = server.baseUrl();
    // The first round cancels straight away. The second first gives a wrong word with the account
    // box ticked, gets the dialog again, and then cancels.
    for (int reminders = 0; reminders < 2; ++reminders) {
        platform::Preferences preferences;
        LaunchResetAccessory::Dependencies dependencies;
        dependencies.preferences = &preferences;
        dependencies.deleteAccount = [&] {
            return AccountDeletion::deleteStoredAccount(
                std::make_unique<HttpAccountDeleter>(secrets, base));
        };
        QList<ModalDriver::Action> actions;
        if (reminders > 0)
            actions.append([](QWidget* dialog) { // wrong word, account ticked
                // Only surrounding white space is forgiven; the trailing full stop makes this a
                // wrong word.
                dialog->findChild<QLineEdit*>(QStringLiteral("resetConfirmField"))
                    ->setText(QStringLiteral("CONFIRM."));
                dialog->findChild<QCheckBox*>(QStringLiteral("resetAccountCheckbox"))
                    ->setChecked(true);
                click(dialog, "resetConfirmButton");
            });
        actions.append([](QWidget* dialog) { click(dialog, "resetCancelButton"); });
        ModalDriver driver(actions);
        QVERIFY(!testsupport::waitFor(LaunchResetAccessory::runDestructiveResetFlow(
            LaunchReset::settingsPromptCopy(), dependencies)));
        QCOMPARE(driver.done(), actions.size());
        QVERIFY2(driver.screenFaults().isEmpty(), qPrintable(driver.screenFaults().join(u'\n')));
        // Tests for the key itself, not its value: cancelling must not even store a false.
        QVERIFY(!preferences.contains(RuntimeReset::pendingSetting().key));
    }
    // Covers both rounds, as the server outlives the loop. A ticked box sends nothing until the
    // right word is confirmed.
    QVERIFY(server.requests().isEmpty());
}

void TestResetFlow::withoutTheCheckboxNothingIsSent()
{
    platform::Preferences preferences;
    QStringList log;
    int deletions = 0;
    LaunchResetAccessory::Dependencies dependencies;
    dependencies.preferences = &preferences;
    dependencies.systemLog = [&](const QString& line) { log.append(line); };
    // The return type is spelled out because a coroutine's cannot be deduced. The running task
    // reaches its captures through this lambda object, so dependencies has to outlive the task.
    dependencies.deleteAccount = [&]() -> QCoro::Task<LaunchReset::DeletionOutcome> {
        ++deletions;
        co_return LaunchReset::DeletionOutcome::deleted();
    };
    QString notice;
    ModalDriver driver({
        [](QWidget* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("resetConfirmField"))
                ->setText(QStringLiteral("CONFIRM"));
            click(dialog, "resetConfirmButton");
        },
        [&](QWidget* box) {
            // With no deletion attempted, the notice has no opening sentence about the public URL.
            notice = informative(box);
            clickText(box, QStringLiteral("Reopen Velmora"));
        },
    });
    QVERIFY(testsupport::waitFor(
        LaunchResetAccessory::runDestructiveResetFlow(LaunchReset::promptCopy(), dependencies)));
    QCOMPARE(deletions, 0);
    QCOMPARE(
        notice,
        QStringLiteral("Velmora will now reopen and set up from scratch, like on a new computer."));
    QCOMPARE(log, QStringList{
                      QStringView(
                          u"Velmora: reset armed \u2014 relaunching to wipe before anything starts")
                          .toString()});
    // Leaving the account alone does not stop the local reset from being armed.
    QVERIFY(RuntimeReset::isArmed(preferences));
}

// The moc output is included below because the class with Q_OBJECT is defined in a source file,
// not in a header.
QTEST_MAIN(TestResetFlow)
#include "tst_resetflow.moc"
