/*
 * Runs guest setup against a local fixture and checks the outcome through the states signalled,
 * the files left on disk and the setup log. Most tests drive RuntimeProvisioning directly with
 * settings built from a Fixture, and one goes through a whole RuntimeModel to show that it hands
 * the work to its provisioning unit. Where the course of a run matters, a QSignalSpy records it
 * and has to be created before ensureProvisioned() is awaited, or the opening states are missed.
 * Two table-driven tests cover the static mappings from phase to state and from bundle info to
 * version text.
 */
#include "ProvisioningFixture.h"

#include "core/Clock.h"
#include "hosting/OstrelSecret.h"
#include "hosting/RuntimeModel.h"
#include "hosting/RuntimeProvisioning.h"
#include "platform/Preferences.h"
#include "storage/RunnerDataFolder.h"
#include "support/FakeEncryptedSpace.h"

#include "support/FakeVirtualMachine.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/WaitFor.h"

#include <QSignalSpy>

using hosting::Provisioning;
using hosting::RuntimeProvisioning;
using provisioningtest::Fixture;
namespace GP = hosting::GuestProvisioner;

// QTest::addColumn and QFETCH handle a phase through Qt's metatype system, so the type is declared
// to it here.
Q_DECLARE_METATYPE(GP::Phase)

namespace {

// Takes folders, tools and manifest address from the fixture, so f has to outlive the unit built
// from the result. With calls given, the two hooks append their names to it, which lets a test
// check that they ran and in which order; without it the hooks stay as Settings leaves them.
RuntimeProvisioning::Settings settingsFor(Fixture& f, QStringList* calls = nullptr)
{
    RuntimeProvisioning::Settings settings;
    settings.guestDir = f.guestDir;
    settings.sourceDir = f.sourceDir;
    settings.bundleResources = f.resources;
    settings.cacheDir = f.cacheDir;
    settings.manifestURL = f.manifestURL();
    settings.appVersion = QStringLiteral("1.2 (34)");
    settings.tools = f.tools();
    if (calls) {
        auto space = std::make_shared<testsupport::FakeEncryptedSpace>();
        // The lambda returns the fake's task instead of being a coroutine itself, so the call is
        // recorded as soon as the hook is invoked. The shared pointer keeps the fake alive as long
        // as the hook, while calls is a bare pointer that the caller must keep valid.
        settings.unlockEncryptedSpace = [calls, space]() -> QCoro::Task<void> {
            calls->append(QStringLiteral("unlock"));
            return space->unlockAndWaitIfConfigured();
        };
        settings.surfaceSecretPersistenceWarningIfNeeded = [calls] {
            calls->append(QStringLiteral("surface"));
        };
    }
    return settings;
}

// Reads the state from the first argument of each recorded signal in emission order, so first()
// and last() are the opening and closing states of what the spy saw.
QList<Provisioning> statesOf(const QSignalSpy& spy)
{
    QList<Provisioning> states;
    for (const auto& arguments : spy)
        states.append(arguments.at(0).value<Provisioning>());
    return states;
}

} // namespace

class TestRuntimeProvisioning : public QObject {
    Q_OBJECT

private slots:
    void firstRunEndsReadyWithTheImage();
    void checksumMismatchEndsFailed();
    void existingDiskIsReadyEvenWhenSyncFails();
    void existingDiskSweepsAnInterruptedSetupsLeftovers();
    void guestFolderServesAsResourceRoot();
    void phaseStates_data();
    void phaseStates();
    void appVersionString_data();
    void appVersionString();
    void equalStatesDoNotNotify();
    void runtimeModelProvisionsThroughItsUnit();
};

void TestRuntimeProvisioning::firstRunEndsReadyWithTheImage()
{
    Fixture f(QStringLiteral("rt-first"));
    QStringList calls;
    RuntimeProvisioning model(settingsFor(f, &calls));
    QSignalSpy spy(&model, &RuntimeProvisioning::provisioningChanged);
    testsupport::waitFor(model.ensureProvisioned());

    QCOMPARE(model.provisioning(), Provisioning::ready());
    QVERIFY(provisioningtest::fileContents(f.path(GP::diskFileName)) == f.disk);
    // Less than half of the disk's size may occupy blocks, so the image has to be written
    // sparsely, with holes in place of zeros. Writing out all the bytes would give the same
    // contents and pass the line above, but fail here.
    QVERIFY(provisioningtest::allocatedBytes(f.path(GP::diskFileName)) < f.disk.size() / 2);
    // Comparing the whole list pins both count and order: one unlock, then one surfacing of the
    // warning.
    QCOMPARE(calls, (QStringList{QStringLiteral("unlock"), QStringLiteral("surface")}));

    // The opening and closing states are fixed by position, the ones between are looked up by
    // value, so any number of download progress states may come in the middle.
    const QList<Provisioning> states = statesOf(spy);
    QCOMPARE(states.first(), Provisioning::running(-1, QStringLiteral("Setting up Velmora…")));
    QVERIFY(states.contains(Provisioning::running(1.0, QStringLiteral("Verifying…"))));
    QVERIFY(states.contains(Provisioning::running(-1, QStringLiteral("Finishing up…"))));
    QCOMPARE(states.last(), Provisioning::ready());
    // The source sync comes before the image work, so its line is the first in the log. The
    // version it writes to the marker file is what a later start compares with to skip the copy.
    QCOMPARE(f.logLines().first(), QStringLiteral("service-source reconciled to app 1.2 (34)"));
    QCOMPARE(provisioningtest::fileContents(f.sourceDir + u"/.synced-app-version"),
             QByteArray("1.2 (34)"));
}

