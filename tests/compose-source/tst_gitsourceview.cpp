// The Git source section and its form over the real Runner model and an in-process guest
// simulator, which deploys a bare repository on this machine with the real git.

#include "../app/Screenshot.h"
#include "../runner-detail/DetailFixture.h"

#include "compose-source/GitSourceSection.h"
#include "compose-source/views/GitSourceView.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>

using detailtest::Fixture;

namespace {

// Runs git in `folder`; answers its output, or fails the test's QVERIFY through an empty
// optional.
std::optional<QString> git(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    // Git writes its errors to stderr. Merging the channels puts them into the single readAll()
    // that feeds the warning below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("git"), arguments);
    // waitForFinished() is false when git could not be started as well as after 30 seconds, so the
    // exit code is only looked at for a process that really ran.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        qWarning().noquote() << "git" << arguments.join(u' ') << process.readAll();
        return std::nullopt;
    }
    // Trimming drops the newline that ends git's output, so the hash from rev-parse can be
    // compared with a commitHash as it is.
    return QString::fromUtf8(process.readAll()).trimmed();
}

// A bare repository under `root` whose branch "main" holds site/public/index.html with
// `page`; answers its commit hash.
std::optional<QString> makeRepository(const QString& root, const QByteArray& page)
{
    // The work tree and the bare clone lie side by side under `root`, as work and repo.git.
    const QString work = root + QStringLiteral("/work");
    QDir().mkpath(work + QStringLiteral("/site/public"));
    QFile index(work + QStringLiteral("/site/public/index.html"));
    if (!index.open(QIODevice::WriteOnly))
        return std::nullopt;
    index.write(page);
    // Closing flushes the buffered page to disk. Without it, `git add` could pick up an empty
    // file.
    index.close();
    // Passing the identity on the command line lets the commit succeed on a machine where git has
    // no user configured, and leaves that machine's configuration alone.
    const QStringList identity{QStringLiteral("-c"), QStringLiteral("user.name=Test"),
                               QStringLiteral("-c"), QStringLiteral("user.email=test@example.net")};
    // The chain runs its steps from left to right and stops at the first failure. The clone comes
    // last because a bare clone only holds what is already committed. "-b main" fixes the branch
    // name whatever git's default is, and it matches the branch the form starts with.
    if (!git(work, {QStringLiteral("init"), QStringLiteral("--quiet"), QStringLiteral("-b"),
                    QStringLiteral("main")}) ||
        !git(work, {QStringLiteral("add"), QStringLiteral(".")}) ||
        !git(work, identity + QStringList{QStringLiteral("commit"), QStringLiteral("--quiet"),
                                          QStringLiteral("-m"), QStringLiteral("First page")}) ||
        !git(root, {QStringLiteral("clone"), QStringLiteral("--quiet"), QStringLiteral("--bare"),
                    work, root + QStringLiteral("/repo.git")}))
        return std::nullopt;
    // Nothing is committed after the clone, so HEAD of the work tree is also the commit at the tip
    // of "main" in repo.git.
    return git(work, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
}

// Looks a widget up by object name and type at any depth. The answer is null when nothing matches
// and callers dereference it at once, so the names used in these tests must stay equal to those
// the view sets.
template <typename T> T* child(QWidget& view, const char* name)
{
    return view.findChild<T*>(QString::fromLatin1(name));
}

// Replaces the whole text through key events. QLineEdit emits textEdited for typed keys but not
// for setText(), so this takes the same way into the form as a user's typing.
void type(QLineEdit* field, const QString& text)
{
    field->selectAll();
    field->del();
    QTest::keyClicks(field, text);
}

// What the guest keeps as the Runner's Git source, token included.
std::optional<GitConfig> storedConfig(const Fixture& f, const QString& id)
{
    // Searches the recorded requests from the newest back, so the last store sent for this Runner
    // wins over earlier ones. It reads the body as it was sent, which is why a token left out of a
    // later store shows up here as absent.
    for (auto it = f.sim.requests().crbegin(); it != f.sim.requests().crend(); ++it)
        if (it->method == "POST" && it->path == Fixture::runnerPath(id, QStringLiteral("webhook")))
            return GitConfig::fromJson(
                core::json::Object(QJsonDocument::fromJson(it->body).object()));
    return std::nullopt;
}

// A section with its view, shown at a fixed size. Showing starts the first load, so a test has to
// wait for the section to settle before it relies on loaded values.
struct Screen {
    explicit Screen(Fixture& f, const BucketSummary& bucket)
        : section(*f.model, bucket)
        , view(section)
    {
        view.resize(640, 760);
        view.show();
    }
    // The order of these two members matters: the view is built from the section, and because
    // members are destroyed in reverse order it also goes before the section does.
    GitSourceSection section;
    GitSourceView view;
};

} // namespace

