// The web sign-in against the cloud stand-in run as its own program: the application opens the
// start page, the test plays the browser and follows it to the "velmora:" address, and the
// coordinator takes that address only while its own sign-in is pending, and only once. Also the
// desktop's registration of the address scheme.

#include "CloudSimulator.h"

#include "account-client/LiveVelmoraService.h"
#include "account-client/WebSignInCoordinator.h"
#include "core/Clock.h"
#include "core/Sleeper.h"
#include "platform/Paths.h"
#include "platform/UrlSchemeRegistration.h"
#include "support/FakeDesktop.h"
#include "support/ManualClock.h"
#include "support/WaitFor.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

// The stand-in as a program, on a free port, until the object goes.
class CloudSimProcess {
public:
    // Blocks until the program has printed its first line or has ended. The extra arguments follow
    // the listen address.
    explicit CloudSimProcess(const QStringList& extra = {})
    {
        // Port 0 lets the system choose, so the real port is known only from what the program
        // prints.
        m_process.start(QStringLiteral(VELMORA_BINARY_DIR "/tools/cloud-sim/velmora-cloud-sim"),
                        QStringList{u"--listen"_qs, u"127.0.0.1:0"_qs} + extra);
        m_process.waitForStarted();
        // The state is part of the condition so that a program that never started or has already
        // exited ends the loop.
        while (m_process.state() == QProcess::Running && !m_process.canReadLine())
            m_process.waitForReadyRead(5000);
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        // "listening on " has 13 characters, so mid(13) is the address. With any other line m_base
        // stays empty and base() is invalid, which signInEndToEnd() checks first.
        if (line.startsWith(u"listening on "))
            m_base = QUrl(line.mid(13));
    }
    ~CloudSimProcess()
    {
        // Asks the program to end and gives it five seconds. A QProcess that is destroyed while
        // still running kills its program.
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    QUrl base() const { return m_base; }

private:
    QProcess m_process;
    QUrl m_base;
};

// What a browser does with the page: GET it and take the address it redirects to.
QUrl followStartPage(QNetworkAccessManager& session, const QUrl& page)
{
    QNetworkRequest request(page);
    // The target is a "velmora:" address, which the network manager cannot fetch. The redirect
    // itself is the result wanted here, so it must not be followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(session.get(request));
    // No event loop runs between get() and this line, so the spy cannot miss the signal.
    QSignalSpy done(reply.get(), &QNetworkReply::finished);
    done.wait(5000);
    // After a timeout or a failed connection the attribute is unset and reads as 0, so that case
    // also returns an empty URL.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 302)
        return {};
    // The header holds percent-encoded bytes. Decoding them as plain text first could change the
    // token or the state.
    return QUrl::fromEncoded(reply->rawHeader("Location"));
}

} // namespace

class TestWebSignIn final : public QObject {
    Q_OBJECT
private slots:
    void signInEndToEnd();
    void callbacksNobodyAskedForAreRefused_data();
    void callbacksNobodyAskedForAreRefused();
    void callbackValues_data();
    void callbackValues();
    void serviceErrorReachesTheSheet();
    void browserThatDoesNotOpen();
    void browserThatFailsAfterStarting();
    void desktopEntry_data();
    void desktopEntry();
    void defaultHandler_data();
    void defaultHandler();
    void installWritesBothFiles();
    void realOpenerHandsTheAddressToTheEntry();
};

