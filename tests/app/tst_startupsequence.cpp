// The start-up sequence on its own, with no machine: a hosting double the test moves by hand,
// the real Runner model over an in-process guest simulator, a recording account and a backup
// identity lookup that answers when the test says.

#include "app/MainWindowState.h"
#include "app/StartupSequence.h"
#include "hosting/HostingStoredItems.h"

#include "account-model/ProtectionModel.h"
#include "guest-sim/SimFixture.h"
#include "runners/AppModel.h"
#include "support/FakeVelmoraModel.h"
#include "support/SourceFolders.h"

#include <QCoroSignal>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using app::SidebarSelection;
using app::StartupSequence;

namespace {

// Handed to the sequence as its bundled version and expected back in the first account step, so
// both sides of the comparison use one value.
const QString bundled = QStringLiteral("2.4.0");
// The calls the recording account should hold after hosting becomes ready, in this order. Lists
// are compared whole, so an extra, missing or swapped call fails the test.
const QStringList accountSteps{u"syncGuestCodeIfStale " + bundled,
                               QStringLiteral("publishPublicHostToGuest"),
                               QStringLiteral("onOstrelBecameReady")};
const QString emailCall = QStringLiteral("refreshProjectEmail");
const QString restoreCall = QStringLiteral("restoreFromBackup");

// The machine as the test moves it.
struct HostingDouble {
    // The sequence reads both flags through the callbacks at the moment it asks, so a test may
    // change them after makeSequence(). Changing one tells the sequence nothing; the test also has
    // to call provisioningChanged() or runningChanged().
    bool provisioned = false;
    bool running = false;
    int starts = 0;
    int provisionings = 0;
    int loopRestarts = 0;

    // The callbacks hold a pointer to this double, so it must outlive the sequence built from
    // them. The tests keep the sequence in a local variable, which is gone before cleanup() resets
    // the double.
    StartupSequence::Hosting hosting()
    {
        StartupSequence::Hosting out;
        out.isProvisioned = [this] { return provisioned; };
        out.isRunning = [this] { return running; };
        // Only counts. The machine does not begin to run by itself; a test that wants that sets
        // the flag or reports it.
        out.start = [this] { ++starts; };
        // Finishes without suspending and leaves provisioned as it was, so a test can look at the
        // time between the request and the machine being ready.
        out.ensureProvisioned = [this]() -> QCoro::Task<void> {
            ++provisionings;
            co_return;
        };
        out.restartLoop = [this] { ++loopRestarts; };
        return out;
    }
};

// The keyring's answer about the backup identity, given when the test says.
class IdentityAnswer final : public QObject {
    Q_OBJECT
public:
    // Raised before any answer is given, so waiting for 1 tells a test that the sequence has
    // reached the lookup.
    int asked = 0;
    std::optional<bool> immediate; // set: answers at once

    StartupSequence::BackupIdentityLookup lookup()
    {
        return [this]() -> QCoro::Task<bool> {
            ++asked;
            if (immediate)
                co_return *immediate;
            // A signal emitted before this wait begins is lost, so tests wait for asked to reach 1
            // before they answer. After the wait only the local value is used, because the
            // sequence, and the callback with it, may be gone by then.
            const bool answer = co_await qCoro(this, &IdentityAnswer::answered);
            co_return answer;
        };
    }

signals:
    void answered(bool hasIdentity);
};

} // namespace

// Each test builds the sequence over fresh doubles, moves the machine by hand through the
// sequence's calls, and reads the outcome from the counters, the recorded account calls and the
// window state.
class TestStartupSequence final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstPageAndProvisioning();
    void automaticStart_data();
    void automaticStart();
    void readySequenceAwaitsTheIdentityLookup_data();
    void readySequenceAwaitsTheIdentityLookup();
    void windowGoingWhileTheLookupWaits();
    void onlyAGenuineStartRunsTheAccountStepsAgain();

private:
    std::unique_ptr<StartupSequence> makeSequence();
    QString createRunner(const QString& name);

    // The model is built on this fixture's client, so the fixture is created first and released
    // last.
    std::unique_ptr<simtest::SimFixture> guest;
    testsupport::SourceFolders sourceFolders; // outlives the model
    std::unique_ptr<AppModel> model;
    std::unique_ptr<testsupport::FakeVelmoraModel> account;
    std::unique_ptr<MemoryProtectionModel> protection;
    std::unique_ptr<platform::Preferences> preferences;
    std::unique_ptr<app::MainWindowState> state;
    std::unique_ptr<HostingDouble> hosting;
    std::unique_ptr<IdentityAnswer> identity;
};