// Qt Test runs the private slots in the order declared and feeds bindings() from the rows of
// bindings_data(). Each slot after those two builds its own Fixture, so request counts and Runners
// do not carry over between tests.
class TestGitSourceView final : public QObject {
    Q_OBJECT
private slots:
    void bindings_data();
    void bindings();
    void storeAndRefreshALocalRepository();
    void blankAddressSendsNothing();
    void failedStoreKeepsTheForm();
    void failedRefreshKeepsTheHistory();
    void loadedIntervalBelowTheMinimum();
    void recentDeployments();
    void loadsOnEachShowingAndSectionsThatGo();
};

// Both results follow from a minimum of 5: the value shown is the larger of 5 and the stored one,
// and the value stored is the larger of 5 and the typed one. In "negative", a stored 10 is shown
// as 10, and typing -4 then stores 5. Zero is raised to 5 too; it does not switch the interval
// off.
void TestGitSourceView::bindings_data()
{
    QTest::addColumn<std::optional<qint64>>("stored");
    QTest::addColumn<qint64>("typed");
    QTest::addColumn<qint64>("shownBefore");
    QTest::addColumn<qint64>("storedAfter");
    QTest::newRow("none") << std::optional<qint64>() << qint64(30) << qint64(5) << qint64(30);
    QTest::newRow("below") << std::optional<qint64>(2) << qint64(2) << qint64(5) << qint64(5);
    QTest::newRow("zero") << std::optional<qint64>(10) << qint64(0) << qint64(10) << qint64(5);
    QTest::newRow("negative") << std::optional<qint64>(10) << qint64(-4) << qint64(10) << qint64(5);
}

// Checks the gitform functions on plain GitConfig values, without a widget or a guest.
void TestGitSourceView::bindings()
{
    QFETCH(std::optional<qint64>, stored);
    QFETCH(qint64, typed);
    QFETCH(qint64, shownBefore);
    QFETCH(qint64, storedAfter);
    GitConfig config;
    config.refresh.intervalMinutes = stored;
    QCOMPARE(gitform::shownMinutes(config), shownBefore);
    QCOMPARE(config.refresh.intervalMinutes, stored); // showing changes nothing
    gitform::setMinutes(config, typed);
    QCOMPARE(config.refresh.intervalMinutes, std::optional(storedAfter));

    // The interval checkbox: on starts at the larger of 5 and what is stored, off removes it.
    GitConfig fresh;
    // The stored value is set while the enabled flag is still false, so switching on has to raise
    // it itself: 2 becomes 5, a missing value becomes 5, and 10 stays 10.
    fresh.refresh.intervalMinutes = stored;
    bool intervalEnabled = false;
    gitform::setIntervalOn(fresh, intervalEnabled, true);
    QVERIFY(intervalEnabled);
    QCOMPARE(fresh.refresh.intervalMinutes, std::optional(shownBefore));
    gitform::setIntervalOn(fresh, intervalEnabled, false);
    QVERIFY(!intervalEnabled && !fresh.refresh.intervalMinutes);
    // Switching off has forgotten the earlier value, so even the rows that stored 10 come back at
    // 5.
    gitform::setIntervalOn(fresh, intervalEnabled, true);
    QCOMPARE(fresh.refresh.intervalMinutes, std::optional(qint64(5)));

    // Empty credential fields mean absent; texts are never trimmed.
    gitform::setUsernameText(fresh, QStringLiteral(" ann "));
    QCOMPARE(fresh.gitUsername, std::optional(QStringLiteral(" ann ")));
    gitform::setUsernameText(fresh, QString());
    QVERIFY(!fresh.gitUsername);
    gitform::setTokenText(fresh, QStringLiteral("t"));
    QCOMPARE(gitform::tokenText(fresh), QStringLiteral("t"));
    gitform::setTokenText(fresh, QString());
    QVERIFY(!fresh.gitToken);
}