// A download that fails verification must end in a failed state with nothing left behind, and the
// same object must be able to run again.
void TestRuntimeProvisioning::checksumMismatchEndsFailed()
{
    Fixture f(QStringLiteral("rt-mismatch"));
    // Sixty-four digits is the length of a SHA-256 in hex, so the run gets as far as comparing
    // digests instead of failing on the manifest.
    f.manifest[QStringLiteral("sha256")] = QString(64, QChar(u'0'));
    RuntimeProvisioning model(settingsFor(f));
    testsupport::waitFor(model.ensureProvisioned());

    QCOMPARE(model.provisioning(),
             Provisioning::failed(QStringLiteral(
                 "We couldn't finish setting up Velmora. Check your connection and try again.")));
    // The state carries a general message for the user, while the cause goes to the log, with both
    // digests shortened to their first 12 digits.
    const QStringList lines = f.logLines();
    QCOMPARE(
        lines.mid(lines.size() - 2),
        (QStringList{u"setup: FAILED — checksum mismatch (got " +
                         provisioningtest::sha256Of(f.image).left(12) + u"…, want 000000000000…)",
                     QStringLiteral("setup: ABORTED — setup download did not verify")}));
    // A disk file left here would do lasting harm: the next start would find it and report ready
    // without running setup.
    QVERIFY(!QFile::exists(f.path(GP::diskFileName)));
    QVERIFY(!QFile::exists(f.path(GP::downloadFileName)));

    // A retry starts over from the failed state and can succeed.
    f.manifest[QStringLiteral("sha256")] = provisioningtest::sha256Of(f.image);
    // Created after the failed run, so its first entry is the opening state of the retry.
    QSignalSpy spy(&model, &RuntimeProvisioning::provisioningChanged);
    testsupport::waitFor(model.ensureProvisioned());
    QCOMPARE(model.provisioning(), Provisioning::ready());
    QCOMPARE(statesOf(spy).first(),
             Provisioning::running(-1, QStringLiteral("Setting up Velmora…")));
}

// A guest that already has its disk must stay usable when updating its sources fails: the sync
// error is logged and the state still becomes ready.
void TestRuntimeProvisioning::existingDiskIsReadyEvenWhenSyncFails()
{
    Fixture f(QStringLiteral("rt-existing"));
    // Four bytes are enough, because an existing disk counts by its presence and is not checked
    // against the manifest.
    provisioningtest::writeFile(f.path(GP::diskFileName), "disk");
    // A plain file sits at the path of the source folder, so the sync cannot create its entries
    // there.
    provisioningtest::writeFile(f.sourceDir, "a file where the folder should be");
    QStringList calls;
    RuntimeProvisioning model(settingsFor(f, &calls));
    testsupport::waitFor(model.ensureProvisioned());
    QCOMPARE(model.provisioning(), Provisioning::ready());
    QCOMPARE(calls, (QStringList{QStringLiteral("unlock"), QStringLiteral("surface")}));
    QVERIFY(f.logLines().first().startsWith(QStringLiteral("service-source sync failed: ")));
    // Not even the manifest is fetched, so a start with the disk in place needs no network.
    QVERIFY(f.server.requests().isEmpty());
}

