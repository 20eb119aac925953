// The account screens driven as a user would, over the account model and the real account
// client against the cloud and guest stand-ins: the account screen's connection actions, default
// port, activity copy, retire and sign-out; a Runner's Live App switch with the fallback's
// lines, and the fallback panel's standby test and confirmed forced failover; the e-mail page
// from "Enable email" to a ready mailbox, its copies, password reset and private profile.

#include "AccountModelStandIns.h"

#include "account-model/ProtectionModel.h"
#include "account-model/RunnerReadiness.h"
#include "account-ui/views/AccountComponents.h"
#include "account-ui/views/ProjectEmailView.h"
#include "account-ui/views/RunnerProtectionViews.h"
#include "account-ui/views/ScreenParts.h"
#include "account-ui/views/VelmoraView.h"
#include "core/Detach.h"
#include "support/FindChild.h"
#include "support/ManualSleeper.h"
#include "support/Screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <sys/stat.h>

using namespace accountstandins;
using testsupport::child;
using testsupport::saveScreenshot;

namespace {

const QString kBlog = QStringLiteral("blog");

BucketSummary runner(const QString& id, QList<qint64> ports)
{
    BucketSummary made;
    made.id = id;
    made.name = id;
    made.state = QStringLiteral("running");
    made.ports = std::move(ports);
    return made;
}

struct ScreenStandIns : ModelStandIns {
    // A Runner folder the guest stand-in finds, the real standby tester, and a signed-in account.
    bool startSignedIn(bool connect)
    {
        if (!startWithRunnerFolder(kBlog))
            return false;
        signIn(connect);
        return model->link().has_value();
    }
    void signIn(bool connect)
    {
        model->beginAppleWebSignIn(webSession());
        testsupport::waitFor(model->completeSignIn(u"shop"_qs, connect));
    }
    std::optional<bool> accountGate()
    {
        return testsupport::waitFor(service->liveAppFailbackPending(*model->link()));
    }
};

QString badge(const QWidget* view)
{
    return child<QLabel>(view, QStringLiteral("badgeText"))->text();
}

QPushButton* button(const QWidget* root, const QString& name)
{
    return child<QPushButton>(root, name);
}

template <typename Screen> void show(Screen& screen)
{
    screen.resize(1000, 760);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
}

} // namespace

class TestAccountScreensEndToEnd final : public QObject {
    Q_OBJECT
private slots:
    void accountScreen();
    void liveAppSwitchAndFallbackPanel();
    void emailPage();
};

