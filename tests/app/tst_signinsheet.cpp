// The sign-in sheet over the real account model, client and stand-ins: the web sign-in as the
// browser goes through it, the naming form with its rules, the automatic reuse of a remembered
// name, the error line, and Quit, which leaves the deadline to the quit coordinator.

#include "Screenshot.h"

#include "account-client/WebSignInCoordinator.h"
#include "account-model/LiveVelmoraModel.h"
#include "account-ui/ProjectNaming.h"
#include "app/ForceQuitBackstop.h"
#include "app/QuitCoordinator.h"
#include "app/views/VelmoraSignInSheet.h"
#include "cloud-sim/AccountStandIns.h"
#include "platform/Preferences.h"
#include "support/FindChild.h"
#include "support/FakeDesktop.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>

#include <coroutine>

using namespace accountstandins;

namespace {

struct Sheet {
    StandIns s;
    platform::Preferences preferences;
    std::unique_ptr<LiveVelmoraModel> model;
    testsupport::FakeDesktop desktop;
    std::unique_ptr<WebSignInCoordinator> coordinator;
    std::unique_ptr<VelmoraSignInSheet> sheet;

    bool start()
    {
        if (!s.start())
            return false;
        model = std::make_unique<LiveVelmoraModel>(
            std::shared_ptr<VelmoraService>(std::shared_ptr<void>(), s.service.get()),
            LiveVelmoraModel::defaultStorageKey, preferences);
        coordinator = std::make_unique<WebSignInCoordinator>(desktop, s.cloud.baseUrl());
        QObject::connect(coordinator.get(), &WebSignInCoordinator::finished, model.get(),
                         [this](const AppleWebCallback& callback) {
                             VelmoraSignInSheet::handleWebCallback(*model, callback);
                         });
        return true;
    }

    // The sheet as the main window builds it for the gate's step.
    VelmoraSignInSheet& show(bool hostingReady = true, std::function<void()> quit = {})
    {
        sheet.reset();
        const VelmoraGateStep step =
            model->hasPendingSignIn() ? VelmoraGateStep::nameProject : VelmoraGateStep::signIn;
        VelmoraSignInSheet::Actions actions;
        actions.startWebSignIn = [this] { return coordinator->start(); };
        actions.quit = std::move(quit);
        sheet = std::make_unique<VelmoraSignInSheet>(*model, hostingReady, step, actions);
        sheet->show();
        return *sheet;
    }

    template <typename T> T* find(const QString& name) const
    {
        return testsupport::child<T>(sheet.get(), name);
    }
    // The line under the name field as the user reads it.
    QString hint() const
    {
        const QLabel* line = find<QLabel>(u"projectHint"_qs);
        if (line->textFormat() != Qt::RichText)
            return line->text();
        QTextDocument document;
        document.setHtml(line->text());
        return document.toPlainText();
    }
    QString errorLine() const
    {
        QLabel* line = find<QLabel>(u"errorLine"_qs);
        return line->isVisible() ? line->text() : QString();
    }
    bool restoring() const
    {
        return find<QWidget>(u"restoreView"_qs)->isVisible() &&
               !find<QWidget>(u"nameYourProject"_qs)->isVisible();
    }

    // What the browser does with the start page the desktop was asked to open.
    QUrl browse()
    {
        if (desktop.openedUrls.isEmpty())
            return {};
        QNetworkRequest request(desktop.openedUrls.last());
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(s.session.get(request));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10'000))
            return {};
        return QUrl::fromEncoded(reply->rawHeader("Location"));
    }
};

void type(QLineEdit* field, const QString& text)
{
    field->selectAll();
    QTest::keyClicks(field, text);
}

} // namespace

class TestSignInSheet final : public QObject {
    Q_OBJECT
private slots:
    void newUserSignsInAndClaimsAName();
    void webOutcomes_data();
    void webOutcomes();
    void rememberedNameIsSubmittedOnce();
    void quitLeavesTheDeadlineToTheQuitRoad();
    void labels();
};