void TestRuntimeProvisioning::existingDiskSweepsAnInterruptedSetupsLeftovers()
{
    // A setup killed between placing the disk and removing its download: every later start
    // finds the disk and runs no setup, so the start itself removes what was left.
    Fixture f(QStringLiteral("rt-leftover"));
    provisioningtest::writeFile(f.path(GP::diskFileName), "disk");
    provisioningtest::writeFile(f.path(GP::downloadFileName), "the compressed image");
    provisioningtest::writeFile(f.path(GP::installingFileName), "half a disk");
    // A file unknown to setup shows that the sweep goes by name; clearing the whole guest folder
    // would remove it too.
    provisioningtest::writeFile(f.path(QStringLiteral("keep.txt")), "not setup's");
    RuntimeProvisioning model(settingsFor(f));
    testsupport::waitFor(model.ensureProvisioned());
    QCOMPARE(model.provisioning(), Provisioning::ready());
    QVERIFY(!QFile::exists(f.path(GP::downloadFileName)));
    QVERIFY(!QFile::exists(f.path(GP::installingFileName)));
    QCOMPARE(provisioningtest::fileContents(f.path(GP::diskFileName)), QByteArray("disk"));
    QVERIFY(QFile::exists(f.path(QStringLiteral("keep.txt"))));
    QVERIFY(f.logLines().contains(u"removed " + GP::downloadFileName +
                                  u", left by an interrupted setup"));
    QVERIFY(f.server.requests().isEmpty());
}

void TestRuntimeProvisioning::guestFolderServesAsResourceRoot()
{
    Fixture f(QStringLiteral("rt-noresources"));
    // Without bundle resources the guest folder is the resource root: the payload is looked
    // for there, and missing, provisioning fails.
    auto settings = settingsFor(f);
    // The optional is emptied, not set to an empty path: resourceRoot() falls back to the guest
    // folder when there is no value.
    settings.bundleResources.reset();
    QCOMPARE(RuntimeProvisioning::resourceRoot(std::nullopt, f.guestDir), f.guestDir);
    RuntimeProvisioning model(settings);
    testsupport::waitFor(model.ensureProvisioned());
    QCOMPARE(model.provisioning().kind, Provisioning::Kind::Failed);
    QVERIFY(f.logLines().contains(QStringLiteral(
        "setup: FAILED laying down bundled files — the app is missing its bundled setup files")));
}