// Runs two complete sign-ins through one coordinator, then uses the second session's token at the
// account service.
void TestWebSignIn::signInEndToEnd()
{
    CloudSimProcess cloud;
    QVERIFY(cloud.base().isValid());
    testsupport::FakeDesktop desktop;
    core::SystemClock clock;
    WebSignInCoordinator coordinator(desktop, cloud.base(), clock);
    QSignalSpy finished(&coordinator, &WebSignInCoordinator::finished);
    QNetworkAccessManager browser;

    QList<AppleWebSession> sessions;
    for (int round = 0; round < 2; ++round) {
        QVERIFY(coordinator.start());
        QVERIFY(coordinator.isPending());
        QCOMPARE(desktop.openedUrls.last(), coordinator.startPage());
        // Compared without the query, because the query carries the state of this one sign-in.
        QCOMPARE(coordinator.startPage().adjusted(QUrl::RemoveQuery),
                 cloud.base().resolved(QUrl(u"api/velmora/apple/start"_qs)));
        const QUrl callback = followStartPage(browser, desktop.openedUrls.last());
        QCOMPARE(callback.scheme(), u"velmora"_qs);
        // The signal count is checked right after this call with no event loop in between, so
        // finished has to be emitted before it returns.
        QVERIFY(coordinator.callbackReceived(callback));
        QVERIFY(!coordinator.isPending());
        QCOMPARE(finished.size(), round + 1);
        const auto result = finished.last().at(0).value<AppleWebCallback>();
        // A callback holds either a session or an error. The error text becomes the failure
        // message.
        QVERIFY2(result.session(), qPrintable(result.error() ? *result.error() : QString()));
        sessions.append(*result.session());
    }
    // The first sign-in made the test user's peer, the second found it again.
    QVERIFY(sessions[0].isNew);
    QVERIFY(!sessions[1].isNew);
    QCOMPARE(sessions[1].peerIdentifier, sessions[0].peerIdentifier);
    // The identifier can also be worked out from the public address, and both ways must agree.
    QCOMPARE(LiveVelmoraService::peerIdentifier(sessions[0].publicURL), sessions[0].peerIdentifier);

    // The session is a real credential at the account service.
    QNetworkAccessManager session;
    core::SystemSleeper sleeper;
    LiveVelmoraService::Environment environment;
    environment.sleeper = &sleeper;
    environment.clock = &clock;
    LiveVelmoraService service(cloud.base(), QUrl(u"http://127.0.0.1:1"_qs),
                               [] { return u"s"_qs; }, false, nullptr, networkTransport(&session),
                               environment);
    using Auth = LiveVelmoraService::ProvisioningAuth;
    const QString config =
        u"/api/velmora/peers/"_qs + sessions[1].peerIdentifier + u"/wireguard-config"_qs;
    const auto accepted = testsupport::waitFor(service.perform(
        service.cloudRequest("GET", config, Auth::bearer(sessions[1].sessionToken))));
    QCOMPARE(accepted.status, 200);
    // The same request with another token: the 401 shows that the 200 above depended on the token
    // and not on the path alone.
    const auto refused = testsupport::waitFor(
        service.perform(service.cloudRequest("GET", config, Auth::bearer(u"forged"_qs))));
    QCOMPARE(refused.status, 401);
}

// Each row is a small script of steps, an address, and what the coordinator must say and be
// afterwards.
void TestWebSignIn::callbacksNobodyAskedForAreRefused_data()
{
    // What happens before the address arrives, and how the address is made from the pending
    // sign-in's state ("{state}").
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("stillPending");
    const QString good = u"velmora://auth?token=session-token-1&uuid=u0123456789ab&state={state}"_qs;
    // The base case: the address is taken, and taking it ends the pending sign-in.
    QTest::newRow("its own sign-in") << u"start"_qs << good << true << false;
    QTest::newRow("nothing started") << u""_qs << good << false << false;
    // A refused address leaves the sign-in pending, so a stray callback cannot end the one the
    // user is still completing.
    QTest::newRow("no state") << u"start"_qs
                              << u"velmora://auth?token=session-token-1&uuid=u0123456789ab"_qs
                              << false << true;
    QTest::newRow("another state") << u"start"_qs
                                   << u"velmora://auth?token=attacker-token&uuid=evil&state=00"_qs
                                   << false << true;
    // Only "start" stores its state, so after "restart" the address carries the older one. It is
    // refused, and the second sign-in goes on waiting.
    QTest::newRow("state of an earlier start") << u"start,restart"_qs << good << false << true;
    // The state is the right one here, so the scheme alone causes the refusal.
    QTest::newRow("wrong scheme")
        << u"start"_qs << u"https://auth?token=session-token-1&uuid=u0123456789ab&state={state}"_qs
        << false << true;
    // The step "take" uses the address up. The same address arriving again finds nothing pending.
    QTest::newRow("taken once only") << u"start,take"_qs << good << false << false;
    QTest::newRow("cancelled") << u"start,cancel"_qs << good << false << false;
    // These two rows fix the limit: after 9 minutes the address is still taken, at exactly 10 it
    // is refused and the sign-in is no longer pending.
    QTest::newRow("just before expiry") << u"start,wait 9"_qs << good << true << false;
    QTest::newRow("expired") << u"start,wait 10"_qs << good << false << false;
}

