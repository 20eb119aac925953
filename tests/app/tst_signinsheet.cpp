// The sign-in sheet over the real account model, client and stand-ins: the web sign-in as the
// browser goes through it, the naming form with its rules, a remembered name offered (never
// claimed by itself), Claim waiting for hosting, the browser's failure with the start page to
// copy, a refused session, the error line, and Quit, which leaves the deadline to the quit
// coordinator.

#include "Screenshot.h"

#include "account-client/WebSignInCoordinator.h"
#include "account-model/LiveVelmoraModel.h"
#include "account-ui/ProjectNaming.h"
#include "app/ForceQuitBackstop.h"
#include "app/QuitCoordinator.h"
#include "app/views/UndismissableSheet.h"
#include "app/views/VelmoraSignInSheet.h"
#include "cloud-sim/AccountStandIns.h"
#include "platform/Preferences.h"
#include "support/FakeDesktop.h"
#include "support/FindChild.h"
#include "support/ManualClock.h"
#include "widgets/SymbolView.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>

#include <coroutine>
#include <optional>

using namespace accountstandins;

namespace {

struct Sheet {
    StandIns s;
    platform::Preferences preferences;
    std::unique_ptr<LiveVelmoraModel> model;
    testsupport::FakeDesktop desktop;
    testsupport::ManualClock signInClock; // a pending sign-in never expires here
    std::unique_ptr<WebSignInCoordinator> coordinator;
    // Set: the sheet shows in the main window's undismissable sheet over a window, as the
    // application shows it; else on its own.
    bool hosted = false;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<VelmoraSignInSheet> sheet;

