// The web sign-in against the cloud stand-in run as its own program: the application opens the
// start page, the test plays the browser and follows it to the "velmora:" address, and the
// coordinator takes that address only while its own sign-in is pending, and only once. Also the
// desktop's registration of the address scheme.

#include "CloudSimulator.h"

#include "account-client/LiveVelmoraService.h"
#include "account-client/WebSignInCoordinator.h"
#include "platform/Paths.h"
#include "platform/UrlSchemeRegistration.h"
#include "support/FakeDesktop.h"
#include "support/WaitFor.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

// The stand-in as a program, on a free port, until the object goes.
class CloudSimProcess {
public:
    explicit CloudSimProcess(const QStringList& extra = {})
    {
        m_process.start(QStringLiteral(VELMORA_BINARY_DIR "/tools/cloud-sim/velmora-cloud-sim"),
                        QStringList{u"--listen"_qs, u"127.0.0.1:0"_qs} + extra);
        m_process.waitForStarted();
        while (m_process.state() == QProcess::Running && !m_process.canReadLine())
            m_process.waitForReadyRead(5000);
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        if (line.startsWith(u"listening on "))
            m_base = QUrl(line.mid(13));
    }
    ~CloudSimProcess()
    {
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
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(session.get(request));
    QSignalSpy done(reply.get(), &QNetworkReply::finished);
    done.wait(5000);
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 302)
        return {};
    return QUrl::fromEncoded(reply->rawHeader("Location"));
}

} // namespace

class TestWebSignIn final : public QObject {
    Q_OBJECT
private slots:
    void signInEndToEnd();
    void callbacksNobodyAskedForAreRefused();
    void serviceErrorReachesTheSheet();
    void browserThatDoesNotOpen();
    void desktopEntry_data();
    void desktopEntry();
    void defaultHandler_data();
    void defaultHandler();
    void installWritesBothFiles();
};

void TestWebSignIn::signInEndToEnd()
{
    CloudSimProcess cloud;
    QVERIFY(cloud.base().isValid());
    testsupport::FakeDesktop desktop;
    WebSignInCoordinator coordinator(desktop, cloud.base());
    QSignalSpy finished(&coordinator, &WebSignInCoordinator::finished);
    QNetworkAccessManager browser;

    QList<AppleWebSession> sessions;
    for (int round = 0; round < 2; ++round) {
        QVERIFY(coordinator.start());
        QVERIFY(coordinator.isPending());
        QCOMPARE(desktop.openedUrls.last(), AppleWebSignIn::startURL(cloud.base()));
        const QUrl callback = followStartPage(browser, desktop.openedUrls.last());
        QCOMPARE(callback.scheme(), u"velmora"_qs);
        QVERIFY(coordinator.callbackReceived(callback));
        QVERIFY(!coordinator.isPending());
        QCOMPARE(finished.size(), round + 1);
        const auto result = finished.last().at(0).value<AppleWebCallback>();
        QVERIFY2(result.session(), qPrintable(result.error() ? *result.error() : QString()));
        sessions.append(*result.session());
    }
    // The first sign-in made the test user's peer, the second found it again.
    QVERIFY(sessions[0].isNew);
    QVERIFY(!sessions[1].isNew);
    QCOMPARE(sessions[1].peerIdentifier, sessions[0].peerIdentifier);
    QCOMPARE(LiveVelmoraService::peerIdentifier(sessions[0].publicURL), sessions[0].peerIdentifier);

    // The session is a real credential at the account service.
    QNetworkAccessManager session;
    LiveVelmoraService service(
        cloud.base(), QUrl(u"http://127.0.0.1:1"_qs), [] { return u"s"_qs; }, false, nullptr,
        networkTransport(&session));
    using Auth = LiveVelmoraService::ProvisioningAuth;
    const QString config =
        u"/api/velmora/peers/"_qs + sessions[1].peerIdentifier + u"/wireguard-config"_qs;
    const auto accepted = testsupport::waitFor(service.perform(
        service.cloudRequest("GET", config, Auth::bearer(sessions[1].sessionToken))));
    QCOMPARE(accepted.status, 200);
    const auto refused = testsupport::waitFor(
        service.perform(service.cloudRequest("GET", config, Auth::bearer(u"forged"_qs))));
    QCOMPARE(refused.status, 401);
}

