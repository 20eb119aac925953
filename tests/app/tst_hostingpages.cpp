// The hosting page and the console page in the main window, end to end on the simulated
// machine: Start from the hosting page, the start-up output and then the console shell in the
// window's terminal, typed text reaching the shell, size changes pushed to the guest, the
// automatic-start switch, the move guard, the Docker warning, Stop; and the storage seams.

#include "Screenshot.h"
#include "WindowHarness.h"

#include "app/views/DetailRouter.h"
#include "console/views/OstrelTerminalHost.h"
#include "console/views/OstrelTerminalPage.h"
#include "console/views/OstrelTerminalView.h"
#include "console/views/RuntimeView.h"
#include "hosting/HostingStoredItems.h"
#include "storage/MoveGuard.h"
#include "support/FindChild.h"
#include "support/HttpServerDouble.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

using app::SidebarSelection;
using apptest::WindowHarness;
using namespace std::chrono_literals;

namespace {

constexpr int bootTimeout = 60000; // a bound for a loaded two-core machine, not a wait

QString labelText(QWidget* page, const char* name)
{
    return testsupport::child<QLabel>(page, name)->text();
}

QAbstractButton* button(QWidget* page, const char* name)
{
    return testsupport::child<QAbstractButton>(page, name);
}

bool shown(QWidget* page, const char* name)
{
    auto* widget = page->findChild<QWidget*>(QString::fromLatin1(name));
    return widget && widget->isVisibleTo(page);
}

QString screen(const TerminalView& view)
{
    QStringList lines;
    for (int row = -view.emulator().scrollbackCount(); row < view.rows(); ++row)
        lines.append(view.lineText(row));
    return lines.join(u'\n');
}

guestsim::GuestSimulator::Fault healthFault(std::optional<bool> dockerAvailable)
{
    guestsim::GuestSimulator::Fault fault;
    fault.method = "GET";
    fault.path = QStringLiteral("/health");
    fault.status = 200;
    if (dockerAvailable) {
        Health health;
        health.status = QStringLiteral("healthy");
        health.docker = DockerHealth{*dockerAvailable, std::nullopt, std::nullopt};
        fault.body = QJsonDocument(health.toJson()).toJson(QJsonDocument::Compact);
    } else {
        fault.status = 500;
    }
    return fault;
}

} // namespace

class TestHostingPages final : public QObject {
    Q_OBJECT
private slots:
    void startConsoleTypeResizeAndStop();
    void storageSeamsGetTheirArguments();
};

