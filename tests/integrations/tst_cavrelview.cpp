// The design tool's page over the fake process runner and a scratch home: the prerequisites
// card, the states of both steps read from the file system, the operations' outcomes, and
// screenshots.
#include "integrations/views/CavrelView.h"

#include "integrations/CavrelPlugin.h"
#include "integrations/views/IntegrationCard.h"
#include "support/FakeDesktop.h"
#include "support/FakeProcessRunner.h"
#include "support/ManualSleeper.h"
#include "support/Screenshot.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using testsupport::FakeProcessRunner;

namespace {

// The faked rev-parse returns this same value, so an install in these tests passes its commit
// check.
const QString pinned = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
// What the page is told is the current secret. Step 2 counts as connected only if the connection
// file was written with this value.
const QString secret(64, u'c');

// Creates an empty file and the folders above it. Presence is all that these tests need: the page
// reads its states from which files exist.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

// A test first arranges files, tool folders and replies, then calls makeView(), clicks buttons
// found by object name and reads the labels. The page takes its state from the disk when it is
// built, so the arranging comes first. Work that goes through the process runner ends later, which
// is why its results are awaited with QTRY_ macros while plain checks follow directly.
class TestCavrelView final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void prerequisites();
    void copyingMarksOneRowAtATime();
    void stepOneFollowsTheCheckout_data();
    void stepOneFollowsTheCheckout();
    void stepTwoFollowsThePluginAndTheFile_data();
    void stepTwoFollowsThePluginAndTheFile();
    void installWithToolsMissingShowsWhy();
    void aBuildWithoutARepositorySaysSoFirst_data();
    void aBuildWithoutARepositorySaysSoFirst();
    void installAndStart();
    void removalEndsWhatTheRemovedCopySaid();
    void pluginInstallConnects();
    void removalAsksFirst();
    void screenshots();

private:
    // Replaces the page with a new one made from the current members; pointers to widgets of the
    // page before it are invalid afterwards.
    CavrelView* makeView();
    // Has to be the folder the page itself derives from the "share" setting, or the files made
    // here would go unnoticed.
    QString checkout() const { return m_root->filePath(QStringLiteral("share/Cavrel/cavrel-src")); }
    // Lies outside the checkout, so neither removing the plugin nor moving the copy to the Trash
    // takes it along.
    QString connectionFile() const { return m_root->filePath(QStringLiteral("state/ostrel.json")); }
    // Makes the checkout by its marker files alone; with false it is one that needs repair.
    void makeCheckout(bool complete);
    // Searches the whole page by object name and type, and gives null if there is no match. Tests
    // use that null to check that a button or line is absent, so a misspelt name would make such a
    // check pass for the wrong reason.
    template <typename T = QPushButton> T* find(const QString& name)
    {
        return m_view->findChild<T*>(name);
    }
    // Gives the text of a result line, or an empty string while there is no such line, so it can
    // be polled until the line appears. A widget that does exist must contain a label named
    // "text".
    QString labelText(const QString& name)
    {
        auto* widget = find<QWidget>(name);
        return widget ? widget->findChild<QLabel*>(QStringLiteral("text"))->text() : QString();
    }

    // Held by pointer so that init() can put a new folder in place of the old one, which is
    // deleted at that moment.
    std::unique_ptr<QTemporaryDir> m_root;
    // Time stands still until a test calls advance(), so the 1.5 s of a copy mark take no real
    // waiting.
    std::unique_ptr<testsupport::ManualSleeper> m_sleeper;
    std::unique_ptr<FakeProcessRunner> m_runner;
    testsupport::FakeDesktop m_desktop;
    // Read by makeView() only. A page that is already open keeps the folders it was given.
    QStringList m_toolFolders;
    QString m_repoURL;
    // Owned by this class and deleted by hand, in cleanup() or when makeView() replaces it.
    CavrelView* m_view = nullptr;
};