void TestWebSignIn::callbacksNobodyAskedForAreRefused()
{
    testsupport::FakeDesktop desktop;
    WebSignInCoordinator coordinator(desktop, QUrl(u"http://127.0.0.1:9/"_qs));
    QSignalSpy finished(&coordinator, &WebSignInCoordinator::finished);
    const QUrl forged(u"velmora://auth?token=attacker&uuid=attacker-peer"_qs);

    QVERIFY(!coordinator.callbackReceived(forged)); // nothing started
    QVERIFY(coordinator.start());
    QVERIFY(!coordinator.callbackReceived(QUrl(u"https://auth?token=t&uuid=u"_qs)));
    QVERIFY(coordinator.isPending()); // a wrong scheme leaves the sign-in waiting
    QVERIFY(coordinator.callbackReceived(QUrl(u"velmora://auth?token=t&uuid=u"_qs)));
    QVERIFY(!coordinator.callbackReceived(forged)); // only once
    QVERIFY(coordinator.start());
    coordinator.cancel();
    QVERIFY(!coordinator.callbackReceived(forged)); // cancelled
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).value<AppleWebCallback>().session()->sessionToken, u"t"_qs);
}

void TestWebSignIn::serviceErrorReachesTheSheet()
{
    cloudsim::CloudSimulator cloud;
    QVERIFY(cloud.listen());
    cloud.setWebSignInError(u"user_cancelled_authorize"_qs);
    testsupport::FakeDesktop desktop;
    WebSignInCoordinator coordinator(desktop, cloud.baseUrl());
    QSignalSpy finished(&coordinator, &WebSignInCoordinator::finished);
    QVERIFY(coordinator.start());
    QNetworkAccessManager browser;
    QVERIFY(coordinator.callbackReceived(followStartPage(browser, desktop.openedUrls.last())));
    QCOMPARE(*finished.first().at(0).value<AppleWebCallback>().error(),
             u"user_cancelled_authorize"_qs);
}

void TestWebSignIn::browserThatDoesNotOpen()
{
    testsupport::FakeDesktop desktop;
    desktop.refuseOpen = true;
    WebSignInCoordinator coordinator(desktop, QUrl(u"http://127.0.0.1:9/"_qs));
    QVERIFY(!coordinator.start());
    QVERIFY(!coordinator.isPending());
    QVERIFY(!coordinator.callbackReceived(QUrl(u"velmora://auth?token=t&uuid=u"_qs)));
}

void TestWebSignIn::desktopEntry_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << u"/opt/velmora/velmora"_qs << u"Exec=\"/opt/velmora/velmora\" %u"_qs;
    QTest::newRow("blank") << u"/home/a b/velmora"_qs << u"Exec=\"/home/a b/velmora\" %u"_qs;
    QTest::newRow("reserved") << u"/x/\"$`\\%/v"_qs
                              << u"Exec=\"/x/\\\\\"\\\\$\\\\`\\\\\\\\%%/v\" %u"_qs;
}

void TestWebSignIn::desktopEntry()
{
    QFETCH(QString, executable);
    QFETCH(QString, exec);
    const QStringList lines =
        platform::UrlSchemeRegistration::desktopEntry(executable, u"velmora"_qs).split(u'\n');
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
    QTest::newRow("no file") << QString() << u"[Default Applications]\n"_qs + entry + u'\n';
    QTest::newRow("other groups kept")
        << u"[Added Associations]\ntext/plain=a.desktop\n"_qs
        << u"[Added Associations]\ntext/plain=a.desktop\n\n[Default Applications]\n"_qs + entry +
               u'\n';
    QTest::newRow("added to the group")
        << u"[Default Applications]\ntext/html=b.desktop\n[Other]\nx=y\n"_qs
        << u"[Default Applications]\n"_qs + entry + u"\ntext/html=b.desktop\n[Other]\nx=y\n"_qs;
    QTest::newRow("replaces an old handler")
        << u"[Default Applications]\nx-scheme-handler/velmora=old.desktop\n"_qs
        << u"[Default Applications]\n"_qs + entry + u'\n';
    QTest::newRow("another scheme untouched")
        << u"[Default Applications]\nx-scheme-handler/velmorax=v.desktop\n"_qs
        << u"[Default Applications]\n"_qs + entry + u"\nx-scheme-handler/velmorax=v.desktop\n"_qs;
}

void TestWebSignIn::defaultHandler()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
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
    QVERIFY(entry.readAll().contains("Exec=\"/opt/velmora/velmora\" %u"));
    QFile mimeapps(platform::Paths::config() + u"/mimeapps.list"_qs);
    QVERIFY(mimeapps.open(QIODevice::ReadOnly));
    QCOMPARE(mimeapps.readAll(),
             QByteArray("[Default Applications]\n"
                        "x-scheme-handler/velmora=velmora-url-handler.desktop\n"));
}

QTEST_GUILESS_MAIN(TestWebSignIn)
#include "tst_websignin.moc"