void TestHostingPages::startConsoleTypeResizeAndStop()
{
    WindowHarness harness(QStringLiteral("pages"));
    QVERIFY(harness.listening);
    harness.hosting.preferences.setBool(hosting::autoStartSetting().key, false);
    testsupport::HttpServerDouble resizes;
    QVERIFY(resizes.listen());
    harness.hosting.localAPIURL = resizes.url(QStringLiteral("/"));
    harness.runtime = harness.hosting.makeRuntime();
    const apptest::OpenWindow opened = harness.open();
    MainWindow& window = *opened.window;
    // A linked account and the guest in place: nothing holds the window.
    opened.account->setLink(VelmoraLink{QStringLiteral("p"),
                                        QStringLiteral("https://p.example"),
                                        QStringLiteral("10.0.0.2"),
                                        {},
                                        true,
                                        {}});
    QTRY_VERIFY(!window.contentDisabled());

    // The window opens on the hosting page once its first refresh is in; only then does a
    // selection made here stay put (before, the start-up sequence would take it back).
    QTRY_COMPARE(window.state().selection(), std::optional(SidebarSelection::runtime()));
    // The hosting page, stopped: Start is the way in, Stop is not offered.
    QWidget* hosting = window.detail()->currentPage();
    QCOMPARE(hosting->objectName(), u"RuntimeView"_qs);
    QCOMPARE(window.windowTitle(), u"Ostrel"_qs);
    QCOMPARE(labelText(hosting, "hostingTitle"), u"Stopped"_qs);
    QVERIFY(button(hosting, "startButton")->isEnabled());
    QVERIFY(!button(hosting, "stopButton")->isEnabled());
    QVERIFY(!shown(hosting, "dockerWarning"));
    QVERIFY(!shown(hosting, "serviceErrorBanner"));
    QVERIFY(shown(hosting, "memoryCard"));
    // Where Runners live, with Move offered while hosting is stopped; no storage card offline.
    QVERIFY(shown(hosting, "StorageMoveView"));
    QVERIFY(button(hosting, "moveButton")->isEnabled());
    QVERIFY(!shown(hosting, "storageCard"));

    // The automatic-start switch shows and writes the preference.
    auto* autoStart = hosting->findChild<QCheckBox*>(QStringLiteral("autoStartSwitch"));
    QVERIFY(!autoStart->isChecked());
    autoStart->click();
    QCOMPARE(harness.hosting.preferences.boolValue(hosting::autoStartSetting().key), std::optional(true));
    autoStart->click(); // off again: this test starts hosting itself
    QCOMPARE(harness.hosting.preferences.boolValue(hosting::autoStartSetting().key),
             std::optional(false));

    // While the Runner store moves, Start waits and says why.
    harness.hosting.dataFolder.moveGuard().begin();
    QVERIFY(!button(hosting, "startButton")->isEnabled());
    QCOMPARE(button(hosting, "startButton")->toolTip(), storage::MoveGuard::blockedMessage);
    harness.hosting.dataFolder.moveGuard().end();
    QVERIFY(button(hosting, "startButton")->isEnabled());
    QCOMPARE(button(hosting, "startButton")->toolTip(), QString());

    // The Runner service does not answer for now.
    harness.sim.addFault(healthFault(std::nullopt));
    testsupport::waitFor(harness.model->refresh());
    QVERIFY(!harness.model->serviceReachable());

    // Start: the page follows the runtime model at once.
    button(hosting, "startButton")->click();
    QCOMPARE(labelText(hosting, "hostingTitle"), u"Launching Ostrel…"_qs);
    QVERIFY(!button(hosting, "startButton")->isEnabled());

    // The console page gets what was written before it was first shown.
    window.state().setSelection(SidebarSelection::terminal());
    auto* console = qobject_cast<OstrelTerminalPage*>(window.detail()->currentPage());
    QVERIFY(console);
    QCOMPARE(window.windowTitle(), u"Terminal"_qs);
    TerminalView* terminal = console->terminalView()->terminal();
    QCOMPARE(terminal, window.terminalHost().view());
    QVERIFY2(screen(*terminal).contains(u"Preparing Ostrel…"_qs), qPrintable(screen(*terminal)));
    QCOMPARE(labelText(console, "terminalHint"),
             u"Startup console is read-only until Ostrel is ready."_qs);
    // The hint is read, not a control that is off: it keeps the contrast of text.
    const auto* hint = console->findChild<QLabel*>(QStringLiteral("terminalHint"));
    QVERIFY2(testsupport::textContrast(*hint) >= 4.5,
             qPrintable(QString::number(testsupport::textContrast(*hint))));
    if (!harness.runtime->isRunning()) {
        QVERIFY(shown(console, "terminalPlaceholder"));
        QCOMPARE(labelText(console, "terminalPlaceholderMessage"), u"Preparing terminal…"_qs);
        QVERIFY(!button(console, "terminalClearButton")->isEnabled());
    }

    // Typing before the shell is ready sends nothing.
    QTRY_VERIFY_WITH_TIMEOUT(harness.runtime->isRunning(), bootTimeout);
    QVERIFY(button(console, "terminalClearButton")->isEnabled());
    QVERIFY(!shown(console, "terminalPlaceholder"));

    // Once the shell is attached the page takes keystrokes; the service is not reached yet.
    QTRY_VERIFY_WITH_TIMEOUT(harness.runtime->shellReady(), bootTimeout);
    QCOMPARE(labelText(console, "terminalHint"),
             u"Click in the terminal and type. Keystrokes go to Ostrel."_qs);
    QVERIFY(shown(console, "terminalBadge"));
    QCOMPARE(
        console->findChild<QWidget*>(QStringLiteral("terminalBadge"))->findChild<QLabel*>()->text(),
        u"Runtime ready"_qs);
    QVERIFY(!shown(console, "terminalInputBlocker"));
    QTRY_VERIFY_WITH_TIMEOUT(screen(*terminal).contains(u"export TERM=xterm-256color"_qs), 5000);

    // Meanwhile the hosting page waits for the service and shows its failure.
    window.state().setSelection(SidebarSelection::runtime());
    hosting = window.detail()->currentPage();
    QCOMPARE(labelText(hosting, "hostingTitle"), u"Starting the Runner service…"_qs);
    // While hosting runs the store cannot move (the panel is made anew once the page hears
    // that hosting runs, and its new rows show from the event loop).
    QTRY_VERIFY(shown(hosting, "stopToMove"));
    QVERIFY(!button(hosting, "moveButton")->isEnabled());
    QVERIFY(harness.model->lastError().has_value());
    QVERIFY(shown(hosting, "serviceErrorBanner"));
    QCOMPARE(labelText(hosting, "serviceErrorText"),
             userFriendlyOstrelError(*harness.model->lastError()));
    window.state().setSelection(SidebarSelection::terminal());
    console = qobject_cast<OstrelTerminalPage*>(window.detail()->currentPage());
    QCOMPARE(console->terminalView()->terminal(), terminal);
    QTest::keyClicks(terminal, QStringLiteral("echo typed-through-the-page"));
    QTest::keyClick(terminal, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(screen(*terminal).count(u"typed-through-the-page"_qs) >= 1, 5000);

    // The terminal's size goes to the guest 0.1 s after the shell became ready, with the secret.
    QTRY_COMPARE(harness.hosting.modelSleeper.pendingCount(), 1);
    harness.hosting.modelSleeper.advance(100ms);
    QTRY_COMPARE(resizes.requests().size(), 1);
    const auto pushed = [&resizes](qsizetype index) {
        const QJsonObject body = QJsonDocument::fromJson(resizes.requests()[index].body).object();
        return std::make_pair(body.value(u"columns"_qs).toInt(), body.value(u"rows"_qs).toInt());
    };
    QCOMPARE(pushed(0), std::make_pair(terminal->columns(), terminal->rows()));
    QCOMPARE(resizes.requests()[0].header("X-Tarnwick-Secret"), harness.secret.toUtf8());
    // A bigger window: the new size is pushed.
    const std::pair<int, int> before{terminal->columns(), terminal->rows()};
    window.resize(window.width() + 200, window.height() + 120);
    QTRY_VERIFY(std::make_pair(terminal->columns(), terminal->rows()) != before);
    QTRY_COMPARE(harness.hosting.modelSleeper.pendingCount(), 1);
    harness.hosting.modelSleeper.advance(100ms);
    QTRY_COMPARE(resizes.requests().size(), 2);
    QCOMPARE(pushed(1), std::make_pair(terminal->columns(), terminal->rows()));

    // The service answers: online, no badge. Docker not answering inside (the simulated guest
    // has none installed) shows on the hosting page.
    harness.sim.clearFaults();
    testsupport::waitFor(harness.model->refresh());
    QVERIFY(harness.model->serviceReachable());
    QVERIFY(!shown(console, "terminalBadge"));
    window.state().setSelection(SidebarSelection::runtime());
    hosting = window.detail()->currentPage();
    QCOMPARE(labelText(hosting, "hostingTitle"), u"Online"_qs);
    QCOMPARE(labelText(hosting, "hostingDescription"), u"Ostrel is ready."_qs);
    QVERIFY(!shown(hosting, "hostingLastError"));
    QVERIFY(!shown(hosting, "serviceErrorBanner"));
    QVERIFY(shown(hosting, "dockerWarning"));
    QVERIFY(hosting->findChild<QWidget*>(u"dockerWarning"_qs)->findChild<QLabel*>()->text() ==
            RuntimeView::dockerWarningText);
    QVERIFY(button(hosting, "stopButton")->isEnabled());
    // Online, the storage card reads the guest's report.
    QVERIFY(shown(hosting, "storageCard"));
    QTRY_VERIFY(hosting->findChild<QLabel*>(u"storageSummary"_qs));
    // The card draws its body anew when the report and then the protection come in, and rows
    // added to a shown card appear from the event loop: the picture waits for the last body.
    const auto settled = [hosting] {
        const QWidget* card = hosting->findChild<QWidget*>(u"storageCard"_qs);
        const QList<QLabel*> summaries = card->findChildren<QLabel*>(u"storageSummary"_qs);
        const QList<QWidget*> badges = card->findChildren<QWidget*>(u"protectionBadge"_qs);
        return summaries.size() == 1 && summaries.first()->isVisible() && badges.size() == 1 &&
               badges.first()->isVisible();
    };
    QTRY_VERIFY(settled());
    QVERIFY(apptest::saveScreenshot(window, QStringLiteral("hosting-page-online")));
    harness.sim.addFault(healthFault(true));
    testsupport::waitFor(harness.model->refresh());
    QVERIFY(!shown(hosting, "dockerWarning"));
    QCOMPARE(labelText(hosting, "hostingTitle"), u"Online"_qs);

    // Back to the console: the same terminal, the same content.
    window.state().setSelection(SidebarSelection::terminal());
    console = qobject_cast<OstrelTerminalPage*>(window.detail()->currentPage());
    QCOMPARE(console->terminalView()->terminal(), terminal);
    QVERIFY(screen(*terminal).contains(u"typed-through-the-page"_qs));
    QVERIFY(apptest::saveScreenshot(window, QStringLiteral("console-page-online")));
    // Clear empties the terminal and sends nothing to the shell.
    button(console, "terminalClearButton")->click();
    QCOMPARE(screen(*terminal).trimmed(), QString());

    // Stop from the hosting page.
    window.state().setSelection(SidebarSelection::runtime());
    hosting = window.detail()->currentPage();
    button(hosting, "stopButton")->click();
    QCOMPARE(labelText(hosting, "hostingTitle"), u"Stopping Ostrel…"_qs);
    QVERIFY(!button(hosting, "stopButton")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(labelText(window.detail()->currentPage(), "hostingTitle"),
                              u"Stopped"_qs, bootTimeout);
    // The page stays; its storage panel follows hosting and offers the move again.
    QCOMPARE(window.detail()->currentPage(), hosting);
    QVERIFY(button(hosting, "moveButton")->isEnabled());
    QVERIFY(!shown(hosting, "stopToMove"));
    window.state().setSelection(SidebarSelection::terminal());
    console = qobject_cast<OstrelTerminalPage*>(window.detail()->currentPage());
    QVERIFY(console);
    QVERIFY(shown(console, "terminalPlaceholder"));
    QCOMPARE(labelText(console, "terminalPlaceholderMessage"),
             u"Start Ostrel to use the terminal."_qs);
    QVERIFY(!button(console, "terminalClearButton")->isEnabled());
}

void TestHostingPages::storageSeamsGetTheirArguments()
{
    apptest::SimulatedHosting hosting(QStringLiteral("seams"));
    auto runtime = hosting.makeRuntime();
    std::optional<StorageMoveOptions> given;
    int storageCards = 0;
    RuntimeView::Options options;
    options.preferences = &hosting.preferences;
    options.hostMemoryBytes = std::uint64_t(16) << 30;
    options.baseDir = hosting.folders.root + u"/Tarnwick";
    options.storageMoveView = [&given](const StorageMoveOptions& move) {
        given = move;
        return new QLabel(QStringLiteral("location"));
    };
    options.storageCard = [&storageCards](AppModel&) {
        ++storageCards;
        return new QLabel(QStringLiteral("usage"));
    };
    auto view = std::make_unique<RuntimeView>(*runtime, nullptr, options);
    QVERIFY(given.has_value());
    QCOMPARE(given->hostingRunning, false);
    QCOMPARE(given->baseDir, hosting.folders.root + u"/Tarnwick");
    QVERIFY(!given->isHostingLive());
    // Without a Runner model there is no storage card, and the state never gets online.
    QCOMPARE(storageCards, 0);
    QVERIFY(!view->findChild<QWidget*>(QStringLiteral("storageCardSlot"))->isVisibleTo(view.get()));
    // The live check holds the model weakly: once it is gone hosting counts as running.
    view.reset();
    runtime.reset();
    QVERIFY(given->isHostingLive());
}

QTEST_MAIN(TestHostingPages)
#include "tst_hostingpages.moc"
