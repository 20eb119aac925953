// The rules the hosting page and the console page present hosting by: titles, descriptions,
// error wording and severity, when the banner and the Docker warning show, the console page's
// placeholder and badge, restart and automatic start.

#include "console/OstrelPresentationState.h"
#include "console/views/OstrelTerminalPage.h"

#include <QTest>

using State = OstrelPresentationState;
// Lets the enum be a column type in the tables below. State is only an alias, so the type
// registered is OstrelPresentationState.
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(RollupState)

namespace {

// The two optionals tell three kinds of silence and answer apart. An empty outer one leaves out
// the docker part; an empty inner one includes the part but leaves its availability open;
// otherwise the bool is passed on. Callers write std::optional<bool>() for the second case, since
// std::nullopt would empty the outer one.
Health healthWithDocker(std::optional<std::optional<bool>> available)
{
    Health health;
    health.status = QStringLiteral("healthy");
    if (available) {
        DockerHealth docker;
        docker.available = *available;
        health.docker = docker;
    }
    return health;
}

} // namespace

// Except for the last, each test is a pair: the _data slot lists the cases and the other slot runs
// once per row, fetching columns by name. The rules are plain functions of their arguments, so no
// page, model or guest is set up.
class TestHostingPresentation final : public QObject {
    Q_OBJECT
private slots:
    void stateTexts_data();
    void stateTexts();
    void errorWording_data();
    void errorWording();
    void serviceErrorBanner_data();
    void serviceErrorBanner();
    void dockerWarning_data();
    void dockerWarning();
    void restartAndAutoStart();
};

void TestHostingPresentation::stateTexts_data()
{
    // The values of a row are streamed in the order of these columns, and the type of each must
    // match its column exactly, hence the explicit QString() for an absent badge.
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<bool>("spins");
    QTest::addColumn<QString>("badge");
    QTest::newRow("stopped") << State::stopped << u"Stopped"_qs
                             << u"Start Ostrel before connecting Velmora or serving Runners from "
                                "this computer."_qs
                             << u"Start Ostrel to use the terminal."_qs << false << QString();
    // One of the two states in which the placeholder spins; the other is stopping.
    QTest::newRow("launching") << State::launching << u"Launching Ostrel…"_qs
                               << u"Starting up and preparing the terminal."_qs
                               << u"Preparing terminal…"_qs << true << u"Startup console"_qs;
    // The runtime is up by now, so the badge changes and the spinner stops. The placeholder falls
    // back to the sentence that stopped and online also use.
    QTest::newRow("starting service")
        << State::startingService << u"Starting the Runner service…"_qs
        << u"Almost ready. Waiting for the Runner service."_qs
        << u"Start Ostrel to use the terminal."_qs << false << u"Runtime ready"_qs;
    QTest::newRow("online") << State::online << u"Online"_qs << u"Ostrel is ready."_qs
                            << u"Start Ostrel to use the terminal."_qs << false << QString();
    QTest::newRow("stopping") << State::stopping << u"Stopping Ostrel…"_qs
                              << u"Please wait while Ostrel stops."_qs << u"Stopping terminal…"_qs
                              << true << QString();
    // Nothing spins here although the text speaks of shutting down: the state waits for the user
    // to retry Stop.
    QTest::newRow("shutdown unconfirmed")
        << State::shutdownUnconfirmed << u"Shutdown not confirmed"_qs
        << u"Ostrel still owns the virtual disk. Retry Stop; Start remains disabled until "
           "shutdown is confirmed."_qs
        << u"Ostrel is still shutting down."_qs << false << QString();
}

void TestHostingPresentation::stateTexts()
{
    QFETCH(State, state);
    QFETCH(QString, title);
    QFETCH(QString, description);
    QFETCH(QString, placeholder);
    QFETCH(bool, spins);
    QFETCH(QString, badge);
    // One row checks five functions, so the hosting page's texts and the console page's cannot
    // drift apart for a state without a row failing.
    QCOMPARE(ostrelPresentationTitle(state), title);
    QCOMPARE(ostrelPresentationDescription(state), description);
    QCOMPARE(OstrelTerminalPage::placeholderMessage(state), placeholder);
    QCOMPARE(OstrelTerminalPage::placeholderSpins(state), spins);
    QCOMPARE(OstrelTerminalPage::badgeText(state), badge);
}