// Runs before each test and each data row, and sets up the usual case: every tool found, a
// repository named, the plugin's source at hand and no checkout.
void TestCavrelView::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_sleeper = std::make_unique<testsupport::ManualSleeper>();
    m_runner = std::make_unique<FakeProcessRunner>();
    // Drops the Trash requests of the test before, which several tests compare as a complete list.
    m_desktop = {};
    m_desktop.trashDir = m_root->filePath(QStringLiteral("Trash"));
    // Every tool present.
    const QString bin = m_root->filePath(QStringLiteral("bin"));
    // Empty files are enough, as these tools are only looked for; the runs themselves go to the
    // fake runner.
    for (const char* tool : {"git", "node", "pnpm"})
        touch(bin + u'/' + QLatin1String(tool));
    m_toolFolders = {bin};
    m_repoURL = QStringLiteral("https://git.example.com/cavrel.git");
    touch(m_root->filePath(QStringLiteral("resources/deploy-velmora-static/plugin.json")));
}

// The page holds plain pointers to the runner, the sleeper and the desktop, and the next init()
// replaces the first two. So the page has to go first, while they still exist.
void TestCavrelView::cleanup()
{
    delete m_view;
    // makeView() deletes this pointer as well; left as it was, the next test would delete the same
    // page twice.
    m_view = nullptr;
}

// The settings are read from the members at this moment, so a test changes m_toolFolders or
// m_repoURL before the call.
CavrelView* TestCavrelView::makeView()
{
    CavrelView::Dependencies dependencies;
    dependencies.settings.applicationSupport = m_root->filePath(QStringLiteral("share"));
    dependencies.settings.caches = m_root->filePath(QStringLiteral("cache"));
    dependencies.settings.resourceFolder = m_root->filePath(QStringLiteral("resources"));
    dependencies.settings.repoURL = m_repoURL;
    dependencies.settings.pinnedCommit = pinned;
    dependencies.settings.searchPaths = m_toolFolders;
    // The page doesn't own the runner, the desktop or the sleeper; this class keeps them alive for
    // as long as the page exists.
    dependencies.processes = m_runner.get();
    dependencies.desktop = &m_desktop;
    dependencies.currentSecret = [] { return secret; };
    dependencies.connectionFilePath = connectionFile();
    dependencies.sleeper = m_sleeper.get();
    // On the first call in a test this is null, which delete accepts.
    delete m_view;
    m_view = new CavrelView(std::move(dependencies));
    m_view->resize(900, 900);
    // Without this the isVisible() checks would fail, since a child counts as visible only when
    // its window is shown.
    m_view->show();
    return m_view;
}

// The first two files make a copy that is cloned but incomplete, which the page offers to repair.
// pnpm-workspace.yaml is what turns it into an installed one.
void TestCavrelView::makeCheckout(bool complete)
{
    touch(checkout() + u"/.git/HEAD");
    touch(checkout() + u"/package.json");
    if (complete)
        touch(checkout() + u"/pnpm-workspace.yaml");
}

void TestCavrelView::prerequisites()
{
    // This folder hasn't been made, so none of the three tools is found in it.
    m_toolFolders = {m_root->filePath(QStringLiteral("empty"))};
    makeView();
    QVERIFY(find<QWidget>(QStringLiteral("cavrelPrereqCard"))->isVisible());
    QStringList rows;
    // A row that isn't there is left out of the list, so the comparison reports it instead of the
    // test crashing on a null pointer.
    for (const QString& tool : {u"git"_qs, u"node"_qs, u"pnpm"_qs})
        if (auto* row = find<QWidget>(u"cavrelPrereq-" + tool))
            rows.append(row->findChild<CommandBox*>(QStringLiteral("command"))->command());
    QCOMPARE(rows, QStringList({u"sudo apt install git"_qs, u"sudo apt install nodejs npm"_qs,
                                u"sudo npm install -g pnpm@9.15.9"_qs}));
    // The tools arrive; "Check again" reads them.
    const QString bin = m_root->filePath(QStringLiteral("bin"));
    // Has no effect on the open page, which goes on looking in "empty". That is why the files are
    // moved to where the page looks.
    m_toolFolders.clear();
    // Works because "empty" doesn't exist yet: a rename onto an existing folder would fail.
    QDir().rename(bin, m_root->filePath(QStringLiteral("empty")));
    find(QStringLiteral("cavrelCheckAgain"))->click();
    // Checked straight after the click, so "Check again" has to finish its reading before the
    // click returns.
    QVERIFY(m_view->missingPrereqs().isEmpty());
    QVERIFY(!find<QWidget>(QStringLiteral("cavrelPrereqCard"))->isVisible());
}