void TestWebSignIn::callbacksNobodyAskedForAreRefused()
{
    QFETCH(QString, before);
    QFETCH(QString, address);
    QFETCH(bool, taken);
    QFETCH(bool, stillPending);
    testsupport::FakeDesktop desktop;
    testsupport::ManualClock clock;
    // The start page is not fetched in this test. The callback is built from the state in the
    // page's address.
    WebSignInCoordinator coordinator(desktop, QUrl(u"http://127.0.0.1:9/"_qs), clock);
    QSignalSpy finished(&coordinator, &WebSignInCoordinator::finished);
    QString state;
    // Reads the state when called, not when defined, so it sees what the steps stored. replace()
    // changes its string in place, hence the copy. With nothing started the address ends in an
    // empty "state=".
    const auto made = [&] { return QUrl(QString(address).replace(u"{state}"_qs, state)); };
    for (const QString& step : before.split(u',', Qt::SkipEmptyParts)) {
        if (step == u"start" || step == u"restart") {
            QVERIFY(coordinator.start());
            // A restart must not overwrite the state, or the row for an earlier start would send
            // the current one.
            if (step == u"start")
                state = AppleWebSignIn::callbackState(coordinator.startPage());
            QCOMPARE(state.size(), 64);
        } else if (step == u"take") {
            QVERIFY(coordinator.callbackReceived(made()));
        } else if (step == u"cancel") {
            coordinator.cancel();
        } else if (step.startsWith(u"wait ")) {
            // "wait " has 5 characters, so "wait 10" moves the clock by 10 minutes without any
            // real waiting.
            clock.advance(std::chrono::minutes(step.mid(5).toInt()));
        }
    }
    // A "take" step has already emitted the signal once, so only what comes after this point
    // counts. In that row the count is 1 here and has to stay 1.
    const qsizetype earlier = finished.size();
    QCOMPARE(coordinator.callbackReceived(made()), taken);
    QCOMPARE(coordinator.isPending(), stillPending);
    QCOMPARE(finished.size(), earlier + (taken ? 1 : 0));
    if (taken)
        QCOMPARE(finished.last().at(0).value<AppleWebCallback>().session()->sessionToken,
                 u"session-token-1"_qs);
}

void TestWebSignIn::callbackValues_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("usable");
    // Taken from the code under test, so the rows stay right if the domain changes.
    const QString domain = AppleWebSignIn::publicDomain();
    // Covers the punctuation a token may hold, including "=" inside the value, which must not be
    // read as a new key.
    const QString token = u"token=abc.DEF-123_~+/="_qs;
    QTest::newRow("plain") << token + u"&uuid=u0123456789ab"_qs << true;
    // The optional address has to be https, and its host is the peer name followed by "-on." and
    // the public domain.
    QTest::newRow("address given")
        << token + u"&uuid=my-shop&url=https://my-shop-on."_qs + domain << true;
    QTest::newRow("address with a trailing slash")
        << token + u"&uuid=my-shop&url=https://my-shop-on."_qs + domain + u'/' << true;
    // "%0D%0A" decodes to a line break. The token is later sent as a bearer credential in a
    // header, where a line break would begin another header line.
    QTest::newRow("line break in the token")
        << u"token=abcdefgh%0D%0AX-Admin-Password:%20x&uuid=my-shop"_qs << false;
    QTest::newRow("blank in the token") << u"token=abcd%20efgh&uuid=my-shop"_qs << false;
    QTest::newRow("short token") << u"token=abc&uuid=my-shop"_qs << false;
    // Length is limited at both ends: 3 characters are too few and 5000 too many.
    QTest::newRow("huge token") << u"token="_qs + QString(5000, u'a') + u"&uuid=my-shop"_qs
                                << false;
    // "%2F" decodes to a slash, giving "../../admin". The peer name becomes part of request paths,
    // as in signInEndToEnd(), so it must not hold path steps.
    QTest::newRow("path in the peer") << token + u"&uuid=..%2F..%2Fadmin"_qs << false;
    QTest::newRow("upper case peer") << token + u"&uuid=Shop"_qs << false;
    // 64 characters are one more than a DNS label can hold.
    QTest::newRow("long peer") << token + u"&uuid="_qs + QString(64, u'a') << false;
    QTest::newRow("plain http address")
        << token + u"&uuid=my-shop&url=http://my-shop-on."_qs + domain << false;
    QTest::newRow("another domain")
        << token + u"&uuid=my-shop&url=https://my-shop-on.evil.example"_qs << false;
    // The host begins with the right address but goes on after it, so a test for the prefix alone
    // would let it through.
    QTest::newRow("domain as a prefix")
        << token + u"&uuid=my-shop&url=https://my-shop-on."_qs + domain + u".evil.example"_qs
        << false;
    QTest::newRow("address with a path")
        << token + u"&uuid=my-shop&url=https://my-shop-on."_qs + domain + u"/x"_qs << false;
    // The host is correct here. The "a@" in front of it is enough for a refusal.
    QTest::newRow("address with user info")
        << token + u"&uuid=my-shop&url=https://a@my-shop-on."_qs + domain << false;
}

