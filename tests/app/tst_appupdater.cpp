/*
 * Tests the update feature from the stored beta preference up to the menu command and the alerts
 * the user sees. Most tests hand AppUpdater a factory that returns a ManualController, so they can
 * flip its can-check flag by hand and watch that flag travel through AppUpdater to
 * CheckForUpdatesCommand. The last test swaps in the real feed updater, a local HTTP server and
 * the standard user driver, and lets a whole check run twice. The factories capture locals by
 * reference, so those locals are declared before the AppUpdater that uses them.
 */
#include "support/HttpServerDouble.h"

#include "app/AppUpdater.h"
#include "app/UpdateChannels.h"
#include "app/views/CheckForUpdatesCommand.h"
#include "app/views/StandardUpdateUserDriver.h"
#include "platform/FeedUpdater.h"
#include "platform/Preferences.h"

#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using testsupport::HttpServerDouble;

namespace {

// An updater whose can-check flag the test sets; it counts the checks it is asked for.
class ManualUpdater final : public platform::Updater {
public:
    bool canCheck = false;
    int checks = 0;
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }
    // Emits even when the value stays the same, so a test can tell whether the listener filters
    // out repeats. Writing canCheck directly changes the flag without a signal.
    void setCanCheck(bool value)
    {
        canCheck = value;
        emit canCheckForUpdatesChanged(value);
    }
};

// Holds its updater by value, so a pointer to the controller is enough to reach the flag and the
// check counter for as long as the controller lives.
class ManualController final : public platform::UpdaterController {
public:
    ManualUpdater manual;
    platform::Updater& updater() override { return manual; }
};

// Puts the beta item first and the stable one second, with builds 320 and 300. A reader that took
// the first item without looking at its channel would offer 2.2 to a user who never opted in.
QByteArray feedWithStableAndBeta()
{
    return "<?xml version=\"1.0\"?><rss xmlns:glint=\"https://tovel.io/ns\"><channel>"
           "<item><glint:shortVersionString>2.2</glint:shortVersionString>"
           "<glint:version>320</glint:version><glint:channel>beta</glint:channel>"
           "<link>https://tovel.io/releases/2.2</link></item>"
           "<item><glint:shortVersionString>2.1</glint:shortVersionString>"
           "<glint:version>300</glint:version></item></channel></rss>";
}

} // namespace

// Qt Test runs the private slots in the order they are declared; allowedChannels() runs once for
// each row of allowedChannels_data().
class TestAppUpdater final : public QObject {
    Q_OBJECT
private slots:
    void allowedChannels_data();
    void allowedChannels();
    void delegateReadsThePreferenceEveryTime();
    void buildsTheControllerWithTheDelegateAndMirrorsTheFlag();
    void startsWithTheUpdatersCurrentFlag();
    void checkCommandFollowsTheFlag();
    void betaSwitchCountsFromTheNextCheck();
};

void TestAppUpdater::allowedChannels_data()
{
    QTest::addColumn<bool>("betaOptIn");
    QTest::addColumn<QSet<QString>>("channels");
    QTest::newRow("off") << false << QSet<QString>{};
    QTest::newRow("on") << true << QSet<QString>{QStringLiteral("beta")};
}

void TestAppUpdater::allowedChannels()
{
    QFETCH(bool, betaOptIn);
    QFETCH(QSet<QString>, channels);
    QCOMPARE(UpdateChannels::allowed(betaOptIn), channels);
    QCOMPARE(UpdateChannels::betaOptInSetting().key, QStringLiteral("io.tovel.tarnwick.beta-updates"));
}

// One delegate object answers three times while the stored value changes underneath it, so a value
// cached at construction or at the first call would fail the second comparison.
void TestAppUpdater::delegateReadsThePreferenceEveryTime()
{
    platform::Preferences preferences;
    AppUpdater::ChannelDelegate delegate(preferences);
    ManualUpdater updater;
    QCOMPARE(delegate.allowedChannels(updater), QSet<QString>{}); // absent reads false
    preferences.setBool(UpdateChannels::betaOptInSetting().key, true);
    QCOMPARE(delegate.allowedChannels(updater), QSet<QString>{QStringLiteral("beta")});
    preferences.setText(UpdateChannels::betaOptInSetting().key, QStringLiteral("true")); // not a truth value
    QCOMPARE(delegate.allowedChannels(updater), QSet<QString>{});
}