// One continuous run: empty form, Save, Refresh, then a second screen on the same Runner. Each
// stage builds on what the one before left in the guest, so the stages cannot be reordered.
void TestGitSourceView::storeAndRefreshALocalRepository()
{
    Fixture f;
    // If the simulator were not listening, the waits further down would only run into their
    // timeouts; this fails at once instead.
    QVERIFY(f.listening);
    QTemporaryDir repos;
    const std::optional<QString> commit = makeRepository(repos.path(), "<h1>from git</h1>");
    QVERIFY(commit);
    const BucketSummary site =
        f.create(QStringLiteral("Site"), QStringLiteral("static"), RollupState::running);
    Screen s(f, site);
    QWidget& view = s.view;

    // A Runner without a Git source: the start value and the empty-history line.
    QTRY_COMPARE(child<QLabel>(view, "git-status")->text(), GitSourceSection::noDeploymentsText);
    // The wait above has seen the load end, so these start values can be compared directly.
    QCOMPARE(child<QLineEdit>(view, "git-branch")->text(), QStringLiteral("main"));
    QVERIFY(child<QCheckBox>(view, "git-enabled")->isChecked());
    QVERIFY(!child<QPushButton>(view, "git-refresh")->isEnabled()); // no address yet
    QVERIFY(!child<QSpinBox>(view, "git-minutes")->isVisible());

    // Typed with spaces and a line break around it: stored and shown trimmed.
    type(child<QLineEdit>(view, "git-url"), u"  file://" + repos.path() + u"/repo.git ");
    // A line break cannot be typed into a single-line field, so it is added through the section.
    // The copy starts from config(), which must already hold the address just typed, or
    // setConfig() would overwrite it.
    s.section.setConfig([&] {
        GitConfig c = s.section.config();
        c.gitUrl += u'\n';
        return c;
    }());
    // Together these name site/public, the folder in which makeRepository() put index.html.
    type(child<QLineEdit>(view, "git-sub-path"), QStringLiteral("site"));
    type(child<QLineEdit>(view, "git-output-dir"), QStringLiteral("public"));
    type(child<QLineEdit>(view, "git-username"), QStringLiteral("ann"));
    type(child<QLineEdit>(view, "git-token"), QStringLiteral("secret-token"));
    child<QCheckBox>(view, "git-interval")->click();
    QTRY_VERIFY(child<QSpinBox>(view, "git-minutes")->isVisible());
    QCOMPARE(child<QSpinBox>(view, "git-minutes")->value(), 5);
    child<QCheckBox>(view, "git-host-start")->click();

    child<QPushButton>(view, "git-save")->click();
    // The click marks the section busy before it returns. The answer can only be handled once the
    // event loop runs again, so these three checks need no waiting.
    QVERIFY(s.section.busy());
    QVERIFY(!child<QPushButton>(view, "git-save")->isEnabled());
    // The Refresh button's text follows the busy state, so it changes during a plain save as well.
    QCOMPARE(child<QPushButton>(view, "git-refresh")->text(), QStringLiteral("Refreshing…"));
    QTRY_VERIFY(!s.section.busy());
    QCOMPARE(child<QLabel>(view, "git-status")->text(), GitSourceSection::savedText);
    const QString url = u"file://" + repos.path() + u"/repo.git";
    QCOMPARE(child<QLineEdit>(view, "git-url")->text(), url);
    QCOMPARE(child<QLineEdit>(view, "git-token")->text(), QString()); // emptied after the store
    std::optional<GitConfig> stored = storedConfig(f, site.id);
    QVERIFY(stored);
    QCOMPARE(stored->gitUrl, url);
    QCOMPARE(stored->gitToken, std::optional(QStringLiteral("secret-token")));
    QCOMPARE(stored->gitUsername, std::optional(QStringLiteral("ann")));
    QCOMPARE(stored->refresh.intervalMinutes, std::optional(qint64(5)));
    QVERIFY(stored->refresh.onHostStart);

    // Refresh: stores again (without the token, so the guest keeps it) and deploys for real.
    f.sim.clearRequests();
    child<QPushButton>(view, "git-refresh")->click();
    // Cloning and deploying run the real git, hence the longer timeout. Both conditions are
    // needed: the history must have arrived and the work must be over before the status is read.
    QTRY_VERIFY_WITH_TIMEOUT(!s.section.busy() && !s.section.history().isEmpty(), 30000);
    QCOMPARE(child<QLabel>(view, "git-status")->text(),
             u"Last deploy: " + commit->left(8) + u" · success");
    // The token field was emptied by the first store, so this one has no token to send.
    stored = storedConfig(f, site.id);
    QVERIFY(stored && !stored->gitToken);
    QCOMPARE(f.requests("POST", Fixture::runnerPath(site.id, QStringLiteral("deploy"))), 1);
    QCOMPARE(s.section.history().first().commitHash, *commit);
    QCOMPARE(s.section.history().first().commitMessage, QStringLiteral("First page"));
    QCOMPARE(s.view.form()->deploymentRows(), 1);
    // Only the contents of the output folder reach the bucket: site/public/index.html in the
    // repository is index.html at the bucket's top level.
    QFile served(f.data.path() + u"/buckets/" + site.id + u"/index.html");
    QVERIFY(served.open(QIODevice::ReadOnly));
    QCOMPARE(served.readAll(), QByteArray("<h1>from git</h1>"));
    // The guest kept the token of the first store.
    GitConfig guestView = *testsupport::waitFor(f.model->gitConfig(site));
    // The guest's answer leaves the token out, although the first store sent one.
    QVERIFY(!guestView.gitToken);
    QVERIFY(apptest::saveScreenshot(view, QStringLiteral("gitsource-deployed")));

    // A second section over the same Runner loads what the guest keeps.
    Screen again(f, site);
    QTRY_COMPARE(again.section.history().size(), 1);
    // These are compared without another wait, so a load must have set the configuration by the
    // time the history appears.
    QCOMPARE(again.section.config().gitUrl, url);
    QVERIFY(again.section.intervalEnabled());
    QCOMPARE(child<QLabel>(again.view, "git-status")->text(),
             u"Last deploy: " + commit->left(8) + u" · success");
}

