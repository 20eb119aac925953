// The runtime model without a machine: the refusals of start, the guest secret file, the
// console's pre-attach buffer, stop without a controller and the move guard.

#include "SecretSource.h"

#include "core/Clock.h"
#include "hosting/DiskImageLease.h"
#include "hosting/OstrelSecret.h"
#include "hosting/RuntimeModel.h"
#include "hosting/SetupLog.h"
#include "platform/Preferences.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "storage/MoveGuard.h"
#include "storage/RunnerDataFolder.h"
#include "support/FakeEncryptedSpace.h"
#include "support/FakeVirtualMachine.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using hosting::RuntimeModel;
namespace RuntimeStatusText = hosting::RuntimeStatusText;

class TestRuntimeModel final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void startRefusals_data();
    void startRefusals();
    void storageFailuresSayWhy_data();
    void storageFailuresSayWhy();
    void startWaitsForTheEncryptedSpace_data();
    void startWaitsForTheEncryptedSpace();
    void guestSecretFile_data();
    void guestSecretFile();
    void preAttachBufferKeepsTheLastCharacters();
    void attachedFeedGetsTextOnce();
    void stopWithoutControllerLeavesTheStatus();
    void rotateWithoutMachineOnlyMakesASecret();
    void moveGuardIsAFlag();

private:
    std::unique_ptr<RuntimeModel> makeModel(const QString& guest, const QString& data,
                                            const QString& source);

    QString setupLogText() const;
    // What every model here shares: the secret, the move guard, the setup log and preferences.
    hosting::RuntimeModelEnvironment environment();

    QString m_root;
    std::unique_ptr<hosting::SetupLog> m_setupLog;
    std::shared_ptr<hosting::OstrelSecret::Resolver> m_secret;
    storage::RunnerDataFolder m_dataFolder{QString()};
    testsupport::FakeEncryptedSpace m_encryptedSpace;
    platform::Preferences m_preferences;
    platform::SpawnProcessRunner m_processes;
    testsupport::ManualSleeper m_sleeper; // the refused starts never wait
    core::SystemClock m_clock;
    QString m_console;
};

void TestRuntimeModel::init()
{
    static int run = 0;
    m_root = testsupport::scratchRoot() + u"/rm" + QString::number(++run);
    QDir(m_root).removeRecursively();
    QVERIFY(QDir().mkpath(m_root));
    m_console.clear();
    m_encryptedSpace.holdUnlocks = false;
    m_encryptedSpace.onUnlock = {};
    m_encryptedSpace.unlockStatus.reset();
    m_setupLog = std::make_unique<hosting::SetupLog>(m_root + u"/logs");
    m_secret = hosting::OstrelSecret::Resolver::overKeyring(
        std::make_shared<testsupport::MemorySecretStore>());
}

hosting::RuntimeModelEnvironment TestRuntimeModel::environment()
{
    hosting::RuntimeModelEnvironment environment;
    environment.secret = m_secret;
    environment.dataFolder = &m_dataFolder;
    environment.encryptedSpace = &m_encryptedSpace;
    environment.provisioningTools.log = m_setupLog.get();
    environment.provisioningTools.processes = &m_processes;
    environment.provisioningTools.sleeper = &m_sleeper;
    environment.sleeper = &m_sleeper;
    environment.controller.clock = &m_clock;
    // The refused starts never reach a machine.
    environment.controller.backend = std::make_shared<testsupport::FakeVirtualMachineBackend>();
    environment.controller.makeSleeper = [] {
        return std::make_unique<testsupport::ManualSleeper>();
    };
    environment.preferences = &m_preferences;
    environment.hostMemoryBytes = [] { return std::uint64_t(16) << 30; };
    return environment;
}