void TestAppUpdater::buildsTheControllerWithTheDelegateAndMirrorsTheFlag()
{
    platform::Preferences preferences;
    ManualController* controller = nullptr;
    std::optional<bool> startArgument;
    platform::UpdaterDelegate* delegateArgument = nullptr;
    AppUpdater updater(preferences, [&](bool start, platform::UpdaterDelegate* delegate) {
        startArgument = start;
        delegateArgument = delegate;
        auto made = std::make_unique<ManualController>();
        // The raw pointer is taken before ownership leaves with the return value. It stays usable
        // because AppUpdater keeps the controller, as the address comparison below confirms.
        controller = made.get();
        return made;
    });
    QCOMPARE(startArgument, std::optional<bool>(true));
    QCOMPARE(delegateArgument, &updater.channelDelegate());
    QCOMPARE(&updater.controller(), controller);
    QVERIFY(!updater.canCheckForUpdates());

    QSignalSpy changes(&updater, &AppUpdater::canCheckForUpdatesChanged);
    controller->manual.setCanCheck(true);
    QVERIFY(updater.canCheckForUpdates());
    controller->manual.setCanCheck(true); // the same value: no redraw
    controller->manual.setCanCheck(false);
    QVERIFY(!updater.canCheckForUpdates());
    // Three emissions went in (true, true, false) and two came out, for the changes false to true
    // and true to false.
    QCOMPARE(changes.size(), 2);
}

void TestAppUpdater::startsWithTheUpdatersCurrentFlag()
{
    platform::Preferences preferences;
    AppUpdater updater(preferences, [](bool, platform::UpdaterDelegate*) {
        auto made = std::make_unique<ManualController>();
        // Set before AppUpdater sees the controller and without a signal, so AppUpdater has to
        // read the flag itself at construction instead of waiting for a change.
        made->manual.canCheck = true;
        return made;
    });
    QVERIFY(updater.canCheckForUpdates());
}

void TestAppUpdater::checkCommandFollowsTheFlag()
{
    platform::Preferences preferences;
    ManualController* controller = nullptr;
    AppUpdater updater(preferences, [&](bool, platform::UpdaterDelegate*) {
        auto made = std::make_unique<ManualController>();
        controller = made.get();
        return made;
    });
    CheckForUpdatesCommand command(updater);
    QCOMPARE(command.text(), QStringLiteral("Check for Updates\u2026"));
    QVERIFY(!command.isEnabled());
    command.trigger(); // disabled: nothing happens
    QCOMPARE(controller->manual.checks, 0);

    controller->manual.setCanCheck(true);
    QVERIFY(command.isEnabled());
    command.trigger();
    QCOMPARE(controller->manual.checks, 1);

    controller->manual.setCanCheck(false);
    QVERIFY(!command.isEnabled());
}

void TestAppUpdater::betaSwitchCountsFromTheNextCheck()
{
    HttpServerDouble server;
    QVERIFY(server.listen());
    server.setDefaultResponse(HttpServerDouble::Response::text(200, feedWithStableAndBeta()));
    QNetworkAccessManager network;
    QList<QUrl> opened;
    // The callback records the address instead of opening a browser, which lets the test check
    // what the release page button asked for.
    StandardUpdateUserDriver driver(nullptr, [&opened](const QUrl& url) { opened.append(url); });
    platform::Preferences preferences;

    platform::FeedUpdater::Settings settings;
    settings.feedUrl = server.url(QStringLiteral("/updates/appcast.xml"));
    // Version and build equal the feed's stable item, so 300 against 300 is no update while beta's
    // 320 is newer.
    settings.currentVersion = QStringLiteral("2.1");
    settings.currentBuild = QStringLiteral("300");
    settings.checkInterval = {};
    AppUpdater updater(preferences, [&](bool start, platform::UpdaterDelegate* delegate) {
        return std::make_unique<platform::FeedUpdaterController>(start, delegate, settings, network,
                                                                 driver);
    });
    QVERIFY(updater.canCheckForUpdates());
    CheckForUpdatesCommand command(updater);

    // Stable only: the running build is the newest.
    command.trigger();
    // The check is asynchronous: the command is disabled as soon as it starts and is enabled again
    // once the answer has been handled.
    QVERIFY(!command.isEnabled());
    QTRY_VERIFY(driver.currentAlert());
    // Has to hold before the second trigger below, because triggering a disabled action does
    // nothing and the second check would never start.
    QTRY_VERIFY(command.isEnabled());
    QCOMPARE(driver.currentAlert()->objectName(), QStringLiteral("upToDateAlert"));
    QVERIFY(driver.currentAlert()->informativeText().contains(QStringLiteral("2.1")));

    // Switching beta on counts at the very next check, without a new updater.
    preferences.setBool(UpdateChannels::betaOptInSetting().key, true);
    command.trigger();
    // Retried until the second answer arrives. The null guard covers moments without an alert, and
    // until then the name may still be that of the first one.
    QTRY_COMPARE(driver.currentAlert() ? driver.currentAlert()->objectName() : QString(),
                 QStringLiteral("updateFoundAlert"));
    QMessageBox* alert = driver.currentAlert();
    QVERIFY(alert->informativeText().contains(QStringLiteral("2.2 (320)")));
    auto* openPage = alert->findChild<QPushButton*>(QStringLiteral("viewReleasePageButton"));
    QVERIFY(openPage);
    openPage->click();
    QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://tovel.io/releases/2.2"))});
    // One request for each trigger: switching the preference fetched nothing by itself.
    QCOMPARE(server.requests().size(), 2);
}

// QTEST_MAIN supplies the application object that the message boxes and the command need. The moc
// include follows because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestAppUpdater)
#include "tst_appupdater.moc"