void TestGitSourceView::blankAddressSendsNothing()
{
    Fixture f;
    const BucketSummary site =
        f.create(QStringLiteral("Site"), QStringLiteral("static"), RollupState::stopped);
    Screen s(f, site);
    // A status text marks the end of the first load. Typing before that could collide with the
    // loaded configuration when it arrives.
    QTRY_VERIFY(!s.section.statusText().isEmpty());
    type(child<QLineEdit>(s.view, "git-url"), QStringLiteral("   "));
    // Spaces enable Refresh, but neither button sends anything.
    QVERIFY(child<QPushButton>(s.view, "git-refresh")->isEnabled());
    for (const char* name : {"git-save", "git-refresh"}) {
        child<QPushButton>(s.view, name)->click();
        QTRY_COMPARE(child<QLabel>(s.view, "git-status")->text(), GitSourceSection::noURLText);
        QVERIFY(!s.section.busy());
    }
    QCOMPARE(f.requests("POST", Fixture::runnerPath(site.id, QStringLiteral("webhook"))), 0);
    QCOMPARE(f.requests("POST", Fixture::runnerPath(site.id, QStringLiteral("deploy"))), 0);
    // Trimming belongs to a successful store; a refused one leaves the typed spaces in the field.
    QCOMPARE(child<QLineEdit>(s.view, "git-url")->text(), QStringLiteral("   "));
}