void TestSignInSheet::newUserSignsInAndClaimsAName()
{
    Sheet t;
    QVERIFY(t.start());
    VelmoraSignInSheet& first = t.show();
    QVERIFY(apptest::saveScreenshot(first, u"signin-sheet-sign-in"_qs));
    auto* signIn = t.find<QPushButton>(u"continueWithAppleButton"_qs);
    QVERIFY(signIn && signIn->isEnabled());
    QCOMPARE(t.errorLine(), QString());

    // The button opens the start page; the browser comes back with the session.
    signIn->click();
    QCOMPARE(t.desktop.openedUrls.size(), 1);
    QVERIFY(t.coordinator->callbackReceived(t.browse()));
    QVERIFY(t.model->hasPendingSignIn());
    QCOMPARE(t.model->lastProjectName(), std::nullopt); // a new account remembers no name

    VelmoraSignInSheet& naming = t.show();
    QCOMPARE(naming.step(), VelmoraGateStep::nameProject);
    QVERIFY(!t.restoring());
    auto* field = t.find<QLineEdit>(u"projectNameField"_qs);
    auto* claim = t.find<QPushButton>(u"claimButton"_qs);
    QCOMPARE(field->placeholderText(), u"my-app"_qs);
    const QString domain = AppleWebSignIn::publicDomain();
    QCOMPARE(t.hint(), u"● https://your-project-on."_qs + domain);
    QVERIFY(!claim->isEnabled());

    // A name that breaks the rules: the hint, no claim, and Return does nothing.
    type(field, u"ab"_qs);
    QCOMPARE(t.hint(), u"A little longer — at least 3 characters."_qs);
    QVERIFY(!claim->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(!t.model->busy());
    QCOMPARE(t.s.cloudRequestsTo(u"/api/velmora/peer/"_qs + t.s.cloud.peerIdentifiers().first() +
                                 u"/identifier"_qs),
             0);
    type(field, u"My Shop!"_qs);
    QCOMPARE(t.hint(), u"Becomes https://my-shop-on."_qs + domain);
    QVERIFY(claim->isEnabled());
    QVERIFY(apptest::saveScreenshot(naming, u"signin-sheet-name-hint"_qs));
    type(field, u"shop"_qs);
    QCOMPARE(t.hint(), u"● https://shop-on."_qs + domain);
    QVERIFY(claim->isEnabled());
    QVERIFY(apptest::saveScreenshot(naming, u"signin-sheet-name-valid"_qs));

    claim->click();
    QVERIFY(t.model->busy());
    QVERIFY(!claim->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(t.model->link().has_value(), 20'000);
    QTRY_VERIFY(!t.model->busy());
    QCOMPARE(t.model->link()->projectName, u"shop"_qs);
    QCOMPARE(t.model->stage(), VelmoraStage::connected); // hosting was ready
    QVERIFY(!t.model->hasPendingSignIn());
}

void TestSignInSheet::webOutcomes_data()
{
    QTest::addColumn<QString>("error"); // the start page's error; "" signs in
    QTest::addColumn<bool>("browserOpens");
    QTest::addColumn<QString>("shown"); // the error line
    QTest::addColumn<bool>("logged");   // a "✕ Sign in with Apple: " line
    QTest::newRow("cancelled in the browser")
        << u"user_cancelled_authorize"_qs << true << QString() << false;
    QTest::newRow("other error") << u"invalid_grant"_qs << true
                                 << u"We couldn't finish setting up Velmora. Please try again."_qs
                                 << true;
    QTest::newRow("network error") << u"network down"_qs << true
                                   << u"Couldn't reach Velmora. Check your connection and try "
                                      "again."_qs
                                   << true;
    QTest::newRow("no browser") << QString() << false
                                << u"We couldn't finish setting up Velmora. Please try again."_qs
                                << true;
}

void TestSignInSheet::webOutcomes()
{
    QFETCH(QString, error);
    QFETCH(bool, browserOpens);
    QFETCH(QString, shown);
    QFETCH(bool, logged);
    Sheet t;
    QVERIFY(t.start());
    t.desktop.refuseOpen = !browserOpens;
    if (!error.isEmpty())
        t.s.cloud.setWebSignInError(error);
    t.show();
    t.find<QPushButton>(u"continueWithAppleButton"_qs)->click();
    if (browserOpens)
        QVERIFY(t.coordinator->callbackReceived(t.browse()));
    QVERIFY(!t.model->hasPendingSignIn());
    QCOMPARE(t.errorLine(), shown);
    QCOMPARE(t.model->activity().size(), logged ? 1 : 0);
    if (logged)
        QVERIFY(t.model->activity().first().contains(u"✕ Sign in with Apple: "_qs));
    // A callback nobody asked for is refused.
    QVERIFY(!t.coordinator->callbackReceived(QUrl(u"velmora://auth?token=t&uuid=u"_qs)));
}

void TestSignInSheet::rememberedNameIsSubmittedOnce()
{
    Sheet t;
    QVERIFY(t.start());
    // A returning account (its peer exists): the address names the project.
    t.s.webSession();
    t.model->beginAppleWebSignIn(t.s.webSession());
    const QString remembered = *t.model->lastProjectName();
    // The first submission fails: the form comes back with the name, and nothing more is sent.
    t.s.cloud.addFault(cloudFault("POST", u"/api/velmora/peer/"_qs + remembered + u"/identifier"_qs,
                                  500, R"({"message":"Busy."})", 1));
    VelmoraSignInSheet& sheet = t.show(false);
    QVERIFY(sheet.autoReuseStarted());
    QVERIFY(t.restoring());
    QCOMPARE(t.find<QLabel>(u"restoringLabel"_qs)->text(), u"Restoring "_qs + remembered + u"…"_qs);
    QVERIFY(apptest::saveScreenshot(sheet, u"signin-sheet-restoring"_qs));
    QTRY_VERIFY_WITH_TIMEOUT(t.model->lastError().has_value(), 20'000);
    QVERIFY(!t.restoring());
    QCOMPARE(t.find<QLineEdit>(u"projectNameField"_qs)->text(), remembered);
    QCOMPARE(t.errorLine(), u"We couldn't finish setting up Velmora. Please try again."_qs);
    QVERIFY(apptest::saveScreenshot(sheet, u"signin-sheet-error"_qs));
    // Claiming again submits it; the link comes without a connection while hosting is not
    // ready.
    t.find<QPushButton>(u"claimButton"_qs)->click();
    QTRY_VERIFY_WITH_TIMEOUT(t.model->link().has_value(), 20'000);
    QCOMPARE(t.model->stage(), VelmoraStage::linkReady);
    QCOMPARE(t.s.cloudRequestsTo(u"/api/velmora/peer/"_qs + remembered + u"/identifier"_qs), 2);
}

void TestSignInSheet::quitLeavesTheDeadlineToTheQuitRoad()
{
    // The application's quit road as main() builds it, over a machine that is running with
    // three docker Runners: its backstop waits for the machine's whole graceful stop.
    struct Runtime : QObject {
        int stops = 0;
        bool hasActiveMachine() const { return true; }
        QCoro::Task<bool> stop(std::optional<int>)
        {
            ++stops;
            co_await std::suspend_always{}; // never answers: the quit stays held
            co_return true;
        }
    } runtime;
    QList<double> backstops;
    int terminations = 0;
    app::QuitCoordinator quit(
        {[&](double seconds) { backstops.append(seconds); }, [&] { ++terminations; }});
    quit.setRuntime(&runtime);
    quit.setDockerRunnersRunningProvider([] { return 3; });

    Sheet t;
    QVERIFY(t.start());
    // In the application the sheet's quit is the application's quit event, which the
    // coordinator intercepts; here, with no event loop running, its request directly.
    t.show(true, [&quit] { quit.requestQuit(); });
    auto* button = t.find<QPushButton>(u"quitButton"_qs);
    QCOMPARE(button->shortcut(), QKeySequence(QKeySequence::Quit));
    button->click();
    QCOMPARE(button->text(), u"Quitting Velmora…"_qs);
    QVERIFY(!button->isEnabled());
    QVERIFY(t.find<QLabel>(u"quittingLine"_qs)->isVisible());
    QTRY_COMPARE(runtime.stops, 1);
    QCOMPARE(backstops, QList<double>{app::forceQuitBackstopSeconds(3)});
    QVERIFY(app::forceQuitBackstopSeconds(3) > 25);
    QCOMPARE(terminations, 0);
    QVERIFY(apptest::saveScreenshot(*t.sheet, u"signin-sheet-quitting"_qs));
    // A second press does nothing.
    button->click();
    QCOMPARE(backstops.size(), 1);
}

void TestSignInSheet::labels()
{
    const QString name = u"shop"_qs;
    QCOMPARE(VelmoraSignInSheet::restoringLabel(VelmoraStage::linkReady, name),
             u"Preparing shop's URL…"_qs);
    QCOMPARE(VelmoraSignInSheet::restoringLabel(VelmoraStage::configApplied, name),
             u"Applying secure connection…"_qs);
    QCOMPARE(VelmoraSignInSheet::restoringLabel(VelmoraStage::connected, name),
             u"Checking connection…"_qs);
    QCOMPARE(VelmoraSignInSheet::restoringLabel(VelmoraStage::appleAuthenticated, name),
             u"Restoring shop…"_qs);
    QCOMPARE(VelmoraSignInSheet::appVersionLabel(std::nullopt, std::nullopt),
             u"Velmora — (build —)"_qs);
    QCOMPARE(VelmoraSignInSheet::appVersionLabel(u"1.2"_qs, u"34"_qs),
             u"Velmora 1.2 (build 34)"_qs);
}

QTEST_MAIN(TestSignInSheet)
#include "tst_signinsheet.moc"