void TestAccountScreensEndToEnd::accountScreen()
{
    ScreenStandIns s;
    QVERIFY(s.startAll());
    testsupport::ManualSleeper screenSleeper; // the 15-second poll waits on it
    VelmoraView view(*s.model, true, {runner(u"web"_qs, {8080}), runner(u"api"_qs, {3000})},
                     {&screenSleeper, {}});
    show(view);
    QCOMPARE(badge(&view), u"Signed out"_qs);

    s.signIn(true);
    QTRY_COMPARE(badge(&view), u"Online"_qs);
    QVERIFY(child<StepPill>(&view, u"stepAccount"_qs)->ok());
    QVERIFY(saveScreenshot(view, u"account/end-to-end-online"_qs));

    // Disconnect, then connect again from the panel.
    button(&view, u"disconnectButton"_qs)->click();
    QTRY_COMPARE(badge(&view), u"Disconnected"_qs);
    QCOMPARE(stageName(*s.model), u"linkReady"_qs);
    QTRY_VERIFY(view.findChild<QPushButton*>(u"connectButton"_qs));
    QTRY_VERIFY(button(&view, u"connectButton"_qs)->isEnabled());
    button(&view, u"connectButton"_qs)->click();
    QTRY_COMPARE(badge(&view), u"Online"_qs);
    QCOMPARE(stageName(*s.model), u"connected"_qs);

    // Check connection records the handshake.
    QTRY_VERIFY(button(&view, u"checkButton"_qs)->isEnabled());
    button(&view, u"checkButton"_qs)->click();
    QTRY_VERIFY(s.model->link()->lastCheck.has_value());
    // The log has what the user asked for: the press is in it, a visit to the page (which checks
    // the connection too) adds nothing.
    QTRY_VERIFY(!s.model->busy());
    const auto checks = [&s] {
        return s.model->activity().filter(u"\u25B6 Check connection"_qs).size();
    };
    const qsizetype pressed = checks();
    QVERIFY(pressed >= 1);
    view.hide();
    view.show();
    QVERIFY(s.model->busy()); // the page's own check runs
    QTRY_VERIFY(!s.model->busy());
    QCOMPARE(checks(), pressed);

    // The default port: a Runner's port, then the plain default again, kept by the account.
    QTRY_VERIFY(view.findChild<QComboBox*>(u"defaultPortMenu"_qs));
    auto* menu = child<QComboBox>(&view, u"defaultPortMenu"_qs);
    const int web = menu->findText(u"web (8080)"_qs);
    QVERIFY(web > 0);
    emit menu->activated(web);
    QTRY_COMPARE(s.model->defaultPortSelection().value_or(VelmoraDefaultPort{}).port,
                 std::optional<qint64>(8080));
    QTRY_COMPARE(child<QComboBox>(&view, u"defaultPortMenu"_qs)->currentText(), u"web (8080)"_qs);
    emit child<QComboBox>(&view, u"defaultPortMenu"_qs)->activated(0);
    QTRY_COMPARE(s.model->defaultPortSelection().value_or(VelmoraDefaultPort{}).port,
                 std::optional<qint64>());
    QCOMPARE(s.model->defaultPortError(), std::nullopt);

    // The activity log copies whole, newest first.
    QTRY_VERIFY(child<QToolButton>(&view, u"copyActivityButton"_qs)->isEnabled());
    child<QToolButton>(&view, u"copyActivityButton"_qs)->click();
    QCOMPARE(QApplication::clipboard()->text(), s.model->activity().join(u'\n'));

    // Retire: confirmed, the public URL is gone.
    QTRY_VERIFY(button(&view, u"retireButton"_qs)->isEnabled());
    button(&view, u"retireButton"_qs)->click();
    button(view.retireConfirmation(), u"confirmRetire"_qs)->click();
    QTRY_VERIFY(!s.model->link().has_value());
    QTRY_COMPARE(badge(&view), u"Signed out"_qs);

    // Signed in again, then signed out from the confirmation.
    s.signIn(true);
    QTRY_COMPARE(badge(&view), u"Online"_qs);
    QTRY_VERIFY(button(&view, u"signOutButton"_qs)->isEnabled());
    button(&view, u"signOutButton"_qs)->click();
    button(view.signOutConfirmation(), u"confirmSignOut"_qs)->click();
    QTRY_COMPARE(stageName(*s.model), u"signedOut"_qs);
    QTRY_COMPARE(badge(&view), u"Signed out"_qs);
}