void TestGitSourceView::failedStoreKeepsTheForm()
{
    Fixture f;
    const BucketSummary site =
        f.create(QStringLiteral("Site"), QStringLiteral("static"), RollupState::stopped);
    Screen s(f, site);
    QTRY_VERIFY(!s.section.statusText().isEmpty());
    // The fault makes the guest answer this one method and path with status 500. The "error" text
    // in its body is what the status line has to show later.
    guestsim::GuestSimulator::Fault fault;
    fault.method = "POST";
    fault.path = Fixture::runnerPath(site.id, QStringLiteral("webhook"));
    fault.status = 500;
    fault.body = R"({"error":"disk full"})";
    f.sim.addFault(fault);
    type(child<QLineEdit>(s.view, "git-url"), QStringLiteral("https://git.example.net/a.git"));
    type(child<QLineEdit>(s.view, "git-token"), QStringLiteral("tok"));
    child<QPushButton>(s.view, "git-refresh")->click(); // the store fails: no refresh
    // Waiting for the request count as well proves that the store reached the guest and was
    // answered, rather than never having been sent.
    QTRY_VERIFY(f.requests("POST", fault.path) == 1 && !s.section.busy());
    // If the model held no error, the placeholder would make this comparison fail with a readable
    // message instead of reading an empty optional.
    QCOMPARE(child<QLabel>(s.view, "git-status")->text(),
             f.model->lastError().value_or(QStringLiteral("<none>")));
    QVERIFY(child<QLabel>(s.view, "git-status")->text().contains(u"disk full"));
    // The token is cleared only when a store succeeds, so after a failure the user can press the
    // button again without retyping it.
    QCOMPARE(child<QLineEdit>(s.view, "git-token")->text(), QStringLiteral("tok"));
    QVERIFY(child<QPushButton>(s.view, "git-save")->isEnabled());
    QCOMPARE(f.requests("POST", Fixture::runnerPath(site.id, QStringLiteral("deploy"))), 0);
}

void TestGitSourceView::failedRefreshKeepsTheHistory()
{
    Fixture f;
    const BucketSummary site =
        f.create(QStringLiteral("Site"), QStringLiteral("static"), RollupState::stopped);
    QTemporaryDir repos;
    QVERIFY(makeRepository(repos.path(), "<p>one</p>"));
    Screen s(f, site);
    QTRY_VERIFY(!s.section.statusText().isEmpty());
    type(child<QLineEdit>(s.view, "git-url"), repos.path() + u"/repo.git");
    child<QPushButton>(s.view, "git-refresh")->click();
    QTRY_VERIFY_WITH_TIMEOUT(s.section.history().size() == 1 && !s.section.busy(), 30000);
    // Kept so that the wait after the second refresh can tell the failure's text from the status
    // that is already showing.
    const QString lastDeploy = s.section.statusText();

    // A branch the repository lacks: the guest's clone fails and says so.
    type(child<QLineEdit>(s.view, "git-branch"), QStringLiteral("nope"));
    child<QPushButton>(s.view, "git-refresh")->click();
    QTRY_VERIFY_WITH_TIMEOUT(s.section.statusText() != lastDeploy && !s.section.busy(), 30000);
    QVERIFY2(s.section.statusText().contains(u"Git deploy failed"),
             qPrintable(s.section.statusText()));
    // The failed deploy adds no entry and does not drop the earlier one.
    QCOMPARE(s.section.history().size(), 1);
}