// Runs before each data row as well, so counters, recorded calls and window state start anew every
// time.
void TestStartupSequence::init()
{
    guest = std::make_unique<simtest::SimFixture>();
    // A failed check in init() makes Qt Test skip the test function, so no test runs against a
    // guest that is not listening.
    QVERIFY(guest->listening);
    model = std::make_unique<AppModel>(*guest->client, sourceFolders.dataFolder(),
                                       sourceFolders.folders());
    account = std::make_unique<testsupport::FakeVelmoraModel>();
    protection = std::make_unique<MemoryProtectionModel>();
    preferences = std::make_unique<platform::Preferences>();
    state = std::make_unique<app::MainWindowState>();
    hosting = std::make_unique<HostingDouble>();
    identity = std::make_unique<IdentityAnswer>();
}

// Releases in the reverse order of init(), so the model goes before the guest whose client it
// uses.
void TestStartupSequence::cleanup()
{
    identity.reset();
    hosting.reset();
    state.reset();
    preferences.reset();
    protection.reset();
    account.reset();
    model.reset();
    guest.reset();
}

// Builds the sequence without starting it, so a test can still arrange things. It works on the
// fixture's own objects and has to be destroyed before cleanup().
std::unique_ptr<StartupSequence> TestStartupSequence::makeSequence()
{
    StartupSequence::Dependencies dependencies;
    dependencies.hosting = hosting->hosting();
    dependencies.hasBackupIdentity = identity->lookup();
    dependencies.bundledGuestCodeVersion = bundled;
    return std::make_unique<StartupSequence>(*model, *account, *protection, *preferences, *state,
                                             std::move(dependencies));
}

// Creates the Runner through the guest's client and waits for the reply, so the Runner exists in
// the simulator when this returns.
QString TestStartupSequence::createRunner(const QString& name)
{
    return simtest::awaitTask(guest->client->createBucket(QStringLiteral("local"), name,
                                                          QStringLiteral("static"),
                                                          QStringLiteral("1.0.0")))
        .bucket.id;
}

void TestStartupSequence::firstPageAndProvisioning()
{
    auto sequence = makeSequence();
    // Nothing runs before the window starts the sequence.
    QCOMPARE(hosting->provisionings, 0);
    QCOMPARE(hosting->loopRestarts, 0);
    // A change of the machine reported before start() must not restart the loop.
    sequence->runningChanged(true);
    QCOMPARE(hosting->loopRestarts, 0);

    sequence->start(false);
    // The second call must change nothing: both counters below stay at 1.
    sequence->start(false); // once
    QCOMPARE(hosting->provisionings, 1);
    QCOMPARE(hosting->loopRestarts, 1);
    // The selection may come later through the event loop, hence the retry. With no Runners listed
    // the first page is the runtime one.
    QTRY_COMPARE(state->selection(), std::optional(SidebarSelection::runtime()));
    QCOMPARE(model->buckets().size(), 0);

    // From now on every start and stop of the machine restarts the loop.
    sequence->runningChanged(true);
    QCOMPARE(hosting->loopRestarts, 2);
}

// An absent setting counts as on: it gives one start, as a stored true does. A stored false or a
// machine already running gives none.
void TestStartupSequence::automaticStart_data()
{
    QTest::addColumn<std::optional<bool>>("stored");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("starts");
    QTest::newRow("absent") << std::optional<bool>() << false << 1;
    QTest::newRow("stored true") << std::optional(true) << false << 1;
    QTest::newRow("stored false") << std::optional(false) << false << 0;
    QTest::newRow("already running") << std::optional<bool>() << true << 0;
}

void TestStartupSequence::automaticStart()
{
    QFETCH(std::optional<bool>, stored);
    QFETCH(bool, running);
    QFETCH(int, starts);
    // The "absent" row leaves the key unwritten, which is a different case from storing true.
    if (stored)
        preferences->setBool(hosting::autoStartSetting().key, *stored);
    hosting->running = running;
    auto sequence = makeSequence();
    sequence->start(false);

    // No decision before provisioning is ready.
    QCOMPARE(hosting->starts, 0);
    QVERIFY(!sequence->didAutoStartHosting());
    // The flag alone does nothing; the decision is made when the change is reported.
    hosting->provisioned = true;
    sequence->provisioningChanged();
    // The decision counts as made even where it was not to start, as in the "stored false" row
    // with 0 starts.
    QVERIFY(sequence->didAutoStartHosting());
    QCOMPARE(hosting->starts, starts);

    // One decision per sequence, however often provisioning changes afterwards.
    hosting->provisioned = false;
    // Provisioning is lost and comes back. A sequence that decided on each return would reach 2
    // starts in the "absent" row.
    sequence->provisioningChanged();
    hosting->provisioned = true;
    sequence->provisioningChanged();
    QCOMPARE(hosting->starts, starts);
}

// Without an identity the sequence offers recovery. With one it offers a new Runner, and with a
// link as well it first restores from the backup, which adds one call after the e-mail refresh.
void TestStartupSequence::readySequenceAwaitsTheIdentityLookup_data()
{
    QTest::addColumn<bool>("hasIdentity");
    QTest::addColumn<bool>("link");
    QTest::addColumn<QStringList>("afterEmail");
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<bool>("newRunner");
    QTest::newRow("no identity") << false << false << QStringList() << true << false;
    QTest::newRow("identity, no link") << true << false << QStringList() << false << true;
    QTest::newRow("identity and link") << true << true << QStringList{restoreCall} << false << true;
}