QString TestRuntimeModel::setupLogText() const
{
    QFile file(m_setupLog->fileURL());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

std::unique_ptr<RuntimeModel> TestRuntimeModel::makeModel(const QString& guest, const QString& data,
                                                          const QString& source)
{
    hosting::RuntimeModelEnvironment environment = this->environment();
    environment.documents = m_root + u"/docs";
    m_dataFolder.setPath(data);
    auto model = std::make_unique<RuntimeModel>(guest, source, std::move(environment));
    model->attachTerminal([this](const QString& text) { m_console += text; }, [] {});
    return model;
}

void TestRuntimeModel::startRefusals_data()
{
    QTest::addColumn<QString>("guest");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("moving");
    QTest::addColumn<QStringList>("files"); // made before the start
    QTest::addColumn<bool>("diskHeld");     // by a machine of another process
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("line");

    const QStringList images = {QStringLiteral("guest/ubuntu.img"),
                                QStringLiteral("guest/seed.img")};
    QTest::newRow("storage move") << "guest"
                                  << "source" << true << images << false
                                  << storage::MoveGuard::blockedMessage
                                  << RuntimeStatusText::stopped
                                  << storage::MoveGuard::blockedMessage + u"\r\n";
    QTest::newRow("source is the guest folder")
        << "guest"
        << "guest" << false << images << false
        << "Ostrel service, disk, and data directories must be separate."
        << RuntimeStatusText::storageError
        << "Ostrel directories overlap. Rebuild the app or correct the source override.\r\n";
    QTest::newRow("source inside data")
        << "guest"
        << "data/source" << false << images << false
        << "Ostrel service, disk, and data directories must be separate."
        << RuntimeStatusText::storageError
        << "Ostrel directories overlap. Rebuild the app or correct the source override.\r\n";
    QTest::newRow("seed missing") << "guest"
                                  << "source" << false
                                  << QStringList{QStringLiteral("guest/ubuntu.img")} << false
                                  << "Ostrel setup files are missing."
                                  << RuntimeStatusText::needsSetup
                                  << "Setup files are missing.\r\n";
    QTest::newRow("service files missing")
        << "guest"
        << "source" << false << (images + QStringList{QStringLiteral("source/server.js")}) << false
        << "Ostrel service files are missing." << RuntimeStatusText::needsSetup
        << "Service files are missing. Rebuild the Linux app to sync them.\r\n";
    const QStringList complete = images + QStringList{QStringLiteral("source/server.js"),
                                                      QStringLiteral("source/node_modules/.keep")};
    QTest::newRow("disk held by another machine")
        << "guest"
        << "source" << false << complete << true
        << "Ostrel disk is already in use: %1/guest/ubuntu.img" << RuntimeStatusText::storageError
        << "Ostrel disk is already in use: %1/guest/ubuntu.img\r\n";
}

void TestRuntimeModel::startRefusals()
{
    QFETCH(QString, guest);
    QFETCH(QString, source);
    QFETCH(bool, moving);
    QFETCH(QStringList, files);
    QFETCH(bool, diskHeld);
    QFETCH(QString, error);
    QFETCH(QString, state);
    QFETCH(QString, line);
    error.replace(QStringLiteral("%1"), m_root);
    line.replace(QStringLiteral("%1"), m_root);

    for (const QString& name : files) {
        QVERIFY(QDir().mkpath(QFileInfo(m_root + u'/' + name).path()));
        QFile file(m_root + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A stale serial log is emptied by every start that gets that far.
    QVERIFY(QDir().mkpath(m_root + u"/guest"));
    QFile serial(m_root + u"/guest/serial-console.log");
    QVERIFY(serial.open(QIODevice::WriteOnly));
    serial.write("old boot");
    serial.close();

    std::optional<hosting::DiskImageLease> held;
    if (diskHeld)
        held.emplace(m_root + u"/guest/ubuntu.img");

    auto model = makeModel(m_root + u'/' + guest, m_root + u"/data", m_root + u'/' + source);
    if (moving)
        m_dataFolder.moveGuard().begin();
    model->start();
    m_dataFolder.moveGuard().end();

    QCOMPARE(model->lastError(), std::optional<QString>(error));
    QCOMPARE(model->stateText(), state);
    QVERIFY2(m_console.endsWith(line), qPrintable(m_console));
    QVERIFY(!model->hasActiveMachine());
    QVERIFY(!QFile::exists(m_root + u'/' + source + u"/guest-env-overrides.js"));
    // Every refusal leaves its reason in the setup log.
    QVERIFY2(setupLogText().contains(u"Ostrel could not start: " + error),
             qPrintable(setupLogText()));
    const bool reachedSerialLog = state == RuntimeStatusText::needsSetup;
    QCOMPARE(model->serialLogPath().has_value(), reachedSerialLog);
    QCOMPARE(QFileInfo(serial.fileName()).size(), reachedSerialLog ? 0 : 8);
}

void TestRuntimeModel::storageFailuresSayWhy_data()
{
    QTest::addColumn<QString>("blocked"); // made a folder where a file must go
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("reason"); // in the setup log
    QTest::newRow("secret file") << "source/guest-env-overrides.js"
                                 << "Could not write Ostrel’s local API token."
                                 << "Could not replace the file: Is a directory";
    QTest::newRow("disk lock") << "guest/ubuntu.img.vm-lock"
                               << "Could not open Ostrel disk %1/guest/ubuntu.img (errno 21)."
                               << "";
}

void TestRuntimeModel::storageFailuresSayWhy()
{
    QFETCH(QString, blocked);
    QFETCH(QString, error);
    QFETCH(QString, reason);
    error.replace(QStringLiteral("%1"), m_root);
    for (const char* name : {"guest/ubuntu.img", "guest/seed.img", "source/server.js"}) {
        QVERIFY(QDir().mkpath(QFileInfo(m_root + u'/' + QLatin1String(name)).path()));
        QFile file(m_root + u'/' + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir().mkpath(m_root + u"/source/node_modules"));
    QVERIFY(QDir().mkpath(m_root + u'/' + blocked));

    auto model = makeModel(m_root + u"/guest", m_root + u"/data", m_root + u"/source");
    model->start();
    QCOMPARE(model->lastError(), std::optional<QString>(error));
    QCOMPARE(model->stateText(), RuntimeStatusText::storageError);
    QVERIFY(!model->hasActiveMachine());
    const QString logged = setupLogText();
    QVERIFY2(logged.contains(u"Ostrel could not start: " + error), qPrintable(logged));
    QVERIFY2(logged.contains(reason), qPrintable(logged));
}

void TestRuntimeModel::startWaitsForTheEncryptedSpace_data()
{
    QTest::addColumn<bool>("mounts");   // the unlock brings the store's folder
    QTest::addColumn<bool>("stopped");  // the user stops while the unlock runs
    QTest::addColumn<QString>("error"); // none: no error
    QTest::addColumn<QString>("state");
    // The images are missing here: a start that gets past the data folder stops at them.
    QTest::newRow("space mounts") << true << false << "Ostrel setup files are missing."
                                  << RuntimeStatusText::needsSetup;
    QTest::newRow("disk stays away")
        << false << false << "Could not prepare persistent Runner storage."
        << RuntimeStatusText::storageError;
    QTest::newRow("stopped meanwhile") << true << true << QString() << RuntimeStatusText::stopped;
}

// The store moved into the encrypted space: the data folder is a link into its mount point,
// and is only there once the space has been unlocked.
void TestRuntimeModel::startWaitsForTheEncryptedSpace()
{
    QFETCH(bool, mounts);
    QFETCH(bool, stopped);
    QFETCH(QString, error);
    QFETCH(QString, state);
    const QString store = m_root + u"/space/Velmora";
    QVERIFY(QDir().mkpath(m_root + u"/app"));
    QVERIFY(QFile::link(store, m_root + u"/app/data"));
    m_encryptedSpace.holdUnlocks = true;
    m_encryptedSpace.unlockStatus = QStringLiteral("Encrypted Runner space unlocked.");
    m_encryptedSpace.onUnlock = [&] {
        if (mounts)
            QDir().mkpath(store);
    };

    auto model = makeModel(m_root + u"/guest", m_root + u"/app/data", m_root + u"/source");
    model->start();
    QVERIFY(m_encryptedSpace.unlockHeld());
    QCOMPARE(model->lastError(), std::nullopt);
    QCOMPARE(model->stateText(), RuntimeStatusText::starting);
    if (stopped)
        QVERIFY(testsupport::waitFor(model->stop()));
    m_encryptedSpace.releaseUnlock();
    QTRY_VERIFY_WITH_TIMEOUT(!m_encryptedSpace.unlockHeld(), 5000);
    QCoreApplication::processEvents(); // the unlock's console line

    QCOMPARE(model->lastError(), error.isEmpty() ? std::nullopt : std::optional<QString>(error));
    QCOMPARE(model->stateText(), state);
    QVERIFY(!model->hasActiveMachine());
    QVERIFY2(m_console.contains(u"Encrypted Runner space unlocked."), qPrintable(m_console));
}

void TestRuntimeModel::guestSecretFile_data()
{
    QTest::addColumn<QString>("secret");
    QTest::newRow("hexadecimal") << hosting::OstrelSecret::generate();
    QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c");
    // Anything that could end the string or the line stays inside the literal.
    QTest::newRow("code") << QStringLiteral("\",\n  evil: require('child_process'), x: \"");
    QTest::newRow("line separators") << QStringLiteral("a\u2028b\rc");
}

void TestRuntimeModel::guestSecretFile()
{
    QFETCH(QString, secret);
    QVERIFY(RuntimeModel::writeGuestEnvOverrides(m_root, secret));
    const QString path = m_root + u"/guest-env-overrides.js";
    QCOMPARE(QFile::permissions(path),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    const QList<QByteArray> lines = content.split('\n');
    QCOMPARE(lines.size(), 6); // the last without a line end
    QCOMPARE(lines[0], QByteArray("// AUTO-GENERATED by the Linux app at launch — do not edit."));
    QCOMPARE(lines[3], QByteArray("module.exports = {"));
    QVERIFY(lines[4].startsWith("  TARNWICK_API_SECRET: \""));
    QVERIFY(lines[4].endsWith("\","));
    QCOMPARE(lines[5], QByteArray("};"));
    // What the guest reads back is exactly the secret.
    QCOMPARE(guestsim::SecretSource::parse(content), std::optional<QString>(secret));
    if (hosting::OstrelSecret::isWellFormed(secret))
        QCOMPARE(lines[4], "  TARNWICK_API_SECRET: \"" + secret.toUtf8() + "\",");
    if (secret.contains(u'"'))
        QVERIFY(lines[4].contains("\\\""));

    QVERIFY(!RuntimeModel::writeGuestEnvOverrides(m_root + u"/missing/folder", secret));
}

void TestRuntimeModel::preAttachBufferKeepsTheLastCharacters()
{
    hosting::ConsoleBuffer buffer(RuntimeModel::preAttachLimit);
    QString text;
    for (int i = 0; i < 100'001; ++i)
        text += QChar(u'a' + i % 26);
    buffer.append(text.left(60'000));
    buffer.append(text.mid(60'000));
    QCOMPARE(buffer.characters(), 100'000);
    QCOMPARE(buffer.text(), text.right(100'000));
    QCOMPARE(buffer.take(), text.right(100'000));
    QVERIFY(buffer.isEmpty());

    // "\r\n" counts as one, also when its halves arrive apart; a cut never splits it.
    for (int i = 0; i < 50'000; ++i)
        buffer.append(QStringLiteral("x\r"));
    buffer.append(QStringLiteral("\n"));
    QCOMPARE(buffer.characters(), 100'000); // 50,000 x, 49,999 lone \r, one \r\n
    buffer.append(QStringLiteral("yz"));
    QCOMPARE(buffer.characters(), 100'000);
    QVERIFY(buffer.text().startsWith(QStringLiteral("x\rx\r")));
    QCOMPARE(buffer.text().size(), 100'001); // the first x and \r went
    buffer.clear();
    for (int i = 0; i < 99'999; ++i)
        buffer.append(QStringLiteral("\r\n"));
    buffer.append(QStringLiteral("e\u0301")); // one character of two code units
    buffer.append(QStringLiteral("\r\n"));
    QCOMPARE(buffer.characters(), 100'000);
    QVERIFY(buffer.text().endsWith(QStringLiteral("\r\ne\u0301\r\n")));
    QCOMPARE(buffer.text().size(), 2 * 99'999 + 2); // one whole "\r\n" went
}

void TestRuntimeModel::attachedFeedGetsTextOnce()
{
    m_dataFolder.setPath(m_root + u"/data");
    RuntimeModel model(m_root + u"/guest", m_root + u"/source", environment());
    model.start(); // refused; its lines wait for a view
    QString first;
    int firstFeeds = 0, firstResets = 0;
    model.attachTerminal(
        [&](const QString& text) {
            first += text;
            ++firstFeeds;
        },
        [&] { ++firstResets; });
    QCOMPARE(firstFeeds, 1);
    QCOMPARE(first, QStringLiteral("Preparing Ostrel…\r\nSetup files are missing.\r\n"));
    model.start(); // straight to the attached view, after a reset
    QCOMPARE(firstResets, 1);
    QCOMPARE(firstFeeds, 3);

    QString second;
    int secondFeeds = 0;
    model.attachTerminal(
        [&](const QString& text) {
            second += text;
            ++secondFeeds;
        },
        [] {});
    QCOMPARE(secondFeeds, 0); // nothing buffered, nothing replayed
    model.clearConsole();
    model.sendConsole(QStringLiteral("ls\n")); // no shell: dropped
    QVERIFY(second.isEmpty());
}

void TestRuntimeModel::stopWithoutControllerLeavesTheStatus()
{
    auto model = makeModel(m_root + u"/guest", m_root + u"/data", m_root + u"/source");
    model->start(); // refused: "Needs setup"
    QCOMPARE(model->stateText(), RuntimeStatusText::needsSetup);
    QSignalSpy stateSpy(model.get(), &RuntimeModel::stateTextChanged);
    const auto safe = testsupport::started(model->stop(5));
    QCOMPARE(*safe, std::optional<bool>(true)); // at once
    QCOMPARE(model->stateText(), RuntimeStatusText::needsSetup);
    QCOMPARE(stateSpy.count(), 0);
    QVERIFY(!model->canStop());
}

void TestRuntimeModel::rotateWithoutMachineOnlyMakesASecret()
{
    auto model = makeModel(m_root + u"/guest", m_root + u"/data", m_root + u"/source");
    const QString before = m_secret->current();
    const QString rotated = model->rotateSecret();
    QVERIFY(rotated != before);
    QCOMPARE(m_secret->current(), rotated);
    QVERIFY(m_console.isEmpty());
    QCOMPARE(model->stateText(), RuntimeStatusText::stopped);
}

void TestRuntimeModel::moveGuardIsAFlag()
{
    storage::MoveGuard guard;
    QSignalSpy spy(&guard, &storage::MoveGuard::isMovingChanged);
    guard.end();
    QCOMPARE(spy.count(), 0);
    guard.begin();
    guard.begin();
    QVERIFY(guard.isMoving());
    guard.end();
    QVERIFY(!guard.isMoving());
    QCOMPARE(spy.count(), 2);
}

QTEST_GUILESS_MAIN(TestRuntimeModel)
#include "tst_runtimemodel.moc"