void TestGitSourceView::loadedIntervalBelowTheMinimum()
{
    Fixture f;
    const BucketSummary site =
        f.create(QStringLiteral("Site"), QStringLiteral("static"), RollupState::stopped);
    GitConfig config;
    config.gitUrl = QStringLiteral("https://git.example.net/a.git");
    // Set through the model because the form raises anything below 5. It is stored before the
    // screen exists, so the screen's first load already finds it.
    config.refresh.intervalMinutes = 2;
    QVERIFY(testsupport::waitFor(f.model->setGitConfig(config, site)));

    Screen s(f, site);
    QTRY_VERIFY(s.section.intervalEnabled());
    // The field shows 5 while the section's configuration still holds 2: loading and showing alone
    // do not alter the stored value.
    QCOMPARE(child<QSpinBox>(s.view, "git-minutes")->value(), 5);
    QCOMPARE(s.section.config().refresh.intervalMinutes, std::optional(qint64(2)));
    // The store sends what the field shows, never an interval below the minimum.
    child<QPushButton>(s.view, "git-save")->click();
    QTRY_COMPARE(s.section.statusText(), GitSourceSection::savedText);
    QCOMPARE(storedConfig(f, site.id)->refresh.intervalMinutes, std::optional(qint64(5)));
    // After the store the section's own configuration has been raised as well, so it agrees with
    // what was sent.
    QCOMPARE(s.section.config().refresh.intervalMinutes, std::optional(qint64(5)));

    // Typing 30 stores 30; switching the interval off leaves it out of the next store.
    QSpinBox* minutes = child<QSpinBox>(s.view, "git-minutes");
    minutes->selectAll();
    QTest::keyClicks(minutes, QStringLiteral("30"));
    // Return makes the spin box commit the typed text, so the check does not depend on how single
    // keystrokes are handled.
    QTest::keyClick(minutes, Qt::Key_Return);
    QCOMPARE(s.section.config().refresh.intervalMinutes, std::optional(qint64(30)));
    minutes->selectAll();
    QTest::keyClicks(minutes, QStringLiteral("2"));
    QTest::keyClick(minutes, Qt::Key_Return);
    // A typed 2 ends as 5 in the configuration and in the field, not as the earlier 30.
    QCOMPARE(s.section.config().refresh.intervalMinutes, std::optional(qint64(5)));
    QCOMPARE(minutes->value(), 5);
    child<QCheckBox>(s.view, "git-interval")->click();
    QVERIFY(!minutes->isVisible());
    child<QPushButton>(s.view, "git-save")->click();
    QTRY_VERIFY(!s.section.busy());
    // The newest store carries no interval at all, rather than a zero.
    QVERIFY(!storedConfig(f, site.id)->refresh.intervalMinutes);
}