void TestWebSignIn::callbackValues()
{
    QFETCH(QString, query);
    QFETCH(bool, usable);
    // These addresses carry no state, yet some are usable: parseCallback() judges only the values,
    // and matching the state is left to the coordinator.
    const AppleWebCallback callback =
        AppleWebSignIn::parseCallback(QUrl(u"velmora://auth?"_qs + query));
    QCOMPARE(callback.isSession(), usable);
    // Each refused value gives the same general text, so nothing from the address reaches the
    // user.
    if (!usable)
        QCOMPARE(*callback.error(),
                 u"Apple did not return a usable sign-in. Please try again."_qs);
}

void TestWebSignIn::serviceErrorReachesTheSheet()
{
    cloudsim::CloudSimulator cloud;
    QVERIFY(cloud.listen());
    cloud.setWebSignInError(u"user_cancelled_authorize"_qs);
    testsupport::FakeDesktop desktop;
    // The error comes back with the sign-in's state, like a session would.
    const core::SystemClock clock;
    WebSignInCoordinator coordinator(desktop, cloud.baseUrl(), clock);
    QSignalSpy finished(&coordinator, &WebSignInCoordinator::finished);
    QVERIFY(coordinator.start());
    QNetworkAccessManager browser;
    // true means that the callback belonged to the pending sign-in, not that the sign-in
    // succeeded. An error is taken just like a session.
    QVERIFY(coordinator.callbackReceived(followStartPage(browser, desktop.openedUrls.last())));
    QCOMPARE(*finished.first().at(0).value<AppleWebCallback>().error(),
             u"user_cancelled_authorize"_qs);
}

// The opener refuses at once, so start() returns false and browserFailed has been emitted by the
// time it returns.
void TestWebSignIn::browserThatDoesNotOpen()
{
    testsupport::FakeDesktop desktop;
    desktop.refuseOpen = true;
    const core::SystemClock clock;
    WebSignInCoordinator coordinator(desktop, QUrl(u"http://127.0.0.1:9/"_qs), clock);
    QSignalSpy failed(&coordinator, &WebSignInCoordinator::browserFailed);
    QSignalSpy finished(&coordinator, &WebSignInCoordinator::finished);
    QVERIFY(!coordinator.start());
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toUrl(), coordinator.startPage());
    // The start page is offered to open by hand: the sign-in it leads to is taken.
    QVERIFY(coordinator.isPending());
    // The state has to survive the failure: it is read from the start page after start() returned
    // false and must still match.
    const QString state = AppleWebSignIn::callbackState(coordinator.startPage());
    QVERIFY(coordinator.callbackReceived(
        QUrl(u"velmora://auth?token=session-token-1&uuid=u&state="_qs + state)));
    QCOMPARE(finished.size(), 1);
    QVERIFY(!coordinator.isPending());
}