void TestCavrelView::copyingMarksOneRowAtATime()
{
    m_toolFolders = {m_root->filePath(QStringLiteral("empty"))};
    makeView();
    // Looks the button up on each call instead of keeping a pointer, so it still works if the page
    // makes its rows anew.
    auto copyOf = [this](const QString& tool) {
        return find<QWidget>(u"cavrelPrereq-" + tool)->findChild<QPushButton*>(QStringLiteral("copy"));
    };
    copyOf(QStringLiteral("git"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("sudo apt install git"));
    QCOMPARE(copyOf(QStringLiteral("git"))->text(), QStringLiteral("Copied!"));
    QCOMPARE(copyOf(QStringLiteral("node"))->text(), QStringLiteral("Copy"));
    // The clock now stands at 1.0 s, so git's mark would have another 0.5 s to go. It is the click
    // on node that ends it early.
    m_sleeper->advance(1000ms);
    copyOf(QStringLiteral("node"))->click();
    QCOMPARE(copyOf(QStringLiteral("git"))->text(), QStringLiteral("Copy"));
    QCOMPARE(copyOf(QStringLiteral("node"))->text(), QStringLiteral("Copied!"));
    // The first copy's wait ends the mark, 1.5 s after the first copy.
    m_sleeper->advance(500ms);
    // Node was copied at 1.0 s and loses its mark at 1.5 s, after only half a second. There is one
    // mark and the earliest wait clears it, whichever row has it by then.
    QCOMPARE(copyOf(QStringLiteral("node"))->text(), QStringLiteral("Copy"));
}

// The three states of the checkout each decide the title, the button in step 1 and the hint in
// step 2, so each row lists them together.
void TestCavrelView::stepOneFollowsTheCheckout_data()
{
    QTest::addColumn<int>("checkoutState"); // 0 none, 1 incomplete, 2 complete
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("installButton"); // empty: none
    QTest::addColumn<QString>("pluginHint");    // empty: none
    QTest::newRow("not cloned") << 0 << "Step 1 — Install Cavrel" << "Install Cavrel"
                                << "Finish step 1 first.";
    QTest::newRow("needs repair") << 1 << "Step 1 — Finish install" << "Repair install"
                                  << "Repair the install in step 1 first.";
    // Once installed there is nothing left to install or repair: the button is gone, and so is the
    // hint that held back step 2.
    QTest::newRow("installed") << 2 << "Step 1 — Installed" << "" << "";
}

void TestCavrelView::stepOneFollowsTheCheckout()
{
    QFETCH(int, checkoutState);
    QFETCH(QString, title);
    QFETCH(QString, installButton);
    QFETCH(QString, pluginHint);
    // Made before the page, which reads the state as it is built.
    if (checkoutState > 0)
        makeCheckout(checkoutState == 2);
    makeView();
    // More than one card has a label named "cardTitle", so the search starts from the card that is
    // meant.
    QCOMPARE(find<QWidget>(QStringLiteral("cavrelAppCard"))
                 ->findChild<QLabel*>(QStringLiteral("cardTitle"))
                 ->text(),
             title);
    // Null once the copy is complete, which the next line turns into the empty text the row
    // expects.
    QPushButton* install = find(QStringLiteral("cavrelInstall"));
    QCOMPARE(install ? install->text() : QString(), installButton);
    QCOMPARE(find(QStringLiteral("cavrelOpen")) != nullptr, checkoutState == 2);
    // Removal is offered for an incomplete copy too, so a user can clear away an install that
    // can't be repaired.
    QCOMPARE(find(QStringLiteral("cavrelRemoveApp")) != nullptr, checkoutState > 0);
    auto* hint = find<QLabel>(QStringLiteral("cavrelPluginHint"));
    QCOMPARE(hint ? hint->text() : QString(), pluginHint);
    // The plugin button is there in each state and only becomes usable with a complete copy; the
    // hint says why not before that.
    QCOMPARE(find(QStringLiteral("cavrelInstallPlugin"))->isEnabled(), checkoutState == 2);
}

// Being ready takes both the plugin's files and a connection file with the current secret. The
// rows go through the cases where one of them is missing or out of date.
void TestCavrelView::stepTwoFollowsThePluginAndTheFile_data()
{
    QTest::addColumn<bool>("plugin");
    QTest::addColumn<QString>("fileSecret"); // empty: no file
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("installLabel");
    QTest::newRow("plugin missing") << false << QString() << "Step 2 — Install plugin & connect"
                                    << "" << "Install plugin & connect";
    // The file fits the secret, but without the plugin that counts for nothing, and no status is
    // shown.
    QTest::newRow("file without plugin") << false << secret << "Step 2 — Install plugin & connect"
                                         << "" << "Install plugin & connect";
    QTest::newRow("plugin without file") << true << QString()
                                         << "Step 2 — Install plugin & connect"
                                         << "Plugin installed, not yet connected."
                                         << "Install plugin & connect";
    // The file exists but was written with another value than the current secret, so it is treated
    // just like a missing file.
    QTest::newRow("file from before the secret changed")
        << true << QString(64, u'0') << "Step 2 — Install plugin & connect"
        << "Plugin installed, not yet connected." << "Install plugin & connect";
    QTest::newRow("ready") << true << secret << "Step 2 — Ready to publish"
                           << "Plugin installed and connected — publish straight from Cavrel."
                           << "Reinstall & reconnect";
}

void TestCavrelView::stepTwoFollowsThePluginAndTheFile()
{
    QFETCH(bool, plugin);
    QFETCH(QString, fileSecret);
    QFETCH(QString, title);
    QFETCH(QString, status);
    QFETCH(QString, installLabel);
    // Step 1 is complete in all rows, so that only the plugin and the file make a difference.
    makeCheckout(true);
    if (plugin)
        touch(checkout() + u"/plugins/community/deploy-velmora-static/plugin.json");
    // Written by the same class whose check the page's state rests on, so the test needs no copy
    // of the file's format.
    if (!fileSecret.isEmpty())
        CavrelPlugin::configureOstrelCredentials(connectionFile(), fileSecret);
    makeView();
    QCOMPARE(find<QWidget>(QStringLiteral("cavrelPluginCard"))
                 ->findChild<QLabel*>(QStringLiteral("cardTitle"))
                 ->text(),
             title);
    QCOMPARE(labelText(QStringLiteral("cavrelPluginStatus")), status);
    // (A label's "&" is written "&&": a single one marks a shortcut.)
    QCOMPARE(find(QStringLiteral("cavrelInstallPlugin"))->text().replace(u"&&"_qs, u"&"_qs),
             installLabel);
    // Checking and removing depend on the plugin's files alone. They are offered without a
    // connection too, since the plugin can be taken out in either case.
    QCOMPARE(find(QStringLiteral("cavrelVerifyPlugin")) != nullptr, plugin);
    QCOMPARE(find(QStringLiteral("cavrelRemovePlugin")) != nullptr, plugin);
}

void TestCavrelView::installWithToolsMissingShowsWhy()
{
    m_toolFolders = {m_root->filePath(QStringLiteral("empty"))};
    makeView();
    QPushButton* install = find(QStringLiteral("cavrelInstall"));
    // The button stays usable with tools missing, because the click is what brings up the
    // explanation.
    QVERIFY(install->isEnabled());
    install->click();
    // The refusal arrives after the click has returned, so the line is awaited; until then
    // labelText() gives an empty string.
    QTRY_VERIFY(!labelText(QStringLiteral("cavrelAppResult")).isEmpty());
    QVERIFY(labelText(QStringLiteral("cavrelAppResult"))
                .startsWith(u"Missing required tools: git, node, pnpm."));
    // The refusal comes before the first command, so there is no half-made clone to clear up.
    QVERIFY(m_runner->requests().empty());
    // The tools arrive: after "Check again" no line says they are missing.
    m_toolFolders.clear();
    // The open page still looks in "empty", so the tools are moved there under that name.
    QDir().rename(m_root->filePath(QStringLiteral("bin")), m_root->filePath(QStringLiteral("empty")));
    find(QStringLiteral("cavrelCheckAgain"))->click();
    QVERIFY(m_view->missingPrereqs().isEmpty());
    // The line has to be gone altogether, not just blank: it described a state that the new
    // reading has shown to be over.
    QVERIFY(!find<QWidget>(QStringLiteral("cavrelAppResult")));
}

// The notice belongs to whichever card comes first, and the prerequisites card is shown only when
// a tool is missing.
void TestCavrelView::aBuildWithoutARepositorySaysSoFirst_data()
{
    QTest::addColumn<bool>("toolsMissing");
    QTest::addColumn<QString>("card"); // the first card, where it is said first
    QTest::newRow("tools missing") << true << "cavrelPrereqCard";
    QTest::newRow("every tool there") << false << "cavrelAppCard";
}

void TestCavrelView::aBuildWithoutARepositorySaysSoFirst()
{
    QFETCH(bool, toolsMissing);
    QFETCH(QString, card);
    if (toolsMissing)
        m_toolFolders = {m_root->filePath(QStringLiteral("empty"))};
    // An empty address stands for a build that names no repository; the commit is still set.
    m_repoURL.clear();
    makeView();
    // The cards' new contents show, and their layouts take their sizes, pass after pass.
    for (int pass = 0; pass < 4; ++pass)
        QApplication::processEvents();
    auto* notice = find<QWidget>(QStringLiteral("cavrelNoRepository"));
    QVERIFY(notice && notice->isVisible());
    QVERIFY(notice->findChild<QLabel*>(QStringLiteral("text"))->text().startsWith(
        u"This build of Velmora names no Cavrel repository"));
    // One notice for the whole page: with both cards showing, it must not appear in each of them.
    QCOMPARE(m_view->findChildren<QWidget*>(QStringLiteral("cavrelNoRepository")).size(), 1);
    // Above everything else of the first card.
    auto* first = find<QWidget>(card);
    QVERIFY(first->isAncestorOf(notice));
    // Both positions are converted to the card's own coordinates, because the labels may sit in
    // nested widgets. Here y grows downwards, so a larger value means further down.
    const int top = notice->mapTo(first, QPoint()).y();
    // Hidden labels have no place that matters, the notice's own labels can't be below it, and the
    // card's title is allowed to stand above it.
    for (QLabel* label : first->findChildren<QLabel*>())
        if (label->isVisible() && !notice->isAncestorOf(label) &&
            label->objectName() != u"cardTitle")
            QVERIFY2(label->mapTo(first, QPoint()).y() > top, qPrintable(label->text()));
    // A build that names one says nothing of the kind.
    m_repoURL = QStringLiteral("https://git.example.com/cavrel.git");
    // This deletes the page the notice was on, so "notice" and "first" must not be used after it.
    makeView();
    QVERIFY(!find<QWidget>(QStringLiteral("cavrelNoRepository")));
}

void TestCavrelView::installAndStart()
{
    // The clone makes the checkout; the rest succeeds.
    m_runner->setHandler([this](const core::ToolRun& request) {
        // The fake runner makes no files of its own, so the handler does the clone's work. Without
        // it the page would find no copy when it looks again, and installed() would stay false.
        if (request.arguments.contains(u"clone"))
            makeCheckout(true);
        if (request.arguments.contains(u"rev-parse"))
            return FakeProcessRunner::succeeded(pinned.toUtf8());
        return FakeProcessRunner::succeeded();
    });
    makeView();
    find(QStringLiteral("cavrelInstall"))->click();
    // Turns true only when the page has read the disk again, some time after the click.
    QTRY_VERIFY(m_view->installed());
    // The last run is the start, not "pnpm install": one click on the install button also starts
    // the app.
    QCOMPARE(m_runner->requests().back().program, m_toolFolders.front() + u"/pnpm");
    // Only the first three arguments are compared; the ports that follow are covered by the tests
    // of the install class.
    QCOMPARE(m_runner->requests().back().arguments.mid(0, 3),
             QStringList({u"exec"_qs, u"tools-dev"_qs, u"start"_qs}));
    QVERIFY(find(QStringLiteral("cavrelOpen")));
    // Success leaves no result line, as the card's new state already says it.
    QVERIFY(!find<QWidget>(QStringLiteral("cavrelAppResult")));

    // "Open Cavrel" that fails shows why, next to the button.
    m_runner->setHandler(
        [](const core::ToolRun&) { return FakeProcessRunner::exited(1, "EADDRINUSE 51970"); });
    find(QStringLiteral("cavrelOpen"))->click();
    // The program's own output becomes the reason in the message, as when start() is called
    // directly.
    QTRY_COMPARE(labelText(QStringLiteral("cavrelAppResult")),
                 QStringLiteral("Could not start Cavrel: EADDRINUSE 51970"));
    // "Restart": the stop's failure does not matter, the start's does.
    find(QStringLiteral("cavrelRestart"))->click();
    // Here the stop and the start both fail with the same output, and the message is the start's.
    // It has a line of its own, apart from that of "Open".
    QTRY_COMPARE(labelText(QStringLiteral("cavrelRestartResult")),
                 QStringLiteral("Could not start Cavrel: EADDRINUSE 51970"));
    m_runner->setHandler([](const core::ToolRun&) { return FakeProcessRunner::succeeded(); });
    find(QStringLiteral("cavrelRestart"))->click();
    QTRY_COMPARE(labelText(QStringLiteral("cavrelRestartResult")), QStringLiteral("Restarted."));
}

// Follows the plugin through installing, checking and removing on a single page, so it also shows
// which result lines a later step clears away.
void TestCavrelView::pluginInstallConnects()
{
    makeCheckout(true);
    // The plugin commands are refused until this built program exists.
    touch(checkout() + u"/apps/daemon/dist/cli.js");
    m_runner->setHandler([this](const core::ToolRun& request) {
        // The search compares whole arguments, so "uninstall" doesn't match here and each command
        // changes only its own files.
        if (request.arguments.contains(u"install"))
            touch(checkout() + u"/plugins/community/deploy-velmora-static/plugin.json");
        if (request.arguments.contains(u"uninstall"))
            QDir(checkout() + u"/plugins").removeRecursively();
        // A bare line break counts as no output, so the page shows its own sentences, such as
        // "Verified — no issues found.", instead of an empty line.
        return FakeProcessRunner::succeeded("\n");
    });
    makeView();
    find(QStringLiteral("cavrelInstallPlugin"))->click();
    QTRY_COMPARE(labelText(QStringLiteral("cavrelPluginResult")),
                 QStringLiteral("Plugin installed and connected."));
    // The handler never writes this file: the page does it with the current secret once the plugin
    // is installed, and that is the "connect" half of the button.
    QVERIFY(CavrelPlugin::ostrelCredentialsLookConfigured(connectionFile(), secret));
    QCOMPARE(find<QWidget>(QStringLiteral("cavrelPluginCard"))
                 ->findChild<QLabel*>(QStringLiteral("cardTitle"))
                 ->text(),
             QStringLiteral("Step 2 — Ready to publish"));

    find(QStringLiteral("cavrelVerifyPlugin"))->click();
    QTRY_COMPARE(labelText(QStringLiteral("cavrelVerifyResult")),
                 QStringLiteral("Verified — no issues found."));

    find(QStringLiteral("cavrelRemovePlugin"))->click();
    // Found directly after the click, so the question must open without blocking; a dialog that
    // ran its own event loop here would hold up the test.
    auto* confirm = m_view->findChild<QMessageBox*>(QStringLiteral("cavrelConfirmRemovePlugin"));
    QVERIFY(confirm && confirm->isVisible());
    confirm->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
    QTRY_COMPARE(labelText(QStringLiteral("cavrelRemovePluginResult")),
                 QStringLiteral("Plugin removed."));
    // Both lines spoke about a plugin that is no longer there, so removing it takes them away.
    QVERIFY(!find<QWidget>(QStringLiteral("cavrelVerifyResult")));
    QVERIFY(!find<QWidget>(QStringLiteral("cavrelPluginResult")));
    QVERIFY(!m_view->pluginLooksInstalled());
    QVERIFY(QFile::exists(connectionFile())); // left in place
}

void TestCavrelView::removalAsksFirst()
{
    makeCheckout(true);
    // Makes the stop before the removal fail, and the copy has to go to the Trash regardless.
    m_runner->setHandler([](const core::ToolRun&) { return FakeProcessRunner::exited(1); });
    makeView();
    find(QStringLiteral("cavrelRemoveApp"))->click();
    auto* confirm = m_view->findChild<QMessageBox*>(QStringLiteral("cavrelConfirmRemoveApp"));
    QVERIFY(confirm && confirm->isVisible());
    // After Cancel nothing may have been asked of the desktop; the click on the remove button
    // alone changes nothing.
    confirm->button(QMessageBox::Cancel)->click();
    QVERIFY(m_desktop.trashRequests.isEmpty());
    find(QStringLiteral("cavrelRemoveApp"))->click();
    // Uses the pointer from the first time, so this relies on the dialog surviving Cancel and
    // being shown again.
    confirm->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
    QTRY_VERIFY(!m_view->cloned());
    // Exactly one request, although the button was clicked twice: only the confirmed click counts.
    QCOMPARE(m_desktop.trashRequests, QStringList{checkout()});
    QCOMPARE(labelText(QStringLiteral("cavrelRemoveAppResult")),
             QStringLiteral("Moved to the Trash."));
}

// A result line belongs to the copy it speaks of, so it must not outlive that copy.
void TestCavrelView::removalEndsWhatTheRemovedCopySaid()
{
    // A repair that fails, then the copy goes to the Trash.
    makeCheckout(false);
    // Each run fails, so the repair already stops at its first git command and the copy stays
    // incomplete.
    m_runner->setHandler([](const core::ToolRun&) {
        return FakeProcessRunner::exited(128, "fatal: bad object");
    });
    makeView();
    // On an incomplete copy this same button reads "Repair install".
    find(QStringLiteral("cavrelInstall"))->click();
    QTRY_VERIFY(!labelText(QStringLiteral("cavrelAppResult")).isEmpty());
    find(QStringLiteral("cavrelRemoveApp"))->click();
    // The dialog is searched from the page, so it must be a child of it, and its confirming button
    // goes by the object name rather than by its text.
    m_view->findChild<QMessageBox*>(QStringLiteral("cavrelConfirmRemoveApp"))
        ->findChild<QPushButton*>(QStringLiteral("confirm"))
        ->click();
    QTRY_COMPARE(labelText(QStringLiteral("cavrelRemoveAppResult")),
                 QStringLiteral("Moved to the Trash."));
    // The failed repair's message must be gone, or it would stand beside a card that offers a new
    // install.
    QVERIFY(!find<QWidget>(QStringLiteral("cavrelAppResult")));
}

// Saves two states of the page. Only the saving is checked, not the pictures, so a change in looks
// doesn't fail this test.
void TestCavrelView::screenshots()
{
    m_toolFolders = {m_root->filePath(QStringLiteral("empty"))};
    makeView();
    QVERIFY(testsupport::saveScreenshot(*m_view, QStringLiteral("integrations/cavrel-first-run")));
    // The first page was built with "empty", so the real folder has to be set again before the
    // second one is made.
    m_toolFolders = {m_root->filePath(QStringLiteral("bin"))};
    // Together with the plugin's file and the connection file below, this puts both steps in their
    // final state.
    makeCheckout(true);
    touch(checkout() + u"/plugins/community/deploy-velmora-static/plugin.json");
    CavrelPlugin::configureOstrelCredentials(connectionFile(), secret);
    makeView();
    QVERIFY(testsupport::saveScreenshot(*m_view, QStringLiteral("integrations/cavrel-ready")));
}

// Widgets and the clipboard need a full application object, so this test uses the main function
// that makes one.
QTEST_MAIN(TestCavrelView)
#include "tst_cavrelview.moc"