void TestGitSourceView::recentDeployments()
{
    Fixture f;
    const BucketSummary site =
        f.create(QStringLiteral("Site"), QStringLiteral("static"), RollupState::stopped);
    GitConfig config;
    config.gitUrl = QStringLiteral("https://git.example.net/a.git");
    QVERIFY(testsupport::waitFor(f.model->setGitConfig(config, site)));
    // Four deployments are one more than the form has rows for, which brings out the limit of
    // three.
    for (int i = 0; i < 4; ++i)
        QVERIFY(testsupport::waitFor(f.model->refreshFromGit(site, true)));
    const QList<DeploymentRecord> listed = testsupport::waitFor(f.model->gitDeployments(site));
    QCOMPARE(listed.size(), 4);

    Screen s(f, site);
    QTRY_COMPARE(s.section.history().size(), 4);
    QCOMPARE(s.view.form()->deploymentRows(), 3); // the first three only
    // The status line describes the first listed record, the same one that fills the top row.
    QCOMPARE(s.section.statusText(), gitform::lastDeployText(listed.first()));
    const auto hashes = s.view.findChildren<QLabel*>(QStringLiteral("git-deployment-hash"));
    // The hash labels of all rows share one object name, so counting them counts the rows drawn.
    QCOMPARE(hashes.size(), 3);
    QCOMPARE(hashes.first()->text(), listed.first().commitHash.left(8));

    // A short hash stands whole; an empty message reads "No commit message".
    DeploymentRecord bare;
    bare.deploymentId = QStringLiteral("d1");
    bare.commitHash = QStringLiteral("abc");
    bare.status = QStringLiteral("failed");
    // A form on its own can be drawn from a hand-made record, without a section or a guest. The
    // record's commitMessage is left unset to get the replacement text.
    GitSourceForm form({});
    form.draw(GitConfig{}, false, false, QString(), {bare});
    QCOMPARE(form.findChild<QLabel*>(QStringLiteral("git-deployment-hash"))->text(),
             QStringLiteral("abc"));
    QCOMPARE(form.findChild<QLabel*>(QStringLiteral("git-deployment-message"))->text(),
             QStringLiteral("No commit message"));
    QVERIFY(apptest::saveScreenshot(s.view, QStringLiteral("gitsource-history")));
}

void TestGitSourceView::loadsOnEachShowingAndSectionsThatGo()
{
    Fixture f;
    const BucketSummary site =
        f.create(QStringLiteral("Site"), QStringLiteral("static"), RollupState::stopped);
    // Held by pointer so that the test can destroy the screen while its requests are still under
    // way. The Fixture is declared first and outlives it.
    auto s = std::make_unique<Screen>(f, site);
    QTRY_VERIFY(!s->section.statusText().isEmpty());
    const QString gitPath = Fixture::runnerPath(site.id, QStringLiteral("webhook"));
    QCOMPARE(f.requests("GET", gitPath), 1);
    // Each showing loads again.
    s->view.hide();
    s->view.show();
    // Loading is marked as soon as the view is shown, before the event loop runs.
    QVERIFY(s->section.isLoading());
    // Hiding does not leave the load hanging: it still runs to its end.
    s->view.hide();
    QTRY_VERIFY(!s->section.isLoading());
    s->view.show();
    QTRY_VERIFY(!s->section.isLoading());
    // One load from building the screen and one from each of the two later show() calls.
    QCOMPARE(f.requests("GET", gitPath), 3);

    // A refresh and a second section's load are under way when their sections go; the guest's
    // answers then touch nothing of them.
    type(child<QLineEdit>(s->view, "git-url"), QStringLiteral("https://git.example.net/a.git"));
    child<QPushButton>(s->view, "git-refresh")->click();
    auto loading = std::make_unique<Screen>(f, site);
    QVERIFY(loading->section.isLoading());
    // No event loop has run since the click and the second showing, so both sections go before any
    // answer can be handled.
    s.reset();
    loading.reset();
    const QString deploy = Fixture::runnerPath(site.id, QStringLiteral("deploy"));
    // The store still reaches the guest although the section that asked for it is gone.
    QTRY_VERIFY(f.requests("POST", gitPath) == 1);
    // The three earlier loads plus the one started by the second screen.
    QTRY_VERIFY(f.requests("GET", gitPath) >= 4);
    // The refresh ends with its store: its section is gone, so nothing is deployed.
    const QList<DeploymentRecord> none = testsupport::waitFor(f.model->gitDeployments(site));
    // Waiting for this answer keeps the event loop running, which gives a stray deploy the chance
    // to show up before the count below is taken.
    QVERIFY(none.isEmpty());
    QCOMPARE(f.requests("POST", deploy), 0);
}

// The class with Q_OBJECT is defined in a .cpp file, so the generated moc code has to be included
// after it.
QTEST_MAIN(TestGitSourceView)
#include "tst_gitsourceview.moc"