void TestWebSignIn::browserThatFailsAfterStarting()
{
    // xdg-open starts, then finds no browser: the start page is offered to open by hand, never
    // a sheet waiting for nothing, and the sign-in stays pending for it.
    testsupport::FakeDesktop desktop;
    desktop.failAfterStart = true;
    const core::SystemClock clock;
    WebSignInCoordinator coordinator(desktop, QUrl(u"http://127.0.0.1:9/"_qs), clock);
    QSignalSpy failed(&coordinator, &WebSignInCoordinator::browserFailed);
    QSignalSpy pending(&coordinator, &WebSignInCoordinator::pendingChanged);
    // Returns true because the opener did start. Its failure arrives later through the event loop,
    // which is why the test waits for the signal below.
    QVERIFY(coordinator.start());
    QVERIFY(coordinator.isPending());
    QVERIFY(failed.wait(5000));
    QVERIFY(coordinator.isPending());
    QCOMPARE(failed.first().at(0).toUrl(), coordinator.startPage());
    // One change, to true: the late failure must not report the sign-in as ended.
    QCOMPARE(pending.size(), 1);
    QCOMPARE(pending.last().at(0).toBool(), true);

    // A failure reported for an attempt that was replaced does not end the new one.
    desktop.failAfterStart = false;
    desktop.refuseOpen = false;
    testsupport::FakeDesktop slow;
    // A second desktop and coordinator, so that the first pair's signals cannot mix with these
    // counts.
    slow.failAfterStart = true;
    WebSignInCoordinator restarted(slow, QUrl(u"http://127.0.0.1:9/"_qs), clock);
    QSignalSpy restartedFailed(&restarted, &WebSignInCoordinator::browserFailed);
    QVERIFY(restarted.start());
    // Cancelled before the event loop has run, so the opener's failure is still to come.
    restarted.cancel();
    // A signal that must not come cannot be waited for. The short wait runs the event loop so that
    // a late failure has the chance to show up.
    QTest::qWait(20);
    QCOMPARE(restartedFailed.size(), 0);
}

void TestWebSignIn::desktopEntry_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("exec");
    // xdg-open's generic mode takes the first blank-separated word as the program, quotes and
    // all: a plain path stands bare.
    QTest::newRow("plain") << u"/opt/velmora/velmora"_qs << u"Exec=/opt/velmora/velmora %u"_qs;
    QTest::newRow("plain with dots") << u"/home/a/.local/bin/velmora-1.2_x+y"_qs
                                     << u"Exec=/home/a/.local/bin/velmora-1.2_x+y %u"_qs;
    // Only the path is quoted. "%u" stays outside the quotes, since the opener replaces it with
    // the address.
    QTest::newRow("blank") << u"/home/a b/velmora"_qs << u"Exec=\"/home/a b/velmora\" %u"_qs;
    // Two layers of escaping: inside quotes each of the four reserved characters gets a backslash,
    // then every backslash is doubled for the file format. So "$" becomes two backslashes and "$",
    // a backslash becomes four, and "%" becomes "%%" so that it is not read as a field code.
    QTest::newRow("reserved") << u"/x/\"$`\\%/v"_qs
                              << u"Exec=\"/x/\\\\\"\\\\$\\\\`\\\\\\\\%%/v\" %u"_qs;
}

void TestWebSignIn::desktopEntry()
{
    QFETCH(QString, executable);
    QFETCH(QString, exec);
    const QStringList lines =
        platform::UrlSchemeRegistration::desktopEntry(executable, u"velmora"_qs).split(u'\n');
    // The group header has to be the first line. The other lines are looked for whole but may
    // stand in any order.
    QCOMPARE(lines.first(), u"[Desktop Entry]"_qs);
    QVERIFY(lines.contains(exec));
    QVERIFY(lines.contains(u"MimeType=x-scheme-handler/velmora;"_qs));
    QVERIFY(lines.contains(u"Type=Application"_qs));
}

void TestWebSignIn::defaultHandler_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    const QString entry = u"x-scheme-handler/velmora=velmora-url-handler.desktop"_qs;
    // A missing file is passed as empty text and gives just the group and its one entry.
    QTest::newRow("no file") << QString() << u"[Default Applications]\n"_qs + entry + u'\n';
    QTest::newRow("other groups kept")
        << u"[Added Associations]\ntext/plain=a.desktop\n"_qs
        << u"[Added Associations]\ntext/plain=a.desktop\n\n[Default Applications]\n"_qs + entry +
               u'\n';
    // The entry goes directly under its group header. Appended at the end of the text it would
    // land in "[Other]" and have no effect.
    QTest::newRow("added to the group")
        << u"[Default Applications]\ntext/html=b.desktop\n[Other]\nx=y\n"_qs
        << u"[Default Applications]\n"_qs + entry + u"\ntext/html=b.desktop\n[Other]\nx=y\n"_qs;
    // The old line is removed, not joined by a second one for the same scheme.
    QTest::newRow("replaces an old handler")
        << u"[Default Applications]\nx-scheme-handler/velmora=old.desktop\n"_qs
        << u"[Default Applications]\n"_qs + entry + u'\n';
    // "velmorax" begins with "velmora", so the key has to be compared up to the "=" or another
    // program's entry would be lost.
    QTest::newRow("another scheme untouched")
        << u"[Default Applications]\nx-scheme-handler/velmorax=v.desktop\n"_qs
        << u"[Default Applications]\n"_qs + entry + u"\nx-scheme-handler/velmorax=v.desktop\n"_qs;
}