void TestRuntimeProvisioning::phaseStates_data()
{
    QTest::addColumn<GP::Phase>("phase");
    QTest::addColumn<Provisioning>("state");
    // Megabytes are units of 1,048,576 bytes: 157,286,400 / 1,048,576 = 150 and 1,048,576,000 /
    // 1,048,576 = 1000, which gives the fraction 0.15.
    QTest::newRow("150 of 1000 MB")
        << GP::Phase::downloading(157'286'400, 1'048'576'000)
        << Provisioning::running(0.15, QStringLiteral("Downloading Velmora for bare metal, first "
                                                      "time only - 150MB of 1000MB"));
    // Both sizes are one byte short of a whole unit, so the text shows 0 and 1 instead of 1 and 2.
    // The fraction still comes from the raw bytes and is just under 0.5, not 0 / 1.
    QTest::newRow("MiB rounded down")
        << GP::Phase::downloading(1'048'575, 2'097'151)
        << Provisioning::running(1'048'575.0 / 2'097'151.0,
                                 QStringLiteral("Downloading Velmora for bare metal, first time "
                                                "only - 0MB of 1MB"));
    // A total of zero must not be divided by; the state falls back to -1, the value also used for
    // steps without measurable progress, and to the opening text.
    QTest::newRow("no total") << GP::Phase::downloading(5, 0)
                              << Provisioning::running(-1, QStringLiteral("Setting up Velmora…"));
    QTest::newRow("verifying") << GP::Phase::verifying()
                               << Provisioning::running(1.0, QStringLiteral("Verifying…"));
    QTest::newRow("installing") << GP::Phase::installing()
                                << Provisioning::running(-1, QStringLiteral("Finishing up…"));
    QTest::newRow("done") << GP::Phase::done() << Provisioning::ready();
}

void TestRuntimeProvisioning::phaseStates()
{
    QFETCH(GP::Phase, phase);
    QFETCH(Provisioning, state);
    QCOMPARE(RuntimeProvisioning::provisioningFor(phase), state);
}

void TestRuntimeProvisioning::appVersionString_data()
{
    QTest::addColumn<QVariantMap>("info");
    QTest::addColumn<QString>("version");
    // The short version comes first and the build number follows in brackets.
    QTest::newRow("both") << QVariantMap{{QStringLiteral("CFBundleShortVersionString"),
                                          QStringLiteral("1.2")},
                                         {QStringLiteral("CFBundleVersion"), QStringLiteral("34")}}
                          << QString::fromUtf8("1.2 (34)");
    QTest::newRow("neither") << QVariantMap{} << QString::fromUtf8("0 (0)");
    // The number 3 could be converted to the text "3", but a value that isn't stored as text
    // counts as missing and yields "0". The other key is judged separately and keeps its "9".
    QTest::newRow("not text") << QVariantMap{{QStringLiteral("CFBundleShortVersionString"), 3},
                                             {QStringLiteral("CFBundleVersion"),
                                              QStringLiteral("9")}}
                              << QString::fromUtf8("0 (9)");
}

void TestRuntimeProvisioning::appVersionString()
{
    QFETCH(QVariantMap, info);
    QFETCH(QString, version);
    QCOMPARE(RuntimeProvisioning::appVersionString(info), version);
}

// Listeners are told of changes, not of assignments. Three calls give two signals: the repeated
// running state is equal to the current one and is swallowed, while the return to unknown is a
// change.
void TestRuntimeProvisioning::equalStatesDoNotNotify()
{
    Fixture f(QStringLiteral("rt-notify"));
    RuntimeProvisioning model(settingsFor(f));
    QSignalSpy spy(&model, &RuntimeProvisioning::provisioningChanged);
    model.setProvisioning(Provisioning::running(0.5, QStringLiteral("a")));
    model.setProvisioning(Provisioning::running(0.5, QStringLiteral("a")));
    model.setProvisioning(Provisioning::unknown());
    QCOMPARE(spy.size(), 2);
}

// Takes the route the application uses, from the model's ensureProvisioned() down to its unit, and
// checks that states, warning and encrypted space all pass through the model.
void TestRuntimeProvisioning::runtimeModelProvisionsThroughItsUnit()
{
    Fixture f(QStringLiteral("rt-model"));
    // A keyring that cannot store: the model's own warning must be surfaced on the way.
    auto keyring = std::make_shared<testsupport::MemorySecretStore>();
    keyring->failWrites = true;

    // The model gets preferences, data folder, space, clock and sleeper as bare pointers. They are
    // declared before it so that they are destroyed after it.
    platform::Preferences preferences;
    storage::RunnerDataFolder dataFolder(f.root + u"/data");
    testsupport::FakeEncryptedSpace encryptedSpace;
    hosting::RuntimeModelEnvironment environment;
    environment.secret = hosting::OstrelSecret::Resolver::overKeyring(keyring);
    environment.dataFolder = &dataFolder;
    environment.encryptedSpace = &encryptedSpace;
    environment.hostMemoryBytes = [] { return std::uint64_t(16) << 30; };
    environment.preferences = &preferences;
    environment.provisioningTools = f.tools();
    environment.sleeper = &f.sleeper;
    const core::SystemClock clock;
    environment.controller.clock = &clock;
    // Provisioning never reaches a machine.
    environment.controller.backend = std::make_shared<testsupport::FakeVirtualMachineBackend>();
    environment.controller.makeSleeper = [] {
        return std::make_unique<testsupport::ManualSleeper>();
    };
    environment.manifestURL = f.manifestURL();
    environment.bundleResources = f.resources;
    hosting::RuntimeModel model(f.guestDir, f.sourceDir, std::move(environment));
    QCOMPARE(model.provisioning(), Provisioning::unknown());
    QSignalSpy spy(&model, &hosting::RuntimeModel::provisioningChanged);
    testsupport::waitFor(model.ensureProvisioned());

    QCOMPARE(model.provisioning(), Provisioning::ready());
    // The model and its unit must agree; a model that kept a copy of its own could drift from the
    // unit.
    QCOMPARE(model.provisioningUnit().provisioning(), Provisioning::ready());
    const QList<Provisioning> states = statesOf(spy);
    QVERIFY(states.size() >= 2);
    QCOMPARE(states.first(), Provisioning::running(-1, QStringLiteral("Setting up Velmora…")));
    QCOMPARE(states.last(), Provisioning::ready());
    // Starts at 1 to compare each state with the one before it. The size check above ensures that
    // at least one pair is compared.
    for (qsizetype i = 1; i < states.size(); ++i)
        QVERIFY(states.at(i) != states.at(i - 1)); // equal values notify nobody
    QVERIFY(provisioningtest::fileContents(f.path(GP::diskFileName)) == f.disk);
    QVERIFY(!f.imageRequests().isEmpty());
    QVERIFY(model.securityWarning().has_value());
    // The space the model was given is the one unlocked before the image is set up.
    QCOMPARE(encryptedSpace.calls, QStringList{QStringLiteral("unlock")});

    // With the image in place a second run is ready at once and notifies nobody.
    spy.clear();
    // Passing through a running state and back to ready would be counted by the cleared spy, so
    // zero signals show that the existing image skips setup altogether.
    testsupport::waitFor(model.ensureProvisioned());
    QCOMPARE(model.provisioning(), Provisioning::ready());
    QCOMPARE(spy.size(), 0);
}

QTEST_MAIN(TestRuntimeProvisioning)
#include "tst_runtimeprovisioning.moc"