    bool start()
    {
        if (!s.start())
            return false;
        model = std::make_unique<LiveVelmoraModel>(
            std::shared_ptr<VelmoraService>(std::shared_ptr<void>(), s.service.get()),
            LiveVelmoraModel::defaultStorageKey, preferences, s.sleeper);
        coordinator = std::make_unique<WebSignInCoordinator>(desktop, s.cloud.baseUrl(), signInClock);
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
        actions.startPage = [this] { return coordinator->startPage(); };
        actions.quit = std::move(quit);
        sheet = std::make_unique<VelmoraSignInSheet>(*model, hostingReady, step, actions);
        QObject::connect(coordinator.get(), &WebSignInCoordinator::browserFailed, sheet.get(),
                         &VelmoraSignInSheet::showBrowserFailure);
        QObject::connect(coordinator.get(), &WebSignInCoordinator::finished, sheet.get(),
                         &VelmoraSignInSheet::hideBrowserFailure);
        if (!hosted) {
            sheet->show();
            return *sheet;
        }
        window = std::make_unique<QWidget>();
        window->resize(900, 640);
        window->show();
        auto* host = new app::UndismissableSheet(window.get());
        host->setContent(sheet.get());
        host->present(true);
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

    // What the browser does with the start page the desktop was asked to open, or with the
    // page the user opened by hand.
    QUrl browse(std::optional<QUrl> page = std::nullopt)
    {
        if (!page && desktop.openedUrls.isEmpty())
            return {};
        QNetworkRequest request(page.value_or(desktop.openedUrls.last()));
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
    void startPageOpenedByHand();
    void rememberedNameIsOfferedNotClaimed();
    void claimWaitsForHosting();
    void refusedSessionReturnsToSignIn();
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
    // The button carries the Apple logo (a symbol of the kit, not its placeholder).
    QVERIFY(!signIn->icon().isNull());
    QVERIFY(signIn->icon().name() != QLatin1String(testsupport::placeholderIconName));

    // The button opens the start page; the browser comes back with the session.
    signIn->click();
    QCOMPARE(t.desktop.openedUrls.size(), 1);
    QVERIFY(t.coordinator->callbackReceived(t.browse()));
    QVERIFY(t.model->hasPendingSignIn());
    QCOMPARE(t.model->lastProjectName(), std::nullopt); // a new account remembers no name

    VelmoraSignInSheet& naming = t.show();
    QCOMPARE(naming.step(), VelmoraGateStep::nameProject);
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
    QTest::addColumn<QString>("browser"); // "opens", "refuses" (at once), "fails" (later)
    QTest::addColumn<QString>("shown"); // the error line
    QTest::addColumn<bool>("logged");   // a "✕ Sign in with Apple: " line
    QTest::newRow("cancelled in the browser")
        << u"user_cancelled_authorize"_qs << u"opens"_qs << QString() << false;
    QTest::newRow("other error") << u"invalid_grant"_qs << u"opens"_qs
                                 << u"We couldn't finish setting up Velmora. Please try again."_qs
                                 << true;
    QTest::newRow("network error") << u"network down"_qs << u"opens"_qs
                                   << u"Couldn't reach Velmora. Check your connection and try "
                                      "again."_qs
                                   << true;
    // The browser's own trouble is said in the sheet's sentence, with the address to open by
    // hand; the error line stays for the account's errors.
    QTest::newRow("no browser") << QString() << u"refuses"_qs << QString() << false;
    QTest::newRow("browser fails after starting")
        << QString() << u"fails"_qs << QString() << false;
}

void TestSignInSheet::webOutcomes()
{
    QFETCH(QString, error);
    QFETCH(QString, browser);
    QFETCH(QString, shown);
    QFETCH(bool, logged);
    Sheet t;
    QVERIFY(t.start());
    t.desktop.refuseOpen = browser == u"refuses";
    t.desktop.failAfterStart = browser == u"fails";
    if (!error.isEmpty())
        t.s.cloud.setWebSignInError(error);
    t.hosted = true;
    t.show();
    auto* box = t.find<QWidget>(u"browserFailureBox"_qs);
    QVERIFY(!box->isVisible());
    t.find<QPushButton>(u"continueWithAppleButton"_qs)->click();
    if (browser == u"opens") {
        QVERIFY(t.coordinator->callbackReceived(t.browse()));
        QVERIFY(!box->isVisible());
    } else {
        QTRY_VERIFY(box->isVisible());
        QVERIFY(t.coordinator->isPending()); // for the address opened by hand
        QCOMPARE(t.find<QLabel>(u"browserFailureLine"_qs)->text(),
                 u"The browser could not be opened to sign in."_qs);
        // The whole start page, with its state, can be copied and read.
        const QString page = t.coordinator->startPage().toString(QUrl::FullyEncoded);
        QVERIFY(page.contains(u"state="_qs));
        QCOMPARE(t.find<QLabel>(u"startPageLine"_qs)->text().remove(QChar(0x200B)), page);
        t.find<QPushButton>(u"copyStartPageButton"_qs)->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), page);
        QVERIFY(t.find<QPushButton>(u"continueWithAppleButton"_qs)->isEnabled());
        QVERIFY(apptest::saveScreenshot(*t.sheet->window(),
                                        u"signin-sheet-no-browser-"_qs + browser));
        for (QWidget* child : box->findChildren<QWidget*>())
            QVERIFY2(box->rect().contains(child->geometry()) || !child->isVisible(),
                     qPrintable(child->objectName()));
    }
    QVERIFY(!t.model->hasPendingSignIn());
    QCOMPARE(t.errorLine(), shown);
    QCOMPARE(t.model->activity().size(), logged ? 1 : 0);
    if (logged)
        QVERIFY(t.model->activity().first().contains(u"✕ Sign in with Apple: "_qs));
    // A callback nobody asked for is refused.
    QVERIFY(!t.coordinator->callbackReceived(QUrl(u"velmora://auth?token=t&uuid=u"_qs)));
}

void TestSignInSheet::startPageOpenedByHand()
{
    // No browser: the user opens the offered address by hand, the sign-in comes back and goes
    // on, and the spent address is no longer offered.
    Sheet t;
    QVERIFY(t.start());
    t.desktop.refuseOpen = true;
    t.hosted = true;
    t.show();
    t.find<QPushButton>(u"continueWithAppleButton"_qs)->click();
    auto* box = t.find<QWidget>(u"browserFailureBox"_qs);
    QTRY_VERIFY(box->isVisible());
    const QUrl callback = t.browse(t.coordinator->startPage());
    QCOMPARE(callback.scheme(), u"velmora"_qs);
    QVERIFY(t.coordinator->callbackReceived(callback));
    QVERIFY(!box->isVisible());
    // The sheet's window shrinks back to the page at once, not to a size the page had before.
    QWidget* host = t.sheet->window();
    const int fitted = host->height();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCOMPARE(fitted, host->sizeHint().height());
    QTRY_VERIFY(t.model->hasPendingSignIn());
    QVERIFY(apptest::saveScreenshot(*t.sheet->window(), u"signin-sheet-opened-by-hand"_qs));
}

void TestSignInSheet::rememberedNameIsOfferedNotClaimed()
{
    Sheet t;
    QVERIFY(t.start());
    // A returning account whose project was named before: the address names the project.
    const AppleWebSession first = t.s.webSession();
    testsupport::waitFor(t.s.service->finalizeWebAppleSignIn(first, u"Corner Shop"_qs));
    t.model->beginAppleWebSignIn(t.s.webSession());
    QCOMPARE(t.model->lastProjectName(), std::optional(u"corner-shop"_qs));
    const QString rename = u"/api/velmora/peer/corner-shop/identifier"_qs;
    const int before = t.s.cloudRequestsTo(rename);

    // The form shows with the name in it; nothing is sent until the user claims it.
    VelmoraSignInSheet& sheet = t.show();
    auto* field = t.find<QLineEdit>(u"projectNameField"_qs);
    auto* claim = t.find<QPushButton>(u"claimButton"_qs);
    QVERIFY(t.find<QWidget>(u"nameYourProject"_qs)->isVisible());
    QCOMPARE(field->text(), u"corner-shop"_qs);
    QVERIFY(claim->isEnabled());
    QTest::qWait(50);
    QVERIFY(!t.model->busy());
    QCOMPARE(t.s.cloudRequestsTo(rename), before);
    QVERIFY(apptest::saveScreenshot(sheet, u"signin-sheet-remembered"_qs));

    // A refused claim keeps the form with the name; claiming again sends it again.
    t.s.cloud.addFault(cloudFault("POST", rename, 500, R"({"message":"Busy."})", 1));
    claim->click();
    QTRY_VERIFY_WITH_TIMEOUT(t.model->lastError().has_value(), 20'000);
    QCOMPARE(field->text(), u"corner-shop"_qs);
    QCOMPARE(t.errorLine(), u"We couldn't finish setting up Velmora. Please try again."_qs);
    QVERIFY(apptest::saveScreenshot(sheet, u"signin-sheet-error"_qs));
    claim->click();
    QTRY_VERIFY_WITH_TIMEOUT(t.model->link().has_value(), 20'000);
    QTRY_COMPARE_WITH_TIMEOUT(t.model->stage(), VelmoraStage::connected, 20'000);
    QCOMPARE(t.s.cloudRequestsTo(rename), before + 2);
}

void TestSignInSheet::claimWaitsForHosting()
{
    // A link claimed before hosting is ready would never be connected: Claim waits.
    Sheet t;
    QVERIFY(t.start());
    t.model->beginAppleWebSignIn(t.s.webSession());
    VelmoraSignInSheet& sheet = t.show(false);
    auto* claim = t.find<QPushButton>(u"claimButton"_qs);
    auto* waiting = t.find<QLabel>(u"waitingForHostingLine"_qs);
    type(t.find<QLineEdit>(u"projectNameField"_qs), u"shop"_qs);
    QVERIFY(!claim->isEnabled());
    QVERIFY(waiting->isVisible());
    QTest::keyClick(t.find<QLineEdit>(u"projectNameField"_qs), Qt::Key_Return);
    QVERIFY(!t.model->busy());
    QVERIFY(apptest::saveScreenshot(sheet, u"signin-sheet-waiting-for-hosting"_qs));
    sheet.hostingReadyChanged(true);
    QVERIFY(claim->isEnabled());
    QVERIFY(!waiting->isVisible());
    claim->click();
    QTRY_VERIFY_WITH_TIMEOUT(t.model->link().has_value(), 20'000);
    QTRY_COMPARE_WITH_TIMEOUT(t.model->stage(), VelmoraStage::connected, 20'000);
    QVERIFY(t.model->link()->connectionApplied);
}

void TestSignInSheet::refusedSessionReturnsToSignIn()
{
    // The account service refuses the sign-in's session while the project is named: the gate
    // goes back to "Continue with Apple" with a sentence, and nothing is kept.
    Sheet t;
    QVERIFY(t.start());
    const AppleWebSession session = t.s.webSession();
    t.model->beginAppleWebSignIn(session);
    t.s.cloud.addFault(cloudFault("POST",
                                  u"/api/velmora/peer/"_qs + session.peerIdentifier +
                                      u"/identifier"_qs,
                                  401, R"({"error":"Unauthorized"})", 1));
    t.show();
    type(t.find<QLineEdit>(u"projectNameField"_qs), u"shop"_qs);
    t.find<QPushButton>(u"claimButton"_qs)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!t.model->busy(), 20'000);
    QVERIFY(!t.model->hasPendingSignIn());
    QCOMPARE(t.model->stage(), VelmoraStage::signedOut);
    QVERIFY(!t.model->link().has_value());
    QCOMPARE(t.model->lastError(), std::optional(VelmoraSignInError::sessionExpired));
    QVERIFY(!t.s.store->load().has_value()); // nothing was kept in the keyring
    VelmoraSignInSheet& again = t.show();
    QCOMPARE(again.step(), VelmoraGateStep::signIn);
    QCOMPARE(t.errorLine(), VelmoraSignInError::sessionExpired);
    QVERIFY(t.find<QPushButton>(u"continueWithAppleButton"_qs)->isEnabled());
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
    QCOMPARE(VelmoraSignInSheet::appVersionLabel(std::nullopt, std::nullopt),
             u"Velmora — (build —)"_qs);
    QCOMPARE(VelmoraSignInSheet::appVersionLabel(u"1.2"_qs, u"34"_qs),
             u"Velmora 1.2 (build 34)"_qs);
}

QTEST_MAIN(TestSignInSheet)
#include "tst_signinsheet.moc"