void TestWebSignIn::defaultHandler()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    // Works on text alone: the old content goes in and the new content comes out, so no file is
    // needed.
    QCOMPARE(platform::UrlSchemeRegistration::withDefaultHandler(before, u"velmora"_qs), after);
}

void TestWebSignIn::installWritesBothFiles()
{
    // The test runs in a throw-away home with its own XDG folders.
    QString reason;
    QVERIFY2(platform::UrlSchemeRegistration::install(u"/opt/velmora/velmora"_qs, u"velmora"_qs,
                                                      &reason),
             qPrintable(reason));
    QFile entry(platform::Paths::applicationSupport() +
                u"/applications/velmora-url-handler.desktop"_qs);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QVERIFY(entry.readAll().contains("Exec=/opt/velmora/velmora %u"));
    QFile mimeapps(platform::Paths::config() + u"/mimeapps.list"_qs);
    QVERIFY(mimeapps.open(QIODevice::ReadOnly));
    // Compared as a whole, so the home must not already hold a mimeapps.list with other entries.
    QCOMPARE(mimeapps.readAll(),
             QByteArray("[Default Applications]\n"
                        "x-scheme-handler/velmora=velmora-url-handler.desktop\n"));
}

void TestWebSignIn::realOpenerHandsTheAddressToTheEntry()
{
    // The desktop's own opener, in its generic mode (no desktop environment named) as on a
    // plain Debian 12 session, in this test's throw-away home: it finds the registered entry
    // and runs its program with the address, for a program in a plain folder and for one in a
    // folder with a blank.
    const QString xdgOpen = QStandardPaths::findExecutable(u"xdg-open"_qs);
    // A missing opener is a failure and not a skip, so the test cannot pass without having tried
    // it.
    if (xdgOpen.isEmpty())
        QFAIL("xdg-open is missing (scripts/setup.sh installs xdg-utils)");
    for (const QString& folder : {u"/plain"_qs, u"/with blank"_qs}) {
        const QString bin = platform::Paths::home() + folder;
        QVERIFY(QDir().mkpath(bin));
        const QString program = bin + u"/velmora"_qs;
        const QString received = bin + u"/received"_qs;
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Writes each argument on a line of its own. An address that was split or came with extra
        // arguments would therefore show as more lines. The quotes around the target path are
        // needed for the folder with the blank.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >'" + received.toUtf8() + "'\n");
        // Closing writes out the buffered text, and Linux refuses to run a file that is still open
        // for writing.
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
        QString reason;
        // Both rounds write the same entry file, so the second install has to replace the first
        // program's path.
        QVERIFY2(platform::UrlSchemeRegistration::install(program, u"velmora"_qs, &reason),
                 qPrintable(reason));

        QProcess opener;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Each of these could steer the opener to a desktop's own tool or to a named browser, past
        // the registered entry.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "BROWSER"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(u"DISPLAY"_qs, u":97"_qs); // the opener asks only whether one is named
        opener.setProcessEnvironment(environment);
        // Lets the opener's own messages appear in the test output.
        opener.setProcessChannelMode(QProcess::ForwardedChannels);
        const QString address = u"velmora://auth?token=t&uuid=u&state=s"_qs;
        opener.start(xdgOpen, {address});
        QVERIFY(opener.waitForFinished(20000));
        QCOMPARE(opener.exitCode(), 0);
        QFile got(received);
        QVERIFY2(got.open(QIODevice::ReadOnly), qPrintable(folder));
        // One line with the complete address: "?" and "&" came through unharmed, and it was a
        // single argument. The line break at the end is the script's.
        QCOMPARE(QString::fromUtf8(got.readAll()), address + u'\n');
    }
}

// Needs no display, but still gives the tests the event loop that their network replies and signal
// waits depend on.
QTEST_GUILESS_MAIN(TestWebSignIn)
#include "tst_websignin.moc"