void TestAccountScreensEndToEnd::liveAppSwitchAndFallbackPanel()
{
    ScreenStandIns s;
    QVERIFY(s.startSignedIn(true));
    LiveVelmoraModel* model = s.model.get();
    // The switches reach the account as the application's hooks do.
    MemoryProtectionModel protection;
    protection.setOnLiveAppChange([model, &protection](const QString& id, bool on) {
        const LiveAppRunners runners = protection.anyLiveAppOn()
                                           ? LiveAppRunners{{kBlog, 8080, u"static"_qs}}
                                           : LiveAppRunners{};
        core::detach(model->setLiveApp(id, on, protection.anyLiveAppOn(), false, runners),
                     "Live App switch");
    });
    RunnerProtectionSection section(protection, kBlog, {});
    section.follow(*model, [] { return QStringList{kBlog}; });
    section.resize(600, 420);
    section.show();
    testsupport::ManualSleeper screenSleeper;
    VelmoraView view(*model, true, {runner(kBlog, {8080})}, {&screenSleeper, {}});
    show(view);
    QVERIFY(!view.findChild<QWidget*>(u"fallbackCard"_qs));

    // The switch on: the fallback is staged and verified, the switch shows what it reports.
    section.liveApp()->toggle()->click();
    QCOMPARE(protection.protection(kBlog).liveApp, true);
    QTRY_VERIFY_WITH_TIMEOUT(!model->standbyResults().isEmpty() && !model->standbyVerifying(),
                             10'000);
    testsupport::waitFor(model->refreshLiveAppSync());
    testsupport::waitFor(model->refreshLiveAppFailbackPending());
    QTRY_VERIFY(section.findChild<QWidget*>(u"readyPill"_qs) &&
                section.findChild<QWidget*>(u"readyPill"_qs)->toolTip() ==
                    u"Verified serving on the fallback"_qs);
    QVERIFY(section.liveApp()->toggle()->isChecked());
    QVERIFY(!section.findChildren<QLabel*>(u"lifecycleLine"_qs).isEmpty());
    QVERIFY(saveScreenshot(section, u"account/end-to-end-protection"_qs));

    // The fallback card: a standby test, then a confirmed forced failover and the return.
    QTRY_VERIFY(view.findChild<QWidget*>(u"fallbackCard"_qs));
    QVERIFY(saveScreenshot(view, u"account/end-to-end-fallback"_qs));
    s.cloud.setSidecarRunnerReady(kBlog, false);
    button(&view, u"testButton"_qs)->click();
    QTRY_VERIFY(!model->testingStandby() && !model->standbyResults().first().ready);
    QTRY_VERIFY(view.findChild<QLabel*>(u"reason"_qs));
    s.cloud.setSidecarRunnerReady(kBlog, true);

    QTRY_VERIFY(view.findChild<QPushButton*>(u"forceButton"_qs));
    button(&view, u"forceButton"_qs)->click();
    auto* box = view.findChild<QMessageBox*>(u"forceFailoverConfirmation"_qs);
    QVERIFY(box);
    button(box, u"cancelForce"_qs)->click();
    QCOMPARE(s.accountGate(), std::optional(false));
    button(&view, u"forceButton"_qs)->click();
    box = view.findChild<QMessageBox*>(u"forceFailoverConfirmation"_qs);
    QVERIFY(box);
    button(box, u"confirmForce"_qs)->click();
    QTRY_COMPARE(model->liveAppFailbackPending(), std::optional(true));
    QCOMPARE(s.accountGate(), std::optional(true));
    QTRY_VERIFY(view.findChild<QPushButton*>(u"returnButton"_qs));
    QTRY_VERIFY(button(&view, u"returnButton"_qs)->isEnabled());
    button(&view, u"returnButton"_qs)->click();
    QTRY_COMPARE(model->liveAppFailbackPending(), std::optional(false));
    QCOMPARE(s.accountGate(), std::optional(false));

    // The switch off releases the fallback.
    QTRY_VERIFY(!model->settingForcedFailover());
    section.liveApp()->toggle()->click();
    QTRY_VERIFY(!model->hasLiveAppSidecar());
}

void TestAccountScreensEndToEnd::emailPage()
{
    ScreenStandIns s;
    QVERIFY(s.startSignedIn(false));
    QTemporaryDir saveTo;
    const QString profilePath = saveTo.filePath(u"mail.mobileconfig"_qs);
    testsupport::ManualSleeper copySleeper;
    ProjectEmailView::Options options;
    options.sleeper = &copySleeper;
    options.chooseSaveFile = [profilePath](const QString&) {
        return std::optional<QString>(profilePath);
    };
    ProjectEmailView page(*s.model, {runner(kBlog, {8080})}, true, options);
    show(page);
    QTRY_VERIFY(page.findChild<QWidget*>(u"enablePanel"_qs));
    QVERIFY(saveScreenshot(page, u"account/end-to-end-email-off"_qs));

    // Enabled: provisioned at the next read of the poll (the model's sleeper runs on its own).
    button(&page, u"enableButton"_qs)->click();
    QTRY_VERIFY(page.findChild<QWidget*>(u"credentialsPanel"_qs));
    const ProjectEmail record = *s.model->projectEmail();
    QVERIFY(record.provisioned && record.password.has_value());
    QTRY_COMPARE(s.guest->projectEmail().value(u"address"_qs).toString(), *record.address);
    QVERIFY(page.findChild<QWidget*>(u"perRunnerPanel"_qs));
    QVERIFY(saveScreenshot(page, u"account/end-to-end-email-ready"_qs));

    // The IMAP row copies its value; the password only when asked.
    child<QToolButton>(child<QWidget>(&page, u"row:IMAP"_qs), u"copy"_qs)->click();
    QVERIFY(QApplication::clipboard()->text().startsWith(*record.imapHost + u':'));
    QVERIFY(!QApplication::clipboard()->text().contains(*record.password));
    child<QPushButton>(child<QWidget>(&page, u"row:Password"_qs), u"showPassword"_qs)->click();
    QTRY_COMPARE(child<QLabel>(child<QWidget>(&page, u"row:Password"_qs), u"value"_qs)->text(),
                 *record.password);

    // A reset shows the new password.
    button(&page, u"resetPasswordButton"_qs)->click();
    QTRY_VERIFY(s.model->projectEmail()->password != record.password);
    QTRY_COMPARE(child<QLabel>(child<QWidget>(&page, u"row:Password"_qs), u"value"_qs)->text(),
                 *s.model->projectEmail()->password);

    // The profile is saved readable by the user only, and names the project.
    button(&page, u"downloadProfileButton"_qs)->click();
    QFile saved(profilePath);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()),
             *s.model->projectEmail()->mobileconfig(s.model->link()->projectName));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(profilePath).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
}

QTEST_MAIN(TestAccountScreensEndToEnd)
#include "tst_accountscreensendtoend.moc"