void TestHostingPresentation::errorWording_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("warning");
    // The error is matched without regard to case, and what it says is replaced, not quoted.
    QTest::newRow("not running, any case")
        << u"NOTRUNNING"_qs << u"Runner list is still starting. Try again in a few seconds."_qs
        << true;
    // The phrase is found in the middle of a longer message, again in mixed case.
    QTest::newRow("empty reply")
        << u"curl: (52) empty REPLY from server"_qs
        << u"The Runner service is starting. Try again in a few seconds."_qs << true;
    // Both patterns occur in this error. The check for a service that is still starting has to
    // come first, or a passing condition would be shown as a key mismatch.
    QTest::newRow("not running wins over 403") << u"notRunning 403"_qs
                                               << u"Runner list is still starting. Try again in "
                                                  "a few seconds."_qs
                                               << true;
    // The number is looked for in the text, so it is found inside the wrapped status as well.
    // Unlike the two starting cases this is an error, not a warning.
    QTest::newRow("403") << u"badStatus(403, body: \"\")"_qs << u"Local access key mismatch."_qs
                         << false;
    QTest::newRow("forbidden") << u"Forbidden"_qs << u"Local access key mismatch."_qs << false;
    // An unrecognised error gets a general sentence that leaves out its details, and the stronger
    // severity.
    QTest::newRow("anything else")
        << u"decoding(\"x\")"_qs << u"Could not create the Runner yet."_qs << false;
}

void TestHostingPresentation::errorWording()
{
    QFETCH(QString, error);
    QFETCH(QString, message);
    QFETCH(bool, warning);
    QCOMPARE(userFriendlyOstrelError(error), message);
    // Wording and severity come from separate functions that must sort errors alike: an error
    // worded as "still starting" has to be a warning.
    QCOMPARE(ostrelErrorSeverity(error),
             warning ? OstrelErrorSeverity::warning : OstrelErrorSeverity::error);
}

void TestHostingPresentation::serviceErrorBanner_data()
{
    QTest::addColumn<std::optional<QString>>("error");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("shown");
    // A failure that matches none of the starting phrases, so the rows using it depend on the two
    // flags alone.
    const std::optional<QString> failure(u"badStatus(500, body: \"\")"_qs);
    // The one row with a banner. Each row after it changes a single input and thereby hides it.
    QTest::newRow("error, running, unreachable") << failure << true << false << true;
    QTest::newRow("no error") << std::optional<QString>() << true << false << false;
    QTest::newRow("not running") << failure << false << false << false;
    QTest::newRow("reachable") << failure << true << true << false;
    // Running and unreachable would show the banner, but this error means the service is still
    // coming up. The same phrases that make an error a warning keep the banner away.
    QTest::newRow("still starting (any case)")
        << std::optional<QString>(u"NotRunning"_qs) << true << false << false;
    QTest::newRow("empty reply") << std::optional<QString>(u"Empty reply"_qs) << true << false
                                 << false;
}

void TestHostingPresentation::serviceErrorBanner()
{
    QFETCH(std::optional<QString>, error);
    QFETCH(bool, running);
    QFETCH(bool, reachable);
    QFETCH(bool, shown);
    QCOMPARE(showsServiceErrorBanner(error, running, reachable), shown);
}

void TestHostingPresentation::dockerWarning_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<std::optional<Health>>("health");
    QTest::addColumn<bool>("shown");
    // Docker is reported and says it is not available, the only answer that may raise the warning.
    const std::optional<Health> down = healthWithDocker(std::optional<bool>(false));
    QTest::newRow("online, docker down") << State::online << down << true;
    // The same health stays without a warning until the state is online.
    QTest::newRow("starting service, docker down") << State::startingService << down << false;
    QTest::newRow("online, docker up")
        << State::online << std::optional(healthWithDocker(std::optional<bool>(true))) << false;
    // Not knowing is not the same as being down: a docker part without an answer, a health without
    // a docker part and no health at all must stay quiet.
    QTest::newRow("online, docker did not say")
        << State::online << std::optional(healthWithDocker(std::optional<bool>())) << false;
    QTest::newRow("online, no docker part")
        << State::online << std::optional(healthWithDocker(std::nullopt)) << false;
    QTest::newRow("online, no health") << State::online << std::optional<Health>() << false;
}

void TestHostingPresentation::dockerWarning()
{
    QFETCH(State, state);
    QFETCH(std::optional<Health>, health);
    QFETCH(bool, shown);
    QCOMPARE(showsDockerWarning(state, health), shown);
}

void TestHostingPresentation::restartAndAutoStart()
{
    // Restart is offered for a Runner that is up, even if only partly. Starting, stopped, failed
    // and unknown ones do not get it.
    const QList<std::pair<RollupState, bool>> restart = {
        {RollupState::running, true},   {RollupState::degraded, true},
        {RollupState::starting, false}, {RollupState::stopped, false},
        {RollupState::failed, false},   {RollupState::unknown, false}};
    for (const auto& [rollup, enabled] : restart)
        QCOMPARE(bucketRestartEnabled(rollup), enabled);
    // Only this combination starts hosting by itself. The three checks after it flip one argument
    // each, so every condition is shown to be needed.
    QVERIFY(shouldAutoStartHosting(true, false, true));
    QVERIFY(!shouldAutoStartHosting(false, false, true));
    QVERIFY(!shouldAutoStartHosting(true, true, true));
    QVERIFY(!shouldAutoStartHosting(true, false, false));
}

// Creates a QApplication before the tests run, although these tests build no widget.
QTEST_MAIN(TestHostingPresentation)
#include "tst_hostingpresentation.moc"