void TestStartupSequence::readySequenceAwaitsTheIdentityLookup()
{
    QFETCH(bool, hasIdentity);
    QFETCH(bool, link);
    QFETCH(QStringList, afterEmail);
    QFETCH(bool, recovery);
    QFETCH(bool, newRunner);
    if (link)
        account->setLink(VelmoraLink{QStringLiteral("p"),
                                     QStringLiteral("https://p.example"),
                                     QStringLiteral("10.0.0.2"),
                                     {},
                                     true,
                                     {}});
    auto sequence = makeSequence();
    // With true the ready steps run without a call to hostingReadyChanged(); the tests that pass
    // false have to report readiness themselves to get them.
    sequence->start(true);

    // The sequence stops at the lookup until the keyring answers.
    QTRY_COMPARE(identity->asked, 1);
    // Compared without a retry: all four calls have to be made before the lookup is asked.
    QCOMPARE(account->calls, accountSteps + QStringList{emailCall});
    // Already set while the answer is outstanding, although the popover itself is not shown yet.
    QVERIFY(sequence->didAutoOpenNewRunner());
    QVERIFY(!sequence->pendingGenuineHostingStart());
    // Gives the event loop time to show an offer too early, so that the two checks below mean
    // something.
    QTest::qWait(20);
    QVERIFY(!state->showRecovery());
    QVERIFY(!state->showNewBucketPopover());

    emit identity->answered(hasIdentity);
    // Either offer ends the sequence.
    QTRY_VERIFY(state->showRecovery() || state->showNewBucketPopover());
    QCOMPARE(state->showRecovery(), recovery);
    QCOMPARE(state->showNewBucketPopover(), newRunner);
    QCOMPARE(account->calls, accountSteps + QStringList{emailCall} + afterEmail);
}

// The sequence is destroyed while its lookup is suspended, and the late answer must not reach the
// window state, which is still alive.
void TestStartupSequence::windowGoingWhileTheLookupWaits()
{
    auto sequence = makeSequence();
    sequence->start(true);
    // The lookup has to be waiting already, or the test would destroy a sequence that had not yet
    // come to it.
    QTRY_COMPARE(identity->asked, 1);
    sequence.reset();
    // The answer comes after the window went: nothing is offered on its state.
    emit identity->answered(false);
    // The answer false is the one that leads to the recovery offer, so a sequence still at work
    // would show it in this time.
    QTest::qWait(20);
    QVERIFY(!state->showRecovery());
    QVERIFY(!state->showNewBucketPopover());
}

void TestStartupSequence::onlyAGenuineStartRunsTheAccountStepsAgain()
{
    createRunner(QStringLiteral("site"));
    // Should the lookup be asked by mistake it would answer at once, and the count of 0 below
    // would catch it.
    identity->immediate = false;
    auto sequence = makeSequence();
    sequence->start(false);
    // Lets the first page be settled before hosting is reported ready, so the two steps do not
    // overlap.
    QTRY_VERIFY(state->selection().has_value());

    sequence->hostingReadyChanged(true);
    QTRY_COMPARE(account->calls, accountSteps + QStringList{emailCall});
    // With Runners listed the keyring is not asked.
    QCOMPARE(identity->asked, 0);

    // Ready again without a new start: nothing more.
    sequence->hostingReadyChanged(false);
    // Readiness went and came back with no runningChanged() in between, so this is not a new start
    // and the recorded calls stay at four.
    sequence->hostingReadyChanged(true);
    QTest::qWait(20);
    QCOMPARE(account->calls, accountSteps + QStringList{emailCall});

    // Hosting stops: the account is told; a new start runs the account steps again, not the
    // e-mail refresh.
    sequence->hostingReadyChanged(false);
    sequence->runningChanged(false);
    // Waits until the stop is recorded before the machine starts again, which fixes its place in
    // the list ahead of the second round of steps.
    QTRY_VERIFY(account->calls.contains(QStringLiteral("onOstrelStopping")));
    sequence->runningChanged(true);
    // A stop followed by a start marks a genuine start as pending. The next ready report uses the
    // mark up, and it is clear again at the end.
    QVERIFY(sequence->pendingGenuineHostingStart());
    sequence->hostingReadyChanged(true);
    // Eight calls in all: three steps, the e-mail refresh, the stop, and the three steps once
    // more.
    QTRY_COMPARE(account->calls, accountSteps + QStringList{emailCall} +
                                     QStringList{QStringLiteral("onOstrelStopping")} +
                                     accountSteps);
    QVERIFY(!sequence->pendingGenuineHostingStart());
}

QTEST_GUILESS_MAIN(TestStartupSequence)
#include "tst_startupsequence.moc"
